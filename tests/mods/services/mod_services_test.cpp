// The services plugin code calls, against a committed plan: option values (stored and live) of the running
// plugin's feature, guest memory and code words, named commands, function replacements, and the interpreter's
// instruction and memory-address hooks, texture-pack switches and the widescreen and display forwards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "fake_gpu_services.h"
#include "fake_hd_textures.h"
#include "mod_package_fixture.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugin_services.h"
#include "mods/mod_runtime.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/exec_services.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "hw/spu/spu.h"
#include "runtime/bus/memory.h"
#include "scoped_state.h"
#include "test_support.h"

using namespace VexlanV4;

namespace {

std::vector<std::string> g_seen;

std::string option_now(const char* option) {
    char value[32];
    return psx_mod_current_option_value(option, value, sizeof value) ? value : "(none)";
}

// One package "pkg" with feature "f" (option "speed", integer 1..9, default 2; resource "data") served by the
// plugins `plugins`, committed and activated.
void start(const std::vector<std::string>& plugins) {
    const auto root = vexlan_test::fresh_mods_root("services");
    std::string tables =
        "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
        "[[option]]\nfeature = \"f\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\ndefault = 2\nmin = 1\n"
        "max = 9\n"
        "[[resource]]\nfeature = \"f\"\nid = \"data\"\nlabel = \"Data\"\n";
    for (const std::string& id : plugins) tables += "[[plugin]]\nfeature = \"f\"\nid = \"" + id + "\"\n";
    const auto folder = vexlan_test::write_mod_package(root, "installed", "pkg", "1.0.0",
                                                       vexlan_test::mod_manifest("pkg", "1.0.0", tables));
    vexlan_test::write_file(folder / "data.bin", {1, 2, 3});
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "GAME", 0x80010000u, {}, &error)) << error;
    ASSERT_TRUE(mod_runtime_manager().set_feature_resource_path("pkg", "f", "data", (folder / "data.bin").string(),
                                                                &error))
        << error;
    ASSERT_TRUE(mod_runtime_commit({}, &error)) << error;
    mod_runtime_activate_plugins();
    ASSERT_EQ(mod_runtime_activation_error(), nullptr);
}

// An option-changed callback's answer, noted in g_seen.
int heard(const char* plugin, const char* value, bool took) {
    g_seen.push_back(std::string(plugin) + " " + value + (took ? " took" : " refused"));
    return took ? 1 : 0;
}

struct services : ::testing::Test {
    void SetUp() override {
        vexlan_test::boot_bus();
        g_seen.clear();
    }
};

using mod_live_options = services;

TEST_F(mod_live_options, plugins_read_the_plan_value_until_a_live_change_that_a_plugin_takes) {
    static const bool registered = [] {
        return mod_register_activation_plugin("test.live.reader", [] { g_seen.push_back("at start " + option_now("speed")); }) &&
               psx_mod_register_option_changed_plugin("test.live.reader", [](const char* option, const char* value) {
                   g_seen.push_back(std::string("changed ") + option + "=" + value + " reads " + option_now(option));
                   return 1;
               }) &&
               mod_register_vblank_plugin("test.live.quiet", [] {});
    }();
    ASSERT_TRUE(registered);
    start({"test.live.reader"});
    EXPECT_EQ(g_seen, std::vector<std::string>{"at start 2"});
    char value[8];
    EXPECT_EQ(psx_mod_option_value("pkg", "f", "speed", value, sizeof value), 1);
    EXPECT_STREQ(value, "2");
    EXPECT_EQ(psx_mod_option_value("pkg", "f", "speed", value, 1), 0);  // no room for the NUL
    EXPECT_STREQ(value, "");
    EXPECT_EQ(psx_mod_current_option_value("speed", value, sizeof value), 0);  // outside plugin code

    EXPECT_EQ(psx_mod_option_live_capable("pkg", "f"), 1);
    EXPECT_EQ(psx_mod_set_option_live("pkg", "f", "speed", "7"), 1);
    EXPECT_EQ(g_seen.back(), "changed speed=7 reads 7");
    EXPECT_EQ(psx_mod_option_value("pkg", "f", "speed", value, sizeof value), 1);
    EXPECT_STREQ(value, "7");
    EXPECT_EQ(psx_mod_set_option_live("pkg", "other", "speed", "3"), 0);
    EXPECT_EQ(psx_mod_set_option_live(nullptr, "f", "speed", "3"), 0);

    // A new plan forgets live values.
    std::string error;
    ASSERT_TRUE(mod_runtime_commit({}, &error)) << error;
    EXPECT_EQ(psx_mod_option_value("pkg", "f", "speed", value, sizeof value), 1);
    EXPECT_STREQ(value, "2");

    // A feature whose plugins took no callback: nothing is stored.
    start({"test.live.quiet"});
    EXPECT_EQ(psx_mod_option_live_capable("pkg", "f"), 0);
    EXPECT_EQ(psx_mod_set_option_live("pkg", "f", "speed", "9"), 0);
    EXPECT_EQ(psx_mod_option_value("pkg", "f", "speed", value, sizeof value), 1);
    EXPECT_STREQ(value, "2");
}

// Two plugins serve the feature; each may refuse a value. A value nobody takes leaves the option as it was (an
// earlier live value or the plan's), and every callback hears every change.
TEST_F(mod_live_options, a_value_every_plugin_refuses_keeps_the_old_one) {
    static const bool registered =
        mod_register_vblank_plugin("test.live.small", [] {}) && mod_register_vblank_plugin("test.live.three", [] {}) &&
        psx_mod_register_option_changed_plugin(
            "test.live.small",
            [](const char*, const char* value) {
                if (value[0] == '!') throw std::runtime_error("no such speed");
                return heard("small", value, value[0] < '5');
            }) &&
        psx_mod_register_option_changed_plugin(
            "test.live.three", [](const char*, const char* value) { return heard("three", value, value[0] == '3'); });
    ASSERT_TRUE(registered);
    start({"test.live.small", "test.live.three"});
    struct Case {
        const char* value;
        int result;
        const char* reads;
    };
    const Case cases[] = {
        {"3", 1, "3"},  // both take it
        {"4", 1, "4"},  // one takes it
        {"8", 0, "4"},  // nobody: the earlier live value again
    };
    char value[8];
    for (const Case& c : cases) {
        g_seen.clear();
        EXPECT_EQ(psx_mod_set_option_live("pkg", "f", "speed", c.value), c.result) << c.value;
        EXPECT_EQ(psx_mod_option_value("pkg", "f", "speed", value, sizeof value), 1);
        EXPECT_STREQ(value, c.reads) << c.value;
        EXPECT_EQ(g_seen.size(), 2u) << "both plugins hear " << c.value;
    }
    // A match refuses the change of a feature that is not host-only, before any plugin hears it.
    {
        const vexlan_test::Restore<int> match(vexlan_test::fake_netplay_active, 1);
        g_seen.clear();
        EXPECT_EQ(psx_mod_set_option_live("pkg", "f", "speed", "3"), -1);
        EXPECT_TRUE(g_seen.empty());
    }
    // A callback that throws: the exception goes on, the option keeps its value and no plugin is left running.
    EXPECT_THROW(psx_mod_set_option_live("pkg", "f", "speed", "!"), std::runtime_error);
    EXPECT_EQ(psx_mod_option_value("pkg", "f", "speed", value, sizeof value), 1);
    EXPECT_STREQ(value, "4");
    EXPECT_EQ(psx_mod_current_option_value("speed", value, sizeof value), 0) << "outside plugin code again";

    std::string error;
    ASSERT_TRUE(mod_runtime_commit({}, &error)) << error;
    EXPECT_EQ(psx_mod_set_option_live("pkg", "f", "speed", "9"), 0);
    EXPECT_EQ(psx_mod_option_value("pkg", "f", "speed", value, sizeof value), 1);
    EXPECT_STREQ(value, "2") << "no live value before: the plan's";
}

using mod_services_guest = services;

TEST_F(mod_services_guest, plugins_read_and_write_guest_memory_and_code_and_their_resources) {
    static const bool registered = mod_register_activation_plugin("test.svc.memory", [] {
        psx_mod_write_word(0x80030000u, 0x11223344u);
        psx_mod_write_half(0x80030004u, 0xBEEF);
        psx_mod_write_byte(0x80030006u, 0x5A);
        psx_mod_write_code_word(0x80030010u, 0x24020001u);
        g_seen.push_back(std::to_string(psx_mod_read_word(0x80030000u)) + " " +
                         std::to_string(psx_mod_read_half(0x80030002u)) + " " +
                         std::to_string(psx_mod_read_byte(0x80030006u)));
        char path[512];
        g_seen.push_back(psx_mod_current_resource_path("data", path, sizeof path) ? std::string(path) : "(none)");
        uint64_t address = 0, size = 0;
        g_seen.push_back(std::to_string(psx_mod_current_resource_bytes("data", &address, &size)));
        g_seen.push_back(std::to_string(psx_mod_current_resource_path("nothing", path, sizeof path)));
    });
    ASSERT_TRUE(registered);
    start({"test.svc.memory"});
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[0], std::to_string(0x11223344u) + " " + std::to_string(0x1122u) + " 90");
    EXPECT_NE(g_seen[1].find("data.bin"), std::string::npos) << g_seen[1];
    EXPECT_EQ(g_seen[2], "0");  // chosen by path: not loaded in memory
    EXPECT_EQ(g_seen[3], "0");
    EXPECT_EQ(psx_read_word(0x80030004u) & 0xFFFFFF, 0x5ABEEFu);
    EXPECT_EQ(psx_read_word(0x80030010u), 0x24020001u);
    EXPECT_TRUE(dirty_ram_is_dirty(0x00030010u)) << "a code word must not run from an old compiled form";
    EXPECT_NE(psx_mod_alloc_guest_memory(64, 16), 0u);
    // Outside plugin code there is no running feature.
    char path[64];
    EXPECT_EQ(psx_mod_current_resource_path("data", path, sizeof path), 0);
}

using mod_services_commands = services;

int echo(const char* args, char* reply, uint32_t size) {
    std::snprintf(reply, size, "echo:%s", args);
    return 7;
}
int other(const char*, char* reply, uint32_t size) {
    std::snprintf(reply, size, "other");
    return 8;
}

TEST_F(mod_services_commands, commands_by_name_with_bounded_replies_and_sixteen_slots) {
    char reply[64] = "stale";
    EXPECT_EQ(psx_mod_run_command("none", "", reply, sizeof reply), -1);
    EXPECT_STREQ(reply, "");
    const std::string longest(63, 'n'), too_long(64, 'n');
    EXPECT_EQ(psx_mod_register_command(too_long.c_str(), echo), 0);
    EXPECT_EQ(psx_mod_register_command(longest.c_str(), echo), 1);
    EXPECT_EQ(psx_mod_register_command("", echo), 0);
    EXPECT_EQ(psx_mod_register_command("x", nullptr), 0);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(psx_mod_register_command(("c" + std::to_string(i)).c_str(), echo), 1);
    EXPECT_EQ(psx_mod_register_command("c16", echo), 0);        // a 17th name
    EXPECT_EQ(psx_mod_register_command("c3", other), 1);        // an existing one is replaced
    EXPECT_EQ(psx_mod_run_command("c3", "a", reply, sizeof reply), 8);
    EXPECT_STREQ(reply, "other");
    EXPECT_EQ(psx_mod_run_command("c1", nullptr, reply, sizeof reply), 7);
    EXPECT_STREQ(reply, "echo:");
    EXPECT_EQ(psx_mod_run_command("c1", "abcdef", reply, 4), 7);
    EXPECT_STREQ(reply, "ech");
    EXPECT_EQ(psx_mod_run_command("c1", "abc", reply, 1), 7);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(psx_mod_run_command("c1", "abc", reply, 0), -1);
    EXPECT_EQ(psx_mod_run_command("c99", "abc", reply, sizeof reply), -1);
}

using mod_hooks_replacements = services;

int handled(CPUState* cpu, uint32_t address) {
    g_seen.push_back("handled " + std::to_string(psx_mod_function_replacement_depth()));
    cpu->gpr[2] = address;
    return 1;
}
int declined(CPUState*, uint32_t) {
    g_seen.push_back("declined " + std::to_string(psx_mod_function_replacement_depth()));
    return 0;
}

TEST_F(mod_hooks_replacements, a_replacement_handles_its_function_or_leaves_it_to_the_guest) {
    psx_mod_clear_function_replacements();
    EXPECT_EQ(psx_mod_set_function_replacement(0, handled), 0);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80040002u, handled), 0);
    ASSERT_EQ(psx_mod_set_function_replacement(0x80040000u, declined), 1);
    ASSERT_EQ(psx_mod_set_function_replacement(0x00040000u, handled), 1);  // the same entry: replaced
    EXPECT_EQ(g_psx_mod_function_replacements, 1) << "the interpreter asks only while some are set";
    CPUState cpu{};
    cpu.pc = 0x1234;
    cpu.gpr[31] = 0x80050000u;
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0xA0040000u), 1);
    EXPECT_EQ(cpu.pc, 0x80050000u);
    EXPECT_EQ(cpu.gpr[2], 0xA0040000u);

    ASSERT_EQ(psx_mod_set_function_replacement(0x80040000u, declined), 1);
    cpu.pc = 0x1234;
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80040000u), 0);
    EXPECT_EQ(cpu.pc, 0x1234u);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"handled 1", "declined 1"}));
    EXPECT_EQ(psx_mod_function_replacement_depth(), 0);

    // 64 addresses at most; removing one moves the last into its place.
    for (uint32_t i = 1; i < 64; ++i) ASSERT_EQ(psx_mod_set_function_replacement(0x80040000u + 4 * i, declined), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80041000u, declined), 0);
    EXPECT_EQ(g_psx_mod_function_replacements, 64);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80040004u, handled), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80040000u, nullptr), 1);
    EXPECT_EQ(g_psx_mod_function_replacements, 63);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80041000u, declined), 1);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80040000u), 0);
    psx_mod_clear_function_replacements();
    EXPECT_EQ(g_psx_mod_function_replacements, 0);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80040004u), 0);
}

using mod_hooks_instructions = services;

TEST_F(mod_hooks_instructions, hooks_run_only_on_the_code_they_were_written_for) {
    static const bool registered = [] {
        return mod_register_instruction_plugin("test.hooks.insn", 0x80060000u, 0x24020005u,
                                               [](CPUState* cpu, uint32_t pc) {
                                                   g_seen.push_back("insn " + std::to_string(pc));
                                                   cpu->gpr[0] = 99;  // r0 stays zero whatever a hook does
                                                   g_seen.push_back(std::to_string(psx_mod_finish_function(cpu)));
                                               }) &&
               mod_register_memory_address_plugin("test.hooks.insn", 0x80060004u, 0x8C430000u,
                                                  [](const CPUState*, uint32_t, uint32_t, uint32_t address) {
                                                      return address + 0x100;
                                                  }) &&
               mod_register_memory_address_plugin("test.hooks.insn2", 0x80060004u, 0x8C430000u,
                                                  [](const CPUState*, uint32_t, uint32_t, uint32_t address) {
                                                      return address + 2;  // another alignment: refused
                                                  });
    }();
    ASSERT_TRUE(registered);
    psx_write_word(0x80060000u, 0x24020005u);
    psx_write_word(0x80060004u, 0x8C430000u);
    start({"test.hooks.insn", "test.hooks.insn2"});
    EXPECT_EQ(g_psx_mod_instruction_hooks, 3);
    CPUState cpu{};
    cpu.pc = 0x80060000u;
    psx_mod_instruction(&cpu, 0xA0060000u, 0x24020005u);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"insn " + std::to_string(0xA0060000u), "0"}));
    EXPECT_EQ(cpu.gpr[0], 0u);
    psx_mod_instruction(&cpu, 0x80060000u, 0x24020006u);  // another word at the address
    psx_write_word(0x80060000u, 0x24020007u);
    psx_mod_instruction(&cpu, 0x80060000u, 0x24020005u);  // the code in memory changed
    EXPECT_EQ(g_seen.size(), 2u);

    const char* names[128];
    uint64_t counts[128];
    const auto bad_alignment = [&] {
        const int n = psx_mod_counters_snapshot(names, counts, nullptr, 128, nullptr);
        for (int i = 0; i < n && i < 128; ++i)
            if (std::string(names[i]) == "mod.memory_address.bad_alignment") return counts[i];
        return uint64_t{0};
    };
    EXPECT_EQ(psx_mod_memory_address(&cpu, 0x80060004u, 0x8C430000u, 0x80070000u), 0x80070100u);
    EXPECT_EQ(bad_alignment(), 1u);
    EXPECT_EQ(psx_mod_memory_address(&cpu, 0x80060008u, 0x8C430000u, 0x80070000u), 0x80070000u);
}

TEST_F(mod_hooks_instructions, an_instruction_hook_that_moves_the_program_counter_ends_the_run) {
    static const bool registered = mod_register_instruction_plugin(
        "test.hooks.jump", 0x80060010u, 0x00000000u, [](CPUState* cpu, uint32_t) { cpu->pc += 8; });
    ASSERT_TRUE(registered);
    psx_write_word(0x80060010u, 0);
    start({"test.hooks.jump"});
    CPUState cpu{};
    cpu.pc = 0x80060010u;
    EXPECT_EXIT(psx_mod_instruction(&cpu, 0x80060010u, 0), ::testing::ExitedWithCode(1),
                "mod plugin test.hooks.jump changed the program counter in an instruction hook at 0x80060010");
}

using mod_services_textures = services;

std::vector<std::string> g_pack_ids;  // what the texture plugin asks for at activation
std::string g_pack_results;

std::string run_captured(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    body();
    const std::string out = ::testing::internal::GetCapturedStdout();
    return out + ::testing::internal::GetCapturedStderr();
}

TEST_F(mod_services_textures, the_running_feature_switches_its_pack_folder_and_the_session_answers_dump_and_reload) {
    static const bool registered = mod_register_activation_plugin("test.svc.texture", [] {
        for (const std::string& id : g_pack_ids)
            g_pack_results += std::to_string(psx_mod_set_hd_texture_pack(id.c_str(), 1, 0));
    });
    ASSERT_TRUE(registered);
    vexlan_test::fake_hd_calls.clear();
    vexlan_test::fake_hd_root.clear();
    vexlan_test::fake_hd_error.clear();
    g_pack_results.clear();

    // A resource the feature does not have, then its pack folder resource.
    g_pack_ids = {"missing", "data"};
    std::string output = run_captured([] { start({"test.svc.texture"}); });
    EXPECT_EQ(g_pack_results, "01");
    const std::string folder = mod_runtime_manager().feature_resource_path("pkg", "f", "data").string();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(output.find("vexlan: HD textures require a selected pack folder\n"), std::string::npos) << output;
    EXPECT_NE(output.find("vexlan: HD textures: " + folder + " (replacements on, dumping off)\n"), std::string::npos)
        << output;
    // Activation ends the last session's pack before the plugin chooses its own.
    EXPECT_EQ(vexlan_test::fake_hd_calls, (std::vector<std::string>{"shutdown", "configure " + folder + " 1 0"}));

    // The active session takes dump switches and reloads.
    EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 1);
    EXPECT_EQ(vexlan_test::fake_hd_dump, 1);
    EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 1);
    vexlan_test::fake_hd_error = "pack index broken";
    output = run_captured([] { EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0); });
    EXPECT_EQ(output, "vexlan: HD textures: pack index broken\n");

    // The engine refuses the folder: the plugin hears 0 and the player the engine's reason.
    g_pack_results.clear();
    g_pack_ids = {"data"};
    output = run_captured([] { start({"test.svc.texture"}); });
    EXPECT_EQ(g_pack_results, "0");
    EXPECT_NE(output.find("vexlan: HD textures: pack index broken\n"), std::string::npos) << output;

    // Without a session neither dumping nor reloading does anything, and outside plugin code there is no folder.
    vexlan_test::fake_hd_error.clear();
    vexlan_test::fake_hd_root.clear();
    vexlan_test::fake_hd_calls.clear();
    EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0);
    output = run_captured([] {
        EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0);
        EXPECT_EQ(psx_mod_set_hd_texture_pack("data", 1, 1), 0);
    });
    EXPECT_EQ(output, "vexlan: HD textures: No texture-pack session is active.\n"
                      "vexlan: HD textures require a selected pack folder\n");
    EXPECT_EQ(vexlan_test::fake_hd_calls, std::vector<std::string>{"reload"});
}

using mod_services_widescreen = services;

TEST_F(mod_services_widescreen, the_forwards_reach_the_widescreen_engine_and_the_display) {
    // Tags reach the engine unchanged: each packet is stored, tagged through the mod call, then made the executing
    // command, and the engine finds the tag (native wide, gameplay).
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_ws_tags_reset();
    const auto place = [](uint32_t addr, const std::vector<uint32_t>& words) {
        psx_write_word_raw(addr, uint32_t(words.size()) << 24 | 0xFFFFFF);
        for (size_t i = 0; i < words.size(); i++) psx_write_word_raw(addr + 4 + 4 * uint32_t(i), words[i]);
    };
    const auto execute = [](uint32_t addr, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); i++) g_gpu.gp0_cmd_buf[i] = words[i];
        g_gpu.gp0_cmd_source_addr = (addr + 4) & 0x1FFFFFFFu;
    };
    const std::vector<uint32_t> flat = {0x28FFFFFF, 0, 0x00000140, 0x00F00000, 0x00F00140};
    const std::vector<uint32_t> semi = {0x2AFFFFFF, 0, 0x00000140, 0x00F00000, 0x00F00140};
    const std::vector<uint32_t> shaded = {0x38FFFFFF, 0, 0xFF, 0x140, 0xFF, 0x00F00000, 0xFF, 0x00F00140};
    const std::vector<uint32_t> feedback = {0x66808080, 0x00100010, 0, 0x00080008};
    place(0x80100000u, flat);
    place(0x80100040u, semi);
    place(0x80100080u, shaded);
    place(0x801000C0u, feedback);
    psx_mod_tag_hud_primitive(0x80100000u, 2);
    psx_mod_tag_world_primitive(0x80100000u, 1);
    psx_mod_tag_screen_mask_quad(0x80100040u);
    psx_mod_tag_radial_screen_mask_quad(0x80100080u, 4.0f);
    psx_mod_tag_feedback_rect(0x801000C0u);
    execute(0x80100000u, flat);
    int32_t side = 0, world = 0;
    ASSERT_EQ(ws_executing_role(&side, &world), 1);
    EXPECT_EQ(side, 1);
    EXPECT_EQ(world, 1);
    execute(0x80100040u, semi);
    EXPECT_EQ(ws_executing_packet_tag(WsTagKind::screen_mask, nullptr), 1);
    execute(0x80100080u, shaded);
    float factor = 0;
    EXPECT_EQ(ws_executing_packet_tag(WsTagKind::radial_screen_mask, &factor), 1);
    EXPECT_EQ(factor, 4.0f);
    execute(0x801000C0u, feedback);
    EXPECT_EQ(ws_executing_packet_tag(WsTagKind::feedback_rect, nullptr), 1);
    g_gpu.gp0_cmd_source_addr = 0xFFFFFFFFu;
    gpu_ws_tags_reset();
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);

    // The view anchor reaches the display side: with a view placed by hand the native-wide cull margin covers both
    // sides' extra columns.
    gpu_write_gp1(0x08000001u);  // 320 wide
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(psx_mod_widescreen_x_margin(), 53);
    psx_mod_set_widescreen_view_anchor(1, -3);
    EXPECT_EQ(psx_mod_widescreen_x_margin(), 106);
    psx_mod_set_widescreen_view_anchor(0, 0);
    EXPECT_EQ(psx_mod_widescreen_x_margin(), 53);
    gpu_ws_configure(4, 3, 0, 0, 0);

    // Revealed columns: 16:9 native wide shows a sixth of the display width more on each side; projection none.
    gpu_write_gp1(0x00000000u);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_write_gp1(0x08000001u);  // 320 wide
    EXPECT_EQ(psx_mod_widescreen_view_x_margin(), 53);
    gpu_write_gp1(0x08000003u);  // 640 wide
    EXPECT_EQ(psx_mod_widescreen_view_x_margin(), 107);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_mod_widescreen_view_x_margin(), 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(psx_mod_widescreen_x_margin(), 0);

    psx_mod_set_adaptive_backdrop_preload(1);
    EXPECT_EQ(g_ws_bd_margin, -2);
    psx_mod_set_adaptive_backdrop_preload(0);
    EXPECT_EQ(g_ws_bd_margin, 0);

    // The GTE screen map answers only while tracking is on.
    EXPECT_EQ(psx_mod_set_gte_sxy_tracking(1), 1);
    EXPECT_EQ(psx_mod_set_gte_sxy_tracking(0), 0);
    EXPECT_EQ(psx_mod_gte_sxy_recent(10, 20), 0);

    // Display size follows the display mode the game sets.
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x08000001u);  // 320 wide
    EXPECT_EQ(psx_mod_display_width(), 320u);
    gpu_write_gp1(0x08000003u);  // 640 wide
    EXPECT_EQ(psx_mod_display_width(), 640u);
    gpu_write_gp1(0x08000027u);  // 640 x 480 interlaced
    EXPECT_EQ(psx_mod_display_height(), 2 * 240u);
}

using mod_services_machine = services;

TEST_F(mod_services_machine, host_writes_of_guest_ram_split_at_word_boundaries_and_stay_inside_ram) {
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const struct {
        uint32_t address;
        const uint8_t* data;
        uint32_t length;
        int result;
    } cases[] = {
        {0x80030001u, bytes, 9, 1},        // 3 bytes, a word, 2 bytes
        {0xA0030101u, bytes, 9, 1},        // uncached mirror
        {0x00030201u, bytes, 0, 1},        // nothing to write
        {0x00030201u, nullptr, 0, 1},
        {0x00030201u, nullptr, 4, 0},
        {0x801FFFFEu, bytes, 4, 0},        // runs past 2 MiB
        {0x801FFFFCu, bytes, 4, 1},
        {0x1F000000u, bytes, 4, 0},        // the mod arena is not main RAM
        {0xC0030000u, bytes, 4, 0},        // beyond the last mirror
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        for (uint32_t i = 0; i < 12; ++i) psx_host_write_byte(((c.address & 0x1FFFFFFFu) - 1 + i) | 0x80000000u, 0xEE);
        EXPECT_EQ(psx_mod_host_write_ram(c.address, c.data, c.length), c.result);
        const uint32_t at = (c.address & 0x1FFFFFFFu) | 0x80000000u;
        if (c.result && c.length) {
            EXPECT_EQ(psx_read_byte(at - 1), 0xEEu);
            for (uint32_t i = 0; i < c.length; ++i) EXPECT_EQ(psx_read_byte(at + i), c.data[i]) << i;
            if (at + c.length < 0x80200000u) {
                EXPECT_EQ(psx_read_byte(at + c.length), 0xEEu);
            }
        } else if (at < 0x80200000u - 4) {
            EXPECT_EQ(psx_read_byte(at), 0xEEu) << "a refused write changes nothing";
        }
    }
}

TEST_F(mod_services_machine, an_image_reaches_vram_and_sound_data_reaches_sound_ram) {
    gpu_init();
    spu_init();
    // Three pixels: two words, the last half unused.
    psx_host_write_word(0x80040000u, 0x22221111u);
    psx_host_write_word(0x80040004u, 0x44443333u);
    EXPECT_EQ(psx_mod_psyq_load_image(16, 8, 3, 1, 0x80040000u), 1);
    const uint16_t* vram = gpu_get_vram();
    EXPECT_EQ(vram[8 * 1024 + 16], 0x1111);
    EXPECT_EQ(vram[8 * 1024 + 17], 0x2222);
    EXPECT_EQ(vram[8 * 1024 + 18], 0x3333);
    EXPECT_EQ(vram[8 * 1024 + 19], 0x0000);
    EXPECT_EQ((gpu_read_gpustat() >> 29) & 3, 0u) << "a small image leaves DMA off";
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 8, 4, 0x80040000u), 1);
    EXPECT_EQ((gpu_read_gpustat() >> 29) & 3, 2u) << "16 words or more: DMA from the CPU to GP0 as LoadImage leaves it";
    const struct {
        uint32_t x, y, w, h, address;
    } refused[] = {
        {0, 0, 0, 1, 0x80040000u}, {0, 0, 1025, 1, 0x80040000u}, {0, 0, 1, 513, 0x80040000u},
        {1024, 0, 1, 1, 0x80040000u}, {0, 512, 1, 1, 0x80040000u}, {0, 0, 1, 1, 0x80040002u},
        {0, 0, 1024, 512, 0x801F0000u},  // the image runs past the end of RAM
    };
    for (const auto& r : refused)
        EXPECT_EQ(psx_mod_psyq_load_image(r.x, r.y, r.w, r.h, r.address), 0) << r.w << "x" << r.h << " @" << r.address;

    for (uint32_t i = 0; i < 4; ++i) psx_host_write_word(0x80041000u + 4 * i, 0x01020304u * (i + 1));
    EXPECT_EQ(psx_mod_spu_upload(0x1000, 0x80041000u, 16, 1), 1);
    const uint8_t* ram = spu_get_ram();
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ram[0x1000 + i], psx_read_byte(0x80041000u + i)) << i;
    EXPECT_EQ(spu_read(0x1F801DAAu) & 0x30, 0) << "stopped: the transfer mode is off again";
    const struct {
        uint32_t spu, guest, bytes;
    } bad_uploads[] = {{0x1004, 0x80041000u, 16}, {0x1000, 0x80041002u, 16}, {0x1000, 0x80041000u, 6},
                       {0x80000, 0x80041000u, 16}, {0, 0x80041000u, 0x80004}, {0, 0x801FFFF0u, 32}};
    for (const auto& b : bad_uploads) EXPECT_EQ(psx_mod_spu_upload(b.spu, b.guest, b.bytes, 1), 0) << b.spu;
}

}  // namespace
