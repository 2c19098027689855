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
/* The command runs through "/bin/sh -c"; paths in it must be quoted (autocompile_shell_quote). */
void autocompile_configure(const char* command, const char* working_dir);
int32_t autocompile_configured(void);
int32_t autocompile_request(void);
int32_t autocompile_busy(void);
void autocompile_poll_main(void);
void autocompile_shutdown(void);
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
