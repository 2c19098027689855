// Small drawing helpers the launcher pages share.
#pragma once
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_ui.h"

inline ImVec4 to_imvec(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// The theme of the running frame loop, for widgets that take none.
extern const LauncherTheme* g_th;

// A picture the platform layer made (its texture id and size); id null: none.
struct LauncherTexture {
    void* id = nullptr;
    int32_t width = 0, height = 0;
};
inline ImVec4 with_alpha(const LauncherColor& c, float scale) { return ImVec4(c.r, c.g, c.b, c.a * scale); }

// The call-to-action button: accent fill when enabled and primary; greyed and inert when disabled. True on a press.
bool neon_cta(const LauncherTheme* th, const char* id_label, ImVec2 size, bool enabled, bool primary);
// The settings page's columns: two when half the width (less the gap) holds the widest row label, a 150-wide
// control and three gaps; `column_width` gets each column's width (the whole width for one column).
bool launcher_settings_columns(float available, float gap, float widest_label, float* column_width);
// A section heading in the theme's heading colour with a rule below it.
void section_heading(const LauncherTheme* th, const char* text);
// A label in the muted colour at the settings label width, leaving the cursor on the same line.
void settings_label(const LauncherTheme* th, const char* text);

void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool in_popup);

// The first-run setup window, or the progress window while a job runs (polls the job first). Every frame.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme* theme);
// The longest prefix of `text`, cut between UTF-8 characters, that with "…" appended passes `fits`; the text
// itself when it passes.
std::string launcher_shorten_to_fit(const std::string& text, const std::function<bool(const std::string&)>& fits);
// The built-in picker asked for a disc image (chosen with launcher_model_set_rom) or a BIOS image (through
// launcher_model_request_bios_path); a null or empty title gives the default one.
void request_disc_picker(LauncherModel* model, const char* title);
void request_bios_picker(LauncherModel* model, const char* title);

// A check mark (ok colour) or a cross (warn colour) one text line high; advances the cursor.
void state_mark(bool ok, const LauncherTheme* theme);
// One table row: the key muted, the value, and in a third column the state mark when asked.
void kv_row(const char* key, const char* value, const LauncherTheme* theme, bool show_mark, bool ok);
// The text when it fits the width, else "…" and the longest tail that fits (never cut inside a character).
std::string elide_left(const char* text, float width);

// A settings row's label: muted, aligned to the controls, then the column gap (the width is the launcher's one label
// width and does not change the layout).
void row_label(const char* label, const LauncherTheme* theme, float width);
// A label on the left and the cursor moved so a control of `control_width` ends at the right edge (at least the
// column gap after the label); known labels explain themselves in a tooltip (launcher_row_tooltip).
void row_label_right(const char* label, const LauncherTheme* theme, float control_width);
const char* launcher_row_tooltip(const char* label);  // null for a label without one
// Control widths of settings rows: at least 150, the content and its padding when the row has room, else what room
// is left (never below 150). settings_cycle_w measures every label of a cycling setting.
float settings_fit_w(const char* label, const LauncherTheme* theme, float content_width, bool with_frame_height);
void settings_measure_label(const char* label, void* widest);
float settings_cycle_w(LauncherModel* model, const char* label, const LauncherTheme* theme,
                       void (*cycle)(LauncherModel*), const char* (*label_of)(const LauncherModel*));
// A section heading: an accent bar and the text spaced out, in the heading colour.
void eyebrow_tracked(const char* text);
// A child region with a transparent background; the caller ends the child and pops one style colour.
bool begin_container(const char* id, ImVec2 size, bool border, ImGuiWindowFlags window_flags);
// A picture scaled to fit the box, keeping its shape; an empty box of that size without a picture.
void image_fit(const LauncherTexture& texture, float max_width, float max_height);
// The game's box art centred in the width (a drawn game case when there is none); advances the cursor.
void hero_boxart_centered(const LauncherTexture& texture, float max_height, float max_width);
// The window background: two gradients meeting at 42 % of the height, a glow band at the top and, where the theme
// asks, scan lines over everything.
void draw_crt_background(ImVec2 position, ImVec2 size);

// Accessory panels of other consoles: transfer-pak cards (the dashboard's "tpak") and the solar sensor ("solar").
// Cards per row: as many 300-wide cards as fit with their gaps, at least 1, at most the number of cards.
int launcher_pak_columns(float available, float gap, int cards);
// The two lines a pak card shows for its cartridge and save.
void launcher_tpak_lines(const LauncherModel* model, int port, std::string* line1, std::string* line2);
// Takes the cartridge out and leaves the pak plugged in (switched on) and empty.
void launcher_tpak_remove_cartridge(LauncherModel* model, int port);
bool avail_tpak(const LauncherModel* model);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
// The INPUT settings panel (multitap, its analog seats, the virtual stylus): there when any of them is offered.
bool avail_input(const LauncherModel* model);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
bool avail_solar(const LauncherModel* model);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);

// One dashboard or settings panel of the registry: its id, group (0 dashboard, 1 settings, 2 controller page),
// index, availability (null: always) and drawer. The table ends with an all-null row.
struct LauncherPanel {
    const char* id;
    int32_t group;
    int32_t index;
    bool (*available)(const LauncherModel* model);
    void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};
const LauncherPanel* launcher_panels_all();
const LauncherPanel* launcher_panel_find(const char* id);
bool launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model);
// The registry row of an id the list names, when it is available; null otherwise.
const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* model);
const char* launcher_backend_name();

// Cover art: rank of a file name (0 front, 1 back, 2 disc, 3 other) and the images in root/<serial>, ranked.
int launcher_artwork_rank(const std::string& path);
std::vector<std::string> launcher_artwork_scan(const std::string& root, const std::string& key);
size_t launcher_artwork_loaded();
// The window whose renderer makes the dashboard's textures (the model's console names its pad pictures); detach
// releases them.
void launcher_dashboard_attach(LauncherPlatform* platform, const LauncherModel* model);
void launcher_dashboard_detach();
// The window was closed while a setup job runs: it closes when the job's thread returns.
bool launcher_closing_after_job();
// The shipped pictures (paths) the last attach looked for and did not find; each then draws its fallback.
std::vector<std::string> launcher_assets_missing();
// Makes every pixel within `tolerance` (largest red, green or blue difference; negative counts as 0) of the top-left
// pixel's colour transparent.
void launcher_colour_key(uint8_t* rgba, int width, int height, int tolerance);
// A TGA file whose header gives 32 bits per pixel; false for any other depth or an unreadable header.
bool launcher_tga_has_alpha(const std::string& path);
// The player card's pad pictures; a picture that is not loaded has id 0.
enum LauncherPadPicture { kPadPictureGeneric, kPadPictureAnalog, kPadPictureDigital };
const LauncherTexture& launcher_pad_texture(LauncherPadPicture which);
// The header's brand mark, or its wordmark; id 0 when the console names none or the file is missing.
const LauncherTexture& launcher_brand_texture(bool wordmark);
// The transfer pak's picture and a cartridge's (kind 1..4; any other kind gives the empty cartridge).
const LauncherTexture& launcher_tpak_texture();
const LauncherTexture& launcher_cart_texture(int kind);
// The picture a player's card shows: the generic one without an analog picture in the console's profile, else the
// digital one for a keyboard player of a console listing no pad modes or a player in mode 2, else the analog one.
LauncherPadPicture launcher_pad_picture(const LauncherModel* model, int player);

// Pages and panels.
void draw_dashboard(LauncherModel* model, const LauncherTheme* theme, float width);
// The sign-in page (view 9): starts and waits for the account sign-in, then opens the lobby browser.
void draw_signin_page(LauncherModel* model, const LauncherTheme* theme);
void draw_game_panel(LauncherModel* model, const LauncherTheme* theme, bool fill);
void draw_cover_block(LauncherModel* model, const LauncherTheme* theme, float art_height, float width);
void draw_verdict_block(LauncherModel* model, const LauncherTheme* theme, float width);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_display_settings(LauncherModel* model, const LauncherTheme* theme);
void draw_audio_settings(LauncherModel* model, const LauncherTheme* theme);
void draw_system_settings(LauncherModel* model, const LauncherTheme* theme);
void draw_controller_settings(LauncherModel* model, const LauncherTheme* theme);
// The controller pages: the dashboard's player cards, the Controller view (view 2) and the hotkeys panel.
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_player_panel(LauncherModel* model, const LauncherTheme* theme, int player, float width);
void draw_controller_config_view(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
// The memory-card manager window (copy, delete, format a new card) is open; the main picker popup stays away then.
bool launcher_memcard_manager_open();
// Opens the manager's window (over the dashboard) or closes it, ending its card service.
void launcher_memcard_manager_show(LauncherModel* model);
void launcher_memcard_manager_close();
