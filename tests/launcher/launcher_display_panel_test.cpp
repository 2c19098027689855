// The display panel in the launcher window: which rows a game's offers bring, the rows that are shown but cannot be
// used, and the render pipeline's switches reaching the game through Play.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/config_loader.h"
#include "launcher/launcher_mod_capi.h"
#include "launcher_run_fixture.h"

namespace {

bool drawn(const char* name) { return launcher_ui_item_frame(name) != 0; }

uint32_t one_feature(void*) { return 1; }
int sixty_fps_feature(void*, int, KorviLauncherCModFeature* out) {
    std::snprintf(out->id, sizeof out->id, "fps60");
    std::snprintf(out->name, sizeof out->name, "60 FPS mode");
    out->enabled = 1;
    out->vsync_off = 1;
    return 1;
}

TEST(launcher_settings_display, offered_rows_are_drawn_and_their_gates_hold) {
    LauncherScriptRun r("launcher_display_rows");
    static const char* const kRenderers[] = {"Software", "OpenGL (Recommended)"};
    r.game.offer_window_size = r.game.offer_renderer = r.game.offer_vsync = 1;
    r.game.renderer_labels = kRenderers;
    r.game.renderer_count = 2;
    r.game.offer_render_pipeline = r.game.hide_frame_generation = 1;
    r.game.offer_rewind = r.game.offer_antialiasing = r.game.offer_fmv_filter = 1;
    r.settings.renderer_mode = 1;
    r.settings.antialiasing = 0;
    r.settings.fmv_filter = 3;
    r.settings.rewind_depth = 100;
    r.settings.rewind_interval = 4;
    KorviLauncherCModProvider p{};
    p.feature_count = one_feature;
    p.feature_get = sixty_fps_feature;
    r.game.mod_provider = &p;

    launcher_ui_forget_items();
    ASSERT_EQ(r.run("view:settings;wait:3;quit"), 1);
    for (const char* row : {"window_size", "renderer", "render_thread", "present_thread", "antialiasing", "fmv_filter",
                            "rewind_enabled", "rewind_depth", "rewind_interval", "fullscreen", "vsync_overridden"})
        EXPECT_TRUE(drawn(row)) << row;
    for (const char* row : {"frame_generation", "window_scale", "vsync_mode", "scanlines", "run_ahead"})
        EXPECT_FALSE(drawn(row)) << row;
    // Antialiasing off: movies show hard pixels whatever the filter; a mod that forces vsync off is named.
    EXPECT_EQ(launcher_ui_item_text("fmv_filter:caption"), "Nearest");
    EXPECT_EQ(launcher_ui_item_text("vsync_overridden_by"), "60 FPS mode");
    EXPECT_EQ(launcher_ui_item_text("window_size:caption"), "960 \u00d7 720");

    // Greyed rows do not react; the render thread and the window size do, and Play hands them over.
    const std::string thread = click_on("render_thread"), depth = click_on("rewind_depth"),
                      movie = click_on("fmv_filter"), size = click_on("window_size");
    ASSERT_FALSE(thread.empty());
    ASSERT_EQ(r.run("view:settings;wait:2;" + thread + ";wait:2;" + depth + ";wait:2;" + movie + ";wait:2;" + size +
                    ";wait:2;" + click_play() + ";wait:5"),
              0);
    EXPECT_EQ(r.settings.render_pipeline, 1);
    EXPECT_EQ(r.settings.present_thread, 0);
    EXPECT_EQ(r.settings.rewind_depth, 100);
    EXPECT_EQ(r.settings.fmv_filter, 3);
    EXPECT_EQ(r.settings.window_width, 1280);

    // Without the larger choices the compact order applies: a window scale, and vsync as one checkbox.
    r.game.offer_window_size = r.game.offer_renderer = r.game.offer_rewind = 0;
    r.game.offer_antialiasing = r.game.offer_fmv_filter = 0;
    r.game.mod_provider = nullptr;
    launcher_ui_forget_items();
    ASSERT_EQ(r.run("view:settings;wait:3;quit"), 1);
    for (const char* row : {"window_scale", "render_thread", "vsync"}) EXPECT_TRUE(drawn(row)) << row;
    for (const char* row : {"window_size", "vsync_mode", "vsync_overridden", "renderer"})
        EXPECT_FALSE(drawn(row)) << row;
}

}  // namespace
