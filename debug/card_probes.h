// Two memory-card probes fed by the serial port: the card read summary keeps one entry per completed sector read
// (32 at most, until reset), and the data-write probe is armed by each card data byte the guest reads and fires on
// the next guest RAM write of that byte value, so a tool sees where card data lands. Emulation thread only.
#pragma once
#include <cstdint>

struct CardReadSummaryEntry {
    uint64_t seq;
    uint64_t cyc;
    uint32_t current_func;
    uint32_t last_store_pc;
    uint16_t sector;
    uint8_t slot, cmd, checksum, data_idx;
    uint32_t dest_ram;
    uint8_t data_peek[16];
};

struct CardDataWriteEntry {
    uint64_t seq;
    uint64_t cyc;
    uint32_t addr;
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;
    uint16_t mc_state;
    uint8_t mc_idx, width, slot;
};

constexpr uint32_t kCardReadSummaryCap = 32;
constexpr uint32_t kCardDataWriteRing = 4096;

extern "C" {
void card_read_summary_record(int slot, uint8_t cmd, uint16_t sector, uint8_t checksum, int32_t data_idx,
                              const uint8_t* data);
void card_data_writes_arm(uint32_t value, int32_t state, uint32_t index, int32_t slot);
void card_data_writes_check(uint32_t address, uint32_t value, uint32_t width);
int32_t card_data_writes_armed(void);
}
uint32_t card_read_summary_get(const CardReadSummaryEntry** entries);
void card_read_summary_reset(void);
void card_read_summary_set_dest(uint32_t address);
// Entries available (the counter, at most the ring); each out pointer may be null.
uint32_t card_data_writes_get(const CardDataWriteEntry** ring, uint64_t* total, uint32_t* head);
void card_data_writes_reset(void);
