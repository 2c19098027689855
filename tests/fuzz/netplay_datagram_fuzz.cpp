// Netplay datagrams of any content: the decoder either rejects them with a reason or yields a record whose counts and
// lengths stay inside their arrays; an accepted datagram is rejected under another magic. Each input is also decoded
// with its trailer recomputed, so the body rules are reached past the checksum.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/transport/qarn_protocol.h"

namespace {

void check(const uint8_t* data, size_t size) {
    static QarnDecodedMsg msg;
    char why[160];
    if (qarn_proto_decode_ex(data, size, QARN_MAGIC, &msg, why, sizeof why) != 0) {
        if (!why[0]) std::abort();
        return;
    }
    if (msg.input_count > QARN_INPUT_ENTRIES_MAX || msg.ack_count > QARN_ACKS_MAX) std::abort();
    for (uint32_t i = 0; i < msg.input_count; i++)
        if (msg.inputs[i].length > QARN_INPUT_PAYLOAD_MAX) std::abort();
    if (msg.chunk_length > QARN_CHUNK_MAX || msg.seal_count > QARN_SEAL_ROWS_MAX) std::abort();
    if (std::strlen(msg.modset_text) > QARN_MODSET_TEXT_MAX || std::strlen(msg.modset_ack_text) > QARN_MODSET_ACK_TEXT_MAX)
        std::abort();
    if (qarn_proto_decode(data, size, qarn_magic_from_text("XARN"), &msg) == 0 && std::memcmp(data, "XARN", 4) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(data, size);
    if (size >= 10 && size <= 4096) {
        static uint8_t copy[4096];
        std::memcpy(copy, data, size);
        std::memcpy(copy, "QARN", 4);
        const uint32_t h = qarn_proto_checksum(copy, size - 4);
        for (int i = 0; i < 4; i++) copy[size - 4 + i] = uint8_t(h >> (8 * i));
        check(copy, size);
    }
    return 0;
}
