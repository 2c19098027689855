// The launcher's disc preparation: the conversion script found upward from the executable's folder, run from an
// argument list (python3, then python), and the image it wrote handed back.
#include "launch/launch_adapters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "launch/launch_bios.h"
#include "launch/launch_netplay_mods.h"
#include "mods/mod_netplay_profile.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/np_match_settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A project folder holding tools/prepare_disc.py, the executable two levels below it, and a PATH of our own whose
// python3 and python are chosen per case. The script does what the dump's first line asks: "exit N", "cue", "bin" or
// "none"; it records its arguments, one per line.
struct PrepareFolder {
    fs::path root = vexlan_test::temp_dir("prepare_disc");
    fs::path bin = root / "pybin";
    fs::path args_file = root / "args.txt";
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string saved_argv0 = g_lnch_argv0;
    PrepareFolder() {
        fs::create_directories(root / "tools");
        fs::create_directories(root / "build/bin");
        fs::create_directories(bin);
        g_lnch_argv0 = (root / "build/bin/game").string();
        std::ofstream(root / "tools/prepare_disc.py")
            << "import sys\n"
               "open(" << '"' << args_file.string() << '"' << ", 'w').write('\\n'.join(sys.argv[1:]))\n"
               "what = open(sys.argv[1]).read().split()\n"
               "if what[0] == 'exit': sys.exit(int(what[1]))\n"
               "if what[0] != 'none': open(sys.argv[3] + '/Halvereth (USA).' + what[0], 'w').write('x')\n";
        setenv("PATH", bin.c_str(), 1);
    }
    ~PrepareFolder() {
        setenv("PATH", saved_path.c_str(), 1);
        g_lnch_argv0 = saved_argv0;
        fs::remove_all(root);
    }
    // python3 and python in our PATH: the real interpreter, a program that fails, or nothing.
    void interpreters(const char* python3, const char* python) {
        for (auto [name, target] : {std::pair{"python3", python3}, std::pair{"python", python}}) {
            fs::remove(bin / name);
            if (target) fs::create_symlink(target, bin / name);
        }
    }
    fs::path dump(const std::string& name, const std::string& what) {
        const fs::path path = root / name;
        std::ofstream(path) << what;
        return path;
    }
};

std::string real_python() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3", "/bin/python3"})
        if (fs::exists(candidate)) return candidate;
    return "";
}

TEST(launch_prepare_disc, converts_with_the_script_near_the_executable_and_reports_each_failure) {
    const std::string python = real_python();
    if (python.empty()) GTEST_SKIP() << "no python3 on this machine";
    PrepareFolder f;
    const fs::path vask = f.root / "vask";
    struct Case {
        const char* what;
        const char* python3;  // null: not on PATH
        const char* python;
        int result;
        std::string out;  // the image, or the error text
    };
    const Case cases[] = {
        {"cue", python.c_str(), nullptr, 1, (vask / "Halvereth (USA).cue").string()},
        {"bin", python.c_str(), nullptr, 1, (vask / "Halvereth (USA).bin").string()},
        // python3 fails, python is tried with the same arguments
        {"cue", "/bin/false", python.c_str(), 1, (vask / "Halvereth (USA).cue").string()},
        {"none", python.c_str(), nullptr, 0, "prepare_disc finished but no .cue/.bin was written."},
        {"exit 3", python.c_str(), python.c_str(), 0,
         "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector."},
        // neither interpreter runs: the status of the second attempt is the shell's "not found"
        {"cue", nullptr, nullptr, 0, "prepare_disc.py failed (exit 127). Check the dump is 2448 bytes/sector."},
    };
    for (const Case& c : cases) {
        fs::remove_all(vask);
        f.interpreters(c.python3, c.python);
        const fs::path dump = f.dump("dump.iso", c.what);
        char out[512] = "stale", err[256] = "stale";
        EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), c.result) << c.what;
        EXPECT_STREQ(c.result ? out : err, c.out.c_str()) << c.what;
        EXPECT_STREQ(c.result ? err : out, "") << c.what;
    }

    // Quotes and shell syntax in the dump's name reach the script as one argument and are never run.
    f.interpreters(python.c_str(), nullptr);
    const fs::path odd = f.dump("a\" $(touch pwned); `touch pwned2` \".iso", "bin");
    char out[512], err[256];
    ASSERT_EQ(ae_prepare_disc(odd.c_str(), out, sizeof out, err, sizeof err), 1) << err;
    std::ifstream in(f.args_file);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, odd.string() + "\n--out-dir\n" + vask.string());
    EXPECT_FALSE(fs::exists(f.root / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(launch_prepare_disc, refuses_a_missing_dump_or_script_without_running_anything) {
    PrepareFolder f;
    const fs::path dump = f.dump("dump.iso", "cue");
    char out[512] = "stale", err[256] = "stale";
    EXPECT_EQ(ae_prepare_disc((f.root / "gone.iso").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "Source dump not found.");
    fs::remove(f.root / "tools/prepare_disc.py");
    EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "tools/prepare_disc.py not found near the executable.");
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(fs::exists(f.args_file));
    // Missing arguments: nothing is touched; the error buffer is optional.
    EXPECT_EQ(ae_prepare_disc("", out, sizeof out, nullptr, 0), 0);
    EXPECT_EQ(ae_prepare_disc(dump.c_str(), nullptr, 0, err, sizeof err), 0);
    EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, nullptr, 0), 0);
}

// The converter is offered only when the script sits upward of the executable; a host that generates keeps its
// own caption (its disc job is the generate callback), one that does not gets the converter's.
TEST(launch_prepare_disc, is_offered_to_the_launcher_only_with_the_script) {
    PrepareFolder f;
    const std::string exe_dir = (f.root / "build/bin").string();
    KorviLauncherCGameInfo plain{};
    ASSERT_TRUE(ae_offer_prepare_disc(&plain, exe_dir.c_str()));
    EXPECT_EQ(plain.prepare_disc_fn, &ae_prepare_disc);
    EXPECT_STREQ(plain.generate_button_label, "Convert 2448-byte dump\u2026");
    EXPECT_NE(std::string(plain.prepare_disc_note).find("MODE2/2352 .bin/.cue under vask/"), std::string::npos);

    KorviLauncherCGameInfo generating{};
    generating.prepare_generate_fn = [](const char*, char*, size_t, char*, size_t, KorviProgressFn, void*) { return 1; };
    generating.generate_button_label = "Generate & rebuild";
    ASSERT_TRUE(ae_offer_prepare_disc(&generating, exe_dir.c_str()));
    EXPECT_STREQ(generating.generate_button_label, "Generate & rebuild");

    fs::remove(f.root / "tools/prepare_disc.py");
    KorviLauncherCGameInfo none{};
    EXPECT_FALSE(ae_offer_prepare_disc(&none, exe_dir.c_str()));
    EXPECT_EQ(none.prepare_disc_fn, nullptr);
    EXPECT_EQ(none.generate_button_label, nullptr);
}

// What a title that plays 4:3 and 16:9 only, without rollback, changes in the caps.
void title_profile_caps() {
    static const DOZUreNetplayProfile profile = [] {
        DOZUreNetplayProfile p{};
        p.id = "caps.title";
        p.version = "1";
        p.aspect_modes = 1u | 2u;
        return p;
    }();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    KorviLauncherCSettings s{};
    const struct {
        int32_t view, num, den, agreed;  // agreed: the title's netplay aspect afterwards
    } views[] = {{1, 16, 9, 1}, {2, 4, 3, 0}, {1, 16, 9, 1}, {0, 4, 3, 0}};
    for (const auto& v : views) {
        s.view_mode = v.view;
        const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(&s);
        EXPECT_EQ(caps.aspect_num * 100 + caps.aspect_den, v.num * 100 + v.den) << "view " << v.view;
        EXPECT_EQ(psx_mod_netplay_aspect(), v.agreed) << "view " << v.view;
        EXPECT_EQ(caps.rollback, 0) << "view " << v.view;
    }

    // Peers that negotiate their mods: a title profile without a settings package plans no mods.
    g_netplay_content_negotiation = 1;
    g_lnch_mod_plan_error = "stale";
    const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(&s);
    EXPECT_EQ(caps.mod_count, 0);
    EXPECT_STREQ(caps.mod_plan_fp, "");
    EXPECT_EQ(g_lnch_mod_plan_error, "") << "the plan was built";
    g_netplay_content_negotiation = 0;
}

// The lobby room's caps from the launcher's settings, the settled BIOS choices and the back-end's switches; then what
// the title's netplay profile changes (its views, no rollback) and the mod plan only when it can be offered.
TEST(launch_netplay_caps, settings_switches_the_titles_views_and_the_mod_plan) {
    struct Case {
        const char* what;
        bool with_settings;
        int32_t view, turbo, skip_fmv, multitap_analog;  // settings
        int32_t delay, prediction, lobby_multitap, switches;  // back-end; switches: relay, relay host, TURN, 0/1
        bool hle, fast_boot;
        int32_t num, den, want_delay, want_prediction, want_multitap;
    };
    const Case cases[] = {
        {"16:9, loading options on", true, 1, 1, 1, 1, 6, 10, 0, 1, true, false, 16, 9, 6, 10, 1},
        {"21:9, clamped low", true, 2, 0, 0, 0, 0, 1, 1, 0, false, true, 21, 9, 2, 2, 0},
        {"view 0, clamped high", true, 0, 0, 1, 0, 25, 17, 1, 1, true, true, 4, 3, 20, 16, 0},
        {"unknown view", true, 7, 1, 0, 0, 20, 16, 0, 0, false, false, 4, 3, 20, 16, 0},
        {"no settings: the lobby's multitap", false, 1, 1, 1, 0, 3, 3, 1, 0, true, false, 4, 3, 3, 3, 1},
    };
    g_netplay_content_negotiation = 0;
    g_lnch_rollback = 1;
    for (const Case& c : cases) {
        KorviLauncherCSettings s{};
        s.view_mode = c.view;
        s.turbo_loads = c.turbo;
        s.skip_fmv = c.skip_fmv;
        s.multitap_analog = c.multitap_analog;
        g_lnch_lobby_input_delay = c.delay;
        g_lnch_lobby_input_prediction = c.prediction;
        g_lnch_lobby_multitap_analog = c.lobby_multitap;
        g_lnch_force_input_relay = g_lnch_relay_host = g_lnch_force_turn = c.switches;
        g_lnch_guest_memcard = c.switches ? 7 : 0;
        g_lnch_session_bios_hle = c.hle;
        g_lnch_session_fast_boot = c.fast_boot;
        const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(c.with_settings ? &s : nullptr);
        EXPECT_EQ(caps.valid, 1) << c.what;
        EXPECT_EQ(caps.aspect_num, c.num) << c.what;
        EXPECT_EQ(caps.aspect_den, c.den) << c.what;
        EXPECT_EQ(caps.turbo_loads, c.with_settings ? c.turbo : 0) << c.what;
        EXPECT_EQ(caps.auto_skip_fmv, c.with_settings ? c.skip_fmv : 0) << c.what;
        EXPECT_EQ(caps.input_delay, c.want_delay) << c.what;
        EXPECT_EQ(caps.input_prediction, c.want_prediction) << c.what;
        EXPECT_EQ(caps.multitap_analog, c.want_multitap) << c.what;
        EXPECT_EQ(caps.force_input_relay, c.switches) << c.what;
        EXPECT_EQ(caps.relay_host, c.switches) << c.what;
        EXPECT_EQ(caps.force_turn, c.switches) << c.what;
        EXPECT_EQ(caps.relay_via_ice, 0) << c.what;
        EXPECT_EQ(caps.guest_memcard, c.switches) << c.what;
        EXPECT_EQ(caps.guest_memcard_active, 0) << c.what;
        EXPECT_EQ(caps.bios_hle, c.hle ? 1 : 0) << c.what;
        EXPECT_EQ(caps.fast_boot, c.fast_boot ? 1 : 0) << c.what;
        EXPECT_EQ(caps.rollback, 1) << c.what;
        EXPECT_EQ(caps.mod_count, 0) << c.what;
    }

    // A title's profile stays registered for the rest of a process: what it changes runs in a child of its own.
    EXPECT_EQ(vexlan_test::in_child([] {
                  title_profile_caps();
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
}

}  // namespace
