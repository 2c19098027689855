// Gamepad navigation: pads' events kept per pad, turned into ImGui's navigation inputs before each frame.
#include "launcher/launcher_pad_nav.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The real pads the window opened (at most 8) and the automation's synthetic one.
constexpr int kMaxPads = 9;
// A stick counts from past this push, and fully at its end.
constexpr int32_t kStickDeadZone = 8000;

struct PadState {
    bool used;
    SDL_JoystickID id;
    uint32_t held;  // bit b: SDL controller button b
    int32_t left_x, left_y;
};

struct PadNav {
    PadState pads[kMaxPads];
    bool armed;
    uint32_t ignored;      // held buttons navigation leaves out until they are released
    uint32_t new_presses;  // presses since the last frame began
    uint32_t frame_presses;
};
PadNav g_nav;

PadState* pad_of(SDL_JoystickID id, bool add) {
    for (PadState& p : g_nav.pads)
        if (p.used && p.id == id) return &p;
    if (!add) return nullptr;
    for (PadState& p : g_nav.pads)
        if (!p.used) {
            p = PadState{true, id, 0, 0, 0};
            return &p;
        }
    return nullptr;
}

uint32_t held_buttons() {
    uint32_t held = 0;
    for (const PadState& p : g_nav.pads)
        if (p.used) held |= p.held;
    return held;
}

float push(int32_t value) {
    return std::clamp(float(value - kStickDeadZone) / float(32767 - kStickDeadZone), 0.0f, 1.0f);
}

}  // namespace

void launcher_pad_nav_reset() { g_nav = PadNav{}; }

void launcher_pad_nav_event(const SDL_Event* event, bool capturing) {
    const SDL_Event& e = *event;
    switch (e.type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        if (e.cbutton.button >= 32) return;
        const uint32_t bit = 1u << e.cbutton.button;
        PadState* pad = pad_of(e.cbutton.which, true);
        if (!pad) return;
        if (e.type == SDL_CONTROLLERBUTTONUP) {
            pad->held &= ~bit;
            if (!(held_buttons() & bit)) g_nav.ignored &= ~bit;
            return;
        }
        pad->held |= bit;
        // The press that ends a capture is the binding, not a press of whatever the focus lands on next.
        if (capturing) {
            g_nav.ignored |= bit;
        } else {
            g_nav.armed = true;
            g_nav.new_presses |= bit;
        }
        break;
    }
    case SDL_CONTROLLERAXISMOTION: {
        PadState* pad = pad_of(e.caxis.which, true);
        if (!pad) return;
        if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) pad->left_x = e.caxis.value;
        if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) pad->left_y = e.caxis.value;
        break;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
        if (PadState* pad = pad_of(e.cdevice.which, false)) *pad = PadState{};
        break;
    default: break;
    }
}

bool launcher_pad_nav_armed() { return g_nav.armed; }

bool launcher_pad_nav_pressed(int button) {
    return button >= 0 && button < 32 && (g_nav.frame_presses >> button & 1u);
}

void launcher_pad_nav_inputs(uint32_t buttons, int32_t stick_x, int32_t stick_y, float* out) {
    std::fill(out, out + ImGuiNavInput_COUNT, 0.0f);
    const auto held = [buttons](SDL_GameControllerButton b) { return (buttons >> b & 1u) ? 1.0f : 0.0f; };
    out[ImGuiNavInput_Activate] = held(SDL_CONTROLLER_BUTTON_A);
    out[ImGuiNavInput_Cancel] = held(SDL_CONTROLLER_BUTTON_B);
    out[ImGuiNavInput_Input] = held(SDL_CONTROLLER_BUTTON_Y);
    out[ImGuiNavInput_Menu] = held(SDL_CONTROLLER_BUTTON_X);
    out[ImGuiNavInput_DpadLeft] = held(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    out[ImGuiNavInput_DpadRight] = held(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    out[ImGuiNavInput_DpadUp] = held(SDL_CONTROLLER_BUTTON_DPAD_UP);
    out[ImGuiNavInput_DpadDown] = held(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    out[ImGuiNavInput_FocusPrev] = out[ImGuiNavInput_TweakSlow] = held(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    out[ImGuiNavInput_FocusNext] = out[ImGuiNavInput_TweakFast] = held(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    out[ImGuiNavInput_LStickLeft] = push(-stick_x);
    out[ImGuiNavInput_LStickRight] = push(stick_x);
    out[ImGuiNavInput_LStickUp] = push(-stick_y);
    out[ImGuiNavInput_LStickDown] = push(stick_y);
}

void launcher_pad_nav_frame(bool allowed) {
    g_nav.frame_presses = g_nav.new_presses;
    g_nav.new_presses = 0;
    ImGuiIO& io = ImGui::GetIO();
    const uint32_t held = held_buttons();
    if (!g_nav.armed || !allowed) {
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        g_nav.ignored |= held;
        return;
    }
    g_nav.ignored &= held;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    // The strongest push of any pad's stick steers; the buttons of every pad count.
    int32_t x = 0, y = 0;
    for (const PadState& p : g_nav.pads) {
        if (!p.used) continue;
        if (std::abs(p.left_x) > std::abs(x)) x = p.left_x;
        if (std::abs(p.left_y) > std::abs(y)) y = p.left_y;
    }
    launcher_pad_nav_inputs(held & ~g_nav.ignored, x, y, io.NavInputs);
}
