#include "runtime/frame_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kFrameTraceStorage = 4096;
constexpr uint32_t kFrameTraceDefaultCapacity = 2048;

const char* const kStageNames[FRAME_TRACE_STAGE_COUNT] = {
    "guest_sim",     "pair_total",   "eye_begin_l",   "eye_guest_l",  "eye_end_l",     "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",  "eye_end_r",     "eye_restore_r", "xr_wait_frame", "xr_begin_frame",
    "xr_acquire",    "xr_wait_image", "xr_copy",      "xr_release",   "xr_end_frame",  "pose_age",
    "hud_capture",   "hud_draw",     "hud_readback",  "game_env",     "game_world",    "game_text",
    "game_traverse", "game_icon",    "game_submit",   "game_laser",   "game_select"};
const char* const kFlagNames[] = {"published", "stale",        "shed",         "failed",          "xr_empty",
                                  "scene",     "io",           "no_telemetry", "baseline_reused", "xr_repeat"};

struct FrameTrace {
    bool enabled = false, configured = false;
    uint32_t capacity = kFrameTraceDefaultCapacity;
    uint64_t (*clock_ms)(void) = nullptr;
    char runtime[128] = "";
    uint32_t target_period_us = 0;
    uint64_t opened = 0, committed = 0, missing = 0;
    uint64_t high_water_ms = 0;
    uint64_t last_publish_ms = 0;
    bool published_once = false;
    bool open = false;
    FrameTraceRecord pending;
    FrameTraceRecord ring[kFrameTraceStorage];
};
FrameTrace s_trace;

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

uint32_t saturating_add(uint32_t a, uint64_t b) {
    const uint64_t sum = uint64_t(a) + b;
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

// Text built into an optional buffer while its whole length is counted.
struct Export {
    char* buf;
    size_t size;
    size_t len = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        const bool room = buf && len < size;
        const int n = std::vsnprintf(room ? buf + len : nullptr, room ? size - len : 0, format, args);
        va_end(args);
        if (n > 0) len += size_t(n);
    }
};

// JSON string content, stopping before the escaped text would pass limit characters.
void escape(const char* text, char* out, size_t limit) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        char piece[8];
        if (*p == '"' || *p == '\\') std::snprintf(piece, sizeof(piece), "\\%c", *p);
        else if (*p == '\n') std::snprintf(piece, sizeof(piece), "\\n");
        else if (*p < 0x20) std::snprintf(piece, sizeof(piece), "\\u%04x", *p);
        else std::snprintf(piece, sizeof(piece), "%c", *p);
        const size_t len = std::strlen(piece);
        if (n + len > limit) break;
        std::memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = '\0';
}

// The held records an export covers: the newest min(committed, capacity), limited to max when given.
void export_range(int max, uint64_t* first, uint64_t* end) {
    uint64_t count = s_trace.committed < s_trace.capacity ? s_trace.committed : s_trace.capacity;
    if (max > 0 && uint64_t(max) < count) count = uint64_t(max);
    *end = s_trace.committed;
    *first = *end - count;
}

// The record of committed sequence seq (1-based) while its slot still holds it.
const FrameTraceRecord* held(uint64_t seq) {
    const FrameTraceRecord& r = s_trace.ring[(seq - 1) % s_trace.capacity];
    return r.seq == seq ? &r : nullptr;
}

int export_size_refused(const char* buf, int size) { return size < 0 || (buf && size == 0); }

}  // namespace

void psx_frame_trace_configure_from_env(void) {
    const char* on = std::getenv("PSX_FRAME_TRACE");
    s_trace.enabled = on && on[0] && on[0] != '0';
    const char* cap = std::getenv("PSX_FRAME_TRACE_CAP");
    s_trace.capacity = kFrameTraceDefaultCapacity;  // unset or too small: the default, not the last session's
    if (cap && cap[0]) {
        const long long value = std::strtoll(cap, nullptr, 0);
        if (value >= 64) {
            uint32_t capacity = 64;
            while (capacity < uint64_t(value) && capacity < kFrameTraceStorage) capacity <<= 1;
            s_trace.capacity = capacity;
        }
    }
    s_trace.configured = true;
}

int psx_frame_trace_enabled(void) {
    if (!s_trace.configured) psx_frame_trace_configure_from_env();
    return s_trace.enabled ? 1 : 0;
}

int psx_frame_trace_set_enabled(int on) {
    if (!s_trace.configured) psx_frame_trace_configure_from_env();
    s_trace.enabled = on != 0;
    return s_trace.enabled ? 1 : 0;
}

void psx_frame_trace_set_clock(uint64_t (*clock_ms)(void)) { s_trace.clock_ms = clock_ms; }

void psx_frame_trace_reset(void) {
    std::memset(s_trace.ring, 0, sizeof(s_trace.ring));
    std::memset(&s_trace.pending, 0, sizeof(s_trace.pending));
    s_trace.runtime[0] = '\0';
    s_trace.high_water_ms = 0;
    s_trace.missing = s_trace.committed = s_trace.opened = 0;
    s_trace.last_publish_ms = 0;
    s_trace.published_once = false;
    s_trace.open = false;
    s_trace.target_period_us = 0;
}

void psx_frame_trace_session(const char* runtime, uint32_t target_period_us) {
    if (!s_trace.enabled) return;
    s_trace.target_period_us = target_period_us;
    if (runtime && std::strcmp(runtime, s_trace.runtime) != 0) copy_text(s_trace.runtime, sizeof(s_trace.runtime), runtime);
}

int psx_frame_trace_open(void) {
    if (!s_trace.enabled || s_trace.open) return 0;
    FrameTraceRecord& r = s_trace.pending;
    std::memset(&r, 0, sizeof(r));
    r.seq = s_trace.opened + 1;
    r.eye_failed = -1;
    uint64_t now = s_trace.clock_ms ? s_trace.clock_ms() : 0;
    if (now < s_trace.high_water_ms) now = s_trace.high_water_ms;
    s_trace.high_water_ms = now;
    r.open_ms = now;
    s_trace.opened++;
    s_trace.open = true;
    return 1;
}

void psx_frame_trace_add(int stage, uint32_t us) {
    if (!s_trace.open || stage < 0 || stage >= FRAME_TRACE_STAGE_COUNT) return;
    s_trace.pending.stage_us[stage] = saturating_add(s_trace.pending.stage_us[stage], us);
}

void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle) {
    if (!s_trace.open) return;
    s_trace.pending.guest_frame = guest_frame;
    s_trace.pending.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms) {
    if (!s_trace.open) return;
    s_trace.pending.attempt = attempt;
    s_trace.pending.shed = shed;
    s_trace.pending.shed_ms = shed_ms;
    if (shed) s_trace.pending.flags |= FRAME_TRACE_SHED;
}

void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char* failure) {
    if (!s_trace.open) return;
    FrameTraceRecord& r = s_trace.pending;
    r.pair_id = pair_id;
    r.eye_failed = eye_failed < 0 ? -1 : eye_failed;
    if (published) {
        r.source = 1;
        r.flags |= FRAME_TRACE_PUBLISHED;
        return;
    }
    r.flags |= FRAME_TRACE_STALE;
    if (failure && failure[0]) {
        r.flags |= FRAME_TRACE_FAILED;
        copy_text(r.failure, sizeof(r.failure), failure);
    }
}

void psx_frame_trace_source(uint8_t code) {
    if (s_trace.open && s_trace.pending.source == 0) s_trace.pending.source = code;
}

void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims) {
    if (!s_trace.open || (eye != 0 && eye != 1)) return;
    FrameTraceRecord& r = s_trace.pending;
    (eye ? r.prims_r : r.prims_l) = prims;
    (eye ? r.tex_prims_r : r.tex_prims_l) = tex_prims;
    r.prims = prims;
    r.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(int eye, uint32_t cycles) {
    if (!s_trace.open || (eye != 0 && eye != 1)) return;
    (eye ? s_trace.pending.cycles_r : s_trace.pending.cycles_l) = cycles;
}

void psx_frame_trace_gpu(uint64_t tex_bytes, uint32_t leaks) {
    if (!s_trace.open) return;
    s_trace.pending.tex_bytes += tex_bytes;
    s_trace.pending.vram_leaks = saturating_add(s_trace.pending.vram_leaks, leaks);
}

void psx_frame_trace_xr_cadence(uint32_t delta_us, int fresh) {
    if (!s_trace.open) return;
    s_trace.pending.xr_display_delta_us = delta_us;
    s_trace.pending.xr_submit_fresh = fresh ? 1 : 0;
    if (!fresh) s_trace.pending.flags |= FRAME_TRACE_XR_REPEAT;
}

void psx_frame_trace_flag(uint32_t bits) {
    if (s_trace.open) s_trace.pending.flags |= bits;
}

void psx_frame_trace_note(const char* text) {
    if (s_trace.open) copy_text(s_trace.pending.note, sizeof(s_trace.pending.note), text);
}

void psx_frame_trace_io(const char* text) {
    if (!s_trace.open) return;
    s_trace.pending.flags |= FRAME_TRACE_IO;
    if (text) copy_text(s_trace.pending.note, sizeof(s_trace.pending.note), text);
}

void psx_frame_trace_commit(void) {
    if (!s_trace.open) return;
    FrameTraceRecord& r = s_trace.pending;
    bool timed = false;
    for (uint32_t us : r.stage_us) timed = timed || us != 0;
    if (!timed && !(r.flags & FRAME_TRACE_SHED)) {
        s_trace.missing++;
        r.flags |= FRAME_TRACE_NO_TELEMETRY;
    }
    if (r.flags & FRAME_TRACE_PUBLISHED) {
        r.pair_age_ms = 0;
        s_trace.last_publish_ms = r.open_ms;
        s_trace.published_once = true;
    } else if (s_trace.published_once) {
        r.pair_age_ms = r.open_ms - s_trace.last_publish_ms;
    }
    s_trace.committed++;
    s_trace.open = false;
    s_trace.ring[(r.seq - 1) % s_trace.capacity] = r;
}

uint32_t psx_frame_trace_capacity(void) { return s_trace.capacity; }
uint64_t psx_frame_trace_committed(void) { return s_trace.committed; }
uint64_t psx_frame_trace_missing(void) { return s_trace.missing; }
uint64_t psx_frame_trace_dropped(void) {
    return s_trace.committed > s_trace.capacity ? s_trace.committed - s_trace.capacity : 0;
}

size_t psx_frame_trace_read(FrameTraceRecord* out, size_t max) {
    if (!out || max == 0) return 0;
    uint64_t first, end;
    export_range(max > 0x7FFFFFFF ? 0 : int(max), &first, &end);
    size_t n = 0;
    for (uint64_t seq = first + 1; seq <= end; seq++)
        if (const FrameTraceRecord* r = held(seq)) out[n++] = *r;
    return n;
}

const char* psx_frame_trace_stage_name(int index) {
    return index >= 0 && index < FRAME_TRACE_STAGE_COUNT ? kStageNames[index] : "?";
}

const char* psx_frame_trace_flag_names(uint32_t flags, char* buf, size_t size) {
    if (!buf || size < 1) return "";
    buf[0] = '\0';
    size_t n = 0;
    for (size_t bit = 0; bit < sizeof(kFlagNames) / sizeof(kFlagNames[0]) && n < size; bit++) {
        if (!(flags & (1u << bit))) continue;
        const int w = std::snprintf(buf + n, size - n, "%s%s", n ? "|" : "", kFlagNames[bit]);
        if (w < 0) break;
        n += size_t(w);
    }
    return buf;
}

int psx_frame_trace_to_json(char* buf, int size, int max) {
    if (export_size_refused(buf, size)) return 0;
    Export out{buf, size_t(size)};
    uint64_t first, end;
    export_range(max, &first, &end);
    char runtime[256];
    escape(s_trace.runtime, runtime, 255);
    out.add("{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
            "\"target_period_us\":%u,\"records\":[",
            s_trace.enabled ? 1 : 0, s_trace.capacity, (unsigned long long)s_trace.committed,
            (unsigned long long)psx_frame_trace_dropped(), (unsigned long long)s_trace.missing, runtime,
            s_trace.target_period_us);
    bool any = false;
    for (uint64_t seq = first + 1; seq <= end; seq++) {
        const FrameTraceRecord* r = held(seq);
        if (!r) continue;
        char failure[56], note[56];
        escape(r->failure, failure, 55);
        escape(r->note, note, 55);
        out.add("%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
                "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,"
                "\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
                "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,"
                "\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,\"failure\":\"%s\",\"note\":\"%s\",\"stages_us\":{",
                any ? "," : "", (unsigned long long)r->seq, (unsigned long long)r->open_ms,
                (unsigned long long)r->guest_frame, (unsigned long long)r->guest_cycle, (unsigned long long)r->attempt,
                (unsigned long long)r->pair_id, (unsigned long long)r->pair_age_ms, unsigned(r->source), r->eye_failed,
                r->shed, r->shed_ms, r->prims, r->tex_prims, r->prims_l, r->prims_r, r->tex_prims_l, r->tex_prims_r,
                r->cycles_l, r->cycles_r, r->vram_leaks, (unsigned long long)r->tex_bytes, r->flags,
                r->xr_display_delta_us, unsigned(r->xr_submit_fresh), failure, note);
        for (int s = 0; s < FRAME_TRACE_STAGE_COUNT; s++) out.add("%s\"%s\":%u", s ? "," : "", kStageNames[s], r->stage_us[s]);
        out.add("}}");
        any = true;
    }
    out.add("]}");
    return int(out.len);
}

int psx_frame_trace_to_csv(char* buf, int size, int max) {
    if (export_size_refused(buf, size)) return 0;
    Export out{buf, size_t(size)};
    uint64_t first, end;
    export_range(max, &first, &end);
    out.add("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,"
            "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
            "xr_display_delta_us,xr_submit_fresh");
    for (const char* name : kStageNames) out.add(",%s", name);
    out.add(",failure,note\n");
    for (uint64_t seq = first + 1; seq <= end; seq++) {
        const FrameTraceRecord* r = held(seq);
        if (!r) continue;
        char flags[96];
        psx_frame_trace_flag_names(r->flags, flags, sizeof(flags));
        out.add("%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u",
                (unsigned long long)r->seq, (unsigned long long)r->open_ms, (unsigned long long)r->guest_frame,
                (unsigned long long)r->guest_cycle, (unsigned long long)r->attempt, (unsigned long long)r->pair_id,
                (unsigned long long)r->pair_age_ms, unsigned(r->source), r->eye_failed, flags, r->shed, r->shed_ms,
                r->prims, r->tex_prims, r->prims_l, r->prims_r, r->tex_prims_l, r->tex_prims_r, r->cycles_l,
                r->cycles_r, r->vram_leaks, (unsigned long long)r->tex_bytes, r->xr_display_delta_us,
                unsigned(r->xr_submit_fresh));
        for (uint32_t us : r->stage_us) out.add(",%u", us);
        out.add(",\"%s\",\"%s\"\n", r->failure, r->note);
    }
    return int(out.len);
}

int psx_frame_trace_to_chrome_json(char* buf, int size, int max) {
    if (export_size_refused(buf, size)) return 0;
    Export out{buf, size_t(size)};
    uint64_t first, end;
    export_range(max, &first, &end);
    out.add("{\"traceEvents\":[");
    bool any = false;
    for (uint64_t seq = first + 1; seq <= end; seq++) {
        const FrameTraceRecord* r = held(seq);
        if (!r) continue;
        char flags[96];
        psx_frame_trace_flag_names(r->flags, flags, sizeof(flags));
        uint64_t offset = 0;
        for (int s = 0; s < FRAME_TRACE_STAGE_COUNT; s++) {
            const uint32_t dur = r->stage_us[s];
            if (dur) {
                out.add("%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{"
                        "\"seq\":%llu,\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
                        any ? "," : "", kStageNames[s], (unsigned long long)(r->open_ms * 1000 + offset),
                        (unsigned long long)dur, (unsigned long long)r->seq, (unsigned long long)r->attempt,
                        (unsigned long long)r->pair_id, flags);
                any = true;
            }
            offset += dur;
        }
    }
    out.add("]}");
    return int(out.len);
}
