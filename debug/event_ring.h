// The hardware event ring: interrupt, DMA and scheduler events of the device models, each stamped with the guest
// cycle, the code location and the execution mode. The newest 65,536 are kept; recording is a few stores.
#pragma once
#include <cstdint>

enum EventRingKind : uint16_t {
    EV_NONE = 0,
    EV_IRQ_DELIVER = 1,
    EV_IRQ_GATE = 2,
    EV_ISTAT_RAISE = 3,
    EV_ISTAT_CHANGE = 4,
    EV_DMA_KICK = 5,
    EV_DMA_DONE = 6,
    EV_MODE = 7,
    EV_DMA_SCHED = 8,
    EV_ENQ = 9,
    EV_DEQ = 10,
};

struct EventRingRecord {
    uint64_t seq, cycle;
    uint32_t pc, func, ovl, istat, imask, aux;
    uint16_t kind;
    uint8_t mode;  // 1 static code, 2 native overlay, 3 interpreter
    uint8_t detail;
};

constexpr uint32_t kEventRingSize = 65536;

extern "C" {
// kind and detail are stored in 16 and 8 bits; the meaning of detail and aux belongs to the producer.
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
void event_ring_clear(void);
uint64_t event_ring_total(void);
// The held records, oldest first, as a JSON array; the number written, or -1 when the file cannot be written.
// A null path means "event_ring.json". The file is written beside the target and renamed into place.
int event_ring_dump_file(const char* path);
// {"total":N,"events":[...]} with the newest n records (256 when n <= 0), oldest first; elements stop while the text
// would come within 600 bytes of size. The length written.
int event_ring_dump_json(char* buf, int size, int n);
}
