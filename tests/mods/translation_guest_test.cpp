// A guest program copies a Shift-JIS message with the BIOS's strcpy and draws the copy: with a translation table the
// headless runner shows the translated text, in VRAM and on the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

struct GuestText {
    std::string tty, vram, output;
    int status;
};

GuestText run_xlate_text(const std::string& options, const std::string& env = "") {
    const auto r = vexlan_test::run_command(env + " " + std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run " + options +
                                            " " + (vexlan_test::guest_dir() / "xlate_text.exe").string() + " 2>&1");
    GuestText run{"", "", r.output, r.status};
    const size_t tty = r.output.find("tty: ");
    if (tty != std::string::npos) run.tty = r.output.substr(tty + 5, r.output.find('\n', tty) - tty - 5);
    const size_t vram = r.output.find("vram sha256 ");
    if (vram != std::string::npos) run.vram = r.output.substr(vram + 12, 64);
    return run;
}

}  // namespace

TEST(translation_guest, the_hooked_copy_shows_the_translated_text) {
    const std::filesystem::path root = vexlan_test::temp_dir("xlate_guest");
    std::filesystem::create_directories(root / "translations");
    const std::string table = "[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"Hello\"\nde = \"Hallo!\"\n";
    vexlan_test::write_file(root / "translations" / "greetings.toml", std::vector<uint8_t>(table.begin(), table.end()));
    const std::string png = (root / "vram.png").string();

    const GuestText plain = run_xlate_text("--dump-vram " + png);
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.tty, "82b182f182c982bf82cd");

    const GuestText english = run_xlate_text("--translations " + root.string() + " --dump-vram " + png, "PSX_LANG=");
    ASSERT_EQ(english.status, 0) << english.output;
    EXPECT_EQ(english.tty, "82678285828c828c828f") << english.output;  // "Ｈｅｌｌｏ"
    EXPECT_NE(english.output.find("[xlate] loaded 1 entries"), std::string::npos) << english.output;
    EXPECT_EQ(english.vram, "db67386b51b8ce1f32cba5ab3748e5ad799b95b3297f38cc72b56ab26abdaa2e") << english.output;
    EXPECT_NE(english.vram, plain.vram);

    const GuestText german = run_xlate_text("--translations " + root.string() + " --dump-vram " + png, "PSX_LANG=de");
    ASSERT_EQ(german.status, 0) << german.output;
    EXPECT_EQ(german.tty, "8267828182" "8c828c828f8149") << german.output;  // "Ｈａｌｌｏ！"
    EXPECT_NE(german.vram, english.vram);
}
