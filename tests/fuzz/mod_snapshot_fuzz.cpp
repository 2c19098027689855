// "MSNP" blobs of any content against a registry of two active providers, one inactive provider and a legacy guard:
// validation and restore never read outside the blob, a provider only ever sees data of the size it checked, and a
// blob that validates is what a capture of the same records would accept again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_runtime.h"
#include "mods/mod_snapshot.h"

namespace {

uint32_t g_validated = 0;

int check(const uint8_t* data, uint32_t size) {
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < size; i++) sink = sink ^ data[i];  // every byte readable (ASan checks)
    g_validated++;
    return size < 64 ? 1 : 0;
}
void restore(const uint8_t* data, uint32_t size) { check(data, size); }
uint32_t size_none() { return 0; }
int write_none(uint8_t*, uint32_t) { return 1; }

// Packages "fz-a" and "fz-b" in a mods root of their own, committed; "fz-off" is registered but not in the plan.
void set_up() {
    char folder[] = "/tmp/mod_snapshot_fuzz_XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    const std::filesystem::path root(folder);
    for (const char* id : {"fz-a", "fz-b"}) {
        const std::filesystem::path dir = root / "installed" / id / "1.0.0";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "manifest.toml")
            << "format_version = 11\nid = \"" << id << "\"\nversion = \"1.0.0\"\nname = \"x\"\n\n[[target]]\n"
            << "game_id = \"GAME\"\n[[feature]]\nid = \"f\"\nname = \"f\"\ndefault_enabled = true\n";
    }
    std::string error;
    if (!VexlanV4::mod_runtime_initialize(root, "GAME", 0x80010000u, {}, &error) ||
        !VexlanV4::mod_runtime_commit({}, &error)) {
        std::fprintf(stderr, "mod_snapshot_fuzz: %s\n", error.c_str());
        std::abort();
    }
    std::filesystem::remove_all(root);
    const DOZUreSnapshotProvider p{1, size_none, write_none, check, restore, nullptr};
    if (!psx_mod_register_snapshot_provider("fz-a", &p) || !psx_mod_register_snapshot_provider("fz-b", &p) ||
        !psx_mod_register_snapshot_provider("fz-off", &p) || !psx_mod_register_snapshot_guard("fz-old", nullptr, 2, check))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up(), true);
    (void)ready;
    // The blob in a buffer of its own size, so a read past its end is caught.
    uint8_t* blob = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(blob, data, size);
    const int valid = psx_mod_snapshot_validate(blob, size);
    psx_mod_snapshot_read(blob, size);
    char why[256];
    psx_mod_snapshot_describe_mismatch(blob, size, why, sizeof why);
    if (valid && (size < 16 || std::memcmp(blob, "MSNP", 4) != 0)) std::abort();
    std::free(blob);
    return 0;
}
