// Fakes of the debug server's fatal halt and segment-miss recorder until it lands. Without a debug server the fatal
// halt ends the process with status 1.
#include <unistd.h>

#include <cstdio>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE void psx_fatal_halt(const char* reason) {
    std::fprintf(stderr, "FATAL: %s\n", reason ? reason : "(fatal)");
    std::fflush(nullptr);
    _exit(1);
}

VEXLAN_FAKE void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

// The RAM read watch is off.
VEXLAN_FAKE int32_t g_ram_read_watch_active = 0;
}
