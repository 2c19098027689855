// The sign-in page drawn in headless ImGui frames over a scripted account back end; clicks go in as mouse input and
// ImGui's clock is moved by hand.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>

#include "imgui_test_context.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"
#include "launcher_test_fakes.h"

namespace {

struct Account {
    int state = 0;
    const char* error = "";
    int pumps = 0, logins = 0;
};
Account g;

struct SignInPage : ::testing::Test {
    KorviLauncherCGameInfo game{};
    KorviLauncherCSettings settings{};
    KorviLauncherCNetplayCallbacks table{};
    LauncherModel model;
    LauncherTheme theme = launcher_theme_for_console("psx");
    ImGuiContext* ctx = nullptr;

    void SetUp() override {
        g = Account{};
        table.pump = [](void*) { g.pumps++; };
        table.account_state = [](void*) { return g.state; };
        table.account_error = [](void*) { return g.error; };
        table.account_login_begin = [](void*) { return g.logins++, 0; };
        fake_setup_game(game);
        game.netplay = &table;
        launcher_model_init(&model, &settings, &game, nullptr);
        launcher_model_set_view(&model, kViewSignIn);
        ctx = imgui_test_context(1100, 800);
        launcher_ui_forget_items();
    }
    void TearDown() override { ImGui::DestroyContext(ctx); }

    void frame(float seconds = 1.0f / 60.0f) {
        ImGui::GetIO().DeltaTime = seconds;
        launcher_ui_forget_items();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1100, 800));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_signin_page(&model, &theme);
        ImGui::End();
        ImGui::Render();
    }
    bool drawn(const char* name) {
        float r[4];
        return launcher_ui_item_rect(name, r);
    }
    // Moves onto a named control, presses and releases the left button there.
    bool click(const char* name) {
        float r[4];
        if (!launcher_ui_item_rect(name, r)) return false;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(r[0] + r[2] / 2, r[1] + r[3] / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-1, -1);
        return true;
    }
};

using launcher_signin_page = SignInPage;

TEST_F(launcher_signin_page, each_account_state_shows_its_step) {
    const struct {
        int state;
        const char* error;
        bool button;     // "Sign in with Discord"
        bool waiting;
        const char* shown_error;  // null: none
    } cases[] = {
        {0, "", true, false, nullptr},
        {3, "token expired", true, false, "token expired"},
        {3, "", true, false, nullptr},
        {1, "ignored", false, true, nullptr},
    };
    for (const auto& c : cases) {
        g.state = c.state;
        g.error = c.error;
        frame();
        EXPECT_EQ(model.view, kViewSignIn) << c.state;
        EXPECT_EQ(drawn("signin_begin"), c.button) << c.state;
        EXPECT_EQ(drawn("signin_state"), c.waiting) << c.state;
        EXPECT_EQ(drawn("signin_error"), c.shown_error != nullptr) << c.state << " " << c.error;
        if (c.shown_error) {
            EXPECT_EQ(launcher_ui_item_text("signin_error"), c.shown_error);
        }
    }
    EXPECT_EQ(g.pumps, 4);

    g.state = 0;
    frame();
    ASSERT_TRUE(click("signin_begin"));
    EXPECT_EQ(g.logins, 1);
    ASSERT_TRUE(click("signin_back"));
    EXPECT_EQ(model.view, kViewNetplayMode);

    // Signed in: straight on to the lobby server's browser, nothing drawn.
    launcher_model_set_view(&model, kViewSignIn);
    model.np.mode = 1;
    model.np.connect_attempted = 1;
    g.state = 2;
    frame();
    EXPECT_EQ(model.view, kViewNetplay);
    EXPECT_EQ(model.np.mode, 2);
    EXPECT_FALSE(model.np.connect_attempted);
    EXPECT_STREQ(model.np.status, "Connecting to lobby server\xE2\x80\xA6");
    EXPECT_FALSE(drawn("signin_back"));
}

TEST_F(launcher_signin_page, retry_shows_after_ten_seconds_of_waiting_and_restarts_the_wait) {
    g.state = 1;
    frame();
    frame(6.0f);
    frame(3.5f);
    EXPECT_FALSE(drawn("signin_retry"));
    frame(1.0f);  // 10.5 seconds
    ASSERT_TRUE(drawn("signin_retry"));
    ASSERT_TRUE(click("signin_retry"));
    EXPECT_EQ(g.logins, 1);
    frame();
    EXPECT_FALSE(drawn("signin_retry"));
    frame(10.5f);
    EXPECT_TRUE(drawn("signin_retry"));

    // Leaving the wait (a failed sign-in) ends it: a new wait counts from its own start.
    g.state = 3;
    frame();
    g.state = 1;
    frame();
    frame(5.0f);
    EXPECT_FALSE(drawn("signin_retry"));
}

}  // namespace
