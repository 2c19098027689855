// A two-disc game in a running session: once the guest has read the first disc's label, the player opens the game
// menu, picks disc 2 and inserts it; the guest's drive reports the shell open, then closed with the motor running,
// and the disc it reads then is the second one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/psx_runtime_menu.h"
#include "hw/cdrom/cdrom.h"
#include "replay_fixture.h"
#include "runtime/guest_tty.h"
#include "tests/bios/cd_boot_disc.h"

extern "C" void mod_register_frame_hook(void (*hook)(void));
extern "C" void mod_clear_frame_hooks(void);

namespace {

struct Swap {
    int opened = -1, inserted = 0, disc_after = 0;
} g_swap;

bool console_shows(const char* text) {
    static std::vector<char> buffer(65536);
    const size_t n = psx_guest_tty_snapshot(buffer.data(), buffer.size(), nullptr);
    return std::string(buffer.data(), n).find(text) != std::string::npos;
}

// The player's inputs, all in one frame once the first label is on the console: enter "Disc", one step right to
// disc 2, down to "Insert disc and resume", accept.
void play_the_menu() {
    if (g_swap.opened >= 0 || !console_shows("first label")) return;
    g_swap.opened = psx_runtime_menu_open();
    psx_runtime_menu_input(6, 0);
    psx_runtime_menu_input(5, 0);
    psx_runtime_menu_input(3, 0);
    psx_runtime_menu_input(6, 0);
    g_swap.inserted = !psx_runtime_menu_is_open();
    g_swap.disc_after = cdrom_disc_selected();
}

TEST(menu_game_session, the_guest_sees_the_lid_open_and_the_new_disc) {
    const auto dir = vexlan_test::temp_dir("menu_game_session");
    std::vector<std::string> discs;
    for (const char* volume : {"DISCONE", "DISCTWO"}) {
        const std::vector<uint8_t> image = vexlan_test::build_iso(
            {{"SYSTEM.CNF", vexlan_test::text_file("BOOT = cdrom:\\SWAP.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n")},
             {"SWAP.EXE", vexlan_test::guest_program("disc_swap.exe")}},
            volume);
        discs.push_back((dir / (std::string(volume) + ".iso")).string());
        vexlan_test::write_file(discs.back(), image);
    }
    HostStartupState st = vexlan_test::guest_session(dir.string(), "disc_swap");
    st.cmd.disc_path = discs[0];
    st.disc_roster = discs;
    st.disc_index = 1;
    setenv("PSX_MAX_FRAMES", "3000", 1);  // a safety net: the guest exits on its own
    mod_clear_frame_hooks();
    mod_register_frame_hook(play_the_menu);
    g_swap = {};
    const vexlan_test::CapturedSession run = vexlan_test::run_headless_session(st);
    mod_clear_frame_hooks();
    unsetenv("PSX_MAX_FRAMES");
    const std::string output = run.out + run.err;
    EXPECT_EQ(g_swap.opened, 1) << output;
    EXPECT_EQ(g_swap.inserted, 1);
    EXPECT_EQ(g_swap.disc_after, 2);
    for (const char* line : {"tty: first label DISCONE int1 2048 bytes\n",
                             "tty: shell open seen 1, closed and spinning 1, lid interrupts 1\n",
                             "tty: after the change label DISCTWO int1 2048 bytes\n", "tty: timeouts 0\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_EQ(run.status, 0) << output;
    std::filesystem::remove_all(dir);
}

}  // namespace
