// Heaps: the program's (InitHeap, malloc, free, calloc, realloc) and the kernel's own memory (alloc_kernel_memory,
// free_kernel_memory, SysInitMemory). A heap is a run of blocks, each a header word (the size of what follows, a
// multiple of 4, with bit 0 set while it is free) and its bytes. malloc takes the first free block that fits,
// joining free neighbours as it walks and splitting off what it does not need.
#include "kernel.h"

#define BLOCK_FREE 1u
#define MIN_SPLIT 8u  /* a header and one word */

typedef struct {
    u32* start;
    u32* end;
} Heap;

static Heap program_heap, kernel_heap;

static u32 block_size(const u32* header) { return *header & ~3u; }
static u32* next_block(u32* header) { return header + 1 + block_size(header) / 4; }

// The whole area as one free block (none when it holds less than a header and a word).
static void heap_init(Heap* heap, u32 address, u32 size) {
    u32 start = (address + 3) & ~3u;
    u32 usable = address + size > start ? (address + size - start) & ~3u : 0;
    heap->start = heap->end = (u32*)start;
    if (usable < MIN_SPLIT) return;
    heap->end = (u32*)(start + usable);
    *heap->start = (usable - 4) | BLOCK_FREE;
}

static void* heap_alloc(Heap* heap, u32 size) {
    size = size ? (size + 3) & ~3u : 4;
    for (u32* block = heap->start; block < heap->end; block = next_block(block)) {
        if (!(*block & BLOCK_FREE)) continue;
        for (u32* next = next_block(block); next < heap->end && (*next & BLOCK_FREE); next = next_block(block))
            *block = (block_size(block) + 4 + block_size(next)) | BLOCK_FREE;
        u32 have = block_size(block);
        if (have < size) continue;
        if (have - size >= MIN_SPLIT) {
            block[1 + size / 4] = (have - size - 4) | BLOCK_FREE;
            have = size;
        }
        *block = have;
        return block + 1;
    }
    return 0;
}

// A pointer that no allocation of this heap returned is left alone.
static void heap_free(Heap* heap, void* buffer) {
    u32* header = (u32*)buffer - 1;
    if (buffer && header >= heap->start && header < heap->end) *header |= BLOCK_FREE;
}

// A(39h)
static void init_heap(u32 address, u32 size) { heap_init(&program_heap, address, size); }

// A(33h) and A(34h)
static void* k_malloc(u32 size) { return heap_alloc(&program_heap, size); }
static void k_free(void* buffer) { heap_free(&program_heap, buffer); }

// A(37h): count * size bytes, zeroed.
static void* k_calloc(u32 count, u32 size) {
    u32 bytes = count * size;
    if (size && bytes / size != count) return 0;
    void* buffer = k_malloc(bytes);
    if (buffer) k_memset(buffer, 0, bytes);
    return buffer;
}

// A(38h): a block of the new size holding the old one's bytes (as many as fit); the old block is freed. A null
// buffer allocates; a size of 0 frees and returns 0.
static void* k_realloc(void* buffer, u32 size) {
    if (!buffer) return k_malloc(size);
    if (!size) {
        k_free(buffer);
        return 0;
    }
    u32 have = block_size((u32*)buffer - 1);
    if (have >= size) return buffer;
    void* grown = k_malloc(size);
    if (grown) {
        k_memcpy(grown, buffer, have);
        k_free(buffer);
    }
    return grown;
}

// B(00h), B(01h) and C(08h)
static void* alloc_kernel_memory(u32 size) { return heap_alloc(&kernel_heap, size); }
static void free_kernel_memory(void* buffer) { heap_free(&kernel_heap, buffer); }
static void sys_init_memory(u32 address, u32 size) { heap_init(&kernel_heap, address, size); }

void heap_install(void) {
    heap_init(&program_heap, 0, 0);
    sys_init_memory(OPENBIOS_KERNEL_HEAP, OPENBIOS_KERNEL_HEAP_SIZE);
    a0_table[0x33] = (u32)k_malloc;
    a0_table[0x34] = (u32)k_free;
    a0_table[0x37] = (u32)k_calloc;
    a0_table[0x38] = (u32)k_realloc;
    a0_table[0x39] = (u32)init_heap;
    b0_table[0x00] = (u32)alloc_kernel_memory;
    b0_table[0x01] = (u32)free_kernel_memory;
    c0_table[0x08] = (u32)sys_init_memory;
}
