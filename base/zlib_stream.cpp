#include "base/zlib_stream.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BOOT_STATE_X86 1
#endif

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

constexpr size_t kBlock = 4096;            // zero runs are found in whole blocks of this size
constexpr uint32_t kAdlerBase = 65521;
constexpr uint32_t kMaxMatch = 258;

bool all_zero(const uint8_t* p, size_t n) {
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        acc |= v;
    }
    for (; i < n; i++) acc |= p[i];
    return acc == 0;
}

// Deflate's bit order: fields least significant bit first, Huffman codes most significant bit first.
struct BitWriter {
    uint8_t* out;
    size_t capacity, at;
    uint64_t bits = 0;
    int count = 0;
    bool ok = true;

    void put(uint32_t value, int n) {
        bits |= uint64_t(value) << count;
        count += n;
        for (; count >= 8; count -= 8, bits >>= 8) {
            if (at == capacity) {
                ok = false;
                return;
            }
            out[at++] = uint8_t(bits);
        }
    }
    void put_code(uint32_t code, int n) {
        uint32_t reversed = 0;
        for (int i = 0; i < n; i++) reversed |= ((code >> i) & 1u) << (n - 1 - i);
        put(reversed, n);
    }
    // Symbol of the fixed literal/length code.
    void put_symbol(uint32_t s) {
        if (s < 144) put_code(0x30 + s, 8);
        else if (s < 256) put_code(0x190 + s - 144, 9);
        else if (s < 280) put_code(s - 256, 7);
        else put_code(0xC0 + s - 280, 8);
    }
    void align() {
        if (count) put(0, 8 - count);
    }
};

// A match of `length` (3..258) at distance 1 or at distance 258 (distance code 16: base 257, 7 extra bits).
void put_match(BitWriter& w, uint32_t length, bool far) {
    static const uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    int code = 28;
    while (kBase[code] > length) code--;
    w.put_symbol(257 + uint32_t(code));
    w.put(length - kBase[code], kExtra[code]);
    if (far) {
        w.put_code(16, 5);
        w.put(kMaxMatch - 257, 7);
    } else {
        w.put_code(0, 5);
    }
}

// `length` zero bytes as one fixed-code block: a literal 0 and a distance-1 match make the first 258, then matches
// reach 258 bytes back (a distance-1 copy makes the inflater wait on every byte it has just written). Non-final
// blocks are followed by an empty stored block so that the stream is byte-aligned again for the deflater.
void put_zero_run(BitWriter& w, size_t length, bool final) {
    w.put(final ? 1u : 0u, 1);
    w.put(1, 2);
    w.put_symbol(0);
    size_t left = length - 1;
    const uint32_t first = left < kMaxMatch - 1 ? uint32_t(left) : kMaxMatch - 1;
    bool far = false;
    for (size_t run : {size_t(first), left - first}) {
        for (; run >= kMaxMatch; run -= kMaxMatch) put_match(w, kMaxMatch, far);
        if (run >= 3) put_match(w, uint32_t(run), far);
        else
            for (; run; run--) w.put_symbol(0);
        far = true;
    }
    w.put_symbol(256);
    if (!final) {
        w.put(0, 3);
        w.align();
        for (uint32_t b : {0x00u, 0x00u, 0xFFu, 0xFFu}) w.put(b, 8);
    }
    w.align();
}

constexpr size_t kAdlerRun = 5552;  // the most bytes before the sums must be reduced (zlib's NMAX)

uint32_t adler_tail(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t s1 = adler & 0xFFFFu, s2 = adler >> 16;
    while (n) {
        size_t run = std::min(n, kAdlerRun);
        n -= run;
        for (; run; run--) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
    }
    return s2 << 16 | s1;
}

#ifdef BOOT_STATE_X86
// 16 bytes a step: s1 gains their sum, s2 gains 16 times s1 before the step plus the bytes weighted 16 down to 1.
__attribute__((target("ssse3"))) uint32_t adler_ssse3(uint32_t adler, const uint8_t* p, size_t n) {
    uint64_t s1 = adler & 0xFFFFu, s2 = adler >> 16;
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1), zero = _mm_setzero_si128();
    while (n >= 16) {
        const size_t steps = std::min(n, kAdlerRun) / 16;
        n -= steps * 16;
        __m128i sum = zero, prefix = zero, weighted = zero;
        for (size_t i = 0; i < steps; i++, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            prefix = _mm_add_epi32(prefix, sum);
            sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(v, weights), ones));
        }
        alignas(16) uint32_t lanes[3][4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), sum);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), prefix);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
        s2 += s1 * 16 * steps + 16 * (uint64_t(lanes[1][0]) + lanes[1][2]) + lanes[2][0] + lanes[2][1] + lanes[2][2] +
              lanes[2][3];
        s1 += uint64_t(lanes[0][0]) + lanes[0][2];
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
    }
    return adler_tail(uint32_t(s2 << 16 | s1), p, n);
}
#endif

uint32_t adler_of_zeros(uint32_t adler, size_t length) {
    const uint32_t zeros = uint32_t((length % kAdlerBase) << 16) | 1u;
    return uint32_t(adler32_combine(adler, zeros, z_off_t(length)));
}

// One raw deflate or inflate stream, kept across sections so that each needs only a reset.
struct ZStream {
    const bool deflating;
    z_stream z{};
    bool ready = false;
    ~ZStream() {
        if (ready) deflating ? deflateEnd(&z) : inflateEnd(&z);
    }
    bool begin() {
        if (ready) return (deflating ? deflateReset(&z) : inflateReset(&z)) == Z_OK;
        ready = (deflating ? deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) : inflateInit2(&z, -15)) == Z_OK;
        return ready;
    }
};

thread_local ZStream t_deflater{true}, t_inflater{false};

// Deflates a stretch of data onto the stream. Between stretches a full flush leaves the stream byte-aligned and
// forgets the history, since the zero runs written in between never pass through the deflater.
bool deflate_stretch(z_stream& z, const uint8_t* in, size_t n, bool final, uint8_t* out, size_t capacity,
                     size_t& at) {
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(n);
    z.next_out = out + at;
    z.avail_out = uInt(capacity - at);
    const int r = deflate(&z, final ? Z_FINISH : Z_FULL_FLUSH);
    if (final ? r != Z_STREAM_END : (r != Z_OK || z.avail_out == 0 || z.avail_in != 0)) return false;
    at = capacity - z.avail_out;
    return true;
}

}  // namespace

size_t boot_state_zlib_bound(size_t size) {
    // Deflate's own bound, plus the framing of one stretch and one zero run per 4 KiB block at worst.
    return size_t(compressBound(uLong(size))) + (size / kBlock + 1) * 32 + 16;
}

size_t boot_state_zlib_compress(const uint8_t* in, size_t size, uint8_t* out, size_t capacity) {
    if (size == 0 || size >= 0xFFFFFFFFu || capacity < 6 || !t_deflater.begin()) return 0;
    if (capacity > 0xFFFFFFFFu) capacity = 0xFFFFFFFFu;  // what one deflate call can address
    z_stream& z = t_deflater.z;
    out[0] = 0x78;  // deflate, 32 KiB window, level 1 (what compress2 writes at that level)
    out[1] = 0x01;
    size_t at = 2;
    const size_t body_capacity = capacity - 4;
    uint32_t adler = 1;
    size_t pos = 0;
    auto block_at = [&](size_t p) { return size - p < kBlock ? size - p : kBlock; };
    while (pos < size) {
        size_t start = pos;
        while (pos < size && !all_zero(in + pos, block_at(pos))) pos += block_at(pos);
        if (pos > start) {
            if (!deflate_stretch(z, in + start, pos - start, pos == size, out, body_capacity, at)) return 0;
            adler = boot_state_adler32(adler, in + start, pos - start);
        }
        start = pos;
        while (pos < size && all_zero(in + pos, block_at(pos))) pos += block_at(pos);
        if (pos > start) {
            BitWriter w{out, body_capacity, at};
            put_zero_run(w, pos - start, pos == size);
            if (!w.ok) return 0;
            at = w.at;
            adler = adler_of_zeros(adler, pos - start);
        }
    }
    for (int shift = 24; shift >= 0; shift -= 8) out[at++] = uint8_t(adler >> shift);
    return at;
}

uint32_t boot_state_adler32(uint32_t adler, const uint8_t* data, size_t length) {
#ifdef BOOT_STATE_X86
    if (__builtin_cpu_supports("ssse3")) return adler_ssse3(adler, data, length);
#endif
    return adler_tail(adler, data, length);
}

bool boot_state_zlib_uncompress(const uint8_t* in, size_t length, uint8_t* out, size_t size) {
    if (length < 6 || length > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return false;
    // Header: deflate with at most a 32 KiB window, a valid check, no preset dictionary.
    const uint32_t cmf = in[0], flg = in[1];
    if ((cmf & 0x0Fu) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20u)) return false;
    if (!t_inflater.begin()) return false;
    z_stream& z = t_inflater.z;
    z.next_in = const_cast<Bytef*>(in + 2);
    z.avail_in = uInt(length - 2);
    z.next_out = out;
    z.avail_out = uInt(size);
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != size || z.avail_in < 4) return false;
    const uint8_t* t = z.next_in;
    const uint32_t check = uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
    return check == boot_state_adler32(1, out, size);
}
