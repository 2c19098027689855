// The build host: connects the launcher's set-up to the SDK project beside the executable (game.toml, the generator
// vexlan/vexlan_cli.py, the generated sources, the build directory with the product executable), runs the
// generator's generate and rebuild commands, checks the build tools, and forwards or relaunches into the product.
// Process-wide state of one host; callers never let two calls overlap (the launcher runs one job at a time).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_capi.h"

// Fourteen text slots; null or empty takes the default where the host reads it. Usable when cmake_target and
// exe_basename are both set.
struct CodegenHostConfig {
    const char* display_name;
    const char* project_root_env;
    const char* build_dir_env;
    const char* force_setup_env;
    const char* cli_script;
    const char* project_marker;
    const char* config_file;
    const char* game_dispatch_probe;
    const char* build_dir_name;
    const char* cmake_target;
    const char* exe_basename;
    const char* help_build;
    const char* help_helper;
    const char* help_manual;
};

extern "C" {

// Set-up: fills the code-generation fields of the launcher's game information.
void vexlan_codegen_host_apply(KorviLauncherCGameInfo* game_info, const CodegenHostConfig* config);
int vexlan_codegen_host_sources_missing(const CodegenHostConfig* config);
// Start-up: answers --setup-selfcheck (exits) or replaces the process with a built product; returns when the run
// stays in this executable.
void vexlan_codegen_host_forward_if_built(const CodegenHostConfig* config, int argc, char** argv);
// After a build: stores the disc and BIOS beside the product and replaces the process with it. Never returns.
[[noreturn]] void vexlan_codegen_host_relaunch_or_exit(const char* disc_path);

// Launcher callbacks.
int host_persist_setup(void* user, const char* disc, const char* bios);
int host_persist_setup_discs(void* user, const char* const* discs, int32_t count, const char* bios);
int host_prepare_generate(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap,
                          KorviProgressFn progress, void* user);
int host_rebuild_game(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap,
                      KorviProgressFn progress, void* user);
int host_pgo_optimize(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap,
                      KorviProgressFn progress, void* user);
int host_rebuild_game_ex(const char* disc, int pgo, char* out, size_t out_cap, char* err, size_t err_cap,
                         KorviProgressFn progress, void* user);
int host_toolchain_is_ready(void);
int host_ensure_toolchain_with_progress(int mode, const char* zip_path, char* err, size_t err_cap,
                                        KorviProgressFn progress, void* user);
int host_toolchain_update_available(char* installed, size_t installed_cap, char* latest, size_t latest_cap);
const char* host_toolchain_repair_note(void);
int host_install_toolchain_from_zip(const char* zip_path, KorviProgressFn progress, void* user, char* err,
                                    size_t err_cap);
int host_download_and_install_toolchain(KorviProgressFn progress, void* user, char* err, size_t err_cap);

// Runs one generator command (argv[0] searched on PATH, no shell); 1 when it exited with status 0, else 0 with the
// reason in err (the last error line it printed, else its last line, else the bare status).
int run_cli_posix(char* const* argv, KorviProgressFn progress, void* user, char* err, size_t err_cap,
                  const char* label);

}  // extern "C"

// Host helpers other parts rely on; paths use '/' or '\\' as separators.
bool discover_project_root();
bool resolve_build_paths();
bool bios_backends_missing();
const char* host_loop_breaker_note();
bool host_system_toolchain_ready();
bool find_python();
bool find_cmake();
// The file a bare command name runs, searched on PATH (empty when none); running an argument vector with its output
// thrown away (true on exit status 0). No shell is involved.
std::string host_which(const std::string& name);
bool host_runs_quietly(const std::vector<std::string>& args);
bool absolutize_existing_file(char* out, const char* path);
void write_sidecar_near_exe(const char* exe_path, const char* name, const char* value);
void write_line_file(const char* path, const char* value);
bool read_line_file(const char* path, char* buffer, size_t capacity);
bool dirname_copy(char* out, size_t capacity, const char* path);
bool join_path(char* out, size_t capacity, const char* dir, const char* name);

// What tests and the self-check read of the host state.
const char* codegen_host_project_root();
const char* codegen_host_build_dir();
const char* codegen_host_exe_path();
const char* codegen_host_wizard_bios();
// Forgets everything the host found (a test's fresh start).
void codegen_host_reset();
