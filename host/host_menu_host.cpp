#include "host/host_menu_host.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_server.h"
#include "host/host_events.h"
#include "host/host_files.h"
#include "host/host_globals.h"
#include "host/host_hotkeys.h"
#include "host/host_osd.h"
#include "host/host_pause.h"
#include "host/host_present.h"
#include "host/host_session.h"
#include "host/host_video_settings.h"
#include "host/host_relaunch.h"
#include "host/netplay/netplay_start.h"
#include "host/mods/mod_controller.h"
#include "host/psx_disc_tray.h"
#include "host/psx_runtime_menu.h"
#include "host/sdl/psx_sdl.h"
#include "launch/launch_netplay.h"
#include "mods/mod_plugin_services.h"
#include "net/lan/lan_lobby.h"
#include "mods/mod_runtime.h"
#include "net/psx_netplay.h"
#include "runtime/scheduler.h"

namespace fs = std::filesystem;

namespace {

struct ModChange {
    std::string mod, feature, option, value;
};

// Shared with the provider, which may call from its own context: everything under g_ovl_mu.
std::mutex g_ovl_mu;
struct MenuShared {
    PsxHostVideoSettings current{}, boot{};
    int netplay = 0;
    bool video_pending = false;
    PsxHostVideoSettings video{};
    bool launcher_pending = false;
    KorviLauncherCSettings launcher{};
    std::vector<ModChange> mods;
} s_shared;
std::atomic<int> s_pause_wanted{0}, s_exit_request{0}, s_reload_bindings{0}, s_requested_disc{0};

// Main thread only.
struct MenuFrontend {
    const PsxMenuProvider* registered = nullptr;
    const void* disc_ops = nullptr;
    const PsxMenuProvider* attached = nullptr;  // g_ovl
    bool on = false;
    bool pause_held = false;
    std::string game_name, program, keybinds_ini, config_ini, assets;
    bool offer_vulkan = false;
    bool launcher_netplay = false;  // the launcher offers netplay for this game (2 to 5 players)
} s_menu;

// The overlay draw callback: a record swapped in whole, freed once no draw uses it.
struct OverlayDraw {
    void (*fn)(int, int, void*);
    void* user;
    OverlayDraw* retired_next;
};
std::atomic<OverlayDraw*> s_overlay_draw{nullptr};
// Records replaced from inside a draw (still in use then), freed by the next replacement made outside a draw.
std::mutex s_overlay_retired_mu;
OverlayDraw* s_overlay_retired = nullptr;
std::atomic<int> s_overlay_draws_in_flight{0};
thread_local bool t_in_overlay_draw = false;

// The HUD draw callback: function and user data under a one-byte spin lock, copied out for each draw.
struct HudDraw {
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    void (*fn)(int, int, void*) = nullptr;
    void* user = nullptr;
    std::atomic<int> in_flight{0};
};
HudDraw s_hud;
thread_local bool t_in_hud_draw = false;

void hud_lock() {
    while (s_hud.lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}
void hud_unlock() { s_hud.lock.clear(std::memory_order_release); }

void refresh_snapshot() {
    PsxHostVideoSettings current, boot;
    psx_video_current(&current);
    psx_video_boot(&boot);
    const int netplay = psx_netplay_active() ? 1 : 0;
    std::lock_guard<std::mutex> hold(g_ovl_mu);
    s_shared.current = current;
    s_shared.netplay = netplay;
    s_shared.boot = boot;
}

int launcher_vsync_index(int32_t vsync) { return vsync == 0 ? 2 : vsync == -1 ? 3 : vsync == 2 ? 4 : 1; }
int32_t vsync_from_launcher_index(int32_t index) { return index == 2 ? 0 : index == 3 ? -1 : index == 4 ? 2 : 1; }

// A video record from the snapshot and a launcher settings block (the block has no thread or frame-generation
// choices: those stay as they are).
PsxHostVideoSettings video_from_launcher(const PsxHostVideoSettings& current, const KorviLauncherCSettings& s) {
    PsxHostVideoSettings v = current;
    if (s.fullscreen) v.fullscreen = current.fullscreen ? current.fullscreen : 1;
    else v.fullscreen = 0;
    v.renderer = s.renderer_mode;
    v.vsync = vsync_from_launcher_index(s.vsync);
    return v;
}

uint32_t mh_restart_bits(const PsxHostVideoSettings& requested) {
    PsxHostVideoSettings current, boot;
    int netplay;
    {
        std::lock_guard<std::mutex> hold(g_ovl_mu);
        current = s_shared.current;
        boot = s_shared.boot;
        netplay = s_shared.netplay;
    }
    // A resolution the renderer changes live needs no relaunch: relaunching would restart the game and lose the
    // player's progress for a change already on screen.
    int32_t live = 0;
    psx_video_resolution_applied(&boot.internal_resolution, &boot.supersample, &live, nullptr);
    const uint32_t backend = psx_host_video_restart_bits_backend(&boot, &requested, live);
    uint32_t bits = backend & psx_host_video_restart_bits(&current, &requested);
    if (!live &&
        (requested.internal_resolution != current.internal_resolution || requested.supersample != current.supersample))
        bits |= backend & PSX_VIDEO_RESTART_SCALE;
    if (netplay && psx_host_video_live_changes(&current, &requested) >= 2) bits |= 0x80000000u;
    return bits;
}

int mh_netplay_active(void) {
    std::lock_guard<std::mutex> hold(g_ovl_mu);
    return s_shared.netplay;
}

int mh_set_paused(int paused) {
    if (paused && mh_netplay_active()) return 0;
    s_pause_wanted.store(paused ? 1 : 0);
    return 1;
}

void mh_video_get(PsxHostVideoSettings* out) {
    if (!out) return;
    std::lock_guard<std::mutex> hold(g_ovl_mu);
    *out = s_shared.current;
}

uint32_t mh_video_apply(const PsxHostVideoSettings* requested) {
    if (!requested) return 0;
    {
        std::lock_guard<std::mutex> hold(g_ovl_mu);
        s_shared.video = *requested;
        s_shared.video_pending = true;
    }
    return mh_restart_bits(*requested);
}

int mh_mod_set(const char* mod, const char* feature, const char* option, const char* value) {
    if (!mod || !feature || !value) return 0;
    const bool has_option = option && *option;
    if (mh_netplay_active() && !(has_option && psx_mod_option_live_host_only(mod, feature))) return 0;
    {
        std::lock_guard<std::mutex> hold(g_ovl_mu);
        s_shared.mods.push_back({mod, feature, has_option ? option : "", value});
    }
    return has_option ? (psx_mod_option_live_capable(mod, feature) ? 1 : 0) : 0;
}

void mh_reload_bindings(void) { s_reload_bindings.store(1); }

void mh_request_exit(int kind) { s_exit_request.store((kind == 1 || kind == 2 ? kind : 0) + 1); }

// The roster is offered only to a multi-disc game.
int mh_disc_count(void) {
    const int n = psx_disc_tray_disc_count();
    return n >= 2 ? n : 0;
}

int mh_disc_mounted(void) { return mh_disc_count() ? psx_disc_tray_mounted_disc() : 0; }

const char* mh_disc_path(int disc) { return mh_disc_count() ? psx_disc_tray_disc_path(disc) : nullptr; }

int mh_disc_insert(int disc) {
    if (disc < 1 || disc > mh_disc_count()) return -1;
    if (mh_netplay_active()) return 3;
    s_requested_disc.store(disc);
    return 0;
}

const char* const kRendererLabels[] = {"Software", "OpenGL", "Vulkan"};

void mh_launcher_game_info(KorviLauncherCGameInfo* out) {
    if (!out) return;
    out->system_id = "psx";
    out->console_name = "PLAYSTATION";
    out->media_noun = "Disc";
    out->title = s_menu.game_name.c_str();
    out->config_ini_path = s_menu.config_ini.c_str();
    out->keybinds_path = s_menu.keybinds_ini.c_str();
    out->renderer_labels = kRendererLabels;
    out->renderer_count = s_menu.offer_vulkan ? 3 : 2;
    out->offer_renderer = 1;
    out->offer_vsync = 1;
    out->players = 5;
    out->offer_pad_modes = 1;
    out->offer_multitap_analog = 1;
    out->uses_bios = 1;
    out->opened_from_game = 1;
    if (VexlanV4::mod_runtime_initialized()) out->mod_provider = VexlanV4::mod_runtime_launcher_provider();
    // The settings pages offer the lobby as the launcher does (games of 2 to 5 players), its LAN state file beside
    // the executable.
    out->netplay = nullptr;
    if (s_menu.launcher_netplay) {
        if (!s_menu.program.empty()) ae_np_lan_set_state_dir(exe_dir_from_argv(s_menu.program.c_str()));
        out->netplay = ae_np_callbacks();
    }
}

void mh_launcher_settings_get(KorviLauncherCSettings* out) {
    if (!out) return;
    std::lock_guard<std::mutex> hold(g_ovl_mu);
    out->fullscreen = s_shared.current.fullscreen;
    out->renderer_mode = s_shared.current.renderer;
    out->renderer_index = s_shared.current.renderer;
    out->vsync = launcher_vsync_index(s_shared.current.vsync);
    out->audio_enabled = 1;
    out->skip_launcher = 1;
    out->disc_number = 1;
}

uint32_t mh_launcher_settings_apply(const KorviLauncherCSettings* settings) {
    if (!settings) return 0;
    PsxHostVideoSettings v;
    {
        std::lock_guard<std::mutex> hold(g_ovl_mu);
        v = video_from_launcher(s_shared.current, *settings);
        s_shared.launcher = *settings;
        s_shared.launcher_pending = true;
    }
    return mh_restart_bits(v);
}

int32_t ovl_sink(const void* event, void*) {
    const PsxMenuProvider* p = s_menu.attached;
    return p && p->event ? p->event(p->user, static_cast<const SDL_Event*>(event)) : 0;
}

void ovl_draw(int width, int height, void*) {
    const PsxMenuProvider* p = s_menu.attached;
    if (p && p->draw) p->draw(p->user, width, height);
}

bool provider_open() {
    const PsxMenuProvider* p = s_menu.attached;
    return p && p->is_open && p->is_open(p->user);
}

void release_menu_pause() {
    if (s_menu.pause_held) psx_host_pause_pop();
    s_menu.pause_held = false;
}

// Re-executes the program with the arguments it was started with; returns only on failure.
void relaunch_self() {
    if (!g_main_argv || !g_main_argv[0]) {
        errno = ENOENT;
        return;
    }
    psx_relaunch_self(0, g_main_argv);
}

// The player leaves the match: the run ends with the reason and the session with status 0.
[[noreturn]] void leave_netplay_soft(const char* reason) {
    netplay_soft_exit(reason);
    psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0);
}

// May leave the guest run by a long jump: called with no object that has a destructor alive on the way up.
void serve_exit(int request) {
    const int kind = request - 1;
    if (kind == 1) {
        s_pause_wanted.store(0);
        release_menu_pause();
        if (s_menu.attached && s_menu.attached->set_open) s_menu.attached->set_open(s_menu.attached->user, 0);
        if (psx_netplay_active()) leave_netplay_soft("menu_to_frontend");
        const bool lobby_match = ae_np_launch_pending() != 0;
        std::printf("vexlan: in-game menu -> frontend loop%s\n", lobby_match ? " (lobby match)" : "");
        g_netplay_from_lobby = true;  // the launcher opens again when the run ends
        if (lobby_match) g_ovl_launch_to_start = 1;
        else g_ovl_local_entry = 1;
        psx_request_return_to_lobby();
        return;
    }
    if (kind == 2) {
        std::printf("vexlan: in-game menu -> relaunch for restart-only settings\n");
        std::fflush(stdout);
        psx_crash_trace_set_exit_origin("menu_relaunch");
        shutdown_runtime();
        host_video_close();
        std::fprintf(stderr, "vexlan: relaunching\n");
        relaunch_self();
        std::fprintf(stderr, "vexlan: relaunch failed (%s)\n", std::strerror(errno));
        std::exit(0);
    }
    if (psx_netplay_active()) leave_netplay_soft("menu_quit");
    psx_crash_trace_set_exit_origin("menu_quit");
    shutdown_runtime();
    host_video_close();
    std::exit(0);
}

void apply_mod_changes(const std::vector<ModChange>& changes) {
    for (const ModChange& c : changes) {
        if (!c.option.empty()) {
            psx_mod_feature_set_option(c.mod.c_str(), c.feature.c_str(), c.option.c_str(), c.value.c_str());
            psx_mod_set_option_live(c.mod.c_str(), c.feature.c_str(), c.option.c_str(), c.value.c_str());
        } else {
            psx_mod_feature_enable(c.mod.c_str(), c.feature.c_str(), c.value == "true" ? 1 : 0);
        }
    }
    if (!changes.empty()) psx_mod_save_selection();
}

// The recorded video, launcher, mod and binding requests.
void serve_requests() {
    bool video_pending, launcher_pending;
    PsxHostVideoSettings video;
    KorviLauncherCSettings launcher;
    std::vector<ModChange> mods;
    {
        std::lock_guard<std::mutex> hold(g_ovl_mu);
        video_pending = s_shared.video_pending;
        launcher_pending = s_shared.launcher_pending;
        video = s_shared.video;
        launcher = s_shared.launcher;
        mods.swap(s_shared.mods);
        s_shared.video_pending = s_shared.launcher_pending = false;
    }
    if (video_pending) psx_video_apply_live(&video);
    if (launcher_pending) {
        refresh_snapshot();
        PsxHostVideoSettings current;
        mh_video_get(&current);
        const PsxHostVideoSettings v = video_from_launcher(current, launcher);
        psx_video_apply_live(&v);
    }
    apply_mod_changes(mods);
    if (s_reload_bindings.exchange(0)) load_host_keymap(fs::path(s_menu.keybinds_ini).parent_path().string());
}

// A local game keeps the launcher's lobby going: a match the lobby starts meanwhile takes the player back to the
// launcher, which goes straight into it.
void serve_lobby() {
    if (!s_menu.launcher_netplay || psx_netplay_active() || g_ovl_launch_to_start) return;
    if (ae_np_launch_pending()) {
        int none = 0;
        s_exit_request.compare_exchange_strong(none, 2);  // kind 1, unless an exit is already asked for
    } else {
        ae_np_pump();
    }
}

}  // namespace

int32_t g_ovl_launch_to_start;
int32_t g_ovl_local_entry;

PsxMenuHost g_menu_host = {2,
                           mh_set_paused,
                           mh_netplay_active,
                           mh_video_get,
                           mh_video_apply,
                           mh_mod_set,
                           mh_reload_bindings,
                           mh_request_exit,
                           mh_disc_count,
                           mh_disc_mounted,
                           mh_disc_path,
                           mh_disc_insert,
                           mh_launcher_game_info,
                           mh_launcher_settings_get,
                           mh_launcher_settings_apply,
                           nullptr,
                           0};

extern "C" {

int psx_menu_set_provider(const PsxMenuProvider* provider) {
    if (provider && provider->version != 2) return 0;
    s_menu.registered = provider;
    return 1;
}

const PsxMenuProvider* psx_menu_provider(void) { return s_menu.registered; }

void psx_menu_set_disc_ops(const void* ops) { s_menu.disc_ops = ops; }

const void* psx_menu_disc_ops(void) { return s_menu.disc_ops; }

void psx_host_set_overlay_draw(void (*draw)(int, int, void*), void* user) {
    OverlayDraw* fresh = nullptr;
    if (draw) {
        fresh = new (std::nothrow) OverlayDraw{draw, user, nullptr};
        if (!fresh) return;
    }
    OverlayDraw* old = s_overlay_draw.exchange(fresh);
    if (t_in_overlay_draw) {
        // The draw on this thread still uses it.
        if (old) {
            std::lock_guard<std::mutex> hold(s_overlay_retired_mu);
            old->retired_next = s_overlay_retired;
            s_overlay_retired = old;
        }
        return;
    }
    while (s_overlay_draws_in_flight.load() > 0) std::this_thread::yield();
    delete old;
    OverlayDraw* retired;
    {
        std::lock_guard<std::mutex> hold(s_overlay_retired_mu);
        retired = s_overlay_retired;
        s_overlay_retired = nullptr;
    }
    while (retired) {
        OverlayDraw* next = retired->retired_next;
        delete retired;
        retired = next;
    }
}

void psx_host_overlay_draw(int width, int height) {
    if (width < 1 || height < 1) return;
    s_overlay_draws_in_flight.fetch_add(1);
    const OverlayDraw* d = s_overlay_draw.load();
    if (d) {
        t_in_overlay_draw = true;
        d->fn(width, height, d->user);
        t_in_overlay_draw = false;
    }
    s_overlay_draws_in_flight.fetch_sub(1);
}

void psx_host_set_hud_draw_cb(void (*draw)(int, int, void*), void* user) {
    hud_lock();
    s_hud.fn = draw;
    s_hud.user = user;
    hud_unlock();
    if (t_in_hud_draw) return;  // the draw on this thread is the one in flight
    while (s_hud.in_flight.load() > 0) std::this_thread::yield();
}

void psx_host_hud_draw(int width, int height) {
    if (width <= 0 || height <= 0) return;
    hud_lock();
    void (*const fn)(int, int, void*) = s_hud.fn;
    void* const user = s_hud.user;
    s_hud.in_flight.fetch_add(1);
    hud_unlock();
    if (fn) {
        t_in_hud_draw = true;
        fn(width, height, user);
        t_in_hud_draw = false;
    }
    s_hud.in_flight.fetch_sub(1);
}

void host_menu_set_game(const char* game_name, int offer_vulkan, int players) {
    s_menu.game_name = game_name ? game_name : "";
    s_menu.offer_vulkan = offer_vulkan != 0;
    s_menu.launcher_netplay = players >= 2 && players <= 5;
}

void korvi_overlay_setup(const char* argv0) {
    const PsxMenuProvider* provider = s_menu.registered;
    g_menu_host.default_selection = 0;
    if (!provider) {
        provider = korvi_ui_psx_menu_provider();
        g_menu_host.default_selection = 1;
    }
    if (!provider || provider->version != 2 || !provider->attach) return;
    const char* env = std::getenv("PSX_OVERLAY");
    if (s_menu.on || !g_gl_active || g_headless || (env && env[0] == '0')) return;
    s_menu.program = argv0 ? argv0 : "";
    const fs::path dir = s_menu.program.empty() ? fs::current_path() : fs::absolute(s_menu.program).parent_path();
    s_menu.keybinds_ini = (dir / "keybinds.ini").string();
    s_menu.config_ini = (dir / "config.ini").string();
    s_menu.assets = (dir / "assets").string();
    if (s_menu.game_name.empty()) s_menu.game_name = "Pellidor";
    g_menu_host.assets_dir = s_menu.assets.c_str();
    refresh_snapshot();
    if (!provider->attach(provider->user, psx_sdl_window_handle(), nullptr, &g_menu_host)) return;
    s_menu.attached = provider;
    psx_host_set_input_sink(ovl_sink, nullptr);
    psx_host_set_overlay_draw(ovl_draw, nullptr);
    g_host_pause_service = host_pause_service;
    s_menu.on = true;
    psx_runtime_menu_set_fallback_enabled(0);
    std::printf("vexlan: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
}

int korvi_overlay_attached(void) { return s_menu.on ? 1 : 0; }

void host_pause_service(void) {
    if (!s_menu.on) return;
    refresh_snapshot();
    if (const int disc = s_requested_disc.exchange(0)) {
        const int result = psx_disc_tray_cycle(disc, DISC_TRAY_MENU);
        if (result != DISC_TRAY_OK) {
            host_osd_push("Disc unavailable. Check files and choose again.", 5000);
            if (s_menu.attached->set_open) s_menu.attached->set_open(s_menu.attached->user, 1);
        }
        std::printf("vexlan: in-game menu disc %d -> %d\n", disc, result);
    }
    const bool open = provider_open();
    psx_host_set_ui_capture(open ? 1 : 0);
    if (s_pause_wanted.load() && open) {
        if (!s_menu.pause_held) s_menu.pause_held = psx_host_pause_push("overlay") != 0;
    } else {
        release_menu_pause();
    }

    serve_requests();
    serve_lobby();
    refresh_snapshot();
    if (const int request = s_exit_request.exchange(0)) serve_exit(request);
}

void korvi_overlay_detach(void) {
    if (!s_menu.on) return;
    psx_host_set_overlay_draw(nullptr, nullptr);
    psx_host_set_input_sink(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    release_menu_pause();
    s_pause_wanted.store(0);
    if (s_menu.attached->detach) s_menu.attached->detach(s_menu.attached->user);
    s_menu.on = false;
    s_menu.attached = nullptr;
    if (g_host_pause_service == host_pause_service) g_host_pause_service = nullptr;
    psx_runtime_menu_set_fallback_enabled(1);
}

int psx_debug_menu_host_json(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    const PsxMenuProvider* p = s_menu.attached ? s_menu.attached : s_menu.registered;
    PsxHostVideoSettings v;
    int netplay;
    {
        std::lock_guard<std::mutex> hold(g_ovl_mu);
        v = s_shared.current;
        netplay = s_shared.netplay;
    }
    std::string name = p && p->name ? p->name : "";
    std::string quoted;
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
    }
    const int n = std::snprintf(
        buffer, size,
        "{\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,\"pause_depth\":%d,"
        "\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,\"fullscreen\":%d,\"render_thread\":%d,"
        "\"frame_generation\":%d,\"disc_count\":%d,\"disc_mounted\":%d}",
        quoted.c_str(), s_menu.on ? 1 : 0, int(g_menu_host.default_selection), provider_open() ? 1 : 0,
        s_menu.pause_held ? 1 : 0, psx_host_pause_depth(), psx_host_ui_capture_active(), netplay,
        int(v.internal_resolution), int(v.fullscreen), int(v.render_thread), int(v.frame_generation), mh_disc_count(),
        mh_disc_mounted());
    return n < 0 ? 0 : n;
}

}  // extern "C"
