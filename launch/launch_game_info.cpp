#include "launch/launch_game_info.h"

#include <filesystem>

#include "host/host_files.h"
#include "host/sdl/psx_sdl.h"
#include "launch/launch_adapters.h"
#include "launch/launch_bios.h"
#include "launch/launch_card_service.h"
#include "launch/regional_catalog.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_runtime.h"
#include "net/lan/lan_lobby.h"

std::string g_kvu_keybinds_path;
std::string g_kvu_config_ini_path;
int32_t g_lnch_game_players = 0;
bool g_lnch_pads_forced_digital = false;

namespace {

const char* const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

// The Credits page: the game is the original's, run natively; what the runtime is built from is named here.
const char kCredits[] =
    "The original game, translated to run natively on this runtime; its rights stay with their holders.\n\n"
    "Interface: Dear ImGui (MIT licence). Window, input and sound: SDL 2 (zlib licence). Pictures read with "
    "stb_image (public domain).\n"
    "Text: DejaVu Sans, from the DejaVu fonts (Bitstream Vera licence). Country flags and colour emoji, where the "
    "system has it: Noto Color Emoji (SIL Open Font Licence 1.1), drawn with FreeType and HarfBuzz.\n"
    "The launcher's pictures are drawn by the runtime's own build.";

const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }
const char* or_null(const char* text) { return text && text[0] ? text : nullptr; }

void set_netplay_lobby_view(int on) { VexlanV4::mod_runtime_set_netplay_lobby_view(on != 0); }

}  // namespace

void ae_kvu_set_sidecar_paths(const char* argv0) {
    const std::filesystem::path dir = exe_dir_from_argv(argv0 ? argv0 : "");
    g_kvu_keybinds_path = (dir / "keybinds.ini").string();
    g_kvu_config_ini_path = (dir / "config.ini").string();
}

void ae_fill_psx_launcher_game_info(KorviLauncherCGameInfo* r, const char* title, const char* region_label,
                                    int32_t players, int32_t third_renderer, int32_t multitap_analog_withheld,
                                    int32_t pak, int32_t default_pad_mode, const char* const* languages,
                                    int32_t language_count, int32_t lan_return) {
    if (!r) return;
    r->title = title;
    r->region_label = region_label;
    r->console_name = "PLAYSTATION";
    r->system_id = "psx";
    r->media_noun = "Disc";
    r->players = players;
    r->offer_pad_modes = 1;
    r->offer_multitap_analog = multitap_analog_withheld ? 0 : 1;
    r->default_pad_mode = default_pad_mode;
    r->offer_tpak = pak ? 1 : 0;
    r->offer_window_size = 1;
    r->offer_renderer = 1;
    r->offer_audio_options = 0;
    r->offer_vsync = r->offer_vrr = 1;
    r->hide_linear_filter = 1;  // the picture filter is the renderer's own choice
    r->offer_rewind = 0;
    r->uses_bios = psx_bios_has_selectable() ? 1 : 0;
    r->renderer_labels = kRendererLabels;
    r->renderer_count = third_renderer ? 3 : 2;
    const bool has_languages = languages && language_count >= 1;
    r->languages = has_languages ? languages : nullptr;
    r->language_count = has_languages ? language_count : 0;
    // The host's four shortcuts live in its settings; fast-forward runs at 1.0x to 5.0x in steps of 0.1.
    r->bindings_in_settings = 1;
    r->shortcut_labels = kShortcutLabels;
    r->shortcut_count = 4;
    r->fast_forward_min = 10;
    r->fast_forward_max = 50;
    r->fast_forward_scale = 10;
    r->disc_verify_fn = ae_disc_verify;
    r->bios_verify_fn = ae_bios_verify;
    r->memcard_inspect_fn = ae_memcard_inspect;
    r->card_service = launch_card_service();
    r->config_ini_path = or_null(g_kvu_config_ini_path);
    r->keybinds_path = or_null(g_kvu_keybinds_path);
    r->disc_selection_locked = VexlanV4::regional::disc_selection_locked ? 1 : 0;
    // Cover art of a package with a catalog sits beside it.
    static std::string artwork;
    artwork = VexlanV4::regional::profiles.empty() ? "" : (VexlanV4::regional::root / "artwork").string();
    r->artwork_dir = artwork.empty() ? nullptr : artwork.c_str();
    // The loading plugin's own view while a netplay page is open.
    const DOZUreNetplayProfile* profile = psx_mod_netplay_profile();
    r->netplay_view_fn = profile && profile->loading_plugin_id ? set_netplay_lobby_view : nullptr;
    // Back from a match of a LAN lobby: the launcher returns to that room.
    r->window_icon_path = or_null(psx_window_icon_path(g_lnch_argv0.c_str()));
    r->lan_lobby_return = lan_return ? 1 : 0;
    r->lan_lobby_endpoint = lan_return && !g_lnch_lan_endpoint.empty() ? g_lnch_lan_endpoint.c_str() : nullptr;
    g_lnch_game_players = players;
    g_lnch_pads_forced_digital = multitap_analog_withheld != 0;
    g_lnch_netplay_available = players >= 2 && players <= 5;
    r->credits = kCredits;
    // With netplay the dashboard's ONLINE panel names the player others see.
    r->offer_identity = g_lnch_netplay_available ? 1 : 0;
    r->identity_note = r->offer_identity ? "Shown to other players in lobbies, chat and matches." : nullptr;
}
