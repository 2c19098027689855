#include "net/rollback/qarn_input_hist.h"

#include <cstring>

namespace {

bool slot_ok(const QarnInputHistory* h, int slot) { return h && slot >= 0 && slot < h->slot_count; }

// A tick older than the history's reach shares its entry with a newer tick: that tick's frame stays.
bool holds_newer(const QarnInputFrame& entry, uint32_t tick) { return entry.valid && int32_t(entry.tick - tick) > 0; }

// The entry a frame of `tick` goes to, or null (the refusal counted) when it holds a newer tick.
QarnInputFrame* writable_entry(QarnInputHistory* h, int slot, uint32_t tick) {
    QarnInputFrame& entry = h->ring[slot][tick % QARN_IH_TICKS];
    if (!holds_newer(entry, tick)) return &entry;
    h->refused++;
    return nullptr;
}

// What a pad reports: everything of a frame but its tick and flags.
void copy_pad(QarnInputFrame& d, const QarnInputFrame& s) {
    d.buttons = s.buttons;
    d.stick_x = s.stick_x;
    d.stick_y = s.stick_y;
    d.pad_kind = s.pad_kind;
    d.aux1 = s.aux1;
    d.aux2 = s.aux2;
}

int invent(QarnInputHistory* h, int slot, uint32_t tick, QarnInputFrame* out, bool hold_last) {
    if (!slot_ok(h, slot)) return 0;
    QarnInputFrame f{};
    copy_pad(f, h->neutral[slot]);
    f.tick = tick;
    f.predicted = 1;
    f.valid = 1;
    for (uint32_t j = 1; j <= tick && j <= QARN_IH_TICKS - 1; j++) {
        const QarnInputFrame& e = h->ring[slot][(tick - j) % QARN_IH_TICKS];
        if (!e.valid || e.tick != tick - j) continue;
        if (hold_last) copy_pad(f, e);
        f.pad_kind = e.pad_kind;
        break;
    }
    QarnInputFrame& entry = h->ring[slot][tick % QARN_IH_TICKS];
    if (!holds_newer(entry, tick)) entry = f;
    h->invented++;
    if (out) *out = f;
    return 1;
}

}  // namespace

void qarn_ih_reset(QarnInputHistory* h, int slot_count) {
    if (!h) return;
    std::memset(h, 0, sizeof *h);
    for (QarnInputFrame& n : h->neutral) n.buttons = 0xFFFF;
    h->slot_count = slot_count < 1 ? 1 : slot_count > QARN_MAX_SLOTS ? QARN_MAX_SLOTS : slot_count;
}

int qarn_ih_set_neutral(QarnInputHistory* h, int slot, const QarnInputFrame* frame) {
    if (!h || !frame || slot < 0 || slot >= QARN_MAX_SLOTS) return 0;
    QarnInputFrame n{};
    copy_pad(n, *frame);
    h->neutral[slot] = n;
    return 1;
}

int qarn_ih_put(QarnInputHistory* h, int slot, const QarnInputFrame* frame) {
    if (!slot_ok(h, slot) || !frame || !frame->valid) return 0;
    QarnInputFrame* e = writable_entry(h, slot, frame->tick);
    if (!e) return 0;
    *e = *frame;
    e->valid = 1;
    return 1;
}

int qarn_ih_get(const QarnInputHistory* h, int slot, uint32_t tick, QarnInputFrame* out) {
    if (!slot_ok(h, slot)) return 0;
    const QarnInputFrame& e = h->ring[slot][tick % QARN_IH_TICKS];
    if (!e.valid || e.tick != tick) return 0;
    if (out) *out = e;
    return 1;
}

int qarn_ih_newest_tick(const QarnInputHistory* h, uint32_t* out) {
    if (!h) return 0;
    int found = 0;
    uint32_t newest = 0;
    for (int slot = 0; slot < h->slot_count; slot++)
        for (const QarnInputFrame& e : h->ring[slot])
            if (e.valid && (!found || e.tick > newest)) {
                newest = e.tick;
                found = 1;
            }
    if (out) *out = newest;
    return found;
}

int qarn_ih_invent_hold_last(QarnInputHistory* h, int slot, uint32_t tick, QarnInputFrame* out) {
    return invent(h, slot, tick, out, true);
}

int qarn_ih_invent_idle(QarnInputHistory* h, int slot, uint32_t tick, QarnInputFrame* out) {
    return invent(h, slot, tick, out, false);
}

int qarn_ih_promote(QarnInputHistory* h, int slot, const QarnInputFrame* frame) {
    if (!slot_ok(h, slot) || !frame || !frame->valid) return 0;
    QarnInputFrame* e = writable_entry(h, slot, frame->tick);
    if (!e) return 0;
    copy_pad(*e, *frame);
    e->tick = frame->tick;
    e->predicted = 0;
    e->valid = 1;
    h->promoted++;
    return 1;
}

void qarn_ih_frame_to_contract(const QarnInputFrame* frame, QarnContractInput* out) {
    if (!out) return;
    *out = QarnContractInput{};
    if (!frame) return;
    out->tick = frame->tick;
    out->buttons = frame->buttons;
    out->stick_x = frame->stick_x;
    out->stick_y = frame->stick_y;
    out->predicted = frame->predicted ? 1 : 0;
}
