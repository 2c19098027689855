// Netplay datagrams: golden layouts, the checksum, the decoder's acceptance rules and the epoch tag.
#include "net/transport/qarn_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSid = 0x11223344u;

std::vector<uint8_t> bytes(const uint8_t* buf, int n) { return n < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(buf, buf + n); }

// Recomputes the trailer after a test edits a datagram, so the edit is judged by the rule under test.
void reseal(std::vector<uint8_t>& d) {
    const uint32_t h = qarn_proto_checksum(d.data(), d.size() - 4);
    for (int i = 0; i < 4; i++) d[d.size() - 4 + i] = uint8_t(h >> (8 * i));
}

int decode(const std::vector<uint8_t>& d, QarnDecodedMsg& m) { return qarn_proto_decode(d.data(), d.size(), QARN_MAGIC, &m); }

QarnWireInput input(uint32_t tick, uint16_t length, uint8_t fill) {
    QarnWireInput in{};
    in.tick = tick;
    in.length = length;
    std::memset(in.payload, fill, length);
    in.valid = 1;
    return in;
}

TEST(netplay_wire, fnv1a_published_vectors) {
    EXPECT_EQ(qarn_checksum("", 0), 0x811C9DC5u);
    EXPECT_EQ(qarn_checksum("a", 1), 0xE40C292Cu);
    EXPECT_EQ(qarn_checksum("foobar", 6), 0xBF9CF968u);
}

TEST(netplay_wire, golden_layouts) {
    uint8_t buf[64];
    int n = qarn_proto_encode_hello(buf, sizeof buf, QARN_MAGIC, kSid, 2, 3, 4);
    EXPECT_EQ(n, 18);
    EXPECT_EQ(bytes(buf, 14), (std::vector<uint8_t>{'Q', 'A', 'R', 'N', 1, 0, 0x44, 0x33, 0x22, 0x11, 2, 3, 4, 2}));

    n = qarn_proto_encode_start(buf, sizeof buf, QARN_MAGIC, kSid, 0xA1B2C3D4u);
    EXPECT_EQ(n, 18);
    EXPECT_EQ(bytes(buf, 14), (std::vector<uint8_t>{'Q', 'A', 'R', 'N', 3, 0, 0x44, 0x33, 0x22, 0x11, 0xD4, 0xC3, 0xB2, 0xA1}));

    n = qarn_proto_encode_delay_sync(buf, sizeof buf, QARN_MAGIC, kSid, 5, 112);
    EXPECT_EQ(n, 22);
    EXPECT_EQ(bytes(buf, 18), (std::vector<uint8_t>{'Q', 'A', 'R', 'N', 5, 0, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 112, 0, 0, 0}));

    n = qarn_proto_encode_input_confirm(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0x0102, 40, 0xDEADBEEFu);
    EXPECT_EQ(n, 26);
    EXPECT_EQ(bytes(buf, 22), (std::vector<uint8_t>{'Q', 'A', 'R', 'N', 6, 0, 0x44, 0x33, 0x22, 0x11, 1, 0x02, 0x01, 0, 40, 0,
                                                     0, 0, 0xEF, 0xBE, 0xAD, 0xDE}));

    const QarnWireInput entry = input(7, 2, 0xAB);
    n = qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 1, 3, 9, &entry, 1);
    EXPECT_EQ(n, 18 + 8 + 4);
    EXPECT_EQ(bytes(buf, 26), (std::vector<uint8_t>{'Q', 'A', 'R', 'N', 4, 0, 0x44, 0x33, 0x22, 0x11, 1, 1, 3, 0, 9, 0, 0, 0,
                                                     7, 0, 0, 0, 2, 0, 0xAB, 0xAB}));

    n = qarn_proto_encode_rb_resolved(buf, sizeof buf, QARN_MAGIC, kSid, 2, 0x01020304u);
    EXPECT_EQ(n, 20);
    EXPECT_EQ(bytes(buf, 16), (std::vector<uint8_t>{'Q', 'A', 'R', 'N', 25, 0, 0x44, 0x33, 0x22, 0x11, 2, 0, 4, 3, 2, 1}));

    // The trailer is the checksum of every byte before it, little-endian.
    const uint32_t h = qarn_checksum(buf, 16);
    EXPECT_EQ(bytes(buf + 16, 4), (std::vector<uint8_t>{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)}));
}

// Every encoder's output decodes back to the fields it was given.
TEST(netplay_wire, every_type_round_trips) {
    uint8_t buf[QARN_DATAGRAM_MAX];
    QarnDecodedMsg m{};
    auto dec = [&](int n) {
        EXPECT_GT(n, 0);
        return n > 0 ? qarn_proto_decode(buf, size_t(n), QARN_MAGIC, &m) : -1;
    };

    ASSERT_EQ(dec(qarn_proto_encode_hello(buf, sizeof buf, QARN_MAGIC, kSid, 2, 3, 4)), 0);
    EXPECT_EQ(m.type, QARN_MSG_HELLO);
    EXPECT_EQ(m.session_id, kSid);
    EXPECT_EQ(m.sender_slot, 2);
    EXPECT_EQ(m.hello_slot_count, 3);
    EXPECT_EQ(m.hello_delay, 4);
    EXPECT_EQ(m.hello_version, 2);

    ASSERT_EQ(dec(qarn_proto_encode_start(buf, sizeof buf, QARN_MAGIC, kSid, 77)), 0);
    EXPECT_EQ(m.start_tick, 77u);
    EXPECT_EQ(m.sender_slot, 0);

    QarnWireInput entries[3] = {input(10, 8, 1), input(11, 0, 0), input(12, 32, 3)};
    const uint32_t acks[3] = {5, 0xFFFFFFFFu, 9};
    ASSERT_EQ(dec(qarn_proto_encode_input_acks(buf, sizeof buf, QARN_MAGIC, kSid, 1, 6, 44, entries, 3, acks, 3)), 0);
    EXPECT_EQ(m.resync_epoch, 6);
    EXPECT_EQ(m.peer_held_tick, 44u);
    ASSERT_EQ(m.input_count, 3u);
    EXPECT_EQ(m.inputs[2].tick, 12u);
    EXPECT_EQ(m.inputs[2].length, 32);
    EXPECT_EQ(m.inputs[2].payload[31], 3);
    EXPECT_EQ(m.inputs[1].length, 0);
    ASSERT_EQ(m.ack_count, 3);
    EXPECT_EQ(m.acks[1], 0xFFFFFFFFu);
    EXPECT_EQ(m.acks[2], 9u);

    ASSERT_EQ(dec(qarn_proto_encode_delay_sync(buf, sizeof buf, QARN_MAGIC, kSid, 5, 112)), 0);
    EXPECT_EQ(m.new_delay, 5);
    EXPECT_EQ(m.apply_tick, 112u);

    ASSERT_EQ(dec(qarn_proto_encode_state_begin(buf, sizeof buf, QARN_MAGIC, kSid, 1, 3, 2, 99, 5000, 0xABCD)), 0);
    EXPECT_EQ(m.state_kind, 3);
    EXPECT_EQ(m.state_slot, 2);
    EXPECT_EQ(m.transfer_id, 99u);
    EXPECT_EQ(m.total_size, 5000u);
    EXPECT_EQ(m.blob_checksum, 0xABCDu);

    const uint8_t chunk[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(dec(qarn_proto_encode_state_chunk(buf, sizeof buf, QARN_MAGIC, kSid, 1, 99, 1120, chunk, 5)), 0);
    EXPECT_EQ(m.chunk_offset, 1120u);
    EXPECT_EQ(m.chunk_length, 5);
    EXPECT_EQ(m.chunk[4], 5);

    ASSERT_EQ(dec(qarn_proto_encode_state_ack(buf, sizeof buf, QARN_MAGIC, kSid, 1, 99, 2240)), 0);
    EXPECT_EQ(m.bytes_received, 2240u);
    EXPECT_EQ(m.ack_attempt, 0);  // the plain acknowledgement counts no damaged copy
    ASSERT_EQ(dec(qarn_proto_encode_state_ack_attempt(buf, sizeof buf, QARN_MAGIC, kSid, 1, 99, 0, 3)), 0);
    EXPECT_EQ(m.bytes_received, 0u);
    EXPECT_EQ(m.ack_attempt, 3);
    EXPECT_EQ(buf[12], 3);  // where a peer that does not know the count reads padding

    ASSERT_EQ(dec(qarn_proto_encode_state_probe_ex(buf, sizeof buf, QARN_MAGIC, kSid, 0, 1, 2, 300, 400, 0x06)), 0);
    EXPECT_EQ(m.type, QARN_MSG_STATE_PROBE);
    EXPECT_EQ(m.probe_replied_mask, 6);
    EXPECT_EQ(m.probe_size, 300u);
    EXPECT_EQ(m.probe_target_tick, 400u);
    ASSERT_EQ(dec(qarn_proto_encode_state_probe_reply(buf, sizeof buf, QARN_MAGIC, kSid, 1, 1, 2, 7, 300, 400)), 0);
    EXPECT_EQ(m.probe_accepted, 1);

    ASSERT_EQ(dec(qarn_proto_encode_sio_multi_xfer(buf, sizeof buf, QARN_MAGIC, kSid, 1, 9, 0x12345678u, 7, 8)), 0);
    EXPECT_EQ(m.sio_a, 9);
    EXPECT_EQ(m.sio_b, 0x12345678u);
    EXPECT_EQ(m.sio_d, 8);

    ASSERT_EQ(dec(qarn_proto_encode_rb_sync(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0x21, 100, 101, 102, 3, 1, 0x80)), 0);
    EXPECT_EQ(m.rb_epoch, 0x21u);
    EXPECT_EQ(m.rb_tick3, 102u);
    EXPECT_EQ(m.rb_slot, 3);
    EXPECT_EQ(m.rb_kind, 1);
    EXPECT_EQ(m.rb_flags, 0x80);

    ASSERT_EQ(dec(qarn_proto_encode_rb_baseline(buf, sizeof buf, QARN_MAGIC, kSid, 1, 8, 50, 1, 2, 3, 4)), 0);
    EXPECT_EQ(m.baseline_tick, 50u);
    EXPECT_EQ(m.baseline_aux_digest, 4u);

    ASSERT_EQ(dec(qarn_proto_encode_rb_post(buf, sizeof buf, QARN_MAGIC, kSid, 1, 8, 60, 5, 6, 42)), 0);
    EXPECT_EQ(m.post_flag, 1);
    EXPECT_EQ(m.post_tip_tick, 60u);
    EXPECT_EQ(m.post_av_digest, 6u);

    ASSERT_EQ(dec(qarn_proto_encode_rb_frame_commit(buf, sizeof buf, QARN_MAGIC, kSid, 1, 70, 71)), 0);
    EXPECT_EQ(m.commit_value, 71u);

    ASSERT_EQ(dec(qarn_proto_encode_modset_ack(buf, sizeof buf, QARN_MAGIC, kSid, 1, 2, "ok")), 0);
    EXPECT_EQ(m.modset_status, 2);
    EXPECT_STREQ(m.modset_ack_text, "ok");
}

TEST(netplay_wire, encoders_refuse_out_of_range) {
    uint8_t buf[QARN_DATAGRAM_MAX];
    QarnWireInput entries[22];
    for (int i = 0; i < 22; i++) entries[i] = input(uint32_t(i), 32, uint8_t(i));
    EXPECT_EQ(qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 0, 0, 0, entries, 21), 18 + 21 * 38 + 4);
    EXPECT_EQ(qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 0, 0, 0, entries, 22), -1);
    EXPECT_EQ(qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 0, 0, 0, entries, 0), -1);
    QarnWireInput too_long = input(1, 32, 0);
    too_long.length = 33;
    EXPECT_EQ(qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 0, 0, 0, &too_long, 1), -1);
    // Room for the header but not the entries: refused without writing past the capacity.
    EXPECT_EQ(qarn_proto_encode_input(buf, 40, QARN_MAGIC, kSid, 0, 0, 0, entries, 2), -1);
    const uint32_t acks[9] = {};
    EXPECT_EQ(qarn_proto_encode_input_acks(buf, sizeof buf, QARN_MAGIC, kSid, 0, 0, 0, entries, 1, acks, 2), -1);
    EXPECT_EQ(qarn_proto_encode_input_acks(buf, sizeof buf, QARN_MAGIC, kSid, 0, 0, 0, entries, 1, acks, 9), -1);

    const uint8_t data[1121] = {};
    EXPECT_EQ(qarn_proto_encode_state_chunk(buf, sizeof buf, QARN_MAGIC, kSid, 0, 1, 0, data, 0), -1);
    EXPECT_EQ(qarn_proto_encode_state_chunk(buf, sizeof buf, QARN_MAGIC, kSid, 0, 1, 0, data, 1121), -1);
    EXPECT_EQ(qarn_proto_encode_state_chunk(buf, 1149, QARN_MAGIC, kSid, 0, 1, 0, data, 1120), -1);
    EXPECT_EQ(qarn_proto_encode_state_chunk(buf, 1150, QARN_MAGIC, kSid, 0, 1, 0, data, 1120), 1150);
    EXPECT_EQ(qarn_proto_encode_state_begin(buf, sizeof buf, QARN_MAGIC, kSid, 0, 1, 0, 1, 0, 0), -1);
    EXPECT_EQ(qarn_proto_encode_state_begin(buf, sizeof buf, QARN_MAGIC, kSid, 0, 1, 0, 1, QARN_STATE_BLOB_MAX + 1, 0), -1);

    // Minimum capacities.
    EXPECT_EQ(qarn_proto_encode_hello(buf, 19, QARN_MAGIC, kSid, 0, 2, 2), -1);
    EXPECT_EQ(qarn_proto_encode_rb_sync(buf, 35, QARN_MAGIC, kSid, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(qarn_proto_encode_rb_baseline(buf, 39, QARN_MAGIC, kSid, 0, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(qarn_proto_encode_ready(nullptr, 64, QARN_MAGIC, kSid, 0), -1);
    EXPECT_EQ(qarn_proto_encode_rb_seal_rows(buf, sizeof buf, QARN_MAGIC, kSid, 0, 1, 2, 3, 0, 0, nullptr, 1), -1);
}

TEST(netplay_wire, seal_rows_and_modset_are_cut) {
    uint8_t buf[QARN_DATAGRAM_MAX * 2];
    uint8_t rows[30][10];
    for (int i = 0; i < 30; i++)
        for (int b = 0; b < 10; b++) rows[i][b] = uint8_t(i * 10 + b);
    int n = qarn_proto_encode_rb_seal_rows(buf, sizeof buf, QARN_MAGIC, kSid, 1, 4, 100, 130, 2, 0, rows, 30);
    EXPECT_EQ(n, 34 + 9 * 24);
    QarnDecodedMsg m{};
    ASSERT_EQ(qarn_proto_decode(buf, size_t(n), QARN_MAGIC, &m), 0);
    EXPECT_EQ(m.seal_count, 24);
    EXPECT_EQ(m.seal_rows[23][8], uint8_t(23 * 10 + 8));
    EXPECT_EQ(m.seal_rows[23][9], 0);  // the tenth byte is never sent
    EXPECT_EQ(m.seal_target_tick, 130u);

    const std::string text1023(1023, 'x');
    const std::string text1100(1100, 'y');
    n = qarn_proto_encode_modset(buf, sizeof buf, QARN_MAGIC, kSid, 1, text1023.c_str());
    ASSERT_EQ(qarn_proto_decode(buf, size_t(n), QARN_MAGIC, &m), 0);
    EXPECT_EQ(m.text_length, 1023);
    EXPECT_EQ(std::string(m.modset_text), text1023);
    n = qarn_proto_encode_modset(buf, sizeof buf, QARN_MAGIC, kSid, 1, text1100.c_str());
    ASSERT_EQ(qarn_proto_decode(buf, size_t(n), QARN_MAGIC, &m), 0);
    EXPECT_EQ(std::string(m.modset_text), text1100.substr(0, 1023));
    n = qarn_proto_encode_modset(buf, sizeof buf, QARN_MAGIC, kSid, 1, nullptr);
    EXPECT_EQ(n, 18);
    n = qarn_proto_encode_modset_ack(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0, text1100.c_str());
    ASSERT_EQ(qarn_proto_decode(buf, size_t(n), QARN_MAGIC, &m), 0);
    EXPECT_EQ(m.text_length, 95);
}

TEST(netplay_wire, epoch_tag_on_rollback_control) {
    uint8_t buf[64];
    const int n = qarn_proto_encode_rb_resolved(buf, sizeof buf, QARN_MAGIC, kSid, 1, 500);
    ASSERT_EQ(n, 20);
    std::vector<uint8_t> untagged = bytes(buf, n);
    EXPECT_EQ(qarn_proto_tag_rb_epoch(buf, size_t(n), 21, 7), -1);  // no room
    EXPECT_EQ(qarn_proto_tag_rb_epoch(buf, 13, sizeof buf, 7), -1);
    const int tagged_len = qarn_proto_tag_rb_epoch(buf, size_t(n), sizeof buf, 0x0307);
    ASSERT_EQ(tagged_len, 22);
    QarnDecodedMsg m{};
    ASSERT_EQ(qarn_proto_decode(buf, 22, QARN_MAGIC, &m), 0);
    EXPECT_EQ(m.resync_epoch, 0x0307);
    EXPECT_EQ(m.resolved_tick, 500u);
    ASSERT_EQ(decode(untagged, m), 0);
    EXPECT_EQ(m.resync_epoch, 0);
    EXPECT_EQ(qarn_proto_is_rb_control(QARN_MSG_RB_SYNC), 1);
    EXPECT_EQ(qarn_proto_is_rb_control(QARN_MSG_RB_RESOLVED), 1);
    EXPECT_EQ(qarn_proto_is_rb_control(QARN_MSG_MODSET), 0);
    EXPECT_EQ(qarn_proto_is_rb_control(QARN_MSG_STATE_PROBE_DONE), 0);

    // One or three stray bytes are neither the bare form nor a tag.
    for (int extra : {1, 3}) {
        std::vector<uint8_t> d = untagged;
        d.insert(d.end() - 4, size_t(extra), 0);
        reseal(d);
        EXPECT_EQ(decode(d, m), -1) << extra;
    }
}

// A frame commit may name the episode epoch its frame was replayed in (4 bytes after the value), and after it the
// sender's run and the first tick of that run (8 bytes more), with or without the resync tag after them; a HELLO may
// name capabilities in a byte after the version. The plain forms read as before.
TEST(netplay_wire, a_frame_commit_may_name_its_episode_epoch) {
    uint8_t buf[64];
    const std::vector<uint8_t> plain = bytes(buf, qarn_proto_encode_rb_frame_commit(buf, sizeof buf, QARN_MAGIC, kSid, 1, 40, 0xABCD));
    const std::vector<uint8_t> named =
        bytes(buf, qarn_proto_encode_rb_frame_commit_epoch(buf, sizeof buf, QARN_MAGIC, kSid, 1, 40, 0xABCD, 9));
    const std::vector<uint8_t> run =
        bytes(buf, qarn_proto_encode_rb_frame_commit_run(buf, sizeof buf, QARN_MAGIC, kSid, 1, 40, 0xABCD, 9, 5, 33));
    ASSERT_EQ(plain.size(), 24u);
    ASSERT_EQ(named.size(), 28u);
    ASSERT_EQ(run.size(), 36u);
    EXPECT_EQ(qarn_proto_encode_rb_frame_commit_epoch(buf, 27, QARN_MAGIC, kSid, 1, 40, 0xABCD, 9), -1);
    EXPECT_EQ(qarn_proto_encode_rb_frame_commit_run(buf, 35, QARN_MAGIC, kSid, 1, 40, 0xABCD, 9, 5, 33), -1);
    const auto tagged = [](std::vector<uint8_t> d) {
        uint8_t b[64];
        std::copy(d.begin(), d.end(), b);
        return bytes(b, qarn_proto_tag_rb_epoch(b, d.size(), sizeof b, 0x0102));
    };
    const struct {
        const char* what;
        std::vector<uint8_t> d;
        uint8_t has_epoch;
        uint16_t tag;
        uint8_t has_run = 0;
    } cases[] = {{"plain", plain, 0, 0},
                 {"plain, tagged", tagged(plain), 0, 0x0102},
                 {"named", named, 1, 0},
                 {"named, tagged", tagged(named), 1, 0x0102},
                 {"with the run", run, 1, 0, 1},
                 {"with the run, tagged", tagged(run), 1, 0x0102, 1}};
    for (const auto& c : cases) {
        QarnDecodedMsg m{};
        ASSERT_EQ(decode(c.d, m), 0) << c.what;
        EXPECT_EQ(m.commit_tick, 40u) << c.what;
        EXPECT_EQ(m.commit_value, 0xABCDu) << c.what;
        EXPECT_EQ(m.commit_has_epoch, c.has_epoch) << c.what;
        EXPECT_EQ(m.commit_epoch, c.has_epoch ? 9u : 0u) << c.what;
        EXPECT_EQ(m.resync_epoch, c.tag) << c.what;
        EXPECT_EQ(m.commit_has_run, c.has_run) << c.what;
        EXPECT_EQ(m.commit_run, c.has_run ? 5u : 0u) << c.what;
        EXPECT_EQ(m.commit_run_first, c.has_run ? 33u : 0u) << c.what;
    }
    // Stray bytes are refused (8 after a named commit's epoch are the run form).
    const struct {
        const std::vector<uint8_t>* form;
        int extra;
    } strays[] = {{&named, 1}, {&named, 3}, {&named, 6}, {&run, 1}, {&run, 3}, {&run, 8}};
    for (const auto& c : strays) {
        std::vector<uint8_t> d = *c.form;
        d.insert(d.end() - 4, size_t(c.extra), 0);
        reseal(d);
        QarnDecodedMsg m{};
        EXPECT_EQ(decode(d, m), -1) << d.size() << " bytes";
    }

    QarnDecodedMsg m{};
    ASSERT_EQ(decode(bytes(buf, qarn_proto_encode_hello_caps(buf, sizeof buf, QARN_MAGIC, kSid, 1, 2, 3,
                                                             QARN_CAP_COMMIT_EPOCH)),
                     m),
              0);
    EXPECT_EQ(m.hello_caps, QARN_CAP_COMMIT_EPOCH);
    EXPECT_EQ(m.hello_delay, 3);
    ASSERT_EQ(decode(bytes(buf, qarn_proto_encode_hello(buf, sizeof buf, QARN_MAGIC, kSid, 1, 2, 3)), m), 0);
    EXPECT_EQ(m.hello_caps, 0);
}

struct Malformed {
    const char* name;
    std::vector<uint8_t> datagram;
    const char* reason_part;  // the field the decoder's reason must name
};

std::vector<Malformed> malformed_cases() {
    uint8_t buf[QARN_DATAGRAM_MAX];
    std::vector<Malformed> cases;
    auto add = [&](const char* name, std::vector<uint8_t> d, bool fix_trailer, const char* reason) {
        if (fix_trailer) reseal(d);
        cases.push_back({name, std::move(d), reason});
    };
    // Ten bytes with a correct trailer over the first six: refused for its length, not its checksum.
    std::vector<uint8_t> ten = {'Q', 'A', 'R', 'N', 1, 0, 0, 0, 0, 0};
    add("ten_byte_hello", ten, true, "minimum");
    add("nine_bytes", std::vector<uint8_t>(9, 0), false, "header");

    int n = qarn_proto_encode_hello(buf, sizeof buf, QARN_MAGIC, kSid, 1, 2, 2);
    std::vector<uint8_t> hello = bytes(buf, n);
    std::vector<uint8_t> d = hello;
    d[4] = 15;  // not a message type
    add("type_15", d, true, "offset 4");
    d = hello;
    d[4] = 28;
    add("type_28", d, true, "offset 4");
    d = hello;
    d[0] = 'X';
    add("magic", d, true, "magic");

    const QarnWireInput e = input(5, 4, 9);
    n = qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0, 0, &e, 1);
    const std::vector<uint8_t> in = bytes(buf, n);
    d = in;
    d[11] = 0;
    add("input_zero_entries", d, true, "entry count");
    d = in;
    d[11] = 22;
    add("input_22_entries", d, true, "entry count");
    d = in;
    d[11] = 2;  // claims a second entry that is not there
    add("input_missing_entry", d, true, "entry 1");
    d = in;
    d[22] = 33;  // payload length
    add("input_payload_33", d, true, "payload length");
    d = in;
    d[22] = 30;  // payload runs into the trailer
    add("input_payload_overrun", d, true, "entry 0 payload");
    d = in;
    d.insert(d.end() - 4, 1, 0);  // a lone byte cannot be a tail
    add("input_lone_tail_byte", d, true, "acknowledgement count");
    d = in;
    d.insert(d.end() - 4, {2, 0, 0, 0, 0, 0, 0, 0, 0});
    add("input_tail_count_2", d, true, "acknowledgement count");
    d = in;
    d.insert(d.end() - 4, {3, 0, 0, 0, 0, 0, 0, 0, 0});  // count 3 but 8 value bytes
    add("input_tail_short", d, true, "acknowledgement tail");

    const uint8_t chunk[4] = {1, 2, 3, 4};
    n = qarn_proto_encode_state_chunk(buf, sizeof buf, QARN_MAGIC, kSid, 1, 1, 0, chunk, 4);
    const std::vector<uint8_t> ch = bytes(buf, n);
    d = ch;
    d[22] = 0;
    add("chunk_length_0", d, true, "STATE_CHUNK length");
    d = ch;
    d[22] = 0x61;  // 1121
    d[23] = 0x04;
    add("chunk_length_1121", d, true, "STATE_CHUNK length");
    d = ch;
    d[22] = 5;  // longer than the datagram holds
    add("chunk_overrun", d, true, "STATE_CHUNK length");

    n = qarn_proto_encode_rb_seal_rows(buf, sizeof buf, QARN_MAGIC, kSid, 1, 1, 2, 3, 0, 0, nullptr, 0);
    d = bytes(buf, n);
    d[12] = 25;
    add("seal_rows_25", d, true, "row count");
    d[12] = 1;
    add("seal_rows_missing", d, true, "rows");

    n = qarn_proto_encode_modset(buf, sizeof buf, QARN_MAGIC, kSid, 1, "abc");
    d = bytes(buf, n);
    d[12] = 0x00;
    d[13] = 0x04;  // declares 1024 bytes
    add("modset_1024", d, true, "text length");
    d[12] = 10;
    d[13] = 0;
    add("modset_overrun", d, true, "runs into the trailer");
    n = qarn_proto_encode_modset_ack(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0, "abc");
    d = bytes(buf, n);
    d[12] = 96;
    add("modset_ack_96", d, true, "text length");

    n = qarn_proto_encode_rb_resolved(buf, sizeof buf, QARN_MAGIC, kSid, 1, 5);
    d = bytes(buf, n);
    d.insert(d.end() - 4, 1, 0);
    add("resolved_21", d, true, "stray");
    return cases;
}

TEST(netplay_wire, malformed_datagrams_are_rejected_with_a_reason) {
    for (const Malformed& c : malformed_cases()) {
        QarnDecodedMsg m{};
        char why[160];
        EXPECT_EQ(qarn_proto_decode_ex(c.datagram.data(), c.datagram.size(), QARN_MAGIC, &m, why, sizeof why), -1)
            << c.name;
        EXPECT_NE(std::string(why).find(c.reason_part), std::string::npos) << c.name << ": " << why;
    }
    QarnDecodedMsg m{};
    EXPECT_EQ(qarn_proto_decode(nullptr, 20, QARN_MAGIC, &m), -1);
    uint8_t buf[32];
    const int n = qarn_proto_encode_ready(buf, sizeof buf, QARN_MAGIC, kSid, 1);
    EXPECT_EQ(qarn_proto_decode(buf, size_t(n), QARN_MAGIC, nullptr), -1);
}

TEST(netplay_wire, padding_before_the_trailer_of_fixed_types_is_ignored) {
    uint8_t buf[64];
    const int n = qarn_proto_encode_hello(buf, sizeof buf, QARN_MAGIC, kSid, 1, 4, 3);
    std::vector<uint8_t> d = bytes(buf, n);
    d.insert(d.end() - 4, 5, 0xEE);
    reseal(d);
    QarnDecodedMsg m{};
    ASSERT_EQ(decode(d, m), 0);
    EXPECT_EQ(m.hello_slot_count, 4);
}

TEST(netplay_wire, any_single_byte_change_fails) {
    uint8_t buf[QARN_DATAGRAM_MAX];
    QarnWireInput entries[2] = {input(1, 8, 0x11), input(2, 8, 0x22)};
    const int n = qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 1, 2, 3, entries, 2);
    QarnDecodedMsg m{};
    ASSERT_EQ(qarn_proto_decode(buf, size_t(n), QARN_MAGIC, &m), 0);
    for (int i = 0; i < n; i++) {
        for (uint8_t flip : {0x01, 0x80}) {
            buf[i] ^= flip;
            EXPECT_EQ(qarn_proto_decode(buf, size_t(n), QARN_MAGIC, &m), -1) << "byte " << i;
            buf[i] ^= flip;
        }
    }
}

}  // namespace
