// The zlib streams of compressed snapshots. Data is deflated at level 1 as zlib's compress2 would; runs of all-zero
// 4 KiB blocks skip the match search and are written directly as fixed-code blocks of distance-1 matches, which is
// the same encoding level 1 finds for them, so mostly-empty memory costs a scan instead of a search. The result is
// an ordinary zlib stream (header 78 01, deflate data, Adler-32) that uncompress reads.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Room the compressed stream of `size` bytes can need.
size_t boot_state_zlib_bound(size_t size);
// Compresses 1 byte to 4 GiB into `out`; returns the stream's length, 0 when it did not fit or zlib failed.
size_t boot_state_zlib_compress(const uint8_t* in, size_t size, uint8_t* out, size_t capacity);
// Inflates a zlib stream into exactly `size` bytes and checks its Adler-32; false for anything else (bad header,
// preset dictionary, damaged data, a stream that ends early or runs long, a wrong check value).
bool boot_state_zlib_uncompress(const uint8_t* in, size_t length, uint8_t* out, size_t size);
// Adler-32 as zlib computes it, several times faster on x86 (it dominates inflating mostly-empty memory).
uint32_t boot_state_adler32(uint32_t adler, const uint8_t* data, size_t length);
