/* The library layer under the overlay loader: shared libraries, shard files in a cache directory, shard names,
 * other code-generation tags and canonical paths; and the choice of the overlay compiler backend. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxOverlayCacheFile {
    const char* name;
    char path[768]; /* "%s/%s" of directory and name */
    uint32_t region;
    uint32_t identity;
    int64_t mtime;
} PsxOverlayCacheFile;
/* Nonzero stops the listing. */
typedef int32_t (*PsxOverlayCacheCallback)(const PsxOverlayCacheFile* file, void* context);

void* psx_overlay_posix_library_open(const char* path, char* error, size_t error_size);
void* psx_overlay_posix_library_symbol(void* handle, const char* name);
/* The export func_%08X of a manifest entry (upper-case hex as the manifest writes it). */
void* psx_overlay_posix_library_entry(void* handle, uint32_t entry);
void psx_overlay_posix_library_close(void* handle);
/* The number of shard files listed (0 when the directory cannot be opened); no callback only counts. */
int32_t psx_overlay_posix_scan_cache_dir(const char* directory, PsxOverlayCacheCallback callback, void* context);
/* 1 when name has the shard form "RRRRRRRR_CCCCCCCC.so" or "RRRRRRRR_CCCCCCCC_XXXXXXXX.so". */
int32_t psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* identity);
/* 1 and its name when another "cg" tag directory under architecture_directory holds a shard file. */
int32_t psx_overlay_posix_find_other_cache_tag(const char* architecture_directory, const char* own_tag, char* out,
                                               size_t out_size);
int32_t overlay_path_canonicalize(const char* path, char* out, size_t out_size);

/* Backend codes: 0 auto, 1 gcc, 3 tcc, 4 auto-no-gcc. */
const char* overlay_backend_name(int32_t code);
/* The effective backend (1 gcc or 3 tcc) for a configured name, PSX_OVERLAY_BACKEND and whether gcc is usable. */
int32_t overlay_backend_resolve(const char* configured, int32_t gcc_toolchain);
int32_t overlay_backend_active(void);

#ifdef __cplusplus
}
#endif
