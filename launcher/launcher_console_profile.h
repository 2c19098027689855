// What the Controller page needs to know of each console the launcher serves: the names of its bindable inputs, how
// many key slots each input has in the console's store, whether its table binds gamepad inputs, an optional grid
// layout of the table and the hotkeys it offers. The PlayStation is one row of the table; consoles the table does not
// name use the generic two-player row.
#pragma once
#include <cstdint>

struct LauncherPadMode {
    int32_t id;
    const char* label;
};

struct LauncherConsoleProfile {
    const char* id;
    const char* const* input_names;
    int32_t input_count;     // at most 24
    int32_t binding_slots;   // key slots per input (2: primary and alternate)
    bool pad_inputs;         // the table binds gamepad inputs for a gamepad player
    const int32_t* layout;   // input order for a rows x columns grid; null: index order
    int32_t layout_rows, layout_columns;
    uint32_t hotkey_mask;    // bit i: hotkey i is offered
    // The console's own screen-model names (null: the four built-in ones), its two renderer names (null: Software
    // and OpenGL) and whether its widescreen hack takes a cell count.
    const char* const* screen_kind_names;
    int32_t screen_kind_count;
    const char* const* renderer_labels;
    bool widescreen_cells;
    // Picture file names under assets/img (null: none; the generic picture falls back to "pad.tga") and the pad modes
    // the console lists (null: the player card's default two).
    const char* pad_image;
    const char* pad_analog_image;
    const char* pad_digital_image;
    const LauncherPadMode* pad_modes;
    int32_t pad_mode_count;  // at most 8 are shown
    // The header's brand mark and wordmark pictures under assets/img (null or empty: none).
    const char* brand_mark;
    const char* wordmark;
};

// The profile of a console id; null for a null or empty id (no profile).
const LauncherConsoleProfile* launcher_console_profile(const char* console_id);
// The input a generic table cell shows: with a layout, cell k of a table of C columns holds order[k / C + R * (k % C)]
// (the order is stored column by column); without one, input k. -1 for a cell outside the table.
int launcher_profile_cell_input(const LauncherConsoleProfile* profile, int cell);
// An input's name in the profile; "?" outside it.
const char* launcher_profile_input_name(const LauncherConsoleProfile* profile, int input);
