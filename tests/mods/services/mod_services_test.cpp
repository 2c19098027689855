// The services plugin code calls, against a committed plan: option values (stored and live) of the running
// plugin's feature, guest memory and code words, named commands, function replacements, and the interpreter's
// instruction and memory-address hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "mod_package_fixture.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugin_services.h"
#include "mods/mod_runtime.h"
#include "runtime/dirty_ram.h"
#include "runtime/exec_services.h"
#include "runtime/memory.h"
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

struct services : ::testing::Test {
    void SetUp() override {
        vexlan_test::boot_bus();
        g_seen.clear();
    }
};

}  // namespace

using mod_live_options = services;

TEST_F(mod_live_options, plugins_read_the_plan_value_until_a_live_change_that_a_plugin_takes) {
    static const bool registered = [] {
        return mod_register_activation_plugin("test.live.reader", [] { g_seen.push_back("at start " + option_now("speed")); }) &&
               psx_mod_register_option_changed_plugin("test.live.reader", [](const char* option, const char* value) {
                   g_seen.push_back(std::string("changed ") + option + "=" + value + " reads " + option_now(option));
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

namespace {
int echo(const char* args, char* reply, uint32_t size) {
    std::snprintf(reply, size, "echo:%s", args);
    return 7;
}
int other(const char*, char* reply, uint32_t size) {
    std::snprintf(reply, size, "other");
    return 8;
}
}  // namespace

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

namespace {
int handled(CPUState* cpu, uint32_t address) {
    g_seen.push_back("handled " + std::to_string(psx_mod_function_replacement_depth()));
    cpu->gpr[2] = address;
    return 1;
}
int declined(CPUState*, uint32_t) {
    g_seen.push_back("declined " + std::to_string(psx_mod_function_replacement_depth()));
    return 0;
}
}  // namespace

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
