// Feeds arbitrary bytes to the package readers: as a manifest.toml (read completely or refused with a message), and
// as a ZIP archive whose directory is walked and whose entries are decoded (the deflate decoder must stop at the
// declared size and never read past its input).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_packages_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vexlan_mod_package_fuzz_" + std::to_string(getpid()));
    static bool ready = (std::filesystem::create_directories(dir), true);
    (void)ready;
    const std::filesystem::path manifest = dir / "manifest.toml";
    FILE* out = std::fopen(manifest.c_str(), "wb");
    if (!out) std::abort();
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    VexlanV4::ModPackage package;
    std::string error;
    if (!VexlanV4::ModPackageManager::read_manifest(manifest, package, &error) && error.empty()) std::abort();

    const std::vector<uint8_t> archive(data, data + size);
    std::vector<VexlanV4::modpkg::ArchiveEntry> entries;
    if (VexlanV4::modpkg::read_zip_directory(archive, entries, &error)) {
        for (const auto& entry : entries) {
            if (entry.is_directory || entry.uncompressed_size > (1u << 20)) continue;
            std::vector<uint8_t> content;
            if (VexlanV4::modpkg::read_zip_entry(archive, entry, content, &error) &&
                content.size() != entry.uncompressed_size)
                std::abort();
        }
    }
    // The whole input as one raw deflate stream, at a few declared sizes.
    for (const size_t expected : {size_t{0}, size, size * 4 + 7}) {
        std::vector<uint8_t> decoded;
        if (VexlanV4::inflate_deflate(data, size, expected, decoded) && decoded.size() != expected) std::abort();
    }
    return 0;
}
