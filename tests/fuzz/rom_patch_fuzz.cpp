// Patch files of any content applied to a small source image. The first input byte picks the source length and
// whether a BPS patch gets its source and patch checksums fixed up first, so the decoder behind them is reached.
// A result is either refused or handed over whole; IPS never shortens the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "launcher/launcher_rom_patch.h"

namespace {
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    std::vector<uint8_t> source(size_t(control & 0x3F) * 4);
    for (size_t i = 0; i < source.size(); i++) source[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> patch(data + 1, data + size);
    if ((control & 0x40) && patch.size() >= 19 && !std::memcmp(patch.data(), "BPS1", 4)) {
        put_le32(&patch[patch.size() - 12], crc32_compute(source.data(), source.size()));
        put_le32(&patch[patch.size() - 4], crc32_compute(patch.data(), patch.size() - 4));
    }
    uint8_t* out = nullptr;
    size_t out_size = 0;
    const int kind = ips_detect_format(patch.data(), patch.size());
    if (rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &out_size)) {
        if (!out) std::abort();
        if ((kind == 1 || kind == 2) && out_size < source.size()) std::abort();
        volatile uint8_t touch = out_size ? out[out_size - 1] : 0;
        (void)touch;
        std::free(out);
    } else if (out || out_size) {
        std::abort();
    }
    return 0;
}
