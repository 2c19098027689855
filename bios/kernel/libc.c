// The C library of the A0 table: strings, memory, characters, number conversion, abs, rand, sorting and searching.
// Where the standard kernel refuses null pointers or lengths of 2 GiB and more, these do too; where it has
// documented bugs (memcmp's off-by-one, strstr's lost restart, strpbrk's result) they behave as the C functions.
#include "kernel.h"

typedef int (*Compare)(const void* a, const void* b);

#define LENGTH_LIMIT 0x7FFFFFFFu
#define NOT_A_DIGIT 9999999u
#define STRTOK_BUFFER 256u

static u32 rand_state;
static char strtok_buffer[STRTOK_BUFFER];
static char* strtok_next;

/* ---- Characters and numbers ---- */

// A(0Ah): 0..9 for digits, 10..35 for letters in either case.
static u32 k_todigit(int ch) {
    ch &= 0xFF;
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
    return NOT_A_DIGIT;
}

// A(25h) and A(26h)
static int k_toupper(int ch) {
    ch &= 0xFF;
    return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch;
}
static int k_tolower(int ch) {
    ch &= 0xFF;
    return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch;
}

// The number parser under strtol, strtoul and atoi: blanks skipped, an optional - (signed forms), then the prefixes
// 0x (hexadecimal), 0b (binary) and o (octal) override the base, and atoi also takes a leading 0 as octal. Digits
// accumulate until one is not below the base; a base outside 2..36 is 10.
static u32 parse_number(const char* s, char** end, int base, int is_signed, int zero_is_octal) {
    while (*s == ' ' || (*s >= 9 && *s <= 13)) s++;
    int negative = is_signed && *s == '-';
    if (negative) s++;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, s += 2;
    else if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) base = 2, s += 2;
    else if (s[0] == 'o' || s[0] == 'O') base = 8, s++;
    else if (zero_is_octal && s[0] == '0') base = 8, s++;
    if (base < 2 || base > 36) base = 10;
    u32 value = 0;
    for (u32 digit; (digit = k_todigit(*s)) < (u32)base; s++) value = value * base + digit;
    if (end) *end = (char*)s;
    return negative ? 0u - value : value;
}

// A(0Dh) and A(0Ch): a null string gives 0 and leaves *end alone.
static int k_strtol(const char* s, char** end, int base) { return s ? (int)parse_number(s, end, base, 1, 0) : 0; }
static u32 k_strtoul(const char* s, char** end, int base) { return s ? parse_number(s, end, base, 0, 0) : 0; }

// A(10h) and A(11h)
static int k_atoi(const char* s) { return s ? (int)parse_number(s, 0, 10, 1, 1) : 0; }

// A(12h): the value to *value, the end of the number as the result.
static char* k_atob(const char* s, int* value) {
    char* end = (char*)s;
    *value = k_strtol(s, &end, 10);
    return end;
}

// A(0Eh) and A(0Fh)
static int k_abs(int value) { return value < 0 ? -value : value; }

// A(2Fh) and A(30h)
static int k_rand(void) {
    rand_state = rand_state * 0x41C64E6Du + 0x3039u;
    return (rand_state >> 16) & 0x7FFFu;
}
static void k_srand(u32 seed) { rand_state = seed; }

/* ---- Strings ---- */

// A(1Bh)
u32 k_strlen(const char* s) {
    u32 n = 0;
    while (s && s[n]) n++;
    return n;
}

// A(17h) and A(18h): the difference of the first differing bytes, sign-extended; a null string sorts first.
static int compare_strings(const char* a, const char* b, u32 limit) {
    if (!a || !b) return a == b ? 0 : a ? 1 : -1;
    for (; limit; limit--, a++, b++)
        if (*a != *b || !*a) return (signed char)*a - (signed char)*b;
    return 0;
}
int k_strcmp(const char* a, const char* b) { return compare_strings(a, b, 0xFFFFFFFFu); }
static int k_strncmp(const char* a, const char* b, u32 limit) { return compare_strings(a, b, limit); }

// A(19h): 0, copying nothing, when either string is null.
char* k_strcpy(char* dst, const char* src) {
    if (!dst || !src) return 0;
    char* d = dst;
    while ((*d++ = *src++)) {
    }
    return dst;
}

// A(1Ah): at most limit characters, the rest of dst's limit zero-filled; no terminator when src is that long.
static char* k_strncpy(char* dst, const char* src, u32 limit) {
    if (!dst || !src) return 0;
    u32 i = 0;
    for (; i < limit && src[i]; i++) dst[i] = src[i];
    for (; i < limit; i++) dst[i] = 0;
    return dst;
}

// A(15h) and A(16h): src (at most limit characters of it) appended to dst, terminated.
static char* k_strncat(char* dst, const char* src, u32 limit) {
    if (!dst || !src) return 0;
    char* d = dst + k_strlen(dst);
    for (; limit && *src; limit--) *d++ = *src++;
    *d = 0;
    return dst;
}
static char* k_strcat(char* dst, const char* src) { return k_strncat(dst, src, 0xFFFFFFFFu); }

// A(1Ch)/A(1Eh) and A(1Dh)/A(1Fh): the first or last ch in s (the terminator for 0), or 0.
static char* k_index(const char* s, int ch) {
    if (!s) return 0;
    for (;; s++) {
        if (*s == (char)ch) return (char*)s;
        if (!*s) return 0;
    }
}
static char* k_rindex(const char* s, int ch) {
    const char* found = 0;
    for (; s; s++) {
        if (*s == (char)ch) found = s;
        if (!*s) break;
    }
    return (char*)found;
}

// A(20h): the first character of s that is in list, or 0.
static char* k_strpbrk(const char* s, const char* list) {
    for (; s && *s; s++)
        if (k_index(list, *s)) return (char*)s;
    return 0;
}

// A(21h) and A(22h): the length of s's start made only of list's characters, or of none of them.
static u32 span(const char* s, const char* list, int inside) {
    u32 n = 0;
    while (s[n] && (k_index(list, s[n]) != 0) == inside) n++;
    return n;
}
static u32 k_strspn(const char* s, const char* list) { return span(s, list, 1); }
static u32 k_strcspn(const char* s, const char* list) { return span(s, list, 0); }

// A(23h): the first call copies s into the kernel's own 256-byte buffer (the caller's string stays as it is) and
// returns its first fragment, which may be empty; later calls (s = 0) go on after the separators that followed it.
static char* k_strtok(const char* s, const char* list) {
    if (s) {
        u32 n = 0;
        for (; n + 1 < STRTOK_BUFFER && s[n]; n++) strtok_buffer[n] = s[n];
        strtok_buffer[n] = 0;
        strtok_next = strtok_buffer;
    }
    char* start = strtok_next;
    if (!start || !*start) {
        strtok_next = 0;
        return 0;
    }
    char* p = start;
    while (*p && !k_index(list, *p)) p++;
    if (*p) {
        *p++ = 0;
        while (*p && k_index(list, *p)) p++;
    }
    strtok_next = p;
    return start;
}

// A(24h): the first place s holds sub, or 0.
static char* k_strstr(const char* s, const char* sub) {
    if (!s || !sub) return 0;
    for (u32 length = k_strlen(sub); *s; s++)
        if (!compare_strings(s, sub, length)) return (char*)s;
    return *sub ? 0 : (char*)s;
}

/* ---- Memory ---- */

// A(2Ah): copies nothing for a null dst or a length of 2 GiB and more; dst in every case.
void* k_memcpy(void* dst, const void* src, u32 length) {
    if (!dst || length > LENGTH_LIMIT) return dst;
    char* d = dst;
    const char* s = src;
    while (length--) *d++ = *s++;
    return dst;
}

// A(2Ch): overlapping ranges copied as if through a buffer.
void* k_memmove(void* dst, const void* src, u32 length) {
    char* d = dst;
    const char* s = src;
    if (!dst || length > LENGTH_LIMIT || d <= s || d >= s + length) return k_memcpy(dst, src, length);
    while (length--) d[length] = s[length];
    return dst;
}

// A(2Bh): 0, filling nothing, for a null dst or a length of 0 or of 2 GiB and more.
void* k_memset(void* dst, int value, u32 length) {
    if (!dst || !length || length > LENGTH_LIMIT) return 0;
    char* d = dst;
    while (length--) *d++ = (char)value;
    return dst;
}

// A(2Dh) and A(29h): the difference of the first differing bytes; 0 for a null pointer.
int k_memcmp(const void* a, const void* b, u32 length) {
    if (!a || !b) return 0;
    const unsigned char *x = a, *y = b;
    for (; length; length--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}

// A(2Eh): the first byte equal to value, or 0.
static void* k_memchr(const void* src, int value, u32 length) {
    if (!src || length > LENGTH_LIMIT) return 0;
    for (const unsigned char* p = src; length; length--, p++)
        if (*p == (unsigned char)value) return (void*)p;
    return 0;
}

// A(27h) and A(28h): memcpy with the pointers the other way round (src returned), and memset with 0.
static const void* k_bcopy(const void* src, void* dst, u32 length) {
    if (src) k_memcpy(dst, src, length);
    return src;
}
static void* k_bzero(void* dst, u32 length) { return k_memset(dst, 0, length); }

/* ---- Sorting and searching ---- */

static void swap_bytes(char* a, char* b, u32 width) {
    for (; width; width--, a++, b++) {
        char t = *a;
        *a = *b;
        *b = t;
    }
}

// A(31h): quicksort in place (no heap needed), the middle element as the pivot; the smaller side recurses, so the
// stack stays shallow.
static void k_qsort(void* array, u32 count, u32 width, Compare compare) {
    char* base = array;
    while (count > 1) {
        char* pivot = base + (count - 1) * width;
        swap_bytes(base + count / 2 * width, pivot, width);
        u32 store = 0;
        for (u32 i = 0; i + 1 < count; i++) {
            if (compare(base + i * width, pivot) >= 0) continue;
            if (i != store) swap_bytes(base + i * width, base + store * width, width);
            store++;
        }
        if (store != count - 1) swap_bytes(base + store * width, pivot, width);
        u32 right = count - store - 1;
        if (store < right) {
            k_qsort(base, store, width, compare);
            base += (store + 1) * width;
            count = right;
        } else {
            k_qsort(base + (store + 1) * width, right, width, compare);
            count = store;
        }
    }
}

// A(36h): the element of the sorted array that compares equal to key, or 0.
static void* k_bsearch(const void* key, const void* array, u32 count, u32 width, Compare compare) {
    const char* base = array;
    u32 lo = 0, hi = count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        int order = compare(key, base + mid * width);
        if (!order) return (void*)(base + mid * width);
        if (order < 0) hi = mid;
        else lo = mid + 1;
    }
    return 0;
}

// A(35h): the first element that compares equal to key, or 0.
static void* k_lsearch(const void* key, const void* array, u32 count, u32 width, Compare compare) {
    const char* p = array;
    for (; count; count--, p += width)
        if (!compare(key, p)) return (void*)p;
    return 0;
}

void libc_install(void) {
    k_srand(1);
    a0_table[0x0A] = (u32)k_todigit;
    a0_table[0x0C] = (u32)k_strtoul;
    a0_table[0x0D] = (u32)k_strtol;
    a0_table[0x0E] = (u32)k_abs;
    a0_table[0x0F] = (u32)k_abs;
    a0_table[0x10] = (u32)k_atoi;
    a0_table[0x11] = (u32)k_atoi;
    a0_table[0x12] = (u32)k_atob;
    a0_table[0x13] = (u32)k_setjmp;
    a0_table[0x14] = (u32)k_longjmp;
    a0_table[0x15] = (u32)k_strcat;
    a0_table[0x16] = (u32)k_strncat;
    a0_table[0x17] = (u32)k_strcmp;
    a0_table[0x18] = (u32)k_strncmp;
    a0_table[0x19] = (u32)k_strcpy;
    a0_table[0x1A] = (u32)k_strncpy;
    a0_table[0x1B] = (u32)k_strlen;
    a0_table[0x1C] = (u32)k_index;
    a0_table[0x1D] = (u32)k_rindex;
    a0_table[0x1E] = (u32)k_index;
    a0_table[0x1F] = (u32)k_rindex;
    a0_table[0x20] = (u32)k_strpbrk;
    a0_table[0x21] = (u32)k_strspn;
    a0_table[0x22] = (u32)k_strcspn;
    a0_table[0x23] = (u32)k_strtok;
    a0_table[0x24] = (u32)k_strstr;
    a0_table[0x25] = (u32)k_toupper;
    a0_table[0x26] = (u32)k_tolower;
    a0_table[0x27] = (u32)k_bcopy;
    a0_table[0x28] = (u32)k_bzero;
    a0_table[0x29] = (u32)k_memcmp;
    a0_table[0x2A] = (u32)k_memcpy;
    a0_table[0x2B] = (u32)k_memset;
    a0_table[0x2C] = (u32)k_memmove;
    a0_table[0x2D] = (u32)k_memcmp;
    a0_table[0x2E] = (u32)k_memchr;
    a0_table[0x2F] = (u32)k_rand;
    a0_table[0x30] = (u32)k_srand;
    a0_table[0x31] = (u32)k_qsort;
    a0_table[0x35] = (u32)k_lsearch;
    a0_table[0x36] = (u32)k_bsearch;
}
