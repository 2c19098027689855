// Feeds arbitrary bytes to the package readers: as a manifest.toml (read completely or refused with a message), and
// as a ZIP archive whose directory is walked and whose entries are decoded (the deflate decoder must stop at the
// declared size and never read past its input).
// Seeds are written at start-up into the first corpus directory: archives whose entries clash by name or by letter
// case, and a dynamic deflate block of literals only (no distance code), raw and as an archive entry.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "mods/mod_packages_internal.h"
#include "zip_writer.h"

namespace {

// 'a' three times in one final dynamic block whose only distance length is 0.
const std::string kLiteralsOnly = {0x05, char(0xE0), 0x01, 0x49, 0x00, 0x00, 0x00, 0x00,
                                   0x20, 0x6C,       char(0xF5), char(0xFF), 0x09, 0x41};

void write_seeds(const std::filesystem::path& dir) {
    const std::string manifest = "format_version = 11\nid = \"seed\"\nversion = \"1.0.0\"\nname = \"S\"\n"
                                 "[[target]]\ngame_id = \"GAME\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    vexlan_test::ZipEntry literals{"literals.bin", kLiteralsOnly};
    literals.method = 8;
    literals.uncompressed_size = 3;
    literals.crc32 = 0xF007732Du;  // CRC-32 of "aaa"
    const std::pair<const char*, std::vector<uint8_t>> seeds[] = {
        {"seed_duplicate_names", vexlan_test::build_zip({{"manifest.toml", manifest}, {"a.bin", "1"}, {"a.bin", "2"}})},
        {"seed_case_folded_names",
         vexlan_test::build_zip({{"manifest.toml", manifest}, {"Data/A.bin", "1"}, {"data/a.BIN", "2"}})},
        {"seed_literals_only_entry", vexlan_test::build_zip({{"manifest.toml", manifest}, literals})},
        {"seed_literals_only_stream", std::vector<uint8_t>(kLiteralsOnly.begin(), kLiteralsOnly.end())},
    };
    for (const auto& [name, bytes] : seeds)
        std::ofstream(dir / name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The first argument that is not a flag is the corpus directory new inputs go to.
    for (int i = 1; i < *argc; i++) {
        const char* arg = (*argv)[i];
        if (arg[0] == '-') continue;
        if (std::filesystem::is_directory(arg)) write_seeds(std::filesystem::absolute(arg));
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path dir = fuzz_folder("mod_package_fuzz");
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
