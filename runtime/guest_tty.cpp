#include "runtime/guest_tty.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t kRingSize = 65536;
constexpr uint32_t kLineMax = 256;

struct TtyState {
    char ring[kRingSize];
    uint64_t total;
    char line[kLineMax + 1];
    uint32_t line_length;
};

TtyState g_tty;

void flush_line() {
    g_tty.line[g_tty.line_length] = '\0';
    std::fprintf(stderr, "tty: %s\n", g_tty.line);
    g_tty.line_length = 0;
}

}  // namespace

extern "C" {

void psx_guest_tty_putchar(int ch) {
    char c = char(ch & 0xFF);
    g_tty.ring[g_tty.total & (kRingSize - 1)] = c;
    g_tty.total++;
    if (c == '\n') {
        flush_line();
        return;
    }
    if (g_tty.line_length == kLineMax) flush_line();  // a full line goes out when the next character arrives
    if (c == '\r') return;
    g_tty.line[g_tty.line_length++] = c;
}

size_t psx_guest_tty_snapshot(char* buffer, size_t size, uint64_t* out_total) {
    uint64_t total = g_tty.total;
    size_t n = size_t(std::min<uint64_t>({uint64_t(size), uint64_t(kRingSize), total}));
    if (out_total) *out_total = total;
    if (buffer) {
        uint64_t first = total - n;
        for (size_t i = 0; i < n; i++) buffer[i] = g_tty.ring[(first + i) & (kRingSize - 1)];
    }
    return n;
}

void psx_guest_tty_reset(void) {
    g_tty.total = 0;
    g_tty.line_length = 0;
}

}  // extern "C"
