// The ImGui renderer of the settings menu, run on an ImGui context with no graphics back end: the window's size and
// columns for normal and large layouts, the backdrop, the status countdown at another frame rate, mouse clicks on
// rows and range buttons, and the theme's palettes.
#include "host/runtime_ui_imgui.h"
#include "imgui_test_context.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace {

int g_toggle, g_range = 5;
int get(void*, const KorviRuntimeUiItem* item, int32_t* out) {
    *out = item->kind == KORVI_UI_TOGGLE ? g_toggle : g_range;
    return 1;
}
int set(void*, const KorviRuntimeUiItem* item, int32_t value) {
    (item->kind == KORVI_UI_TOGGLE ? g_toggle : g_range) = value;
    return 1;
}

const KorviRuntimeUiItem kItems[] = {
    {"display.fullscreen", "Display", "Fullscreen", nullptr, KORVI_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"audio.volume", "Display", "Volume", "Set the volume.", KORVI_UI_RANGE, 0, 10, 1, nullptr, 0, nullptr},
    {"system.resume", "System", "Resume", nullptr, KORVI_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};

struct ImguiMenu : ::testing::Test {
    ImGuiContext* ctx = nullptr;
    KorviRuntimeUi* ui = nullptr;
    void SetUp() override {
        ctx = imgui_test_context();
        KorviRuntimeUiConfig c{};
        c.title = "Game menu";
        c.items = kItems;
        c.item_count = 3;
        c.get = get;
        c.set = set;
        c.system = "psx";
        ui = korvi_runtime_ui_create(&c);
        g_toggle = 0;
        g_range = 5;
    }
    void TearDown() override {
        korvi_runtime_ui_destroy(ui);
        ImGui::DestroyContext(ctx);
    }
    void frame(float w, float h, float dt = 1.0f / 60.0f) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, h);
        io.DeltaTime = dt;
        ImGui::NewFrame();
        korvi_runtime_ui_render_imgui(ui);
        ImGui::Render();
    }
    static ImGuiWindow* window(const char* part) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string(w->Name).find(part) != std::string::npos && w->Active) return w;
        return nullptr;
    }
};

using menu_imgui_render = ImguiMenu;

TEST_F(menu_imgui_render, window_sizes_and_columns_follow_the_display_and_layout) {
    korvi_runtime_ui_open(ui);
    const struct {
        float w, h;
        uint32_t large;
        float win_w, win_h;
        bool columns;
    } cases[] = {
        {1280, 720, 0, 780, 672, true},
        {600, 480, 0, 552, 432, false},
        {1920, 1080, 1, 1866, 1026, true},
    };
    for (const auto& c : cases) {
        ui->config.layout_flags = c.large;
        frame(c.w, c.h);
        frame(c.w, c.h);  // windows settle on the second frame
        ImGuiWindow* w = window("##korvi-runtime-ui");
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->Size.x, c.win_w) << c.w;
        EXPECT_FLOAT_EQ(w->Size.y, c.win_h) << c.w;
        EXPECT_FLOAT_EQ(w->Pos.x, (c.w - c.win_w) / 2) << "centred";
        EXPECT_EQ(window("##sections") != nullptr, c.columns) << c.w;
        EXPECT_EQ(window("##content") != nullptr, !c.columns) << c.w;
        if (c.columns && !c.large) {
            EXPECT_FLOAT_EQ(window("##sections")->Size.x, 190.0f);
        }
    }
    EXPECT_FALSE(window("##korvi-runtime-ui-toast"));
    korvi_runtime_ui_close(ui);
    korvi_runtime_ui_set_toast(ui, "Saved", "Slot 1");
    frame(1280, 720);
    EXPECT_EQ(window("##korvi-runtime-ui/"), nullptr) << "a closed menu draws only the toast";
    EXPECT_NE(window("##korvi-runtime-ui-toast"), nullptr);
}

TEST_F(menu_imgui_render, the_backdrop_and_the_status_countdown_at_30_frames_per_second) {
    korvi_runtime_ui_open(ui);
    korvi_runtime_ui_set_backdrop(ui, 0.5f, 1.0f);
    frame(1280, 720);
    const ImDrawList* bg = ImGui::GetDrawData()->CmdLists[0];
    ASSERT_GT(bg->VtxBuffer.Size, 0);
    EXPECT_EQ(bg->VtxBuffer[0].col >> IM_COL32_A_SHIFT, 128u) << "255 x 0.5, rounded";
    ui->status_frames = 90;  // "Saved"
    std::snprintf(ui->status, sizeof ui->status, "Saved");
    int frames = 0;
    while (ui->status_frames > 0 && frames < 100) {
        frame(1280, 720, 1.0f / 30.0f);
        frames++;
    }
    EXPECT_EQ(frames, 45);
}

TEST_F(menu_imgui_render, clicks_select_rows_flip_toggles_and_step_ranges) {
    korvi_runtime_ui_open(ui);
    korvi_runtime_ui_enter_section(ui, 0);
    ImGuiIO& io = ImGui::GetIO();
    frame(1280, 720);
    frame(1280, 720);
    ImGuiWindow* items = window("##items");
    ASSERT_NE(items, nullptr);
    // A click is a press in one frame and a release in the next, with the pointer over the item.
    auto click = [&](ImVec2 at) {
        io.MousePos = at;
        frame(1280, 720);
        io.MouseDown[0] = true;
        frame(1280, 720);
        io.MouseDown[0] = false;
        frame(1280, 720);
    };
    const ImVec2 first_row(items->Pos.x + 40, items->DC.CursorStartPos.y);
    // The first row sits below the page title and separator: find it by stepping down until the toggle flips.
    int clicks = 0;
    for (float y = items->Pos.y + 10; g_toggle == 0 && y < items->Pos.y + 200; y += 8, clicks++)
        click(ImVec2(first_row.x, y));
    EXPECT_EQ(g_toggle, 1) << "a click on the toggle's row flips it";
    EXPECT_EQ(ui->row, 0u);
    // The range row: its "-" and "+" buttons sit at the right edge; a click on the row itself changes nothing.
    ImGuiWindow* w = window("##items");
    const float right = w->Pos.x + w->Size.x - w->WindowPadding.x - w->ScrollbarSizes.x;
    const float range_y = first_row.y;
    (void)range_y;
    const int before = g_range;
    bool stepped = false;
    for (float y = items->Pos.y + 10; y < items->Pos.y + 300 && !stepped; y += 8) {
        click(ImVec2(right - 8 - 19, y));  // the middle of "+" (38 wide, 8 from the edge)
        stepped = g_range != before;
    }
    EXPECT_EQ(g_range, before + 1) << "+ steps the range by its step";
    EXPECT_EQ(ui->row, 1u) << "and selects its row";
}

TEST(menu_imgui_theme, palettes_by_system_name_and_shared_metrics) {
    const struct {
        const char* name;
        float accent_r, window_bg_b;
        int flag;
    } cases[] = {
        {"psx", 0.18f, 0.078f, 0}, {"GBA", 0.463f, 0.09f, 0}, {"gbc", 0.604f, 0.063f, 0}, {"GB", 0.604f, 0.031f, 0},
        {"genesis", 0.09f, 0.075f, 1}, {"nds", 0.329f, 0.055f, 0}, {"N64", 0.204f, 0.086f, 0},
        {"nes", 0.898f, 0.063f, 1}, {"saturn", 0.604f, 0.086f, 1}, {nullptr, 0.604f, 0.086f, 1},
    };
    for (const auto& c : cases) {
        RuntimeUiTheme t;
        ASSERT_EQ(runtime_ui_theme_by_name(&t, c.name), &t);
        EXPECT_FLOAT_EQ(t.accent[0], c.accent_r) << (c.name ? c.name : "null");
        EXPECT_FLOAT_EQ(t.window_bg[2], c.window_bg_b) << (c.name ? c.name : "null");
        EXPECT_EQ(t.flag, c.flag) << (c.name ? c.name : "null");
        EXPECT_FLOAT_EQ(t.row_height, 44.0f);
        EXPECT_FLOAT_EQ(t.shadow[3], 0.18f);
    }
}

}  // namespace
