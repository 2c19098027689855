// Hash-keyed HD texture pack: key-named PNG files found in a pack folder, the VRAM upload tracking that turns a
// textured draw into a key, and the decode cache with its preloader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

// One textured draw as the front end describes it to a pack.
struct HdTextureDrawQuery {
    uint16_t page_x;   // texture page base column (VRAM words)
    uint16_t page_y;   // 0 or 256
    uint8_t depth;     // 0 4-bit paletted, 1 8-bit paletted, 2 15-bit direct
    uint8_t u_min, u_max, v_min, v_max;  // inclusive, after the texture window
    uint16_t palette_x, palette_y;
    uint16_t reserved;
    const uint16_t* vram;
    uint64_t vram_words;
};

struct HdTexturePackInfo {
    const char* root;
    const char* replacement_dir;
    uint64_t png_count;
    uint64_t replacement_count;  // entries minus ambiguous ones
    uint64_t ambiguous_count;
    uint64_t name_count;
};

struct HdTextureEntryInfo {
    uint32_t texture_hash;
    uint32_t palette_hash;
    const char* png_path;
    const char* name;
};

struct HdTextureMatch {
    uint32_t texture_hash;
    uint32_t palette_hash;  // 0xFFFFFFFF when the "index" entry matched
    const char* png_path;
    const char* name;
    uint64_t serial;
    uint16_t width, height;      // of the matched upload, VRAM words and rows
    uint16_t origin_x, origin_y;  // the draw's corner word inside the upload's own block
};

struct HdTexturePixels {
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    void* holder;  // owns one reference to the decoded image
};

struct TexturePreloadReport {
    int32_t candidates;
    int32_t preloaded;
    int32_t over_cap;
    int32_t failed;
    int32_t worker_errors;
    uint64_t bytes;
};

struct HdTexturePack;

constexpr uint32_t HD_TEXTURE_INDEX_PALETTE = 0xFFFFFFFFu;

extern "C" {
int hd_texture_pack_create(const char* root, HdTexturePack** out, char* error, size_t error_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out);
int32_t hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                               HdTextureEntryInfo* out);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t words, uint16_t x, uint16_t y, int depth);

// Upload tracking and matching (one thread at a time).
int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* words, size_t count, uint32_t* out_texture_hash);
void hd_texture_pack_invalidate(HdTexturePack* pack, int x, int y, int w, int h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
int32_t hd_texture_pack_match(HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
int32_t hd_texture_pack_match_draw(HdTexturePack* pack, uint16_t texpage, uint16_t palette_x, uint16_t palette_y,
                                   uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                                   uint64_t vram_words, HdTextureMatch* out);
int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, int x, int y, char* buffer, size_t size);
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out_bytes, size_t* out_size);
int hd_texture_pack_tracking_state_check(const uint8_t* bytes, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* bytes, size_t size);

// Decode cache and preload.
int32_t hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash);
int32_t hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                                        HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);
int32_t hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap, int workers, TexturePreloadReport* report);
}

namespace psx_texpreload {
// Runs function(i) for i in [0, count) on min(threads, hardware threads) threads, the caller's included; returns
// how many calls raised an exception.
int run(size_t count, int threads, const std::function<void(size_t)>& function);
}  // namespace psx_texpreload
