/* The eight code shapes of the broad benchmark (shapes.h). No library calls: the guest build links no C library. */
#include "shapes.h"

#if defined(__mips__)
#include "guest.h"
#endif

#define NOINLINE __attribute__((noinline))
/* GCC turns copy and fill loops into memcpy/memset calls, which the guest build has nowhere to link. */
#if defined(__GNUC__) && !defined(__clang__)
#define OWN_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define OWN_LOOPS
#endif

static uint32_t lcg(uint32_t* state) {
    *state = *state * 1103515245u + 12345u;
    return *state;
}

/* ---- calls: small functions, recursion, function pointers ---- */

static NOINLINE uint32_t op_add(uint32_t a, uint32_t b) { return a + b; }
static NOINLINE uint32_t op_xor(uint32_t a, uint32_t b) { return a ^ (b << 3); }
static NOINLINE uint32_t op_rot(uint32_t a, uint32_t b) {
    const uint32_t n = b & 31u;
    return n ? (a << n) | (a >> (32u - n)) : a;
}
static NOINLINE uint32_t op_mix(uint32_t a, uint32_t b) { return a - b + (a >> 7); }
static uint32_t (*const s_ops[4])(uint32_t, uint32_t) = {op_add, op_xor, op_rot, op_mix};

static NOINLINE uint32_t fib(uint32_t n) { return n < 2u ? n : fib(n - 1u) + fib(n - 2u); }

/* Not a tail call: every level returns through its caller. */
static NOINLINE uint32_t descend(uint32_t n, uint32_t acc) {
    if (n == 0) return acc;
    return descend(n - 1u, s_ops[n & 3u](acc, n)) * 3u + n;
}

uint32_t shape_calls(uint32_t rounds) {
    uint32_t acc = 1;
    for (uint32_t r = 0; r < rounds; ++r) {
        acc += fib(10u + (r & 3u));
        acc = descend(48, acc);
        for (uint32_t i = 0; i < 64; ++i) acc = s_ops[(acc >> 5) & 3u](acc, i);
    }
    return acc;
}

/* ---- tables: CRC-32 by table, byte substitution ---- */

static uint32_t s_crc_table[256];
static uint8_t s_sbox[256];
static uint8_t s_text[512];

uint32_t shape_tables(uint32_t rounds) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        s_crc_table[i] = c;
        s_sbox[i] = (uint8_t)(i * 167u + 13u);
    }
    uint32_t seed = 0xC0FFEEu;
    for (uint32_t i = 0; i < sizeof s_text; ++i) s_text[i] = (uint8_t)(lcg(&seed) >> 16);
    uint32_t acc = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        uint32_t crc = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < sizeof s_text; ++i) crc = s_crc_table[(crc ^ s_text[i]) & 0xFFu] ^ (crc >> 8);
        for (uint32_t i = 0; i < sizeof s_text; ++i) s_text[i] = s_sbox[s_text[i] ^ (uint8_t)r];
        acc = acc * 31u + ~crc;
    }
    return acc;
}

/* ---- memory: bytes, halfwords, unaligned words ---- */

struct Record {
    uint8_t tag;
    uint32_t word;  /* unaligned: lwl/lwr, swl/swr on the guest */
    int16_t half;   /* unaligned halfword: byte loads and stores */
} __attribute__((packed));

static struct Record s_records[64];
static uint8_t s_bytes[1024];
static int16_t s_halves[256];

uint32_t shape_memory(uint32_t rounds) {
    uint32_t seed = 77u;
    for (uint32_t i = 0; i < sizeof s_bytes; ++i) s_bytes[i] = (uint8_t)(lcg(&seed) >> 20);
    for (uint32_t i = 0; i < 256; ++i) s_halves[i] = (int16_t)(lcg(&seed) >> 12);
    uint32_t acc = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        for (uint32_t i = 0, j = sizeof s_bytes - 1; i < j; ++i, --j) {  /* reverse in place */
            const uint8_t t = s_bytes[i];
            s_bytes[i] = s_bytes[j];
            s_bytes[j] = (uint8_t)(t + 1u);
        }
        for (uint32_t i = 0; i < 256; ++i) {
            acc += (uint32_t)(int32_t)s_halves[i];
            s_halves[i] = (int16_t)(s_halves[i] ^ (int16_t)s_bytes[i]);
        }
        for (uint32_t i = 0; i < 64; ++i) {
            struct Record* rec = &s_records[i];
            rec->tag = s_bytes[i * 3u];
            rec->word = ((uint32_t)s_bytes[i * 5u] << 24 | (uint32_t)s_bytes[i * 5u + 1u] << 8) ^ acc;
            rec->half = (int16_t)(s_halves[i] + rec->tag);
        }
        for (uint32_t i = 0; i < 64; ++i) {
            const struct Record* rec = &s_records[(i * 7u) & 63u];
            acc = acc * 17u + rec->tag + rec->word + (uint32_t)(int32_t)rec->half;
        }
    }
    return acc;
}

/* ---- muldiv: fixed-point products, divisions ---- */

static int32_t s_matrix[4][4];
static int32_t s_vectors[32][4];

uint32_t shape_muldiv(uint32_t rounds) {
    uint32_t seed = 4242u;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) s_matrix[i][j] = (int32_t)(lcg(&seed) >> 18) - 8192;
    for (int v = 0; v < 32; ++v)
        for (int j = 0; j < 4; ++j) s_vectors[v][j] = (int32_t)(lcg(&seed) >> 16) - 32768;
    uint32_t acc = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        for (int v = 0; v < 32; ++v) {
            int32_t out[4];
            for (int i = 0; i < 4; ++i) {
                int64_t sum = 0;
                for (int j = 0; j < 4; ++j) sum += (int64_t)s_matrix[i][j] * s_vectors[v][j];
                out[i] = (int32_t)(sum >> 12);
            }
            for (int i = 0; i < 4; ++i) s_vectors[v][i] = out[i] / 3 + (int32_t)(acc & 255u) - 128;
            const uint32_t d = ((uint32_t)out[0] | 1u) & 0xFFFFu;
            acc += (uint32_t)out[1] / d + (uint32_t)out[2] % (d + 7u);
            acc ^= (uint32_t)(out[3] / ((out[0] & 127) + 1));
        }
    }
    return acc;
}

/* ---- branchy: a bytecode machine ---- */

enum { VM_PUSH, VM_ADD, VM_SUB, VM_MUL3, VM_DUP, VM_SWAP, VM_DROP, VM_XOR, VM_SHR, VM_JNZ, VM_DEC, VM_OVER, VM_HALT };

/* acc (on the stack at the start), n = 200; do { acc = ((acc * 3 - (acc >> 2)) ^ n); } while (--n); */
static const uint8_t s_program[] = {
    VM_PUSH, 200,                                         /* acc n */
    VM_SWAP, VM_DUP, VM_MUL3, VM_OVER, VM_PUSH, 2, VM_SHR, /* n acc acc*3 acc>>2 */
    VM_SUB, VM_SWAP, VM_DROP,                             /* n acc' */
    VM_OVER, VM_XOR, VM_SWAP,                             /* acc'^n n */
    VM_DEC, VM_DUP, VM_JNZ, 2,                            /* acc'' n-1 */
    VM_DROP, VM_HALT,
};

static NOINLINE uint32_t vm_run(const uint8_t* code, uint32_t limit, uint32_t input) {
    uint32_t stack[16];
    uint32_t sp = 1, pc = 0, steps = 0;
    stack[0] = input;
    while (steps++ < limit) {
        const uint8_t op = code[pc++];
        switch (op) {
        case VM_PUSH: stack[sp++ & 15u] = code[pc++]; break;
        case VM_ADD: --sp; stack[(sp - 1u) & 15u] += stack[sp & 15u]; break;
        case VM_SUB: --sp; stack[(sp - 1u) & 15u] -= stack[sp & 15u]; break;
        case VM_MUL3: stack[(sp - 1u) & 15u] *= 3u; break;
        case VM_DUP: stack[sp & 15u] = stack[(sp - 1u) & 15u]; ++sp; break;
        case VM_SWAP: {
            const uint32_t t = stack[(sp - 1u) & 15u];
            stack[(sp - 1u) & 15u] = stack[(sp - 2u) & 15u];
            stack[(sp - 2u) & 15u] = t;
            break;
        }
        case VM_DROP: --sp; break;
        case VM_XOR: --sp; stack[(sp - 1u) & 15u] ^= stack[sp & 15u]; break;
        case VM_SHR: --sp; stack[(sp - 1u) & 15u] >>= stack[sp & 15u] & 31u; break;
        case VM_JNZ: {
            const uint8_t target = code[pc++];
            if (stack[--sp & 15u] != 0) pc = target;
            break;
        }
        case VM_DEC: stack[(sp - 1u) & 15u] -= 1u; break;
        case VM_OVER: stack[sp & 15u] = stack[(sp - 2u) & 15u]; ++sp; break;
        case VM_HALT: return stack[(sp - 1u) & 15u] + steps;
        default: return 0xDEADu;
        }
    }
    return stack[(sp - 1u) & 15u] ^ 0x80000000u;
}

uint32_t shape_branchy(uint32_t rounds) {
    uint32_t acc = 0;
    for (uint32_t r = 0; r < rounds; ++r) acc = acc * 7u + vm_run(s_program, 20000u, acc + r);
    return acc;
}

/* ---- copy: copies and fills ---- */

static uint32_t s_words_a[1024], s_words_b[1024];

static OWN_LOOPS NOINLINE void copy_words(uint32_t* dst, const uint32_t* src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
}
static OWN_LOOPS NOINLINE void fill_words(uint32_t* dst, uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = value;
}
static OWN_LOOPS NOINLINE void copy_bytes(uint8_t* dst, const uint8_t* src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
}
static OWN_LOOPS NOINLINE void fill_bytes(uint8_t* dst, uint8_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = value;
}

uint32_t shape_copy(uint32_t rounds) {
    uint32_t acc = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        fill_words(s_words_a, 0x01010101u * (r & 0xFFu), 1024);
        s_words_a[r & 1023u] ^= acc;
        copy_words(s_words_b, s_words_a, 1024);
        copy_bytes((uint8_t*)s_words_a + 1, (const uint8_t*)s_words_b + 2, 2048);  /* misaligned both sides */
        fill_bytes((uint8_t*)s_words_b + 3, (uint8_t)acc, 1021);
        acc = acc * 33u + s_words_a[(r * 13u) & 511u] + s_words_b[(r * 7u) & 1023u];
    }
    return acc;
}

/* ---- gte: vertex transforms ---- */

static int16_t s_vertices[96][3];

static void make_vertices(void) {
    uint32_t seed = 31337u;
    for (uint32_t i = 0; i < 96; ++i)
        for (uint32_t k = 0; k < 3; ++k) s_vertices[i][k] = (int16_t)((int32_t)(lcg(&seed) >> 22) - 512);
}

#if defined(__mips__)

#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" ::"r"(v))
#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" ::"r"(v))
#define MFC2(reg, v) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(v))
#define XY(x, y) (((uint32_t)(uint16_t)(y) << 16) | (uint16_t)(x))

uint32_t shape_gte(uint32_t rounds) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" ::"r"(sr | 0x40000000u));  /* coprocessor 2 usable */
    make_vertices();
    CTC2(24, 160u << 16);  /* OFX, OFY (16.16) */
    CTC2(25, 120u << 16);
    CTC2(26, 200u);        /* H */
    CTC2(29, 0x155u);      /* ZSF3 */
    CTC2(7, 1200u);        /* TRZ */
    uint32_t acc = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        const int32_t c = 4000 - (int32_t)(r & 63u), s = 600 + (int32_t)(r & 127u);  /* about the y axis */
        CTC2(0, XY(c, 0));
        CTC2(1, XY(s, 0));
        CTC2(2, XY(4096, 0));
        CTC2(3, XY(-s, 0));
        CTC2(4, (uint32_t)c);
        CTC2(5, r & 31u);
        CTC2(6, 0u);
        for (uint32_t t = 0; t < 96; t += 3) {
            const int16_t* v = s_vertices[t];
            MTC2(0, XY(v[0], v[1]));
            MTC2(1, (uint32_t)(int32_t)v[2]);
            MTC2(2, XY(v[3], v[4]));
            MTC2(3, (uint32_t)(int32_t)v[5]);
            MTC2(4, XY(v[6], v[7]));
            MTC2(5, (uint32_t)(int32_t)v[8]);
            __asm__ volatile("nop\n\tcop2 0x0280030\n\tnop");  /* RTPT */
            __asm__ volatile("nop\n\tcop2 0x1400006\n\tnop");  /* NCLIP */
            uint32_t mac0, otz, sxy0, sxy2;
            MFC2(24, mac0);
            __asm__ volatile("nop\n\tcop2 0x158002D\n\tnop");  /* AVSZ3 */
            MFC2(7, otz);
            MFC2(12, sxy0);
            MFC2(14, sxy2);
            acc = acc * 5u + (mac0 >> 4) + otz + (sxy0 ^ sxy2);
        }
    }
    return acc;
}

#else

/* The same transform in C: rotate, translate, perspective divide, winding and average depth. */
uint32_t shape_gte(uint32_t rounds) {
    make_vertices();
    uint32_t acc = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        const int32_t c = 4000 - (int32_t)(r & 63u), s = 600 + (int32_t)(r & 127u);
        for (uint32_t t = 0; t < 96; t += 3) {
            int32_t sx[3], sy[3], sz[3];
            for (uint32_t k = 0; k < 3; ++k) {
                const int16_t* v = s_vertices[t + k];
                const int32_t x = ((c * v[0] + s * v[2]) >> 12) + (int32_t)(r & 31u);
                const int32_t y = v[1];
                int32_t z = ((c * v[2] - s * v[0]) >> 12) + 1200;
                if (z < 1) z = 1;
                sx[k] = 160 + x * 200 / z;
                sy[k] = 120 + y * 200 / z;
                sz[k] = z;
            }
            const int32_t winding = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
            const uint32_t otz = (uint32_t)((sz[0] + sz[1] + sz[2]) * 0x155) >> 12;
            acc = acc * 5u + ((uint32_t)winding >> 4) + otz + ((uint32_t)(sx[0] ^ sx[2]) | (uint32_t)(sy[0] ^ sy[2]) << 16);
        }
    }
    return acc;
}

#endif

/* ---- bios: kernel calls ---- */

static char s_text_a[80], s_text_b[80];

#if defined(__mips__)

uint32_t shape_bios(uint32_t rounds) {
    uint32_t acc = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        bios_memset(s_text_a, 'a' + (int)(r % 26u), 48);
        s_text_a[48] = 0;
        bios_memcpy(s_text_b, s_text_a, 49);
        s_text_b[r % 48u] = 'z';
        acc += bios_strlen(s_text_a) + (uint32_t)bios_strcmp(s_text_a, s_text_b) * 3u;
        acc += (uint32_t)bios_memcmp(s_text_a, s_text_b, 48);
        const u32 event = OpenEvent(EV_CLASS_SYSCALL, EV_SPEC_SYSCALL, EV_MODE_MARK, 0);
        acc = acc * 3u + (event & 0xFFFFu) + TestEvent(event);
        CloseEvent(event);
    }
    return acc;
}

#else

static uint32_t text_length(const char* s) {
    uint32_t n = 0;
    while (s[n]) ++n;
    return n;
}
static int32_t text_compare(const char* a, const char* b, uint32_t limit) {
    for (uint32_t i = 0; i < limit; ++i)
        if (a[i] != b[i] || !a[i]) return (int32_t)(uint8_t)a[i] - (int32_t)(uint8_t)b[i];
    return 0;
}

uint32_t shape_bios(uint32_t rounds) {
    uint32_t acc = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        fill_bytes((uint8_t*)s_text_a, (uint8_t)('a' + r % 26u), 48);
        s_text_a[48] = 0;
        copy_bytes((uint8_t*)s_text_b, (const uint8_t*)s_text_a, 49);
        s_text_b[r % 48u] = 'z';
        acc += text_length(s_text_a) + (uint32_t)text_compare(s_text_a, s_text_b, 80) * 3u;
        acc += (uint32_t)text_compare(s_text_a, s_text_b, 48);
        acc = acc * 3u + (r & 7u);
    }
    return acc;
}

#endif

const ShapeInfo g_shapes[SHAPE_COUNT] = {
    {"calls", shape_calls, 1},   {"tables", shape_tables, 1}, {"memory", shape_memory, 1},
    {"muldiv", shape_muldiv, 1}, {"branchy", shape_branchy, 1}, {"copy", shape_copy, 1},
    {"gte", shape_gte, 0},       {"bios", shape_bios, 0},
};
