// Feeds arbitrary bytes to the movie decoder. Even first byte: the rest is a snapshot section, which is either
// refused with the decoder unchanged or accepted and written back field for field; then words continue the restored
// state. Odd first byte: the rest is a stream of port accesses (an op byte and a word each) and DMA bursts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hw/mdec/mdec.h"

extern "C" {
extern uint64_t psx_cycle_count;
}

namespace {

std::vector<uint8_t> section() {
    std::vector<uint8_t> bytes(mdec_snapshot_bytes());
    mdec_snapshot_write(bytes.data());
    return bytes;
}

uint32_t word_at(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

void drain() {
    static uint32_t sink[256];
    while (mdec_dma_read_words(sink, 256) == 256) {
    }
}

void check_restored(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> after = section();
    const uint32_t n = word_at(data + 324), m = word_at(data + 328);
    const size_t body = 340u + 2u * n + m;  // the decode pipeline follows: 400 bytes, from the section in version 3
    if (after.size() != body + 400u || (data[0] == 3 && after.size() > size) || body > size) std::abort();
    std::vector<uint8_t> expect(data, data + (data[0] == 3 ? after.size() : body));
    if (data[0] != 3) expect.insert(expect.end(), after.begin() + long(body), after.end());
    std::memcpy(expect.data(), "\x03\0\0\0", 4);  // written as version 3
    std::memset(expect.data() + 52, 0, 8);      // reserved words
    int64_t age;
    std::memcpy(&age, data + 332, 8);
    // An age reaching back past the current cycle (2^62 here) is no decode at all, as is the old default.
    if (age < 0 || uint64_t(age) > (1ull << 62) || (data[0] == 1 && age == 1000)) age = -1;
    std::memcpy(expect.data() + 332, &age, 8);
    if (after != expect) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (mdec_init(), true);
    (void)ready;
    psx_cycle_count = 1ull << 62;  // every stored colour age lies in the past
    mdec_write(MDEC_CONTROL_PORT, MDEC_CTRL_RESET);
    if (size < 1) return 0;
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    if (!(data[0] & 1)) {
        const std::vector<uint8_t> before = section();
        if (!mdec_snapshot_read(p, uint32_t(left))) {
            if (section() != before) std::abort();
            return 0;
        }
        check_restored(p, left);
        const size_t used = 340u + 2u * word_at(p + 324) + word_at(p + 328) + (p[0] == 3 ? 400u : 0u);
        p += used;
        left -= used;
        while (left >= 4) {
            mdec_dma_write_word(word_at(p));
            p += 4;
            left -= 4;
        }
        drain();
        return 0;
    }
    while (left >= 5) {
        const uint8_t op = p[0];
        const uint32_t value = word_at(p + 1);
        p += 5;
        left -= 5;
        switch (op & 7) {
        case 0: mdec_write(MDEC_DATA_PORT, value); break;
        case 1: mdec_write(MDEC_CONTROL_PORT, value & ~MDEC_CTRL_RESET); break;
        case 2: mdec_read(MDEC_DATA_PORT); break;
        case 3: mdec_read(MDEC_CONTROL_PORT); break;
        case 4: drain(); break;
        default: {  // a DMA burst of the following words
            const uint32_t words = uint32_t(left / 4 < (op >> 3) ? left / 4 : (op >> 3));
            std::vector<uint32_t> burst(words);
            if (words) std::memcpy(burst.data(), p, 4u * words);
            const uint32_t taken = mdec_dma_write_words(burst.data(), words);
            if (taken > words) std::abort();
            p += 4u * taken;
            left -= 4u * taken;
        }
        }
    }
    if (mdec_snapshot_bytes()) {
        const std::vector<uint8_t> bytes = section();
        if (!mdec_snapshot_validate(bytes.data(), uint32_t(bytes.size()))) std::abort();
    }
    return 0;
}
