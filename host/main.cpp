// Process entry of Pellidor__Vozerazedi.
#include "debug/debug_server.h"
#include "host/host_launcher.h"
#include "host/host_startup.h"
#include "host/sdl/psx_sdl.h"
#include "launch/codegen_setup.h"
#include "launch/regional_catalog.h"
#include "launcher/launcher_boot_timing.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_plugin_registry.h"

namespace {

// --audit-mod-plugins: the folders given are searched for package manifests.
HostAuditResult audit_mod_plugins(const std::vector<std::string>& folders) {
    const VexlanV4::ModPluginAudit audit =
        VexlanV4::mod_audit_registered_plugins(std::vector<std::filesystem::path>(folders.begin(), folders.end()));
    HostAuditResult result;
    result.manifests = audit.manifest_count;
    result.declared = audit.declared_ids.size();
    result.registered = VexlanV4::mod_registered_plugin_ids().size();
    result.manifest_errors = audit.errors;
    result.undeclared = audit.undeclared_ids;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    HostStartupSteps steps{};
    steps.regional_start = VexlanV4::regional::startup;
    steps.timing_mark = launcher_boot_timing_mark;
    steps.install_crash_handlers = [] { psx_crash_trace_install_handlers(); };
    steps.audit_mod_plugins = audit_mod_plugins;
    steps.launcher = psx_launcher_handoff;
    steps.forward_built_executable = psx_game_codegen_forward_if_built;
    const int status = psx_host_main(argc, argv, steps);
    psx_sdl_quit();  // every way out of start-up, the launcher and the sessions ends here
    return status;
}
