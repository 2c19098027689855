// SPU register file, sound RAM, the transfer port and DMA channel 4, the sound RAM interrupt, key-on/off and reset.
#include <cstring>

#include "hw/audio_trace.h"
#include "hw/ring_newest.h"
#include "hw/spu/spu_internal.h"
#include "hw/spu/spu_shadow.h"
#include "runtime/bus/interrupts.h"
#include "runtime/large_table.h"
#include "runtime/psx_deadline_moves.h"

extern "C" uint64_t s_frame_count;

SpuState g_spu;

namespace {

SpuState& g = g_spu;
SpuEvent (&s_events)[SPU_EVENT_RING] = large_table<SpuEvent[SPU_EVENT_RING]>();

constexpr uint32_t kRegBase = 0x1F801C00u;
constexpr uint32_t kRegEnd = 0x1F801E00u;     // writable register file
constexpr uint32_t kCurVolEnd = 0x1F801E60u;  // current voice volumes (read only)

void key_on(uint32_t v) {
    SpuVoice& voice = g.voices[v];
    const uint32_t bank = voice.next_bank;  // a binding serves one key-on: the record clear drops it
    voice = SpuVoice{};
    voice.bank = bank;
    voice.on = 1;
    voice.env_phase = PH_ATTACK;
    voice.position = 28;
    voice.cur_addr = (uint32_t(g.regs[v * 8 + V_START]) * 8) & 0x7FFF0u;
    voice.repeat_addr = (uint32_t(g.regs[v * 8 + V_REPEAT]) * 8) & 0x7FFF0u;
    g.endx_latch &= ~(1u << v);
    g.key_on_count++;
    spu_record_event(SPU_EV_KEY_ON, v, voice.cur_addr);
}

void key_off(uint32_t v) {
    SpuVoice& voice = g.voices[v];
    if (!voice.on) return;
    spu_record_event(SPU_EV_KEY_OFF, v, voice.cur_addr);
    voice.env_phase = PH_RELEASE;
    voice.env_counter = 0;
}

// A key-on or key-off register half: latches it and keys the voices whose bits are set (high half: voices 16-23).
void latch_keys(uint32_t& latch, uint32_t high, uint16_t bits, void (*fn)(uint32_t)) {
    const uint32_t shift = high ? 16 : 0;
    latch = (latch & ~(0xFFFFu << shift)) | uint32_t(bits) << shift;
    for (uint32_t v = shift; v < kHwVoices && v < shift + 16; v++)
        if (bits & (1u << (v - shift))) fn(v);
}

// The main volume or a voice volume: the sweep level in sweep mode, else register x 2.
int16_t current_volume(uint16_t reg, const SpuSweep& sweep) { return spu_effective_volume(reg, sweep); }

void write_volume(uint16_t value, SpuSweep& sweep) {
    sweep.counter = 0;
    if (!(value & 0x8000)) sweep.level = int16_t(uint16_t(value << 1));
}

}  // namespace

void spu_irq_check(uint32_t address, uint32_t length) {
    if (!(g.regs[R_CTRL] & CTRL_IRQ) || g.irq_flag) return;
    const uint32_t unit = g.regs[R_IRQ_ADDR];
    const uint32_t a = address & kSpuRamMask;
    if (unit < a / 8 || unit > (a + length - 1) / 8) return;
    g.irq_flag = 1;
    psx_irq_raise(PSX_IRQ_SPU, int32_t(unit * 8));
    spu_record_event(SPU_EV_IRQ, 255, unit * 8);
}

void spu_record_event(uint8_t kind, uint32_t voice, uint32_t value) {
    SpuEvent& e = s_events[g.event_seq & (SPU_EVENT_RING - 1)];
    e = SpuEvent{};
    e.seq = g.event_seq++;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.voice = uint8_t(voice);
    e.value = value;
    if (voice < kAllVoices) {
        e.pitch = spu_voice_reg(voice, V_PITCH);
        e.envelope = spu_voice_reg(voice, V_ADSR_LO) | uint32_t(spu_voice_reg(voice, V_ADSR_HI)) << 16;
        e.vol_left = int16_t(spu_voice_reg(voice, V_VOL_L));
        e.vol_right = int16_t(spu_voice_reg(voice, V_VOL_R));
    }
}

extern "C" {

void spu_init(void) {
    psx_deadline_moved();
    spu_banks_reset();
    std::memset(g.regs, 0, sizeof g.regs);
    std::memset(g.ram, 0, sizeof g.ram);
    g.transfer_addr = g.key_on_count = g.endx_latch = g.kon_latch = g.koff_latch = 0;
    g.irq_flag = 0;
    for (SpuVoice& voice : g.voices) voice = SpuVoice{};
    std::memset(g.sweep_voice, 0, sizeof g.sweep_voice);
    std::memset(g.sweep_main, 0, sizeof g.sweep_main);
    std::memset(g.private_regs, 0, sizeof g.private_regs);
    std::memset(g.private_modes, 0, sizeof g.private_modes);
    g.private_in_use = false;
    g.event_seq = 0;
    g.noise_level = 0;
    g.noise_timer = 0;
    g.frames = g.nonsilent_frames = 0;
    g.last_peak = g.peak = 0;
    spu_mix_reset();
    spu_shadow_reset();
}

uint16_t spu_read(uint32_t address) {
    spu_catch_up();
    if (address >= kRegEnd) {
        if (address >= kCurVolEnd) return 0;
        const uint32_t v = (address - kRegEnd) / 4, side = (address >> 1) & 1;
        return uint16_t(current_volume(g.regs[v * 8 + side], g.sweep_voice[v][side]));
    }
    if (address < kRegBase) return 0;
    const uint32_t index = (address - kRegBase) / 2;
    if (index < 0xC0) {
        const uint32_t v = index / 8, reg = index % 8;
        if (reg <= V_VOL_R && (g.regs[index] & 0x8000)) return uint16_t(g.sweep_voice[v][reg].level);
        if (reg == V_LEVEL) return g.voices[v].env_level;
        return g.regs[index];
    }
    switch (index) {
    case R_STAT: {
        const uint16_t ctrl = g.regs[R_CTRL];
        return uint16_t((ctrl & 0x3F) | (g.irq_flag ? 0x40 : 0) | ((ctrl & 0x20) << 2) |
                        (g.capture_pos >= 0x200 ? 0x800 : 0));
    }
    case R_CUR_MAIN_L: return uint16_t(current_volume(g.regs[R_MAIN_L], g.sweep_main[0]));
    case R_CUR_MAIN_R: return uint16_t(current_volume(g.regs[R_MAIN_R], g.sweep_main[1]));
    case R_MAIN_L:
    case R_MAIN_R: {
        const uint32_t side = index - R_MAIN_L;
        return (g.regs[index] & 0x8000) ? uint16_t(g.sweep_main[side].level) : g.regs[index];
    }
    case R_ENDX_LO: return uint16_t(g.endx_latch);
    case R_ENDX_HI: return uint16_t((g.endx_latch >> 16) & 0xFF);
    default: return g.regs[index];
    }
}

void spu_write(uint32_t address, uint32_t value, int32_t) {
    spu_catch_up();
    if (address < kRegBase || address >= kRegEnd) return;
    const uint16_t v16 = uint16_t(value);
    audio_trace_event(AUDIO_EV_SPU_WRITE, address, v16);
    const uint32_t index = (address - kRegBase) / 2;
    g.regs[index] = v16;
    if (index < 0xC0) {
        const uint32_t v = index / 8, reg = index % 8;
        if (reg == V_REPEAT) g.voices[v].repeat_addr = (uint32_t(v16) * 8) & 0x7FFF0u;
        else if (reg <= V_VOL_R) write_volume(v16, g.sweep_voice[v][reg]);
        return;
    }
    const bool irq_on = g.regs[R_CTRL] & CTRL_IRQ;
    switch (index) {
    case R_MAIN_L:
    case R_MAIN_R: write_volume(v16, g.sweep_main[index - R_MAIN_L]); break;
    case R_KON_LO:
    case R_KON_HI: latch_keys(g.kon_latch, index - R_KON_LO, v16, key_on); break;
    case R_KOFF_LO:
    case R_KOFF_HI: latch_keys(g.koff_latch, index - R_KOFF_LO, v16, key_off); break;
    case R_REV_BASE: g.rev_cur = uint32_t(v16) * 8; break;
    case R_IRQ_ADDR:
        if (irq_on) spu_irq_check(g.transfer_addr, 2);
        break;
    case R_XFER_ADDR:
        g.transfer_addr = (uint32_t(v16) * 8) & kSpuRamMask;
        if (irq_on) spu_irq_check(g.transfer_addr, 2);
        break;
    case R_XFER_DATA:
        if (irq_on) spu_irq_check(g.transfer_addr, 2);
        if (g.transfer_addr + 1 <= kSpuRamMask) {
            g.ram[g.transfer_addr] = uint8_t(v16);
            g.ram[g.transfer_addr + 1] = uint8_t(v16 >> 8);
        }
        g.transfer_addr = (g.transfer_addr + 2) & kSpuRamMask;
        break;
    case R_CTRL:
        if (v16 & CTRL_IRQ) spu_irq_check(g.transfer_addr, 2);
        else g.irq_flag = 0;  // clearing the enable acknowledges
        break;
    default: break;
    }
}

void spu_dma_write(uint32_t word) {
    spu_catch_up();
    spu_irq_check(g.transfer_addr, 4);
    if (g.transfer_addr + 3 <= kSpuRamMask) std::memcpy(&g.ram[g.transfer_addr], &word, 4);
    g.transfer_addr = (g.transfer_addr + 4) & kSpuRamMask;
}

uint32_t spu_dma_read(void) {
    spu_catch_up();
    spu_irq_check(g.transfer_addr, 4);
    uint32_t word = 0;
    if (g.transfer_addr + 3 <= kSpuRamMask) std::memcpy(&word, &g.ram[g.transfer_addr], 4);
    g.transfer_addr = (g.transfer_addr + 4) & kSpuRamMask;
    return word;
}

int32_t spu_dma_ready(void) { return 1; }

uint16_t spu_ctrl_read(void) { return g.regs[R_CTRL]; }

uint8_t* spu_get_ram(void) { return g.ram; }
uint8_t* spu_get_ram_ptr(void) { return g.ram; }
uint32_t spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

uint32_t spu_ram_peek(uint32_t offset, void* destination, uint32_t length) {
    if (!destination || offset > kSpuRamMask) return 0;
    if (length > SPU_RAM_BYTES - offset) length = SPU_RAM_BYTES - offset;
    std::memcpy(destination, g.ram + offset, length);
    return length;
}

uint64_t spu_event_total(void) { return g.event_seq; }

uint32_t spu_event_get(SpuEvent* destination, uint32_t n) {
    return ring_copy_newest(destination, n, s_events, g.event_seq, SPU_EVENT_RING);
}

void spu_event_reset(void) { g.event_seq = 0; }

}  // extern "C"
