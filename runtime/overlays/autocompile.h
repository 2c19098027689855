/* The overlay compiler driver: runs the compile command in a child process of its own process group, reads its
 * result line on a watcher thread, and makes the shard loader rescan when the run ends. Emulation thread, apart from
 * the watcher. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>
#endif

#ifdef __cplusplus
extern "C" {
#endif

void autocompile_set_cache_paths(const char* cache_dir, const char* captures_path);
/* The command runs through "/bin/sh -c"; paths in it must be quoted (autocompile_shell_quote). Only for a command
 * the player gives in the process environment: whoever writes it can run anything. */
void autocompile_configure(const char* command, const char* working_dir);
/* The command as an argument vector, run without a shell: its words split at blanks, with single quotes, double
 * quotes and backslashes undone and nothing expanded (";", "$(...)" and the like are plain characters); a first word
 * without "/" is found in PATH now. For commands that come from files (game.toml) and the built-in default. */
void autocompile_configure_words(const char* command, const char* working_dir);
/* Both forms hand the child an environment of its own: the process's, with PSX_OVERLAY_CACHE_DIR,
 * PSX_OVERLAY_CAPTURES (when set), PSX_OVERLAY_LIVE_AUTOCOMPILE=1, PSX_OVERLAY_FLAVOR=0 and
 * PSX_OVERLAY_ARCH_ABI=linux-x64; the process environment itself is not changed. */
int32_t autocompile_configured(void);
int32_t autocompile_request(void);
int32_t autocompile_busy(void);
void autocompile_poll_main(void);
void autocompile_shutdown(void);
/* Shuts down, then forgets the configuration, the counters and the degraded reason: a new session's start. */
void autocompile_reset(void);
int32_t autocompile_check_toolchain_hash(const char* toolchain_dir, uint32_t codegen_hash);
int32_t autocompile_toolchain_available(void);
const char* autocompile_degraded_reason(void);
int32_t autocompile_status_json(char* buffer, size_t size);
/* The child's process id while a run is running, else 0. */
int32_t autocompile_child_pid(void);
/* The millisecond clock of the retry delay (monotonic by default; null restores it). */
void autocompile_set_clock(uint64_t (*now_ms)(void));

#ifdef __cplusplus
}
/* One shell word: the text in single quotes, a single quote inside written as '\''. Nothing in it is expanded. */
std::string autocompile_shell_quote(const std::string& text);
#endif
