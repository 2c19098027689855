// Stand-in for the donor media loader until the mod runtime's media module lands: plain files and cartridge ROMs
// load and verify; disc images are refused. Weak, so the real loader replaces it without an edit here.
#include <cstdio>

#include "mods/mod_media.h"
#include "mods/mod_packages_internal.h"

namespace VexlanV4 {

__attribute__((weak)) bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                                          const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& out,
                                          std::string* error) {
    out.reset();
    if (error) error->clear();
    const uint64_t limit = format == "psx-mode2" ? 1051200000ull : 536870912ull;
    if (size == 0 || size > limit || !valid_sha256(sha256)) return modpkg::fail(error, "invalid donor size or SHA-256");
    if (format != "file" && format != "n64-rom") return modpkg::fail(error, "unsupported donor media format");
    std::error_code ec;
    const uint64_t actual = std::filesystem::file_size(path, ec);
    if (ec) return modpkg::fail(error, ec.message());
    if (actual != size) return modpkg::fail(error, "donor file size does not match");
    if (format == "n64-rom" && (size < 64 || size > 67108864 || size % 4 != 0))
        return modpkg::fail(error, "invalid N64 ROM size");
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    FILE* file = std::fopen(path.c_str(), "rb");
    const bool complete = file && std::fread(bytes->data(), 1, size, file) == size && std::fgetc(file) == EOF;
    if (file) std::fclose(file);
    if (!complete) return modpkg::fail(error, "cannot read complete donor file");
    if (format == "n64-rom") {
        std::vector<uint8_t>& rom = *bytes;
        const uint32_t magic = static_cast<uint32_t>(rom[0]) << 24 | rom[1] << 16 | rom[2] << 8 | rom[3];
        if (magic == 0x37804012) {  // 16-bit units byte-swapped
            for (size_t i = 0; i + 1 < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
        } else if (magic == 0x40123780) {  // 32-bit words reversed
            for (size_t i = 0; i + 3 < rom.size(); i += 4) {
                std::swap(rom[i], rom[i + 3]);
                std::swap(rom[i + 1], rom[i + 2]);
            }
        } else if (magic != 0x80371240) {
            return modpkg::fail(error, "unrecognized N64 ROM byte order");
        }
    }
    if (modpkg::sha256_hex(bytes->data(), bytes->size()) != sha256)
        return modpkg::fail(error, "donor SHA-256 does not match");
    out = std::move(bytes);
    return true;
}

}  // namespace VexlanV4
