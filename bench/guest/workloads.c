/* Shared by the guest program and the host test: plain C, no library calls. */
#include "workloads.h"

static uint32_t lcg_next(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

static uint8_t s_buffer[1024];
static int32_t s_values[256];

uint32_t workload_crc32(void) {
    uint32_t seed = 0x1234u;
    for (unsigned i = 0; i < sizeof s_buffer; ++i) s_buffer[i] = (uint8_t)(lcg_next(&seed) >> 24);
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < sizeof s_buffer; ++i) {
        crc ^= s_buffer[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static void quicksort(int32_t* a, int lo, int hi) {
    while (lo < hi) {
        const int32_t pivot = a[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) ++i;
            while (a[j] > pivot) --j;
            if (i <= j) {
                const int32_t t = a[i];
                a[i] = a[j];
                a[j] = t;
                ++i;
                --j;
            }
        }
        if (j - lo < hi - i) {
            quicksort(a, lo, j);
            lo = i;
        } else {
            quicksort(a, i, hi);
            hi = j;
        }
    }
}

uint32_t workload_sort(void) {
    uint32_t seed = 99u;
    const int n = (int)(sizeof s_values / sizeof s_values[0]);
    for (int i = 0; i < n; ++i) s_values[i] = (int32_t)lcg_next(&seed) >> (i & 7);
    quicksort(s_values, 0, n - 1);
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && s_values[i - 1] > s_values[i]) return 0xBAD0000u + (uint32_t)i;
        sum = sum * 31u + (uint32_t)s_values[i];
    }
    return sum;
}

uint32_t workload_div64(void) {
    uint32_t seed = 7u;
    uint32_t acc = 0;
    for (int i = 0; i < 64; ++i) {
        const uint64_t a = ((uint64_t)lcg_next(&seed) << 32) | lcg_next(&seed);
        uint64_t b = (((uint64_t)lcg_next(&seed) << 32) | lcg_next(&seed)) >> (i % 61);
        if (b == 0) b = 3;
        const int64_t sa = (int64_t)a, sb = (int64_t)(b | 1) * ((i & 1) ? -1 : 1);
        const uint64_t q = a / b, r = a % b;
        const int64_t sq = sa / sb, sr = sa % sb;
        acc = acc * 33u ^ (uint32_t)q ^ (uint32_t)(q >> 32) ^ (uint32_t)r ^ (uint32_t)(r >> 32);
        acc = acc * 33u ^ (uint32_t)sq ^ (uint32_t)((uint64_t)sq >> 32) ^ (uint32_t)sr ^ (uint32_t)((uint64_t)sr >> 32);
    }
    return acc;
}

struct Packed {
    uint8_t tag;
    uint32_t word;
    int16_t half;
} __attribute__((packed));

uint32_t workload_bytes(void) {
    static struct Packed items[16];
    uint32_t seed = 5u;
    for (int i = 0; i < 16; ++i) {
        items[i].tag = (uint8_t)lcg_next(&seed);
        items[i].word = lcg_next(&seed);
        items[i].half = (int16_t)lcg_next(&seed);
    }
    uint32_t acc = 0;
    for (int i = 0; i < 16; ++i) {
        acc = acc * 17u + items[i].tag + items[i].word + (uint32_t)(int32_t)items[i].half;
        items[(i + 5) & 15].word ^= acc;
    }
    return acc;
}
