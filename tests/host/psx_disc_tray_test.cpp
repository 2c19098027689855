// The disc tray: changes and reinserts on single- and multi-disc rosters with their result codes, the dropped
// rewind history and the host hook, refusals during netplay, the attempt log ring, and one automatic attempt per
// requested disc.
#include "host/psx_disc_tray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numbered_discs.h"
#include "host/psx_rewind.h"
#include "hw/cdrom/cdrom.h"
#include "test_support.h"

namespace vexlan_test {
extern int fake_netplay_active;
}

namespace {

struct HookCall {
    int disc;
    std::string path;
};
std::vector<HookCall> g_hook_calls;
void record_hook(void* context, int disc, const char* path) {
    *static_cast<int*>(context) += 1;
    g_hook_calls.push_back({disc, path ? path : ""});
}

struct disc_tray : ::testing::Test {
    std::filesystem::path dir = vexlan_test::temp_dir("disc_tray");
    std::string disc1, disc2;
    int hook_context = 0;
    void SetUp() override {
        disc1 = vexlan_test::write_numbered_disc(dir, 1);
        disc2 = vexlan_test::write_numbered_disc(dir, 2);
        cdrom_init(disc1.c_str());
        psx_disc_tray_reset_session();
        psx_disc_tray_set_host_hook(record_hook, &hook_context);
        g_hook_calls.clear();
        vexlan_test::fake_netplay_active = 0;
    }
    void TearDown() override {
        psx_disc_tray_set_host_hook(nullptr, nullptr);
        cdrom_disc_roster_set(nullptr, 0, 0);  // a later case's game has one disc unless it says otherwise
        vexlan_test::fake_netplay_active = 0;
        cdrom_disc_roster_set(nullptr, 0, 0);  // the next test's game has one disc unless it says otherwise
    }
    void two_discs(const std::string& second) {
        const char* paths[2] = {disc1.c_str(), second.c_str()};
        cdrom_disc_roster_set(paths, 2, 1);
    }
    DiscTrayLogEntry last() {
        const DiscTrayLogEntry* log = nullptr;
        const uint64_t total = psx_disc_tray_log(&log);
        return log[(total - 1) % DISC_TRAY_LOG_SIZE];
    }
};

TEST_F(disc_tray, changes_on_single_and_multi_disc_rosters) {
    const char* one[1] = {disc1.c_str()};
    cdrom_disc_roster_set(one, 1, 1);
    EXPECT_EQ(psx_disc_tray_disc_count(), 0);
    EXPECT_EQ(psx_disc_tray_cycle(0, DISC_TRAY_HOTKEY_REINSERT), DISC_TRAY_OK);
    EXPECT_EQ(last().before, 0u);
    EXPECT_EQ(last().after, 0u);
    EXPECT_EQ(psx_disc_tray_cycle(1, DISC_TRAY_MENU), DISC_TRAY_NO_ROSTER);

    two_discs(disc2);
    EXPECT_EQ(psx_disc_tray_disc_count(), 2);
    const struct {
        int disc;
        int netplay;
        int result;
        uint32_t before, after;
        size_t hook_calls;
    } cases[] = {
        {3, 0, DISC_TRAY_OUT_OF_RANGE, 1, 1, 0}, {-1, 0, DISC_TRAY_OUT_OF_RANGE, 1, 1, 0},
        {2, 1, DISC_TRAY_NETPLAY, 1, 1, 0},      {1, 0, DISC_TRAY_OK, 1, 1, 0},
        {2, 0, DISC_TRAY_OK, 1, 2, 1},           {0, 0, DISC_TRAY_OK, 2, 2, 1},
    };
    for (const auto& c : cases) {
        vexlan_test::fake_netplay_active = c.netplay;
        EXPECT_EQ(psx_disc_tray_cycle(c.disc, DISC_TRAY_MENU), c.result) << c.disc;
        const DiscTrayLogEntry e = last();
        EXPECT_EQ(e.requested, c.disc);
        EXPECT_EQ(e.before, c.before) << c.disc;
        EXPECT_EQ(e.after, c.after) << c.disc;
        EXPECT_EQ(e.result, uint32_t(c.result));
        EXPECT_EQ(g_hook_calls.size(), c.hook_calls) << c.disc;
    }
    ASSERT_EQ(g_hook_calls.size(), 1u);
    EXPECT_EQ(g_hook_calls[0].disc, 2);
    EXPECT_EQ(g_hook_calls[0].path, disc2);
    EXPECT_EQ(hook_context, 1);
    EXPECT_STREQ(psx_disc_tray_result_name(last().result), "ok");
    EXPECT_STREQ(psx_disc_tray_origin_name(int(last().origin)), "menu");
    EXPECT_STREQ(psx_disc_tray_result_name(9), "unknown");
    EXPECT_STREQ(psx_disc_tray_origin_name(0), "unknown");
}

// A drive that had no disc gets none from an image that does not open.
TEST_F(disc_tray, a_disc_that_does_not_open_leaves_the_drive_empty) {
    cdrom_init((dir / "no-disc.iso").string().c_str());
    const std::string missing = (dir / "missing.iso").string();
    const char* paths[2] = {disc1.c_str(), missing.c_str()};
    cdrom_disc_roster_set(paths, 2, 0);
    EXPECT_EQ(psx_disc_tray_cycle(2, DISC_TRAY_DEBUG_SELECT), DISC_TRAY_OPEN_FAILED);
    EXPECT_EQ(last().after, 0u);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 0);
    EXPECT_TRUE(g_hook_calls.empty());
}

// A swap to an image that does not open (missing, a folder) keeps the old disc in the drive, and with it the rewind
// history taken on it; a swap that works still drops that history.
TEST_F(disc_tray, disc_swap_to_a_bad_path_keeps_the_old_disc_and_its_history) {
    std::filesystem::create_directories(dir / "folder.cue");
    psx_rewind_reset_settings();
    psx_rewind_set_enabled(1);
    ASSERT_EQ(psx_rewind_configure(0x1234, 0x80010000), 1);
    CPUState cpu{};
    cpu.pc = 0x80010000;
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, cpu.pc);
    ASSERT_EQ(psx_rewind_snap_count(), 1) << "a snapshot to keep";
    for (const std::string& bad : {(dir / "missing.cue").string(), (dir / "folder.cue").string()}) {
        two_discs(bad);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_disc_tray_cycle(2, DISC_TRAY_MENU), DISC_TRAY_OPEN_FAILED) << bad;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(bad), std::string::npos) << log;
        EXPECT_EQ(last().before, 1u);
        EXPECT_EQ(last().after, 1u);
        EXPECT_EQ(last().rewind_dropped, 0u);
        EXPECT_EQ(psx_disc_tray_mounted_disc(), 1);
        EXPECT_EQ(cdrom_has_disc(), 1);
        EXPECT_EQ(psx_rewind_snap_count(), 1) << bad;
        EXPECT_TRUE(g_hook_calls.empty());
    }
    two_discs(disc2);
    EXPECT_EQ(psx_disc_tray_cycle(2, DISC_TRAY_MENU), DISC_TRAY_OK);
    EXPECT_EQ(last().rewind_dropped, 1u);
    EXPECT_EQ(psx_rewind_snap_count(), 0);
    psx_rewind_shutdown();
    psx_rewind_reset_settings();
}

TEST_F(disc_tray, the_log_keeps_the_last_32_attempts) {
    const DiscTrayLogEntry* log = nullptr;
    const uint64_t start = psx_disc_tray_log(&log);
    for (int i = 0; i < 33; i++) psx_disc_tray_cycle(5, DISC_TRAY_DEBUG_REINSERT);
    EXPECT_EQ(psx_disc_tray_log(&log), start + 33);
    EXPECT_EQ(log[(start + 32) % DISC_TRAY_LOG_SIZE].sequence, start + 32) << "the 33rd overwrote the first";
}

TEST_F(disc_tray, one_automatic_attempt_per_requested_disc) {
    two_discs(disc2);
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1) << "disc 1 is already mounted";
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 0), -1) << "not wanted";
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), DISC_TRAY_OK);
    EXPECT_EQ(last().origin, uint32_t(DISC_TRAY_AUTO));
    psx_disc_tray_cycle(1, DISC_TRAY_MENU);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1) << "already attempted for this request";
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);  // a new episode, but disc 1 is mounted
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), DISC_TRAY_OK) << "a request for another disc started a new episode";
}

}  // namespace
