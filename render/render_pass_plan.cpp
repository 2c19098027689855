// What a render pass may touch: the store router (RAM, scratchpad and the registers whose state the transaction
// checkpoints; every other device store is dropped and counted by the bus), and the VRAM write policy with its
// journal, which lets a pass write outside its rectangle only where the old pixels can be put back. Then how many
// passes a frame gets, at which phases, what they cost, and which images are blended.
#include "render/render_pass_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/render_pass.h"

namespace {

constexpr uint32_t kStoreApplied = static_cast<uint32_t>(-1);
enum StoreClass : int32_t { kSpu = 0, kCd = 1, kTimer = 2, kDma = 3, kGpu = 4, kOther = 5 };

bool in(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }

// Steps shared by the router and the class query: the I/O page. Returns -1 for a register the pass may write.
int32_t io_class(uint32_t p, uint32_t value, uint32_t width) {
    if (p == 0x1F801810u) return width == 4 ? -1 : kGpu;  // GP0: whole command words only
    if (p == 0x1F801814u) {
        // GP1: the DMA direction and the GPU-information request only; resets and display changes would outlive
        // the pass.
        const uint32_t command = value >> 24;
        return width == 4 && (command == 0x04u || command == 0x10u) ? -1 : kGpu;
    }
    if (in(p, 0x1F801070u, 0x1F801077u) || in(p, 0x1F8010E0u, 0x1F8010F7u) || in(p, 0x1F8010A0u, 0x1F8010AFu)) return -1;
    if (in(p, 0x1F801080u, 0x1F8010FFu)) return kDma;
    if (in(p, 0x1F801C00u, 0x1F801FFFu)) return kSpu;
    if (in(p, 0x1F801800u, 0x1F801803u)) return kCd;
    if (in(p, 0x1F801100u, 0x1F80112Fu)) return kTimer;
    return kOther;
}

void put_bytes(uint8_t* base, uint32_t length, uint32_t offset, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width && offset + i < length; ++i) base[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool inside(int x, int y, int w, int h, int rx, int ry, int rw, int rh) {
    return x >= rx && y >= ry && x + w <= rx + rw && y + h <= ry + rh;
}

}  // namespace

extern "C" {

int32_t render_pass_store_to(RenderPassMemView* view, uint32_t address, uint32_t value, uint32_t width) {
    if (address > 0xBFFFFFFFu) return kOther;  // KSEG2: cache control and nothing a pass needs
    if (view->isolate) return static_cast<int32_t>(kStoreApplied);
    uint32_t p = address & 0x1FFFFFFFu;
    if ((address & 0x1F800000u) == 0) p &= view->ram_size - 1u;  // RAM mirrors
    if (p < view->ram_size) {
        put_bytes(view->ram, view->ram_size, p, value, width);
        return -1;
    }
    if (p <= 0x1F7FFFFFu) return kOther;
    if (p < 0x1F800000u + view->scratchpad_len) {
        put_bytes(view->scratchpad, view->scratchpad_len, p - 0x1F800000u, value, width);
        return -1;
    }
    if (!in(p, 0x1F801000u, 0x1F803FFFu)) return kOther;
    const int32_t klass = io_class(p, value, width);
    if (klass < 0) view->mmio_write(p, value, width);
    return klass;
}

int32_t render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t width) {
    return io_class(address & 0x1FFFFFFFu, value, width);
}

int render_pass_vram_policy(const RenderPassJournal* journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int journaling, int* x, int* y, int* w, int* h) {
    if (*w <= 0 || *h <= 0) return 0;
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*x + *w > vram_w) *w = vram_w - *x;
    if (*y + *h > vram_h) *h = vram_h - *y;
    if (*w <= 0 || *h <= 0) return 0;
    if (inside(*x, *y, *w, *h, pass_x, pass_y, pass_w, pass_h)) return 0;
    if (!journaling || !journal) return 2;
    for (int i = 0; i < journal->count; ++i)
        if (inside(*x, *y, *w, *h, journal->x[i], journal->y[i], journal->w[i], journal->h[i])) return 0;
    if (journal->count >= RENDER_PASS_JOURNAL_ENTRIES) return 2;
    if (journal->count == RENDER_PASS_JOURNAL_ENTRIES - 1) {
        // The last entry saves all of VRAM, so every later write falls inside a saved rectangle.
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return 1;
}

int render_pass_journal_add(RenderPassJournal* journal, const uint16_t* vram, int stride, int x, int y, int w, int h) {
    if (!journal || w <= 0 || h <= 0 || journal->count >= RENDER_PASS_JOURNAL_ENTRIES) return -1;
    const int n = journal->count;
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (journal->capacity[n] < pixels) {
        void* grown = std::realloc(journal->pixels[n], pixels * sizeof(uint16_t));
        if (!grown) return -1;
        journal->pixels[n] = static_cast<uint16_t*>(grown);
        journal->capacity[n] = pixels;
    }
    for (int row = 0; row < h; ++row)
        std::memcpy(journal->pixels[n] + static_cast<size_t>(row) * w, vram + static_cast<size_t>(y + row) * stride + x,
                    static_cast<size_t>(w) * sizeof(uint16_t));
    journal->x[n] = x;
    journal->y[n] = y;
    journal->w[n] = w;
    journal->h[n] = h;
    journal->count = n + 1;
    return n;
}

void render_pass_journal_rollback(RenderPassJournal* journal, uint16_t* vram, int stride) {
    if (!journal) return;
    // Newest first: where entries overlap, the oldest saved pixels are written last and win.
    for (int i = journal->count - 1; i >= 0; --i)
        for (int row = 0; row < journal->h[i]; ++row)
            std::memcpy(vram + static_cast<size_t>(journal->y[i] + row) * stride + journal->x[i],
                        journal->pixels[i] + static_cast<size_t>(row) * journal->w[i],
                        static_cast<size_t>(journal->w[i]) * sizeof(uint16_t));
    journal->count = 0;
}

void render_pass_journal_free(RenderPassJournal* journal) {
    if (!journal) return;
    for (int i = 0; i < RENDER_PASS_JOURNAL_ENTRIES; ++i) {
        std::free(journal->pixels[i]);
        journal->pixels[i] = nullptr;
        journal->capacity[i] = 0;
    }
    journal->count = 0;
}

}  // extern "C"

// ---- planning, generations and cost ----

namespace {

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

uint32_t phase_value(double phase) {
    const double v = std::floor(phase * 65536.0 + 0.5);
    return static_cast<uint32_t>(std::clamp(v, 1.0, 65535.0));
}

int select_pair(const uint32_t* stamps, uint32_t count, uint32_t* lower, uint32_t* upper, float* weight, double phase,
                double phase_limit) {
    if (!stamps || count == 0 || !lower || !upper || !weight) return 0;
    if (std::isnan(phase) || phase > phase_limit) return 0;
    const double x = phase * 65536.0;
    *weight = 0.0f;
    if (!(x > stamps[0])) {
        *lower = *upper = 0;
        return 1;
    }
    uint32_t i = 0;
    while (i + 1 < count && stamps[i + 1] <= x) ++i;
    if (i == count - 1) {
        *lower = *upper = count - 1;
        return 1;
    }
    const uint32_t j = i + 1;
    if (stamps[i] >= stamps[j]) {
        *lower = *upper = i;
        return 1;
    }
    const double t = (x - stamps[i]) / (static_cast<double>(stamps[j]) - stamps[i]);
    if (t <= 1.0 / 256.0) {
        *lower = *upper = i;
    } else if (t >= 255.0 / 256.0) {
        *lower = *upper = j;
    } else {
        *lower = i;
        *upper = j;
        *weight = static_cast<float>(t);
    }
    return 1;
}

int oldest_except(uint32_t mask, const uint64_t* stamps, uint32_t count, int except) {
    int best = -1;
    const uint32_t n = std::min<uint32_t>(count, 32u);
    for (uint32_t i = 0; i < n; ++i) {
        if (!(mask & (1u << i)) || static_cast<int>(i) == except) continue;
        if (best < 0 || stamps[i] < stamps[best]) best = static_cast<int>(i);
    }
    return best;
}

}  // namespace

extern "C" {

int render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* phases_out, uint32_t* candidates_out) {
    if (candidates_out) *candidates_out = 0;
    if (!in || !phases_out || in->pass_limit == 0 || !positive_finite(in->frame_period) ||
        !positive_finite(in->display_period) || !std::isfinite(in->first_display) || !std::isfinite(in->frame_start))
        return 0;
    double t = in->first_display;
    if (in->frame_start >= t) t += (std::floor((in->frame_start - t) / in->display_period) + 1.0) * in->display_period;
    const double frame_end = in->frame_start + in->frame_period;
    if (t >= frame_end) return 0;
    double phases[64];
    uint32_t n = 0;
    while (t < frame_end && n < 64) {
        const double phase = (t - in->frame_start) / in->frame_period;
        if (phase >= 1.0) break;
        if (phase >= 1.0 / 64.0) phases[n++] = phase;
        t += in->display_period;
    }
    if (n == 0) return 0;
    if (candidates_out) *candidates_out = n;
    uint32_t cap = std::min<uint32_t>({n, RENDER_PASS_MAX_PHASES, in->pass_limit});
    if (in->budget >= 0.0) {
        double allowed;
        if (in->pass_cost > 0.0)
            allowed = std::max(0.0, std::floor(in->budget / in->pass_cost));
        else
            allowed = in->budget > 0.0 ? 1.0 : 0.0;
        cap = static_cast<uint32_t>(std::min<double>(cap, allowed));
    }
    if (cap == 0) return 0;
    if (cap == n) {
        for (uint32_t i = 0; i < n; ++i) phases_out[i] = phase_value(phases[i]);
        return static_cast<int>(n);
    }
    uint32_t written = 0;
    int64_t previous = -1;
    for (uint32_t k = 0; k < cap; ++k) {
        const uint32_t index = std::min<uint32_t>(n - 1, static_cast<uint32_t>(std::floor((k + 0.5) * n / cap)));
        if (static_cast<int64_t>(index) == previous) continue;
        phases_out[written++] = phase_value(phases[index]);
        previous = index;
    }
    return static_cast<int>(written);
}

int render_pass_select(const uint32_t* stamps, uint32_t count, uint32_t* lower_out, uint32_t* upper_out,
                       float* weight_out, double phase) {
    return select_pair(stamps, count, lower_out, upper_out, weight_out, phase, HUGE_VAL);
}

int render_pass_gen_select(const uint32_t* stamps, uint32_t count, uint32_t* lower_out, uint32_t* upper_out,
                           float* weight_out, double phase) {
    return select_pair(stamps, count, lower_out, upper_out, weight_out, phase, 4.0);
}

int render_pass_gen_select_mode(const uint32_t* stamps, uint32_t count, int hold, uint32_t* lower_out,
                                uint32_t* upper_out, float* weight_out, double phase) {
    if (!select_pair(stamps, count, lower_out, upper_out, weight_out, phase, 4.0)) return 0;
    if (hold) {
        *upper_out = *lower_out;
        *weight_out = 0.0f;
    }
    return 1;
}

int render_pass_generation_oldest(uint32_t mask, const uint64_t* stamps, uint32_t count) {
    if (!stamps) return -1;
    return oldest_except(mask, stamps, count, -1);
}

int render_pass_generation_write(int current, uint32_t mask, const uint64_t* stamps, uint32_t count) {
    if (count == 0 || !stamps) return -1;
    const uint32_t n = std::min<uint32_t>(count, 32u);
    for (uint32_t i = 0; i < n; ++i)
        if (static_cast<int>(i) != current && !(mask & (1u << i))) return static_cast<int>(i);
    return oldest_except(0xFFFFFFFFu, stamps, count, current);
}

int render_pass_gen_flip_matches(int flip_shown, int gen_origin_x, int gen_origin_y, int gen_mode, int gen_w,
                                 int gen_h, int cur_origin_x, int cur_origin_y, int cur_mode, int cur_w, int cur_h) {
    if (gen_mode != cur_mode || gen_w != cur_w || gen_h != cur_h) return 0;
    const bool same = gen_origin_x == cur_origin_x && gen_origin_y == cur_origin_y;
    return flip_shown ? !same : same;
}

double render_pass_ema(double old, double sample) {
    if (!std::isfinite(sample) || sample < 0.0) return old;
    return old > 0.0 ? 0.75 * old + 0.25 * sample : sample;
}

void render_pass_cost_add(RenderPassCostModel* m, int allocating, double sample) {
    if (!m || !std::isfinite(sample) || sample < 0.0) return;
    if (allocating && m->alloc_skips <= 7) {
        m->alloc_skips++;  // a pass that created GPU resources is not a typical pass
        return;
    }
    m->alloc_skips = 0;
    m->plans_since_sample = 0;
    if (m->sample_count >= 3) {
        m->estimate = m->estimate > 0.0 ? 0.25 * sample + 0.75 * m->estimate : sample;
        return;
    }
    m->samples[m->sample_count++] = sample;
    if (m->sample_count < 3) return;
    double s[3] = {m->samples[0], m->samples[1], m->samples[2]};
    std::sort(s, s + 3);
    m->estimate = s[1];
    if (m->previous_estimate > 0.0) {
        if (m->estimate > 0.75 * m->previous_estimate) {
            // The re-measure found no real drop: look again less often.
            if (m->remeasure_interval == 0)
                m->remeasure_interval = 60;
            else
                m->remeasure_interval = m->remeasure_interval >= 480 ? 960 : m->remeasure_interval * 2;
        } else {
            m->remeasure_interval = 0;
        }
        m->previous_estimate = 0.0;
    }
}

double render_pass_cost_estimate(const RenderPassCostModel* m) {
    return m && m->sample_count >= 3 ? m->estimate : 0.0;
}

int render_pass_cost_note_plan(RenderPassCostModel* m) {
    if (!m || m->sample_count < 3) return 0;
    m->plans_since_sample++;
    const uint32_t interval = m->remeasure_interval ? m->remeasure_interval : 30u;
    if (m->plans_since_sample < interval) return 0;
    m->previous_estimate = m->estimate;
    m->sample_count = 0;
    m->alloc_skips = 0;
    m->plans_since_sample = 0;
    return 1;
}

double render_pass_budget(double idle, double pass_time, double display_period, double share) {
    if (!(display_period > 0.0) || !(share > 0.0)) return 0.0;
    share = std::min(share, 1.0);
    idle = idle > 0.0 ? idle : 0.0;
    pass_time = pass_time > 0.0 ? pass_time : 0.0;
    if (idle == 0.0 && pass_time == 0.0) return 0.0;
    return std::min(display_period, (idle + pass_time) * share);
}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t vblank_cycles) {
    return now_cycle >= pair_cycle && now_cycle - pair_cycle <= 24u * vblank_cycles;
}

}  // extern "C"
