// input.ini and the controller map: source lists, the default file, device sections, the enabled switch and dead
// zone, and how a gamepad becomes a button word and stick bytes.
#include "host/psx_input_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "test_support.h"

namespace {

struct FakePad {
    std::map<int, int> buttons, axes;
};
int fake_button(void* pad, int b) { return static_cast<FakePad*>(pad)->buttons[b]; }
int fake_axis(void* pad, int a) { return static_cast<FakePad*>(pad)->axes[a]; }

class input_ini : public testing::Test {
protected:
    void SetUp() override {
        g_pad_reader = {fake_button, fake_axis};
        controller_deadzone = 3277;
        controller_anti_deadzone = 0;
        dir = vexlan_test::temp_dir("input_ini");
    }
    void load(const std::string& text) {
        std::ofstream(dir / "input.ini") << text;
        testing::internal::CaptureStdout();
        load_input_config(dir.string());
        testing::internal::GetCapturedStdout();
    }
    std::filesystem::path dir;
};

using Sources = std::vector<std::pair<int, int>>;
Sources flat(const std::vector<ControllerSource>& s) {
    Sources out;
    for (const auto& x : s) out.emplace_back(x.kind, x.code);
    return out;
}

TEST_F(input_ini, source_lists) {
    const struct {
        const char* text;
        Sources sources;
    } cases[] = {
        {"a, rightshoulder", {{1, 0}, {1, 10}}},
        {" DPUP ,, none, disabled", {{1, 11}}},
        {"lefttrigger-", {{3, 4}}},
        {"lefttrigger", {{2, 4}}},
        {"rt+", {{2, 5}}},
        {"leftx", {}},  // a stick axis needs a sign
        {"leftx-", {{3, 0}}},
        {"lsleft", {{3, 0}}},
        {"righty+", {{2, 3}}},
        {"foo_", {}},
        {"a,a", {{1, 0}, {1, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(flat(parse_source_list(c.text)), c.sources) << c.text;
}

TEST_F(input_ini, default_file_is_written_when_missing) {
    testing::internal::CaptureStdout();
    load_input_config(dir.string());
    testing::internal::GetCapturedStdout();
    std::ifstream in(dir / "input.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_EQ(text.rfind("; Vexlan input mapping. PSX buttons are active when any listed source is pressed.\n", 0), 0u);
    EXPECT_NE(text.find("+/\xE2\x88\x92; both forms"), std::string::npos);
    EXPECT_NE(text.find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\nup = dpup\n"),
              std::string::npos);
    EXPECT_NE(text.find("ls_up = lefty-\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right = rightx+\n\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "keybinds.ini"));
}

TEST_F(input_ini, device_sections_copy_the_map_as_it_stands) {
    load("[mapping.early]\n[mapping]\ncross = a, rightshoulder ; comment\n[mapping.late]\ncircle = x\n"
         "[controller]\ndeadzone = 40000\n");
    EXPECT_EQ(controller_deadzone, 32767);
    FakePad pad;
    pad.buttons[10] = 1;  // right shoulder
    const uint16_t r1_and_cross = uint16_t(~(0x0800 | 0x4000));
    EXPECT_EQ(controller_map_buttons(controller_default_map(), &pad, 3277, true, 0), r1_and_cross);
    EXPECT_EQ(controller_map_buttons(controller_map_for_guid("late"), &pad, 3277, true, 0), r1_and_cross);
    EXPECT_EQ(controller_map_buttons(controller_map_for_guid("early"), &pad, 3277, true, 0), uint16_t(~0x0800));
    EXPECT_EQ(controller_map_buttons(controller_map_for_guid("unknown"), &pad, 3277, true, 0), r1_and_cross);
    // Buttons a pad shortcut claims count as not held.
    EXPECT_EQ(controller_map_buttons(controller_default_map(), &pad, 3277, true, 1u << 10), 0xFFFF);

    load("[controller]\ndeadzone = -5\n");
    EXPECT_EQ(controller_deadzone, 0);
}

TEST_F(input_ini, disabled_input_presses_nothing) {
    load("[controller]\nenabled = off\n[mapping.dev]\n");
    FakePad pad;
    pad.buttons[0] = 1;
    pad.axes[4] = 30000;
    EXPECT_EQ(controller_map_buttons(controller_default_map(), &pad, 3277, false, 0), 0xFFFF);
    EXPECT_EQ(controller_map_buttons(controller_map_for_guid("dev"), &pad, 3277, false, 0), 0xFFFF);
    load("[controller]\nenabled = off\nenabled = yes\n");
    EXPECT_EQ(controller_map_buttons(controller_default_map(), &pad, 3277, false, 0), uint16_t(~(0x4000 | 0x0100)));
}

TEST_F(input_ini, strict_and_non_strict_evaluation) {
    load("[mapping]\nl2 = lefttrigger-\n");
    FakePad pad;
    pad.axes[0] = -20000;  // left stick pushed left
    pad.axes[4] = 30000;   // left trigger: never negative, so a trailing minus never fires
    EXPECT_EQ(controller_map_buttons(controller_default_map(), &pad, 3277, true, 0), 0xFFFF);
    EXPECT_EQ(controller_map_buttons(controller_default_map(), &pad, 3277, false, 0), uint16_t(~0x0080));
    pad.axes[0] = -3000;  // inside the dead zone
    EXPECT_EQ(controller_map_buttons(controller_default_map(), &pad, 3277, false, 0), 0xFFFF);
}

TEST_F(input_ini, stick_bytes) {
    load("");
    FakePad pad;
    pad.axes[0] = 16384;
    uint8_t sticks[4];
    controller_map_sticks(controller_default_map(), &pad, 3277, sticks);
    EXPECT_EQ(sticks[0], 0xB8);
    EXPECT_EQ(sticks[1], 0x80);
    EXPECT_EQ(sticks[2], 0x80);
    pad.axes[0] = -32768;
    pad.axes[3] = 32767;
    controller_map_sticks(controller_default_map(), &pad, 3277, sticks);
    EXPECT_EQ(sticks[0], 0);
    EXPECT_EQ(sticks[3], 255);

    // A d-pad source on a stick direction switches that stick to digital emulation.
    load("[mapping]\nls_up = dpup\n");
    FakePad digital;
    digital.buttons[11] = 1;
    digital.axes[0] = 30000;
    controller_map_sticks(controller_default_map(), &digital, 3277, sticks);
    EXPECT_EQ(sticks[0], 255);
    EXPECT_EQ(sticks[1], 0);
}

}  // namespace
