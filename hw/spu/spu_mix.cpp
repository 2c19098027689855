// SPU frame rendering: the lazy catch-up, the per-frame mix, reverb, capture buffers, CD audio input and the output
// ring.
#include <cstdio>
#include <cstring>

#include "hw/audio_trace.h"
#include "hw/spu/spu_internal.h"
#include "hw/spu/spu_shadow.h"
#include "runtime/psx_cycles.h"

namespace {

SpuState& g = g_spu;

int16_t s_batch[kBatchFrames * 2];
int16_t s_voice_sum[kBatchFrames * 2];

int32_t clamp16(int32_t x) { return x < -32768 ? -32768 : x > 32767 ? 32767 : x; }
// A product of the reverb: (a x b) >> 15 in 64 bits, kept as 32.
int32_t mul15(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 15); }

void store16(uint32_t address, int16_t value) {
    spu_irq_check(address, 2);
    g.ram[address] = uint8_t(value);
    g.ram[address + 1] = uint8_t(uint16_t(value) >> 8);
}

// ---- Reverb: one step per two output frames, in the work area from the base register to the end of sound RAM.

struct Reverb {
    uint32_t base, size;
    bool enabled;

    uint32_t address(int32_t offset) const {
        int64_t rel = int64_t(g.rev_cur) - base + offset;
        if (rel >= int64_t(size)) rel -= size;  // most taps land within one turn of the area: no division
        if (rel < 0 || rel >= int64_t(size)) {
            rel %= int64_t(size);
            if (rel < 0) rel += size;
        }
        return uint32_t(base + rel) & 0x7FFFEu;
    }
    int32_t read(int32_t offset) const {
        const uint32_t a = address(offset);
        spu_irq_check(a, 2);
        return int16_t(uint16_t(g.ram[a] | g.ram[a + 1] << 8));
    }
    void write(int32_t offset, int32_t value) const {
        if (!enabled) return;
        store16(address(offset), int16_t(clamp16(value)));
    }
};

int32_t reg_s(uint32_t index) { return int16_t(g.regs[index]); }
int32_t reg_units(uint32_t index) { return int32_t(g.regs[index]) * 8; }

enum : uint32_t {
    dAPF1 = 0x1C0 / 2, dAPF2, vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2, mLSAME, mRSAME, mLCOMB1,
    mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF, mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF,
    mLAPF1, mRAPF1, mLAPF2, mRAPF2, vLIN, vRIN,
};

// One step of the reverb proper: reads and writes the work area, returns the output pair.
void reverb_work(const Reverb& rv, int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r) {
    const int32_t lin = mul15(reg_s(vLIN), in_l), rin = mul15(reg_s(vRIN), in_r);
    auto reflect = [&](uint32_t m, uint32_t d, int32_t input) {
        const int32_t t = rv.read(reg_units(m) - 2);
        const int32_t wall = rv.read(reg_units(d));
        rv.write(reg_units(m), t + mul15(reg_s(vIIR), mul15(reg_s(vWALL), wall) + input - t));
    };
    reflect(mLSAME, dLSAME, lin);
    reflect(mRSAME, dRSAME, rin);
    reflect(mLDIFF, dRDIFF, lin);
    reflect(mRDIFF, dLDIFF, rin);

    auto comb = [&](uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4) {
        int32_t s = mul15(reg_s(vCOMB1), rv.read(reg_units(c1)));
        s += mul15(reg_s(vCOMB2), rv.read(reg_units(c2)));
        s += mul15(reg_s(vCOMB3), rv.read(reg_units(c3)));
        s += mul15(reg_s(vCOMB4), rv.read(reg_units(c4)));
        return s;
    };
    const int32_t cl = comb(mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4);
    const int32_t cr = comb(mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4);

    auto allpass = [&](int32_t input, uint32_t m, uint32_t d, uint32_t vol) {
        const int32_t tap = reg_units(m) - reg_units(d);
        const int32_t o = input - mul15(reg_s(vol), rv.read(tap));
        rv.write(reg_units(m), o);
        return mul15(reg_s(vol), clamp16(o)) + rv.read(tap);  // read again: with d = 0 it is the word just written
    };
    const int32_t pl = allpass(cl, mLAPF1, dAPF1, vAPF1);
    const int32_t pr = allpass(cr, mRAPF1, dAPF1, vAPF1);
    const int32_t xl = allpass(pl, mLAPF2, dAPF2, vAPF2);
    const int32_t xr = allpass(pr, mRAPF2, dAPF2, vAPF2);

    out_l = mul15(clamp16(xl), reg_s(R_REV_OUT_L));
    out_r = mul15(clamp16(xr), reg_s(R_REV_OUT_R));
}

void reverb_step(int32_t in_l, int32_t in_r, bool enabled, int32_t& out_l, int32_t& out_r) {
    Reverb rv;
    rv.base = uint32_t(g.regs[R_REV_BASE]) * 8;
    rv.size = SPU_RAM_BYTES - rv.base;
    rv.enabled = enabled;
    const bool irq_armed = (g.regs[R_CTRL] & CTRL_IRQ) && !g.irq_flag;
    if (!enabled && !irq_armed && g.regs[R_REV_OUT_L] == 0 && g.regs[R_REV_OUT_R] == 0) {
        // Nothing written, no read can hit the interrupt address, and the output volumes silence the result.
        out_l = out_r = 0;
    } else {
        reverb_work(rv, in_l, in_r, out_l, out_r);
    }
    const uint32_t next = (g.rev_cur + 2) & 0x7FFFEu;
    g.rev_cur = next < rv.base ? rv.base : next;
}

int32_t half_rate_input(int32_t held, int32_t current) {
    const int32_t sum = held + current;
    if (sum < -0x10000) return -0x8000;
    const int32_t r = sum >> 1;
    return r > 0x7FFF ? 0x7FFF : r;
}

void out_append(uint32_t frame) {
    if (g.out_count == SPU_OUTPUT_FRAMES) {
        g.out_head = (g.out_head + 1) % SPU_OUTPUT_FRAMES;
        g.out_count--;
        g.out_drops++;
    }
    g.out[(g.out_head + g.out_count) % SPU_OUTPUT_FRAMES] = frame;
    g.out_count++;
}

// Renders one frame into out[0..1]; the voice sum goes to voice_sum[0..1] when the SPU is enabled. Returns false
// when the SPU is disabled (the frame is silent and nothing ran). `plan` is null while every voice is idle: then
// not even the volume sweeps step.
bool render_frame(int16_t* out, int16_t* voice_sum, const SpuVoicePlan* plan, SpuShadowFrameTap* tap) {
    if (tap) std::memset(tap, 0, sizeof *tap);
    const uint16_t ctrl = g.regs[R_CTRL];
    if (!(ctrl & CTRL_ENABLE)) {
        out[0] = out[1] = 0;
        return false;
    }
    // Main volume: this frame uses the level before the sweep steps.
    int32_t main[2];
    for (uint32_t side = 0; side < 2; side++) {
        const uint16_t reg = g.regs[R_MAIN_L + side];
        main[side] = spu_effective_volume(reg, g.sweep_main[side]);
        if (reg & 0x8000) spu_sweep_step(reg, g.sweep_main[side]);
    }
    if (tap) {
        tap->main_left = int16_t(main[0] >> 1);
        tap->main_right = int16_t(main[1] >> 1);
        tap->enabled = 1;
    }

    int32_t sum_l = 0, sum_r = 0, rev_l = 0, rev_r = 0;
    int32_t capture1 = 0, capture3 = 0;
    if (plan) {
        spu_voice_step_sweeps(*plan);
        // Idle voices add nothing and change nothing: only the live ones run, in voice order.
        for (uint64_t live = plan->live; live; live &= live - 1) {
            const uint32_t v = uint32_t(__builtin_ctzll(live));
            const int32_t s = spu_voice_sample(v, *plan, tap ? &tap->voices[v] : nullptr);
            if (v == 1) capture1 = s;
            if (v == 3) capture3 = s;
            if (s == 0) continue;
            const int32_t l = (s * spu_effective_volume(plan->volume[v][0], g.sweep_voice[v][0])) >> 15;
            const int32_t r = (s * spu_effective_volume(plan->volume[v][1], g.sweep_voice[v][1])) >> 15;
            sum_l += l;
            sum_r += r;
            if ((plan->reverb >> v) & 1) {
                rev_l += l;
                rev_r += r;
            }
        }
    }
    voice_sum[0] = int16_t(clamp16(sum_l));
    voice_sum[1] = int16_t(clamp16(sum_r));

    // CD input: a frame leaves the ring whether or not CD audio is enabled.
    int32_t cd_l = 0, cd_r = 0;
    if (g.cd_count) {
        cd_l = g.cd_ring[2 * g.cd_read];
        cd_r = g.cd_ring[2 * g.cd_read + 1];
        g.cd_read = (g.cd_read + 1) % SPU_CD_RING_FRAMES;
        g.cd_count--;
    } else if ((ctrl & CTRL_CD) && g.cd_pushed) {
        g.cd_underflow++;
    }
    if (ctrl & CTRL_CD) {
        const int32_t l = (cd_l * int16_t(g.regs[R_CD_VOL_L])) >> 15;
        const int32_t r = (cd_r * int16_t(g.regs[R_CD_VOL_R])) >> 15;
        sum_l += l;
        sum_r += r;
        if (ctrl & CTRL_CD_REVERB) {
            rev_l += l;
            rev_r += r;
        }
    }

    store16(g.capture_pos + 0x000, int16_t(cd_l));
    store16(g.capture_pos + 0x400, int16_t(cd_r));
    store16(g.capture_pos + 0x800, int16_t(capture1));
    store16(g.capture_pos + 0xC00, int16_t(capture3));
    g.capture_pos = (g.capture_pos + 2) & 0x3FF;

    spu_noise_step();

    int32_t reverb_l, reverb_r;
    if (g.rev_phase == 0) {
        g.rev_held_l = rev_l;
        g.rev_held_r = rev_r;
        reverb_l = g.rev_out_l;
        reverb_r = g.rev_out_r;
        g.rev_phase = 1;
    } else {
        int32_t new_l, new_r;
        reverb_step(half_rate_input(g.rev_held_l, rev_l), half_rate_input(g.rev_held_r, rev_r), ctrl & CTRL_REVERB,
                    new_l, new_r);
        reverb_l = (g.rev_out_l + new_l) >> 1;
        reverb_r = (g.rev_out_r + new_r) >> 1;
        g.rev_out_l = new_l;
        g.rev_out_r = new_r;
        g.rev_phase = 0;
    }
    sum_l += reverb_l;
    sum_r += reverb_r;

    for (uint32_t side = 0; side < 2; side++) {
        int32_t o = (clamp16(side ? sum_r : sum_l) * main[side]) >> 15;
        out[side] = int16_t(o > 0x7FFF ? 0x7FFF : o);
    }
    return true;
}

}  // namespace

void spu_mix_reset(void) {
    g.rev_cur = 0;
    g.rev_phase = 0;
    g.rev_held_l = g.rev_held_r = g.rev_out_l = g.rev_out_r = 0;
    g.capture_pos = 0;
    g.clock = 0;
    g.anchor_phase = 0;
    g.clock_valid = false;
    g.catching_up = false;
    spu_cd_clear();
    g.out_head = g.out_count = 0;
}

void spu_cd_clear(void) {
    std::memset(g.cd_ring, 0, sizeof g.cd_ring);
    g.cd_read = g.cd_write = g.cd_count = 0;
    g.cd_pushed = g.cd_overflow = g.cd_underflow = 0;
}

void spu_clock_anchor(uint32_t phase) {
    const uint64_t now = psx_get_cycle_count();
    phase %= SPU_CYCLES_PER_FRAME;
    g.clock = now < phase ? now : now - phase;
    g.clock_valid = true;
    g.anchor_phase = phase;
    g.out_head = g.out_count = 0;
}

extern "C" {

void spu_clock_reanchor(uint32_t phase) { spu_clock_anchor(phase); }

uint32_t spu_clock_loaded_phase(void) { return g.anchor_phase; }

uint32_t spu_clock_phase(void) {
    const uint64_t now = psx_get_cycle_count();
    if (!g.clock_valid || now < g.clock) return 0;
    return uint32_t((now - g.clock) % SPU_CYCLES_PER_FRAME);
}

}  // extern "C"

extern "C" {

void spu_catch_up(void) {
    const uint64_t now = psx_get_cycle_count();
    if (!g.clock_valid) {
        // Frames fall on a grid that runs from guest cycle 0, as the chip's from power-on: where the first catch-up
        // comes (the guest's first access, a save, a host read) must not move every later frame.
        g.clock = now - now % SPU_CYCLES_PER_FRAME;
        g.clock_valid = true;
        return;
    }
    if (now < g.clock) {  // the guest clock went back (a state load): re-anchor without rendering
        g.clock = now;
        return;
    }
    if (now - g.clock < SPU_CYCLES_PER_FRAME || g.catching_up) return;
    uint64_t n = (now - g.clock) / SPU_CYCLES_PER_FRAME;
    g.clock += n * SPU_CYCLES_PER_FRAME;
    g.catching_up = true;
    const bool queue = !g.gate || g.gate() == 0;
    const bool shadow = spu_shadow_enabled();
    SpuShadowFrameTap* taps = shadow ? spu_shadow_tap_buffer() : nullptr;
    while (n > 0) {
        const uint32_t b = n < kBatchFrames ? uint32_t(n) : kBatchFrames;
        SpuVoicePlan plan;
        spu_voice_plan(plan);
        const SpuVoicePlan* voices = shadow || plan.live ? &plan : nullptr;
        int32_t batch_peak = 0;
        uint32_t summed = 0;
        if (taps) spu_shadow_tap_set_count(0);
        for (uint32_t i = 0; i < b; i++) {
            int16_t* frame = &s_batch[2 * i];
            if (render_frame(frame, &s_voice_sum[2 * summed], voices, taps ? &taps[i] : nullptr)) {
                summed++;
                int32_t l = frame[0] < 0 ? -frame[0] : frame[0], r = frame[1] < 0 ? -frame[1] : frame[1];
                const int32_t m = l > r ? l : r;
                if (m > 0) {
                    g.nonsilent_frames++;
                    if (m > batch_peak) batch_peak = m;
                }
            }
        }
        spu_voice_plan_check(plan);
        if (taps) spu_shadow_tap_set_count(b);
        g.frames += b;
        g.last_peak = batch_peak;
        if (batch_peak > g.peak) g.peak = batch_peak;
        audio_trace_pcm(3, s_voice_sum, int32_t(summed));
        spu_shadow_process(s_batch, b);
        if (g.overlay) g.overlay(s_batch, int32_t(b));
        audio_trace_pcm(0, s_batch, int32_t(b));
        if (queue)
            for (uint32_t i = 0; i < b; i++)
                out_append(uint32_t(uint16_t(s_batch[2 * i])) | uint32_t(uint16_t(s_batch[2 * i + 1])) << 16);
        n -= b;
    }
    g.catching_up = false;
}

int spu_cd_audio_push(const int16_t* frames, int count) {
    spu_catch_up();
    if (!frames || count < 1) return 0;
    uint32_t c = uint32_t(count);
    if (c > SPU_CD_RING_FRAMES) {
        g.cd_overflow += c - SPU_CD_RING_FRAMES;
        frames += 2 * size_t(c - SPU_CD_RING_FRAMES);
        c = SPU_CD_RING_FRAMES;
    }
    if (g.cd_count + c > SPU_CD_RING_FRAMES) {
        const uint32_t drop = g.cd_count + c - SPU_CD_RING_FRAMES;
        g.cd_read = (g.cd_read + drop) % SPU_CD_RING_FRAMES;
        g.cd_count -= drop;
        g.cd_overflow += drop;
    }
    for (uint32_t i = 0; i < c;) {  // at most two runs around the wrap
        const uint32_t run = c - i < SPU_CD_RING_FRAMES - g.cd_write ? c - i : SPU_CD_RING_FRAMES - g.cd_write;
        std::memcpy(&g.cd_ring[2 * g.cd_write], frames + 2 * size_t(i), size_t(run) * 4);
        g.cd_write = (g.cd_write + run) % SPU_CD_RING_FRAMES;
        i += run;
    }
    g.cd_count += c;
    g.cd_pushed += c;
    audio_trace_pcm(1, frames, int32_t(c));
    audio_trace_event(AUDIO_EV_CD_PUSH, uint32_t(psx_get_cycle_count()), g.cd_count);
    return int(c);
}

void spu_cd_audio_reset(void) { spu_cd_clear(); }

uint32_t spu_cd_queued_frames(void) { return g.cd_count; }
uint64_t spu_cd_pushed_frames(void) { return g.cd_pushed; }

uint32_t spu_output_available(void) { return g.out_count; }

uint32_t spu_output_pop(int16_t* destination, uint32_t frames) {
    if (!destination) return 0;
    const uint32_t n = frames < g.out_count ? frames : g.out_count;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t f = g.out[(g.out_head + i) % SPU_OUTPUT_FRAMES];
        destination[2 * i] = int16_t(uint16_t(f));
        destination[2 * i + 1] = int16_t(uint16_t(f >> 16));
    }
    g.out_head = (g.out_head + n) % SPU_OUTPUT_FRAMES;
    g.out_count -= n;
    return n;
}

void spu_output_drop(uint32_t frames) {
    const uint32_t n = frames < g.out_count ? frames : g.out_count;
    g.out_head = (g.out_head + n) % SPU_OUTPUT_FRAMES;
    g.out_count -= n;
}

void spu_output_flush(void) { g.out_head = g.out_count = 0; }

uint64_t spu_output_overflow_drops(void) { return g.out_drops; }

void spu_set_output_gate(int (*gate)(void)) { g.gate = gate; }

void spu_set_pcm_overlay(void (*overlay)(int16_t*, int32_t)) { g.overlay = overlay; }

}  // extern "C"
