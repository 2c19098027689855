// The overlay loader's operating-system layer: dlopen, shard file listings, shard names, other tags, realpath.
#include "runtime/overlays/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool hex_digits(const char* s, int n, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        const char c = s[i];
        if (!std::isxdigit((unsigned char)c)) return false;
        v = v * 16 + (uint32_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (value) *value = v;
    return true;
}

bool regular_file(const char* path, int64_t* mtime) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (mtime) *mtime = (int64_t)st.st_mtime;
    return true;
}

}  // namespace

extern "C" {

void* psx_overlay_posix_library_open(const char* path, char* error, size_t error_size) {
    dlerror();
    void* handle = path ? dlopen(path, RTLD_NOW) : nullptr;
    if (!handle && error && error_size) {
        const char* e = dlerror();
        std::snprintf(error, error_size, "%s", e ? e : "unknown dlopen error");
    }
    return handle;
}

void* psx_overlay_posix_library_symbol(void* handle, const char* name) {
    return handle && name ? dlsym(handle, name) : nullptr;
}

void* psx_overlay_posix_library_entry(void* handle, uint32_t entry) {
    char name[32];
    std::snprintf(name, sizeof name, "func_%08X", entry);
    return psx_overlay_posix_library_symbol(handle, name);
}

void psx_overlay_posix_library_close(void* handle) {
    if (handle) dlclose(handle);
}

int32_t psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* identity) {
    const size_t n = name ? std::strlen(name) : 0;
    if (n != 20 && n != 29) return 0;
    if (name[8] != '_' || std::strcmp(name + n - 3, ".so") != 0) return 0;
    uint32_t r, c;
    if (!hex_digits(name, 8, &r) || !hex_digits(name + 9, 8, &c)) return 0;
    if (n == 29 && (name[17] != '_' || !hex_digits(name + 18, 8, nullptr))) return 0;
    if (region) *region = r;
    if (identity) *identity = c;
    return 1;
}

int32_t psx_overlay_posix_scan_cache_dir(const char* directory, PsxOverlayCacheCallback callback, void* context) {
    DIR* d = directory ? opendir(directory) : nullptr;
    if (!d) return 0;
    int32_t seen = 0;
    while (dirent* e = readdir(d)) {
        PsxOverlayCacheFile file{};
        if (!psx_overlay_cache_name_parse(e->d_name, &file.region, &file.identity)) continue;
        const int n = std::snprintf(file.path, sizeof file.path, "%s/%s", directory, e->d_name);
        if (n < 0 || (size_t)n >= sizeof file.path || !regular_file(file.path, &file.mtime)) continue;
        file.name = e->d_name;
        seen++;
        if (callback && callback(&file, context)) break;
    }
    closedir(d);
    return seen;
}

int32_t psx_overlay_posix_find_other_cache_tag(const char* architecture_directory, const char* own_tag, char* out,
                                               size_t out_size) {
    DIR* d = architecture_directory ? opendir(architecture_directory) : nullptr;
    if (!d) return 0;
    int32_t found = 0;
    while (!found) {
        dirent* e = readdir(d);
        if (!e) break;
        if (std::strncmp(e->d_name, "cg", 2) != 0 || (own_tag && std::strcmp(e->d_name, own_tag) == 0)) continue;
        char dir[768];
        const int n = std::snprintf(dir, sizeof dir, "%s/%s", architecture_directory, e->d_name);
        if (n < 0 || (size_t)n >= sizeof dir) continue;
        if (psx_overlay_posix_scan_cache_dir(dir, nullptr, nullptr) == 0) continue;
        if (out && out_size) std::snprintf(out, out_size, "%s", e->d_name);
        found = 1;
    }
    closedir(d);
    return found;
}

int32_t overlay_path_canonicalize(const char* path, char* out, size_t out_size) {
    if (!path || !*path || !out || out_size <= 1) return 0;
    char buf[4096];
    if (!realpath(path, buf)) return 0;
    const size_t n = std::strlen(buf);
    if (n + 1 > out_size) return 0;
    std::memcpy(out, buf, n + 1);
    return 1;
}

}  // extern "C"
