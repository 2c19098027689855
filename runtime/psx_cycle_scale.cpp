// Guest cycle scale: configured and live scale, the Q16 factor and carried fraction, the mod gate and the RAM gate.
#include "runtime/psx_cycle_scale.h"
#include "runtime/exec/psx_gen_gate.h"

extern "C" int psx_mod_host_output_scope(void);

extern "C" {
uint32_t g_psx_gcs_recip_q16 = PSX_GCS_ONE;
uint32_t g_psx_gcs_frac = 0;
int32_t g_psx_gcs_batch = 0;
}

namespace {

struct RamPredicate {
    uint32_t address;  // physical
    uint32_t size;     // 1, 2 or 4
    uint32_t mask;
    uint32_t value;    // already masked
};

struct ScaleState {
    uint32_t configured = 1;
    uint32_t live = 1;
    int32_t gated = 0;      // the scale needs the mod gate open
    int32_t mod_open = 0;
    RamPredicate ram[PSX_GCS_RAM_GATE_MAX] = {};
    uint32_t ram_count = 0;
    int32_t ram_open = 0;
    PsxGcsRamReader reader = nullptr;
};
ScaleState s_scale;

// Reciprocal of n in Q16, rounded to nearest.
uint32_t factor_of(uint32_t n) { return n <= 1 ? PSX_GCS_ONE : (PSX_GCS_ONE + n / 2) / n; }

// The live scale follows the configuration unless a gate is shut. The fraction survives only an unchanged scale.
void apply_live_rule() {
    uint32_t live = s_scale.configured > PSX_GCS_MAX ? PSX_GCS_MAX : s_scale.configured;
    if ((s_scale.gated && !s_scale.mod_open) || (s_scale.ram_count > 0 && !s_scale.ram_open)) live = 1;
    if (live == s_scale.live) return;
    s_scale.live = live;
    g_psx_gcs_recip_q16 = factor_of(live);
    psx_gen_gate_refresh();
    g_psx_gcs_frac = 0;
}

uint32_t get_le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

}  // namespace

extern "C" {

uint32_t psx_guest_cycle_scale_apply(uint32_t cycles) {
    uint32_t factor = g_psx_gcs_recip_q16;
    if (factor == PSX_GCS_ONE) return cycles;
    uint64_t t = (uint64_t)cycles * factor + (g_psx_gcs_frac & 0xFFFFu);
    g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
    return (uint32_t)(t >> 16);
}

void psx_guest_cycle_scale_set(uint32_t n) {
    s_scale.configured = n == 0 ? 1 : n > PSX_GCS_MAX ? PSX_GCS_MAX : n;
    apply_live_rule();
}

void psx_guest_cycle_scale_set_gated(int flag) {
    s_scale.gated = flag != 0;
    apply_live_rule();
}

void psx_guest_cycle_scale_gate_open(int flag) {
    s_scale.mod_open = flag != 0;
    apply_live_rule();
}

void psx_mod_set_guest_cycle_scale_gate(int flag) {
    if (psx_mod_host_output_scope()) return;
    psx_guest_cycle_scale_gate_open(flag);
}

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader fn) { s_scale.reader = fn; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
    if (s_scale.ram_count >= PSX_GCS_RAM_GATE_MAX) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    uint32_t physical = address & 0x1FFFFFFFu;
    if (physical % size != 0) return 0;
    if (address & 0x1F800000u) return 0;  // main RAM only
    if (size == 1) mask &= 0xFFu;
    if (size == 2) mask &= 0xFFFFu;
    s_scale.ram[s_scale.ram_count++] = {physical, size, mask, value & mask};
    s_scale.ram_open = 0;  // opens at the next vblank that finds every predicate true
    apply_live_rule();
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
    s_scale.ram_count = 0;
    s_scale.ram_open = 0;
    apply_live_rule();
}

void psx_guest_cycle_scale_vblank(void) {
    if (s_scale.ram_count == 0 || !s_scale.reader) return;
    int open = 1;
    for (uint32_t i = 0; i < s_scale.ram_count && open; i++) {
        const RamPredicate& p = s_scale.ram[i];
        open = (s_scale.reader(p.address, p.size) & p.mask) == p.value;
    }
    if (open == s_scale.ram_open) return;
    s_scale.ram_open = open;
    apply_live_rule();
}

uint32_t psx_guest_cycle_scale(void) { return s_scale.live; }
uint32_t psx_mod_guest_cycle_scale(void) { return s_scale.live; }
uint32_t psx_guest_cycle_scale_config(void) { return s_scale.configured; }

void psx_guest_cycle_scale_snapshot(PsxGuestCycleScaleSnapshot* out) {
    out->frac = g_psx_gcs_frac;
    out->mod_gate_open = (uint32_t)s_scale.mod_open;
    out->ram_gate_open = (uint32_t)s_scale.ram_open;
}

void psx_guest_cycle_scale_restore(const PsxGuestCycleScaleSnapshot* in) {
    s_scale.mod_open = in->mod_gate_open != 0;
    s_scale.ram_open = in->ram_gate_open != 0;
    apply_live_rule();
    g_psx_gcs_frac = g_psx_gcs_recip_q16 != PSX_GCS_ONE ? (in->frac & 0xFFFFu) : 0;
}

size_t psx_guest_cycle_scale_snapshot_bytes(void) {
    return s_scale.configured != 1 ? PSX_GCS_SNAPSHOT_BYTES : 0;
}

void psx_guest_cycle_scale_snapshot_write(uint8_t* out) {
    PsxGuestCycleScaleSnapshot snap;
    psx_guest_cycle_scale_snapshot(&snap);
    put_le32(out, snap.frac);
    put_le32(out + 4, snap.mod_gate_open);
    put_le32(out + 8, snap.ram_gate_open);
}

int psx_guest_cycle_scale_snapshot_validate(const uint8_t* data, size_t length) {
    return data != nullptr && length == PSX_GCS_SNAPSHOT_BYTES;
}

int psx_guest_cycle_scale_snapshot_read(const uint8_t* data, size_t length) {
    if (!psx_guest_cycle_scale_snapshot_validate(data, length)) return 0;
    PsxGuestCycleScaleSnapshot snap = {get_le32(data), get_le32(data + 4), get_le32(data + 8)};
    psx_guest_cycle_scale_restore(&snap);
    return 1;
}

}  // extern "C"
