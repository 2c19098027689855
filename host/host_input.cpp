#include "host/host_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_globals.h"
#include "host/host_pad_ext.h"
#include "host/host_rumble.h"
#include "host/host_startup.h"
#include "host/mods/mod_controller.h"
#include "host/mods/mod_interface.h"
#include "host/psx_input_map.h"
#include "host/psx_keybinds.h"
#include "host/sdl/psx_sdl.h"
#include "host/sdl/psx_sdl_mouse.h"
#include "hw/sio/sio.h"
#include "net/psx_netplay.h"
#include "net/psx_selfcheck.h"

PlayerInput g_players[5] = {
    {0, "", 1, 3277, nullptr, -1, -1, {}, 0}, {0, "", 1, 3277, nullptr, -1, -1, {}, 0},
    {0, "", 1, 3277, nullptr, -1, -1, {}, 0}, {0, "", 1, 3277, nullptr, -1, -1, {}, 0},
    {0, "", 1, 3277, nullptr, -1, -1, {}, 0},
};
int32_t g_offline_pad_count = 1;

namespace {

constexpr const char* kWheelTokens[] = {"wheel", "g29",  "g920", "g923", "g27",        "g25",          "driving force",
                                        "t150",  "t300", "t500", "t248", "tx racing",  "thrustmaster", "fanatec",
                                        "moza"};

struct EnvHold {
    int read = 0;
    int count = 0;
    unsigned words[2] = {0xFFFF, 0xFFFF};
    unsigned period = 0;  // "/N": held for N frames, released for N, over and over; 0 held throughout
    uint32_t frame = 0;   // offline frames the hold has been applied
};
EnvHold s_env_hold;
int s_dev_any_input = -1;  // PSX_DEV_INPUT, read at the first ask: -1 until then
bool s_port2_driven;

// Gamepads opened only for any-device input (no player has them open), by joystick instance id.
struct AnyPad {
    int id;
    void* pad;
};
std::vector<AnyPad> s_any_pads;

}  // namespace

void* host_gamepad_at(int index) {
    if (!psx_sdl_joystick_is_gamepad(index)) return nullptr;
    const int id = psx_sdl_joystick_id_for_index(index);
    if (!id) return nullptr;
    for (const PlayerInput& p : g_players)
        if (p.gamepad && p.open_instance == id) return p.gamepad;
    for (const AnyPad& a : s_any_pads)
        if (a.id == id && psx_sdl_gamepad_connected(a.pad)) return a.pad;
    void* pad = psx_sdl_gamepad_open(index);
    if (pad) s_any_pads.push_back(AnyPad{id, pad});
    return pad;
}

namespace {

// Every connected gamepad's buttons through its controller map, ANDed together.
uint16_t dev_any_controller_buttons(bool strict) {
    uint16_t buttons = 0xFFFF;
    const int count = psx_sdl_joystick_count();
    for (int i = 0; i < count; i++) {
        void* pad = host_gamepad_at(i);
        if (!pad) continue;
        char guid[40] = {};
        psx_sdl_gamepad_guid(pad, guid);
        buttons &= controller_map_buttons(controller_map_for_guid(guid), pad, controller_deadzone, strict,
                                          g_p1_claimed_buttons);
    }
    return buttons;
}

int32_t dead_zone_of(const PlayerInput& p) { return p.dead_zone > 0 ? p.dead_zone : controller_deadzone; }

void open_pad(PlayerInput& p, int slot, int index) {
    const int id = psx_sdl_joystick_id_for_index(index);
    if (!id) return;
    void* pad = psx_sdl_gamepad_open(index);
    if (!pad) return;
    p.gamepad = pad;
    p.open_instance = p.remembered_instance = psx_sdl_gamepad_instance(pad);
    psx_sdl_gamepad_guid(pad, p.guid);
    const char* raw = psx_sdl_gamepad_name(pad);
    const std::string name = raw ? raw : "(unnamed)";
    const std::string lower = lower_copy(name);
    p.steering_wheel = 0;
    for (const char* token : kWheelTokens)
        if (lower.find(token) != std::string::npos) p.steering_wheel = 1;
    std::printf("vexlan runtime: opened controller for slot %d (instance %d): %s\n", slot + 1, p.open_instance,
                name.c_str());
    if (p.steering_wheel)
        std::printf("vexlan runtime: steering wheel detected for slot %d; using JogCon SIO input\n", slot + 1);
    p.rumble[2] = p.rumble[3] = 0;
}

void search_pad(int slot) {
    PlayerInput& p = g_players[slot];
    int guid_match = -1, first_free = -1;
    const int count = psx_sdl_joystick_count();
    for (int i = 0; i < count; i++) {
        if (!psx_sdl_joystick_is_gamepad(i)) continue;
        const int id = psx_sdl_joystick_id_for_index(i);
        char guid[40] = {};
        psx_sdl_joystick_guid_for_index(i, guid);
        bool taken = false, reserved = false;
        for (int o = 0; o < 5; o++) {
            if (o == slot) continue;
            if (g_players[o].gamepad && g_players[o].open_instance == id) taken = true;
            if (g_players[o].kind == 2 && g_players[o].remembered_instance == id) reserved = true;
        }
        if (taken || (reserved && p.remembered_instance != id)) continue;
        if (p.remembered_instance == id) {
            if (!p.guid[0] || !std::strcmp(p.guid, guid)) {
                open_pad(p, slot, i);
                return;
            }
            if (first_free < 0) first_free = i;
            continue;
        }
        if (guid_match < 0 && p.guid[0] && !std::strcmp(p.guid, guid)) guid_match = i;
        if (first_free < 0) first_free = i;
    }
    if (guid_match >= 0) open_pad(p, slot, guid_match);
    else if (first_free >= 0) open_pad(p, slot, first_free);
}

}  // namespace

int assert_sio_pad_profile(int slot, int connect) {
    const PlayerInput& p = g_players[slot];
    const int mode = effective_player_mode_for_sio(p, slot);
    if (connect || p.kind) sio_set_pad_connected(slot, 1);
    const ModControllerPolicy& policy = g_mod_controller_policy[slot];
    sio_set_pad_config_capable(slot, policy.fn ? policy.config_capable : (mode != 2 || p.steering_wheel));
    return policy.fn ? policy.initial_mode : mode;
}

namespace {

bool left_stick_active(void* pad, int32_t dead_zone) {
    const double x = psx_sdl_gamepad_axis(pad, 0), y = psx_sdl_gamepad_axis(pad, 1);
    return std::sqrt(x * x + y * y) > double(dead_zone);
}

bool dpad_pressed(uint16_t word) { return (word & 0xF0) != 0xF0; }

}  // namespace

int controller_policy_resolve_mode(int index, int player_number, int mode, int sources, const PlayerInput& player,
                                   uint16_t buttons, const uint8_t sticks[4]) {
    if (index < 0 || index > 4 || !g_mod_controller_policy[index].fn) return mode;
    ControllerPolicyQuery q{};
    q.size = sizeof q;
    q.player_number = uint32_t(player_number);
    q.player_index = uint32_t(index);
    q.mode = q.mode_again = mode == 2 ? 2u : 1u;
    const bool own_pad = (sources & kPolicyOwnDevice) && player.gamepad;
    const bool all_pads = (sources & kPolicyAllGamepads) != 0;
    const int count = all_pads && !own_pad ? psx_sdl_joystick_count() : 0;
    if (own_pad) {
        q.analog_activity = left_stick_active(player.gamepad, dead_zone_of(player)) ? 1u : 0u;
        q.dpad_activity = dpad_pressed(pad_buttons_for(player, player_number, false)) ? 1u : 0u;
    } else if (all_pads) {
        for (int i = 0; i < count; i++) {
            void* pad = host_gamepad_at(i);
            if (!pad) continue;
            char guid[40] = {};
            psx_sdl_gamepad_guid(pad, guid);
            if (!q.analog_activity && left_stick_active(pad, controller_deadzone)) q.analog_activity = 1;
            if (!q.dpad_activity &&
                dpad_pressed(controller_map_buttons(controller_map_for_guid(guid), pad, controller_deadzone, false, 0)))
                q.dpad_activity = 1;
        }
    }
    if (!own_pad && !q.dpad_activity && (sources & kPolicyKeyboard)) {
        q.dpad_activity = psx_keybinds_dpad_active(host_keyboard_state(), psx_sdl_mouse_buttons(), player_number) ? 1u
                                                                                                                   : 0u;
    } else if (!sources) {
        q.dpad_activity = dpad_pressed(buttons) ? 1u : 0u;  // an injected word: its own d-pad bits
    }
    q.buttons = buttons;
    q.left_x = sticks[0];
    q.left_y = sticks[1];
    q.right_x = sticks[2];
    q.right_y = sticks[3];
    const uint32_t result = g_mod_controller_policy[index].fn(&q);
    if (result == 1 || result == 2) return int(result);
    std::fprintf(stderr, "vexlan: mod controller policy returned invalid mode %u (player %u)\n", result,
                 unsigned(player_number));
    return mode;
}

int dev_any_input_value_on(const char* value) {
    const std::string v = lower_copy(trim_copy(value ? value : ""));
    return v == "1" || v == "true" || v == "yes" || v == "on" ? 1 : 0;
}

int dev_any_input_enabled(void) {
    if (s_dev_any_input < 0) s_dev_any_input = dev_any_input_value_on(std::getenv("PSX_DEV_INPUT"));
    return s_dev_any_input;
}

void dev_any_controller_sticks(uint8_t sticks[4]) {
    const int count = psx_sdl_joystick_count();
    for (int i = 0; i < count; i++) {
        void* pad = host_gamepad_at(i);
        if (!pad) continue;
        uint8_t x = 128, y = 128;
        psx_stick_to_dualshock(psx_sdl_gamepad_axis(pad, 0), psx_sdl_gamepad_axis(pad, 1), controller_deadzone,
                               controller_anti_deadzone, &x, &y);
        if (x != 128 || y != 128) {
            sticks[0] = x;
            sticks[1] = y;
        }
        x = y = 128;
        psx_stick_to_dualshock(psx_sdl_gamepad_axis(pad, 2), psx_sdl_gamepad_axis(pad, 3), controller_deadzone,
                               controller_anti_deadzone, &x, &y);
        if (x != 128 || y != 128) {
            sticks[2] = x;
            sticks[3] = y;
        }
    }
}

int launcher_source_from_device(const std::string& device) {
    const std::string d = lower_copy(trim_copy(device));
    if (d.empty() || d == "none") return 0;
    return d == "keyboard" ? 1 : 2;
}

int effective_player_mode_for_sio(const PlayerInput& player, int pad_index) {
    return sio_pad_on_multitap(pad_index) && !sio_get_multitap_analog() ? 2 : player.mode;
}

const uint8_t* host_keyboard_state(void) {
    static const uint8_t kReleased[512] = {};
    int count = 0;
    const uint8_t* keys = psx_sdl_keyboard_state(&count);
    return keys && count >= 512 ? keys : kReleased;
}

void close_player(PlayerInput& p) {
    for (int slot = 0; slot < 5; slot++)
        if (&p == &g_players[slot]) host_rumble_close_player(slot);
    if (p.gamepad) {
        if (p.rumble[0] || p.rumble[1]) psx_sdl_gamepad_rumble(p.gamepad, 0, 0, 0);
        psx_sdl_gamepad_close(p.gamepad);
        p.gamepad = nullptr;
        p.open_instance = -1;
    }
    std::memset(p.rumble, 0, sizeof p.rumble);
    p.steering_wheel = 0;
}

ControllerRecovery controller_recovery_due(const PlayerInput players[5], const bool connected[5], uint32_t now_ms,
                                           uint32_t last_retry_ms) {
    constexpr uint32_t kRetryMs = 500;
    ControllerRecovery due;
    for (int p = 0; p < 5; p++) {
        if (players[p].kind != 2) continue;
        if (players[p].gamepad && !connected[p]) {
            due.player = p;
            due.detached = true;
            return due;
        }
        if (!players[p].gamepad && now_ms - last_retry_ms >= kRetryMs) {
            due.player = p;
            return due;
        }
    }
    return due;
}

void recover_disconnected_controllers(uint32_t now_ms) {
    static uint32_t last_retry_ms;
    bool connected[5];
    for (int p = 0; p < 5; p++) connected[p] = psx_sdl_gamepad_connected(g_players[p].gamepad) != 0;
    const ControllerRecovery due = controller_recovery_due(g_players, connected, now_ms, last_retry_ms);
    if (due.player < 0) return;
    if (due.detached)
        std::printf("vexlan input: detached controller slot=%d instance=%d; recovering\n", due.player + 1,
                    g_players[due.player].open_instance);
    last_retry_ms = now_ms;
    if (!due.detached) {
        // Refreshing resets every pad's type; without a newly found pad the game's pads stay as they are.
        search_pad(due.player);
        if (!g_players[due.player].gamepad) return;
    }
    refresh_player_devices();
}

void refresh_player_devices(void) {
    psx_local_mouse_reset();  // a pad that changes hands must not keep the mouse's captured state
    const bool netplay = psx_netplay_active() != 0;
    for (int slot = 0; slot < 5; slot++) {
        PlayerInput& p = g_players[slot];
        if (p.gamepad) {
            char guid[40] = {};
            psx_sdl_gamepad_guid(p.gamepad, guid);
            const bool keep = p.kind == 2 && psx_sdl_gamepad_connected(p.gamepad) &&
                              (!p.guid[0] || !std::strcmp(p.guid, guid));
            if (!keep) close_player(p);
        }
        if (p.kind != 2 && p.gamepad) close_player(p);
        if (p.kind == 2 && !p.gamepad) search_pad(slot);
        if (netplay) continue;  // the serial port's pads belong to the netplay session
        const int mode = assert_sio_pad_profile(slot, 0);
        const int transform_type = mod_pad_transform_initial_type(slot);
        if (transform_type >= 0) {
            // A mod's pad transform decides the type the pad starts in.
            sio_set_pad_type(slot, transform_type, 0x80, 0x80, 0x80, 0x80);
            if (transform_type == 1 || transform_type == 2) sio_set_pad_config_capable(slot, 1);
        } else if (p.steering_wheel) {
            sio_set_pad_type(slot, 2, 0x80, 0x80, 0x80, 0x80);
            sio_set_pad_config_capable(slot, 1);
        } else if (mode == 1) {
            sio_set_pad_type(slot, 1, 0x80, 0x80, 0x80, 0x80);
            sio_set_pad_config_capable(slot, 1);
        } else {
            sio_set_pad_type(slot, 0, 0x80, 0x80, 0x80, 0x80);
        }
    }
}

void host_input_session_start(const HostStartupState& st) {
    g_offline_pad_count = st.offline_pad_count;
    for (int i = 0; i < 5; i++) {
        PlayerInput& p = g_players[i];
        const HostPlayerSetting& s = st.players[i];
        p.guid[0] = 0;
        p.kind = uint32_t(launcher_source_from_device(s.device));
        const std::string d = lower_copy(trim_copy(s.device));
        if (p.kind == 2 && d != "auto" && d != "gamepad" && d != "controller")
            std::snprintf(p.guid, sizeof p.guid, "%s", trim_copy(s.device).c_str());
        p.mode = s.mode;
        p.dead_zone = s.dead_zone;
        p.remembered_instance = s.gamepad - 1 >= 0 ? s.gamepad - 1 : -1;
        const bool connect = p.kind != 0 || (i == 0 && dev_any_input_enabled());
        sio_set_pad_connected(i, connect);
        if (connect) {
            const int mode = effective_player_mode_for_sio(p, i);
            sio_set_pad_analog(i, mode == 1, 128, 128, 128, 128);
            sio_set_pad_config_capable(i, mode != 2);
        }
    }
    if (g_headless) return;
    load_input_config(st.exe_dir);
    const int32_t common = st.common_dead_zone >= 0 ? (st.common_dead_zone > 32767 ? 32767 : st.common_dead_zone) : 3277;
    controller_deadzone = common;
    refresh_player_devices();
}

void host_input_set_session_mode(int player, int mode) {
    if (player < 0 || player > 4 || (mode != 1 && mode != 2)) return;
    PlayerInput& p = g_players[player];
    p.mode = mode;
    if (!p.kind) return;
    const int effective = effective_player_mode_for_sio(p, player);
    sio_set_pad_analog(player, effective == 1, 128, 128, 128, 128);
    sio_set_pad_config_capable(player, effective != 2);
}

void host_input_shutdown(void) {
    for (auto& p : g_players) close_player(p);
    for (const AnyPad& a : s_any_pads) psx_sdl_gamepad_close(a.pad);
    s_any_pads.clear();
}

uint16_t pad_buttons_for(const PlayerInput& p, int player_number, bool strict) {
    if (p.kind == 1) return psx_keybinds_pad_word(host_keyboard_state(), psx_sdl_mouse_buttons(), player_number);
    if (p.kind != 2 || !p.gamepad) return 0xFFFF;
    return controller_map_buttons(controller_map_for_guid(p.guid), p.gamepad, dead_zone_of(p), strict,
                                  player_number == 1 ? g_p1_claimed_buttons : 0);
}

int netplay_sdl_start_held(int player) {
    if (player < 0 || player > 4) return 0;
    const PlayerInput& p = g_players[player];
    if (p.kind == 2) return p.gamepad && psx_sdl_gamepad_button(p.gamepad, 6) ? 1 : 0;  // SDL's start button
    if (p.kind != 1) return 0;
    // The keyboard's pad word is active low; Start is bit 3.
    return (psx_keybinds_pad_word(host_keyboard_state(), psx_sdl_mouse_buttons(), player + 1) & 0x0008u) ? 0 : 1;
}

void pad_sticks_for(const PlayerInput& p, uint8_t sticks[4]) {
    if (!p.gamepad) return;
    controller_map_sticks(controller_map_for_guid(p.guid), p.gamepad, dead_zone_of(p), sticks);
}

int capture_pad_slot_view(int slot, HostPad* pad, bool guard, bool raw) {
    if (!pad || slot < 0 || slot > 4) return 0;
    const bool blocked = guard || psx_host_ui_capture_active();
    *pad = HostPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    const PlayerInput& p = g_players[slot];
    const int number = slot + 1;
    int sources = kPolicyOwnDevice | kPolicyKeyboard;
    if (slot == 0 && dev_any_input_enabled()) sources = (p.kind ? kPolicyOwnDevice : 0) | kPolicyKeyboard | kPolicyAllGamepads;
    else if (!p.kind) return 0;
    const bool own = (sources & kPolicyOwnDevice) != 0;
    const int mode = effective_player_mode_for_sio(p, slot);
    const uint8_t* keys = host_keyboard_state();
    const uint32_t mouse = psx_sdl_mouse_buttons();
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    if (mode == 1 || p.steering_wheel || g_mod_controller_policy[slot].fn || raw) {
        if (p.kind == 1) psx_keybinds_sticks(keys, mouse, number, sticks);
        else if (p.gamepad) pad_sticks_for(p, sticks);
    }
    const bool query_strict = mode == 1 || p.steering_wheel;
    const uint16_t query = own ? pad_buttons_for(p, number, query_strict) : 0xFFFF;
    const int chosen = controller_policy_resolve_mode(slot, number, mode, sources, p, query, sticks);
    // The policy's answer decides the pad's kind and whether stick directions count as d-pad presses.
    const bool analog = chosen == 1;
    pad->kind = p.steering_wheel ? 2 : (analog ? 1 : 0);
    const bool strict = analog || p.steering_wheel || raw;
    const bool use_sticks = analog || raw;
    pad->valid = 1;
    if (blocked) return 1;
    uint16_t buttons = own ? pad_buttons_for(p, number, strict) : 0xFFFF;
    buttons &= psx_keybinds_pad_word(keys, mouse, number);  // a gamepad player's keyboard bindings act too
    if (sources & kPolicyAllGamepads) {
        buttons &= dev_any_controller_buttons(strict);
        if (use_sticks) {
            psx_keybinds_sticks(keys, mouse, number, sticks);
            dev_any_controller_sticks(sticks);
        }
    } else if (use_sticks) {
        psx_keybinds_sticks(keys, mouse, number, sticks);
    }
    if (psx_host_ui_capture_active()) return 1;  // the host UI took the input meanwhile
    pad->buttons = buttons;
    if (use_sticks || p.steering_wheel) std::memcpy(pad->sticks, sticks, 4);
    return 1;
}

void sample_pad_into_sio(int32_t override_port1) {
    uint16_t mash = 0;
    if (override_port1 < 0 && psx_selfcheck_mash_override(&mash)) override_port1 = mash;
    if (override_port1 >= 0) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(uint16_t(override_port1));
        return;
    }
    const int count = g_offline_pad_count < 1 ? 1 : (g_offline_pad_count > 5 ? 5 : g_offline_pad_count);
    const PadExtHooks hooks = pad_ext_product_hooks();
    for (int slot = 0; slot < count; slot++) {
        HostPad pad;
        if (!pad_ext_resolve(hooks, slot, &pad)) continue;
        sio_apply_pad(slot, pad.buttons, pad.sticks, pad.kind);
        psx_selfcheck_note_pad(uint32_t(slot), pad.buttons, pad.sticks[0], pad.sticks[1], pad.sticks[2], pad.sticks[3],
                               pad.kind);
        if (psx_start_consumer_enabled()) psx_start_consumer_note(slot, psx_start_consumer_offline_frame(), pad.buttons, pad.kind, pad.sticks);
        if (slot == 0 && psx_start_bisect_enabled()) {
            constexpr uint16_t kStart = 1u << 3;
            HostPad host;
            const int held = capture_pad_slot_view(0, &host, false, false) && !(host.buttons & kStart);
            psx_start_bisect_log("offline", psx_start_consumer_offline_frame(), held, !(pad.buttons & kStart), -1,
                                 !(sio_get_pad_buttons_slot(0) & kStart), -1, 0, 0);
        }
    }
}

void apply_input_override_to_sio(uint16_t word) {
    sio_set_pad_state_slot(0, word);
    const PlayerInput& p = g_players[0];
    static const uint8_t kCentred[4] = {0x80, 0x80, 0x80, 0x80};
    // The injected word is all the policy sees: no device activity. Any-device input without a device is analog.
    const int mode = !p.kind && dev_any_input_enabled() ? 1 : p.mode;
    const bool analog = controller_policy_resolve_mode(0, 1, mode, 0, p, word, kCentred) == 1;
    uint8_t lx = 128, ly = 128;
    if (analog) {
        lx = !(word & 0x0020) ? 255 : (!(word & 0x0080) ? 0 : 128);
        ly = !(word & 0x0040) ? 255 : (!(word & 0x0010) ? 0 : 128);
    }
    sio_set_pad_sticks(0, lx, ly, 128, 128);
    sio_request_pad_type(0, p.steering_wheel ? 2 : (analog ? 1 : 0));
}

void apply_input_override_port2(int32_t word) {
    if (word >= 0) {
        s_port2_driven = true;
        if (!sio_get_pad_connected(1)) {
            sio_set_pad_connected(1, 1);
            sio_set_pad_analog(1, 0, 128, 128, 128, 128);
        }
        sio_set_pad_state_slot(1, uint16_t(word));
        return;
    }
    if (s_port2_driven) sio_set_pad_state_slot(1, 0xFFFF);
    s_port2_driven = false;
}

// PSX_HOLD_PADS=w1[,w2][/N]: button words (hex) for ports 1 and 2, held throughout or, with /N, for N frames out of
// every 2N.
void read_env_hold() {
    if (s_env_hold.read) return;
    s_env_hold.read = 1;
    const char* value = std::getenv("PSX_HOLD_PADS");
    if (!value) return;
    const int n = std::sscanf(value, "%x,%x", &s_env_hold.words[0], &s_env_hold.words[1]);
    s_env_hold.count = n > 0 ? n : 0;
    if (const char* slash = std::strchr(value, '/')) s_env_hold.period = unsigned(std::strtoul(slash + 1, nullptr, 10));
    if (s_env_hold.count > 0)
        std::printf("vexlan: PSX_HOLD_PADS %d port(s)%s\n", s_env_hold.count,
                    s_env_hold.period ? (", held " + std::to_string(s_env_hold.period) + " frames of every " +
                                         std::to_string(2 * s_env_hold.period)).c_str()
                                      : "");
}

int host_input_env_hold_word(int port, uint32_t frame, uint16_t* word) {
    read_env_hold();
    if (port < 0 || port >= s_env_hold.count) return 0;
    const bool held = !s_env_hold.period || (frame / s_env_hold.period) % 2 == 0;
    if (word) *word = held ? uint16_t(s_env_hold.words[port]) : uint16_t(0xFFFF);
    return 1;
}

void env_pad_hold_apply(void) {
    read_env_hold();
    if (s_env_hold.count <= 0) return;
    const uint32_t frame = s_env_hold.frame++;
    uint16_t word = 0xFFFF;
    host_input_env_hold_word(0, frame, &word);
    sio_set_pad_state_slot(0, word);
    if (host_input_env_hold_word(1, frame, &word)) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, word);
    }
}

void host_input_reset_env(void) {
    s_env_hold = EnvHold();
    s_dev_any_input = -1;
}

void host_input_sample_frame(int32_t override_port1, int32_t override_port2) {
    if (!g_headless) {
        sample_pad_into_sio(override_port1);
    } else if (override_port1 >= 0) {
        apply_input_override_to_sio(uint16_t(override_port1));
    } else {
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(1, 0xFFFF);
    }
    apply_input_override_port2(override_port2);
    env_pad_hold_apply();
}
