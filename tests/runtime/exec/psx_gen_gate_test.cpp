// The fast-path gate of generated code follows the flags behind it when the modules that own them change them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "runtime/bus/memory.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/ls_shadow.h"
#include "runtime/exec/psx_gen_gate.h"
#include "runtime/psx_cycle_scale.h"
#include "runtime/psx_cycles.h"

namespace {

TEST(gen_gate, follows_the_owning_modules) {
    PsxCycleFreezeState freeze{};
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80010000u;
    struct Case {
        const char* what;
        uint32_t bits;  // set while on
        std::function<void()> on, off;
    } cases[] = {
        {"cycle scale", PSX_GEN_GATE_CHARGE, [] { psx_guest_cycle_scale_set(2); },
         [] { psx_guest_cycle_scale_set(1); }},
        {"render pass", PSX_GEN_GATE_STORE, [&] { ASSERT_EQ(psx_cycle_freeze_begin(&freeze, 0, nullptr), 1); },
         [&] { psx_cycle_freeze_end(&freeze); }},
        {"conservative stepping", PSX_GEN_GATE_CHARGE,
         [] {
             setenv("PSX_EVENT_STEP_CONSERVATIVE", "1", 1);
             psx_event_step_conservative_env_init();
             unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
         },
         [] {
             g_event_step_conservative = 0;  // no module switch turns it off: a diagnostic for the whole run
             psx_gen_gate_refresh();
         }},
        {"load/store recording", PSX_GEN_GATE_LOAD | PSX_GEN_GATE_STORE, [] { ASSERT_EQ(ls_shadow_record_begin(), 1); },
         [] { ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr, nullptr), 1); }},
        {"load/store replay", PSX_GEN_GATE_LOAD | PSX_GEN_GATE_STORE | PSX_GEN_GATE_CHARGE,
         [] { ASSERT_EQ(ls_shadow_replay_begin(), 1); },  // replays the empty recording above
         [] { ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"data shard recording", PSX_GEN_GATE_LOAD | PSX_GEN_GATE_STORE,
         [&] {
             ds_set_enabled(1);
             ASSERT_EQ(psx_datashard_enter(&cpu, 0x80012340u), 0);  // no shard yet: records this call
         },
         [&] {
             ds_note_mmio();  // a device access spoils the shard: nothing is kept
             psx_datashard_ret(&cpu);
             ds_set_enabled(0);
         }},
        {"data shard recording left open by a session", PSX_GEN_GATE_LOAD | PSX_GEN_GATE_STORE,
         [&] {
             ds_set_enabled(1);
             ASSERT_EQ(psx_datashard_enter(&cpu, 0x80012350u), 0);
         },
         [] {
             ds_init(nullptr, nullptr);  // the next session ends it
             ds_set_enabled(0);
         }},
    };
    psx_cycles_reset_for_boot();
    psx_gen_gate_refresh();
    ASSERT_EQ(g_psx_gen_gate, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.on();
        EXPECT_EQ(g_psx_gen_gate, c.bits);
        c.off();
        EXPECT_EQ(g_psx_gen_gate, 0u);
    }
}

// Host stores and DMA raise their flags only while they write; the gate is back at rest after them.
TEST(gen_gate, at_rest_after_host_stores_and_dma) {
    psx_gen_gate_refresh();
    ASSERT_EQ(g_psx_gen_gate, 0u);
    psx_host_write_word(0x80100000u, 0x12345678u);
    EXPECT_EQ(g_psx_gen_gate, 0u);
    EXPECT_EQ(psx_gen_gate_compute(), 0u);
}

}  // namespace
