// Mods in a running session: a package archive with a guarded code patch and a plugin is installed into the mods
// folder beside the executable, and a headless session of a guest program shows the patched behaviour on the guest's
// console and the plugin's work in its counters. A patch whose guard does not match leaves the game as it was, a
// selection that cannot be played stops the launch, and mods that are installed but switched off change nothing.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/host_config.h"
#include "host/host_globals.h"
#include "host/host_session.h"
#include "host/host_startup.h"
#include "host/savestate.h"
#include "mods/mod_packages.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_scope.h"
#include "fake_gpu_services.h"
#include "fake_netplay_start.h"
#include "scoped_state.h"
#include "replay_fixture.h"
#include "base/crc32.h"
#include "runtime/bus/memory.h"
#include "runtime/mod_sites.h"
#include "runtime/psx_cycles.h"
#include "test_support.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBonusImmediate = 0x5A17;

// The plugin, built as a shared object the way a title's plugins are built outside the program: it registers itself
// when loaded, counts the vblanks it sees and reads its feature's option at activation.
const char* const kPluginSource = R"(
#include <stdint.h>
#include <string.h>
int psx_mod_register_vblank_plugin(const char* id, void (*fn)(void));
int psx_mod_register_activation_plugin(const char* id, void (*fn)(void));
void psx_mod_counter_add(const char* name, uint32_t delta);
int psx_mod_current_option_value(const char* option, char* dst, uint32_t dst_len);
static void vblank(void) { psx_mod_counter_add("test.plugin.vblanks", 1); }
static void activate(void) {
    char level[16];
    if (psx_mod_current_option_value("level", level, sizeof level) && strcmp(level, "3") == 0)
        psx_mod_counter_add("test.plugin.level3", 1);
}
__attribute__((constructor)) void test_session_counter_register(void) {
    psx_mod_register_vblank_plugin("test.session.counter", vblank);
    psx_mod_register_activation_plugin("test.session.counter", activate);
}
)";

// The library is loaded once, as the product loads a plugin; a later case registers it again, the registry having
// been put back to its start before the case.
void load_plugin_once() {
    static void* library_handle = nullptr;
    if (library_handle) {
        auto again = reinterpret_cast<void (*)(void)>(dlsym(library_handle, "test_session_counter_register"));
        ASSERT_NE(again, nullptr) << dlerror();
        again();
        return;
    }
    const fs::path dir = vexlan_test::temp_dir("mod_session_plugin");
    const fs::path source = dir / "plugin.c", library = dir / "plugin.so";
    vexlan_test::write_file(source, std::vector<uint8_t>(kPluginSource, kPluginSource + std::strlen(kPluginSource)));
    const auto built = vexlan_test::run_command(std::string(VEXLAN_C_COMPILER) + " -shared -fPIC -o " +
                                                library.string() + " " + source.string() + " 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;
    library_handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(library_handle, nullptr) << dlerror();
}

std::string guest(const char* name) { return (vexlan_test::guest_dir() / (std::string(name) + ".exe")).string(); }

// Guest address and bytes of the instruction that loads the bonus value.
struct Site {
    uint32_t address = 0;
    std::vector<uint8_t> word;
};
Site bonus_site() {
    const std::vector<uint8_t> exe = vexlan_test::read_file(guest("mod_target"));
    const uint32_t text = uint32_t(exe[0x18]) | uint32_t(exe[0x19]) << 8 | uint32_t(exe[0x1A]) << 16 |
                          uint32_t(exe[0x1B]) << 24;
    Site site;
    for (size_t at = 0x800; at + 4 <= exe.size(); at += 4) {
        const uint32_t w = uint32_t(exe[at]) | uint32_t(exe[at + 1]) << 8 | uint32_t(exe[at + 2]) << 16 |
                           uint32_t(exe[at + 3]) << 24;
        if ((w & 0xFFE0FFFFu) != (0x24000000u | kBonusImmediate)) continue;  // addiu rt, zero, 0x5A17
        EXPECT_EQ(site.address, 0u) << "the bonus instruction twice";
        site.address = text + uint32_t(at - 0x800);
        site.word.assign(exe.begin() + long(at), exe.begin() + long(at) + 4);
    }
    EXPECT_NE(site.address, 0u) << "no bonus instruction in the program";
    return site;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// The package: a feature (on by default) with a guarded patch of the bonus instruction to load 0x2A instead, and the
// plugin with an option it reads.
std::vector<uint8_t> package_archive(const Site& site, const std::vector<uint8_t>& guard) {
    std::vector<uint8_t> patched = site.word;
    patched[0] = 0x2A;
    patched[1] = 0x00;
    const std::string manifest =
        "format_version = 11\nid = \"test.bonus\"\nversion = \"1.0.0\"\nname = \"Bonus\"\n\n"
        "[[target]]\ngame_id = \"GAME\"\n"
        "[[feature]]\nid = \"bonus\"\nname = \"Bonus\"\ndefault_enabled = true\n"
        "[[option]]\nfeature = \"bonus\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\ndefault = 3\n"
        "min = 1\nmax = 9\n"
        "[[patch]]\nfeature = \"bonus\"\ntarget = \"main_exe\"\naddress = " + std::to_string(site.address) +
        "\nexpected = \"" + hex(guard) + "\"\nreplace = \"" + hex(patched) + "\"\n"
        "[[plugin]]\nfeature = \"bonus\"\nid = \"test.session.counter\"\n";
    return vexlan_test::build_zip({{"manifest.toml", manifest, true}});
}

// Installs the archive into <dir>/mods as the launcher does, and leaves the feature as `enabled`.
void install(const fs::path& dir, const std::vector<uint8_t>& archive, bool enabled = true) {
    const fs::path zip = dir / "bonus.dozure";
    vexlan_test::write_file(zip, archive);
    VexlanV4::ModPackageManager manager(dir / "mods");
    std::string id, version, error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    ASSERT_TRUE(manager.install_archive(zip, &id, &version, &error)) << error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    ASSERT_TRUE(manager.select_version(id, version, &error)) << error;
    ASSERT_TRUE(manager.set_feature_enabled(id, "bonus", enabled, &error)) << error;
    ASSERT_TRUE(manager.save_state(&error)) << error;
}

struct SessionRun {
    int status = 0;
    std::string out, err;
    uint64_t cycles = 0;  // of the guest, at the end
    uint32_t ram_crc = 0;
    std::map<std::string, uint64_t> counters;
    uint64_t counter(const std::string& name) const {
        const auto found = counters.find(name);
        return found == counters.end() ? 0 : found->second;
    }
};

SessionRun run_session(const fs::path& dir, bool netplay = false, const fs::path& game_toml = {}) {
    unsetenv("PSX_MAX_FRAMES");
    HostStartupState st = vexlan_test::guest_session(dir.string(), "mod_target");
    st.game_id = "GAME";
    if (!game_toml.empty()) {
        // What start-up does before the first session: game.toml's sites are installed from here.
        st.game_config_path = game_toml.string();
        EXPECT_EQ(host_load_configuration(st), 0);
    }
    st.cmd.netplay.enabled = netplay ? 1 : 0;
    const vexlan_test::CapturedSession run = vexlan_test::run_headless_session(st);
    SessionRun r;
    r.status = run.status;
    r.out = run.out;
    r.err = run.err;
    r.cycles = psx_cycle_count;
    r.ram_crc = crc32_compute(g_psx_ram, g_psx_ram_size);
    const char* names[128];
    uint64_t counts[128];
    const int n = psx_mod_counters_snapshot(names, counts, nullptr, 128, nullptr);
    for (int i = 0; i < n && i < 128; ++i) r.counters[names[i]] = counts[i];
    return r;
}

std::vector<std::string> tty_lines(const std::string& output) {
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = output.find("tty: ", at)) != std::string::npos) {
        const size_t end = output.find('\n', at);
        lines.push_back(output.substr(at, end - at));
        at = end;
    }
    return lines;
}

}  // namespace

TEST(mod_runtime_session, an_installed_package_patches_the_game_and_its_plugin_runs_every_frame) {
    load_plugin_once();
    const Site site = bonus_site();
    const fs::path dir = vexlan_test::temp_dir("mod_session_applied");
    install(dir, package_archive(site, site.word));
    const SessionRun r = run_session(dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("bonus 0000002A\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("done\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("vexlan: applied mod plan " + VexlanV4::mod_runtime_fingerprint() + "\n"), std::string::npos)
        << r.out;
    EXPECT_GT(r.counter("test.plugin.vblanks"), 2u);
    EXPECT_EQ(r.counter("test.plugin.level3"), 1u);  // activated once, with the option's default
}

TEST(mod_runtime_session, refused_mods_leave_the_game_as_it_was) {
    load_plugin_once();
    const Site site = bonus_site();
    std::vector<uint8_t> wrong_guard = site.word;
    wrong_guard[0] ^= 1;
    {
        SCOPED_TRACE("guard");
        const fs::path dir = vexlan_test::temp_dir("mod_session_guard");
        install(dir, package_archive(site, wrong_guard));
        const SessionRun r = run_session(dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("bonus 00005A17\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(expected-byte guard failed; booting unmodified)"), std::string::npos) << r.err;
    }
    {
        SCOPED_TRACE("unplayable selection");
        // Two packages patching the same byte differently: the selection does not resolve, nothing runs.
        const fs::path dir = vexlan_test::temp_dir("mod_session_unplayable");
        install(dir, package_archive(site, site.word));
        const std::string manifest_id = "test.bonus";
        VexlanV4::ModPackageManager manager(dir / "mods");
        std::string error;
        ASSERT_TRUE(manager.scan(&error)) << error;
        const fs::path second = dir / "mods" / "installed" / "test.clash" / "1.0.0";
        fs::create_directories(second);
        const std::vector<uint8_t> bytes =
            vexlan_test::read_file(manager.selected_package(manifest_id)->folder / "manifest.toml");
        std::string text(bytes.begin(), bytes.end());
        text.replace(text.find("id = \"test.bonus\""), 17, "id = \"test.clash\"");
        text.replace(text.find("replace = \"2a"), 13, "replace = \"2b");
        text.erase(text.find("[[plugin]]"));
        vexlan_test::write_file(second / "manifest.toml", std::vector<uint8_t>(text.begin(), text.end()));
        const SessionRun r = run_session(dir);
        EXPECT_EQ(r.status, 1);
        // (The second session of this process is a relaunch.)
        EXPECT_NE(r.err.find("vexlan: cannot relaunch with selected mods: test.clash/bonus collides at"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("bonus 0000"), std::string::npos) << "the game ran";
    }
}

TEST(mod_runtime_session, switched_off_mods_change_nothing) {
    load_plugin_once();
    const Site site = bonus_site();
    const SessionRun plain = run_session(vexlan_test::temp_dir("mod_session_none"));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const fs::path dir = vexlan_test::temp_dir("mod_session_off");
    install(dir, package_archive(site, site.word), false);
    const SessionRun off = run_session(dir);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.err.find("bonus 00005A17\n"), std::string::npos) << off.err;
    EXPECT_EQ(tty_lines(off.err), tty_lines(plain.err));
    EXPECT_EQ(off.cycles, plain.cycles);
    EXPECT_EQ(off.ram_crc, plain.ram_crc);
    EXPECT_EQ(off.counter("test.plugin.vblanks"), plain.counter("test.plugin.vblanks"));
}

TEST(mod_runtime_session, a_match_plays_the_players_mods_only_when_peers_negotiate_them) {
    load_plugin_once();
    const Site site = bonus_site();
    const fs::path dir = vexlan_test::temp_dir("mod_session_netplay");
    install(dir, package_archive(site, site.word));
    struct Case {
        bool negotiation;
        const char* bonus;
        bool plugin_runs;
    };
    // Without negotiation a match keeps only what changes this player's own view: a code patch and a plugin of the
    // simulation are left out. With it (and no lobby room) the player's verified plan is played under its portable
    // fingerprint; either way the player's own selection is back after the match.
    for (const Case& c : {Case{false, "bonus 00005A17\n", false}, Case{true, "bonus 0000002A\n", true}}) {
        SCOPED_TRACE(c.negotiation);
        VexlanV4::mod_runtime_set_netplay_content_negotiation(c.negotiation);
        vexlan_fake::netplay_start = vexlan_fake::NetplayStartSpy{};
        const SessionRun r = run_session(dir, true);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(vexlan_fake::netplay_start.started.size(), 1u);
        EXPECT_NE(r.err.find(c.bonus), std::string::npos) << r.err;
        const std::string plan = VexlanV4::mod_runtime_plan_fingerprint_portable();
        ASSERT_EQ(plan.size(), 64u);
        EXPECT_EQ(r.out.find("vexlan: applied mod plan " + plan + "\n") != std::string::npos, c.negotiation) << r.out;
        EXPECT_EQ(r.counter("test.plugin.vblanks") > 0, c.plugin_runs);
        EXPECT_EQ(VexlanV4::mod_runtime_session_plan_fp(), "") << "the match's plan ends with the match";
        EXPECT_TRUE(VexlanV4::mod_runtime_manager().feature_enabled("test.bonus", "bonus"));
    }
    VexlanV4::mod_runtime_set_netplay_content_negotiation(false);
}

namespace {

constexpr uint32_t kImmediateSlot = 5;
uint32_t g_pick = 0;          // the value the immediate plugin picks at activation
int g_pick_accepted = -1;     // what the selector call answered

// game.toml for the program with the bonus instruction as an immediate site (value 1 of slot 5 loads 0x2A), whose
// matches play the players' negotiated mods.
fs::path immediate_game_toml(const fs::path& dir, const Site& site) {
    const uint32_t word = uint32_t(site.word[0]) | uint32_t(site.word[1]) << 8 | uint32_t(site.word[2]) << 16 |
                          uint32_t(site.word[3]) << 24;
    char sites[160];
    std::snprintf(sites, sizeof sites,
                  "[[mod_immediate.sites]]\naddress = \"0x%08X\"\nexpected = \"0x%08X\"\ngroup = %u\nvalues = [42]\n",
                  site.address, word, kImmediateSlot);
    const std::string text = "[rovivoiler]\nseeds = \"seeds.txt\"\n[netplay]\ncontent_negotiation = true\n"
                             "[game]\nname = \"Target\"\nid = \"GAME\"\nexe = \"" + guest("mod_target") + "\"\n" + sites;
    const fs::path path = dir / "game.toml";
    vexlan_test::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
}

// A package whose one plugin picks the value of slot 5 while it activates.
void install_immediate_picker(const fs::path& dir) {
    ASSERT_TRUE(VexlanV4::mod_register_activation_plugin("test.session.immediate", [] {
        g_pick_accepted = psx_mod_set_immediate_selector(kImmediateSlot, g_pick);
    }));
    const std::string manifest =
        "format_version = 11\nid = \"test.bonus\"\nversion = \"1.0.0\"\nname = \"Bonus\"\n\n"
        "[[target]]\ngame_id = \"GAME\"\n"
        "[[feature]]\nid = \"bonus\"\nname = \"Bonus\"\ndefault_enabled = true\n"
        "[[plugin]]\nfeature = \"bonus\"\nid = \"test.session.immediate\"\n";
    install(dir, vexlan_test::build_zip({{"manifest.toml", manifest, true}}));
}

}  // namespace

// The selector a plugin picks while it activates patches the site game.toml names; a save state made with it is not
// offered to a session without it; a match refuses a non-zero selector before the game runs.
TEST(mod_runtime_session, an_immediate_site_takes_the_value_a_plugin_picks_offline_only) {
    const Site site = bonus_site();
    const fs::path dir = vexlan_test::temp_dir("mod_session_immediate");
    const fs::path game = immediate_game_toml(dir, site);
    install_immediate_picker(dir);
    const std::vector<uint8_t> state = {'s', 't', 'a', 't', 'e'};
    struct Case {
        uint32_t pick;
        const char* bonus;
        int has_state;  // the slot written by the first case is offered
    };
    const Case cases[] = {{1, "bonus 0000002A\n", 0}, {0, "bonus 00005A17\n", 0}, {1, "bonus 0000002A\n", 1}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        g_pick = c.pick;
        g_pick_accepted = -1;
        const SessionRun r = run_session(dir, false, game);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(g_pick_accepted, 1) << "the activation window was open" << r.out << r.err;
        EXPECT_NE(r.err.find(c.bonus), std::string::npos) << r.err;
        EXPECT_EQ(savestate_slot_exists(1), c.has_state);
        if (i == 0) {
            ASSERT_EQ(savestate_write_slot(1, state.data(), state.size()), 1);
        }
    }

    g_pick = 1;
    g_pick_accepted = -1;
    const vexlan_test::Restore<int> match(vexlan_test::fake_netplay_active, 1);  // the match is up at session start
    const SessionRun online = run_session(dir, true, game);
    VexlanV4::mod_runtime_set_netplay_content_negotiation(false);
    EXPECT_NE(online.status, 0) << online.out << online.err;
    EXPECT_EQ(g_pick_accepted, 0);
    EXPECT_EQ(psx_mod_immediate_select(kImmediateSlot), 0u);
    EXPECT_NE(online.err.find("vexlan: immediate-selector enhancements are offline-only\n"), std::string::npos)
        << online.err;
    EXPECT_EQ(online.err.find("bonus "), std::string::npos) << "the game ran";
}
