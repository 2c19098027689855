// The plugin registry: which registrations are stored or refused, and what the queries and invocations return.
#include <gtest/gtest.h>

#include "mods/mod_plugin_registry.h"

using namespace VexlanV4;

namespace {

int calls = 0;
void first() { calls += 1; }
void second() { calls += 100; }
void entry(CPUState*, uint32_t) {}
int filter(CPUState*, uint32_t) { return 1; }
uint32_t remap(const CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }

struct mod_plugin_registry : ::testing::Test {
    void SetUp() override {
        mod_clear_plugins_for_tests();
        calls = 0;
    }
    void TearDown() override { mod_clear_plugins_for_tests(); }
};

TEST_F(mod_plugin_registry, callbacks_keep_the_first_registration) {
    EXPECT_TRUE(mod_register_activation_plugin("demo", first));
    EXPECT_FALSE(mod_register_activation_plugin("demo", second));
    mod_invoke_activation_plugin("demo");
    mod_invoke_activation_plugin("unknown");
    mod_invoke_vblank_plugin("demo");  // empty slot: nothing
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(mod_register_session_reset_plugin("a", first));
    EXPECT_TRUE(mod_register_session_reset_plugin("b", second));
    mod_reset_plugin_sessions();
    EXPECT_EQ(calls, 102);
    for (const std::string& id : std::vector<std::string>{"Demo", "a/b", ".a", "a.", std::string(97, 'a'), ""})
        EXPECT_FALSE(mod_register_vblank_plugin(id, first)) << id;
    EXPECT_TRUE(mod_register_vblank_plugin(std::string(96, 'a'), first));
    EXPECT_FALSE(mod_register_pcm_plugin("demo", nullptr));
    EXPECT_EQ(psx_mod_register_savestate_plugin(nullptr, first), 0);
    EXPECT_EQ(psx_mod_register_savestate_plugin("demo", first), 1);
}

TEST_F(mod_plugin_registry, hook_addresses_and_duplicates) {
    // Guest functions: reserved window, aligned, unique across ids by physical address.
    EXPECT_TRUE(mod_register_guest_function_plugin("a", 0x0F000000, entry));
    EXPECT_FALSE(mod_register_guest_function_plugin("b", 0x8F000000, entry));
    EXPECT_FALSE(mod_register_guest_function_plugin("b", 0x1F000000, entry));
    EXPECT_FALSE(mod_register_guest_function_plugin("b", 0xCF000000, entry));
    EXPECT_FALSE(mod_register_guest_function_plugin("b", 0x0F000002, entry));
    EXPECT_EQ(mod_guest_functions("a").at(0).address, 0x0F000000u);
    // Entry and filter hooks share one address space per id; no range check.
    EXPECT_TRUE(mod_register_function_entry_plugin("a", 0x80010000, entry));
    EXPECT_FALSE(mod_register_function_filter_plugin("a", 0x00010000, filter));
    EXPECT_TRUE(mod_register_function_filter_plugin("b", 0x00010000, filter));
    EXPECT_FALSE(mod_register_function_entry_plugin("a", 0, entry));
    EXPECT_TRUE(mod_register_function_entry_plugin("a", 0x1F000000, entry));
    EXPECT_EQ(mod_function_entry_hooks("b").at(0).address, 0x00010000u);
    // Instruction and memory-address hooks: main RAM only; the two duplicate rules differ.
    EXPECT_FALSE(mod_register_instruction_plugin("a", 0x80800000, 0, entry));
    EXPECT_TRUE(mod_register_instruction_plugin("a", 0xA0001000, 0, entry));
    EXPECT_EQ(mod_instruction_hooks("a").at(0).address, 0x00001000u);
    const uint32_t lw = 0x8C820000, lwc1_like = 0xC0000000, ll_like = 0x9C000000;
    EXPECT_FALSE(mod_register_memory_address_plugin("a", 0x2000, lwc1_like, remap));
    EXPECT_FALSE(mod_register_memory_address_plugin("a", 0x2000, ll_like, remap));
    EXPECT_TRUE(mod_register_memory_address_plugin("a", 0x2000, lw, remap));
    EXPECT_FALSE(mod_register_instruction_plugin("a", 0x2000, lw, entry));  // memory hook first: refused
    EXPECT_TRUE(mod_register_memory_address_plugin("a", 0x1000, lw, remap));  // instruction hook first: both stay
    EXPECT_EQ(mod_instruction_hooks("a").size(), 3u);
}

TEST_F(mod_plugin_registry, queries) {
    EXPECT_TRUE(mod_register_function_override_marker("marker"));
    EXPECT_FALSE(mod_register_function_override_marker("marker"));
    EXPECT_TRUE(mod_plugin_registered("marker"));
    EXPECT_TRUE(mod_register_pcm_plugin("sound", [](int16_t*, uint32_t) {}));
    EXPECT_EQ(mod_registered_plugin_ids(), std::vector<std::string>{"sound"});
    EXPECT_NE(mod_pcm_callback("sound"), nullptr);
    EXPECT_EQ(mod_pcm_callback("nobody"), nullptr);
    EXPECT_FALSE(mod_plugin_registered("nobody"));
    EXPECT_TRUE(mod_instruction_hooks("nobody").empty());
}

}  // namespace
