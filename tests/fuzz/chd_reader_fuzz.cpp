// Damaged CHD files: the input edits a valid CHD (zlib, lzma and self-referencing hunks, two tracks) built once at
// start. Its first four bytes pick an offset, the fifth says whether to cut the file there, the rest overwrite bytes
// from that offset. Opening either fails with a reason or gives a reader whose every hunk read returns cleanly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "hw/disc/chd_reader.h"

namespace {
std::vector<uint8_t> g_valid;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_valid.empty()) {
        vexlan_test::ChdSpec spec;
        spec.tracks = {{"MODE2_RAW", 20}, {"AUDIO", 12, 4, "VAUDIO"}};
        spec.frames.assign(32, std::vector<uint8_t>(2352, 0x5A));
        spec.codecs = {vexlan_test::ChdHunkCodec::Zlib, vexlan_test::ChdHunkCodec::SelfRef,
                       vexlan_test::ChdHunkCodec::Lzma, vexlan_test::ChdHunkCodec::Stored};
        g_valid = vexlan_test::build_chd(spec);
    }
    if (size < 5) return 0;
    uint32_t offset;
    std::memcpy(&offset, data, 4);
    std::vector<uint8_t> file = g_valid;
    offset %= uint32_t(file.size());
    if (data[4] & 1) file.resize(offset);
    for (size_t i = 5; i < size && offset + (i - 5) < file.size(); i++) file[offset + (i - 5)] = data[i];

    PS1::ChdFile chd;
    std::string error;
    if (!chd.OpenMemory(file, "fuzz.chd", &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::string text;
    for (uint32_t i = 0; i < 4; i++) chd.GetMetadata(PS1::chd_tag('C', 'H', 'T', '2'), i, &text);
    std::vector<uint8_t> hunk(chd.HunkBytes());
    for (uint32_t h = 0; h < chd.HunkCount() && h < 64; h++) chd.ReadHunk(h, hunk.data(), &error);
    return 0;
}
