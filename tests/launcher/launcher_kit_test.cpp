// The launcher's shared widgets, measured inside a headless ImGui frame.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imgui_test_context.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"
#include "test_support.h"

namespace {

// One frame with a fixed-size window "w" (no padding) and the PS theme as the running theme.
struct KitFrame : ::testing::Test {
    ImGuiContext* ctx = nullptr;
    LauncherTheme theme = launcher_theme_for_console("psx");
    void SetUp() override {
        ctx = imgui_test_context(800, 600);
        g_th = &theme;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 400));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
    }
    void TearDown() override {
        ImGui::End();
        ImGui::EndFrame();
        g_th = nullptr;
        ImGui::DestroyContext(ctx);
    }
};

using launcher_kit = KitFrame;

TEST_F(launcher_kit, settings_fit_width_keeps_150_and_the_row_room) {
    const float pad = ImGui::GetStyle().FramePadding.x, frame_h = ImGui::GetFrameHeight();
    const float label = ImGui::CalcTextSize("Renderer").x;
    const float room = 500 - label - theme.space_md;
    struct Case {
        float content;
        bool frame;
        float want;
    };
    const Case cases[] = {
        {10, false, 150},                               // short content: the minimum
        {200, false, 200 + 2 * pad},                    // fits
        {200, true, 200 + 2 * pad + frame_h},           // with the arrow's frame height
        {1000, false, room},                            // wider than the row: what is left
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(settings_fit_w("Renderer", &theme, c.content, c.frame), c.want) << c.content;
    // A label that leaves less than 150: still 150.
    const std::string wide(120, 'W');
    EXPECT_FLOAT_EQ(settings_fit_w(wide.c_str(), &theme, 1000, false), 150);
}

// A three-value cycle kept in the settings' view mode.
void cycle_view(LauncherModel* m) { m->settings.view_mode = (m->settings.view_mode + 1) % 3; }
const char* view_label(const LauncherModel* m) {
    static const char* const kLabels[] = {"4:3", "16:9 widescreen", "21:9"};
    return kLabels[m->settings.view_mode];
}

TEST_F(launcher_kit, cycle_width_measures_every_label_without_changing_the_model) {
    LauncherModel m{};
    m.settings.view_mode = 2;
    std::vector<std::string> seen;
    launcher_model_each_cycle_label(
        &m, cycle_view, view_label,
        [](const char* label, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(label); }, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"21:9", "4:3", "16:9 widescreen"}));
    EXPECT_EQ(m.settings.view_mode, 2);
    const float widest = ImGui::CalcTextSize("16:9 widescreen").x;
    EXPECT_FLOAT_EQ(settings_cycle_w(&m, "Aspect", &theme, cycle_view, view_label),
                    std::max(150.0f, widest + 2 * ImGui::GetStyle().FramePadding.x));
}

TEST_F(launcher_kit, right_aligned_rows_end_at_the_edge_and_explain_known_labels) {
    row_label_right("Volume", &theme, 200);
    EXPECT_FLOAT_EQ(ImGui::GetCursorPosX(), 300);
    ImGui::NewLine();
    row_label_right("Volume", &theme, 490);  // no room: the column gap after the label
    EXPECT_FLOAT_EQ(ImGui::GetCursorPosX(), ImGui::CalcTextSize("Volume").x + theme.space_md);
    ImGui::NewLine();
    row_label("Shader", &theme, 999);
    EXPECT_FLOAT_EQ(ImGui::GetCursorPosX(), ImGui::CalcTextSize("Shader").x + theme.space_md);
    EXPECT_STREQ(launcher_row_tooltip("Volume"), "Adjust output volume without changing game speed.");
    EXPECT_NE(launcher_row_tooltip("Language"), nullptr);
    EXPECT_EQ(launcher_row_tooltip("Shader"), nullptr);
}

TEST_F(launcher_kit, pictures_fit_their_box_and_the_case_stands_in) {
    struct Case {
        int width, height;
        float box_w, box_h, want_w, want_h;
    };
    const Case fits[] = {
        {100, 200, 300, 100, 50, 100},  // height-bound
        {400, 100, 200, 300, 200, 50},  // width-bound
        {0, 0, 120, 80, 120, 80},       // no picture: an empty box
    };
    LauncherTexture t;
    for (const Case& c : fits) {
        t.id = c.width ? reinterpret_cast<void*>(1) : nullptr;
        t.width = c.width, t.height = c.height;
        ImGui::SetCursorPos(ImVec2(0, 0));
        image_fit(t, c.box_w, c.box_h);
        const ImVec2 size = ImGui::GetItemRectSize();
        EXPECT_FLOAT_EQ(size.x, c.want_w) << c.width;
        EXPECT_FLOAT_EQ(size.y, c.want_h) << c.width;
    }
    // Box art: centred in the width; limited by the width it keeps its shape; without art a case 0.72 x tall.
    const Case hero[] = {
        {100, 200, 300, 100, 50, 100},   // height 100 gives 50 wide, centred at 125
        {400, 100, 200, 300, 200, 50},   // 1200 wide at full height: width-bound
        {0, 0, 300, 100, 72, 100},       // the drawn case
    };
    for (const Case& c : hero) {
        t.id = c.width ? reinterpret_cast<void*>(1) : nullptr;
        t.width = c.width, t.height = c.height;
        ImGui::SetCursorPos(ImVec2(0, 0));
        hero_boxart_centered(t, c.box_h, c.box_w);
        const ImVec2 min = ImGui::GetItemRectMin(), size = ImGui::GetItemRectSize();
        EXPECT_FLOAT_EQ(size.x, c.want_w) << c.width;
        EXPECT_FLOAT_EQ(size.y, c.want_h) << c.width;
        EXPECT_FLOAT_EQ(min.x, (c.box_w - c.want_w) / 2) << c.width;
    }
}

TEST_F(launcher_kit, background_gradients_glow_and_scan_lines) {
    draw_crt_background(ImVec2(0, 0), ImVec2(300, 30));
    const ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const ImDrawList* fg = ImGui::GetForegroundDrawList();
    // Three gradient rectangles (four vertices each) and, with the PS palette, no scan lines.
    ASSERT_EQ(bg->VtxBuffer.Size, 12);
    EXPECT_EQ(fg->VtxBuffer.Size, 0);
    const ImU32 top = ImGui::GetColorU32(ImVec4(theme.bg.r, theme.bg.g, theme.bg.b, 1));
    const ImU32 low = ImGui::GetColorU32(ImVec4(theme.bg_low.r, theme.bg_low.g, theme.bg_low.b, 1));
    EXPECT_EQ(bg->VtxBuffer[0].col, top);             // upper part: bg at the top ...
    EXPECT_EQ(bg->VtxBuffer[2].col, low);             // ... bg_low at 42 %
    EXPECT_FLOAT_EQ(bg->VtxBuffer[2].pos.y, 0.42f * 30);
    EXPECT_EQ(bg->VtxBuffer[4].col, low);             // lower part back to bg
    EXPECT_EQ(bg->VtxBuffer[6].col, top);
    const LauncherColor& a = theme.accent;
    EXPECT_EQ(bg->VtxBuffer[8].col, ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, 0.1f * a.a)));  // the glow, 10 %
    EXPECT_FLOAT_EQ(bg->VtxBuffer[10].pos.y, 90);

    LauncherTheme lined = launcher_theme_for_console("nes");
    ASSERT_EQ(lined.scanlines, 1);
    g_th = &lined;
    draw_crt_background(ImVec2(0, 0), ImVec2(300, 30));
    EXPECT_EQ(fg->VtxBuffer.Size, 10 * 4);  // y = 0, 3, ..., 27
}

TEST_F(launcher_kit, eyebrow_heading_spaces_its_characters_and_container_is_clear) {
    const float before = ImGui::GetCursorPosY();
    eyebrow_tracked("DISPLAY");
    const ImVec2 size = ImGui::GetItemRectSize();
    EXPECT_FLOAT_EQ(size.x, 10 + ImGui::CalcTextSize("DISPLAY").x + 7 * 2.2f);
    EXPECT_GT(ImGui::GetCursorPosY(), before + ImGui::GetTextLineHeight());

    begin_container("box", ImVec2(100, 50), false, 0);
    EXPECT_EQ(ImGui::GetStyleColorVec4(ImGuiCol_ChildBg).w, 0.0f);
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace

namespace {

TEST_F(launcher_kit, cover_block_without_covers_or_box_art_draws_the_case_and_says_so) {
    LauncherModel m{};
    std::snprintf(m.disc_verify.serial, sizeof m.disc_verify.serial, "%s", "../x");  // finds nothing
    ImGui::SetCursorPos(ImVec2(0, 0));
    draw_cover_block(&m, &theme, 100, 300);
    const char* note = "No readable cover images in this folder.";
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, ImGui::CalcTextSize(note).x);
    EXPECT_GE(ImGui::GetItemRectMin().y, 100);  // below the drawn case
}

// The "identity" panel is composed only where the game offers it, and edits the player's online name.
using launcher_identity_panel = KitFrame;
TEST_F(launcher_identity_panel, it_is_offered_by_the_game_and_shows_the_player_name) {
    const char* const list[] = {"game", "identity", nullptr};
    LauncherModel m{};
    EXPECT_EQ(find_composed(list, "identity", &m), nullptr);
    m.offer_identity = 1;
    m.identity_note = "Shown in lobbies and chat.";
    std::snprintf(m.settings.player_name, sizeof m.settings.player_name, "%s", "Mira");
    const LauncherPanel* panel = find_composed(list, "identity", &m);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->draw, nullptr);
    launcher_ui_forget_items();
    panel->draw(&m, &theme);
    EXPECT_EQ(launcher_ui_item_text("identity_name"), "Mira");
}

// With netplay the verdict block counts the disc's tracks and warns of an incomplete set; without netplay neither
// appears, and a message of an accepted disc stays a muted note.
using launcher_verdict_block = KitFrame;
TEST_F(launcher_verdict_block, tracks_row_and_its_warning_only_with_netplay) {
    const struct {
        bool netplay;
        int32_t tracks, complete;
        const char* message;
        const char* row;   // "" when there is no Tracks row
        const char* note;  // how the message is drawn, "" when it is not
    } cases[] = {
        {true, 3, 1, "", "3", ""},
        {true, 1, 0, "Netplay requires the full .cue (with all track files).", "1", "warn"},
        {true, 0, 0, "Disc TOC could not be opened for netplay.", "\u2014", "warn"},
        {true, 0, 1, "", "", ""},
        {false, 1, 0, "Netplay requires the full .cue (with all track files).", "", "note"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        LauncherModel m{};
        m.rom_set = 1;
        m.np.available = c.netplay;
        m.disc_verify.verdict = 1;
        m.disc_verify.identified = 1;
        m.disc_verify.track_count = c.tracks;
        m.disc_verify.netplay_ok = c.complete;
        std::snprintf(m.disc_verify.message, sizeof m.disc_verify.message, "%s", c.message);
        launcher_ui_forget_items();
        draw_verdict_block(&m, &theme, 300);
        EXPECT_EQ(launcher_ui_item_text("verdict_tracks"), c.row);
        EXPECT_EQ(launcher_ui_item_text("verdict_message"), c.note);
    }
}

}  // namespace

namespace {

TEST(launcher_pak_panel, columns_lines_and_removal) {
    struct Case {
        float available;
        int cards, want;
    };
    const Case cases[] = {{700, 3, 2}, {700, 1, 1}, {250, 4, 1}, {2000, 3, 3}, {2000, 0, 0}, {616, 4, 2}, {615, 4, 1}};
    for (const Case& c : cases) EXPECT_EQ(launcher_pak_columns(c.available, 16, c.cards), c.want) << c.available;

    KorviLauncherCGameInfo game{};
    game.system_id = "n64";
    game.players = 2;
    game.offer_tpak = 1;
    game.pak_port_limit = 2;
    KorviLauncherCSettings settings{};
    LauncherModel m{};
    launcher_model_init(&m, &settings, &game, nullptr);
    EXPECT_FALSE(avail_tpak(&m));  // the cards stay in the controller panel
    std::string one, two;
    launcher_tpak_lines(&m, 0, &one, &two);
    EXPECT_EQ(one + "|" + two, "Empty|No cartridge");
    launcher_model_set_tpak_rom(&m, 0, "/carts/Pocket.gbc");
    launcher_tpak_lines(&m, 0, &one, &two);  // no inspection: the file name
    EXPECT_EQ(one + "|" + two, "Pocket.gbc|No save data");

    const struct {
        const char* title;
        const char* label;
        const char* id;
        const char* want;
    } inspected[] = {
        {"POCKET", "Save 3", "A1B2", "POCKET|Save 3  \u00b7  ID A1B2"},
        {"POCKET", "Save 3", "", "POCKET|Save 3"},
        {"", "", "A1B2", "Pocket.gbc|No save data"},
    };
    for (const auto& c : inspected) {
        LauncherTpakInfo info{};
        std::snprintf(info.title, sizeof info.title, "%s", c.title);
        std::snprintf(info.save_label, sizeof info.save_label, "%s", c.label);
        std::snprintf(info.save_id, sizeof info.save_id, "%s", c.id);
        std::memcpy(m.tpak_info[0], &info, sizeof info);
        m.tpak_info_valid[0] = 1;
        launcher_tpak_lines(&m, 0, &one, &two);
        EXPECT_EQ(one + "|" + two, c.want);
    }

    // Remove leaves the pak switched on and empty, whatever its state was.
    for (int32_t state : {1, -1, 0}) {
        launcher_model_set_tpak_rom(&m, 1, "/carts/x.gb");
        m.settings.tpak_state[1] = state;
        launcher_tpak_remove_cartridge(&m, 1);
        EXPECT_STREQ(m.settings.tpak_rom_path[1], "") << state;
        EXPECT_TRUE(launcher_model_tpak_enabled(&m, 1)) << state;
    }

    // With pak cards on their own panel, the panel is there while some port carries a pak.
    const struct {
        uint8_t own_panel;
        int32_t state0, state1;
        bool want;
    } panel[] = {{0, 1, 1, false}, {1, 1, -1, true}, {1, -1, 1, true}, {1, -1, -1, false}};
    for (const auto& c : panel) {
        m.pak_cards_panel = c.own_panel;
        m.settings.tpak_state[0] = c.state0;
        m.settings.tpak_state[1] = c.state1;
        EXPECT_EQ(avail_tpak(&m), c.want) << int(c.own_panel) << " " << c.state0 << " " << c.state1;
    }
}

}  // namespace

namespace {

// The panels of a game that offers both accessories draw whole (balanced children and colours) in both states.
TEST_F(launcher_kit, accessory_panels_draw_in_a_frame) {
    KorviLauncherCGameInfo game{};
    game.system_id = "n64";
    game.players = 4;
    game.offer_tpak = game.offer_solar = 1;
    game.pak_port_limit = 4;
    KorviLauncherCSettings settings{};
    LauncherModel m{};
    launcher_model_init(&m, &settings, &game, nullptr);
    launcher_model_set_tpak_rom(&m, 2, "/carts/x.gb");
    const int children = int(GImGui->CurrentWindowStack.Size);
    ASSERT_TRUE(avail_solar(&m));
    launcher_ui_forget_items();
    for (int source : {0, 1}) {
        launcher_model_set_solar_source(&m, source);
        panel_tpak_draw(&m, &theme);
        panel_solar_draw(&m, &theme);
    }
    EXPECT_EQ(int(GImGui->CurrentWindowStack.Size), children);
    EXPECT_EQ(GImGui->ColorStack.Size, 0);
    // Only the port carrying a pak has a card.
    float rect[4];
    for (int port = 0; port < 4; port++)
        EXPECT_EQ(launcher_ui_item_rect(("pak_card_" + std::to_string(port)).c_str(), rect), port == 2) << port;
}

}  // namespace

namespace {

// Colour keying clears the alpha of pixels near the top-left colour; a TGA header's depth byte says whether the
// picture brings its own alpha.
TEST(launcher_kit_images, colour_key_and_tga_depth) {
    struct Case {
        int tolerance;
        const char* want;  // the alpha of each pixel after keying: '0' cleared, 'f' kept
    };
    // Key (10,20,30); then differences of 0, 24 (red), 25 (blue) and 20 (green).
    const uint8_t pixels[5][4] = {{10, 20, 30, 255}, {10, 20, 30, 255}, {34, 20, 30, 255}, {10, 20, 55, 255},
                                  {10, 0, 30, 255}};
    const Case cases[] = {{24, "00f0"}, {25, "0000"}, {0, "0fff"}, {-5, "0fff"}};
    for (const Case& c : cases) {
        uint8_t rgba[5][4];
        std::memcpy(rgba, pixels, sizeof rgba);
        launcher_colour_key(&rgba[0][0], 5, 1, c.tolerance);
        std::string alpha;
        for (int i = 1; i < 5; i++) alpha += rgba[i][3] == 0 ? '0' : rgba[i][3] == 255 ? 'f' : '?';
        EXPECT_EQ(rgba[0][3], 0) << c.tolerance;
        EXPECT_EQ(alpha, c.want) << c.tolerance;
    }

    const std::filesystem::path dir = vexlan_test::temp_dir("launcher_kit_images");
    const struct {
        int size, depth;
        bool want;
    } files[] = {{18, 32, true}, {18, 24, false}, {17, 32, false}, {0, 0, false}};
    for (const auto& f : files) {
        const std::string path = (dir / ("pad" + std::to_string(f.size) + "_" + std::to_string(f.depth))).string();
        if (f.size > 0) {
            std::string header(size_t(f.size), '\0');
            header[2] = 2;  // uncompressed true colour
            if (f.size > 16) header[16] = char(f.depth);
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(out);
            std::fwrite(header.data(), 1, header.size(), out);
            std::fclose(out);
        }
        EXPECT_EQ(launcher_tga_has_alpha(path), f.want) << path;
    }
}

}  // namespace
