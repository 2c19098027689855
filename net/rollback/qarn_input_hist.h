// The per-slot history of decoded input frames (128 ticks per slot) that rollback keeps: confirmed frames, and frames
// invented for a late remote input. Owned and placed by the host; no allocation, no locking.
#pragma once

#include <cstdint>

#include "net/qarn_input.h"

constexpr int QARN_IH_TICKS = 128;

struct QarnInputHistory {
    QarnInputFrame ring[QARN_MAX_SLOTS][QARN_IH_TICKS];  // frame of tick t for slot s at ring[s][t % 128]
    int32_t slot_count;
    uint32_t invented;
    uint32_t promoted;
    uint32_t host_counter;  // the host's own statistic; untouched here
    QarnInputFrame neutral[QARN_MAX_SLOTS];  // base of an invented frame
    uint32_t refused;  // puts and promotions of a tick whose entry already holds a newer tick
};

// The compact form the input contract judges.
struct QarnContractInput {
    uint32_t tick;
    uint16_t buttons;
    int8_t stick_x;
    int8_t stick_y;
    uint8_t predicted;
};

void qarn_ih_reset(QarnInputHistory* h, int slot_count);
int qarn_ih_set_neutral(QarnInputHistory* h, int slot, const QarnInputFrame* frame);
// Put and promote leave an entry that holds a newer tick (the tick 128 later) as it is: they return 0 and count the
// refusal.
int qarn_ih_put(QarnInputHistory* h, int slot, const QarnInputFrame* frame);
int qarn_ih_get(const QarnInputHistory* h, int slot, uint32_t tick, QarnInputFrame* out);
// The newest tick any slot holds a frame of (0 with none held). A tick QARN_IH_TICKS or more behind it has lost its
// entries to newer ticks.
int qarn_ih_newest_tick(const QarnInputHistory* h, uint32_t* out);
// Store and return a frame for a tick whose remote input is missing: the last known input held, or an idle input on
// the last known pad.
int qarn_ih_invent_hold_last(QarnInputHistory* h, int slot, uint32_t tick, QarnInputFrame* out);
int qarn_ih_invent_idle(QarnInputHistory* h, int slot, uint32_t tick, QarnInputFrame* out);
// Replaces a (possibly invented) frame by the confirmed one.
int qarn_ih_promote(QarnInputHistory* h, int slot, const QarnInputFrame* frame);
void qarn_ih_frame_to_contract(const QarnInputFrame* frame, QarnContractInput* out);
