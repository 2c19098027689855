// Texture replacement front end: owns the session and its HD pack, forwards the GPU's VRAM reports to the pack's
// upload tracking, and answers the renderer's per-draw lookups with decoded replacement images.
#include "textures/gpu_hd_textures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" {
// Services of the OpenGL renderer.
void gl_renderer_clear_hd_texture_cache(void);
void gl_renderer_set_hd_texture_mode(int on);  // gives the GL surfaces VRAM authority for replacements
int gl_renderer_render_thread_sync(const char* name);
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, uint32_t* width, uint32_t* height);
}

struct GpuHdTextureHolder {
    HdTexturePixels hd;
};

namespace {

constexpr size_t kVramWords = 1024 * 512;
constexpr uint64_t kPreloadCap = 536870912;  // shared by the packs of one session
constexpr size_t kRestageMaxRects = 256;
constexpr uint64_t kRestageMaxWords = 524288;

struct RestageRect {
    uint16_t x, y, w, h;
    bool operator==(const RestageRect&) const = default;
};

struct PackDeleter {
    void operator()(HdTexturePack* pack) const { hd_texture_pack_destroy(pack); }
};

struct Session {
    std::string root;
    std::unique_ptr<HdTexturePack, PackDeleter> hd;
    bool replacements = false;
    bool dump = false;
    bool dump_failed = false;
    bool copy_pending = false;
    std::string last_error;
    std::deque<std::string> diagnostic_texts;
    std::vector<RestageRect> restage;
    uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0;
    uint64_t composition_hits = 0, composition_builds = 0, composition_pixels = 0;
    uint64_t gl_uploads = 0, gl_evictions = 0;
};

struct State {
    std::unique_ptr<Session> session;
    uint16_t* native_vram = nullptr;
    uint64_t generation = 1;
    bool dumps_suppressed = false;
};
State s_hd;

void report(char* error, size_t size, const std::string& text) {
    if (error && size > 0) std::snprintf(error, size, "%s", text.c_str());
}

// Drops every tracked upload of the session; the restage rectangles stay.
void reset_tracking(Session& session) {
    gl_renderer_clear_hd_texture_cache();
    session.copy_pending = false;
    hd_texture_pack_reset_tracking(session.hd.get());
}

bool hd_pack_detected(const std::string& root) {
    std::error_code ec;
    const fs::path path(root);
    if (fs::exists(path / "Hashes.ini", ec)) return true;
    const fs::path parent = path.has_filename() ? path.parent_path() : path.parent_path().parent_path();
    if (fs::exists(parent / "Hashes.ini", ec)) return true;
    const std::string last = path.filename().string();
    const std::string suffix = "-texture-replacements";
    return last.size() >= suffix.size() && last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void print_preload_line(const TexturePreloadReport& hd, int hd_result, long long ms) {
    if (hd.candidates == 0 && hd_result >= 0) return;
    const char* suffix = hd_result < 0 ? " (preload error)" : hd_result == 1 ? " (complete)" : " (partial)";
    std::printf("vexlan: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload "
                "cap, %d failed (%d worker errors); the rest decode on demand\n",
                hd.preloaded, hd.candidates, double(hd.bytes) / 1048576.0, ms, suffix, hd.over_cap, 512u, hd.failed,
                hd.worker_errors);
    std::fflush(stdout);
}

// Reads a w x h block out of VRAM, wrapping at the edges.
std::vector<uint16_t> read_block(const uint16_t* vram, int x, int y, int w, int h) {
    std::vector<uint16_t> block(size_t(w) * size_t(h));
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) block[size_t(i) * w + j] = vram[size_t((y + i) & 511) * 1024 + ((x + j) & 1023)];
    return block;
}

int texels_per_word(int depth) { return depth == 0 ? 4 : depth == 1 ? 2 : 1; }

// Builds the query for a draw; false for a UV box or depth the packs cannot take.
bool build_query(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int* box, uint32_t window,
                 HdTextureDrawQuery* query) {
    if (!box || box[0] < 0 || box[1] < 0 || box[2] > 255 || box[3] > 255 || box[0] > box[2] || box[1] > box[3])
        return false;
    const int depth = (texpage >> 7) & 3;
    if (depth == 3) return false;
    const uint32_t mask_x = window & 31, mask_y = (window >> 5) & 31;
    const uint32_t offset_x = (window >> 10) & 31, offset_y = (window >> 15) & 31;
    auto map_range = [](int start, int end, uint32_t mask, uint32_t offset, uint8_t* lo, uint8_t* hi) {
        int low = 255, high = 0;
        for (int c = start; c <= end; ++c) {
            const int mapped = int((uint32_t(c) & ~(mask * 8)) | ((offset & mask) * 8)) & 255;
            low = std::min(low, mapped);
            high = std::max(high, mapped);
        }
        *lo = uint8_t(low);
        *hi = uint8_t(high);
    };
    *query = HdTextureDrawQuery{};
    query->page_x = uint16_t((texpage & 15) * 64);
    query->page_y = uint16_t((texpage & 16) ? 256 : 0);
    query->depth = uint8_t(depth);
    map_range(box[0], box[2], mask_x, offset_x, &query->u_min, &query->u_max);
    map_range(box[1], box[3], mask_y, offset_y, &query->v_min, &query->v_max);
    query->palette_x = clut_x;
    query->palette_y = clut_y;
    query->vram = s_hd.native_vram;
    query->vram_words = kVramWords;
    return true;
}

void release_holder(GpuHdTextureHolder* holder) {
    if (!holder) return;
    hd_texture_pixels_release(&holder->hd);
    delete holder;
}

int acquire(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int* box, uint32_t window, int semi,
            GpuHdTextureImage* out) {
    if (!out) return 0;
    *out = GpuHdTextureImage{};
    Session* session = s_hd.session.get();
    if (!session) return 0;
    ++session->draw_queries;
    HdTextureDrawQuery query;
    if (!s_hd.native_vram || !build_query(texpage, clut_x, clut_y, box, window, &query)) return 0;
    if (!session->replacements || !session->hd) return 0;
    auto* holder = new (std::nothrow) GpuHdTextureHolder{};
    if (!holder) return 0;
    HdTextureMatch match;
    if (hd_texture_pack_match(session->hd.get(), &query, &match) != 1) return release_holder(holder), 0;
    ++session->matched_draws;
    hd_texture_pack_request_decode(session->hd.get(), match.texture_hash, match.palette_hash);
    if (hd_texture_pack_acquire_decoded(session->hd.get(), match.texture_hash, match.palette_hash, &holder->hd) != 1)
        return release_holder(holder), 0;
    const int t = texels_per_word(query.depth);
    out->pixels = holder->hd.pixels;
    out->width = holder->hd.width;
    out->height = holder->hd.height;
    out->stride = holder->hd.stride;
    out->source_width = uint32_t(match.width) * uint32_t(t);
    out->source_height = match.height;
    out->source_u = int32_t(query.u_min) - int32_t(query.u_min % t) - int32_t(match.origin_x) * t;
    out->source_v = int32_t(query.v_min) - int32_t(match.origin_y);
    out->key = (uint64_t(match.texture_hash) << 32) | match.palette_hash;
    out->mode = match.palette_hash == HD_TEXTURE_INDEX_PALETTE ? GPU_HD_IMAGE_HD_INDEX : GPU_HD_IMAGE_HD;
    out->generation = s_hd.generation;
    out->holder = holder;
    ++session->ready_draws;
    return 1;
}

}  // namespace

extern "C" {

int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t error_size) {
    if (error && error_size > 0) error[0] = 0;
    const std::string root_text = root ? root : "";
    if (root_text.empty()) {
        if (replacements || dump) return report(error, error_size, "Select an external texture-pack directory."), 0;
        gpu_hd_textures_shutdown();
        return 1;
    }
    std::unique_ptr<Session> fresh;
    try {
        fresh = std::make_unique<Session>();
        fresh->root = root_text;
        fresh->replacements = replacements != 0;
        fresh->dump = dump != 0;
        HdTexturePack* pack = nullptr;
        if (hd_pack_detected(root_text)) {
            if (!hd_texture_pack_create(root_text.c_str(), &pack, error, error_size)) return 0;
        } else {
            char quiet[256];
            hd_texture_pack_create(root_text.c_str(), &pack, quiet, sizeof quiet);
        }
        fresh->hd.reset(pack);
        // The other pack format (and with it all texture dumping) is not built yet: refuse rather than run a
        // session that silently does nothing.
        if (!fresh->hd) return report(error, error_size, "No HD texture pack found in " + root_text + "."), 0;
        if (fresh->dump) return report(error, error_size, "Texture dumping is not supported yet."), 0;

        if (fresh->replacements) {
            const auto start = std::chrono::steady_clock::now();
            TexturePreloadReport hd_report{};
            const int hd_result = hd_texture_pack_preload(fresh->hd.get(), kPreloadCap, 4, &hd_report);
            const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count();
            print_preload_line(hd_report, hd_result, ms);
        }

        if (Session* old = s_hd.session.get()) {
            gl_renderer_clear_hd_texture_cache();
            if ((old->replacements || old->dump) && old->root == fresh->root && old->hd) {
                uint8_t* state = nullptr;
                size_t state_size = 0;
                if (!hd_texture_pack_tracking_state_save(old->hd.get(), &state, &state_size))
                    return report(error, error_size, "Could not save Beetle texture-upload tracking during reload."),
                           0;
                const int loaded = hd_texture_pack_tracking_state_load(fresh->hd.get(), state, state_size);
                std::free(state);
                if (!loaded)
                    return report(error, error_size,
                                  "Could not restore Beetle texture-upload tracking during reload."),
                           0;
                fresh->restage = old->restage;
            }
        }

        gl_renderer_set_hd_texture_mode(fresh->replacements || fresh->dump);
        gl_renderer_clear_hd_texture_cache();
        std::unique_ptr<Session> old = std::move(s_hd.session);
        s_hd.session = std::move(fresh);
        old.reset();
        ++s_hd.generation;

        HdTexturePackInfo info;
        hd_texture_pack_get_info(s_hd.session->hd.get(), &info);
        std::printf("vexlan: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", root_text.c_str(),
                    size_t(info.replacement_count), size_t(info.ambiguous_count), size_t(0));
        std::fflush(stdout);
        return 1;
    } catch (const std::exception& e) {
        report(error, error_size, e.what());
        return 0;
    }
}

int gpu_hd_textures_reload(char* error, size_t error_size) {
    if (!s_hd.session) return report(error, error_size, "No texture-pack session is active."), 0;
    const std::string root = s_hd.session->root;
    return gpu_hd_textures_configure(root.c_str(), s_hd.session->replacements, s_hd.session->dump, error, error_size);
}

void gpu_hd_textures_shutdown(void) {
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_clear_hd_texture_cache();
    std::unique_ptr<Session> old = std::move(s_hd.session);
    old.reset();
    ++s_hd.generation;
}

void gpu_hd_textures_set_dump_enabled(int on) {
    Session* session = s_hd.session.get();
    if (!session || session->dump == (on != 0)) return;
    // Dumping needs the other pack format, which is not built yet; the switch stays off.
    if (on) {
        session->last_error = "Texture dumping is not supported yet.";
        return;
    }
    gl_renderer_render_thread_sync("hd_set_dump");
    gl_renderer_set_hd_texture_mode(session->replacements);
    session->dump = false;
    session->dump_failed = false;
}

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
    if (!out) return;
    *out = GpuHdTextureDiag{};
    Session* session = s_hd.session.get();
    if (!session) {
        out->root = "";
        out->diagnostic = "";
        return;
    }
    gl_renderer_render_thread_sync("hd_diag");
    out->root = session->root.c_str();
    out->active = session->replacements || session->dump;
    out->replacements = session->replacements;
    out->dump = session->dump && !session->dump_failed;
    out->format = session->hd ? 1 : 2;
    out->draw_queries = session->draw_queries;
    out->matched_draws = session->matched_draws;
    out->ready_draws = session->ready_draws;
    out->applied_draws = session->applied_draws;
    out->composition_hits = session->composition_hits;
    out->composition_builds = session->composition_builds;
    out->composition_pixels = session->composition_pixels;
    out->gl_uploads = session->gl_uploads;
    out->gl_evictions = session->gl_evictions;
    HdTexturePackInfo info;
    hd_texture_pack_get_info(session->hd.get(), &info);
    out->replacement_count = info.replacement_count;
    const std::string text = session->last_error;
    if (session->diagnostic_texts.empty() || session->diagnostic_texts.back() != text)
        session->diagnostic_texts.push_back(text);
    out->diagnostic = session->diagnostic_texts.back().c_str();
}

int gpu_hd_textures_debug_uploads_at(int x, int y, char* buffer, size_t size) {
    if (buffer && size > 0) buffer[0] = 0;
    if (!s_hd.session) return 0;
    return hd_texture_pack_debug_uploads_at(s_hd.session->hd.get(), x, y, buffer, size);
}

int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_size) {
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    Session* session = s_hd.session.get();
    if (!out || !out_size || !session || !session->hd || !s_hd.native_vram) return 0;
    uint8_t* state = nullptr;
    size_t state_size = 0;
    if (!hd_texture_pack_tracking_state_save(session->hd.get(), &state, &state_size)) return 0;
    auto* blob = static_cast<uint8_t*>(std::malloc(state_size + 16));
    if (!blob) {
        std::free(state);
        return 0;
    }
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) blob[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(blob, "PHDR", 4);
    put32(4, 2);
    put32(8, hd_texture_crc32_words_le(s_hd.native_vram, kVramWords));
    put32(12, hd_texture_pack_identity(session->hd.get()));
    std::memcpy(blob + 16, state, state_size);
    std::free(state);
    *out = blob;
    *out_size = state_size + 16;
    return 1;
}

int gpu_hd_textures_residency_load(const uint8_t* blob, size_t size) {
    Session* session = s_hd.session.get();
    if (!blob || size < 16 || !session || !session->hd || !s_hd.native_vram) return 0;
    auto get32 = [&](size_t at) {
        return uint32_t(blob[at]) | uint32_t(blob[at + 1]) << 8 | uint32_t(blob[at + 2]) << 16 |
               uint32_t(blob[at + 3]) << 24;
    };
    if (std::memcmp(blob, "PHDR", 4) != 0 || get32(4) != 2) return 0;
    if (get32(12) != hd_texture_pack_identity(session->hd.get())) return 0;
    if (get32(8) != hd_texture_crc32_words_le(s_hd.native_vram, kVramWords)) return 0;
    if (!hd_texture_pack_tracking_state_check(blob + 16, size - 16)) return 0;
    return hd_texture_pack_tracking_state_load(session->hd.get(), blob + 16, size - 16);
}

int gpu_hd_textures_active(void) {
    return s_hd.session && (s_hd.session->replacements || s_hd.session->dump) ? 1 : 0;
}
int gpu_hd_textures_dump_enabled(void) { return s_hd.session && s_hd.session->dump ? 1 : 0; }
int gpu_hd_textures_replacements_enabled(void) { return s_hd.session && s_hd.session->replacements ? 1 : 0; }

void gpu_hd_textures_set_vram(uint16_t* vram) {
    s_hd.native_vram = vram;
    if (s_hd.session) reset_tracking(*s_hd.session);
}

void gpu_hd_textures_bind_vram(uint16_t* vram) { s_hd.native_vram = vram; }

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    Session* session = s_hd.session.get();
    if (!session || w < 1 || h < 1) return;
    if (w > 1024 || h > 512) return reset_tracking(*session);
    hd_texture_pack_invalidate(session->hd.get(), x & 1023, y & 511, w, h);
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* /*pixels*/) {
    Session* session = s_hd.session.get();
    if (!session || !s_hd.native_vram || w < 1 || w > 1024 || h < 1 || h > 512) return;
    if (w == 1024 && h == 512) return reset_tracking(*session);
    std::vector<uint16_t> block;
    try {
        block = read_block(s_hd.native_vram, x, y, w, h);
    } catch (const std::bad_alloc&) {
        return reset_tracking(*session);
    }
    const uint16_t bx = uint16_t(x & 1023), by = uint16_t(y & 511);
    uint32_t hash = 0;
    hd_texture_pack_track_upload(session->hd.get(), bx, by, uint16_t(w), uint16_t(h), block.data(), block.size(),
                                 &hash);
    if (!session->hd || !hd_texture_pack_has_texture(session->hd.get(), hash)) return;
    const RestageRect rect{bx, by, uint16_t(w), uint16_t(h)};
    auto& list = session->restage;
    if (std::find(list.begin(), list.end(), rect) == list.end()) list.push_back(rect);
    auto words = [&] {
        uint64_t sum = 0;
        for (const RestageRect& r : list) sum += uint64_t(r.w) * r.h;
        return sum;
    };
    while (list.size() > 1 && (list.size() > kRestageMaxRects || words() > kRestageMaxWords)) list.erase(list.begin());
}

void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    Session* session = s_hd.session.get();
    if (!session || !s_hd.native_vram) return;
    session->copy_pending = false;
    if (w < 1 || w > 1024 || h < 1 || h > 512) return reset_tracking(*session);
    hd_texture_pack_invalidate(session->hd.get(), dst_x & 1023, dst_y & 511, w, h);
}

void gpu_hd_textures_end_copy(void) {
    if (s_hd.session) s_hd.session->copy_pending = false;
}

void gpu_hd_textures_restage(void) {
    Session* session = s_hd.session.get();
    if (!session) return;
    reset_tracking(*session);
    if (!session->hd || !s_hd.native_vram) return;
    for (const RestageRect& r : session->restage) {
        const std::vector<uint16_t> block = read_block(s_hd.native_vram, r.x, r.y, r.w, r.h);
        const uint32_t hash = hd_texture_crc32_words_le(block.data(), block.size());
        if (hd_texture_pack_has_texture(session->hd.get(), hash))
            hd_texture_pack_track_upload(session->hd.get(), r.x, r.y, r.w, r.h, block.data(), block.size(), nullptr);
    }
}

void gpu_hd_textures_reset_tracking(void) {
    if (s_hd.session) reset_tracking(*s_hd.session);
}

void gpu_hd_textures_suppress_dumps(int on) { s_hd.dumps_suppressed = on != 0; }

void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int uv_box[4], uint32_t texture_window,
                                  int semi) {
    // Dumping is not built yet: a session never has dump on, so there is nothing to observe.
    (void)texpage, (void)clut_x, (void)clut_y, (void)uv_box, (void)texture_window, (void)semi;
}

int gpu_hd_textures_acquire_gl_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int uv_box[4],
                                    uint32_t texture_window, int semi, GpuHdTextureImage* out) {
    return acquire(texpage, clut_x, clut_y, uv_box, texture_window, semi, out);
}

int gpu_hd_textures_acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int uv_box[4],
                                 uint32_t texture_window, int semi, GpuHdTextureImage* out) {
    return acquire(texpage, clut_x, clut_y, uv_box, texture_window, semi, out);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
    if (!image) return;
    release_holder(image->holder);
    *image = GpuHdTextureImage{};
}

void gpu_hd_textures_note_applied(void) {
    if (s_hd.session) ++s_hd.session->applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
    if (!s_hd.session) return;
    ++(evicted ? s_hd.session->gl_evictions : s_hd.session->gl_uploads);
}

}  // extern "C"
