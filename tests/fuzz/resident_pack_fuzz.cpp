// Resident pack files of any content: the reader either refuses them or returns a pack whose records all point inside
// it, whose every blob lies in the data section and whose LBA index lists every file once in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mods/resident_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The key the input carries (when it is long enough) is the one asked for, so inputs get past the key check; the
    // file count likewise.
    uint8_t key[32] = {};
    uint32_t files = 0;
    if (size >= 56) {
        std::memcpy(key, data + 24, 32);
        files = uint32_t(data[12]) | uint32_t(data[13]) << 8 | uint32_t(data[14]) << 16 | uint32_t(data[15]) << 24;
    }
    const auto pack = VexlanV4::resident::parse(data, size, key, files);
    if (!pack) return 0;
    const uint64_t length = pack->data_length();
    for (const PSXResidentPack::Blob& b : pack->blobs)
        if (b.offset > length || length - b.offset < b.size) std::abort();
    for (const PSXResidentPack::FileRec& f : pack->files)
        if (f.blob >= pack->blobs.size() || f.bytes % 2048 != 0 || f.bytes < f.size) std::abort();
    for (const PSXResidentPack::DerivedRec& d : pack->derived)
        if (d.blob >= pack->blobs.size() || d.file >= pack->files.size()) std::abort();
    if (pack->lba_index.size() != pack->files.size()) std::abort();
    for (size_t i = 1; i < pack->lba_index.size(); i++)
        if (pack->files[pack->lba_index[i - 1]].lba > pack->files[pack->lba_index[i]].lba) std::abort();
    return 0;
}
