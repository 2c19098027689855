#include "launcher/launcher_console_profile.h"

#include <cstring>

#include "launcher/launcher_input.h"

namespace {

constexpr const char* kPsxNames[24] = {
    "Up",       "Down",        "Left",       "Right",        "Triangle",     "Circle",       "Cross",
    "Square",   "L1",          "L2",         "R1",           "R2",           "L3",           "R3",
    "Start",    "Select",      "L-Stick Up", "L-Stick Down", "L-Stick Left", "L-Stick Right", "R-Stick Up",
    "R-Stick Down", "R-Stick Left", "R-Stick Right"};
constexpr const char* kN64Names[18] = {"A",          "B",        "Z",          "Start",      "D-Pad Up", "D-Pad Down",
                                       "D-Pad Left", "D-Pad Right", "L",       "R",          "C-Up",     "C-Down",
                                       "C-Left",     "C-Right",  "Stick Up",   "Stick Down", "Stick Left", "Stick Right"};
constexpr const char* kNesNames[8] = {"Up", "Down", "Left", "Right", "A", "B", "Start", "Select"};
constexpr const char* kGenesisNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
constexpr const char* kGenericNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
constexpr const char* kGbaNames[10] = {"Up", "Down", "Left", "Right", "A", "B", "L", "R", "Start", "Select"};

// Hotkeys 0..10 for consoles that list none of their own.
constexpr uint32_t kBasicHotkeys = 0x7FF;

constexpr LauncherConsoleProfile kProfiles[] = {
    {"psx", kPsxNames, 24, 2, true, kPsxGamepadBindOrder, 8, 3, 0xEC391, nullptr, 0, nullptr, false,
     nullptr, "pad_analog.tga", "pad_digital.tga", nullptr, 0, "brand_mark.tga", nullptr},
    {"n64", kN64Names, 18, 1, true, nullptr, 0, 0, kBasicHotkeys, nullptr, 0, nullptr, false,
     nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    {"nes", kNesNames, 8, 1, false, nullptr, 0, 0, kBasicHotkeys, nullptr, 0, nullptr, false,
     nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    {"genesis", kGenesisNames, 12, 1, true, nullptr, 0, 0, kBasicHotkeys, nullptr, 0, nullptr, false,
     nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    {"gb", kNesNames, 8, 2, false, nullptr, 0, 0, kBasicHotkeys, nullptr, 0, nullptr, false,
     nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    {"gbc", kNesNames, 8, 2, false, nullptr, 0, 0, kBasicHotkeys, nullptr, 0, nullptr, false,
     nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    {"gba", kGbaNames, 10, 1, false, nullptr, 0, 0, kBasicHotkeys, nullptr, 0, nullptr, false,
     nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    {"snes", kGenericNames, 12, 1, true, nullptr, 0, 0, kBasicHotkeys, nullptr, 0, nullptr, false,
     nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};
constexpr LauncherConsoleProfile kGeneric = {"",      kGenericNames, 12, 1, false, nullptr, 0, 0, kBasicHotkeys,
                                             nullptr, 0,            nullptr, false,
                                             nullptr, nullptr,      nullptr, nullptr, 0,
                                             nullptr, nullptr};

}  // namespace

const LauncherConsoleProfile* launcher_console_profile(const char* console_id) {
    if (!console_id || !console_id[0]) return nullptr;
    for (const LauncherConsoleProfile& p : kProfiles)
        if (std::strcmp(p.id, console_id) == 0) return &p;
    return &kGeneric;
}

int launcher_profile_cell_input(const LauncherConsoleProfile* p, int cell) {
    if (!p || cell < 0) return -1;
    if (p->layout && p->layout_rows > 0 && p->layout_columns > 0) {
        if (cell >= p->layout_rows * p->layout_columns) return -1;
        return p->layout[cell / p->layout_columns + p->layout_rows * (cell % p->layout_columns)];
    }
    return cell < p->input_count ? cell : -1;
}

const char* launcher_profile_input_name(const LauncherConsoleProfile* p, int input) {
    return p && input >= 0 && input < p->input_count ? p->input_names[input] : "?";
}
