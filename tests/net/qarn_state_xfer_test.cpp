// State probes and blob transfers between in-process peers on loopback: blobs of edge sizes arrive intact, a lossy
// and jittery link still delivers, probes gather answers, guests upload to the host, and the session holds the game
// while anything is in flight.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/qarn_session.h"
#include "net/transport/qarn_protocol.h"
#include "session_fixture.h"

namespace {

using nettest::Match;
using nettest::SimEnv;

std::vector<uint8_t> pattern(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : v) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

// Pumps until `receiver` has a blob ready; the blob, or empty after the budget.
std::vector<uint8_t> receive(Match& m, QarnSession* receiver, int* from = nullptr, int budget = 20000) {
    for (int i = 0; i < budget; i++) {
        m.round(2);
        uint8_t kind = 0, slot = 0;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        int f = -1;
        if (qarn_session_state_take_ready_from(receiver, &f, &kind, &slot, &data, &size)) {
            if (from) *from = f;
            return {data, data + size};
        }
    }
    return {};
}

Match running_match(uint8_t slots) {
    Match m(slots);
    EXPECT_TRUE(m.start());
    for (int i = 0; i < 2000 && !m.all_running(); i++) m.round();
    EXPECT_TRUE(m.all_running());
    return m;
}

TEST(netplay_state_transfer, blobs_of_edge_sizes_arrive_whole) {
    Match m = running_match(2);
    QarnSession* host = m.host();
    QarnSession* guest = m.peers[1]->session;
    for (const uint32_t size : {1u, 1120u, 1121u, 300001u}) {
        const std::vector<uint8_t> blob = pattern(size, size);
        const uint32_t tick = qarn_session_sim_tick(host);
        ASSERT_EQ(qarn_session_state_begin(host, 2, 3, blob.data(), size), 0) << size;
        EXPECT_EQ(qarn_session_state_busy(host), 1);
        EXPECT_EQ(qarn_session_state_begin(host, 2, 3, blob.data(), size), -1);  // one at a time
        int from = -1;
        EXPECT_EQ(receive(m, guest, &from), blob) << size;
        EXPECT_EQ(from, 0);
        for (int i = 0; i < 200 && qarn_session_state_busy(host); i++) m.round(2);
        EXPECT_EQ(qarn_session_state_busy(host), 0) << size;
        // The host's own blob is ready for it too, and nothing was admitted while it moved.
        uint8_t kind = 0, slot = 0;
        const uint8_t* data = nullptr;
        uint32_t got = 0;
        ASSERT_EQ(qarn_session_state_take_ready_from(host, &from, &kind, &slot, &data, &got), 1);
        EXPECT_EQ(from, 0);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(slot, 3);
        EXPECT_EQ(got, size);
        EXPECT_EQ(qarn_session_sim_tick(host), tick);
        qarn_session_state_finish(host, 0);
        qarn_session_state_finish(guest, 0);
        EXPECT_EQ(qarn_session_state_take_ready(guest, nullptr, nullptr, nullptr, nullptr), 0);
    }
    // Refusals change nothing.
    const std::vector<uint8_t> big(QARN_STATE_BLOB_MAX + 1);
    EXPECT_EQ(qarn_session_state_begin(host, 2, 0, big.data(), uint32_t(big.size())), -1);
    EXPECT_EQ(qarn_session_state_begin(host, 2, 0, big.data(), 0), -1);
    EXPECT_EQ(qarn_session_state_begin(host, 5, 0, big.data(), 10), -1);   // kind 5 is the guests' upload
    EXPECT_EQ(qarn_session_state_begin(host, 7, 0, big.data(), 10), -1);
    EXPECT_EQ(qarn_session_state_begin(guest, 2, 0, big.data(), 10), -1);  // only the host sends other kinds
    EXPECT_EQ(qarn_session_state_busy(host), 0);
    // The largest blob is 7490 chunks.
    const std::vector<uint8_t> largest = pattern(QARN_STATE_BLOB_MAX, 7);
    ASSERT_EQ(qarn_session_state_begin(host, 3, 0, largest.data(), QARN_STATE_BLOB_MAX), 0);
    EXPECT_EQ(receive(m, guest), largest);
}

TEST(netplay_state_transfer, lossy_jittery_link_still_delivers) {
    SimEnv sim("40", "30", "10", "77");
    Match m = running_match(2);
    const std::vector<uint8_t> blob = pattern(4u << 20, 3);
    ASSERT_EQ(qarn_session_state_begin(m.host(), 2, 0, blob.data(), uint32_t(blob.size())), 0);
    const std::vector<uint8_t> got = receive(m, m.peers[1]->session, nullptr, 200000);
    ASSERT_EQ(got.size(), blob.size());
    EXPECT_EQ(qarn_proto_checksum(got.data(), got.size()), qarn_proto_checksum(blob.data(), blob.size()));
    EXPECT_TRUE(got == blob);
}

TEST(netplay_state_transfer, probes_gather_every_answer) {
    Match m = running_match(3);
    QarnSession* host = m.host();
    auto answer_all = [&](int accept_slot1, int accept_slot2, uint32_t want_tick) {
        for (int i = 0; i < 200; i++) {
            m.round(2);
            for (int g = 1; g <= 2; g++) {
                uint8_t kind = 0, slot = 0;
                uint32_t size = 0, tick = 0;
                if (qarn_session_state_probe_pending(m.peers[g]->session, &kind, &slot, &size, &tick)) {
                    EXPECT_EQ(kind, 2);
                    EXPECT_EQ(size, 5000u);
                    EXPECT_EQ(tick, want_tick);
                    qarn_session_state_probe_reply(m.peers[g]->session, g == 1 ? accept_slot1 : accept_slot2);
                }
            }
            int all = -1;
            if (qarn_session_state_probe_take_reply(host, &all)) return all;
        }
        return -1;
    };
    ASSERT_EQ(qarn_session_state_probe(host, 2, 1, 5000, 99), 0);
    EXPECT_EQ(qarn_session_state_probe(host, 2, 1, 5000, 99), -1);  // still waiting for replies
    EXPECT_EQ(qarn_session_state_probe(m.peers[1]->session, 2, 1, 5000, 99), -1);  // guests do not probe
    EXPECT_EQ(answer_all(1, 0, 99), 0);  // one guest refused
    uint32_t expected = 0, replied = 0, accepted = 0;
    ASSERT_EQ(qarn_session_state_probe_replies(host, &expected, &replied, &accepted), 1);
    EXPECT_EQ(expected, 6u);
    EXPECT_EQ(replied, 6u);
    EXPECT_EQ(accepted, 2u);
    qarn_session_state_probe_finish(host);  // no DONE: the refusing guest stays pending
    EXPECT_EQ(qarn_session_state_busy(host), 0);

    // A guest repeats its stored answer to the same probe; a new probe gets a new answer.
    ASSERT_EQ(qarn_session_state_probe(host, 2, 1, 5000, 99), 0);
    EXPECT_EQ(answer_all(1, 1, 99), 0);
    qarn_session_state_probe_finish(host);
    ASSERT_EQ(qarn_session_state_probe(host, 2, 1, 5000, 100), 0);
    EXPECT_EQ(answer_all(1, 1, 100), 1);
    // Accepting guests hold the game until DONE arrives.
    EXPECT_EQ(qarn_session_state_busy(m.peers[1]->session), 1);
    qarn_session_state_probe_finish(host);
    for (int i = 0; i < 100; i++) m.round(2);
    for (int g = 1; g <= 2; g++) EXPECT_EQ(qarn_session_state_busy(m.peers[g]->session), 0) << g;
}

// A guest that refused a media keyframe offer waits for the transfer with its game held. When the host went on
// without sending (the keyframe's episode ended, or the offer was a late copy), the refusal lapses after a while and
// the game goes on; a refused offer of another kind keeps waiting for its transfer.
TEST(netplay_state_transfer, a_refused_keyframe_offer_that_brings_no_transfer_lapses) {
    for (const uint8_t kind : {uint8_t(3), uint8_t(0)}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Match m = running_match(2);
        QarnSession* guest = m.peers[1]->session;
        ASSERT_EQ(qarn_session_state_probe(m.host(), kind, 0, 4000, 7), 0);
        bool answered = false;
        for (int i = 0; i < 200 && !answered; i++) {
            m.round(2);
            uint8_t k = 0, slot = 0;
            uint32_t size = 0, tick = 0;
            if (qarn_session_state_probe_pending(guest, &k, &slot, &size, &tick))
                answered = qarn_session_state_probe_reply(guest, 0) == 0;
        }
        ASSERT_TRUE(answered);
        qarn_session_state_probe_finish(m.host());
        for (int i = 0; i < 250; i++) m.round(2);
        const uint32_t held_at = qarn_session_sim_tick(guest);
        for (int i = 0; i < 100; i++) m.round(2);
        EXPECT_EQ(qarn_session_sim_tick(guest), held_at) << "held while the transfer may still come";
        for (int i = 0; i < 1000; i++) m.round(2);
        if (kind == 3)
            EXPECT_GT(qarn_session_sim_tick(guest), held_at + 20);
        else
            EXPECT_EQ(qarn_session_sim_tick(guest), held_at);
    }
}

TEST(netplay_state_transfer, guests_upload_to_the_host_at_once) {
    Match m = running_match(3);
    const std::vector<uint8_t> one = pattern(50000, 1), two = pattern(70000, 2);
    ASSERT_EQ(qarn_session_state_begin(m.peers[1]->session, 5, 0, one.data(), uint32_t(one.size())), 0);
    ASSERT_EQ(qarn_session_state_begin(m.peers[2]->session, 5, 0, two.data(), uint32_t(two.size())), 0);
    std::vector<std::vector<uint8_t>> got(3);
    for (int n = 0; n < 2; n++) {
        int from = -1;
        std::vector<uint8_t> blob = receive(m, m.host(), &from);
        ASSERT_TRUE(from == 1 || from == 2) << from;
        got[from] = blob;
        qarn_session_state_finish(m.host(), 0);
    }
    EXPECT_EQ(got[1], one);
    EXPECT_EQ(got[2], two);
}

TEST(netplay_state_transfer, only_the_rollback_peer_is_heard_while_one_is_set) {
    Match m = running_match(3);
    qarn_session_set_rb_peer_slot(m.host(), 1);
    const std::vector<uint8_t> blob = pattern(3000, 9);
    ASSERT_EQ(qarn_session_state_begin(m.peers[2]->session, 5, 0, blob.data(), uint32_t(blob.size())), 0);
    for (int i = 0; i < 300; i++) m.round(2);
    EXPECT_EQ(qarn_session_state_inbound_mask(m.host()), 0u);
    ASSERT_EQ(qarn_session_state_begin(m.peers[1]->session, 5, 0, blob.data(), uint32_t(blob.size())), 0);
    int from = -1;
    EXPECT_EQ(receive(m, m.host(), &from), blob);
    EXPECT_EQ(from, 1);
}

}  // namespace
