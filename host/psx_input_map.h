// The controller map: for each of 24 named PS1 inputs a list of gamepad sources (buttons, or an axis pushed past the
// dead zone one way), read from input.ini beside the executable, with per-device maps keyed by joystick GUID.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ControllerSource {
    int32_t kind;  // 1 button, 2 axis beyond +dead zone, 3 axis beyond -dead zone
    int32_t code;  // gamepad button or axis number
};

struct PsxButtonMap {
    uint16_t mask;  // active-low bit the entry presses; 0 for stick directions
    const char* name;
    std::vector<ControllerSource> sources;
    uint16_t alias;  // d-pad bit a stick direction presses in non-strict evaluation
};

constexpr int kControllerMapEntries = 24;
using ControllerMap = std::vector<PsxButtonMap>;

// How a gamepad is read; the SDL layer by default, a table of values in tests.
struct PsxPadReader {
    int (*button)(void* pad, int button);
    int (*axis)(void* pad, int axis);
};
extern PsxPadReader g_pad_reader;

extern int32_t controller_deadzone;       // SDL axis scale 0..32767
extern int32_t controller_anti_deadzone;
extern uint32_t g_p1_claimed_buttons;     // gamepad buttons player 1's pad shortcuts own this frame

std::vector<ControllerSource> parse_source_list(const std::string& text);
void load_input_config(const std::string& exe_dir);  // also loads the keybinds
const ControllerMap& controller_default_map(void);
const ControllerMap& controller_map_for_guid(const char* guid);

// Evaluates a map on one gamepad: the active-low button word. strict: stick axes never press buttons.
uint16_t controller_map_buttons(const ControllerMap& map, void* pad, int32_t dead_zone, bool strict,
                                uint32_t skipped_buttons);
// The four stick bytes (left X, left Y, right X, right Y) from a map on one gamepad.
void controller_map_sticks(const ControllerMap& map, void* pad, int32_t dead_zone, uint8_t sticks[4]);
// Radial dead-zone conversion of one stick to two bytes, 0x80 centred.
void psx_stick_to_dualshock(int x, int y, int32_t dead_zone, int32_t anti_dead_zone, uint8_t* out_x, uint8_t* out_y);

std::string trim_copy(const std::string& text);
std::string lower_copy(const std::string& text);
