// Netplay session datagrams: a fixed header (magic tag, type, session id, sender slot), a body laid out by type and
// an FNV-1a-32 trailer over every byte before it. All multi-byte fields are little-endian; a datagram is never
// longer than QARN_DATAGRAM_MAX. The session builds messages only with these encoders and reads them only through
// qarn_proto_decode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/qarn_input.h"

constexpr size_t QARN_DATAGRAM_MAX = 1200;
constexpr int QARN_WIRE_VERSION = 2;
constexpr int QARN_INPUT_ENTRIES_MAX = 21;
constexpr int QARN_ACKS_MIN = 3;
constexpr int QARN_ACKS_MAX = 8;
constexpr uint32_t QARN_CHUNK_MAX = 1120;
constexpr uint32_t QARN_STATE_BLOB_MAX = 8u * 1024u * 1024u;
constexpr int QARN_SEAL_ROWS_MAX = 24;
constexpr int QARN_SEAL_ROW_BYTES = 9;  // on the wire; in memory a row has one more, unsent byte
constexpr size_t QARN_MODSET_TEXT_MAX = 1023;
constexpr size_t QARN_MODSET_ACK_TEXT_MAX = 95;

// The program's sessions tag every datagram with the ASCII bytes "QARN" (in memory order).
constexpr uint32_t qarn_magic_from_text(const char text[4]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}
constexpr uint32_t QARN_MAGIC = qarn_magic_from_text("QARN");

enum QarnMsgType : uint16_t {
    QARN_MSG_HELLO = 1,
    QARN_MSG_READY = 2,
    QARN_MSG_START = 3,
    QARN_MSG_INPUT = 4,
    QARN_MSG_DELAY_SYNC = 5,
    QARN_MSG_INPUT_CONFIRM = 6,
    QARN_MSG_BYE = 7,
    QARN_MSG_STATE_BEGIN = 8,
    QARN_MSG_STATE_CHUNK = 9,
    QARN_MSG_STATE_ACK = 10,
    QARN_MSG_STATE_PROBE = 11,
    QARN_MSG_STATE_PROBE_REPLY = 12,
    QARN_MSG_SIO_MULTI_XFER = 13,
    QARN_MSG_STATE_PROBE_DONE = 14,
    QARN_MSG_RB_SYNC = 20,
    QARN_MSG_RB_SEAL_ROWS = 21,
    QARN_MSG_RB_BASELINE = 22,
    QARN_MSG_RB_POST = 23,
    QARN_MSG_RB_FRAME_COMMIT = 24,
    QARN_MSG_RB_RESOLVED = 25,
    QARN_MSG_MODSET = 26,
    QARN_MSG_MODSET_ACK = 27,
};

// One decoded datagram. Cleared before decoding, so fields a type does not carry read as 0.
struct QarnDecodedMsg {
    uint16_t type;
    uint32_t session_id;
    uint8_t sender_slot;
    uint16_t resync_epoch;  // INPUT, INPUT_CONFIRM, or the epoch tag of the rollback control messages

    // HELLO
    uint8_t hello_slot_count;
    uint8_t hello_delay;
    uint8_t hello_version;
    uint8_t hello_caps;  // the optional capability byte after the version (QARN_CAP_*); 0 when absent
    // START
    uint32_t start_tick;
    // INPUT
    uint32_t peer_held_tick;
    uint32_t input_count;
    QarnWireInput inputs[QARN_INPUT_ENTRIES_MAX];
    uint8_t ack_count;
    uint32_t acks[QARN_ACKS_MAX];
    // DELAY_SYNC
    uint8_t new_delay;
    uint32_t apply_tick;
    // INPUT_CONFIRM
    uint32_t confirm_tick;
    uint32_t confirm_hash;
    // STATE_BEGIN, STATE_CHUNK, STATE_ACK
    uint8_t state_kind;
    uint8_t state_slot;
    uint32_t transfer_id;
    uint32_t total_size;
    uint32_t blob_checksum;
    uint32_t chunk_offset;
    uint16_t chunk_length;
    uint8_t chunk[QARN_CHUNK_MAX];
    uint32_t bytes_received;
    uint8_t ack_attempt;  // STATE_ACK: how many times the receiver found the whole blob damaged (0 from older peers)
    // STATE_PROBE, STATE_PROBE_REPLY, STATE_PROBE_DONE (state_kind, state_slot shared)
    uint8_t probe_replied_mask;
    uint8_t probe_accepted;
    uint32_t probe_size;
    uint32_t probe_target_tick;
    // SIO_MULTI_XFER
    uint8_t sio_a;
    uint32_t sio_b;
    uint16_t sio_c;
    uint16_t sio_d;
    // Rollback control: the episode epoch of RB_SYNC, RB_SEAL_ROWS, RB_BASELINE and RB_POST
    uint32_t rb_epoch;
    // RB_SYNC
    uint8_t rb_slot;
    uint8_t rb_kind;
    uint8_t rb_flags;
    uint32_t rb_tick1;
    uint32_t rb_tick2;
    uint32_t rb_tick3;
    // RB_SEAL_ROWS
    uint8_t seal_seat_slot;
    uint16_t seal_count;
    uint32_t seal_base_tick;
    uint32_t seal_target_tick;
    uint32_t seal_first_row;
    uint8_t seal_rows[QARN_SEAL_ROWS_MAX][QARN_SEAL_ROW_BYTES + 1];
    // RB_BASELINE
    uint32_t baseline_tick;
    uint32_t baseline_digest;
    uint32_t baseline_ready;
    uint32_t baseline_av_digest;
    uint32_t baseline_aux_digest;
    // RB_POST
    uint8_t post_flag;
    uint32_t post_tip_tick;
    uint32_t post_digest;
    uint32_t post_av_digest;
    // RB_FRAME_COMMIT
    uint32_t commit_tick;
    uint32_t commit_value;
    uint8_t commit_has_epoch;  // the commit names the episode epoch of the timeline the frame ran on
    uint32_t commit_epoch;
    uint8_t commit_has_run;  // the commit also names the sender's run (it counts loads) and the first tick that run ran
    uint32_t commit_run;
    uint32_t commit_run_first;
    // RB_RESOLVED
    uint32_t resolved_tick;
    // MODSET and MODSET_ACK
    uint8_t modset_status;
    uint16_t text_length;
    char modset_text[QARN_MODSET_TEXT_MAX + 1];
    char modset_ack_text[QARN_MODSET_ACK_TEXT_MAX + 1];
};

// FNV-1a-32; an empty input gives the offset basis. Also checksums state blobs and resolved-input rows.
uint32_t qarn_proto_checksum(const void* bytes, size_t length);
uint32_t qarn_checksum(const void* bytes, size_t length);

// Encoders: each writes one complete datagram and returns its length, or -1 when the capacity is below the type's
// minimum, a required pointer is missing or a field is out of range. None writes past `cap`.
int qarn_proto_encode_hello(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t slot_count, uint8_t delay);
// Capabilities a HELLO may name in one byte after the version; a decoder that predates the byte ignores it.
constexpr uint8_t QARN_CAP_COMMIT_EPOCH = 1;  // takes frame commits that name their episode epoch
constexpr uint8_t QARN_CAP_COMMIT_RUN = 2;    // takes frame commits that also name the sender's run since its last load
int qarn_proto_encode_hello_caps(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t slot_count, uint8_t delay, uint8_t caps);
int qarn_proto_encode_ready(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int qarn_proto_encode_start(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint32_t start_tick);
int qarn_proto_encode_input(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t resync_epoch, uint32_t peer_held_tick, const QarnWireInput* entries,
                            uint32_t count);
int qarn_proto_encode_input_acks(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t resync_epoch, uint32_t peer_held_tick, const QarnWireInput* entries,
                                 uint32_t count, const uint32_t* acks, uint8_t ack_count);
int qarn_proto_encode_delay_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t new_delay,
                                 uint32_t apply_tick);
int qarn_proto_encode_input_confirm(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t resync_epoch, uint32_t tick, uint32_t hash);
int qarn_proto_encode_bye(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int qarn_proto_encode_state_begin(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t kind, uint8_t state_slot, uint32_t transfer_id, uint32_t total_size,
                                  uint32_t blob_checksum);
int qarn_proto_encode_state_chunk(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t transfer_id, uint32_t offset, const uint8_t* data, uint32_t length);
int qarn_proto_encode_state_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t transfer_id, uint32_t bytes_received);
// The same with the receiver's damaged-blob count in byte 12 (a peer that does not know it reads it as padding).
int qarn_proto_encode_state_ack_attempt(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                        uint32_t transfer_id, uint32_t bytes_received, uint8_t attempt);
int qarn_proto_encode_state_probe(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t kind, uint8_t state_slot, uint32_t size, uint32_t target_tick);
int qarn_proto_encode_state_probe_ex(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t kind, uint8_t state_slot, uint32_t size, uint32_t target_tick,
                                     uint8_t replied_mask);
int qarn_proto_encode_state_probe_reply(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                        uint8_t kind, uint8_t state_slot, uint8_t accepted, uint32_t size,
                                        uint32_t target_tick);
int qarn_proto_encode_state_probe_done(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                       uint8_t kind, uint8_t state_slot, uint32_t size, uint32_t target_tick);
int qarn_proto_encode_sio_multi_xfer(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int qarn_proto_encode_rb_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch, uint32_t tick1, uint32_t tick2, uint32_t tick3, uint8_t rb_slot,
                              uint8_t kind, uint8_t flags);
// `rows` are 10-byte rows of which the first 9 are sent; a count above 24 is cut to 24.
int qarn_proto_encode_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t epoch, uint32_t seal_base_tick, uint32_t target_tick, uint8_t seat_slot,
                                   uint32_t first_row, const uint8_t (*rows)[QARN_SEAL_ROW_BYTES + 1],
                                   uint32_t count);
int qarn_proto_encode_rb_baseline(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t epoch, uint32_t tick, uint32_t digest, uint32_t ready, uint32_t av_digest,
                                  uint32_t aux_digest);
int qarn_proto_encode_rb_post(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch, uint32_t tip_tick, uint32_t digest, uint32_t av_digest, int flag);
int qarn_proto_encode_rb_frame_commit(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t value);
// A frame commit that also names the episode epoch of the timeline the frame ran on (4 bytes after the value). A
// decoder older than the capability rejects it: it goes only to peers whose HELLO carried QARN_CAP_COMMIT_EPOCH.
int qarn_proto_encode_rb_frame_commit_epoch(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id,
                                            uint8_t slot, uint32_t tick, uint32_t value, uint32_t epoch);
// The same with the sender's run after the epoch: a count of the snapshot loads it made, and the first tick the
// newest load ran again (8 bytes more). It goes only to peers whose HELLO carried QARN_CAP_COMMIT_RUN.
int qarn_proto_encode_rb_frame_commit_run(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                          uint32_t tick, uint32_t value, uint32_t epoch, uint32_t run, uint32_t first);
int qarn_proto_encode_rb_resolved(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t resolved_tick);
int qarn_proto_encode_modset(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char* text);
int qarn_proto_encode_modset_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t status, const char* text);

// 1 for the rollback control types 20..25.
int qarn_proto_is_rb_control(uint16_t type);
// Inserts the resync epoch before the trailer of a rollback control message; the new length or -1.
int qarn_proto_tag_rb_epoch(uint8_t* datagram, size_t length, size_t cap, uint16_t epoch);

// 0 when the datagram carries the magic, a valid checksum trailer, a known type at least its minimum length and the
// session id; -1 otherwise. Cheaper than a full decode: a relay checks this before passing a datagram on.
int qarn_proto_check_envelope(const uint8_t* datagram, size_t length, uint32_t expected_magic,
                              uint32_t expected_session_id);
// 0 accepted, -1 rejected.
int qarn_proto_decode(const uint8_t* datagram, size_t length, uint32_t expected_magic, QarnDecodedMsg* out);
// The same, and on rejection a one-line reason naming the field and its offset in `why` (when given).
int qarn_proto_decode_ex(const uint8_t* datagram, size_t length, uint32_t expected_magic, QarnDecodedMsg* out,
                         char* why, size_t why_cap);
