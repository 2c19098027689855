// A small ZIP writer for tests of package archives: stored and deflated entries (deflate through zlib), with knobs
// to write the inconsistent or hostile records a reader has to refuse.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexlan_test {

struct ZipEntry {
    ZipEntry(std::string entry_name, std::string content = {}, bool deflated = false)
        : name(std::move(entry_name)), data(std::move(content)), deflate(deflated) {}
    std::string name;
    std::string data;
    bool deflate = false;
    // Overrides of what the central directory declares (the local header always holds the real data).
    std::optional<uint16_t> method;
    std::optional<uint32_t> crc32;
    std::optional<uint32_t> uncompressed_size;
    std::optional<uint32_t> compressed_size;
    uint16_t flags = 0;
    bool unix_symlink = false;  // made by Unix with a link mode in the external attributes
};

// The whole archive: local headers with data, the central directory, and the end record followed by `comment`.
std::vector<uint8_t> build_zip(const std::vector<ZipEntry>& entries, const std::string& comment = {});

// Raw deflate stream (no zlib header) of `data` at the given level and strategy.
std::vector<uint8_t> deflate_raw(const std::string& data, int level = 6, int strategy = 0);

}  // namespace vexlan_test
