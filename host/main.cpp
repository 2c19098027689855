// Process entry of Pellidor__Vozerazedi.
#include "debug/debug_server.h"
#include "host/host_launcher.h"
#include "host/host_startup.h"
#include "host/sdl/psx_sdl.h"
#include "launch/codegen_setup.h"
#include "launch/regional_catalog.h"
#include "launcher/launcher_boot_timing.h"

int main(int argc, char** argv) {
    HostStartupSteps steps{};
    steps.regional_start = VexlanV4::regional::startup;
    steps.timing_mark = launcher_boot_timing_mark;
    steps.install_crash_handlers = [] { psx_crash_trace_install_handlers(); };
    steps.launcher = psx_launcher_handoff;
    steps.forward_built_executable = psx_game_codegen_forward_if_built;
    const int status = psx_host_main(argc, argv, steps);
    psx_sdl_quit();  // every way out of start-up, the launcher and the sessions ends here
    return status;
}
