// Drives the real serial port byte by byte, as guest code would: select a port, send bytes, read the answers.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vexlan_test {

struct SioReply {
    uint8_t rx;
    bool ack;  // the device acknowledged: the acknowledge became visible after its delay
    bool operator==(const SioReply&) const = default;
};

// Selects port 0 or 1 with TX enable and the acknowledge interrupt on.
void sio_select(int port);
void sio_deselect();
// Sends one byte, lets its byte time and the acknowledge delay pass, reads the answer and acknowledges.
SioReply sio_exchange(uint8_t byte);
// One whole selection: select, every byte, deselect.
std::vector<SioReply> sio_transfer(int port, const std::vector<uint8_t>& bytes);

// A freshly reset port with card files for both slots under dir: slot 1 is then mid-way through a read access, so
// the card protocol is busy until sio_deselect().
void sio_begin_card_read(const std::filesystem::path& dir);

}  // namespace vexlan_test
