// The patched image before Play: the chosen patch applied to the chosen image in memory, checked against the build's
// expected SHA-1 and published into the patch cache through a temporary file, so a failed write never leaves a
// partial image under the cache name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_write.h"
#include "launcher/launcher_checksums.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_rom_patch.h"

namespace {

template <size_t N>
void put(char (&dst)[N], const char* text) {
    std::snprintf(dst, N, "%s", text);
}

int refuse(LauncherModel* m, const char* why) {
    put(m->rom_patch_message, why);
    return 0;
}

std::string sha1_hex(const void* data, size_t size) {
    uint8_t digest[20];
    char hex[41];
    zurazor_sha1_compute(data, size, digest);
    zurazor_sha1_hex(digest, hex);
    return hex;
}

}  // namespace

std::string launcher_patch_cache_path(const char* cache_dir, const char* source_path, const char* source_sha1,
                                      const char* patch_sha1) {
    const std::string dir = cache_dir ? cache_dir : "";
    const std::string source = source_path ? source_path : "";
    const size_t sep = source.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? source : source.substr(sep + 1);
    const size_t dot = name.rfind('.');
    const std::string ext = dot != std::string::npos && name.size() - dot < 13 ? name.substr(dot) : ".rom";
    const bool slash = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    std::string path = dir + (slash ? "" : "/") + source_sha1 + "-" + patch_sha1 + ext;
    return path.size() > 511 ? std::string() : path;
}

int launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m) return 1;
    KorviLauncherCSettings& s = m->settings;
    if (!m->offer_rom_patch || !s.rom_patch_enabled) {
        m->patched_rom_path[0] = m->patched_rom_sha1[0] = 0;
        put(s.rom_patch_source, m->rom_path);
        s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = 0;
        return 1;
    }
    // A source the disc check accepted (with or without reservations) counts as verified.
    const bool verified = m->rom_set && (m->disc_verify.verdict == 1 || m->disc_verify.verdict == 2);
    if (!verified) return refuse(m, "The source ROM must verify before applying a patch.");
    if (!s.rom_patch_path[0] || !m->patch_cache_dir || !m->patch_cache_dir[0])
        return refuse(m, "Patch file or cache directory is unavailable.");
    std::vector<uint8_t> source, patch;
    if (!lm_read_whole_file(m->rom_path, &source) || !lm_read_whole_file(s.rom_patch_path, &patch))
        return refuse(m, "Could not read the source ROM or patch file.");
    uint8_t* result = nullptr;
    size_t result_size = 0;
    if (!rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &result, &result_size))
        return refuse(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    struct Owned {
        uint8_t* p;
        ~Owned() { std::free(p); }
    } owned{result};
    const std::string result_sha1 = sha1_hex(result, result_size);
    if (m->patch_expected_sha1 && m->patch_expected_sha1[0] && result_sha1 != m->patch_expected_sha1)
        return refuse(m, "This executable was built for a different patch release.");
    std::snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x", zurazor_crc32_compute(result, result_size));
    const std::string cache = launcher_patch_cache_path(m->patch_cache_dir, m->rom_path,
                                                        sha1_hex(source.data(), source.size()).c_str(),
                                                        sha1_hex(patch.data(), patch.size()).c_str());
    if (cache.empty()) return refuse(m, "The patched-ROM cache path is too long.");
    // Published whole, so no reader ever sees the cache missing or partial.
    if (!psx_atomic_write_bytes(cache, result, result_size)) return refuse(m, "Could not write the patched-ROM cache.");
    put(m->patched_rom_path, cache.c_str());
    put(m->patched_rom_sha1, result_sha1.c_str());
    put(s.rom_patch_source, m->rom_path);
    put(s.rom_patch_sha1, result_sha1.c_str());
    put(m->rom_patch_message, "Patch prepared and checksum-verified.");
    return 1;
}

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->offer_rom_patch) return;
    std::snprintf(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, "%.511s", path ? path : "");
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->rom_patch_message[0] = 0;
}

void launcher_model_clear_rom_patch(LauncherModel* m) {
    if (!m) return;
    KorviLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = 0;
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->rom_patch_message[0] = 0;
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->offer_rom_patch) return;
    if (!m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = 0;
        put(m->rom_patch_message, "Select a patch file first.");
        return;
    }
    // The cached image belonged to the other state: Play prepares it again.
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = 0;
    m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
}
