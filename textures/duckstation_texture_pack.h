// DuckStation-format texture pack: replacement files named by XXH3-64 hashes of VRAM contents under a
// "replacements" folder, their name grammar and canonical form, and the entry table with its indexes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_pack.h"

struct DuckTextureKey {
    uint64_t texture_hash;
    uint64_t palette_hash;  // 0 for C16
    uint16_t source_width;   // VRAM words, 1..1024
    uint16_t source_height;  // lines, 1..512
    uint16_t offset_x;       // texels
    uint16_t offset_y;
    uint16_t width;  // texels
    uint16_t height;
    uint8_t kind;            // 0 texupload, 1 texpage
    uint8_t palette_format;  // 0 P4, 1 P8, 2 C16
    uint8_t semi_transparent;
    uint8_t palette_min;
    uint8_t palette_max;
};

enum { DUCK_TEXTURE_KIND_UPLOAD = 0, DUCK_TEXTURE_KIND_PAGE = 1 };
enum { DUCK_TEXTURE_P4 = 0, DUCK_TEXTURE_P8 = 1, DUCK_TEXTURE_C16 = 2 };

struct DuckTexturePackInfo {
    const char* root;
    const char* diagnostic;
    uint64_t replacement_count;
    uint64_t ambiguous_count;
    uint64_t ignored_count;  // notes made
    uint64_t dumped_count;
    uint64_t pending_dump_sources;
    uint64_t pending_usage_records;
    uint64_t snapshot_bytes;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

// One replacement part for a draw: which entry, where its replaced area lies and what of the draw it covers, in
// texels of the draw's depth relative to the texture page.
struct DuckTextureMatch {
    DuckTextureKey key;
    uint64_t entry;  // entry position + 1
    const char* path;
    int32_t source_x;
    int32_t source_y;
    uint16_t native_width;
    uint16_t native_height;
    int32_t x;
    int32_t y;
    uint16_t width;
    uint16_t height;
};

struct DuckTexturePixels {
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    void* holder;  // owns one reference to the decoded image
};

// The pack's config.yaml options (the three cache limits aside).
struct DuckTexturePackConfig {
    uint16_t max_vram_write_splits;
    uint16_t max_vram_write_coalesce_width;
    uint16_t max_vram_write_coalesce_height;
    uint16_t dump_texture_width_threshold;
    uint16_t dump_texture_height_threshold;
    uint16_t dump_vram_write_width_threshold;
    uint16_t dump_vram_write_height_threshold;
    uint8_t dump_texture_pages;
    uint8_t dump_full_texture_pages;
    uint8_t dump_texture_force_alpha_channel;
    uint8_t dump_vram_write_force_alpha_channel;
    uint8_t dump_c16_textures;
    uint8_t reduce_palette_range;
    uint8_t convert_copies_to_writes;
    uint8_t replacement_scale_linear_filter;
};

struct DuckTexturePack;

extern "C" {
int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size);
void duck_texture_pack_destroy(DuckTexturePack* pack);
int duck_texture_parse_name(const char* name, DuckTextureKey* out);
int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size);
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* out);
void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTexturePackConfig* out);
int duck_texture_pack_linear_filter(const DuckTexturePack* pack);
uint64_t duck_texture_pack_revision(const DuckTexturePack* pack);

// Upload tracking (the thread that owns VRAM).
int duck_texture_pack_track_upload(DuckTexturePack* pack, unsigned x, unsigned y, unsigned width, unsigned height,
                                   const uint16_t* vram, uint64_t vram_words);
void duck_texture_pack_invalidate(DuckTexturePack* pack, unsigned x, unsigned y, unsigned width, unsigned height);
int duck_texture_pack_begin_copy(DuckTexturePack* pack, unsigned src_x, unsigned src_y, unsigned dst_x, unsigned dst_y,
                                 unsigned width, unsigned height, const uint16_t* vram, uint64_t vram_words);
int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t vram_words);
void duck_texture_pack_reset_tracking(DuckTexturePack* pack);
int duck_texture_pack_copy_tracking(DuckTexturePack* dst, DuckTexturePack* src);
size_t duck_texture_pack_tracked_upload_count(const DuckTexturePack* pack);

// Dumping: draws are recorded per snapshot and written as PNG files named by their replacement name.
int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                char* error, size_t error_size);
int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* error, size_t error_size);
int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* error, size_t error_size);
void duck_texture_pack_reset_dump(DuckTexturePack* pack);

// Matching: -1 bad arguments or over a budget, 0 nothing, 1 matches written, 2 ambiguous.
int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  DuckTextureMatch* out, uint64_t capacity, uint64_t* count);
int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                 DuckTextureMatch* out);
int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out);

// Decoding on the pack's worker thread: 1 ready, 0 pending, -1 refused or failed.
int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry);
int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry, DuckTexturePixels* out);
void duck_texture_pixels_release(DuckTexturePixels* pixels);
void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes);
int duck_texture_pack_preload(DuckTexturePack* pack, uint64_t budget, int threads, TexturePreloadReport* report);

// XXH3-64 (seed 0) of VRAM words fed low byte first; 0 for rejected input.
uint64_t duck_texture_hash_words_le(const uint16_t* words, uint64_t count);
// Lines y..y+h-1 of w words from column x; the rectangle must lie inside the 1024 x 512 VRAM.
uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, unsigned x, unsigned y, unsigned width,
                                unsigned height);
}

