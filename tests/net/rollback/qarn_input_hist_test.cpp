// The input history (invented and promoted frames) and the input contract's replace decision.
#include "net/rollback/qarn_input_hist.h"

#include <gtest/gtest.h>

#include "net/qarn_input_contract.h"

namespace {

QarnInputFrame frame(uint32_t tick, uint16_t buttons, int8_t x = 0, int8_t y = 0, uint8_t kind = 1) {
    QarnInputFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.stick_x = x;
    f.stick_y = y;
    f.pad_kind = kind;
    f.valid = 1;
    return f;
}

TEST(netplay_input_history, reset_clamps_slot_count) {
    QarnInputHistory h;
    for (auto [asked, kept] : {std::pair{0, 1}, {-3, 1}, {4, 4}, {9, 8}}) {
        qarn_ih_reset(&h, asked);
        EXPECT_EQ(h.slot_count, kept) << asked;
        EXPECT_EQ(h.neutral[7].buttons, 0xFFFF);
    }
    QarnInputFrame f = frame(0, 0x1234);
    EXPECT_EQ(qarn_ih_put(&h, 8, &f), 0);
    f.valid = 0;
    EXPECT_EQ(qarn_ih_put(&h, 0, &f), 0);
}

TEST(netplay_input_history, invented_frames) {
    QarnInputHistory h;
    qarn_ih_reset(&h, 2);
    QarnInputFrame out{};
    // Nothing earlier: the neutral frame, predicted and valid.
    ASSERT_EQ(qarn_ih_invent_hold_last(&h, 1, 0, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(out.predicted, 1);
    EXPECT_EQ(out.valid, 1);

    QarnInputFrame known = frame(10, 0xFFFE, 40, -7, 2);
    known.aux1 = 9;
    ASSERT_EQ(qarn_ih_put(&h, 1, &known), 1);
    ASSERT_EQ(qarn_ih_invent_hold_last(&h, 1, 13, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFE);
    EXPECT_EQ(out.stick_x, 40);
    EXPECT_EQ(out.aux1, 9);
    EXPECT_EQ(out.tick, 13u);
    ASSERT_EQ(qarn_ih_invent_idle(&h, 1, 14, &out), 1);  // idle on the last known pad: the invented 13
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(out.stick_x, 0);
    EXPECT_EQ(out.pad_kind, 2);
    EXPECT_EQ(h.invented, 3u);

    // The only earlier frame is 128 back: its entry now holds another tick, so the neutral frame is used.
    qarn_ih_reset(&h, 2);
    known = frame(100, 0x0F0F);
    qarn_ih_put(&h, 0, &known);
    ASSERT_EQ(qarn_ih_invent_hold_last(&h, 0, 228, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(qarn_ih_get(&h, 0, 100, &out), 0);  // overwritten by 228
    EXPECT_EQ(qarn_ih_invent_hold_last(&h, 2, 5, &out), 0);

    // A frame invented for a tick the history no longer reaches (a replay from an old snapshot asks for one) is
    // returned, but the newer tick sharing its entry keeps its frame.
    const QarnInputFrame newest = frame(356, 0xDFFF, 12, -3, 1);
    ASSERT_EQ(qarn_ih_put(&h, 1, &newest), 1);
    ASSERT_EQ(qarn_ih_invent_idle(&h, 1, 228, &out), 1);
    EXPECT_EQ(out.tick, 228u);
    EXPECT_EQ(out.buttons, 0xFFFF);
    ASSERT_EQ(qarn_ih_get(&h, 1, 356, &out), 1);
    EXPECT_EQ(out.buttons, 0xDFFF);
    EXPECT_EQ(out.stick_x, 12);
    EXPECT_EQ(out.predicted, 0);
    ASSERT_EQ(qarn_ih_invent_hold_last(&h, 1, 100, &out), 1);
    EXPECT_EQ(qarn_ih_get(&h, 1, 356, &out), 1);
    EXPECT_EQ(qarn_ih_get(&h, 1, 100, &out), 0);

    // Promotion clears the predicted flag; put keeps whatever flag it is given.
    QarnInputFrame confirmed = frame(228, 0x00FF);
    confirmed.predicted = 1;
    ASSERT_EQ(qarn_ih_promote(&h, 0, &confirmed), 1);
    ASSERT_EQ(qarn_ih_get(&h, 0, 228, &out), 1);
    EXPECT_EQ(out.predicted, 0);
    EXPECT_EQ(out.buttons, 0x00FF);
    ASSERT_EQ(qarn_ih_put(&h, 0, &confirmed), 1);
    ASSERT_EQ(qarn_ih_get(&h, 0, 228, &out), 1);
    EXPECT_EQ(out.predicted, 1);

    QarnContractInput c{};
    qarn_ih_frame_to_contract(&confirmed, &c);
    EXPECT_EQ(c.tick, 228u);
    EXPECT_EQ(c.predicted, 1);
    qarn_ih_frame_to_contract(nullptr, &c);
    EXPECT_EQ(c.buttons, 0);
}

// Ticks t and t + 128 share an entry. A put or a promotion writes the same tick again or a newer one over it, and
// an empty entry; one of an older tick (a re-run reaching back past the history, a late input 128 behind) leaves the
// newer tick's frame as it is, returns 0 and is counted. A read of the older tick never returns the newer frame.
TEST(netplay_input_history, a_write_never_replaces_the_newer_tick_sharing_its_entry) {
    enum Op { kPut, kPromote };
    const struct {
        const char* name;
        Op op;
        bool held;           // the entry holds a frame of held_tick before the write
        uint32_t held_tick;  // with held
        uint32_t tick;       // the tick written
        int want;            // the write's result
    } cases[] = {
        {"put, empty entry", kPut, false, 0, 300, 1},
        {"put, same tick", kPut, true, 300, 300, 1},
        {"put, newer tick", kPut, true, 300, 428, 1},
        {"put, older tick", kPut, true, 428, 300, 0},
        {"put, 256 older", kPut, true, 556, 300, 0},
        {"promote, empty entry", kPromote, false, 0, 300, 1},
        {"promote, same tick", kPromote, true, 300, 300, 1},
        {"promote, newer tick", kPromote, true, 300, 428, 1},
        {"promote, older tick", kPromote, true, 428, 300, 0},
        {"promote, 256 older", kPromote, true, 556, 300, 0},
        {"put, newer across the wrap", kPut, true, 0xFFFFFFC0u, 0x40u, 1},
        {"put, older across the wrap", kPut, true, 0x40u, 0xFFFFFFC0u, 0},
        {"promote, older across the wrap", kPromote, true, 0x40u, 0xFFFFFFC0u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QarnInputHistory h;
        qarn_ih_reset(&h, 2);
        QarnInputFrame held = frame(c.held_tick, 0xAAAA, 17, -4, 2);
        held.predicted = 1;
        if (c.held) { ASSERT_EQ(qarn_ih_put(&h, 1, &held), 1); }
        const uint32_t promoted = h.promoted;
        QarnInputFrame w = frame(c.tick, 0x5555, -30, 9, 1);
        w.predicted = 1;
        EXPECT_EQ(c.op == kPut ? qarn_ih_put(&h, 1, &w) : qarn_ih_promote(&h, 1, &w), c.want);
        EXPECT_EQ(h.refused, c.want ? 0u : 1u);
        EXPECT_EQ(h.promoted, promoted + (c.op == kPromote && c.want ? 1u : 0u));
        QarnInputFrame out{};
        const bool newer_held = c.held && c.want == 0;
        // The tick written reads back as written, or not at all.
        out.buttons = 0x1234;
        const int read = qarn_ih_get(&h, 1, c.tick, &out);
        EXPECT_EQ(read, c.want);
        if (read) {
            EXPECT_EQ(out.buttons, 0x5555);
            EXPECT_EQ(out.stick_x, -30);
            EXPECT_EQ(out.pad_kind, 1);
            EXPECT_EQ(out.predicted, c.op == kPut ? 1 : 0);
        } else {
            EXPECT_EQ(out.buttons, 0x1234) << "out is untouched";
        }
        // The held tick keeps its frame when it is the newer one, and is gone when a newer tick replaced it.
        if (c.held) {
            const int kept = newer_held || c.held_tick == c.tick;
            const int still = qarn_ih_get(&h, 1, c.held_tick, &out);
            EXPECT_EQ(still, kept);
            if (newer_held && still) {
                EXPECT_EQ(out.buttons, 0xAAAA);
                EXPECT_EQ(out.stick_x, 17);
                EXPECT_EQ(out.stick_y, -4);
                EXPECT_EQ(out.pad_kind, 2);
                EXPECT_EQ(out.predicted, 1);
            }
        }
        // The other slot's entry of the same index is a different entry.
        EXPECT_EQ(qarn_ih_get(&h, 0, c.tick, &out), 0);
    }
}

// The newest tick any slot holds, however the entries were filled and whatever order the ticks came in; slots past
// the slot count do not count, and an empty history holds none.
TEST(netplay_input_history, newest_tick) {
    QarnInputHistory h;
    qarn_ih_reset(&h, 2);
    uint32_t newest = 7;
    EXPECT_EQ(qarn_ih_newest_tick(&h, &newest), 0);
    EXPECT_EQ(newest, 0u);
    EXPECT_EQ(qarn_ih_newest_tick(nullptr, &newest), 0);
    const struct {
        int slot;
        uint32_t tick;
        uint32_t newest;
    } steps[] = {{0, 0, 0}, {1, 300, 300}, {0, 200, 300}, {0, 428, 428}, {1, 429, 429}};
    for (const auto& s : steps) {
        const QarnInputFrame f = frame(s.tick, 0xFFFE);
        ASSERT_EQ(qarn_ih_put(&h, s.slot, &f), 1);
        ASSERT_EQ(qarn_ih_newest_tick(&h, &newest), 1) << s.tick;
        EXPECT_EQ(newest, s.newest) << s.tick;
    }
    QarnInputFrame out{};
    ASSERT_EQ(qarn_ih_invent_idle(&h, 0, 500, &out), 1);  // an invented frame is held too
    ASSERT_EQ(qarn_ih_newest_tick(&h, &newest), 1);
    EXPECT_EQ(newest, 500u);
    h.slot_count = 1;
    ASSERT_EQ(qarn_ih_newest_tick(&h, &newest), 1);
    EXPECT_EQ(newest, 500u);
    h.ring[1][0] = frame(640, 0xFFFF);  // a slot beyond the count
    ASSERT_EQ(qarn_ih_newest_tick(&h, &newest), 1);
    EXPECT_EQ(newest, 500u);
}

bool yes(void*) { return true; }
bool no(void*) { return false; }
bool yes3(void*, int, int, int, int) { return true; }

TEST(netplay_input_contract, replace_decisions) {
    QarnInputContractParams p;
    qarn_input_contract_params_init_defaults(&p);
    const QarnContractHooks hook1{nullptr, yes, nullptr, nullptr, nullptr, nullptr, nullptr};
    const QarnContractHooks hook5{nullptr, nullptr, nullptr, nullptr, nullptr, yes, nullptr};
    const QarnContractHooks hook3{nullptr, nullptr, nullptr, yes3, nullptr, nullptr, nullptr};
    const QarnContractHooks hook6{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, yes};
    const QarnContractHooks none{nullptr, no, no, nullptr, no, no, no};
    struct Case {
        const char* name;
        QarnContractInput held, incoming;
        int tolerant;
        const QarnContractHooks* hooks;
        int want;
    };
    const Case cases[] = {
        {"equal", {5, 0xFFFF, 30, 0, 1}, {5, 0xFFFF, 30, 0, 0}, 0, nullptr, 2},
        {"equal, hook 1 on a prediction", {5, 0xFFFF, 30, 0, 1}, {5, 0xFFFF, 30, 0, 0}, 0, &hook1, 1},
        {"release", {5, 0xFFFF, 90, 0, 0}, {5, 0xFFFF, 0, 0, 0}, 0, nullptr, 0},
        {"release, tolerant", {5, 0xFFFF, 90, 0, 0}, {5, 0xFFFF, 0, 0, 0}, 1, nullptr, 0},
        {"synthetic held reading", {5, 0xFFFF, 85, 0, 0}, {5, 0xFFFF, 80, 0, 0}, 1, nullptr, 0},
        {"jitter, tolerant", {5, 0xFFFF, 60, 20, 0}, {5, 0xFFFF, 62, 18, 0}, 1, nullptr, 5},
        {"drift, tolerant", {5, 0xFFFF, 40, 20, 0}, {5, 0xFFFF, 30, 28, 0}, 1, nullptr, 6},
        {"dash gate crossed, tolerant", {5, 0xFFFF, 60, 20, 0}, {5, 0xFFFF, 50, 28, 0}, 1, nullptr, 0},
        {"too far, tolerant", {5, 0xFFFF, 30, 20, 0}, {5, 0xFFFF, 45, 20, 0}, 1, nullptr, 0},
        {"prediction, tolerant, no hooks", {5, 0xFFFF, 60, 20, 1}, {5, 0xFFFF, 62, 18, 0}, 1, nullptr, 0},
        {"prediction, hook 5", {5, 0xFFFF, 60, 20, 1}, {5, 0xFFFF, 62, 18, 0}, 1, &hook5, 7},
        {"hook 3", {5, 0xFFFF, 60, 20, 1}, {5, 0xFFFF, 62, 18, 0}, 1, &hook3, 4},
        {"buttons, tolerant", {5, 0xFFFF, 60, 20, 0}, {5, 0xFFFE, 60, 20, 0}, 1, nullptr, 0},
        {"dash flip", {5, 0xFFFF, 60, 0, 0}, {5, 0xFFFF, -60, 0, 0}, 0, nullptr, 0},
        {"small move, normal", {5, 0xFFFF, 40, 0, 0}, {5, 0xFFFF, 48, 0, 0}, 0, nullptr, 9},
        {"large move, normal", {5, 0xFFFF, 40, 0, 0}, {5, 0xFFFF, 60, 0, 0}, 0, nullptr, 0},
        {"large move, hook 6", {5, 0xFFFF, 40, 0, 0}, {5, 0xFFFF, 60, 0, 0}, 0, &hook6, 8},
        {"hooks that say no", {5, 0xFFFF, 40, 0, 0}, {5, 0xFFFF, 48, 0, 0}, 0, &none, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qarn_input_contract_stick_replace_decide(&c.held, &c.incoming, c.tolerant, &p, c.hooks), c.want)
            << c.name;
}

TEST(netplay_input_contract, stick_rules) {
    QarnInputContractParams p;
    qarn_input_contract_params_init_defaults(&p);
    EXPECT_FALSE(qarn_input_contract_stick_looks_analog(12, -12, &p));  // inside the dead zone
    EXPECT_TRUE(qarn_input_contract_stick_looks_analog(13, 0, &p));
    EXPECT_FALSE(qarn_input_contract_stick_looks_analog(-85, 20, &p));  // synthetic
    EXPECT_TRUE(qarn_input_contract_stick_looks_analog(-128, 0, &p));
    p.synthetic = 0;
    EXPECT_TRUE(qarn_input_contract_stick_looks_analog(85, 0, &p));
    qarn_input_contract_params_init_defaults(&p);

    EXPECT_TRUE(qarn_input_contract_stick_same_analog_intent(50, 5, 60, -5, &p));    // Y below the floor
    EXPECT_FALSE(qarn_input_contract_stick_same_analog_intent(50, 9, 60, -9, &p));   // Y flipped
    EXPECT_FALSE(qarn_input_contract_stick_same_analog_intent(50, 0, -8, 30, &p));   // X flipped
    EXPECT_TRUE(qarn_input_contract_stick_same_analog_intent(50, 0, -7, 30, &p));

    EXPECT_TRUE(qarn_input_contract_stick_dash_gate_disagree_x(56, 55, &p));
    EXPECT_FALSE(qarn_input_contract_stick_dash_gate_disagree_x(56, 100, &p));
    EXPECT_TRUE(qarn_input_contract_stick_dash_gate_disagree_x(-128, 100, &p));
    p.dash_gate = 0;
    EXPECT_FALSE(qarn_input_contract_stick_dash_gate_disagree_x(-128, 100, &p));
    qarn_input_contract_params_init_defaults(&p);

    struct Sig {
        QarnContractInput h, c;
        int saturation;
        bool want;
        int klass;
    };
    const Sig sigs[] = {
        {{0, 1, 0, 0, 0}, {0, 2, 0, 0, 0}, 0, true, QARN_CORRECTION_BUTTONS},
        {{0, 1, 0, 85, 0}, {0, 1, 10, 20, 0}, 1, false, QARN_CORRECTION_RELEASE},  // synthetic Y against a real one
        {{0, 1, 0, 85, 0}, {0, 1, 10, 20, 0}, 0, true, QARN_CORRECTION_RELEASE},
        {{0, 1, 5, 5, 0}, {0, 1, 13, 0, 0}, 0, true, QARN_CORRECTION_OTHER},       // press out of centre
        {{0, 1, 5, 5, 0}, {0, 1, 20, 0, 0}, 0, true, QARN_CORRECTION_PRESS},
        {{0, 1, 5, 5, 0}, {0, 1, 13, 0, 0}, 1, false, QARN_CORRECTION_OTHER},      // within the press box
        {{0, 1, 50, 30, 0}, {0, 1, 52, 29, 0}, 0, false, QARN_CORRECTION_JITTER},
        {{0, 1, 50, 30, 0}, {0, 1, 60, 22, 0}, 0, false, QARN_CORRECTION_DRIFT},
        {{0, 1, 50, 30, 0}, {0, 1, 70, 30, 0}, 0, true, QARN_CORRECTION_OTHER},
        {{0, 1, 20, 0, 0}, {0, 1, 70, 0, 0}, 0, true, QARN_CORRECTION_OTHER},      // jump beyond the limit
    };
    for (size_t i = 0; i < std::size(sigs); i++) {
        EXPECT_EQ(qarn_input_contract_correction_is_significant(&sigs[i].h, &sigs[i].c, sigs[i].saturation, &p),
                  sigs[i].want)
            << i;
        EXPECT_EQ(qarn_input_contract_classify_correction(&sigs[i].h, &sigs[i].c, &p), sigs[i].klass) << i;
    }
    EXPECT_TRUE(qarn_input_contract_correction_is_significant(nullptr, &sigs[0].c, 0, &p));
    EXPECT_FALSE(qarn_input_contract_stick_replace_is_release(nullptr, &sigs[0].c, &p));
}

}  // namespace
