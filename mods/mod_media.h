// Donor media: bytes a package needs from a file or disc the player owns, loaded into memory and verified by size
// and SHA-256.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace VexlanV4 {

// Loads `path` as donor media of `format` ("file", "n64-rom", "psx-disc", "psx-mode2") with the declared size and
// SHA-256. On failure `out` is empty and `error` holds the reason.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& out, std::string* error);

// A view over "psx-mode2" donor bytes (2336-byte sectors: subheader twice, 2048 user bytes, error data) for title
// plugins to read files of the donor's ISO9660 volume.
class ModMode2Disc {
public:
    const uint8_t* data = nullptr;
    uint64_t size = 0;

    bool find(const std::string& path, uint32_t& lba, uint32_t& file_size) const;
    bool read(const std::string& path, std::vector<uint8_t>& out) const;
};

}  // namespace VexlanV4
