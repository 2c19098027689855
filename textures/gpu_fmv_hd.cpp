// Movie HD replacement. A pack root lists movie folders in liste.txt; each holds index.bin (luminance fingerprints
// of the source frames, optionally the disc sector where each starts) and frames/NNNNNN.jpg or .png. Each presented
// 24-bit frame is fingerprinted, matched (first near the frame tracked last, then over every movie and a few vertical
// offsets), and the matching HD frame is decoded ahead on six worker threads.
#include "textures/gpu_fmv_hd.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/self_path.h"
#include "textures/texture_image_decode.h"

namespace {

constexpr size_t kMaxMovies = 16;
constexpr size_t kSlots = 32;
constexpr int kWorkers = 6;
constexpr uint64_t kMaxFileBytes = 67108864;
constexpr uint64_t kMaxIndexBytes = 67108864;
constexpr uint64_t kMaxDecodedBytes = 268435456;
constexpr size_t kMaxPath = 1023;
constexpr int kAhead = 28;

struct Movie {
    std::string dir;
    uint32_t n = 0, fw = 0, fh = 0, k = 1, rate_num = 0, rate_den = 1;
    uint32_t area_w = 0, area_h = 0, ref_w = 0, ref_h = 0;
    int32_t area_left = 0, area_top = 0, first_sector = 0, last_sector = 0;
    bool v3 = false;
    std::vector<uint8_t> fingerprints;
    std::vector<int32_t> sectors;
    int32_t dy = 0;
};

struct Slot {
    int32_t movie = -1, frame = -1;
    int state = 0;  // 0 empty, 1 queued, 2 ready, 3 failed, 4 decoding
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    uint64_t last_use = 0;
    uint64_t bytes = 0;
};

struct State {
    bool initialised = false, enabled = false;
    std::vector<Movie> movies;
    uint64_t index_bytes = 0;
    std::mutex lock;
    std::condition_variable wake;
    Slot ring[kSlots];
    std::vector<std::thread> workers;
    bool stopping = false;
    uint64_t use_clock = 0;
    uint64_t decoded_bytes = 0;
    int32_t tracked_movie = -1, tracked_frame = -1;
    uint64_t frame_start = 0;
    std::vector<uint8_t> shown;
    uint32_t shown_width = 0, shown_height = 0;
    int32_t shown_movie = -1, shown_frame = -1;
    uint64_t serial = 0;
    FmvHdTimeline last{};
    bool have_last = false;
    uint64_t queries = 0, hd_frames = 0, misses = 0;
    int last_src_w = 0, last_src_h = 0, last_best_dist = -1, last_best_frame = -1;
};
State s_fmv;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool read_whole(const std::string& path, uint64_t limit, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 1 || uint64_t(size) > limit) return false;
    out->resize(size_t(size));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(out->data()), size));
}

std::string pack_root() {
    const char* env = std::getenv("PSX_FMV_HD_DIR");
    if (env && *env) return std::string(env) == "0" ? "" : env;
    const std::string dir = running_executable_dir();
    if (dir.empty()) return "fmv_hd";
    return dir == "/" ? "/fmv_hd" : dir + "/fmv_hd";
}

// Reads and checks one movie's index; false leaves the movie out.
bool load_movie(const std::string& dir, Movie* m) {
    std::vector<uint8_t> b;
    if (!read_whole(dir + "/index.bin", kMaxIndexBytes, &b) || b.size() < 56) return false;
    const char* legacy = std::getenv("PSX_FMV_HD_LEGACY");
    if (std::memcmp(b.data(), "FMVHD003", 8) == 0)
        m->v3 = true;
    else if (!(std::memcmp(b.data(), "FMVHD002", 8) == 0 && legacy && std::strcmp(legacy, "1") == 0))
        return false;
    if (m->v3 && b.size() < 64) return false;
    m->n = le32(&b[8]), m->fw = le32(&b[12]), m->fh = le32(&b[16]), m->k = le32(&b[20]);
    m->rate_num = le32(&b[24]), m->rate_den = le32(&b[28]);
    if (m->rate_den == 0) m->rate_den = 1;
    m->area_w = le32(&b[32]), m->area_h = le32(&b[36]), m->ref_w = le32(&b[40]), m->ref_h = le32(&b[44]);
    m->area_left = int32_t(le32(&b[48])), m->area_top = int32_t(le32(&b[52]));
    if (m->n < 1 || m->fw < 1 || m->fw > 64 || m->fh < 1 || m->fh > 64 || m->k < 1 || m->k > 0x3FFFFFFF ||
        uint64_t(m->n) * m->k > 0x7FFFFFDF)
        return false;
    if (m->area_w > 8192 || m->area_h > 8192 || m->ref_w > 8192 || m->ref_h > 8192) return false;
    if (m->area_left < -1 || m->area_left > 8192 || m->area_top < -1 || m->area_top > 8192) return false;
    size_t at = 56;
    if (m->v3) {
        m->first_sector = int32_t(le32(&b[56])), m->last_sector = int32_t(le32(&b[60]));
        if (m->first_sector < 0 || m->last_sector < m->first_sector) return false;
        at = 64;
    }
    const uint64_t prints = uint64_t(m->n) * m->fw * m->fh, table = m->v3 ? uint64_t(m->n) * 4 : 0;
    if (at + prints + table > b.size() || s_fmv.index_bytes + prints + table > kMaxIndexBytes) return false;
    m->fingerprints.assign(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + prints));
    if (m->v3) {
        for (uint32_t j = 0; j < m->n; ++j) {
            const int32_t sector = int32_t(le32(&b[at + prints + 4 * j]));
            if (sector > 0x40000000 || (j > 0 && sector <= m->sectors.back())) return false;
            m->sectors.push_back(sector);
        }
    }
    s_fmv.index_bytes += prints + table;
    m->dir = dir;
    return true;
}

void worker_main() {
    pthread_setname_np(pthread_self(), "psx-fmv-hd");
    std::unique_lock<std::mutex> lock(s_fmv.lock);
    for (;;) {
        Slot* slot = nullptr;
        s_fmv.wake.wait(lock, [&] {
            if (s_fmv.stopping) return true;
            for (Slot& s : s_fmv.ring)
                if (s.state == 1) return slot = &s, true;
            return false;
        });
        if (s_fmv.stopping) return;
        const int32_t movie = slot->movie, frame = slot->frame;
        slot->state = 4;
        const std::string dir = s_fmv.movies[size_t(movie)].dir;
        lock.unlock();

        char name[32];
        std::snprintf(name, sizeof name, "/frames/%06d", frame);
        std::vector<uint8_t> bytes;
        DecodedTextureImage image;
        TextureImageProbe probe{};
        std::string error;
        bool ok = (read_whole(dir + name + ".jpg", kMaxFileBytes, &bytes) ||
                   read_whole(dir + name + ".png", kMaxFileBytes, &bytes)) &&
                  texture_image_probe(bytes.data(), bytes.size(), TEXTURE_IMAGE_MAX_BYTES, &probe, &error) &&
                  probe.width >= 1 && probe.width <= 8192 && probe.height >= 1 && probe.height <= 8192;
        const uint64_t need = ok ? uint64_t(probe.width) * uint64_t(probe.height) * 4 : 0;
        lock.lock();
        if (ok && s_fmv.decoded_bytes + need > kMaxDecodedBytes) ok = false;
        const uint64_t reserved = ok ? need : 0;
        s_fmv.decoded_bytes += reserved;
        lock.unlock();
        if (ok) {
            try {
                ok = texture_image_decode(bytes.data(), bytes.size(), TEXTURE_IMAGE_MAX_BYTES, &image, &error) &&
                     image.pixels.size() == need;
            } catch (...) {
                ok = false;
            }
        }
        lock.lock();
        const bool current = !s_fmv.stopping && slot->movie == movie && slot->frame == frame && slot->state == 4;
        if (ok && current) {
            slot->pixels = std::move(image.pixels);
            slot->width = int32_t(probe.width);
            slot->height = int32_t(probe.height);
            slot->bytes = need;
            slot->state = 2;
        } else {
            s_fmv.decoded_bytes -= reserved;
            if (current) {
                slot->pixels.clear();
                slot->state = 3;
            }
        }
    }
}

void initialise() {
    s_fmv.initialised = true;
    const std::string root = pack_root();
    if (root.empty() || root.size() > kMaxPath) return;
    std::vector<uint8_t> list;
    if (!read_whole(root + "/liste.txt", kMaxFileBytes, &list)) return;
    std::string line;
    auto take = [&] {
        const bool skip = line.empty() || line[0] == '#' || line.find_first_of("/\\:") != std::string::npos ||
                          line == "." || line == "..";
        const std::string dir = root + "/" + line;
        line.clear();
        if (skip || dir.size() > kMaxPath || s_fmv.movies.size() >= kMaxMovies) return;
        Movie m;
        try {
            if (load_movie(dir, &m)) s_fmv.movies.push_back(std::move(m));
        } catch (const std::bad_alloc&) {
        }
    };
    for (uint8_t c : list) {
        if (c == '\r' || c == '\n')
            take();
        else
            line += char(c);
    }
    take();
    if (s_fmv.movies.empty()) return;
    s_fmv.stopping = false;
    try {
        for (int i = 0; i < kWorkers; ++i) s_fmv.workers.emplace_back(worker_main);
    } catch (...) {
        gpu_fmv_hd_shutdown();
        s_fmv.initialised = true;  // disabled until the next shutdown
        return;
    }
    s_fmv.enabled = true;
}

// The source's fingerprint for a movie at vertical offset dy (reference rows); false when the area leaves the frame.
bool fingerprint(const Movie& m, const uint32_t* px, int width, int W, int H, int dy, std::vector<uint8_t>* out) {
    const int64_t RW = m.ref_w ? m.ref_w : W, RH = m.ref_h ? m.ref_h : H;
    int64_t aw = int64_t(m.area_w) * W / RW, ah = int64_t(m.area_h) * H / RH;
    if (aw < 1 || aw > W) aw = W;
    if (ah < 1 || ah > H) ah = H;
    int64_t left = m.area_left == -1 ? (W - aw) / 2 : int64_t(m.area_left) * W / RW;
    if (left + aw > W) left = W - aw;
    const int64_t area_h_ref = m.area_h ? m.area_h : RH;
    const int64_t top = ((m.area_top == -1 ? (RH - area_h_ref) / 2 : m.area_top) + dy) * H / RH;
    if (top < 0 || top + ah > H) return false;
    out->assign(size_t(m.fw) * m.fh, 0);
    for (uint32_t cy = 0; cy < m.fh; ++cy)
        for (uint32_t cx = 0; cx < m.fw; ++cx) {
            const int64_t x0 = left + cx * aw / m.fw, x1 = left + (cx + 1) * aw / m.fw;
            const int64_t y0 = top + cy * ah / m.fh, y1 = top + (cy + 1) * ah / m.fh;
            uint64_t sum = 0, count = 0;
            for (int64_t y = y0; y < y1; ++y)
                for (int64_t x = x0; x < x1; ++x) {
                    const uint32_t p = px[size_t(y) * size_t(width) + size_t(x)];
                    sum += (77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255)) >> 8;
                    ++count;
                }
            (*out)[cy * m.fw + cx] = uint8_t(count ? sum / count : 0);
        }
    return true;
}

int distance(const Movie& m, const std::vector<uint8_t>& source, uint32_t frame) {
    const uint8_t* print = &m.fingerprints[size_t(frame) * m.fw * m.fh];
    int sum = 0;
    for (size_t i = 0; i < source.size(); ++i) sum += std::abs(int(source[i]) - int(print[i]));
    return sum / int(m.fw * m.fh);
}

bool candidate(const Movie& m, uint32_t j, const FmvHdTimeline& t) {
    if (!m.v3) return true;
    return m.sectors[j] <= t.delivered_sector && (j + 1 == m.n || t.delivered_sector < m.sectors[j + 1]);
}

bool movie_in_stream(const Movie& m, const FmvHdTimeline& t) {
    return !m.v3 || (t.stream_start_sector >= m.first_sector && t.stream_start_sector <= m.last_sector);
}

struct Best {
    int dist = INT_MAX;
    int32_t frame = -1;
    int dy = 0;
};

// The best frame of frames [lo, hi] at offset dy, improving best.
void scan(const Movie& m, const uint32_t* px, int width, int W, int H, int dy, uint32_t lo, uint32_t hi,
          const FmvHdTimeline& t, Best* best) {
    std::vector<uint8_t> source;
    if (!fingerprint(m, px, width, W, H, dy, &source)) return;
    for (uint32_t j = lo; j <= hi; ++j) {
        if (!candidate(m, j, t)) continue;
        const int d = distance(m, source, j);
        if (d < best->dist) *best = Best{d, int32_t(j), dy};
    }
}

void forget_shown() { s_fmv.shown_movie = -1, s_fmv.shown_frame = -1; }

// Queues HD frames [want, want + 28) that no slot holds yet, least recently used slots first.
void queue_ahead(int32_t movie, int64_t want, int64_t total) {
    std::lock_guard<std::mutex> guard(s_fmv.lock);
    for (int64_t f = want; f < want + kAhead && f < total; ++f) {
        Slot* held = nullptr;
        for (Slot& s : s_fmv.ring)
            if (s.movie == movie && s.frame == f) held = &s;
        if (held) {
            held->last_use = ++s_fmv.use_clock;
            continue;
        }
        Slot* victim = nullptr;
        for (Slot& s : s_fmv.ring)
            if (s.state != 1 && s.state != 4 && (!victim || s.last_use < victim->last_use)) victim = &s;
        if (!victim) continue;
        s_fmv.decoded_bytes -= victim->bytes;
        victim->pixels.clear();
        victim->pixels.shrink_to_fit();
        victim->bytes = 0;
        victim->movie = movie;
        victim->frame = int32_t(f);
        victim->state = 1;
        victim->last_use = ++s_fmv.use_clock;
        s_fmv.wake.notify_one();
    }
}

}  // namespace

extern "C" {

int gpu_fmv_hd_lookup(const uint32_t* pixels, int width, int height, int active_width, FmvHdFrame* out,
                      FmvHdTimeline timeline) {
    if (!s_fmv.initialised) initialise();
    if (!s_fmv.enabled || !pixels || !out || width < 1 || width > 16384 || height < 1 || height > 16384) return 0;
    const int W = active_width < 1 || active_width >= width ? width : active_width, H = height;
    const FmvHdTimeline& p = s_fmv.last;
    const bool continuous = s_fmv.have_last && p.epoch == timeline.epoch &&
                            p.stream_generation == timeline.stream_generation && timeline.guest_cycle >= p.guest_cycle &&
                            timeline.frame_count >= p.frame_count;
    if (!continuous) s_fmv.tracked_movie = -1, s_fmv.tracked_frame = -1;
    const bool new_frame = !s_fmv.have_last || p.decode_serial != timeline.decode_serial;
    s_fmv.last = timeline;
    s_fmv.have_last = true;
    ++s_fmv.queries;
    s_fmv.last_src_w = W, s_fmv.last_src_h = H;

    int32_t movie = -1;
    Best found;
    if (s_fmv.tracked_movie >= 0) {
        const Movie& m = s_fmv.movies[size_t(s_fmv.tracked_movie)];
        if (m.fw * m.fh <= 4096 && movie_in_stream(m, timeline)) {
            Best b;
            const uint32_t lo = uint32_t(std::max(s_fmv.tracked_frame - 3, 0));
            const uint32_t hi = std::min(uint32_t(s_fmv.tracked_frame) + 16, m.n - 1);
            scan(m, pixels, width, W, H, m.dy, lo, hi, timeline, &b);
            if (b.dist <= 14) movie = s_fmv.tracked_movie, found = b;
        }
    }
    if (movie < 0) {
        for (size_t i = 0; i < s_fmv.movies.size(); ++i) {
            const Movie& m = s_fmv.movies[i];
            if (m.fw * m.fh > 4096 || !movie_in_stream(m, timeline)) continue;
            Best b;
            const int offsets[] = {0, -8, 8, -16, 16, -4, 4};
            for (size_t o = 0; o < 7; ++o) {
                if (o == 1 && b.dist > 27) break;
                if (o > 0 && b.dist <= 4) break;
                scan(m, pixels, width, W, H, m.dy + offsets[o], 0, m.n - 1, timeline, &b);
            }
            if (b.dist <= 9 && b.dist < found.dist) movie = int32_t(i), found = b;
        }
    }
    s_fmv.last_best_dist = found.dist == INT_MAX ? -1 : found.dist;
    s_fmv.last_best_frame = found.frame;
    if (movie < 0) {
        ++s_fmv.misses;
        s_fmv.tracked_movie = -1, s_fmv.tracked_frame = -1;
        return 0;
    }
    Movie& m = s_fmv.movies[size_t(movie)];
    m.dy = found.dy;
    if (movie != s_fmv.tracked_movie || found.frame != s_fmv.tracked_frame || new_frame) {
        s_fmv.tracked_movie = movie, s_fmv.tracked_frame = found.frame;
        forget_shown();
        s_fmv.frame_start = timeline.guest_cycle;
    }
    int64_t sub = 0;
    if (m.k >= 2 && m.rate_num != 0) {
        const double e = double(timeline.guest_cycle - s_fmv.frame_start) / 33868800.0 * m.rate_num / m.rate_den * m.k;
        sub = e >= m.k ? m.k - 1 : e > 0 ? int64_t(e) : 0;
    }
    const int64_t total = int64_t(m.n) * m.k, want = int64_t(found.frame) * m.k + sub;
    queue_ahead(movie, want, total);

    std::lock_guard<std::mutex> guard(s_fmv.lock);
    // The newest decoded frame from `want` back by up to two movie frames; the first slot holding it. One pass over
    // the ring, whatever the pack's interpolation factor.
    const Slot* show = nullptr;
    const int64_t oldest = std::max<int64_t>(0, want - 2 * int64_t(m.k));
    for (const Slot& s : s_fmv.ring)
        if (s.movie == movie && s.state == 2 && s.frame <= want && s.frame >= oldest && (!show || s.frame > show->frame))
            show = &s;
    if (!show) return 0;
    if (show->movie != s_fmv.shown_movie || show->frame != s_fmv.shown_frame) {
        try {
            s_fmv.shown.assign(show->pixels.begin(), show->pixels.end());
        } catch (const std::bad_alloc&) {
            forget_shown();
            return 0;
        }
        s_fmv.shown_width = uint32_t(show->width), s_fmv.shown_height = uint32_t(show->height);
        s_fmv.shown_movie = show->movie, s_fmv.shown_frame = show->frame;
        ++s_fmv.serial;
    }
    out->pixels = s_fmv.shown.data();
    out->width = s_fmv.shown_width;
    out->height = s_fmv.shown_height;
    out->serial = s_fmv.serial;
    ++s_fmv.hd_frames;
    return 1;
}

void gpu_fmv_hd_reset_tracking(void) {
    s_fmv.tracked_movie = -1, s_fmv.tracked_frame = -1;
    s_fmv.frame_start = 0;
    forget_shown();
}

void gpu_fmv_hd_shutdown(void) {
    s_fmv.enabled = false;
    {
        std::lock_guard<std::mutex> guard(s_fmv.lock);
        s_fmv.stopping = true;
    }
    s_fmv.wake.notify_all();
    for (std::thread& t : s_fmv.workers) t.join();
    s_fmv.workers.clear();
    for (Slot& s : s_fmv.ring) s = Slot{};
    s_fmv.movies.clear();
    s_fmv.index_bytes = 0;
    s_fmv.decoded_bytes = 0;
    s_fmv.use_clock = 0;
    s_fmv.shown.clear();
    s_fmv.shown_width = s_fmv.shown_height = 0;
    s_fmv.serial = 0;
    s_fmv.have_last = false;
    s_fmv.last = FmvHdTimeline{};
    s_fmv.stopping = false;
    s_fmv.initialised = false;
    gpu_fmv_hd_reset_tracking();
}

void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses) {
    if (hd_frames) *hd_frames = s_fmv.hd_frames;
    if (queries) *queries = s_fmv.queries;
    if (misses) *misses = s_fmv.misses;
}

int gpu_fmv_hd_debug_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const FmvHdTimeline& t = s_fmv.last;
    const int n = std::snprintf(
        buffer, size,
        "\"init\":%d,\"enabled\":%d,\"movies\":%zu,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
        "\"last_src\":[%d,%d],\"last_best_dist\":%d,\"last_best_frame\":%d,\"cur_src\":[%d,%d],\"dy\":%d,"
        "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,\"delivered_lba\":%d,"
        "\"decode_serial\":%u",
        s_fmv.initialised ? 1 : 0, s_fmv.enabled ? 1 : 0, s_fmv.movies.size(), (unsigned long long)s_fmv.queries,
        (unsigned long long)s_fmv.hd_frames, (unsigned long long)s_fmv.misses, s_fmv.last_src_w, s_fmv.last_src_h,
        s_fmv.last_best_dist, s_fmv.last_best_frame, s_fmv.tracked_movie, s_fmv.tracked_frame,
        s_fmv.tracked_movie >= 0 ? s_fmv.movies[size_t(s_fmv.tracked_movie)].dy : 0,
        (unsigned long long)t.guest_cycle, (unsigned long long)t.epoch, (unsigned long long)t.stream_generation,
        t.stream_start_sector, t.delivered_sector, t.decode_serial);
    return n > 0 ? std::min(n, int(size) - 1) : 0;
}

}  // extern "C"
