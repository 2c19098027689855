// The memory-card read summary and data-write probe. Neither is reset by a machine reset or a state load: a tool
// resets them with their debug commands.
#include "debug/card_probes.h"

#include <cstring>

#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"

extern "C" uint32_t g_debug_last_store_pc;

namespace {

struct CardProbes {
    CardReadSummaryEntry summary[kCardReadSummaryCap];
    uint32_t summary_count;
    uint64_t summary_seq;

    int32_t armed;
    uint8_t armed_value, armed_idx, armed_slot;
    uint16_t armed_state;
    CardDataWriteEntry writes[kCardDataWriteRing];
    uint32_t writes_head;
    uint64_t writes_seq;
};
CardProbes s_probes;

}  // namespace

extern "C" void card_read_summary_record(int slot, uint8_t cmd, uint16_t sector, uint8_t checksum, int32_t data_idx,
                                         const uint8_t* data) {
    if (s_probes.summary_count >= kCardReadSummaryCap) return;
    CardReadSummaryEntry& e = s_probes.summary[s_probes.summary_count++];
    e = CardReadSummaryEntry{};
    e.seq = s_probes.summary_seq++;
    e.cyc = psx_get_cycle_count();
    e.current_func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.slot = uint8_t(slot);
    e.cmd = cmd;
    e.sector = sector;
    e.checksum = checksum;
    e.data_idx = uint8_t(data_idx);
    if (data) std::memcpy(e.data_peek, data, sizeof e.data_peek);
}

uint32_t card_read_summary_get(const CardReadSummaryEntry** entries) {
    if (entries) *entries = s_probes.summary;
    return s_probes.summary_count;
}

void card_read_summary_reset(void) {
    std::memset(s_probes.summary, 0, sizeof s_probes.summary);
    s_probes.summary_count = 0;
    s_probes.summary_seq = 0;
}

void card_read_summary_set_dest(uint32_t address) {
    if (s_probes.summary_count) s_probes.summary[s_probes.summary_count - 1].dest_ram = address;
}

extern "C" void card_data_writes_arm(uint32_t value, int32_t state, uint32_t index, int32_t slot) {
    s_probes.armed_value = uint8_t(value);
    s_probes.armed_state = uint16_t(state);
    s_probes.armed_idx = uint8_t(index);
    s_probes.armed_slot = uint8_t(slot);
    s_probes.armed = 1;
}

extern "C" void card_data_writes_check(uint32_t address, uint32_t value, uint32_t width) {
    if (!s_probes.armed || uint8_t(value) != s_probes.armed_value) return;
    CardDataWriteEntry& e = s_probes.writes[s_probes.writes_head];
    e.seq = s_probes.writes_seq++;
    e.cyc = psx_get_cycle_count();
    e.addr = address;
    e.store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.value = value;
    e.mc_state = s_probes.armed_state;
    e.mc_idx = s_probes.armed_idx;
    e.width = uint8_t(width);
    e.slot = s_probes.armed_slot;
    s_probes.armed = 0;
    s_probes.writes_head = (s_probes.writes_head + 1) % kCardDataWriteRing;
}

extern "C" int32_t card_data_writes_armed(void) { return s_probes.armed ? 1 : 0; }

uint32_t card_data_writes_get(const CardDataWriteEntry** ring, uint64_t* total, uint32_t* head) {
    if (ring) *ring = s_probes.writes;
    if (total) *total = s_probes.writes_seq;
    if (head) *head = s_probes.writes_head;
    return uint32_t(s_probes.writes_seq < kCardDataWriteRing ? s_probes.writes_seq : kCardDataWriteRing);
}

void card_data_writes_reset(void) {
    std::memset(s_probes.writes, 0, sizeof s_probes.writes);
    s_probes.writes_seq = 0;
    s_probes.writes_head = 0;
    s_probes.armed = 0;
}
