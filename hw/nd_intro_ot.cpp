// Intro ordering-table hints: remembered for the process, never reset.
#include "hw/nd_intro_ot.h"

#include <initializer_list>

namespace {

struct IntroOt {
    uint32_t batch, code, glow, box, sibling;
};
IntroOt s_ot = {};

constexpr uint32_t tag_of(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

// The intro sorts into a 32 KiB window of cached main RAM; entries are words.
bool accepted(uint32_t address) { return address >= 0x800F0000u && address <= 0x800F7FFFu && address % 4 == 0; }

}  // namespace

extern "C" {

void psx_nd_note_wood_batch_ot(uint32_t address) {
    if (accepted(address)) s_ot.batch = address;
}

void psx_nd_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag) {
    if (!accepted(address)) return;
    s_ot.batch = address;
    if (tag == tag_of("CODE")) s_ot.code = address;
    else if (tag == tag_of("GLOW")) s_ot.glow = address;
    else if (tag == tag_of("BOX_")) s_ot.box = address;
}

uint32_t psx_nd_wood_batch_ot(void) {
    for (uint32_t a : {s_ot.code, s_ot.glow, s_ot.box})
        if (a) return a;
    return s_ot.batch;
}

void psx_nd_note_sibling_ot_hint(uint32_t address) {
    if (accepted(address)) s_ot.sibling = address;
}

uint32_t psx_nd_sibling_ot_hint(void) { return s_ot.sibling; }

}  // extern "C"
