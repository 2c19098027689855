// Reading CHD files (the compressed hunk format of CD images). Version 5: header, compressed hunk map with its CRC,
// metadata entries and hunks compressed with the CD codecs (cdlz, cdzl, cdfl, cdzs) or stored, self-referencing
// and uncompressed hunks. Versions 3 and 4: a map of 16-byte entries after the header, hunks deflated whole, stored,
// self-referencing or filled with an 8-byte pattern, each checked by its CRC-32. No parent files. Errors name the
// file and the byte offset of the damage.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace PS1 {

constexpr uint32_t kChdFrameBytes = 2448;  // 2352 sector bytes + 96 subcode bytes
constexpr int kChdMetadataNotFound = 19;

constexpr uint32_t chd_tag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}

// One entry of the decoded hunk map.
struct ChdHunkEntry {
    uint8_t type = 0;     // compression slot 0-3, or one of the stored kinds (see chd_reader.cpp)
    uint32_t length = 0;  // compressed bytes
    uint64_t offset = 0;  // file offset, or the referenced hunk for a self reference
    uint32_t crc = 0;     // of the decompressed hunk: CRC-16 (version 5) or CRC-32 (versions 3 and 4)
    bool check_crc = true;
};

class ChdFile {
public:
    ChdFile() = default;
    ~ChdFile();
    ChdFile(const ChdFile&) = delete;
    ChdFile& operator=(const ChdFile&) = delete;

    bool Open(const std::string& path, std::string* error);
    // Reads a CHD held in memory (the fuzz target and tests use it); `name` stands for the file in messages.
    bool OpenMemory(std::vector<uint8_t> bytes, const std::string& name, std::string* error);
    void Close();

    uint32_t Version() const { return version_; }
    uint32_t HunkBytes() const { return hunk_bytes_; }
    uint32_t UnitBytes() const { return unit_bytes_; }
    uint32_t HunkCount() const { return uint32_t(map_.size()); }
    uint64_t LogicalBytes() const { return logical_bytes_; }

    // 0 with the text of the index-th metadata entry of `tag` (cut at 254 bytes and at a NUL), kChdMetadataNotFound
    // when there is none, another non-zero value when the metadata chain is damaged.
    int GetMetadata(uint32_t tag, uint32_t index, std::string* text);
    // One decompressed hunk of HunkBytes() into `out`.
    bool ReadHunk(uint32_t hunk, uint8_t* out, std::string* error);

    const std::vector<ChdHunkEntry>& Map() const { return map_; }

private:
    bool ParseHeader(std::string* error);
    bool ParseLegacyHeader(uint8_t* header, std::string* error);
    bool ReadMap(std::string* error);
    bool ReadLegacyMap(std::string* error);
    bool CheckMap(std::string* error);
    bool ReadAt(uint64_t offset, void* out, std::size_t count);
    bool DecompressHunk(uint32_t hunk, uint8_t* out, std::string* error);
    std::string Where(uint64_t offset) const;

    std::string name_;
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> memory_;
    bool in_memory_ = false;
    uint64_t file_size_ = 0;
    uint32_t version_ = 0;
    uint32_t header_bytes_ = 0;
    uint32_t compressors_[4] = {};
    uint64_t logical_bytes_ = 0;
    uint64_t map_offset_ = 0;
    uint64_t meta_offset_ = 0;
    uint32_t hunk_bytes_ = 0;
    uint32_t unit_bytes_ = 0;
    std::vector<ChdHunkEntry> map_;
    std::vector<uint8_t> compressed_;
};

}  // namespace PS1
