// DuckStation-format texture pack: replacement files named by XXH3-64 hashes of VRAM contents under a
// "replacements" folder, their name grammar and canonical form, and the entry table with its indexes.
#pragma once
#include <cstddef>
#include <cstdint>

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

struct DuckTexturePack;

extern "C" {
int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size);
void duck_texture_pack_destroy(DuckTexturePack* pack);
int duck_texture_parse_name(const char* name, DuckTextureKey* out);
int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size);
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* out);
uint64_t duck_texture_pack_revision(const DuckTexturePack* pack);

// XXH3-64 (seed 0) of VRAM words fed low byte first; 0 for rejected input.
uint64_t duck_texture_hash_words_le(const uint16_t* words, uint64_t count);
// Lines y..y+h-1 of w words from column x; the rectangle must lie inside the 1024 x 512 VRAM.
uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, unsigned x, unsigned y, unsigned width,
                                unsigned height);
}

