// The headless runner in 16:9 projection widescreen: a guest program's 3D scene shows the wider view and its HUD
// keeps its shape (squeezed back about the screen edges, so the stretch to 16:9 restores it), while the same run at
// 4:3 is unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "png_read.h"
#include "test_support.h"

namespace {

struct Picture {
    vexlan_test::PngImage png;
    std::string sha256;
};

// Runs ws_scene with the given switches ({game} is a game.toml with GTE game mode and the given [widescreen] lines)
// and reads back its VRAM picture.
Picture run_scene(const std::string& name, const std::string& switches, const std::string& hud = "") {
    const auto dir = vexlan_test::temp_dir("widescreen_guest_" + name);
    std::ofstream(dir / "game.toml") << "[game]\nname = \"W\"\nexe = \"game.exe\"\nload_address = \"0x80010000\"\n"
                                        "entry_pc = \"0x80010010\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
                                        "[rovivoiler]\nseeds = \"seeds.txt\"\n"
                                        "[widescreen]\ngte_game_mode = true\n"
                                     << hud;
    const std::string png = (dir / "vram.png").string();
    std::string line = switches;
    if (const size_t at = line.find("{game}"); at != std::string::npos) line.replace(at, 6, (dir / "game.toml").string());
    const auto r = vexlan_test::run_command(std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run --max-frames 600 " +
                                            line + " --dump-vram " +
                                            png + " " + (vexlan_test::guest_dir() / "ws_scene.exe").string() + " 2>&1");
    Picture p;
    EXPECT_EQ(r.status, 0) << r.output;
    const size_t at = r.output.find("vram sha256 ");
    if (at != std::string::npos) p.sha256 = r.output.substr(at + 12, 64);
    p.png = vexlan_test::png_read_rgb24(vexlan_test::read_file(png));
    EXPECT_EQ(p.png.error, "") << png;
    return p;
}

bool lit(const Picture& p, int x, int y) {
    if (p.png.width <= x || p.png.height <= y) return false;
    const uint8_t* rgb = &p.png.rgb[size_t(y * p.png.width + x) * 3];
    return rgb[0] || rgb[1] || rgb[2];
}

// Columns of the frame's row y that are drawn, and the first and last of them within [from, to).
struct Span {
    int count = 0, first = -1, last = -1;
};
Span columns(const Picture& p, int y, int from, int to) {
    Span s;
    for (int x = from; x < to; x++)
        if (lit(p, x, y)) {
            s.count++;
            if (s.first < 0) s.first = x;
            s.last = x;
        }
    return s;
}

TEST(widescreen_guest, projection_mode_widens_the_view_and_keeps_the_hud_shape) {
    const Picture narrow = run_scene("43", "");
    // The HUD squeezed by thirds (fixed-sprite squash) or by the UI prepass of its DMA list: the same picture.
    const Picture wide = run_scene("169", "--widescreen 16:9 --game {game}", "hud_sprt_squash = true\n");
    const Picture grouped = run_scene("169ui", "--widescreen 16:9 --game {game}", "auto_ui_squash = true\n");
    const Picture unsquashed = run_scene("169raw", "--widescreen 16:9 --game {game}");

    // The posts: seven of 20 columns at 4:3, all nine of 15 columns in 16:9, the outer ones at the frame's edges.
    EXPECT_EQ(columns(narrow, 120, 0, 320).count, 7 * 20);
    EXPECT_EQ(columns(wide, 120, 0, 320).count, 9 * 15);
    EXPECT_TRUE(lit(wide, 12, 120));
    EXPECT_FALSE(lit(narrow, 25, 120));  // between two posts at 4:3

    // The HUD panel (32 x 16 at X 8) anchors at the left edge: 24 columns from X 6; the sprite (16 at X 296) at the
    // right edge: 12 columns from X 302. At 4:3 both are drawn as sent.
    const struct {
        const Picture& picture;
        int y, from, to, first, last;
    } hud[] = {
        {narrow, 12, 0, 160, 8, 39}, {narrow, 12, 160, 320, 296, 311},
        {wide, 12, 0, 160, 6, 29},   {wide, 12, 160, 320, 302, 313},
    };
    for (const auto& h : hud) {
        const Span s = columns(h.picture, h.y, h.from, h.to);
        EXPECT_EQ(s.first, h.first) << "columns " << h.from << ".." << h.to;
        EXPECT_EQ(s.last, h.last) << "columns " << h.from << ".." << h.to;
        EXPECT_EQ(s.count, h.last - h.first + 1);
    }
    // The panel's two halves stay halves: red up to the middle of the squeezed width, green after it.
    const uint8_t* mid_left = &wide.png.rgb[size_t(12 * wide.png.width + 6 + 10) * 3];
    const uint8_t* mid_right = &wide.png.rgb[size_t(12 * wide.png.width + 6 + 14) * 3];
    EXPECT_GT(mid_left[0], 0);
    EXPECT_GT(mid_right[1], 0);

    EXPECT_EQ(narrow.sha256, "5aa6e343f25c8d8da01468ae25ca4795f5f83ef476d4c8b571e818fff247c5ae");
    EXPECT_EQ(wide.sha256, "3fc558580dc952ed826e8fa0372de9a37cad00b17b156b7c9eddbb2327f83d52");
    EXPECT_EQ(grouped.sha256, wide.sha256);
    // Without either the HUD is drawn as sent over the wider 3D view (stretched on screen).
    EXPECT_EQ(columns(unsquashed, 12, 0, 160).first, 8);
    EXPECT_EQ(columns(unsquashed, 12, 0, 160).last, 39);
    EXPECT_EQ(columns(unsquashed, 120, 0, 320).count, 9 * 15);
}

TEST(widescreen_guest, bad_switches_are_refused_with_their_value) {
    const std::string exe = (vexlan_test::guest_dir() / "ws_scene.exe").string();
    const struct {
        const char* switches;
        const char* message;
    } cases[] = {
        {"--widescreen 3:4", "--widescreen 3:4"},
        {"--widescreen wide", "--widescreen wide"},
        {"--native-wide", "--native-wide needs --widescreen"},
        {"--game /nonexistent/game.toml", "/nonexistent/game.toml"},
    };
    for (const auto& c : cases) {
        const auto r = vexlan_test::run_command(std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run " + c.switches + " " +
                                                exe + " 2>&1");
        EXPECT_EQ(r.status, 2) << c.switches;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

}  // namespace
