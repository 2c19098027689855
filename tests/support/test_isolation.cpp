// Compiled into every test executable, like sanitizer_defaults.cpp: a listener nothing references. Before each case
// the process-wide registrations go back to what static initialisation registered, so a binary run whole in one
// process starts every case as a process of its own would.
#include <gtest/gtest.h>

#include <memory>

#include "mods/mod_netplay_profile.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "runtime/bus/interrupts.h"
#include "runtime/cpu/cpu_state.h"
#include "scoped_state.h"

extern "C" CPUState* debug_cpu_ptr;

namespace {

class StartStateListener : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        plugins_ = VexlanV4::mod_plugin_registry_save();
        bios_ = std::make_unique<vexlan_test::BiosRegistryRestore>();
    }
    void OnTestStart(const ::testing::TestInfo&) override {
        VexlanV4::mod_plugin_registry_restore(plugins_);
        bios_->restore();
        psx_mod_netplay_profile_reset();  // a title plugin's profile: none is registered statically
        psx_mod_counters_reset();         // what plugins counted: a case reads what its own session counted
        debug_cpu_ptr = nullptr;          // the CPU record crash dumps read: an earlier case's lived on its stack
        interrupts_init();                // no exception in progress, no cooldown stamped by an earlier clock
    }

    VexlanV4::ModPluginRegistry plugins_;
    std::unique_ptr<vexlan_test::BiosRegistryRestore> bios_;  // the backends linked in and the active one
};

const bool s_listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StartStateListener);
    return true;
}();

}  // namespace
