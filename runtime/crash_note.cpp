// psx_crash.txt, the note a fatal halt leaves behind.
#include "runtime/crash_note.h"

#include <unistd.h>

#include <cstdio>

extern "C" int psx_crash_note_write(const char* text) {
    // A halted process may be killed while it waits for a debugger: write beside the note and rename over it, so the
    // file is always either the previous note or this whole one.
    char temp_path[64];
    std::snprintf(temp_path, sizeof temp_path, "%s.%ld.tmp", PSX_CRASH_NOTE_FILE, long(getpid()));
    std::FILE* file = std::fopen(temp_path, "w");
    if (!file) return -1;
    const bool written = std::fprintf(file, "%s\n", text ? text : "(fatal)") >= 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temp_path, PSX_CRASH_NOTE_FILE) != 0) {
        std::remove(temp_path);
        return -1;
    }
    return 0;
}

extern "C" void psx_crash_halt(const char* text) {
    psx_crash_note_write(text);
    psx_fatal_halt(text);
}
