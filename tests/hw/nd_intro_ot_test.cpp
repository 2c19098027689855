// Intro ordering-table hints: only word addresses in the intro's window are kept, and tagged entries win.
#include "hw/nd_intro_ot.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

TEST(widescreen_intro_ot, tagged_entries_win_over_the_last_batch) {
    psx_nd_note_wood_batch_ot(0x800F0100u);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0100u);
    psx_nd_note_wood_batch_ot_tagged(0x800F0200u, tag("BOX_"));
    psx_nd_note_wood_batch_ot_tagged(0x800F0300u, tag("GLOW"));
    psx_nd_note_wood_batch_ot_tagged(0x800F0400u, tag("TEXT"));  // another tag: only the batch entry
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0300u);
    psx_nd_note_wood_batch_ot_tagged(0x800F0500u, tag("CODE"));
    psx_nd_note_wood_batch_ot(0x800F0600u);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0500u);
}

TEST(widescreen_intro_ot, addresses_outside_the_window_or_unaligned_are_ignored) {
    const uint32_t batch = psx_nd_wood_batch_ot(), sibling = psx_nd_sibling_ot_hint();
    for (uint32_t bad : {0x800F8000u, 0x800F0002u, 0x800EFFFCu, 0x000F0000u}) {
        psx_nd_note_sibling_ot_hint(bad);
        psx_nd_note_wood_batch_ot_tagged(bad, tag("CODE"));
        psx_nd_note_wood_batch_ot(bad);
    }
    EXPECT_EQ(psx_nd_sibling_ot_hint(), sibling);
    EXPECT_EQ(psx_nd_wood_batch_ot(), batch);
    psx_nd_note_sibling_ot_hint(0x800F7FFCu);
    EXPECT_EQ(psx_nd_sibling_ot_hint(), 0x800F7FFCu);
}

}  // namespace
