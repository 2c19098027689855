// A virtual SDL game controller for the input tests: attached and opened on construction, gone on destruction.
#pragma once
#include <SDL.h>

#include "host/sdl/psx_sdl.h"

// Ends the frontend's SDL session when a test leaves, however it leaves.
struct SdlSession {
    ~SdlSession() { psx_sdl_quit(); }
};

struct VirtualGamepad {
    int index = -1;
    SDL_Joystick* joystick = nullptr;

    explicit VirtualGamepad(const char* name) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        index = SDL_JoystickAttachVirtualEx(&desc);
        if (index >= 0) joystick = SDL_JoystickOpen(index);
    }
    ~VirtualGamepad() {
        if (joystick) SDL_JoystickClose(joystick);
        if (index >= 0) SDL_JoystickDetachVirtual(index);
    }
    VirtualGamepad(const VirtualGamepad&) = delete;
    VirtualGamepad& operator=(const VirtualGamepad&) = delete;
    bool ok() const { return joystick != nullptr; }
    // Sets axes or buttons, then lets SDL's game-controller layer see them.
    void axis(int axis, int value) { SDL_JoystickSetVirtualAxis(joystick, axis, int16_t(value)); }
    void button(int button, int down) { SDL_JoystickSetVirtualButton(joystick, button, uint8_t(down)); }
    static void update() {
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
    }
};
