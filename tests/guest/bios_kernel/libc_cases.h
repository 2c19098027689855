// The C library cases that the kernel's functions and the host's C library both run: the guest program calls them
// with the BIOS's functions, the host test with its own, and the two printed texts must be equal. Plain C that also
// compiles as C++; the functions come through a table so that neither side needs the other's headers.
#ifndef VEXLAN_GUEST_LIBC_CASES_H
#define VEXLAN_GUEST_LIBC_CASES_H

typedef int (*libc_compare)(const void* a, const void* b);

typedef struct LibcOps {
    int (*print)(const char* format, ...);
    char* (*strcat)(char* dst, const char* src);
    char* (*strncat)(char* dst, const char* src, unsigned limit);
    int (*strncmp)(const char* a, const char* b, unsigned limit);
    char* (*strncpy)(char* dst, const char* src, unsigned limit);
    char* (*strchr)(const char* s, int ch);
    char* (*strrchr)(const char* s, int ch);
    char* (*strpbrk)(const char* s, const char* list);
    unsigned (*strspn)(const char* s, const char* list);
    unsigned (*strcspn)(const char* s, const char* list);
    char* (*strstr)(const char* s, const char* sub);
    int (*toupper)(int ch);
    int (*tolower)(int ch);
    long (*strtol)(const char* s, char** end, int base);
    unsigned long (*strtoul)(const char* s, char** end, int base);
    int (*atoi)(const char* s);
    int (*abs)(int value);
    void* (*memchr)(const void* src, int value, unsigned length);
    void (*bcopy)(const void* src, void* dst, unsigned length);
    void (*bzero)(void* dst, unsigned length);
    int (*bcmp)(const void* a, const void* b, unsigned length);
    void (*qsort)(void* base, unsigned count, unsigned width, libc_compare compare);
    void* (*bsearch)(const void* key, const void* base, unsigned count, unsigned width, libc_compare compare);
} LibcOps;

typedef struct LibcRecord {
    int key;
    char tag[8];
} LibcRecord;

static int libc_sign(int value) { return value < 0 ? -1 : value > 0; }
static int libc_offset(const char* base, const char* found) { return found ? (int)(found - base) : -1; }

static int libc_compare_ints(const void* a, const void* b) {
    int x = *(const int*)a, y = *(const int*)b;
    return x < y ? -1 : x > y;
}
static int libc_compare_records(const void* a, const void* b) {
    return libc_compare_ints(&((const LibcRecord*)a)->key, &((const LibcRecord*)b)->key);
}

// A fixed pseudo-random sequence both sides can compute.
static unsigned libc_next(unsigned* state) {
    *state = *state * 1103515245u + 12345u;
    return (*state >> 8) & 0xFFFFu;
}

static void libc_cases(const LibcOps* c) {
    char buf[64];
    static const char text[] = "the kernel's own C library";

    buf[0] = 0;
    c->strcat(buf, "ab");
    c->strcat(buf, "cd");
    c->strncat(buf, "efgh", 2);
    c->strncat(buf, "", 3);
    c->print("strcat %s\n", buf);

    c->print("strncmp %d %d %d %d %d\n", libc_sign(c->strncmp("abcd", "abce", 3)),
             libc_sign(c->strncmp("abcd", "abce", 4)), libc_sign(c->strncmp("abc", "abcd", 9)),
             libc_sign(c->strncmp("b", "a", 1)), c->strncmp("x", "y", 0));

    for (int i = 0; i < 12; i++) buf[i] = '#';
    c->strncpy(buf, "xyz", 6);
    c->strncpy(buf + 6, "longer", 3);
    c->print("strncpy");
    for (int i = 0; i < 10; i++) c->print(" %02x", (unsigned char)buf[i]);
    c->print("\n");

    c->print("strchr %d %d %d, strrchr %d %d %d\n", libc_offset(text, c->strchr(text, 'e')),
             libc_offset(text, c->strchr(text, 'z')), libc_offset(text, c->strchr(text, 0)),
             libc_offset(text, c->strrchr(text, 'e')), libc_offset(text, c->strrchr(text, 'z')),
             libc_offset(text, c->strrchr(text, 0)));
    c->print("strpbrk %d %d, strspn %u %u, strcspn %u %u\n", libc_offset(text, c->strpbrk(text, "'k")),
             libc_offset(text, c->strpbrk(text, "XYZ")), c->strspn(text, "the "), c->strspn(text, "xyz"),
             c->strcspn(text, "'"), c->strcspn(text, "!"));
    c->print("strstr %d %d %d %d\n", libc_offset(text, c->strstr(text, "own")),
             libc_offset("aaab", c->strstr("aaab", "aab")), libc_offset(text, c->strstr(text, "owl")),
             libc_offset(text, c->strstr(text, "")));

    for (int i = 0; text[i]; i++) buf[i] = (char)c->toupper(text[i]), buf[i + 1] = 0;
    c->print("toupper %s, ", buf);
    for (int i = 0; buf[i]; i++) buf[i] = (char)c->tolower(buf[i]);
    c->print("tolower %s\n", buf);

    // Inputs where both libraries agree: no + sign, no leading 0 (the kernel's atoi reads it as octal) and no - for
    // strtoul (the kernel's stops there).
    static const char* const numbers[] = {"12345", "  -42xyz", "0x1F", "ff", "-0", "2147483647", "z", "777", "101!"};
    static const int bases[] = {10, 10, 16, 16, 10, 10, 36, 8, 2};
    for (unsigned i = 0; i < sizeof numbers / sizeof numbers[0]; i++) {
        char* end = 0;
        long value = c->strtol(numbers[i], &end, bases[i]);
        c->print("strtol(%d) %ld +%d", i, value, (int)(end - numbers[i]));
        int has_minus = 0;
        for (const char* p = numbers[i]; *p; p++) has_minus |= *p == '-';
        if (!has_minus) {
            char* uend = 0;
            unsigned long uvalue = c->strtoul(numbers[i], &uend, bases[i]);
            c->print(", strtoul %lu +%d", uvalue & 0xFFFFFFFFul, (int)(uend - numbers[i]));
        }
        if (bases[i] == 10) c->print(", atoi %d", c->atoi(numbers[i]));
        c->print("\n");
    }
    c->print("abs %d %d %d\n", c->abs(-5), c->abs(5), c->abs(0));

    static const char bytes[] = "0123456789";
    c->print("memchr %d %d %d\n", libc_offset(bytes, (const char*)c->memchr(bytes, '7', 10)),
             libc_offset(bytes, (const char*)c->memchr(bytes, '7', 5)),
             libc_offset(bytes, (const char*)c->memchr(bytes, 'x', 10)));
    for (int i = 0; i < 10; i++) buf[i] = 'a' + i;
    c->bcopy(bytes, buf + 2, 4);
    c->bzero(buf + 7, 2);
    c->print("bcopy bzero");
    for (int i = 0; i < 10; i++) c->print(" %02x", (unsigned char)buf[i]);
    c->print("\nbcmp %d %d %d\n", c->bcmp("abcd", "abcd", 4), c->bcmp("abcd", "abce", 3) == 0,
             c->bcmp("abcd", "abce", 4) != 0);

    unsigned state = 2024;
    int numbers_sorted[48];
    for (int i = 0; i < 48; i++) numbers_sorted[i] = (int)(libc_next(&state) % 200) - 100;
    c->qsort(numbers_sorted, 48, sizeof numbers_sorted[0], libc_compare_ints);
    c->print("qsort");
    for (int i = 0; i < 48; i++) c->print(" %d", numbers_sorted[i]);
    c->print("\n");

    LibcRecord records[20];
    for (int i = 0; i < 20; i++) {
        records[i].key = (int)((i * 7919u + 17u) % 101u);
        for (int t = 0; t < 7; t++) records[i].tag[t] = (char)('a' + (i + t) % 26);
        records[i].tag[7] = 0;
    }
    c->qsort(records, 20, sizeof records[0], libc_compare_records);
    c->print("qsort records");
    for (int i = 0; i < 20; i++) c->print(" %d:%s", records[i].key, records[i].tag);
    c->print("\nbsearch");
    for (int key = 0; key < 101; key += 9) {
        LibcRecord probe;
        probe.key = key;
        const LibcRecord* found =
            (const LibcRecord*)c->bsearch(&probe, records, 20, sizeof records[0], libc_compare_records);
        c->print(" %d", found ? (int)(found - records) : -1);
    }
    c->print("\n");
    c->qsort(records, 0, sizeof records[0], libc_compare_records);
    c->qsort(records, 1, sizeof records[0], libc_compare_records);
    c->print("bsearch empty %d\n", c->bsearch(records, records, 0, sizeof records[0], libc_compare_records) != 0);
}

#endif
