// Compiled into every test executable, like sanitizer_defaults.cpp: a listener nothing references. Before each case
// the process-wide registrations go back to what static initialisation registered, so a binary run whole in one
// process starts every case as a process of its own would.
#include <gtest/gtest.h>

#include <memory>

#include "mods/mod_netplay_profile.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_snapshot.h"
#include "runtime/bus/interrupts.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/timers.h"
#include "scoped_state.h"

extern "C" CPUState* debug_cpu_ptr;

namespace {

class StartStateListener : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        plugins_ = VexlanV4::mod_plugin_registry_save();
        bios_ = std::make_unique<vexlan_test::BiosRegistryRestore>();
        snapshot_providers_ = VexlanV4::mod_snapshot_registry_save();
        game_hooks_ = VexlanV4::game_netplay_hooks_save();
    }
    void OnTestStart(const ::testing::TestInfo&) override {
        VexlanV4::mod_plugin_registry_restore(plugins_);
        bios_->restore();
        VexlanV4::mod_snapshot_registry_restore(*snapshot_providers_);  // registrations live for the process
        VexlanV4::game_netplay_hooks_restore(*game_hooks_);              // and so do the game's netplay hooks
        psx_mod_netplay_profile_reset();  // a title plugin's profile: none is registered statically
        psx_mod_counters_reset();         // what plugins counted: a case reads what its own session counted
        debug_cpu_ptr = nullptr;          // the CPU record crash dumps read: an earlier case's lived on its stack
        interrupts_init();                // no exception in progress, no cooldown stamped by an earlier clock
        timers_init();                    // counters stopped, no interrupt armed: a clock walk asks them nothing
    }

    VexlanV4::ModPluginRegistry plugins_;
    std::unique_ptr<vexlan_test::BiosRegistryRestore> bios_;  // the backends linked in and the active one
    std::shared_ptr<const VexlanV4::ModSnapshotRegistry> snapshot_providers_;  // the mod section's providers
    std::shared_ptr<const VexlanV4::GameNetplayHooks> game_hooks_;
};

const bool s_listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StartStateListener);
    return true;
}();

}  // namespace
