// The rollback episode controller: creation clamps, sealing and extension, peer seal rows, convergence, and episodes
// of a toy deterministic game whose remote input arrives late and is predicted in the meantime.
#include "net/rollback/qarn_rollback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "net/rollback/rbe_snap_ring.h"

namespace {

// Input rows served to the controller: one frame per (slot, tick), absent when not in the map.
struct Rows {
    std::map<std::pair<int, uint32_t>, QarnInputFrame> frames;
    static bool get(void* user, int slot, uint32_t tick, QarnInputFrame* out) {
        auto* r = static_cast<Rows*>(user);
        auto it = r->frames.find({slot, tick});
        if (it == r->frames.end()) return false;
        *out = it->second;
        return true;
    }
    void put(int slot, uint32_t tick, uint16_t buttons, bool predicted = false) {
        QarnInputFrame f{};
        f.tick = tick;
        f.buttons = buttons;
        f.valid = 1;
        f.predicted = predicted;
        frames[{slot, tick}] = f;
    }
};

int load_ok(void*, uint32_t) { return 1; }
int advance_ok(void*) { return 1; }

QarnRollbackCallbacks callbacks(void* user, bool (*get)(void*, int, uint32_t, QarnInputFrame*)) {
    QarnRollbackCallbacks cb{};
    cb.user = user;
    cb.load_state = load_ok;
    cb.advance_sim = advance_ok;
    cb.get_input_row = get;
    return cb;
}

TEST(rollback_controller, creation_clamps) {
    Rows rows;
    const QarnRollbackCallbacks cb = callbacks(&rows, Rows::get);
    struct Case {
        QarnRollbackConfig in;
        bool ok;
        uint32_t slots, seal_limit_probe_ok, runway, slack;
    };
    // local, delay, seal limit, slots, runway, slack, light depth, seat mask
    const Case cases[] = {
        {{0, 2, 0, 0, 24, 0, 24, 0}, true, 2, 1, 24, 2},
        {{3, 2, 0, 2, 24, 0, 24, 0}, false, 0, 0, 0, 0},
        {{2, 2, 100, 2, 40, 0, 0, 0}, true, 2, 1, 32, 2},  // observer
        {{0, 2, 64, 9, 0, 0, 0, 0}, true, 8, 1, 0, 0},
        {{0, 2, 64, 2, 10, 0xFFFFFFFFu, 0, 0}, true, 2, 1, 10, 0},
        {{0, 2, 64, 2, 10, 30, 0, 0}, true, 2, 1, 10, 8},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        QarnRollback* rb = qarn_rb_create(&cases[i].in, &cb);
        ASSERT_EQ(rb != nullptr, cases[i].ok) << i;
        if (!rb) continue;
        EXPECT_EQ(qarn_rb_get_tip_runway(rb), cases[i].runway) << i;
        EXPECT_EQ(qarn_rb_get_tip_seal_slack(rb), cases[i].slack) << i;
        EXPECT_EQ(qarn_rb_is_observer(rb), cases[i].in.local_slot == cases[i].slots) << i;
        // A seal limit outside 1..64 is 64: a span of 64 seals, 65 does not.
        qarn_rb_seal_inputs(rb, 100, 163);
        EXPECT_TRUE(qarn_rb_inputs_sealed(rb)) << i;
        EXPECT_EQ(qarn_rb_get_seal_span(rb), 64u);
        qarn_rb_seal_inputs(rb, 100, 164);
        EXPECT_FALSE(qarn_rb_inputs_sealed(rb)) << i;
        qarn_rb_destroy(rb);
    }
    QarnRollbackConfig c{0, 2, 0, 2, 24, 0, 0, 0};
    QarnRollbackCallbacks missing = cb;
    missing.get_input_row = nullptr;
    EXPECT_EQ(qarn_rb_create(&c, &missing), nullptr);
    EXPECT_EQ(qarn_rb_get_light_tip_max_depth(nullptr), 16u);
    EXPECT_EQ(qarn_rb_get_corrected_slot(nullptr), -1);
}

TEST(rollback_controller, sealing_peer_rows_and_convergence) {
    Rows rows;
    const QarnRollbackCallbacks cb = callbacks(&rows, Rows::get);
    const QarnRollbackConfig c{0, 2, 0, 3, 24, 0, 24, 0};
    QarnRollback* rb = qarn_rb_create(&c, &cb);
    for (uint32_t t = 10; t <= 20; t++) {
        rows.put(0, t, 0xFFF0, t > 15);   // the local slot's rows are taken whatever their flags
        rows.put(1, t, 0xFF00, t > 14);   // slot 1: confirmed through 14, predicted after
    }
    QarnRbEpisode ep{(1u << 3) | 0, 12, 10, 14, 1, 1, 0, 0};
    qarn_rb_begin_episode(rb, &ep);
    EXPECT_EQ(qarn_rb_get_phase(rb), uint32_t(QARN_RB_BEGUN));
    EXPECT_FALSE(qarn_rb_recommend_light_tip(rb));  // span 4 with no convergence yet
    qarn_rb_seal_inputs(rb, 10, 18);
    ASSERT_TRUE(qarn_rb_inputs_sealed(rb));
    EXPECT_EQ(qarn_rb_get_target_tick(rb), 18u);
    QarnInputFrame f{};
    EXPECT_EQ(qarn_rb_get_sealed_frame(rb, 0, 17, &f), 1);
    EXPECT_EQ(f.predicted, 1);
    EXPECT_EQ(qarn_rb_get_sealed_frame(rb, 1, 16, &f), 0);  // a predicted remote row stays empty
    EXPECT_FALSE(qarn_rb_seat_row_authoritative(rb, 1, 16));
    EXPECT_TRUE(qarn_rb_seat_row_authoritative(rb, 1, 14));
    EXPECT_EQ(qarn_rb_get_sealed_frame(rb, 2, 12, &f), 0);  // slot 2 has no rows at all
    EXPECT_EQ(qarn_rb_expected_peer_mask(rb), 0b110u);
    EXPECT_FALSE(qarn_rb_all_peer_seal_rows_complete(rb));

    // Slot 1's peer delivers its rows: confirmed ones fill the gaps, a predicted one never replaces a confirmed copy.
    QarnInputFrame peer_rows[9] = {};
    for (uint32_t i = 0; i < 9; i++) {
        peer_rows[i].buttons = 0xAAAA;
        peer_rows[i].valid = 1;
        peer_rows[i].predicted = i == 2;  // tick 12, which this side holds confirmed
    }
    EXPECT_FALSE(qarn_rb_apply_peer_seal_rows(rb, 99, 10, 18, 1, 0, peer_rows, 9));  // another epoch
    EXPECT_FALSE(qarn_rb_apply_peer_seal_rows(rb, ep.epoch_id, 11, 18, 1, 0, peer_rows, 9));  // another base
    EXPECT_FALSE(qarn_rb_apply_peer_seal_rows(rb, ep.epoch_id, 10, 17, 1, 0, peer_rows, 9));  // peer target behind
    ASSERT_TRUE(qarn_rb_apply_peer_seal_rows(rb, ep.epoch_id, 10, 18, 1, 0, peer_rows, 9));
    EXPECT_EQ(qarn_rb_get_sealed_frame(rb, 1, 12, &f), 1);
    EXPECT_EQ(f.buttons, 0xFF00);
    EXPECT_EQ(qarn_rb_get_sealed_frame(rb, 1, 16, &f), 1);
    EXPECT_EQ(f.buttons, 0xAAAA);
    EXPECT_EQ(f.tick, 16u);
    EXPECT_TRUE(qarn_rb_peer_seal_rows_complete(rb, 1));
    EXPECT_FALSE(qarn_rb_all_peer_seal_rows_complete(rb));  // slot 2 still missing
    uint32_t n = 0;
    QarnInputFrame chunk[24];
    ASSERT_TRUE(qarn_rb_export_seal_rows_chunk(rb, 1, 7, 24, chunk, &n));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(chunk[1].tick, 18u);
    ASSERT_TRUE(qarn_rb_apply_peer_seal_rows(rb, ep.epoch_id, 10, 20, 2, 0, peer_rows, 9));  // extends to 20
    EXPECT_EQ(qarn_rb_get_target_tick(rb), 20u);
    EXPECT_FALSE(qarn_rb_all_peer_seal_rows_complete(rb));  // rows 19 and 20 of slot 2 not delivered yet
    ASSERT_TRUE(qarn_rb_apply_peer_seal_rows(rb, ep.epoch_id, 10, 20, 2, 9, peer_rows, 2));
    ASSERT_TRUE(qarn_rb_apply_peer_seal_rows(rb, ep.epoch_id, 10, 20, 1, 9, peer_rows, 2));
    EXPECT_TRUE(qarn_rb_all_peer_seal_rows_complete(rb));

    // Extension: refused past the seal limit, covered targets only move verify back to replay.
    qarn_rb_set_phase(rb, QARN_RB_VERIFY);
    EXPECT_FALSE(qarn_rb_can_extend_target(rb, 10 + 64));
    EXPECT_TRUE(qarn_rb_extend_target(rb, 15));
    EXPECT_EQ(qarn_rb_get_phase(rb), uint32_t(QARN_RB_REPLAY));
    EXPECT_EQ(qarn_rb_get_target_tick(rb), 20u);
    EXPECT_FALSE(qarn_rb_enter_tip_hold(rb));  // only from verify
    qarn_rb_on_post_diverge(rb);
    EXPECT_TRUE(qarn_rb_enter_tip_hold(rb));
    EXPECT_EQ(qarn_rb_resolved_through(rb), 20u);
    qarn_rb_on_post_match(rb);
    EXPECT_FALSE(qarn_rb_extend_target(rb, 21));  // converged episodes do not grow
    qarn_rb_demote_resolved_through(rb, 15);
    EXPECT_EQ(qarn_rb_resolved_through(rb), 15u);
    qarn_rb_set_peer_convergence(rb, 12);
    EXPECT_EQ(qarn_rb_resolved_through(rb), 15u);
    qarn_rb_session_reset(rb);
    EXPECT_EQ(qarn_rb_get_phase(rb), 0u);
    EXPECT_EQ(qarn_rb_resolved_through(rb), 15u);  // kept across a reset
    EXPECT_FALSE(qarn_rb_inputs_sealed(rb));

    // Light-tip marking.
    QarnRbEpisode peer_ep{8, 30, 30, 31, -1, 0, 1, 0};
    qarn_rb_begin_episode(rb, &peer_ep);
    EXPECT_FALSE(qarn_rb_recommend_light_tip(rb));  // from a peer: never
    QarnRbEpisode own{8, 30, 30, 35, -1, 0, 0, 0};
    qarn_rb_begin_episode(rb, &own);
    EXPECT_TRUE(qarn_rb_recommend_light_tip(rb));  // load at or after the convergence tick
    EXPECT_TRUE(qarn_rb_is_light_tip_candidate(10, 12, 0));
    EXPECT_FALSE(qarn_rb_is_light_tip_candidate(10, 13, 0));
    EXPECT_FALSE(qarn_rb_is_light_tip_candidate(10, 27, 5));
    EXPECT_EQ(qarn_rb_suggest_target(rb, 40, 38), 42u);
    EXPECT_EQ(qarn_rb_suggest_target(rb, 0xFFFFFFFFu, 0), 0xFFFFFFFFu);

    uint32_t ev[7] = {1, 2, 3, 4, 5, 6, 7}, got[7];
    for (int i = 0; i < 9; i++) qarn_rb_enqueue_event(rb, ev);
    int drained = 0;
    while (qarn_rb_drain_next_event(rb, got)) drained++;
    EXPECT_EQ(drained, 7);
    qarn_rb_destroy(rb);
}

// A toy game: its state folds both players' buttons into a hash each tick (sticks do not matter to it). The remote
// player's true input arrives three ticks late; until then it is predicted by holding the last one. A prediction
// whose correction the input contract rejects starts an episode: load the snapshot of the mismatch tick, seal the
// inputs, replay to the tip. At the end the state must equal a run that knew every input in time.
struct ToyGame {
    static constexpr uint32_t kTicks = 400;
    static constexpr uint32_t kLatency = 3;
    uint32_t state = 0x12345678;
    QarnInputHistory history;
    RbeSnapRing* ring = rbe_snap_ring_create(40);
    QarnRollback* rb = nullptr;
    uint32_t episodes = 0, silent_replacements = 0, last_target = 0;

    static uint32_t step(uint32_t h, uint16_t a, uint16_t b) {
        h ^= uint32_t(a) << 16 | b;
        h *= 16777619u;
        return h ^ (h >> 13);
    }
    static QarnInputFrame truth(int slot, uint32_t t) {
        QarnInputFrame f{};
        f.tick = t;
        // Buttons change now and then; the stick jitters a little every tick.
        f.buttons = uint16_t(0xFFFF ^ ((t / (slot ? 23 : 17)) % 3 == 1 ? 0x0040 : 0) ^ (t % 41 == 5 ? 0x8 : 0));
        f.stick_x = int8_t(40 + int(t % 3));
        f.stick_y = int8_t(20);
        f.valid = 1;
        f.pad_kind = 1;
        return f;
    }
    static bool get_row(void* user, int slot, uint32_t tick, QarnInputFrame* out) {
        return qarn_ih_get(&static_cast<ToyGame*>(user)->history, slot, tick, out) == 1;
    }
    static int write_state(void* user, uint32_t, uint8_t** buf, uint64_t* cap, uint64_t* size) {
        if (*cap < 4) {
            *buf = static_cast<uint8_t*>(std::realloc(*buf, 4));
            *cap = 4;
        }
        std::memcpy(*buf, &static_cast<ToyGame*>(user)->state, 4);
        *size = 4;
        return 1;
    }

    ToyGame() {
        qarn_ih_reset(&history, 2);
        QarnRollbackConfig c{0, 2, 0, 2, 24, 0, 24, 0};
        QarnRollbackCallbacks cb = callbacks(this, get_row);
        cb.hooks.hook5 = [](void*) { return true; };  // the host's promote gate: a prediction may be replaced
        rb = qarn_rb_create(&c, &cb);
    }
    ~ToyGame() {
        qarn_rb_destroy(rb);
        rbe_snap_ring_destroy(ring);
    }
    void simulate(uint32_t t) {
        QarnInputFrame mine{}, theirs{};
        qarn_ih_get(&history, 0, t, &mine);
        if (!qarn_ih_get(&history, 1, t, &theirs)) qarn_ih_invent_hold_last(&history, 1, t, &theirs);
        state = step(state, mine.buttons, theirs.buttons);
    }
    // The remote input of tick t arrives while the game is about to simulate `tip`.
    void arrive(uint32_t t, uint32_t tip) {
        QarnInputFrame incoming = truth(1, t), held{};
        if (!qarn_ih_get(&history, 1, t, &held)) {  // not simulated with a guess yet
            qarn_ih_put(&history, 1, &incoming);
            return;
        }
        QarnContractInput h{}, c{};
        qarn_ih_frame_to_contract(&held, &h);
        qarn_ih_frame_to_contract(&incoming, &c);
        const int decision = qarn_rb_decide_stick_replace(rb, &h, &c, 1);
        qarn_ih_promote(&history, 1, &incoming);
        if (decision >= 2) {
            silent_replacements++;
            return;
        }
        // Re-invent the later guesses from the corrected input before sealing them.
        for (uint32_t k = t + 1; k < tip; k++) {
            QarnInputFrame f{};
            if (qarn_ih_get(&history, 1, k, &f) && f.predicted) qarn_ih_invent_hold_last(&history, 1, k, nullptr);
        }
        episodes++;
        QarnRbEpisode ep{episodes << 3, t, t, tip - 1, 1, 1, 0, 0};
        qarn_rb_begin_episode(rb, &ep);
        qarn_rb_seal_inputs(rb, t, tip - 1);
        ASSERT_TRUE(qarn_rb_inputs_sealed(rb));
        qarn_rb_set_phase(rb, QARN_RB_REPLAY);
        uint64_t size = 0;
        const uint8_t* snap = rbe_snap_ring_peek(ring, t, &size);
        ASSERT_NE(snap, nullptr) << t;
        std::memcpy(&state, snap, 4);
        for (uint32_t k = t; k < tip; k++) {
            rbe_snap_ring_capture(ring, k, write_state, this);
            QarnInputFrame mine{}, theirs{};
            qarn_rb_get_sealed_frame(rb, 0, k, &mine);
            if (!qarn_rb_get_sealed_frame(rb, 1, k, &theirs)) qarn_ih_get(&history, 1, k, &theirs);
            state = step(state, mine.buttons, theirs.buttons);
        }
        qarn_rb_set_phase(rb, QARN_RB_VERIFY);
        qarn_rb_on_post_match(rb);
        last_target = qarn_rb_get_target_tick(rb);
        qarn_rb_session_reset(rb);
    }
    void run() {
        for (uint32_t t = 0; t < kTicks + kLatency; t++) {
            if (t >= kLatency) arrive(t - kLatency, std::min(t, kTicks));
            if (t >= kTicks) continue;
            QarnInputFrame mine = truth(0, t);
            qarn_ih_put(&history, 0, &mine);
            rbe_snap_ring_capture(ring, t, write_state, this);  // the state before tick t
            simulate(t);
        }
    }
};

TEST(rollback_episode, toy_game_converges_to_the_true_state) {
    ToyGame game;
    game.run();
    uint32_t reference = 0x12345678;
    for (uint32_t t = 0; t < ToyGame::kTicks; t++)
        reference = ToyGame::step(reference, ToyGame::truth(0, t).buttons, ToyGame::truth(1, t).buttons);
    EXPECT_EQ(game.state, reference);
    EXPECT_GT(game.episodes, 5u);               // button changes were mispredicted and repaired
    EXPECT_GT(game.silent_replacements, 100u);  // stick jitter was absorbed without a rollback
    EXPECT_EQ(qarn_rb_resolved_through(game.rb), game.last_target);  // the last converged episode's target
}

}  // namespace
