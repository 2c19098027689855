// Guest TTY capture: the guest's console output, kept in a 64 KiB ring and echoed line by line to stderr.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_guest_tty_putchar(int ch);
// Copies the last min(size, 65536, total) characters, oldest first, into buffer (when not null); returns that count.
size_t psx_guest_tty_snapshot(char* buffer, size_t size, uint64_t* out_total);
void psx_guest_tty_reset(void);

#ifdef __cplusplus
}
#endif
