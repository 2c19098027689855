// InitHeap, malloc, free, calloc and realloc on a heap of the program's own, and the kernel's memory: blocks lie in
// the heap without overlapping, a freed block is reused, freed neighbours join into one, calloc zeroes what it
// reuses, realloc keeps the bytes, and a request larger than what is free fails.
#include "bios_kernel.h"

static u32 heap[1024];  // 4 KiB

static int inside(const void* p, u32 bytes) {
    return (const char*)p >= (const char*)heap && (const char*)p + bytes <= (const char*)heap + sizeof heap;
}

static int filled(const char* p, char value, u32 bytes) {
    for (u32 i = 0; i < bytes; i++)
        if (p[i] != value) return 0;
    return 1;
}

int main(void) {
    bios_printf("before InitHeap %x\n", (u32)bios_malloc(16));
    bios_init_heap(heap, sizeof heap);
    char* a = bios_malloc(100);
    char* b = bios_malloc(200);
    char* c = bios_malloc(301);
    bios_memset(a, 'a', 100);
    bios_memset(b, 'b', 200);
    bios_memset(c, 'c', 301);
    bios_printf("three blocks: inside %d, apart %d, aligned %d, kept %d\n",
                inside(a, 100) && inside(b, 200) && inside(c, 301), a + 100 <= b && b + 200 <= c,
                (((u32)a | (u32)b | (u32)c) & 3) == 0, filled(a, 'a', 100) && filled(b, 'b', 200) && filled(c, 'c', 301));

    bios_free(b);
    char* d = bios_malloc(150);
    bios_printf("freed block reused %d, neighbours untouched %d\n", d == b, filled(a, 'a', 100) && filled(c, 'c', 301));
    bios_free(a);
    bios_free(d);
    char* e = bios_malloc(300);  // fits only in a and b joined
    bios_printf("freed neighbours joined %d\n", e == a);
    bios_printf("too large %x, zero bytes %d\n", (u32)bios_malloc(sizeof heap), bios_malloc(0) != 0);

    bios_free(e);
    bios_memset(e, 0x5A, 300);
    u32* z = bios_calloc(25, 12);
    bios_printf("calloc reused %d, zeroed %d, overflow %x\n", (char*)z == e, filled((char*)z, 0, 300),
                (u32)bios_calloc(0x10000, 0x10001));

    char* r = bios_malloc(8);
    bios_strcpy(r, "1234567");
    char* grown = bios_realloc(r, 600);
    bios_printf("realloc grown %d, kept %d, shrunk in place %d, null %d, to zero %x\n", grown != 0 && inside(grown, 600),
                bios_strcmp(grown, "1234567") == 0, bios_realloc(grown, 10) == grown, bios_realloc(0, 16) != 0,
                (u32)bios_realloc(grown, 0));

    bios_init_heap(heap, sizeof heap);
    bios_printf("InitHeap starts afresh %d\n", bios_malloc(100) == a);

    char* k1 = AllocKernelMemory(64);
    FreeKernelMemory(k1);
    char* k2 = AllocKernelMemory(32);
    bios_printf("kernel memory %d, reused %d\n", (u32)k1 >= 0x8000E000u && (u32)k1 + 64 <= 0x80010000u, k2 == k1);
    return 0;
}
