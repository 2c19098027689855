// Controllers and the multitap behind the serial port: the poll and configuration protocol, kind changes, motors and
// the per-controller press statistics.
#include <cstring>
#include <initializer_list>

#include "hw/sio/sio_internal.h"

using sio::g;

extern "C" {
int32_t g_pad_legacy_cfg = 0;
}

namespace {

constexpr uint8_t kIdConfig = 0xF3;
constexpr uint8_t kNoRequest = 255;
constexpr uint8_t kIds[4] = {0x41, 0x73, 0xE3, 0x23};  // digital, analog, JogCon, NeGcon

bool pad_ok(int n) { return n >= 0 && n < SIO_PADS; }
int direct_pad() { return (1 - g.mtap_port) * 4; }
bool on_mtap_slot(int n) { return g.mtap_enabled && pad_ok(n) && n != direct_pad(); }
bool analog_blocked(int n) { return on_mtap_slot(n) && !g.mtap_analog; }
bool connected(int n) { return pad_ok(n) && (g.pad_connected >> n) & 1; }
bool is_mtap_port(int port) { return g.mtap_enabled && port == g.mtap_port; }

uint8_t ident(int n) {
    if (g.pad_kind[n] == PAD_NEGCON) return kIds[PAD_NEGCON];
    return g.pad_in_config[n] ? kIdConfig : kIds[g.pad_kind[n] & 3];
}

void zero_motors(int n) { g.rumble_small[n] = g.rumble_large[n] = 0; }
void zero_jog(int n) { g.jog_last[n] = 0, g.jog_command[n] = 0, g.jog_strength[n] = 0; }
void center_sticks(int n) { std::memset(g.pad_stick[n], 0x80, 4); }

void commit_kind(int n, int kind) {
    const int old = g.pad_kind[n];
    if (kind != old) {
        sio::pad_history_reset(n);
        zero_jog(n);
    }
    if ((old == PAD_NEGCON) != (kind == PAD_NEGCON)) {
        g.pad_in_config[n] = 0;
        g.mode_locked[n] = 0;
        std::memset(g.rumble_map[n], 0xFF, 6);
        zero_motors(n);
    }
    if (kind == PAD_ANALOG || kind == PAD_JOGCON) g.pad_analog_device[n] = uint8_t(kind);
    g.pad_kind[n] = uint8_t(kind);
}

void end_access() {
    const int port = g.selected_slot & 1;
    if (is_mtap_port(port) && g.pad_cmd == 0x42 && g.mtap_addr == 1)
        g.mtap_next_mode[port] = g.mtap_req_this[port] ? (g.mtap_returned[port] == 1 ? 2 : 1) : 0;
    sio::pad_reset_protocol();
}

void refuse(uint8_t value = 0xFF) {
    end_access();
    sio::reply(value, false);
}

// The four data bytes after the buttons of a poll; JogCon polls remember the dial when asked to.
void data_bytes(int n, uint8_t* out, bool remember_dial) {
    const uint8_t* s = g.pad_stick[n];
    switch (g.pad_kind[n]) {
    case PAD_JOGCON: {
        const int8_t dial = int8_t(uint8_t(s[0] - 0x80));
        const uint16_t wide = uint16_t(int16_t(dial));
        out[0] = uint8_t(wide);
        out[1] = uint8_t(wide >> 8);
        out[2] = uint8_t((g.jog_command[n] << 4) + (dial > g.jog_last[n] ? 1 : dial < g.jog_last[n] ? 2 : 0));
        out[3] = 0;
        if (remember_dial) g.jog_last[n] = dial;
        return;
    }
    case PAD_NEGCON:
        out[0] = s[0];
        std::memcpy(out + 1, g.pad_negcon[n], 3);
        return;
    default:
        if (g.pad_kind[n] == PAD_ANALOG || g.pad_in_config[n]) {
            out[0] = s[2], out[1] = s[3], out[2] = s[0], out[3] = s[1];
        } else {
            std::memset(out, 0xFF, 4);
        }
    }
}

bool has_data_bytes(int n) { return g.pad_kind[n] != PAD_DIGITAL || g.pad_in_config[n]; }

// Identification, 0x5A, the button word and, for anything but a plain digital pad, four data bytes.
uint8_t poll_reply(int n, uint8_t id, uint8_t* out, bool remember_dial) {
    out[0] = id;
    out[1] = 0x5A;
    out[2] = uint8_t(g.pad_buttons[n]);
    out[3] = uint8_t(g.pad_buttons[n] >> 8);
    if (!has_data_bytes(n)) return 4;
    data_bytes(n, out + 4, remember_dial);
    return 8;
}

uint8_t mtap_block(int port) {
    uint8_t* r = g.pad_response;
    r[0] = 0x80;
    r[1] = 0x5A;
    for (int slot = 0; slot < 4; ++slot) {
        uint8_t* e = r + 2 + 8 * slot;
        const int n = port + slot;
        if (!connected(n)) {
            std::memset(e, 0xFF, 8);
            continue;
        }
        poll_reply(n, ident(n), e, true);
        if (!has_data_bytes(n)) std::memset(e + 4, 0xFF, 4);
    }
    return 34;
}

void set_reply(std::initializer_list<uint8_t> bytes) {
    std::memset(g.pad_response, 0, sizeof g.pad_response);
    std::memcpy(g.pad_response, bytes.begin(), bytes.size());
    g.pad_response_len = 8;
}

// Builds the reply to command byte c; false when the command is refused (the refusal is already answered).
bool command(uint8_t c) {
    const int port = g.selected_slot & 1;
    const int n = g.pad_active;
    g.pad_response_idx = 1;
    g.pad_cmd = c;
    g.mtap_req_this[port] = 0;

    if (is_mtap_port(port) && g.mtap_addr == 1 && c == 0x42) {
        const uint8_t mode = g.mtap_next_mode[port];
        if (mode == 1 || mode == 2) {
            g.mtap_returned[port] = mode;
            if (mode == 1) {
                g.pad_response_len = mtap_block(port);
            } else {
                const uint8_t a = uint8_t(port);
                set_reply({0x80, 0x5A, uint8_t(connected(a) ? ident(a) : 0xFF)});
                g.pad_response_len = 3;
            }
            return true;
        }
        g.mtap_returned[port] = 0;
    }
    if (!connected(n)) return refuse(), false;
    const int kind = g.pad_kind[n];
    if (kind == PAD_NEGCON) {
        if (c != 0x42) return refuse(kIds[PAD_NEGCON]), false;
        g.pad_response_len = poll_reply(n, kIds[PAD_NEGCON], g.pad_response, true);
        return true;
    }
    if (c == 0x42) {
        g.pad_response_len = poll_reply(n, ident(n), g.pad_response, true);
        return true;
    }
    if (!g.supports_config[n]) return refuse(kind == PAD_DIGITAL && !is_mtap_port(port) ? kIds[0] : 0xFF), false;
    const uint8_t x = kind != PAD_DIGITAL;
    if (c == 0x43) {
        if (g_pad_legacy_cfg || g.pad_in_config[n]) set_reply({kIdConfig, 0x5A});
        else g.pad_response_len = poll_reply(n, kIds[kind & 3], g.pad_response, false);
        return true;
    }
    if (g_pad_legacy_cfg) {
        switch (c) {
        case 0x45: set_reply({kIdConfig, 0x5A, 0x03, x, 0x01, 0x02, 0x01, 0x00}); return true;
        case 0x46: set_reply({kIdConfig, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); return true;
        case 0x47: set_reply({kIdConfig, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return true;
        case 0x4C: set_reply({kIdConfig, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); return true;
        case 0x4D: set_reply({kIdConfig, 0x5A}); return true;
        default: return refuse(), false;
        }
    }
    if (!g.pad_in_config[n]) return refuse(), false;
    const bool jog = kind == PAD_JOGCON;
    switch (c) {
    case 0x44: set_reply({kIdConfig, 0x5A}); return true;
    case 0x45:
        if (jog) set_reply({kIdConfig, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
        else set_reply({kIdConfig, 0x5A, 0x01, 0x02, x, 0x02, 0x01, 0x00});
        return true;
    case 0x46:
        if (jog) set_reply({kIdConfig, 0x5A});
        else set_reply({kIdConfig, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
        return true;
    case 0x47: set_reply({kIdConfig, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return true;
    case 0x4C:
        if (jog) set_reply({kIdConfig, 0x5A});
        else set_reply({kIdConfig, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
        return true;
    case 0x4D:
        set_reply({kIdConfig, 0x5A});
        std::memcpy(g.pad_response + 2, g.rumble_map[n], 6);
        return true;
    case 0x4F: set_reply({kIdConfig, 0x5A}); return true;
    default: return refuse(), false;
    }
}

// Configuration tables written into reply bytes 3-7 by the parameter of 0x46, 0x47 and 0x4C.
void config_table(uint8_t c, uint8_t h) {
    static const uint8_t k46_0[5] = {0x00, 0x01, 0x02, 0x00, 0x0A}, k46_1[5] = {0x00, 0x01, 0x01, 0x01, 0x14},
                         k47_0[5] = {0x00, 0x02, 0x00, 0x01, 0x00}, k4C_0[5] = {0x00, 0x00, 0x04, 0x00, 0x00},
                         k4C_1[5] = {0x00, 0x00, 0x07, 0x00, 0x00}, kZero[5] = {};
    const uint8_t* t = kZero;
    if (c == 0x46 && h <= 1) t = h ? k46_1 : k46_0;
    else if (c == 0x47 && h == 0) t = k47_0;
    else if (c == 0x4C && h <= 1) t = h ? k4C_1 : k4C_0;
    std::memcpy(g.pad_response + 3, t, 5);
}

// A parameter byte h received while reply byte i goes out.
void parameter(uint8_t h, int i) {
    const int port = g.selected_slot & 1;
    const int n = g.pad_active;
    const uint8_t c = g.pad_cmd;
    if (is_mtap_port(port) && c == 0x42 && g.mtap_addr == 1 && i == 1) g.mtap_req_this[port] = h == 0x01;
    if (!pad_ok(n)) return;
    const int kind = g.pad_kind[n];
    uint8_t* r = g.pad_response;
    if (kind != PAD_JOGCON && r[0] == kIdConfig && !g_pad_legacy_cfg && i == 2 && g.pad_analog_device[n] == 1 &&
        (c == 0x46 || c == 0x47 || c == 0x4C))
        config_table(c, h);
    if (kind == PAD_JOGCON && i == 2) {
        static const uint8_t k46_0[4] = {0x01, 0x02, 0x00, 0x0A}, k46_1[4] = {0x01, 0x01, 0x01, 0x14};
        if (c == 0x46 && h <= 1) std::memcpy(r + 4, h ? k46_1 : k46_0, 4);
        if (c == 0x47 && h) std::memset(r + 4, 0, 4);
        if (c == 0x4C && h == 0) r[5] = 4;
        if (c == 0x4C && h == 1) r[4] = 3;
    }
    if (c == 0x42 && i >= 2 && i <= 7 && kind != PAD_NEGCON) {
        const uint8_t motor = g.rumble_map[n][i - 2];
        if (motor == 0) {
            g.rumble_small[n] = h;
            if (kind == PAD_JOGCON) g.jog_command[n] = h >> 4, g.jog_strength[n] = h & 15;
        } else if (motor == 1) {
            g.rumble_large[n] = h;
        }
    }
    if (c == 0x4D && i >= 2 && i <= 7) g.rumble_map[n][i - 2] = h;
    if (g_pad_legacy_cfg) return;
    if (c == 0x43 && i == 2) g.pad_in_config[n] = h == 0x01;
    if (c == 0x44 && i == 2) {
        g.pad_kind[n] = h == 0x01 ? g.pad_analog_device[n] : PAD_DIGITAL;
        g.type_req[n] = kNoRequest;
    }
    if (c == 0x44 && i == 3) {
        if (h == 3) g.mode_locked[n] = 1;
        if (h == 2) g.mode_locked[n] = 0;
    }
}

void apply_requests() {
    for (int n = 0; n < SIO_PADS; ++n) {
        const uint8_t req = g.type_req[n];
        if (req >= 128 || g.pad_in_config[n]) continue;
        if (g.mode_locked[n] && (req == PAD_NEGCON) == (g.pad_kind[n] == PAD_NEGCON)) continue;
        commit_kind(n, req);
        g.type_req[n] = kNoRequest;
    }
}

void address(uint8_t b) {
    apply_requests();
    const int port = g.selected_slot;
    if (b == 0x01 && (port == 0 || port == 1)) {
        const int n = is_mtap_port(port) ? port : sio::pad_logical_for_port(port);
        if (is_mtap_port(port) || connected(n)) {
            g.pad_active = n;
            g.mtap_addr = 1;
            g.pad_state = 1;
            sio::reply(0xFF, true);
            return;
        }
    } else if (b >= 0x02 && b <= 0x04 && is_mtap_port(port)) {
        g.mtap_addr = b;
        g.pad_active = b - 1 + port;
        g.pad_state = 1;
        sio::reply(0xFF, true);
        return;
    }
    sio::reply(0xFF, false);
}

}  // namespace

namespace sio {

void pad_history_reset(int n) {
    PadHistory& h = g.history[n];
    h.mask = uint16_t(~g.pad_buttons[n]);
    h.generation = h.generation == 0xFFFFFFFFu ? 1 : h.generation + 1;
    std::memset(h.presses, 0, sizeof h.presses);
}

void pad_reset_protocol() {
    g.pad_state = 0;
    g.pad_response_len = g.pad_response_idx = 0;
    g.pad_cmd = 0;
}

int32_t pad_logical_for_port(int32_t port) {
    if (port < 0 || port > 1) return -1;
    if (g.mtap_enabled && port != g.mtap_port) return direct_pad();
    return port;
}

void pad_init() {
    for (int n = 0; n < SIO_PADS; ++n) {
        g.pad_buttons[n] = 0xFFFF;
        center_sticks(n);
        std::memset(g.pad_negcon[n], 0, 3);
        g.pad_kind[n] = PAD_DIGITAL;
        g.pad_analog_device[n] = PAD_ANALOG;
        g.pad_in_config[n] = g.mode_locked[n] = 0;
        g.supports_config[n] = 1;
        g.type_req[n] = kNoRequest;
        std::memset(g.rumble_map[n], 0xFF, 6);
        zero_motors(n);
        zero_jog(n);
        pad_history_reset(n);
    }
    g.pad_connected = 0;
    g.pad_active = 0;
    std::memset(g.pad_response, 0, sizeof g.pad_response);
    pad_reset_protocol();
}

void pad_process_byte(uint8_t b) {
    switch (g.pad_state) {
    case 0: address(b); return;
    case 1:
        if (command(b)) {
            g.pad_state = 2;
            reply(g.pad_response[0], true);
        }
        return;
    default: {
        const int i = g.pad_response_idx;
        parameter(b, i);
        if (i >= g.pad_response_len) return refuse();
        const uint8_t out = g.pad_response[i];
        if (i + 1 >= g.pad_response_len) return refuse(out);
        g.pad_response_idx = uint8_t(i + 1);
        reply(out, true);
    }
    }
}

void pad_after_snapshot_read() {
    g.pad_active = pad_logical_for_port(g.selected_slot);
    if (g.pad_response_len > 8) pad_reset_protocol();  // only eight reply bytes travel in a snapshot
}

}  // namespace sio

extern "C" {

void sio_set_pad_state_slot(int n, uint16_t buttons) {
    if (!pad_ok(n)) return;
    sio::PadHistory& h = g.history[n];
    const uint32_t pressed = uint16_t(~buttons);
    for (uint32_t fresh = pressed & ~h.mask, bit = 0; fresh; fresh >>= 1, ++bit)
        if (fresh & 1) h.presses[bit]++;
    h.mask = pressed;
    g.pad_buttons[n] = buttons;
}

void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }

void sio_set_pad_sticks(int n, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!pad_ok(n)) return;
    uint8_t* s = g.pad_stick[n];
    s[0] = lx, s[1] = ly, s[2] = rx, s[3] = ry;
}

void sio_set_pad_negcon(int n, uint8_t i, uint8_t ii, uint8_t l) {
    if (!pad_ok(n)) return;
    g.pad_negcon[n][0] = i, g.pad_negcon[n][1] = ii, g.pad_negcon[n][2] = l;
}

void sio_set_pad_analog(int n, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!pad_ok(n)) return;
    if (analog_blocked(n)) {
        commit_kind(n, PAD_DIGITAL);
        center_sticks(n);
    } else {
        commit_kind(n, analog ? PAD_ANALOG : PAD_DIGITAL);
        sio_set_pad_sticks(n, lx, ly, rx, ry);
    }
    g.type_req[n] = kNoRequest;
}

void sio_set_pad_type(int n, int kind, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
    if (!pad_ok(n)) return;
    if (analog_blocked(n)) {
        kind = PAD_DIGITAL;
        s0 = s1 = s2 = s3 = 0x80;
    } else {
        if (kind < 0 || kind > 3) kind = PAD_DIGITAL;
        if (kind == PAD_JOGCON) g.supports_config[n] = 1;
    }
    if (kind == g.pad_kind[n]) {
        if (kind == PAD_ANALOG || kind == PAD_JOGCON) g.pad_analog_device[n] = uint8_t(kind);
    } else {
        commit_kind(n, kind);
    }
    g.type_req[n] = kNoRequest;
    sio_set_pad_sticks(n, s0, s1, s2, s3);
}

void sio_apply_pad(int n, uint16_t buttons, const uint8_t sticks[4], int kind) {
    if (!pad_ok(n)) return;
    if (sio_pad_on_multitap(n) && !sio_get_multitap_analog()) sio_set_pad_config_capable(n, 0);
    sio_set_pad_state_slot(n, buttons);
    if (kind == PAD_NEGCON) {
        sio_set_pad_sticks(n, sticks[0], 0x80, 0x80, 0x80);
        sio_set_pad_negcon(n, sticks[2], sticks[3], sticks[1]);
    } else {
        sio_set_pad_sticks(n, sticks[0], sticks[1], sticks[2], sticks[3]);
        sio_set_pad_negcon(n, 0, 0, 0);
    }
    sio_request_pad_type(n, kind > 3 ? PAD_DIGITAL : kind);
}

void sio_request_pad_type(int n, int kind) {
    if (!pad_ok(n)) return;
    if (kind < 0 || kind > 3 || analog_blocked(n)) kind = PAD_DIGITAL;
    if (kind == PAD_JOGCON) g.supports_config[n] = 1;
    g.type_req[n] = kind == g.pad_kind[n] ? kNoRequest : uint8_t(kind);
}

void sio_set_pad_connected(int n, int on) {
    if (!pad_ok(n)) return;
    const uint8_t bit = uint8_t(1u << n);
    const bool was = g.pad_connected & bit;
    if (was != (on != 0)) {
        sio::pad_history_reset(n);
        if (!on) {
            zero_motors(n);
            zero_jog(n);
        }
    }
    g.pad_connected = on ? g.pad_connected | bit : g.pad_connected & ~bit;
}

void sio_connect_pad(int n) {
    if (pad_ok(n)) g.pad_connected |= uint8_t(1u << n);
}

void sio_set_pad_config_capable(int n, int on) {
    if (!pad_ok(n)) return;
    g.supports_config[n] = on && !analog_blocked(n);
    if (!g.supports_config[n]) {
        g.pad_in_config[n] = 0;
        zero_motors(n);
    }
}

static void clear_mtap_modes() {
    std::memset(g.mtap_returned, 0, 2);
    std::memset(g.mtap_req_this, 0, 2);
    std::memset(g.mtap_next_mode, 0, 2);
}

void sio_set_multitap(int on) {
    g.mtap_enabled = on != 0;
    if (!on) clear_mtap_modes();
}

void sio_set_multitap_port(int port) {
    g.mtap_port = port == 1;
    clear_mtap_modes();
}

void sio_set_multitap_analog(int on) { g.mtap_analog = on != 0; }

void sio_set_legacy_cfg(int on) {
    g_pad_legacy_cfg = on != 0;
    std::memset(g.pad_in_config, 0, sizeof g.pad_in_config);
}

void sio_netplay_canonicalize_session_pads(int players) {
    if (players > 2) g.mtap_enabled = 1;
    sio::pad_reset_protocol();
    g.selected_slot = 0;
    g.pad_active = 0;
    g.mtap_addr = 1;
    clear_mtap_modes();
    std::memset(g.pad_response, 0, sizeof g.pad_response);
    if (g.active_device == sio::kPad) g.active_device = sio::kNone;
    const int count = players < 2 ? 2 : players > 5 ? 5 : players;
    for (int n = 0; n < SIO_PADS; ++n) {
        if (n >= count && connected(n)) {
            sio::pad_history_reset(n);
            zero_motors(n);
            zero_jog(n);
        }
        g.pad_connected = n < count ? g.pad_connected | uint8_t(1u << n) : g.pad_connected & ~uint8_t(1u << n);
        commit_kind(n, PAD_DIGITAL);
        g.type_req[n] = kNoRequest;
        center_sticks(n);
        g.history[n].mask = 0;
        g.pad_buttons[n] = 0xFFFF;
        g.pad_in_config[n] = 0;
        if (n >= count) continue;
        std::memset(g.rumble_map[n], 0xFF, 6);
        g.mode_locked[n] = 0;
        g.pad_analog_device[n] = PAD_ANALOG;
        zero_motors(n);
        g.supports_config[n] = !(players > 2) || n == direct_pad() || g.mtap_analog;
    }
}

int sio_get_multitap(void) { return g.mtap_enabled; }
int sio_get_multitap_port(void) { return g.mtap_port; }
int sio_get_multitap_analog(void) { return g.mtap_analog; }
int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }
int sio_pad_on_multitap(int n) { return on_mtap_slot(n) ? 1 : 0; }
int32_t sio_get_pad_buttons(void) { return g.pad_buttons[0]; }
int32_t sio_get_pad_buttons_slot(int n) { return pad_ok(n) ? g.pad_buttons[n] : -1; }
int sio_get_pad_connected(int n) { return connected(n) ? 1 : 0; }
int sio_get_pad_analog(int n) { return pad_ok(n) ? g.pad_kind[n] : 0; }

void sio_get_pad_sticks(int n, uint8_t out[4]) {
    if (pad_ok(n)) std::memcpy(out, g.pad_stick[n], 4);
    else std::memset(out, 0x80, 4);
}

void sio_get_pad_negcon(int n, uint8_t out[3]) {
    if (pad_ok(n)) std::memcpy(out, g.pad_negcon[n], 3);
    else std::memset(out, 0, 3);
}

int sio_get_pad_mode_locked(int n) { return pad_ok(n) ? g.mode_locked[n] : 0; }

int sio_get_pad_rumble(int n, uint8_t* small_out, uint8_t* large_out) {
    const bool on = connected(n);
    const uint8_t small = on ? g.rumble_small[n] : 0, large = on ? g.rumble_large[n] : 0;
    if (small_out) *small_out = small;
    if (large_out) *large_out = large;
    return large;
}

int sio_get_pad_jogcon_motor(int n, uint8_t* command_out, uint8_t* strength_out) {
    const bool jog = connected(n) && g.pad_kind[n] == PAD_JOGCON;
    const uint8_t command = jog ? g.jog_command[n] : 0, strength = jog ? g.jog_strength[n] : 0;
    if (command_out) *command_out = command;
    if (strength_out) *strength_out = strength;
    return strength;
}

int sio_get_resolved_digital_pad(int n, SioPadHistory* out) {
    if (!connected(n) || g.pad_kind[n] != PAD_DIGITAL || !out) return 0;
    static_assert(sizeof(SioPadHistory) == sizeof(sio::PadHistory));
    std::memcpy(out, &g.history[n], sizeof *out);
    return 1;
}

}  // extern "C"
