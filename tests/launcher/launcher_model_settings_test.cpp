// The Settings page's operations on the launcher model beyond the display rows: cycles and captions of sound,
// language, dead zone, layout and texture filter, the view-mode and aspect cycles, the renderer choice from ids and
// labels, internal resolution, page switching with the netplay view, the restore prompt and lobby error texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

namespace {

struct SettingsModel {
    KorviLauncherCGameInfo game{};
    KorviLauncherCSettings settings{};
    LauncherModel m{};
    SettingsModel() { game.console_name = "PLAYSTATION"; }
    LauncherModel* open() {
        launcher_model_init(&m, &settings, &game, nullptr);
        return &m;
    }
};

std::vector<std::string> labels_of(const LauncherModel* m, void (*cycle)(LauncherModel*),
                                   const char* (*label)(const LauncherModel*)) {
    std::vector<std::string> seen;
    launcher_model_each_cycle_label(
        m, cycle, label, [](const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
        &seen);
    return seen;
}

const char* const kLanguages[] = {"English", "Deutsch", "Français"};
const char* const kLayouts[] = {"Stacked", "Side by side", "Single"};
const char* const kFilterLabels[] = {"Sharp", "Soft", "xBR"};
const int32_t kFilterValues[] = {0, 2, 5};

TEST(launcher_model_settings, cycles_wrap_and_values_outside_them_restart) {
    SettingsModel f;
    f.game.languages = kLanguages;
    f.game.language_count = 3;
    f.game.display_layouts = kLayouts;
    f.game.display_layout_count = 3;
    LauncherModel* m = f.open();
    KorviLauncherCSettings& s = m->settings;
    using V = std::vector<int32_t>;
    const struct {
        const char* name;
        int32_t* field;
        int32_t start;
        void (*cycle)(LauncherModel*);
        V want;
    } cases[] = {
        {"fullscreen", &s.fullscreen, -1, launcher_model_cycle_fullscreen, {1, 2, 0, 1}},
        {"fullscreen above", &s.fullscreen, 5, launcher_model_cycle_fullscreen, {0}},
        {"audio rate", &s.audio_rate, 32000, launcher_model_cycle_freq, {44100, 48000, 32040, 32000}},
        {"audio rate unknown", &s.audio_rate, 11025, launcher_model_cycle_freq, {32000}},
        {"dead zone", &s.player_deadzone[0], 12, launcher_model_cycle_deadzone_pct, {15, 20}},
        {"dead zone top", &s.player_deadzone[0], 70, launcher_model_cycle_deadzone_pct, {0, 5}},
        {"language", &s.language_index, 1, launcher_model_cycle_language, {2, 0, 1}},
        {"layout", &s.display_layout, -2, launcher_model_cycle_display_layout, {1, 2, 0}},
        {"turbo loads", &s.turbo_loads, 0, launcher_model_toggle_turbo_loads, {1, 0}},
        {"texture filter 0/1", &s.texture_filter, 0, launcher_model_toggle_texture_filter, {1, 0}},
    };
    for (const auto& c : cases) {
        *c.field = c.start;
        V seen;
        for (size_t i = 0; i < c.want.size(); i++) {
            c.cycle(m);
            seen.push_back(*c.field);
        }
        EXPECT_EQ(seen, c.want) << c.name;
    }
    // The dead zone is one value for the first two players.
    EXPECT_EQ(s.player_deadzone[1], 5);

    // The game's texture filters: an unlisted value starts over at the first one.
    f.game.texture_filter_labels = kFilterLabels;
    f.game.texture_filter_values = kFilterValues;
    f.game.texture_filter_count = 3;
    f.settings.texture_filter = 7;
    m = f.open();
    EXPECT_EQ(m->settings.texture_filter, 0);  // normalised when the model is built
    EXPECT_EQ(launcher_model_normalize_texture_filter(m, 5), 5);
    EXPECT_EQ(launcher_model_normalize_texture_filter(m, 4), 0);
    EXPECT_EQ(labels_of(m, launcher_model_toggle_texture_filter, launcher_model_texture_filter_label),
              (std::vector<std::string>{"Sharp", "Soft", "xBR"}));
    m->settings.texture_filter = 9;
    EXPECT_STREQ(launcher_model_texture_filter_label(m), "Sharp");

    // Volume steps stay in 0..100.
    m->settings.volume = 95;
    launcher_model_volume_delta(m, 10);
    EXPECT_EQ(m->settings.volume, 100);
    launcher_model_volume_delta(m, -130);
    EXPECT_EQ(m->settings.volume, 0);
}

TEST(launcher_model_settings, captions_follow_the_values) {
    SettingsModel f;
    f.game.languages = kLanguages;
    f.game.language_count = 3;
    LauncherModel* m = f.open();
    KorviLauncherCSettings& s = m->settings;
    const struct {
        int32_t* field;
        int32_t value;
        const char* (*caption)(const LauncherModel*);
        const char* want;
    } cases[] = {
        {&s.audio_rate, 44100, launcher_model_freq_label, "44100 Hz"},
        {&s.player_deadzone[0], 70, launcher_model_deadzone_pct_label, "50%"},
        {&s.player_deadzone[0], -4, launcher_model_deadzone_pct_label, "0%"},
        {&s.ws_cells, 0, launcher_model_ws_cells_label, "8 cells"},
        {&s.ws_cells, 12, launcher_model_ws_cells_label, "12 cells"},
        {&s.display_layout, 2, launcher_model_display_layout_label, "Default"},
        {&s.language_index, 7, launcher_model_language_label, "Français"},
        {&s.texture_filter, 0, launcher_model_texture_filter_label, "Nearest"},
        {&s.texture_filter, 3, launcher_model_texture_filter_label, "Bilinear"},
        {&s.view_mode, 1, launcher_model_aspect_label, "16:9 (Widescreen)"},
        {&s.view_mode, 5, launcher_model_aspect_label, "21:9 (Ultrawide)"},
    };
    for (const auto& c : cases) {
        *c.field = c.value;
        EXPECT_STREQ(c.caption(m), c.want) << c.want << " from " << c.value;
    }
    m->languages = nullptr;
    m->language_count = 0;
    EXPECT_STREQ(launcher_model_language_label(m), "");
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");

    // The drop-down of the sound rate lists the four rates once and leaves the live value alone.
    s.audio_rate = 32000;
    EXPECT_EQ(labels_of(m, launcher_model_cycle_freq, launcher_model_freq_label),
              (std::vector<std::string>{"32000 Hz", "44100 Hz", "48000 Hz", "32040 Hz"}));
    EXPECT_EQ(s.audio_rate, 32000);
    EXPECT_EQ(launcher_model_each_cycle_label(m, nullptr, launcher_model_freq_label,
                                              [](const char*, void*) {}, nullptr),
              0);
}

// The view cycles' captions are in launcher_display_settings_test.cpp; here the stored value's edges and the
// switches beside the cycle.
TEST(launcher_model_settings, view_mode_starts_at_4_3_and_switches_need_their_offer) {
    SettingsModel f;
    f.game.aspect_mask = 4;
    f.game.offer_adaptive_view = 1;
    LauncherModel* m = f.open();
    for (int i = 0; i < 3; i++) launcher_model_cycle_view_mode(m);  // 4:3, 21:9, adaptive, back to 4:3
    EXPECT_EQ(m->settings.view_mode, 0);
    EXPECT_EQ(m->settings.adaptive_view, 0);
    m->settings.view_mode = -1;  // a view cycle from -1 starts at 4:3
    launcher_model_cycle_view_mode(m);
    EXPECT_EQ(m->settings.view_mode, 0);

    // Widescreen and adaptive switches only where offered.
    launcher_model_toggle_widescreen(m);
    EXPECT_EQ(m->settings.widescreen, 0);
    launcher_model_toggle_adaptive_view(m);
    EXPECT_EQ(m->settings.adaptive_view, 1);
}

const char* const kIds[] = {"soft", "gl", "vk"};
const char* const kIdLabels[] = {"", "OpenGL", nullptr};
const char* const kHostLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};

TEST(launcher_model_settings, renderer_choice_by_id_by_label_or_built_in) {
    SettingsModel f;
    f.game.offer_renderer = 1;
    f.game.offer_shader = 1;
    f.game.renderer_ids = kIds;
    f.game.renderer_labels = kIdLabels;
    f.game.renderer_count = 3;
    std::snprintf(f.settings.renderer_id, sizeof f.settings.renderer_id, "nope");
    f.settings.renderer_mode = 2;
    LauncherModel* m = f.open();
    // An id no choice has: the first choice and its id.
    EXPECT_EQ(m->settings.renderer_index, 0);
    EXPECT_STREQ(launcher_model_renderer_id(m), "soft");
    EXPECT_EQ(m->settings.renderer_mode, 0);
    const char* want_labels[] = {"soft", "OpenGL", "vk", ""};
    for (int i = 0; i < 4; i++) EXPECT_STREQ(launcher_model_renderer_label_at(m, i), want_labels[i]) << i;
    launcher_model_set_renderer_id(m, "vk");
    EXPECT_EQ(m->settings.renderer_index, 2);
    EXPECT_EQ(m->settings.renderer_mode, 2);
    launcher_model_set_renderer_id(m, "missing");
    EXPECT_EQ(m->settings.renderer_index, 2);
    launcher_model_toggle_renderer(m);
    EXPECT_STREQ(launcher_model_renderer_id(m), "soft");
    launcher_model_set_renderer(m, 9);
    EXPECT_STREQ(launcher_model_renderer_label(m), "vk");
    // A shader selects the second choice and its id.
    launcher_model_set_shader_path(m, "shaders/crt.glsl");
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_EQ(m->settings.renderer_mode, 1);
    EXPECT_STREQ(launcher_model_renderer_id(m), "gl");

    // Labels alone: the host's out-of-list choice moves to the first OpenGL entry.
    SettingsModel g;
    g.game.offer_renderer = 1;
    g.game.renderer_labels = kHostLabels;
    g.game.renderer_count = 3;
    g.settings.renderer_mode = 5;
    m = g.open();
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_EQ(m->settings.renderer_mode, 1);
    EXPECT_EQ(launcher_model_renderer_count(m), 3);
    m->settings.renderer_index = 7;
    EXPECT_STREQ(launcher_model_renderer_label(m), "Vulkan");  // clamped into the list
    EXPECT_STREQ(launcher_model_renderer_label_at(m, 7), "");
    launcher_model_set_shader_path(m, "x.glsl");  // the shader is not offered here
    EXPECT_STREQ(m->settings.shader_path, "");

    // Neither list: two built-in choices; nothing changes when the renderer is not offered.
    SettingsModel h;
    h.game.offer_renderer = 1;
    m = h.open();
    EXPECT_EQ(launcher_model_renderer_count(m), 2);
    EXPECT_STREQ(launcher_model_renderer_label_at(m, 0), "Software");
    EXPECT_STREQ(launcher_model_renderer_label_at(m, 5), "OpenGL");
    launcher_model_toggle_renderer(m);
    EXPECT_EQ(m->settings.renderer_index, 1);
    m->offer_renderer = 0;
    launcher_model_toggle_renderer(m);
    EXPECT_EQ(m->settings.renderer_index, 1);
}

const char* const kResLabels[] = {"Native", nullptr, "4x"};
const int32_t kResValues[] = {0, 2, 4};

TEST(launcher_model_settings, internal_resolution_list_and_an_unlisted_value) {
    SettingsModel f;
    f.game.internal_resolution_labels = kResLabels;
    f.game.internal_resolution_values = kResValues;
    f.game.internal_resolution_count = 3;
    f.game.internal_resolution_note = "Needs a fast GPU";
    f.settings.internal_resolution = 3;
    LauncherModel* m = f.open();
    EXPECT_EQ(m->settings.internal_resolution, 0);  // not listed: the first value
    EXPECT_EQ(launcher_model_internal_resolution_count(m), 3);
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(m, 1), "");
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(m, 3), "");
    EXPECT_STREQ(launcher_model_internal_resolution_note(m), "Needs a fast GPU");
    launcher_model_set_internal_resolution(m, 2);
    EXPECT_STREQ(launcher_model_internal_resolution_label(m), "4x");

    SettingsModel none;
    m = none.open();
    EXPECT_EQ(launcher_model_internal_resolution_count(m), 0);
    EXPECT_EQ(launcher_model_internal_resolution_note(m), nullptr);
}

std::vector<int> g_view_calls;

TEST(launcher_model_settings, netplay_pages_tell_the_host_once_and_the_dashboard_takes_it_back) {
    g_view_calls.clear();
    KorviLauncherCNetplayCallbacks netplay{};
    SettingsModel f;
    f.game.netplay = &netplay;
    f.game.netplay_view_fn = [](int active) { g_view_calls.push_back(active); };
    KorviLauncherCSettings defaults{};
    f.game.defaults = &defaults;
    LauncherModel* m = f.open();
    launcher_model_set_view(m, 8);
    launcher_model_set_view(m, 8);
    launcher_model_set_view(m, 3);
    EXPECT_EQ(g_view_calls, (std::vector<int>{1}));
    m->np.connect_attempted = 1;
    launcher_model_set_view(m, 1);  // leaving the Netplay page: it asks for the room list again next time
    EXPECT_EQ(m->np.connect_attempted, 0);
    launcher_model_set_view(m, 0);
    launcher_model_set_view(m, 0);
    EXPECT_EQ(g_view_calls, (std::vector<int>{1, 0}));
    launcher_model_set_view(m, 12);
    EXPECT_EQ(m->view, 0);
    EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
    EXPECT_STREQ(launcher_view_name(8), "?");

    // Restore defaults asks first; cancelling or restoring closes the question.
    launcher_model_request_restore_defaults(m);
    EXPECT_EQ(m->restore_defaults_confirm_open, 1);
    launcher_model_cancel_restore_defaults(m);
    EXPECT_EQ(m->restore_defaults_confirm_open, 0);
    launcher_model_request_restore_defaults(m);
    launcher_model_restore_defaults(m);
    EXPECT_EQ(m->restore_defaults_confirm_open, 0);

    // Without netplay no page tells the host anything.
    SettingsModel solo;
    solo.game.netplay_view_fn = f.game.netplay_view_fn;
    m = solo.open();
    launcher_model_set_view(m, 3);
    launcher_model_request_restore_defaults(m);
    EXPECT_EQ(g_view_calls.size(), 2u);
    EXPECT_EQ(m->restore_defaults_confirm_open, 0);
}

// Reopened after a LAN match: the launcher opens on the netplay pages (telling the host once, asking for no server
// list); a room that is still there gives its endpoint, rollback and input delay (1 or less reads as 6).
struct ReentryRoom {
    int in_lobby, rollback, delay;
} g_reentry;

TEST(launcher_model_settings, a_lan_rematch_reopens_on_the_netplay_pages_in_the_room_still_there) {
    const struct {
        const char* what;
        ReentryRoom room;
        const char* endpoint;
        const char* kept_endpoint;
        int in_lan_room, rollback, delay;
    } cases[] = {
        {"room still there", {1, 1, 4}, "192.168.1.5:7000", "192.168.1.5:7000", 1, 1, 4},
        {"a delay of 1 reads as 6", {1, 0, 1}, "192.168.1.5:7000", "192.168.1.5:7000", 1, 0, 6},
        {"room gone", {0, 1, 4}, "192.168.1.5:7000", "", 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_reentry = c.room;
        g_view_calls.clear();
        KorviLauncherCNetplayCallbacks netplay{};
        netplay.in_lobby = [](void*) { return g_reentry.in_lobby; };
        netplay.rollback_get = [](void*) { return g_reentry.rollback; };
        netplay.input_delay_get = [](void*) { return g_reentry.delay; };
        SettingsModel f;
        f.game.netplay = &netplay;
        f.game.netplay_view_fn = [](int active) { g_view_calls.push_back(active); };
        f.game.lan_lobby_return = 1;
        f.game.lan_lobby_endpoint = c.endpoint;
        LauncherModel* m = f.open();
        EXPECT_EQ(m->view, kViewNetplay);
        EXPECT_EQ(m->np.connect_attempted, 1);
        EXPECT_EQ(g_view_calls, (std::vector<int>{1}));
        EXPECT_STREQ(m->np.lan_room_endpoint, c.kept_endpoint);
        EXPECT_EQ(m->np.in_lan_room, c.in_lan_room);
        if (c.rollback >= 0) { EXPECT_EQ(m->np.rollback, c.rollback); }
        if (c.delay >= 0) { EXPECT_EQ(m->np.input_delay, c.delay); }
    }
    // A first start, or a game without netplay, opens on the dashboard.
    KorviLauncherCNetplayCallbacks netplay{};
    SettingsModel first;
    first.game.netplay = &netplay;
    EXPECT_EQ(first.open()->view, kViewDashboard);
    SettingsModel solo;
    solo.game.lan_lobby_return = 1;
    EXPECT_EQ(solo.open()->view, kViewDashboard);
}

TEST(launcher_model_settings, lobby_start_errors_have_player_texts) {
    const struct {
        const char* code;
        int flag;
        const char* starts;
    } cases[] = {
        {"ice_not_connected", 0, "Couldn't start: not every player"},
        {"host_relay_unproven", 0, "Couldn't start through the host: a guest hasn't proven"},
        {"host_relay_spectators", 0, "A match carried by the host can't include spectators."},
        {"relay_unavailable", 1, "Couldn't start through the host. A guest has no connection"},
        {"relay_unavailable", 0, "Couldn't start through the host. A guest can't reach your port"},
    };
    for (const auto& c : cases) {
        const char* text = launcher_model_relay_error_text(c.code, c.flag);
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_EQ(std::string(text).rfind(c.starts, 0), 0u) << c.code << ": " << text;
    }
    EXPECT_EQ(launcher_model_relay_error_text("", 0), nullptr);
    EXPECT_EQ(launcher_model_relay_error_text(nullptr, 1), nullptr);
    EXPECT_EQ(launcher_model_relay_error_text("room_full", 0), nullptr);
}

}  // namespace
