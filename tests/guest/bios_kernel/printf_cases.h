// The printf cases that the kernel's printf and the host's C library both run: each case prints its conversion,
// then the count printf returned. Plain C that also compiles as C++.
#ifndef VEXLAN_GUEST_PRINTF_CASES_H
#define VEXLAN_GUEST_PRINTF_CASES_H

typedef int (*printf_function)(const char* format, ...);

static void printf_cases(printf_function print) {
#define PRINTF_CASE(...)               \
    do {                               \
        int count = print(__VA_ARGS__); \
        print(" =%d\n", count);         \
    } while (0)
    PRINTF_CASE("[%d|%i|%u|%d|%u]", -42, 7, 4294967295u, (int)0x80000000u, 0x80000000u);
    PRINTF_CASE("[%5d|%-5d|%05d|%+d|% d|%+d|% d]", 42, 42, -42, 42, 42, -7, -7);
    PRINTF_CASE("[%-+6d|%+06d|% 06d|%-06d]", 5, 5, -5, 5);
    PRINTF_CASE("[%x|%X|%#x|%#X|%#x|%08x|%-8x|%#10x|%#010x]", 0xBEEFu, 0xBEEFu, 0xBEEFu, 0xABCu, 0u, 0xABu, 0xABu,
                0x1234u, 0x1234u);
    PRINTF_CASE("[%o|%#o|%#o|%5o|%-5o|%o]", 8u, 8u, 0u, 64u, 64u, 0xFFFFFFFFu);
    PRINTF_CASE("[%.3d|%.0d|%8.3d|%-8.3d|%08.3d|%.5x|%#.5o]", 7, 0, -7, 7, 7, 0xABu, 8u);
    PRINTF_CASE("[%+.0d|% .0d|%#.0o|%#.0x|%.0u]", 0, 0, 0u, 0u, 0u);
    PRINTF_CASE("[%c|%3c|%-3c|%c]", 'q', 'r', 's', '%');
    PRINTF_CASE("[%s|%8s|%-8s|%.2s|%8.3s|%-8.3s|%.0s|%s]", "abc", "abc", "abc", "abc", "abcdef", "abcdef", "abc", "");
    PRINTF_CASE("[%*d|%-*d|%.*d|%*d|%*.*d]", 6, 42, 6, 42, 4, 7, -6, 42, 7, 3, 5);
    PRINTF_CASE("[%hd|%hu|%hx|%ld|%lu|%lx]", 70000, -1, 0x12345, (long)-5, (unsigned long)7, (unsigned long)0xFEEDu);
    PRINTF_CASE("[%%|%d%%|100%%]", 50);
    PRINTF_CASE("plain text, no conversions");
    PRINTF_CASE("%s=%d, %s=%x, %c%c", "eleven", 11, "hex", 255u, 'o', 'k');
    PRINTF_CASE("[%20d|%-20u|%020d]", -123456789, 3000000000u, 2147483647);
#undef PRINTF_CASE
}

#endif
