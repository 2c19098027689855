// The host hotkey map: reading the KeyMap section, defaults for actions the file leaves out, modifier classes in
// matching and held tests, and the short labels.
#include "host/host_keymap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr uint32_t kLShift = 0x0001, kRShift = 0x0002, kLCtrl = 0x0040, kLAlt = 0x0100, kCaps = 0x2000;
constexpr int kF5 = 0x4000003E, kScanF5 = 62, kF8 = 0x40000041;

void load_text(const std::string& text) {
    const auto path = vexlan_test::temp_dir("keymap") / "config.ini";
    vexlan_test::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    host_keymap_load(path.c_str());
}

std::string label(int action) {
    char buf[64];
    return host_keymap_label(action, buf, sizeof buf);
}

TEST(hotkey_map, defaults_apply_to_every_action_the_file_leaves_out) {
    host_keymap_load(nullptr);
    const struct {
        int action;
        int keycode;
        uint32_t mods;
        int match;
    } cases[] = {
        {HOST_KEY_FULLSCREEN, 0x0D, kLAlt, 1},  {HOST_KEY_FULLSCREEN, 0x66, kLCtrl, 1},
        {HOST_KEY_FULLSCREEN, 0x0D, 0, 0},      {HOST_KEY_DISPLAY_PERF, 0x66, 0, 1},
        {HOST_KEY_QUICK_SAVE, kF5, 0, 1},       {HOST_KEY_QUICK_SAVE, kF5, kLShift, 0},
        {HOST_KEY_QUICK_LOAD, kF5, kRShift, 1}, {HOST_KEY_QUICK_SAVE, kF5, kCaps, 1},
        {HOST_KEY_REWIND, kF8, 0, 1},           {HOST_KEY_OPEN_LAUNCHER, 0x40000043, 0, 1},
        {13, kF8, 0, 0},                        {-1, kF8, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_keymap_match(c.action, c.keycode, c.mods), c.match) << c.action << " " << std::hex << c.keycode;
    EXPECT_EQ(label(HOST_KEY_REWIND), "F8");
    EXPECT_EQ(label(HOST_KEY_FULLSCREEN), "Alt+RETURN");
    EXPECT_EQ(label(HOST_KEY_VOLUME_UP), "KEYPAD +") << "only a one-character name becomes a word";
}

TEST(hotkey_map, file_lines_sections_and_values) {
    testing::internal::CaptureStderr();
    load_text("; comment\n"
              "[Other]\nRewind = F1\n"
              "  [keymap]\n"
              "rewind = None\n"
              "QuickSave = F1, shift+F2, Ctrl+Alt+F3, F4, F6\n"
              "quickload=Shift+Ctrl+S\n"
              "Scanlines = F2 # comment\n"
              "TurboToggle = NoSuchKey\n"
              "CaptureMark = ;\n"
              "VolumeUp = F11\nVolumeUp = F12\n"
              "Bogus = F1\n"
              "no equals sign\n"
              "[ KeyMap ]\nTurbo = F1\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("host_keymap: unknown key 'F2 # comment'\n"), std::string::npos) << err;
    EXPECT_NE(err.find("host_keymap: unknown key 'NoSuchKey'\n"), std::string::npos) << err;

    EXPECT_EQ(host_keymap_match(HOST_KEY_REWIND, 0x4000003A, 0), 0) << "a section other than KeyMap is not read";
    EXPECT_EQ(host_keymap_match(HOST_KEY_REWIND, kF8, 0), 0) << "None leaves the action without a key";
    EXPECT_EQ(label(HOST_KEY_REWIND), "");
    EXPECT_EQ(label(HOST_KEY_QUICK_SAVE), "F1");
    EXPECT_EQ(host_keymap_match(HOST_KEY_QUICK_SAVE, 0x4000003F, 0), 0) << "a fifth binding is dropped";
    EXPECT_EQ(host_keymap_match(HOST_KEY_QUICK_SAVE, 0x4000003B, kLShift), 1);
    EXPECT_EQ(host_keymap_match(HOST_KEY_QUICK_SAVE, 0x4000003C, kLCtrl | kLAlt), 1);
    EXPECT_EQ(host_keymap_match(HOST_KEY_SCANLINES, 0x4000003B, 0), 0) << "an unknown key leaves the action unbound";
    EXPECT_EQ(host_keymap_match(HOST_KEY_SCANLINES, 0x4000003F, 0), 0);
    EXPECT_EQ(host_keymap_match(HOST_KEY_TURBO_TOGGLE, 0x40000042, 0), 0);
    EXPECT_EQ(label(HOST_KEY_CAPTURE_MARK), "SEMI");
    EXPECT_EQ(host_keymap_match(HOST_KEY_VOLUME_UP, 0x40000045, 0), 1) << "a later line replaces an earlier one";
    EXPECT_EQ(host_keymap_match(HOST_KEY_VOLUME_UP, 0x40000044, 0), 0);
    EXPECT_EQ(host_keymap_match(HOST_KEY_TURBO, 0x09, 0), 1) << "a header with spaces ends the map";
    // Shift+Ctrl+S: left Ctrl with right Shift matches; Ctrl alone or with Alt too does not.
    const struct {
        uint32_t mods;
        int match;
    } mods[] = {{kLCtrl | kRShift, 1}, {kLCtrl, 0}, {kLCtrl | kLShift | kLAlt, 0}, {kLCtrl | kLShift | kCaps, 1}};
    for (const auto& m : mods) EXPECT_EQ(host_keymap_match(HOST_KEY_QUICK_LOAD, 's', m.mods), m.match) << m.mods;
    EXPECT_EQ(label(HOST_KEY_QUICK_LOAD), "Ctrl+Shift+S");
}

TEST(hotkey_map, scancodes_match_and_held_keys) {
    load_text("[KeyMap]\nRewind = Ctrl+PageUp\n");
    EXPECT_EQ(label(HOST_KEY_REWIND), "Ctrl+PAGEUP");
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_QUICK_SAVE, 0, kScanF5, 0), 1) << "the scancode alone matches";
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_QUICK_SAVE, 0, 0, 0), 0);
    uint8_t keys[512] = {};
    EXPECT_EQ(host_keymap_down(HOST_KEY_QUICK_SAVE, keys, 0), 0);
    keys[kScanF5] = 1;
    EXPECT_EQ(host_keymap_down(HOST_KEY_QUICK_SAVE, keys, 0), 1);
    EXPECT_EQ(host_keymap_down(HOST_KEY_QUICK_LOAD, keys, kLShift), 1);
    EXPECT_EQ(host_keymap_down(HOST_KEY_QUICK_SAVE, keys, kLShift), 0);
    EXPECT_EQ(host_keymap_down(HOST_KEY_QUICK_SAVE, nullptr, 0), 0);
    char small[4];
    EXPECT_STREQ(host_keymap_label(HOST_KEY_REWIND, small, sizeof small), "Ctr");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_REWIND, nullptr, 0), "");
    EXPECT_STREQ(host_keymap_label(13, small, sizeof small), "");
}

}  // namespace
