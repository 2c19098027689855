#include "hw/disc/chd_reader.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include <zlib.h>

#include "hw/disc/chd_codecs.h"

namespace PS1 {
namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kMaxHunkBytes = 16u << 20;
constexpr uint32_t kMaxHunks = 1u << 20;  // 20 GB of CD frames; bounds the map a damaged header can ask for
constexpr uint32_t kMaxMetadataEntries = 65536;

// Hunk kinds in the map. 0-3 name one of the header's four compressors.
enum : uint8_t {
    kHunkStored = 4,        // uncompressed in the file
    kHunkSelf = 5,          // same data as an earlier hunk
    kHunkParent = 6,        // data of the parent file
    kHunkRleSmall = 7,      // map coding only: the last kind for this hunk and 2-17 more
    kHunkRleLarge = 8,      // map coding only: the last kind for this hunk and 18-273 more
    kHunkSelf0 = 9,         // self reference to the last referenced hunk
    kHunkSelf1 = 10,        // self reference to the hunk after it
    kHunkParentSelf = 11,   // parent hunk at our own position
    kHunkParent0 = 12,
    kHunkParent1 = 13,
    kHunkZero = 14,         // uncompressed map: no data, reads as zeros
    kHunkDeflated = 15,     // versions 3 and 4: the whole hunk deflated
    kHunkPattern = 16,      // versions 3 and 4: the 8 bytes of the offset field repeated through the hunk
};

// Versions 3 and 4: header sizes, compression kinds and map entry kinds.
constexpr uint32_t kHeaderV3 = 120, kHeaderV4 = 108;
constexpr uint32_t kLegacyNone = 0, kLegacyZlib = 1, kLegacyZlibPlus = 2;
constexpr uint32_t kLegacyFlagParent = 1;
enum : uint8_t { kEntryCompressed = 1, kEntryStored = 2, kEntryPattern = 3, kEntrySelf = 4, kEntryParent = 5 };
constexpr uint8_t kEntryNoCrc = 0x10;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be48(const uint8_t* p) { return uint64_t(be32(p)) << 16 | uint64_t(p[4]) << 8 | p[5]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

// MSB-first bit reader; reading past the end yields zero bits and marks the overrun.
struct BitReader {
    const uint8_t* data;
    std::size_t bytes;
    std::size_t bit = 0;
    bool overrun = false;

    uint32_t read(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; i++) {
            std::size_t byte = bit >> 3;
            uint32_t b = 0;
            if (byte < bytes) {
                b = (data[byte] >> (7 - (bit & 7))) & 1;
            } else {
                overrun = true;
            }
            value = (value << 1) | b;
            bit++;
        }
        return value;
    }
    uint32_t peek(int count) {
        std::size_t saved = bit;
        bool saved_overrun = overrun;
        uint32_t value = read(count);
        bit = saved;
        overrun = saved_overrun;
        return value;
    }
};

// The canonical Huffman code of the hunk map: 16 symbols, codes of at most 8 bits. Code lengths come first,
// run-length coded in 4-bit fields (1 escapes: "1 1" is a literal 1, "1 n c" is n repeated c+3 times).
struct MapHuffman {
    static constexpr int kSymbols = 16;
    static constexpr int kMaxBits = 8;
    uint8_t lengths[kSymbols] = {};
    uint16_t lookup[1 << kMaxBits] = {};  // symbol << 4 | length; 0 = no code

    bool import(BitReader& bits) {
        int symbol = 0;
        while (symbol < kSymbols) {
            uint32_t length = bits.read(4);
            if (length != 1) {
                lengths[symbol++] = uint8_t(length);
                continue;
            }
            length = bits.read(4);
            if (length == 1) {
                lengths[symbol++] = 1;
                continue;
            }
            uint32_t repeat = bits.read(4) + 3;
            if (symbol + int(repeat) > kSymbols) return false;
            while (repeat--) lengths[symbol++] = uint8_t(length);
        }
        return !bits.overrun && assign_codes();
    }

    // Longer codes take the smaller values; the counts of every length must close into a full tree.
    bool assign_codes() {
        uint32_t start_of[33] = {};
        for (uint8_t length : lengths) {
            if (length > kMaxBits) return false;
            start_of[length]++;
        }
        uint32_t start = 0;
        for (int length = 32; length > 0; length--) {
            uint32_t next = (start + start_of[length]) >> 1;
            if (length != 1 && next * 2 != start + start_of[length]) return false;
            start_of[length] = start;
            start = next;
        }
        for (int symbol = 0; symbol < kSymbols; symbol++) {
            int length = lengths[symbol];
            if (length == 0) continue;
            uint32_t code = start_of[length]++;
            int shift = kMaxBits - length;
            uint32_t first = code << shift;
            uint32_t last = first | ((1u << shift) - 1);
            if (last >= (1u << kMaxBits)) return false;
            for (uint32_t slot = first; slot <= last; slot++) lookup[slot] = uint16_t(symbol << 4 | length);
        }
        return true;
    }

    // -1 for bits that are no code.
    int decode(BitReader& bits) {
        uint16_t entry = lookup[bits.peek(kMaxBits)];
        if (entry == 0) return -1;
        bits.read(entry & 0xF);
        return entry >> 4;
    }
};

}  // namespace

ChdFile::~ChdFile() { Close(); }

void ChdFile::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    memory_.clear();
    in_memory_ = false;
    file_size_ = 0;
    map_.clear();
    compressed_.clear();
    hunk_bytes_ = 0;
    unit_bytes_ = 0;
    logical_bytes_ = 0;
}

std::string ChdFile::Where(uint64_t offset) const { return name_ + " at offset " + hex(offset); }

bool ChdFile::ReadAt(uint64_t offset, void* out, std::size_t count) {
    if (offset > file_size_ || count > file_size_ - offset) return false;
    if (count == 0) return true;
    if (in_memory_) {
        std::memcpy(out, memory_.data() + offset, count);
        return true;
    }
    if (fseeko(file_, off_t(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, count, file_) == count;
}

bool ChdFile::Open(const std::string& path, std::string* error) {
    Close();
    name_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        *error = path + ": cannot open the CHD file";
        return false;
    }
    if (fseeko(file_, 0, SEEK_END) != 0) {
        *error = path + ": cannot size the CHD file";
        Close();
        return false;
    }
    file_size_ = uint64_t(ftello(file_));
    if (!ParseHeader(error) || !ReadMap(error)) {
        Close();
        return false;
    }
    return true;
}

bool ChdFile::OpenMemory(std::vector<uint8_t> bytes, const std::string& name, std::string* error) {
    Close();
    name_ = name;
    memory_ = std::move(bytes);
    in_memory_ = true;
    file_size_ = memory_.size();
    if (!ParseHeader(error) || !ReadMap(error)) {
        Close();
        return false;
    }
    return true;
}

bool ChdFile::ParseHeader(std::string* error) {
    uint8_t header[kHeaderBytes];
    if (!ReadAt(0, header, 16)) {
        *error = name_ + ": too short for a CHD header";
        return false;
    }
    if (std::memcmp(header, "MComprHD", 8) != 0) {
        *error = Where(0) + ": no CHD signature";
        return false;
    }
    version_ = be32(header + 12);
    if (version_ == 3 || version_ == 4) return ParseLegacyHeader(header, error);
    if (version_ != 5) {
        *error = Where(12) + ": CHD version " + std::to_string(version_) + " is not supported (versions 3 to 5)";
        return false;
    }
    if (be32(header + 8) != kHeaderBytes || !ReadAt(0, header, kHeaderBytes)) {
        *error = Where(8) + ": bad CHD header length";
        return false;
    }
    for (int i = 0; i < 4; i++) compressors_[i] = be32(header + 16 + 4 * i);
    logical_bytes_ = be64(header + 32);
    map_offset_ = be64(header + 40);
    meta_offset_ = be64(header + 48);
    hunk_bytes_ = be32(header + 56);
    unit_bytes_ = be32(header + 60);
    for (int i = 0; i < 20; i++) {
        if (header[104 + i] != 0) {
            *error = Where(104) + ": the CHD needs a parent file, which is not supported";
            return false;
        }
    }
    if (hunk_bytes_ == 0 || hunk_bytes_ > kMaxHunkBytes) {
        *error = Where(56) + ": bad hunk size " + std::to_string(hunk_bytes_);
        return false;
    }
    uint64_t hunks = (logical_bytes_ + hunk_bytes_ - 1) / hunk_bytes_;
    if (hunks == 0 || hunks > kMaxHunks) {
        *error = Where(32) + ": bad logical size " + std::to_string(logical_bytes_);
        return false;
    }
    for (int i = 0; i < 4; i++) {
        if (compressors_[i] != 0 && !chd_codec_known(compressors_[i])) {
            *error = Where(16 + 4 * i) + ": compressor '" + chd_tag_text(compressors_[i]) + "' is not supported";
            return false;
        }
    }
    map_.assign(std::size_t(hunks), ChdHunkEntry{});
    return true;
}

bool ChdFile::ParseLegacyHeader(uint8_t* header, std::string* error) {
    header_bytes_ = version_ == 3 ? kHeaderV3 : kHeaderV4;
    if (be32(header + 8) != header_bytes_ || !ReadAt(0, header, header_bytes_)) {
        *error = Where(8) + ": bad CHD header length";
        return false;
    }
    if (be32(header + 16) & kLegacyFlagParent) {
        *error = Where(16) + ": the CHD needs a parent file, which is not supported";
        return false;
    }
    const uint32_t compression = be32(header + 20);
    if (compression != kLegacyNone && compression != kLegacyZlib && compression != kLegacyZlibPlus) {
        *error = Where(20) + ": compression " + std::to_string(compression) + " is not supported";
        return false;
    }
    const uint32_t hunks = be32(header + 24);
    logical_bytes_ = be64(header + 28);
    meta_offset_ = be64(header + 36);
    hunk_bytes_ = be32(header + (version_ == 3 ? 76 : 44));
    unit_bytes_ = 0;
    map_offset_ = header_bytes_;
    if (hunk_bytes_ == 0 || hunk_bytes_ > kMaxHunkBytes) {
        *error = Where(version_ == 3 ? 76 : 44) + ": bad hunk size " + std::to_string(hunk_bytes_);
        return false;
    }
    if (hunks == 0 || hunks > kMaxHunks) {
        *error = Where(24) + ": bad hunk count " + std::to_string(hunks);
        return false;
    }
    map_.assign(hunks, ChdHunkEntry{});
    return true;
}

bool ChdFile::ReadLegacyMap(std::string* error) {
    const uint32_t hunks = HunkCount();
    std::vector<uint8_t> raw(std::size_t(hunks) * 16);
    if (!ReadAt(map_offset_, raw.data(), raw.size())) {
        *error = Where(map_offset_) + ": the hunk map runs past the end of the file";
        return false;
    }
    for (uint32_t h = 0; h < hunks; h++) {
        const uint8_t* e = &raw[std::size_t(h) * 16];
        ChdHunkEntry& entry = map_[h];
        entry.offset = be64(e);
        entry.crc = be32(e + 8);
        entry.length = uint32_t(e[12]) << 8 | e[13] | uint32_t(e[14]) << 16;
        entry.check_crc = !(e[15] & kEntryNoCrc);
        switch (e[15] & 0x0F) {
        case kEntryCompressed: entry.type = kHunkDeflated; break;
        case kEntryStored: entry.type = kHunkStored, entry.length = hunk_bytes_; break;
        case kEntryPattern: entry.type = kHunkPattern; break;
        case kEntrySelf: entry.type = kHunkSelf; break;
        case kEntryParent: entry.type = kHunkParent; break;
        default:
            *error = Where(map_offset_ + uint64_t(h) * 16 + 15) + ": hunk " + std::to_string(h) + " has unknown kind " +
                     std::to_string(e[15] & 0x0F);
            return false;
        }
    }
    return CheckMap(error);
}

bool ChdFile::ReadMap(std::string* error) {
    if (version_ != 5) return ReadLegacyMap(error);
    const uint32_t hunks = HunkCount();
    if (compressors_[0] == 0) {
        // Uncompressed file: one big-endian 32-bit hunk number per hunk, 0 for a hunk of zeros.
        std::vector<uint8_t> raw(std::size_t(hunks) * 4);
        if (!ReadAt(map_offset_, raw.data(), raw.size())) {
            *error = Where(map_offset_) + ": the hunk map runs past the end of the file";
            return false;
        }
        for (uint32_t h = 0; h < hunks; h++) {
            uint64_t offset = uint64_t(be32(&raw[std::size_t(h) * 4])) * hunk_bytes_;
            map_[h].type = offset == 0 ? kHunkZero : kHunkStored;
            map_[h].offset = offset;
            map_[h].length = hunk_bytes_;
            if (offset != 0 && (offset > file_size_ || file_size_ - offset < hunk_bytes_)) {
                *error = Where(map_offset_ + uint64_t(h) * 4) + ": hunk " + std::to_string(h) +
                         " lies past the end of the file";
                return false;
            }
        }
        return true;
    }

    uint8_t head[16];
    if (!ReadAt(map_offset_, head, sizeof head)) {
        *error = Where(map_offset_) + ": the hunk map header runs past the end of the file";
        return false;
    }
    const uint32_t map_bytes = be32(head);
    const uint64_t first_offset = be48(head + 4);
    const uint16_t map_crc = uint16_t(head[10] << 8 | head[11]);
    const int length_bits = head[12], self_bits = head[13], parent_bits = head[14];
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32) {
        *error = Where(map_offset_ + 12) + ": bad hunk map field widths";
        return false;
    }
    // Sized only once the file is known to hold it, so a damaged length cannot ask for gigabytes.
    std::vector<uint8_t> packed;
    if (map_offset_ + 16 <= file_size_ && map_bytes <= file_size_ - map_offset_ - 16) packed.resize(map_bytes);
    if (packed.size() != map_bytes || !ReadAt(map_offset_ + 16, packed.data(), packed.size())) {
        *error = Where(map_offset_ + 16) + ": the hunk map runs past the end of the file";
        return false;
    }
    BitReader bits{packed.data(), packed.size()};
    MapHuffman huffman;
    if (!huffman.import(bits)) {
        *error = Where(map_offset_ + 16) + ": bad code table in the hunk map";
        return false;
    }

    // Kinds first (with run-length repeats of the previous kind), then each hunk's fields.
    uint8_t last = 0;
    uint32_t repeat = 0;
    for (uint32_t h = 0; h < hunks; h++) {
        if (repeat > 0) {
            map_[h].type = last;
            repeat--;
            continue;
        }
        int symbol = huffman.decode(bits);
        int count_high = 0, count_low = 0;
        if (symbol == kHunkRleSmall) {
            count_low = huffman.decode(bits);
            map_[h].type = last;
            repeat = 2 + uint32_t(count_low);
        } else if (symbol == kHunkRleLarge) {
            count_high = huffman.decode(bits);
            count_low = huffman.decode(bits);
            map_[h].type = last;
            repeat = 2 + 16 + (uint32_t(count_high) << 4) + uint32_t(count_low);
        } else {
            map_[h].type = last = uint8_t(symbol);
        }
        if (symbol < 0 || count_high < 0 || count_low < 0 || bits.overrun) {
            *error = Where(map_offset_ + 16 + bits.bit / 8) + ": bad hunk kind code in the hunk map";
            return false;
        }
    }

    // The map's CRC covers each hunk's 12-byte record: kind, 24-bit length, 48-bit offset, CRC-16.
    std::vector<uint8_t> records(std::size_t(hunks) * 12);
    uint64_t offset = first_offset;
    uint64_t last_self = 0;
    uint64_t last_parent = 0;
    for (uint32_t h = 0; h < hunks; h++) {
        ChdHunkEntry& entry = map_[h];
        uint64_t at = offset;
        uint32_t length = 0;
        uint16_t crc = 0;
        switch (entry.type) {
        case 0: case 1: case 2: case 3:
            length = bits.read(length_bits);
            crc = uint16_t(bits.read(16));
            offset += length;
            break;
        case kHunkStored:
            length = hunk_bytes_;
            crc = uint16_t(bits.read(16));
            offset += length;
            break;
        case kHunkSelf:
            at = last_self = bits.read(self_bits);
            break;
        case kHunkParent:
            at = last_parent = bits.read(parent_bits);
            break;
        case kHunkSelf1:
            last_self++;
            [[fallthrough]];
        case kHunkSelf0:
            entry.type = kHunkSelf;
            at = last_self;
            break;
        case kHunkParentSelf:
            entry.type = kHunkParent;
            at = last_parent = uint64_t(h) * hunk_bytes_ / (unit_bytes_ ? unit_bytes_ : 1);
            break;
        case kHunkParent1:
            last_parent += hunk_bytes_ / (unit_bytes_ ? unit_bytes_ : 1);
            [[fallthrough]];
        case kHunkParent0:
            entry.type = kHunkParent;
            at = last_parent;
            break;
        default:
            *error = Where(map_offset_ + 16) + ": hunk " + std::to_string(h) + " has unknown kind " +
                     std::to_string(entry.type);
            return false;
        }
        entry.offset = at;
        entry.length = length;
        entry.crc = crc;
        uint8_t* record = &records[std::size_t(h) * 12];
        record[0] = entry.type;
        record[1] = uint8_t(length >> 16);
        record[2] = uint8_t(length >> 8);
        record[3] = uint8_t(length);
        for (int i = 0; i < 6; i++) record[4 + i] = uint8_t(at >> (40 - 8 * i));
        record[10] = uint8_t(crc >> 8);
        record[11] = uint8_t(crc);
    }
    if (bits.overrun) {
        *error = Where(map_offset_ + 16) + ": the hunk map is shorter than its hunks need";
        return false;
    }
    if (chd_crc16(records.data(), records.size()) != map_crc) {
        *error = Where(map_offset_ + 10) + ": hunk map CRC mismatch";
        return false;
    }
    return CheckMap(error);
}

// Every hunk's data lies inside the file and every reference points at an earlier hunk.
bool ChdFile::CheckMap(std::string* error) {
    for (uint32_t h = 0; h < HunkCount(); h++) {
        ChdHunkEntry& entry = map_[h];
        std::string problem;
        if (entry.type < 4 && compressors_[entry.type] == 0) {
            problem = "uses an empty compressor slot";
        } else if ((entry.type < 4 || entry.type == kHunkStored || entry.type == kHunkDeflated) &&
                   (entry.offset > file_size_ || file_size_ - entry.offset < entry.length)) {
            problem = "lies past the end of the file";
        } else if (entry.type == kHunkSelf && entry.offset >= h) {
            problem = "refers to hunk " + std::to_string(entry.offset) + ", which does not come before it";
        } else if (entry.type == kHunkParent) {
            problem = "refers to a parent file, which is not supported";
        }
        if (!problem.empty()) {
            *error = Where(map_offset_) + ": hunk " + std::to_string(h) + " " + problem;
            return false;
        }
        // Point every self reference at the hunk that holds the data, so a read follows at most one reference.
        if (entry.type == kHunkSelf && map_[entry.offset].type == kHunkSelf) entry.offset = map_[entry.offset].offset;
    }
    return true;
}

int ChdFile::GetMetadata(uint32_t tag, uint32_t index, std::string* text) {
    uint64_t offset = meta_offset_;
    uint32_t seen = 0;
    for (uint32_t steps = 0; offset != 0; steps++) {
        uint8_t head[16];
        if (steps >= kMaxMetadataEntries || !ReadAt(offset, head, sizeof head)) return 1;
        uint32_t entry_tag = be32(head);
        uint32_t length = uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7];
        uint64_t next = be64(head + 8);
        if (entry_tag == tag && seen++ == index) {
            char data[254] = {};
            std::size_t count = std::min<std::size_t>(length, sizeof data);
            if (!ReadAt(offset + 16, data, count)) return 1;
            text->assign(data, strnlen(data, count));
            return 0;
        }
        offset = next;
    }
    return kChdMetadataNotFound;
}

bool ChdFile::ReadHunk(uint32_t hunk, uint8_t* out, std::string* error) {
    return DecompressHunk(hunk, out, error);
}

bool ChdFile::DecompressHunk(uint32_t hunk, uint8_t* out, std::string* error) {
    if (hunk >= map_.size()) {
        *error = name_ + ": hunk " + std::to_string(hunk) + " is past the last hunk";
        return false;
    }
    const ChdHunkEntry& entry = map_[hunk];
    if (entry.type == kHunkZero) {
        std::memset(out, 0, hunk_bytes_);
        return true;
    }
    if (entry.type == kHunkSelf) {
        return DecompressHunk(uint32_t(entry.offset), out, error);
    }
    if (entry.type == kHunkPattern) {
        for (uint32_t i = 0; i < hunk_bytes_; i++) out[i] = uint8_t(entry.offset >> (56 - 8 * (i % 8)));
    } else if (entry.type == kHunkStored) {
        if (!ReadAt(entry.offset, out, hunk_bytes_)) {
            *error = Where(entry.offset) + ": cannot read hunk " + std::to_string(hunk);
            return false;
        }
    } else {
        compressed_.resize(entry.length);
        if (!ReadAt(entry.offset, compressed_.data(), entry.length)) {
            *error = Where(entry.offset) + ": cannot read hunk " + std::to_string(hunk);
            return false;
        }
        std::string reason;
        const bool decoded = entry.type == kHunkDeflated
                                 ? chd_inflate(compressed_.data(), entry.length, out, hunk_bytes_, &reason)
                                 : chd_decompress(compressors_[entry.type], compressed_.data(), entry.length, out,
                                                  hunk_bytes_, &reason);
        if (!decoded) {
            *error = Where(entry.offset) + ": hunk " + std::to_string(hunk) + ": " + reason;
            return false;
        }
    }
    if (version_ != 5) {
        if (entry.check_crc && entry.type != kHunkPattern && uint32_t(crc32(0, out, hunk_bytes_)) != entry.crc) {
            *error = Where(entry.offset) + ": hunk " + std::to_string(hunk) + " fails its CRC";
            return false;
        }
    } else if (compressors_[0] != 0 && chd_crc16(out, hunk_bytes_) != entry.crc) {
        *error = Where(entry.offset) + ": hunk " + std::to_string(hunk) + " fails its CRC";
        return false;
    }
    return true;
}

}  // namespace PS1
