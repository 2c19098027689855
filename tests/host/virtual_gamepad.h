// A virtual SDL game controller for the input tests: attached and opened on construction, gone on destruction.
#pragma once
#include <SDL.h>

#include <string>

#include "host/sdl/psx_sdl.h"

// Ends the frontend's SDL session when a test leaves, however it leaves.
struct SdlSession {
    ~SdlSession() { psx_sdl_quit(); }
};

struct VirtualGamepad {
    int index = -1;
    SDL_Joystick* joystick = nullptr;

    // The vendor and product ids go into the pad's GUID with its name: pads alike in all three share a GUID.
    explicit VirtualGamepad(const char* name, uint16_t vendor = 0, uint16_t product = 0) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        index = SDL_JoystickAttachVirtualEx(&desc);
        if (index >= 0) joystick = SDL_JoystickOpen(index);
    }
    ~VirtualGamepad() {
        // Pads attached after this one move down SDL's list when an earlier one goes: detach by instance id.
        const SDL_JoystickID id = joystick ? SDL_JoystickInstanceID(joystick) : -1;
        if (joystick) SDL_JoystickClose(joystick);
        for (int i = 0; index >= 0 && i < SDL_NumJoysticks(); i++) {
            if (id < 0 ? i == index : SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
    }
    VirtualGamepad(const VirtualGamepad&) = delete;
    VirtualGamepad& operator=(const VirtualGamepad&) = delete;
    bool ok() const { return joystick != nullptr; }
    // The instance id as the frontend counts it (SDL's plus one, so that 0 is none).
    int instance() const { return int(SDL_JoystickInstanceID(joystick)) + 1; }
    std::string guid() const {
        char text[40] = {};
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), text, sizeof text);
        return text;
    }
    // Sets axes or buttons, then lets SDL's game-controller layer see them.
    void axis(int axis, int value) { SDL_JoystickSetVirtualAxis(joystick, axis, int16_t(value)); }
    void button(int button, int down) { SDL_JoystickSetVirtualButton(joystick, button, uint8_t(down)); }
    static void update() {
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
    }
};
