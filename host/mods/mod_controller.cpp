#include "host/mods/mod_controller.h"

#include <cstdio>
#include <cstring>

#include "debug/debug_server.h"
#include "host/host_globals.h"
#include "host/host_hotkeys.h"
#include "host/host_input.h"
#include "host/host_pad_ext.h"
#include "host/host_rumble.h"
#include "host/mods/mod_interface.h"
#include "host/psx_keybinds.h"
#include "host/psx_rewind.h"
#include "host/savestate.h"
#include "host/sdl/psx_sdl.h"
#include "host/sdl/psx_sdl_mouse.h"
#include "hw/sio/sio.h"

#include "net/psx_netplay_config.h"
#include "net/psx_selfcheck.h"
#include "runtime/psx_cycles.h"

extern "C" {
int32_t psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
}

namespace {

constexpr uint32_t kPlayers = 5;
constexpr uint32_t kStateSize = sizeof(DOZUreControllerState);
constexpr uint32_t kOutputSize = sizeof(DOZUrePadOutput);
constexpr uint32_t kTransformSize = sizeof(DOZUrePadTransform);
constexpr uint32_t kTrackSize = sizeof(DOZUreDigitalPadTrack);
constexpr uint32_t kReportEvery = 600;  // invalid frames per report line
constexpr uint32_t kMaxPressesBetweenReads = 4;

struct SourceSlot {
    DOZUreControllerSourceFn source;
    int connected;
    int release_pending;
    DOZUreControllerState cached;
    int cache_valid;
    int cached_released;
    uint32_t invalid_count;
};

struct TransformSlot {
    DOZUrePadTransform descriptor;
    int active;
    int release_pending;
    uint32_t invalid_count;
};

struct ModControllers {
    SourceSlot sources[kPlayers];
    TransformSlot transforms[kPlayers];
    PsxHostInputSinkFn sink;
    void* sink_context;
    int ui_capture;
} s_ctl;
int32_t s_port1_override = -1;  // the debug server's port-1 word of this frame

DOZUreControllerState neutral_state() { return DOZUreControllerState{kStateSize, 0xFFFF, 128, 128, 128, 128, 1}; }

bool state_valid(const DOZUreControllerState& s) {
    return s.size == kStateSize && s.buttons <= 0xFFFF && s.left_x <= 255 && s.left_y <= 255 && s.right_x <= 255 &&
           s.right_y <= 255 && s.analog <= 1;
}

bool output_valid(const DOZUrePadOutput& o, uint32_t allowed_types) {
    if (o.size != kOutputSize || o.buttons > 0xFFFF || o.type > 3 || !(allowed_types >> o.type & 1)) return false;
    for (uint32_t v : o.sticks)
        if (v > 255) return false;
    return o.negcon_i <= 255 && o.negcon_ii <= 255 && o.negcon_l <= 255;
}

DOZUrePadOutput neutral_output(uint32_t type) {
    return DOZUrePadOutput{kOutputSize, 0xFFFF, type, {128, 128, 128, 128}, 0, 0, 0};
}

// Whether live host input may drive the local pad this frame (the reasons that exist in this build).

void reset_track(DOZUreDigitalPadTrack* track) {
    std::memset(track, 0, sizeof *track);
    track->size = kTrackSize;
}

}  // namespace

bool local_mouse_live(int32_t override_port1) {
    const uint32_t reasons[11] = {override_port1 >= 0,
                                  g_headless != 0,
                                  psx_netplay_active() != 0,
                                  psx_netplay_is_resimulating() != 0,
                                  psx_selfcheck_input_locked() != 0,
                                  psx_selfcheck_resim_active() != 0,
                                  g_psx_render_pass_active != 0,
                                  savestate_menu_is_open() != 0,
                                  psx_rewind_is_open() != 0,
                                  pad_ext_guard_active(nullptr) != 0,
                                  s_ctl.ui_capture != 0};
    return pad_ext_live(reasons);
}

extern "C" {

int psx_mod_set_controller_source(uint32_t player, DOZUreControllerSourceFn source) {
    if (player >= kPlayers) return 0;
    SourceSlot& slot = s_ctl.sources[player];
    if (source) slot.release_pending = 0;
    else if (slot.source) slot.release_pending = 1;
    slot.source = source;
    slot.connected = source != nullptr;
    slot.cache_valid = 0;
    slot.invalid_count = 0;
    return 1;
}

int psx_mod_set_controller_source_connected(uint32_t player, uint32_t connected) {
    if (player >= kPlayers || !s_ctl.sources[player].source || connected > 1) return 0;
    s_ctl.sources[player].connected = int(connected);
    return 1;
}

int psx_mod_set_pad_transform(uint32_t player, const DOZUrePadTransform* descriptor) {
    if (player >= kPlayers) return 0;
    TransformSlot& slot = s_ctl.transforms[player];
    if (!descriptor) {
        if (slot.active) slot.release_pending = 1;
        slot.active = 0;
        return 1;
    }
    const DOZUrePadTransform& d = *descriptor;
    const bool valid = d.size == kTransformSize && d.callback && d.allowed_types >= 1 && d.allowed_types <= 15 &&
                       d.initial_type <= 3 && (d.allowed_types >> d.initial_type & 1);
    if (!valid) {
        std::fprintf(stderr,
                     "vexlan: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     player, d.size, kTransformSize, d.callback ? "set" : "NULL", d.allowed_types, d.initial_type);
        return 0;
    }
    slot.descriptor = d;
    slot.active = 1;
    slot.release_pending = 0;
    slot.invalid_count = 0;
    return 1;
}

int psx_mod_read_digital_pad(int injected, DOZUreDigitalPadTrack* track, uint32_t fallback, uint32_t* result) {
    if (!track || !result || track->size != kTrackSize) return 0;
    SioPadHistory pad{};
    const bool precise = !injected && mod_controller_port1_override() < 0 && !debug_server_input_override_active() &&
                         g_offline_pad_count == 1 && local_mouse_live(-1) && !psx_local_mouse_installed() &&
                         !sio_get_multitap() && !s_ctl.sources[0].source &&
                         !s_ctl.transforms[0].active && g_mod_controller_mode_override[0] < 0 &&
                         !g_mod_controller_policy[0].fn && sio_get_resolved_digital_pad(0, &pad);
    if (!precise) {
        reset_track(track);
        return 0;
    }
    const uint64_t now = s_frame_count;
    const bool same_pad = track->valid && track->generation == pad.generation;
    if (same_pad && track->frame == now) {
        *result = track->last_result;
        return 1;
    }
    if (same_pad && now == track->frame + 1) {
        bool consistent = true;
        for (int i = 0; i < 16 && consistent; i++) {
            const uint32_t seen = pad.presses[i] - track->presses_seen[i];
            consistent = seen <= kMaxPressesBetweenReads &&
                         track->presses_pending[i] <= kMaxPressesBetweenReads - seen;
        }
        if (consistent) {
            uint32_t pressed = 0;
            for (int i = 0; i < 16; i++) {
                const uint32_t bit = 1u << i;
                uint32_t& pending = track->presses_pending[i];
                pending += pad.presses[i] - track->presses_seen[i];
                track->presses_seen[i] = pad.presses[i];
                const bool held = pad.mask & bit;
                if (track->last_result & bit) {
                    // A press that came after the delivered one needs a released read in between to show.
                    if (pending == 0 && held) pressed |= bit;
                } else if (pending) {
                    pending--;
                    pressed |= bit;
                } else if (held) {
                    pressed |= bit;
                }
            }
            track->last_result = pressed;
            track->frame = now;
            *result = pressed;
            return 1;
        }
    }
    std::memset(track->presses_pending, 0, sizeof track->presses_pending);
    track->generation = pad.generation;
    std::memcpy(track->presses_seen, pad.presses, sizeof track->presses_seen);
    track->frame = now;
    track->last_result = fallback & 0xFFFF;
    track->valid = 1;
    return 0;
}

int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t sticks[4]) {
    if (sticks) std::memset(sticks, 0x80, 4);
    if (psx_netplay_active() || psx_netplay_is_resimulating() || player >= kPlayers) return 0;
    uint8_t read[4] = {0x80, 0x80, 0x80, 0x80};
    const PlayerInput& p = g_players[player];
    if (p.kind == 1) {
        psx_keybinds_sticks(host_keyboard_state(), psx_sdl_mouse_buttons(), int(player) + 1, read);
    } else if (p.kind == 2 && p.gamepad) {
        pad_sticks_for(p, read);
    } else if (player == 0 && p.kind == 0 && dev_any_input_enabled()) {
        // Any-device input: player 1's keyboard directions, then any gamepad's stick off centre.
        psx_keybinds_sticks(host_keyboard_state(), psx_sdl_mouse_buttons(), 1, read);
        dev_any_controller_sticks(read);
    } else {
        return 0;
    }
    if (sticks) std::memcpy(sticks, read, 4);
    return 1;
}

int psx_mod_set_host_rumble(uint32_t player, int on, uint32_t strength) {
    if (player >= kPlayers) return 0;
    int target = int(player);
    if (psx_netplay_active()) {
        if (psx_netplay_is_resimulating() || int(player) != psx_netplay_local_port()) return 1;
        target = psx_netplay_input_player();
        if (target < 0 || target >= int(kPlayers)) target = 0;
    }
    host_rumble_mod_set(target, on ? 1 : 0, uint8_t(strength > 255 ? 255 : strength));
    return 1;
}

void psx_host_set_input_sink(PsxHostInputSinkFn sink, void* context) {
    s_ctl.sink = sink;
    s_ctl.sink_context = sink ? context : nullptr;
}

void psx_host_set_ui_capture(int on) { s_ctl.ui_capture = on ? 1 : 0; }
int psx_host_ui_capture_active(void) { return s_ctl.ui_capture; }

}  // extern "C"

int mod_controller_source_sample(int player, DOZUreControllerState* state, int* released) {
    if (released) *released = 0;
    if (!state || player < 0 || player >= int(kPlayers)) return 0;
    SourceSlot& slot = s_ctl.sources[player];
    if (slot.cache_valid) {
        *state = slot.cached;
        if (released) *released = slot.cached_released;
        return 1;
    }
    DOZUreControllerState delivered = neutral_state();
    int was_released = 0;
    if (!slot.source) {
        if (!slot.release_pending) return 0;
        slot.release_pending = 0;
        was_released = 1;
    } else if (slot.release_pending) {
        slot.release_pending = 0;
        was_released = 1;
    } else {
        DOZUreControllerState filled = neutral_state();
        if (slot.source(&filled)) {
            if (state_valid(filled)) {
                delivered = filled;
                if (!filled.analog) delivered.left_x = delivered.left_y = delivered.right_x = delivered.right_y = 128;
            } else {
                const uint32_t before = slot.invalid_count++;
                if (before % kReportEvery == 0)
                    std::fprintf(stderr,
                                 "vexlan: mod controller source (player %u) returned an invalid state (struct_size %u, "
                                 "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u "
                                 "so far)\n",
                                 unsigned(player), filled.size, kStateSize, filled.buttons, filled.left_x,
                                 filled.left_y, filled.right_x, filled.right_y, filled.analog, slot.invalid_count);
            }
        }
    }
    slot.cached = delivered;
    slot.cached_released = was_released;
    slot.cache_valid = 1;
    *state = delivered;
    if (released) *released = was_released;
    return 1;
}

int mod_controller_source_connected(int player) {
    return player >= 0 && player < int(kPlayers) && s_ctl.sources[player].source && s_ctl.sources[player].connected;
}

int mod_controller_source_present(int player) {
    return player >= 0 && player < int(kPlayers) && s_ctl.sources[player].source != nullptr;
}

void mod_controller_source_begin_frame(void) {
    for (SourceSlot& slot : s_ctl.sources) slot.cache_valid = 0;
}

void mod_controller_source_reset(void) {
    for (SourceSlot& slot : s_ctl.sources) {
        const int pending = slot.source != nullptr || slot.release_pending;
        slot = SourceSlot{};
        slot.release_pending = pending;
    }
}

int mod_pad_transform_run(int player, const DOZUrePadFrame* frame, const DOZUrePadOutput* base,
                          DOZUrePadOutput* output) {
    if (player < 0 || player >= int(kPlayers) || !frame || !output) return 0;
    TransformSlot& slot = s_ctl.transforms[player];
    if (!slot.active) {
        if (!slot.release_pending) return 0;
        slot.release_pending = 0;
        *output = neutral_output(frame->type);
        return 1;
    }
    DOZUrePadOutput work;
    if (base) {
        work = *base;
    } else {
        work = DOZUrePadOutput{kOutputSize, frame->buttons, frame->type, {}, 0, 0, 0};
        for (int i = 0; i < 4; i++) work.sticks[i] = frame->sticks[i];
    }
    const DOZUrePadOutput unchanged = work;
    if (!slot.descriptor.callback(frame, &work)) {
        *output = unchanged;
        return 1;
    }
    if (output_valid(work, slot.descriptor.allowed_types)) {
        *output = work;
        return 1;
    }
    const uint32_t before = slot.invalid_count++;
    if (before % kReportEvery == 0)
        std::fprintf(stderr,
                     "vexlan: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, buttons "
                     "0x%x); delivering neutral (%u so far)\n",
                     unsigned(player), work.size, work.type, work.buttons, slot.invalid_count);
    *output = neutral_output(frame->type);
    return 1;
}

int mod_pad_transform_initial_type(int player) {
    if (player < 0 || player >= int(kPlayers) || !s_ctl.transforms[player].active) return -1;
    return int(s_ctl.transforms[player].descriptor.initial_type);
}

int mod_pad_transform_active(int player) {
    return player >= 0 && player < int(kPlayers) && s_ctl.transforms[player].active;
}

void mod_pad_transform_reset(void) {
    for (TransformSlot& slot : s_ctl.transforms) {
        const int pending = slot.active || slot.release_pending;
        slot = TransformSlot{};
        slot.release_pending = pending;
    }
}

int psx_host_input_sink_dispatch(const void* event) {
    if (!s_ctl.sink || !event) return 0;
    return s_ctl.sink(event, s_ctl.sink_context) != 0;
}

void mod_controller_begin_frame(int32_t port1_override) {
    s_port1_override = port1_override;
    mod_controller_source_begin_frame();
}

int32_t mod_controller_port1_override(void) { return s_port1_override; }
