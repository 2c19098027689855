#include "net/transport/qarn_protocol.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kTrailer = 4;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Clears `length` bytes (the fixed part of the message before its trailer) and writes the common header.
void header(uint8_t* buf, size_t length, uint32_t magic, uint16_t type, uint32_t session_id, uint8_t slot_byte) {
    std::memset(buf, 0, length);
    std::memcpy(buf, &magic, 4);  // memory order: the tag's bytes as the configuration holds them
    put16(buf + 4, type);
    put32(buf + 6, session_id);
    buf[10] = slot_byte;
}

// Appends the trailer over the `body` bytes before it; returns the datagram length.
int seal(uint8_t* buf, size_t body) {
    put32(buf + body, qarn_proto_checksum(buf, body));
    return int(body + kTrailer);
}

int encode_input_body(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                      uint16_t resync_epoch, uint32_t peer_held_tick, const QarnWireInput* entries, uint32_t count) {
    if (!buf || !entries || cap < 32 || count < 1 || count > uint32_t(QARN_INPUT_ENTRIES_MAX)) return -1;
    size_t need = 18 + kTrailer;
    for (uint32_t i = 0; i < count; i++) {
        if (entries[i].length > QARN_INPUT_PAYLOAD_MAX) return -1;
        need += 6 + entries[i].length;
    }
    if (need > cap) return -1;
    header(buf, 18, magic, QARN_MSG_INPUT, session_id, slot);
    buf[11] = uint8_t(count);
    put16(buf + 12, resync_epoch);
    put32(buf + 14, peer_held_tick);
    size_t at = 18;
    for (uint32_t i = 0; i < count; i++) {
        put32(buf + at, entries[i].tick);
        put16(buf + at + 4, entries[i].length);
        std::memcpy(buf + at + 6, entries[i].payload, entries[i].length);
        at += 6 + entries[i].length;
    }
    return int(at);
}

int encode_probe(uint8_t* buf, size_t cap, uint32_t magic, uint16_t type, uint32_t session_id, uint8_t slot,
                 uint8_t kind, uint8_t state_slot, uint8_t byte13, uint32_t size, uint32_t target_tick) {
    if (!buf || cap < 28) return -1;
    header(buf, 22, magic, type, session_id, slot);
    buf[11] = kind;
    buf[12] = state_slot;
    buf[13] = byte13;
    put32(buf + 14, size);
    put32(buf + 18, target_tick);
    return seal(buf, 22);
}

int encode_text(uint8_t* buf, size_t cap, uint32_t magic, uint16_t type, uint32_t session_id, uint8_t slot,
                uint8_t status, const char* text, size_t max_length) {
    if (!buf) return -1;
    size_t n = text ? strnlen(text, max_length) : 0;
    if (cap < 18 + n) return -1;
    header(buf, 14, magic, type, session_id, slot);
    if (type == QARN_MSG_MODSET) {
        put16(buf + 12, uint16_t(n));
    } else {
        buf[11] = status;
        buf[12] = uint8_t(n);
    }
    if (n) std::memcpy(buf + 14, text, n);
    return seal(buf, 14 + n);
}

const char* type_name(uint16_t type) {
    switch (type) {
        case QARN_MSG_HELLO: return "HELLO";
        case QARN_MSG_READY: return "READY";
        case QARN_MSG_START: return "START";
        case QARN_MSG_INPUT: return "INPUT";
        case QARN_MSG_DELAY_SYNC: return "DELAY_SYNC";
        case QARN_MSG_INPUT_CONFIRM: return "INPUT_CONFIRM";
        case QARN_MSG_BYE: return "BYE";
        case QARN_MSG_STATE_BEGIN: return "STATE_BEGIN";
        case QARN_MSG_STATE_CHUNK: return "STATE_CHUNK";
        case QARN_MSG_STATE_ACK: return "STATE_ACK";
        case QARN_MSG_STATE_PROBE: return "STATE_PROBE";
        case QARN_MSG_STATE_PROBE_REPLY: return "STATE_PROBE_REPLY";
        case QARN_MSG_SIO_MULTI_XFER: return "SIO_MULTI_XFER";
        case QARN_MSG_STATE_PROBE_DONE: return "STATE_PROBE_DONE";
        case QARN_MSG_RB_SYNC: return "RB_SYNC";
        case QARN_MSG_RB_SEAL_ROWS: return "RB_SEAL_ROWS";
        case QARN_MSG_RB_BASELINE: return "RB_BASELINE";
        case QARN_MSG_RB_POST: return "RB_POST";
        case QARN_MSG_RB_FRAME_COMMIT: return "RB_FRAME_COMMIT";
        case QARN_MSG_RB_RESOLVED: return "RB_RESOLVED";
        case QARN_MSG_MODSET: return "MODSET";
        case QARN_MSG_MODSET_ACK: return "MODSET_ACK";
        default: return nullptr;
    }
}

// The type's minimum length; 0 for a value that is not a message.
size_t min_length(uint16_t type) {
    switch (type) {
        case QARN_MSG_HELLO:
        case QARN_MSG_READY:
        case QARN_MSG_START:
        case QARN_MSG_BYE:
        case QARN_MSG_MODSET:
        case QARN_MSG_MODSET_ACK: return 18;
        case QARN_MSG_DELAY_SYNC: return 22;
        case QARN_MSG_INPUT_CONFIRM:
        case QARN_MSG_STATE_ACK:
        case QARN_MSG_STATE_PROBE:
        case QARN_MSG_STATE_PROBE_REPLY:
        case QARN_MSG_STATE_PROBE_DONE: return 26;
        case QARN_MSG_STATE_BEGIN:
        case QARN_MSG_STATE_CHUNK: return 30;
        case QARN_MSG_SIO_MULTI_XFER:
        case QARN_MSG_RB_FRAME_COMMIT: return 24;
        case QARN_MSG_RB_SYNC:
        case QARN_MSG_RB_SEAL_ROWS: return 34;
        case QARN_MSG_RB_BASELINE: return 40;
        case QARN_MSG_RB_POST: return 32;
        case QARN_MSG_RB_RESOLVED: return 20;
        case QARN_MSG_INPUT: return 28;
        default: return 0;
    }
}

int reject(char* why, size_t why_cap, const char* fmt, ...) {
    if (why && why_cap) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(why, why_cap, fmt, args);
        va_end(args);
    }
    return -1;
}

}  // namespace

uint32_t qarn_proto_checksum(const void* bytes, size_t length) {
    uint32_t h = 2166136261u;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

uint32_t qarn_checksum(const void* bytes, size_t length) { return qarn_proto_checksum(bytes, length); }

int qarn_proto_encode_hello(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t slot_count, uint8_t delay) {
    if (!buf || cap < 20) return -1;
    header(buf, 14, magic, QARN_MSG_HELLO, session_id, slot);
    buf[11] = slot_count;
    buf[12] = delay;
    buf[13] = QARN_WIRE_VERSION;
    return seal(buf, 14);
}

int qarn_proto_encode_hello_caps(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t slot_count, uint8_t delay, uint8_t caps) {
    if (!buf || cap < 19) return -1;
    header(buf, 15, magic, QARN_MSG_HELLO, session_id, slot);
    buf[11] = slot_count;
    buf[12] = delay;
    buf[13] = QARN_WIRE_VERSION;
    buf[14] = caps;
    return seal(buf, 15);
}

int qarn_proto_encode_ready(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot) {
    if (!buf || cap < 18) return -1;
    header(buf, 14, magic, QARN_MSG_READY, session_id, slot);
    return seal(buf, 14);
}

int qarn_proto_encode_bye(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot) {
    if (!buf || cap < 18) return -1;
    header(buf, 14, magic, QARN_MSG_BYE, session_id, slot);
    return seal(buf, 14);
}

int qarn_proto_encode_start(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint32_t start_tick) {
    if (!buf || cap < 20) return -1;
    header(buf, 14, magic, QARN_MSG_START, session_id, 0);
    put32(buf + 10, start_tick);  // START has no sender slot: its tick starts at byte 10
    return seal(buf, 14);
}

int qarn_proto_encode_input(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t resync_epoch, uint32_t peer_held_tick, const QarnWireInput* entries,
                            uint32_t count) {
    const int body = encode_input_body(buf, cap, magic, session_id, slot, resync_epoch, peer_held_tick, entries, count);
    return body < 0 ? -1 : seal(buf, size_t(body));
}

int qarn_proto_encode_input_acks(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t resync_epoch, uint32_t peer_held_tick, const QarnWireInput* entries,
                                 uint32_t count, const uint32_t* acks, uint8_t ack_count) {
    if (!acks || ack_count < QARN_ACKS_MIN || ack_count > QARN_ACKS_MAX) return -1;
    const int body = encode_input_body(buf, cap, magic, session_id, slot, resync_epoch, peer_held_tick, entries, count);
    if (body < 0 || size_t(body) + 1 + 4u * ack_count + kTrailer > cap) return -1;
    size_t at = size_t(body);
    buf[at++] = ack_count;
    for (uint8_t i = 0; i < ack_count; i++, at += 4) put32(buf + at, acks[i]);
    return seal(buf, at);
}

int qarn_proto_encode_delay_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t new_delay,
                                 uint32_t apply_tick) {
    if (!buf || cap < 24) return -1;
    header(buf, 18, magic, QARN_MSG_DELAY_SYNC, session_id, new_delay);
    put32(buf + 14, apply_tick);
    return seal(buf, 18);
}

int qarn_proto_encode_input_confirm(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t resync_epoch, uint32_t tick, uint32_t hash) {
    if (!buf || cap < 28) return -1;
    header(buf, 22, magic, QARN_MSG_INPUT_CONFIRM, session_id, slot);
    put16(buf + 11, resync_epoch);
    put32(buf + 14, tick);
    put32(buf + 18, hash);
    return seal(buf, 22);
}

int qarn_proto_encode_state_begin(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t kind, uint8_t state_slot, uint32_t transfer_id, uint32_t total_size,
                                  uint32_t blob_checksum) {
    if (!buf || cap < 32 || total_size < 1 || total_size > QARN_STATE_BLOB_MAX) return -1;
    header(buf, 26, magic, QARN_MSG_STATE_BEGIN, session_id, slot);
    buf[11] = kind;
    buf[12] = state_slot;
    put32(buf + 14, transfer_id);
    put32(buf + 18, total_size);
    put32(buf + 22, blob_checksum);
    return seal(buf, 26);
}

int qarn_proto_encode_state_chunk(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t transfer_id, uint32_t offset, const uint8_t* data, uint32_t length) {
    if (!buf || !data || length < 1 || length > QARN_CHUNK_MAX || cap < size_t(length) + 30) return -1;
    header(buf, 26, magic, QARN_MSG_STATE_CHUNK, session_id, slot);
    put32(buf + 14, transfer_id);
    put32(buf + 18, offset);
    put16(buf + 22, uint16_t(length));
    std::memcpy(buf + 26, data, length);
    return seal(buf, 26 + length);
}

int qarn_proto_encode_state_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t transfer_id, uint32_t bytes_received) {
    return qarn_proto_encode_state_ack_attempt(buf, cap, magic, session_id, slot, transfer_id, bytes_received, 0);
}

int qarn_proto_encode_state_ack_attempt(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                        uint32_t transfer_id, uint32_t bytes_received, uint8_t attempt) {
    if (!buf || cap < 26) return -1;
    header(buf, 22, magic, QARN_MSG_STATE_ACK, session_id, slot);
    buf[12] = attempt;
    put32(buf + 14, transfer_id);
    put32(buf + 18, bytes_received);
    return seal(buf, 22);
}

int qarn_proto_encode_state_probe(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t kind, uint8_t state_slot, uint32_t size, uint32_t target_tick) {
    return encode_probe(buf, cap, magic, QARN_MSG_STATE_PROBE, session_id, slot, kind, state_slot, 0, size,
                        target_tick);
}

int qarn_proto_encode_state_probe_ex(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t kind, uint8_t state_slot, uint32_t size, uint32_t target_tick,
                                     uint8_t replied_mask) {
    return encode_probe(buf, cap, magic, QARN_MSG_STATE_PROBE, session_id, slot, kind, state_slot, replied_mask, size,
                        target_tick);
}

int qarn_proto_encode_state_probe_reply(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                        uint8_t kind, uint8_t state_slot, uint8_t accepted, uint32_t size,
                                        uint32_t target_tick) {
    return encode_probe(buf, cap, magic, QARN_MSG_STATE_PROBE_REPLY, session_id, slot, kind, state_slot,
                        accepted ? 1 : 0, size, target_tick);
}

int qarn_proto_encode_state_probe_done(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                       uint8_t kind, uint8_t state_slot, uint32_t size, uint32_t target_tick) {
    return encode_probe(buf, cap, magic, QARN_MSG_STATE_PROBE_DONE, session_id, slot, kind, state_slot, 0, size,
                        target_tick);
}

int qarn_proto_encode_sio_multi_xfer(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
    if (!buf || cap < 24) return -1;
    header(buf, 20, magic, QARN_MSG_SIO_MULTI_XFER, session_id, slot);
    buf[11] = a;
    put32(buf + 12, b);
    put16(buf + 16, c);
    put16(buf + 18, d);
    return seal(buf, 20);
}

int qarn_proto_encode_rb_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch, uint32_t tick1, uint32_t tick2, uint32_t tick3, uint8_t rb_slot,
                              uint8_t kind, uint8_t flags) {
    if (!buf || cap < 36) return -1;
    header(buf, 30, magic, QARN_MSG_RB_SYNC, session_id, slot);
    buf[11] = rb_slot;
    buf[12] = kind;
    buf[13] = flags;
    put32(buf + 14, epoch);
    put32(buf + 18, tick1);
    put32(buf + 22, tick2);
    put32(buf + 26, tick3);
    return seal(buf, 30);
}

int qarn_proto_encode_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t epoch, uint32_t seal_base_tick, uint32_t target_tick, uint8_t seat_slot,
                                   uint32_t first_row, const uint8_t (*rows)[QARN_SEAL_ROW_BYTES + 1],
                                   uint32_t count) {
    if (!buf || (count && !rows)) return -1;
    if (count > uint32_t(QARN_SEAL_ROWS_MAX)) count = QARN_SEAL_ROWS_MAX;
    const size_t body = 30 + size_t(QARN_SEAL_ROW_BYTES) * count;
    if (cap < body + kTrailer) return -1;
    header(buf, 30, magic, QARN_MSG_RB_SEAL_ROWS, session_id, slot);
    buf[11] = seat_slot;
    buf[12] = uint8_t(count);
    put32(buf + 14, epoch);
    put32(buf + 18, seal_base_tick);
    put32(buf + 22, target_tick);
    put32(buf + 26, first_row);
    for (uint32_t i = 0; i < count; i++) std::memcpy(buf + 30 + QARN_SEAL_ROW_BYTES * i, rows[i], QARN_SEAL_ROW_BYTES);
    return seal(buf, body);
}

int qarn_proto_encode_rb_baseline(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t epoch, uint32_t tick, uint32_t digest, uint32_t ready, uint32_t av_digest,
                                  uint32_t aux_digest) {
    if (!buf || cap < 40) return -1;
    header(buf, 36, magic, QARN_MSG_RB_BASELINE, session_id, slot);
    put32(buf + 12, epoch);
    put32(buf + 16, tick);
    put32(buf + 20, digest);
    put32(buf + 24, ready);
    put32(buf + 28, av_digest);
    put32(buf + 32, aux_digest);
    return seal(buf, 36);
}

int qarn_proto_encode_rb_post(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch, uint32_t tip_tick, uint32_t digest, uint32_t av_digest, int flag) {
    if (!buf || cap < 32) return -1;
    header(buf, 28, magic, QARN_MSG_RB_POST, session_id, slot);
    buf[11] = flag ? 1 : 0;
    put32(buf + 12, epoch);
    put32(buf + 16, tip_tick);
    put32(buf + 20, digest);
    put32(buf + 24, av_digest);
    return seal(buf, 28);
}

// A frame commit, with the episode epoch after the value when one is given, and the run and its first tick after that.
static int encode_frame_commit(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                               uint32_t tick, uint32_t value, const uint32_t* epoch, const uint32_t* run = nullptr) {
    const size_t body = run ? 32 : epoch ? 24 : 20;
    if (!buf || cap < body + kTrailer) return -1;
    header(buf, body, magic, QARN_MSG_RB_FRAME_COMMIT, session_id, slot);
    put32(buf + 12, tick);
    put32(buf + 16, value);
    if (epoch) put32(buf + 20, *epoch);
    if (run) {
        put32(buf + 24, run[0]);
        put32(buf + 28, run[1]);
    }
    return seal(buf, body);
}

int qarn_proto_encode_rb_frame_commit(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t value) {
    return encode_frame_commit(buf, cap, magic, session_id, slot, tick, value, nullptr);
}

int qarn_proto_encode_rb_frame_commit_epoch(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id,
                                            uint8_t slot, uint32_t tick, uint32_t value, uint32_t epoch) {
    return encode_frame_commit(buf, cap, magic, session_id, slot, tick, value, &epoch);
}

int qarn_proto_encode_rb_frame_commit_run(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                          uint32_t tick, uint32_t value, uint32_t epoch, uint32_t run, uint32_t first) {
    const uint32_t r[2] = {run, first};
    return encode_frame_commit(buf, cap, magic, session_id, slot, tick, value, &epoch, r);
}

int qarn_proto_encode_rb_resolved(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t resolved_tick) {
    if (!buf || cap < 20) return -1;
    header(buf, 16, magic, QARN_MSG_RB_RESOLVED, session_id, slot);
    put32(buf + 12, resolved_tick);
    return seal(buf, 16);
}

int qarn_proto_encode_modset(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char* text) {
    return encode_text(buf, cap, magic, QARN_MSG_MODSET, session_id, slot, 0, text, QARN_MODSET_TEXT_MAX);
}

int qarn_proto_encode_modset_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t status, const char* text) {
    return encode_text(buf, cap, magic, QARN_MSG_MODSET_ACK, session_id, slot, status, text,
                       QARN_MODSET_ACK_TEXT_MAX);
}

int qarn_proto_is_rb_control(uint16_t type) { return type >= QARN_MSG_RB_SYNC && type <= QARN_MSG_RB_RESOLVED; }

int qarn_proto_tag_rb_epoch(uint8_t* datagram, size_t length, size_t cap, uint16_t epoch) {
    if (!datagram || length <= 13 || cap < length + 2) return -1;
    put16(datagram + length - 4, epoch);
    put32(datagram + length - 2, qarn_proto_checksum(datagram, length - 2));
    return int(length + 2);
}

int qarn_proto_decode(const uint8_t* datagram, size_t length, uint32_t expected_magic, QarnDecodedMsg* out) {
    return qarn_proto_decode_ex(datagram, length, expected_magic, out, nullptr, 0);
}

int qarn_proto_check_envelope(const uint8_t* d, size_t length, uint32_t expected_magic,
                              uint32_t expected_session_id) {
    if (!d || length <= 9 || std::memcmp(d, &expected_magic, 4) != 0) return -1;
    const size_t end = length - kTrailer;
    if (qarn_proto_checksum(d, end) != get32(d + end)) return -1;
    const uint16_t type = get16(d + 4);
    if (!type_name(type) || length < min_length(type)) return -1;
    return get32(d + 6) == expected_session_id ? 0 : -1;
}

int qarn_proto_decode_ex(const uint8_t* d, size_t length, uint32_t expected_magic, QarnDecodedMsg* out, char* why,
                         size_t why_cap) {
    if (why && why_cap) why[0] = 0;
    if (!out || !d) return reject(why, why_cap, "no datagram");
    std::memset(out, 0, sizeof *out);
    if (length <= 9) return reject(why, why_cap, "length %zu: shorter than the header", length);
    if (std::memcmp(d, &expected_magic, 4) != 0) return reject(why, why_cap, "magic tag at offset 0 does not match");
    out->type = get16(d + 4);
    out->session_id = get32(d + 6);
    const size_t end = length - kTrailer;  // offset of the trailer
    if (qarn_proto_checksum(d, end) != get32(d + end))
        return reject(why, why_cap, "checksum at offset %zu does not match", end);
    const char* name = type_name(out->type);
    if (!name) return reject(why, why_cap, "type %u at offset 4 is not a message", out->type);
    if (length < min_length(out->type))
        return reject(why, why_cap, "%s of %zu bytes: shorter than its minimum %zu", name, length,
                      min_length(out->type));
    out->sender_slot = d[10];

    // Rollback control messages may carry a 2-byte epoch tag between the body and the trailer, and nothing else.
    auto rb_tail = [&](size_t body_end) -> int {
        if (body_end == end) return 0;
        if (body_end + 2 == end) {
            out->resync_epoch = get16(d + body_end);
            return 0;
        }
        return reject(why, why_cap, "%s: %zu stray bytes at offset %zu before the trailer", name, end - body_end,
                      body_end);
    };

    switch (out->type) {
        case QARN_MSG_HELLO:
            out->hello_slot_count = d[11];
            out->hello_delay = d[12];
            out->hello_version = d[13];
            out->hello_caps = end > 14 ? d[14] : 0;
            break;
        case QARN_MSG_READY:
        case QARN_MSG_BYE: break;
        case QARN_MSG_START:
            out->sender_slot = 0;
            out->start_tick = get32(d + 10);
            break;
        case QARN_MSG_INPUT: {
            const uint8_t count = d[11];
            if (count < 1 || count > QARN_INPUT_ENTRIES_MAX)
                return reject(why, why_cap, "INPUT entry count %u at offset 11 outside 1..21", count);
            out->resync_epoch = get16(d + 12);
            out->peer_held_tick = get32(d + 14);
            size_t at = 18;
            for (uint8_t i = 0; i < count; i++) {
                if (at + 6 > end)
                    return reject(why, why_cap, "INPUT entry %u header at offset %zu runs into the trailer", i, at);
                const uint16_t n = get16(d + at + 4);
                if (n > QARN_INPUT_PAYLOAD_MAX)
                    return reject(why, why_cap, "INPUT entry %u payload length %u at offset %zu above 32", i, n,
                                  at + 4);
                if (at + 6 + n > end)
                    return reject(why, why_cap, "INPUT entry %u payload at offset %zu runs into the trailer", i,
                                  at + 6);
                QarnWireInput& e = out->inputs[i];
                e.tick = get32(d + at);
                e.length = n;
                std::memcpy(e.payload, d + at + 6, n);
                at += 6 + n;
            }
            out->input_count = count;
            if (at != end) {
                const uint8_t k = d[at];
                if (k < QARN_ACKS_MIN || k > QARN_ACKS_MAX)
                    return reject(why, why_cap, "INPUT acknowledgement count %u at offset %zu outside 3..8", k, at);
                if (at + 1 + 4u * k != end)
                    return reject(why, why_cap, "INPUT acknowledgement tail at offset %zu: %zu bytes for %u values",
                                  at, end - at - 1, k);
                out->ack_count = k;
                for (uint8_t i = 0; i < k; i++) out->acks[i] = get32(d + at + 1 + 4u * i);
            }
            break;
        }
        case QARN_MSG_DELAY_SYNC:
            out->sender_slot = 0;
            out->new_delay = d[10];
            out->apply_tick = get32(d + 14);
            break;
        case QARN_MSG_INPUT_CONFIRM:
            out->resync_epoch = get16(d + 11);
            out->confirm_tick = get32(d + 14);
            out->confirm_hash = get32(d + 18);
            break;
        case QARN_MSG_STATE_BEGIN:
            out->state_kind = d[11];
            out->state_slot = d[12];
            out->transfer_id = get32(d + 14);
            out->total_size = get32(d + 18);
            out->blob_checksum = get32(d + 22);
            break;
        case QARN_MSG_STATE_CHUNK: {
            const uint16_t n = get16(d + 22);
            if (n < 1 || n > QARN_CHUNK_MAX || n > length - 30)
                return reject(why, why_cap, "STATE_CHUNK length %u at offset 22 outside 1..%zu", n,
                              std::min<size_t>(QARN_CHUNK_MAX, length - 30));
            out->transfer_id = get32(d + 14);
            out->chunk_offset = get32(d + 18);
            out->chunk_length = n;
            std::memcpy(out->chunk, d + 26, n);
            break;
        }
        case QARN_MSG_STATE_ACK:
            out->transfer_id = get32(d + 14);
            out->bytes_received = get32(d + 18);
            out->ack_attempt = d[12];
            break;
        case QARN_MSG_STATE_PROBE:
        case QARN_MSG_STATE_PROBE_REPLY:
        case QARN_MSG_STATE_PROBE_DONE:
            out->state_kind = d[11];
            out->state_slot = d[12];
            if (out->type == QARN_MSG_STATE_PROBE) out->probe_replied_mask = d[13];
            if (out->type == QARN_MSG_STATE_PROBE_REPLY) out->probe_accepted = d[13];
            out->probe_size = get32(d + 14);
            out->probe_target_tick = get32(d + 18);
            break;
        case QARN_MSG_SIO_MULTI_XFER:
            out->sio_a = d[11];
            out->sio_b = get32(d + 12);
            out->sio_c = get16(d + 16);
            out->sio_d = get16(d + 18);
            break;
        case QARN_MSG_RB_SYNC:
            if (rb_tail(30) < 0) return -1;
            out->rb_slot = d[11];
            out->rb_kind = d[12];
            out->rb_flags = d[13];
            out->rb_epoch = get32(d + 14);
            out->rb_tick1 = get32(d + 18);
            out->rb_tick2 = get32(d + 22);
            out->rb_tick3 = get32(d + 26);
            break;
        case QARN_MSG_RB_SEAL_ROWS: {
            const uint16_t n = get16(d + 12);
            if (n > QARN_SEAL_ROWS_MAX)
                return reject(why, why_cap, "RB_SEAL_ROWS row count %u at offset 12 above 24", n);
            if (30 + size_t(QARN_SEAL_ROW_BYTES) * n > end)
                return reject(why, why_cap, "RB_SEAL_ROWS %u rows at offset 30 run into the trailer", n);
            if (rb_tail(30 + size_t(QARN_SEAL_ROW_BYTES) * n) < 0) return -1;
            out->seal_seat_slot = d[11];
            out->seal_count = n;
            out->rb_epoch = get32(d + 14);
            out->seal_base_tick = get32(d + 18);
            out->seal_target_tick = get32(d + 22);
            out->seal_first_row = get32(d + 26);
            for (uint16_t i = 0; i < n; i++) std::memcpy(out->seal_rows[i], d + 30 + QARN_SEAL_ROW_BYTES * i, 9);
            break;
        }
        case QARN_MSG_RB_BASELINE:
            if (rb_tail(36) < 0) return -1;
            out->rb_epoch = get32(d + 12);
            out->baseline_tick = get32(d + 16);
            out->baseline_digest = get32(d + 20);
            out->baseline_ready = get32(d + 24);
            out->baseline_av_digest = get32(d + 28);
            out->baseline_aux_digest = get32(d + 32);
            break;
        case QARN_MSG_RB_POST:
            if (rb_tail(28) < 0) return -1;
            out->post_flag = d[11];
            out->rb_epoch = get32(d + 12);
            out->post_tip_tick = get32(d + 16);
            out->post_digest = get32(d + 20);
            out->post_av_digest = get32(d + 24);
            break;
        case QARN_MSG_RB_FRAME_COMMIT:
            // The epoch after the value is there when 4 or 6 bytes (epoch, then the tag) follow the value; the run
            // and its load after the epoch when 12 or 14 do.
            out->commit_has_run = end - 20 == 12 || end - 20 == 14;
            out->commit_has_epoch = out->commit_has_run || end - 20 == 4 || end - 20 == 6;
            if (rb_tail(out->commit_has_run ? 32 : out->commit_has_epoch ? 24 : 20) < 0) return -1;
            out->commit_tick = get32(d + 12);
            out->commit_value = get32(d + 16);
            out->commit_epoch = out->commit_has_epoch ? get32(d + 20) : 0;
            out->commit_run = out->commit_has_run ? get32(d + 24) : 0;
            out->commit_run_first = out->commit_has_run ? get32(d + 28) : 0;
            break;
        case QARN_MSG_RB_RESOLVED:
            if (rb_tail(16) < 0) return -1;
            out->resolved_tick = get32(d + 12);
            break;
        case QARN_MSG_MODSET:
        case QARN_MSG_MODSET_ACK: {
            const bool ack = out->type == QARN_MSG_MODSET_ACK;
            const size_t n = ack ? d[12] : get16(d + 12);
            const size_t limit = ack ? QARN_MODSET_ACK_TEXT_MAX : QARN_MODSET_TEXT_MAX;
            if (n > limit) return reject(why, why_cap, "%s text length %zu at offset 12 above %zu", name, n, limit);
            if (14 + n > end) return reject(why, why_cap, "%s text of %zu bytes at offset 14 runs into the trailer", name, n);
            char* text = ack ? out->modset_ack_text : out->modset_text;
            std::memcpy(text, d + 14, n);
            text[n] = 0;
            out->text_length = uint16_t(n);
            if (ack) out->modset_status = d[11];
            break;
        }
    }
    return 0;
}
