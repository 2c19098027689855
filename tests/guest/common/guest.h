// The little runtime that guest test programs share.
#ifndef VEXLAN_GUEST_H
#define VEXLAN_GUEST_H

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

void bios_putchar(int ch);
void bios_exit(int code);

static inline void guest_puts(const char* s) {
    while (*s) bios_putchar(*s++);
}

static inline void guest_put_hex(u32 v) {
    for (int shift = 28; shift >= 0; shift -= 4) bios_putchar("0123456789ABCDEF"[(v >> shift) & 15]);
}

#endif
