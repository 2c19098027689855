// The disc as the committed mod plan presents it: sector patches, appended data extents and audio tracks served to
// the disc reader, file replacements, and read-only ISO9660 access for plugins and resident packs.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
#include <filesystem>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace VexlanV4 {

// Reads the whole sectors (2048 user bytes each) of a file of the mounted disc as the guest sees it. `size_limit` 0:
// none. On failure `data` is empty, `lba` and `size` are 0 and `error` is "<path>: <reason>".
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t size_limit, std::vector<uint8_t>& data,
                                        uint32_t& lba, uint32_t& size, std::string* error);

// While one is open on a thread, the disc file reads of that thread share one opened image reader.
class ModDiscReadSession {
public:
    ModDiscReadSession();
    ~ModDiscReadSession();
    ModDiscReadSession(const ModDiscReadSession&) = delete;
    ModDiscReadSession& operator=(const ModDiscReadSession&) = delete;
};
// Outside a session: `scratch` opened on `image`; inside one: the thread's shared reader (not the caller's to
// destroy). Null when the image does not open.
PS1::ISOReader* mod_disc_read_reader(const std::string& image, PS1::ISOReader& scratch);

// Looks `path` up in the ISO9660 tree of the disc as the plan presents it. `record_position`: where the file's
// directory record lies in the user-data byte space.
bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size,
                         bool& is_directory, uint64_t* record_position);

// The components of an ISO9660 path split at '/' and '\', upper-cased; empty components are dropped.
std::vector<std::string> iso_path_components(const std::string& path);

// The disc plugins read: the mounted disc (the derived disc when the stock disc is in the drive).
std::filesystem::path mod_mounted_disc_path();

}  // namespace VexlanV4

extern "C" {
#endif

// One audio track for psx_mod_append_cdda_tracks: from a resource of the running feature, or a track of the disc.
typedef struct DOZUreCddaTrackSpec {
    const char* resource;  // null: `disc_track` of the effective disc
    uint64_t offset;
    uint32_t sector_count;
    uint32_t disc_track;
} DOZUreCddaTrackSpec;

void mod_runtime_enable_disc_patches(void);
void mod_runtime_set_mounted_disc_resolver(const char* (*mounted_path)(void), int (*mounted_index)(void));
int psx_mod_mounted_disc(void);

int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sector_count, uint32_t* out_lba);
int psx_mod_append_cdda_tracks(const DOZUreCddaTrackSpec* specs, uint32_t count, uint32_t* out_lbas,
                               uint32_t* out_sector_counts);
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* out_size);
int psx_mod_disc_file_extent(const char* path, uint32_t* out_lba, uint32_t* out_size);
int psx_mod_replace_disc_file(const char* path, const uint8_t* data, uint32_t size, uint32_t* out_lba);

#ifdef __cplusplus
}
#endif
