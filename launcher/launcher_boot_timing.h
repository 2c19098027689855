// Start-up time marks and the launcher's text hook, shared by the launcher's pages and the host.
#pragma once

extern "C" {

// Prints "[boot-timing] +<since previous> ms  total <since first> ms  <label>" on standard error when
// PSX_LAUNCHER_BOOT_TIMING (or, when that is unset or empty, RAZ_BOOT_TIMING) is set and does not begin with "0".
// The choice is made once, at the first mark. The launcher's labels begin with "kvu:", the host's with "host:".
void launcher_boot_timing_mark(const char* label);
// Undecided again: the next mark reads the variables and starts the times over.
void launcher_boot_timing_reset(void);

// The one place a translation would be looked up. The launcher is English only: the text comes back as given.
const char* launcher_i18n_language(void);
const char* launcher_i18n_text(const char* text);

}  // extern "C"
