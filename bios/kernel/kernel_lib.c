// The kernel's string, memory and console helpers (A0 table). Console output goes to the ROM's native putchar.
#include <stdarg.h>

#include "kernel.h"
#include "openbios_layout.h"

void tty_putchar(int ch) { ((void (*)(int))OPENBIOS_ROM_TTY_PUTCHAR)(ch); }

int k_puts(const char* s) {
    while (*s) tty_putchar(*s++);
    return 0;
}

u32 k_strlen(const char* s) {
    u32 n = 0;
    while (s[n]) n++;
    return n;
}

int k_strcmp(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return (unsigned char)*a - (unsigned char)*b;
}

char* k_strcpy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++)) {
    }
    return dst;
}

void* k_memcpy(void* dst, const void* src, u32 length) {
    char* d = dst;
    const char* s = src;
    while (length--) *d++ = *s++;
    return dst;
}

void* k_memmove(void* dst, const void* src, u32 length) {
    char* d = dst;
    const char* s = src;
    if (d <= s || d >= s + length) return k_memcpy(dst, src, length);
    while (length--) d[length] = s[length];
    return dst;
}

void* k_memset(void* dst, int value, u32 length) {
    char* d = dst;
    while (length--) *d++ = (char)value;
    return dst;
}

int k_memcmp(const void* a, const void* b, u32 length) {
    const unsigned char *x = a, *y = b;
    for (; length; length--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}

// Writes one converted field, padded on the left to width with pad.
static int put_field(const char* text, u32 length, int width, char pad) {
    int written = 0;
    for (; width > (int)length; width--, written++) tty_putchar(pad);
    for (u32 i = 0; i < length; i++, written++) tty_putchar(text[i]);
    return written;
}

// printf for %d %i %u %x %X %p %c %s %% with an optional 0 flag, width and l/h size letter (ignored).
int k_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = 0;
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            tty_putchar(*f);
            written++;
            continue;
        }
        char pad = ' ';
        int width = 0;
        if (*++f == '0') pad = '0', f++;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        while (*f == 'l' || *f == 'h') f++;
        char digits[12];
        u32 n = 0, value, base = 10;
        const char* hex = "0123456789abcdef";
        switch (*f) {
        case 'd':
        case 'i': {
            int v = va_arg(args, int);
            value = v < 0 ? 0u - (u32)v : (u32)v;
            do digits[sizeof digits - 1 - n++] = (char)('0' + value % 10);
            while (value /= 10);
            if (v < 0) {
                if (pad == '0') {
                    tty_putchar('-');
                    written++;
                    width--;
                } else {
                    digits[sizeof digits - 1 - n++] = '-';
                }
            }
            written += put_field(digits + sizeof digits - n, n, width, pad);
            continue;
        }
        case 'X': hex = "0123456789ABCDEF";  // fall through
        case 'x':
        case 'p': base = 16;  // fall through
        case 'u':
            value = va_arg(args, u32);
            do digits[sizeof digits - 1 - n++] = hex[value % base];
            while (value /= base);
            written += put_field(digits + sizeof digits - n, n, width, pad);
            continue;
        case 'c': digits[0] = (char)va_arg(args, int); written += put_field(digits, 1, width, ' '); continue;
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "(null)";
            written += put_field(s, k_strlen(s), width, ' ');
            continue;
        }
        case '\0': f--; continue;  // a lone % at the end
        default: tty_putchar(*f); written++; continue;  // %% and unknown conversions print the letter
        }
    }
    va_end(args);
    return written;
}
