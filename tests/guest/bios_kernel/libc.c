// The kernel's C library against the host's: the shared cases run on the A0 table's functions (the host test runs
// them on its own library and compares), then what only the kernel's functions do: rand's sequence, setjmp and
// longjmp, strtok on its own copy of the string, and the number parser's prefixes.
#include "bios_kernel.h"
#include "libc_cases.h"

int main(void) {
    const LibcOps ops = {
        bios_printf, bios_strcat, bios_strncat, bios_strncmp, bios_strncpy, bios_index, bios_rindex, bios_strpbrk,
        bios_strspn, bios_strcspn, bios_strstr, bios_toupper, bios_tolower,
        (long (*)(const char*, char**, int))bios_strtol, (unsigned long (*)(const char*, char**, int))bios_strtoul,
        bios_atoi, bios_abs, bios_memchr, bios_bcopy, bios_bzero, bios_bcmp, bios_qsort, bios_bsearch,
    };
    libc_cases(&ops);

    bios_srand(1234);
    bios_printf("rand");
    for (int i = 0; i < 5; i++) bios_printf(" %d", bios_rand());

    u32 jump[12];
    volatile int passes = 0;
    int value = bios_setjmp(jump);
    passes++;
    if (value == 0) bios_longjmp(jump, 77);
    bios_printf("\nsetjmp %d after %d passes\n", value, passes);

    static const char list[] = ",,TEXT,,,END";
    bios_printf("strtok");
    for (char* part = bios_strtok(list, ","); part; part = bios_strtok(0, ",")) bios_printf(" [%s]", part);
    bios_printf(" source %s\n", list);

    char* end;
    int number;
    static const char numbered[] = " 123;";
    bios_printf("prefixes %d %d %d %d %d, atob +%d %d\n", bios_strtol("0b101", &end, 10), bios_strtol("o17", &end, 10),
                bios_atoi("017"), bios_atoi("0x10"), bios_strtol("+5", &end, 10),
                (int)(bios_atob(numbered, &number) - numbered), number);
    bios_printf("todigit %d %d %d %d\n", bios_todigit('7'), bios_todigit('a'), bios_todigit('Z'), bios_todigit('#'));
    return 0;
}
