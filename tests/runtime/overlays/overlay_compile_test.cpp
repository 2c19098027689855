// The overlay compiler driver: a capture becomes a shard and its manifest through the compile command run in a
// child process (paths with spaces, quotes and $ reach it as they are); failing runs are retried with back-off and
// reported; the result line's rules; the child's exit codes; shutdown during a run leaves no process behind.
#include "runtime/overlays/autocompile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bus_fixture.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/overlays/code_provider.h"
#include "runtime/overlays/overlay_abi.h"
#include "runtime/overlays/overlay_capture.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/overlays/overlay_posix.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

uint64_t g_now = 1'000'000'000;

std::string slurp(const fs::path& path) {
    const auto bytes = vexlan_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}
uint64_t fake_now() { return g_now; }

std::string status() {
    char buf[16384];
    autocompile_status_json(buf, sizeof buf);
    return buf;
}
std::string member(const std::string& json, const std::string& name) {
    const size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return "(missing)";
    const size_t v = at + name.size() + 3;
    return json.substr(v, json.find_first_of(",}", v) - v);
}

// Waits for the run to end (the watcher's state, not a time limit on the result) and collects it.
void finish_run() {
    for (int i = 0; i < 6000 && autocompile_busy(); i++) {
        autocompile_poll_main();
        if (!autocompile_busy()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(autocompile_busy()) << status();
}

// Whether a process of the group is alive (zombies do not count).
bool group_running(pid_t group) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");  // a process may end while the list is read
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group &&
            state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

class overlay_compile : public ::testing::Test {
protected:
    void SetUp() override {
        autocompile_reset();  // no degraded reason, configuration or count an earlier case left
        g_now += 10'000'000;  // past any retry time a previous case left
        autocompile_set_clock(fake_now);
        dir = vexlan_test::temp_dir("overlay_compile");
    }
    void TearDown() override {
        autocompile_shutdown();
        autocompile_set_clock(nullptr);
        fs::remove_all(dir);
    }
    std::string dir;
};

TEST_F(overlay_compile, capture_becomes_a_shard_with_its_manifest) {
    // A directory name a shell would expand or split: the tool is run from there, the cache and capture live there.
    const std::string odd = dir + "/tools dir 'q' $HOME $(touch PWNED) x";
    fs::create_directories(odd + "/cache");
    fs::create_symlink(std::string(VEXLAN_BINARY_DIR) + "/tools/overlay_compile", odd + "/overlay_compile");
    const std::string work = dir + "/work";
    fs::create_directories(work);

    // Code loaded at run time and run by the interpreter: executed and entered through the dispatcher.
    vexlan_test::boot_bus();
    const uint32_t code[] = {0x24020000u, 0x00441021u, 0x2484FFFFu, 0x1480FFFDu, 0x00000000u, 0x03E00008u, 0x24420001u};
    std::memcpy(g_psx_ram + 0x140000, code, sizeof code);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    for (uint32_t a = 0x140000; a < 0x14001C; a += 4) g_dirty_ram_exec_pc_bitmap[a >> 7] |= 1u << ((a >> 2) & 31);
    g_dirty_ram_exec_page_bitmap[0x140 >> 5] |= 1u << (0x140 & 31);
    g_dirty_ram_dispatch_pc_bitmap[0x140000 >> 7] |= 1u;
    g_dirty_ram_dispatch_seg_bitmap[DIRTY_RAM_EXEC_PC_WORDS + (0x140000 >> 7)] |= 1u;
    const std::string captures = odd + "/overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(captures.c_str()), 1);
    overlay_capture_set_enabled(1);
    fntrace_restore_game_started(1);
    const uint8_t block[4] = {};
    overlay_capture_on_dma(0x80100000u, 4, block);
    overlay_capture_write_json();
    overlay_capture_wait_pending();
    ASSERT_TRUE(fs::exists(captures));

    autocompile_set_cache_paths((odd + "/cache").c_str(), captures.c_str());
    autocompile_configure((autocompile_shell_quote(odd + "/overlay_compile") + " --include " +
                           autocompile_shell_quote(VEXLAN_SOURCE_DIR)).c_str(),
                          work.c_str());
    const PSXCodeProvider* provider = code_provider_active();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->configured(), 1);
    const int rescans = std::stoi(member(status(), "rescans"));
    ASSERT_EQ(provider->request(), 1) << status();
    EXPECT_EQ(provider->busy(), 1);
    finish_run();
    const std::string s = status();
    EXPECT_EQ(member(s, "shard_ok"), "1") << s;
    EXPECT_EQ(member(s, "last_exit"), "0") << s;
    EXPECT_EQ(member(s, "consecutive_fails"), "0") << s;
    EXPECT_EQ(member(s, "rescans"), std::to_string(rescans + 1)) << "the loader rescans its cache";
    EXPECT_EQ(member(s, "degraded"), "0") << "the quoted tool path is found: " << s;
    EXPECT_FALSE(fs::exists(work + "/PWNED")) << "nothing in a path was run";

    int shards = 0;
    for (const auto& e : fs::directory_iterator(odd + "/cache")) {
        if (e.path().extension() != ".so") continue;
        shards++;
        EXPECT_EQ(e.path().filename().string().substr(0, 9), "00140000_");
        OverlayManifest m{};
        const std::string text = slurp(e.path().string().substr(0, e.path().string().size() - 3) + ".ranges");
        ASSERT_EQ(overlay_manifest_parse(text.data(), text.size(), &m), 1) << text;
        char error[256] = "";
        void* lib = psx_overlay_posix_library_open(e.path().c_str(), error, sizeof error);
        ASSERT_NE(lib, nullptr) << error;
        auto abi = (uint32_t(*)(void))psx_overlay_posix_library_symbol(lib, "overlay_abi");
        auto pair = (uint64_t(*)(void))psx_overlay_posix_library_symbol(lib, "overlay_pair_id");
        ASSERT_TRUE(abi && pair);
        EXPECT_EQ(abi(), OVERLAY_ABI_TAG);
        EXPECT_EQ(pair(), m.pair_id);
        ASSERT_EQ(m.count, 1);
        EXPECT_EQ(m.funcs[0].entry, 0x80140000u);
        EXPECT_NE(psx_overlay_posix_library_entry(lib, 0x80140000u), nullptr);
        psx_overlay_posix_library_close(lib);
        overlay_manifest_free(&m);
    }
    EXPECT_EQ(shards, 1);

    // The same capture again: the shard is there already.
    ASSERT_EQ(autocompile_request(), 1);
    finish_run();
    EXPECT_EQ(member(status(), "shard_skipped"), "1") << status();
}

TEST_F(overlay_compile, failing_runs_are_retried_with_back_off_and_reported) {
    const std::string captures = dir + "/damaged.json";
    std::ofstream(captures) << "[{\"schema\": \"vexlan overlay capture v3\", \"load_addr\": ";  // cut off
    fs::create_directories(dir + "/cache");
    autocompile_set_cache_paths((dir + "/cache").c_str(), captures.c_str());
    autocompile_configure((autocompile_shell_quote(std::string(VEXLAN_BINARY_DIR) + "/tools/overlay_compile") +
                           " --include " + autocompile_shell_quote(VEXLAN_SOURCE_DIR)).c_str(),
                          nullptr);
    testing::internal::CaptureStdout();
    const uint64_t delays[] = {1000, 2000, 4000, 8000};
    for (int run = 0; run < 4; run++) {
        ASSERT_EQ(autocompile_request(), 1) << "run " << run << status();
        finish_run();
        const std::string s = status();
        EXPECT_EQ(member(s, "consecutive_fails"), std::to_string(run + 1)) << s;
        EXPECT_EQ(member(s, "retry_ms"), std::to_string(delays[run])) << s;
        EXPECT_EQ(member(s, "last_exit"), "1") << s;
        EXPECT_NE(s.find("damaged.json: damaged capture file"), std::string::npos) << "the message names the file: " << s;
        g_now += delays[run] - 1;
        EXPECT_EQ(autocompile_request(), 0) << "not before the retry time";
        g_now += 1;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    size_t warnings = 0;
    for (size_t at = 0; (at = printed.find("overlay autocompile has failed", at)) != std::string::npos; at++) warnings++;
    EXPECT_EQ(warnings, 1u) << "the warning comes once, after the third failure\n" << printed;
    EXPECT_NE(printed.find("failed 3 consecutive runs (last exit 1)"), std::string::npos) << printed;
    EXPECT_EQ(member(status(), "degraded"), "1");
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
}

TEST_F(overlay_compile, result_line_and_exit_code_decide_success) {
    autocompile_configure("", nullptr);
    EXPECT_EQ(autocompile_request(), 0) << "nothing configured";
    EXPECT_EQ(member(status(), "configured"), "0");
    EXPECT_EQ(member(status(), "state"), "\"idle\"");

    const std::string long_line = "PSX_SHARD_RESULT ok=0 failed=0 skipped=0 " + std::string(1000, ' ') + "x=1";
    const struct {
        std::string command;
        bool success;
        int last_exit;
    } cases[] = {
        {"printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=1 extra_1=12\\n'", true, 0},
        {"printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=1\\r\\n'", true, 0},
        {"printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=1 extra=1.5\\n'", false, 0},
        {"printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=1 note\\n'", false, 0},
        {"printf 'PSX_SHARD_RESULT ok=2 failed=1 skipped=0\\n'", false, 0},
        {"printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0\\n'; exit 3", false, 3},
        {"printf '" + long_line + "\\n'", false, 0},
        {"printf 'no result\\n'", false, 0},
        {"kill -9 $$", false, 137},
        {"/nonexistent/compiler --flag", false, 127},
    };
    for (const auto& c : cases) {
        g_now += 400'000;
        autocompile_configure(c.command.c_str(), nullptr);
        const std::string before = member(status(), "fails");
        ASSERT_EQ(autocompile_request(), 1) << c.command;
        finish_run();
        const std::string s = status();
        EXPECT_EQ(member(s, "fails") == before, c.success) << c.command << "\n" << s;
        EXPECT_EQ(member(s, "last_exit"), std::to_string(c.last_exit)) << c.command;
    }
    // The longest command is accepted; one more character disables the driver.
    autocompile_configure(("true " + std::string(8191 - 5, 'x')).c_str(), nullptr);
    EXPECT_EQ(autocompile_configured(), 1);
    autocompile_configure(("true " + std::string(8192 - 5, 'x')).c_str(), nullptr);
    EXPECT_EQ(autocompile_configured(), 0);
}

TEST_F(overlay_compile, shutdown_during_a_run_leaves_no_process) {
    const std::string started = dir + "/started";
    autocompile_configure(("sleep 60 & touch " + autocompile_shell_quote(started) + "; sleep 60; wait").c_str(), nullptr);
    ASSERT_EQ(autocompile_request(), 1);
    const pid_t child = autocompile_child_pid();
    ASSERT_GT(child, 0);
    for (int i = 0; i < 6000 && !fs::exists(started); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started));
    EXPECT_EQ(getpgid(child), child) << "the child leads its own process group";
    autocompile_shutdown();
    EXPECT_EQ(autocompile_busy(), 0);
    EXPECT_EQ(autocompile_child_pid(), 0);
    // Killed processes may linger as zombies until init reaps them; none may still run.
    bool running = true;
    for (int i = 0; i < 500 && running; i++) {
        running = group_running(child);
        if (running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(running) << "a process of the compile's group is still running";
}

TEST(overlay_compile_toolchain, stamp_and_compiler_search) {
    const std::string dir = vexlan_test::temp_dir("overlay_toolchain");
    EXPECT_EQ(autocompile_check_toolchain_hash(dir.c_str(), 0x1234u), 1) << "no stamp";
    std::ofstream(dir + "/overlay_codegen_hash.h") << "#define PSX_OVERLAY_CODEGEN_HASH 0x00001234u\n";
    EXPECT_EQ(autocompile_check_toolchain_hash(dir.c_str(), 0x1234u), 1);
    EXPECT_EQ(autocompile_check_toolchain_hash(dir.c_str(), 0), 1) << "no hash to compare";
    const bool first_reason = autocompile_degraded_reason() == nullptr;  // the first reason set stays
    EXPECT_EQ(autocompile_check_toolchain_hash(dir.c_str(), 0x4321u), 0);
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    if (first_reason) {
        EXPECT_NE(std::string(autocompile_degraded_reason()).find("overlay_codegen_hash.h names codegen hash 0x00001234"),
              std::string::npos);
    }
    EXPECT_EQ(autocompile_toolchain_available(), 1) << "the tests are built with a C compiler on the PATH";
    fs::remove_all(dir);
}

// The compile variables reach the child in an environment of its own; the process's is left as it was.
TEST_F(overlay_compile, the_child_gets_the_compile_variables_and_the_process_keeps_its_environment) {
    unsetenv("PSX_OVERLAY_LIVE_AUTOCOMPILE");
    unsetenv("PSX_OVERLAY_CACHE_DIR");
    autocompile_set_cache_paths((dir + "/cache").c_str(), (dir + "/caps.json").c_str());
    autocompile_configure("printf 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0\\n%s|%s|%s|%s|%s\\n' \"$PSX_OVERLAY_CACHE_DIR\" "
                          "\"$PSX_OVERLAY_CAPTURES\" \"$PSX_OVERLAY_LIVE_AUTOCOMPILE\" \"$PSX_OVERLAY_FLAVOR\" "
                          "\"$PSX_OVERLAY_ARCH_ABI\"",
                          nullptr);
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr);
    EXPECT_EQ(std::getenv("PSX_OVERLAY_CACHE_DIR"), nullptr);
    ASSERT_EQ(autocompile_request(), 1);
    finish_run();
    const std::string s = status();
    EXPECT_NE(s.find(dir + "/cache|" + dir + "/caps.json|1|0|linux-x64"), std::string::npos) << s;
    autocompile_configure("", nullptr);
    autocompile_set_cache_paths(nullptr, nullptr);
}

// A command from a file runs as an argument vector: ";", "$(...)" and redirections are characters of its arguments.
TEST_F(overlay_compile, a_command_from_a_file_runs_nothing_but_its_program) {
    const std::string marker = dir + "/ran";
    autocompile_configure_words(("echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0; touch " + marker + " $(touch " +
                                 marker + ") >" + marker)
                                    .c_str(),
                                nullptr);
    ASSERT_EQ(autocompile_configured(), 1);
    ASSERT_EQ(autocompile_request(), 1);
    finish_run();
    const std::string s = status();
    EXPECT_FALSE(fs::exists(marker)) << s;
    EXPECT_NE(s.find("skipped=0; touch " + marker + " $(touch"), std::string::npos) << "echo printed them: " << s;
    // Quotes group a word and are undone; a program without a directory is found in PATH.
    g_now += 10'000'000;  // past the retry time of the failed run
    autocompile_configure_words("printf '%s|%s\\n' 'a b' \"c\\\"d\"", nullptr);
    ASSERT_EQ(autocompile_request(), 1);
    finish_run();
    EXPECT_NE(status().find("a b|c\\\"d"), std::string::npos) << status();
    autocompile_configure("", nullptr);
}

}  // namespace
