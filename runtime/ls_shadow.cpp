// The load/store trace and its owner-based record and replay.
#include "runtime/ls_shadow.h"

#include <cstring>

int32_t g_ls_mode = 0;
int32_t g_ls_replay_active = 0;
int32_t g_ls_suppress_record = 0;

namespace {

constexpr uint32_t kTraceCap = 65536;

struct TraceEntry {
    uint8_t write;
    uint8_t tag;
    uint32_t address;
    uint32_t value;
};

struct LsShadow {
    TraceEntry trace[kTraceCap];
    uint32_t count, cursor;
    bool overflow, unreplayable, replay_done, mismatch, saw_exception, device;
    int32_t owner;  // 0 none, 1 recording, 2 replaying
    int32_t m_kind;
    uint32_t m_pc, m_addr, m_exp, m_act, cur_pc;
};

LsShadow s_ls;

bool is_device(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    return (p & 0x1F800000u) && !(p >= 0x1F800000u && p < 0x1F800400u) && p < 0x1FC00000u;
}

void append(bool write, uint32_t address, uint8_t tag, uint32_t value) {
    if (s_ls.count >= kTraceCap) {
        s_ls.overflow = true;
        return;
    }
    if (is_device(address)) s_ls.device = true;
    s_ls.trace[s_ls.count++] = TraceEntry{(uint8_t)write, tag, address, value};
}

void note_mismatch(int32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    if (s_ls.mismatch) return;
    s_ls.mismatch = true;
    s_ls.m_kind = kind;
    s_ls.m_pc = s_ls.cur_pc;
    s_ls.m_addr = address;
    s_ls.m_exp = expected;
    s_ls.m_act = actual;
}

}  // namespace

extern "C" {

uint32_t ls_read_hook(uint32_t address, uint8_t tag, uint32_t value) {
    if (g_ls_mode == 1) {
        append(false, address, tag, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_ls.cursor >= s_ls.count) {
        s_ls.replay_done = true;
        return 0;
    }
    const TraceEntry& e = s_ls.trace[s_ls.cursor];
    if (!e.write && e.tag == tag && e.address == address) {
        s_ls.cursor++;
        return e.value;
    }
    note_mismatch(1, address, address, e.address);
    return 0;
}

void ls_write_hook(uint32_t address, uint8_t tag, uint32_t value) {
    if (g_ls_mode == 1) {
        append(true, address, tag, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_ls.cursor >= s_ls.count) {
        s_ls.replay_done = true;
        return;
    }
    const TraceEntry& e = s_ls.trace[s_ls.cursor];
    if (e.write && e.tag == tag && e.address == address) {
        s_ls.cursor++;
        if (e.value != value) note_mismatch(3, address, value, e.value);
        return;
    }
    note_mismatch(2, address, address, e.address);
}

void ls_shadow_record_unreplayable(void) { s_ls.unreplayable = true; }

void ls_note_exception_entry(void) {
    if (s_ls.owner == 1) s_ls.saw_exception = true;
}

void ls_suppress_begin(void) { g_ls_suppress_record++; }
void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

int32_t ls_shadow_record_begin(void) {
    if (s_ls.owner || g_ls_mode || g_ls_replay_active) return 0;
    s_ls.count = s_ls.cursor = 0;
    s_ls.overflow = s_ls.unreplayable = s_ls.replay_done = s_ls.mismatch = s_ls.saw_exception = s_ls.device = false;
    s_ls.owner = 1;
    g_ls_mode = 1;
    return 1;
}

int32_t ls_shadow_record_end(uint32_t* count, int32_t* saw_exception, int32_t* touched_device) {
    if (s_ls.owner != 1) return 0;
    if (count) *count = s_ls.count;
    if (saw_exception) *saw_exception = s_ls.saw_exception;
    if (touched_device) *touched_device = s_ls.device;
    g_ls_mode = 0;
    s_ls.owner = 0;
    return !s_ls.overflow && !s_ls.unreplayable;
}

int32_t ls_shadow_replay_begin(void) {
    if (s_ls.owner || g_ls_mode || g_ls_replay_active || s_ls.overflow || s_ls.unreplayable) return 0;
    s_ls.cursor = 0;
    s_ls.mismatch = s_ls.replay_done = false;
    s_ls.m_kind = 0;
    s_ls.owner = 2;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    return 1;
}

int32_t ls_shadow_replay_end(uint32_t* cursor, int32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                             uint32_t* actual) {
    if (s_ls.owner != 2) return 0;
    if (cursor) *cursor = s_ls.cursor;
    if (kind) *kind = s_ls.m_kind;
    if (pc) *pc = s_ls.m_pc;
    if (address) *address = s_ls.m_addr;
    if (expected) *expected = s_ls.m_exp;
    if (actual) *actual = s_ls.m_act;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls.owner = 0;
    return !s_ls.mismatch && !s_ls.replay_done && s_ls.cursor == s_ls.count;
}

void ls_shadow_abort(void) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls.owner = 0;
    s_ls.saw_exception = false;
}

void ls_shadow_set_pc(uint32_t pc) { s_ls.cur_pc = pc; }

}  // extern "C"
