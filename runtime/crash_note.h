/* The fatal-halt report psx_crash.txt: one message and a newline, replacing any earlier note. */
#ifndef VEXLAN_RUNTIME_CRASH_NOTE_H
#define VEXLAN_RUNTIME_CRASH_NOTE_H

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_CRASH_NOTE_FILE "psx_crash.txt"

/* Writes text and a newline to psx_crash.txt in the working directory. The note is written to a temporary file and
 * renamed over the old one, so a reader never sees a half-written note. Returns 0 on success, -1 when the file could
 * not be written (callers about to halt ignore it). */
int psx_crash_note_write(const char* text);

/* Writes the note, then the fatal halt (which keeps the debug server answering when it runs). Does not return. */
void psx_crash_halt(const char* text) __attribute__((noreturn));

/* The fatal halt of the debug server: records the reason and halts; exits with status 1 when no server runs. */
void psx_fatal_halt(const char* reason) __attribute__((noreturn));

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
