// The launcher's Dear ImGui side: the theme, the frame loop, the pages and the built-in file picker.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

struct LauncherColor {
    float r, g, b, a;
};

// Colours and metrics every page draws with, one palette per console.
struct LauncherTheme {
    LauncherColor bg, bg_low, panel, placeholder, control, control_hover, border, accent, accent_deep, on_accent,
        heading, text, text_muted, ok, warn, focus, scanline;
    float font_size, space_xs, space_sm, space_md, space_lg, rounding, frame_rounding, border_size, label_width,
        control_width, scale;
    int32_t compact;
    float window_rounding, row_height, focus_width;
    int32_t scanlines;  // draw the scanline overlay over the background
};

// Fonts (DejaVu Sans, or ImGui's own, with the Japanese, symbol and emoji fonts merged in when they are there) and
// the ImGui style from the theme; before the font texture is made.
void launcher_apply_scale(const LauncherTheme* theme, float display_scale);
// A file shipped beside the executable; absolute paths come back unchanged (backslashes become slashes).
std::string launcher_asset(const char* relative);
// Tests point the shipped files at another folder (the build's assets); null or "" restores the executable's.
void launcher_set_asset_base(const char* dir);
// The font files the launcher draws with: each the shipped copy under assets/fonts, else the one its Debian package
// installs, else "" (main: DejaVu Sans, fonts-dejavu-core; japanese: Noto Sans CJK, fonts-noto-cjk; symbols: DejaVu
// Sans; emoji: a one-colour emoji font, fonts-symbola).
struct LauncherFontPaths {
    std::string main, japanese, symbols, emoji;
};
LauncherFontPaths launcher_font_paths();
std::string launcher_main_font_path();

// The palette of a console id ("psx" and the like); the default palette for an unknown or missing id.
LauncherTheme launcher_theme_for_console(const char* console_id);

// The window's whole life on the ImGui side; returns the model's exit action (0 none, 1 play, 2 quit, 3 relaunch).
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);

// One pick of the built-in file browser.
struct PickRequest {
    int32_t kind = 0;  // 0 open a file, 1 save a file, 2 choose a folder
    std::string title;
    std::string start_path;
    std::vector<std::string> patterns;  // "*.cue" and the like; empty: every file
    std::string filter_label;
    std::function<void(const char*)> on_pick;  // the chosen path, or null on Cancel
    bool embed_in_setup = false;  // the built-in picker is drawn inside the first-run setup window
};

void open_builtin_picker(LauncherModel* model, PickRequest request);
// The request for a game file or disc image (no callback yet): "Select game file" without a title, the non-null
// patterns among the first `count`, and as start the chosen game file, else the file KORVI_DISC_HINT names.
PickRequest rom_pick_request(const LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embed_in_setup = false);
// The game-file request whose pick becomes the chosen disc (a cancel changes nothing).
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embed_in_setup);
// An existing file (kind 0) or a folder (kind 2), starting at the picker's default place.
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* filter_label,
                  std::function<void(const char*)> on_pick);
void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_pick);
// The lobby's "choose the game file": "Select <media noun>" over the console's disc images.
void lobby_pick_game_rom(LauncherModel* model);
// The file: URL of a folder path (normalised without touching the disk, unsafe bytes as %XX).
std::string launcher_directory_path_url(const std::string& path);
// Whether `text` names an existing folder; its URL, or why not in `error`.
bool launcher_directory_url(const char* text, std::string* url, std::string* error);
// Runs a pick: the desktop's dialog when one can run (not with KORVI_UI_BUILTIN_FILE_PICKER set), else, or when it
// fails, the built-in picker. A desktop dialog blocks until it closes and calls on_pick itself.
void ui_pick(LauncherModel* model, PickRequest request);
bool builtin_picker_is_open();
// Whether a file name passes the open request's patterns (letters in any case).
bool builtin_picker_matches(const std::string& path);
void builtin_picker_finish(const char* path);
// The picker's state for the current pick (folder shown, file chosen, feedback line).
struct BuiltinPickerView {
    std::string folder, file, error, title;
};
BuiltinPickerView builtin_picker_view();

// The disc verdict's one-line headline: no file picked, or the check's verdict (0 not recognized .. 3 failed).
const char* launcher_verdict_headline(bool picked, int32_t verdict);

// Where a named control was last drawn, in window units (x, y, width, height), for the automation and its tests;
// false for a name never drawn in this process. launcher_ui_note_item records the last ImGui item under a name.
bool launcher_ui_item_rect(const char* name, float out[4]);
void launcher_ui_note_item(const char* name);
void launcher_ui_forget_items();
// A named line of text: its place as above and the text it showed when last drawn. launcher_ui_item_text gives
// that text; empty for a name never drawn with a text.
void launcher_ui_note_item_text(const char* name, const char* text);
std::string launcher_ui_item_text(const char* name);
// The names of the controls drawn in the last `frames` frames, in the order they were first noted.
std::vector<std::string> launcher_ui_items_drawn(uint64_t frames);
// The frame (counted over the process) in which a named control was last drawn; 0 when never.
uint64_t launcher_ui_item_frame(const char* name);
// The frame being drawn, counted over the process.
uint64_t launcher_ui_frame();

// What the frames drawn so far put out of reach, one line each ("<window>: <what> reaches <x>, the edge is at <x>"):
// a window past the launcher window, content past a window's edge where it cannot scroll, a table column cut by
// its table. launcher_ui_check_bounds checks the frame just drawn (after its last window ended).
void launcher_ui_check_bounds();
std::vector<std::string> launcher_ui_out_of_bounds();
void launcher_ui_forget_out_of_bounds();

// Where the Play button was last drawn, in window units: x, y, width, height.
void launcher_footer_play_rect(float out[4]);

// The automation script of RAZ_SCRIPT: loaded once, one due command after each drawn frame.
// One script command as read: what it does and its arguments. A command whose arguments are missing or out of range
// reads as kIgnored (consumed, does nothing); an unrecognised one as kUnknown.
struct LauncherScriptCommand {
    enum Kind {
        kUnknown, kIgnored, kView, kModSelect, kResourceImport, kWaitReady, kWaitItem, kWaitText, kPlayer,
        kCaptureButton, kCapturePad, kCaptureHotkey, kPadButton, kPadAxis, kSize, kClick, kClickItem, kKey, kText,
        kWait, kShot, kQuit, kClose, kDraw
    };
    Kind kind = kUnknown;
    int32_t a = 0, b = 0;  // view, index, player, button, axis, width, x, frames, shots only; b: axis value, height, y
    std::string text;      // key name, typed text, file, control name; the resource id of kResourceImport
    std::string path;      // the file kResourceImport imports
};
LauncherScriptCommand launcher_debug_parse(const char* command);
// Splits a script into its commands (at most 64; empty pieces dropped, leading spaces skipped).
std::vector<std::string> launcher_debug_split(const char* script);
void launcher_debug_init();
bool launcher_debug_active();
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// Runs only the script's commands that need no model (size, click, key, text, wait, shot, quit) while the launcher
// draws no pages; the others wait for a frame with a model. True when the script has completed or asked to quit.
bool launcher_debug_step_pending(LauncherPlatform* platform);
// After "draw:shots" the window draws and presents only the frames a "shot:" reads (the pages are still laid out,
// clicked and checked every frame); "draw:all" draws every frame again. True for a frame that is not drawn.
bool launcher_debug_frame_unseen();
