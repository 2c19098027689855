// Player-supplied patches applied to a game image in memory: IPS ("PATCH", 24-bit offsets), IPS32 ("IPS32",
// 32-bit offsets) and BPS ("BPS1", with source, target and patch CRC-32 checks). Every bound is checked against the
// patch and the buffers before a byte is read or written: patch files come from anywhere.
#include "launcher/launcher_rom_patch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"

namespace {

// No game image this launcher patches comes near 1 GiB (a whole CD is under 900 MB); a patch asking for more is
// refused rather than allowed to make the launcher allocate gigabytes.
constexpr size_t kMaxPatchedSize = size_t(1) << 30;

// A growing output buffer; a failed allocation leaves it released.
struct Output {
    uint8_t* data = nullptr;
    size_t size = 0, capacity = 0;
    ~Output() { std::free(data); }
    bool reserve(size_t want) {
        if (want <= capacity) return true;
        size_t grown = capacity ? capacity : 4096;
        while (grown < want) {
            if (grown > SIZE_MAX / 2) return false;
            grown *= 2;
        }
        uint8_t* moved = static_cast<uint8_t*>(std::realloc(data, grown));
        if (!moved) return false;
        data = moved;
        capacity = grown;
        return true;
    }
    void hand_over(uint8_t** out, size_t* out_size) {
        *out = data;
        *out_size = size;
        data = nullptr;
    }
};

uint32_t read_be(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++) value = value << 8 | p[i];
    return value;
}

uint32_t read_le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool source_ok(const uint8_t* source, size_t source_size) { return source || source_size == 0; }

// A BPS number: 7 bits a byte, low group first, high bit ends it, plus the shift after each non-final byte.
bool read_bps_number(const uint8_t* patch, size_t end, size_t* at, uint64_t* out) {
    uint64_t value = 0, shift = 1;
    for (int i = 0; i < 10; i++) {
        if (*at >= end) return false;
        const uint8_t byte = patch[(*at)++];
        const uint64_t part = uint64_t(byte & 0x7F);
        if (part && shift > UINT64_MAX / part) return false;
        if (value > UINT64_MAX - part * shift) return false;
        value += part * shift;
        if (byte & 0x80) {
            *out = value;
            return true;
        }
        if (shift > UINT64_MAX >> 7) return false;
        shift <<= 7;
        if (value > UINT64_MAX - shift) return false;
        value += shift;
    }
    return false;
}

// One IPS record: `length` bytes at `offset`, taken from `data`, or `length` copies of `fill` when data is null.
struct IpsRecord {
    size_t offset, length;
    const uint8_t* data;
    uint8_t fill;
};

// Walks the records after the header up to the terminator (or to fewer bytes than an offset), handing each to
// `visit`; false when a record is cut short or `visit` refuses one.
template <typename Visit>
bool walk_ips_records(const uint8_t* patch, size_t patch_size, int offset_bytes, const char* terminator, Visit visit) {
    size_t at = 5;
    while (patch_size - at >= size_t(offset_bytes)) {
        if (!std::memcmp(patch + at, terminator, size_t(offset_bytes))) break;
        IpsRecord record{read_be(patch + at, offset_bytes), 0, nullptr, 0};
        at += size_t(offset_bytes);
        if (patch_size - at < 2) return false;
        record.length = read_be(patch + at, 2);
        at += 2;
        if (record.length > 0) {
            if (patch_size - at < record.length) return false;
            record.data = patch + at;
            at += record.length;
        } else {
            if (patch_size - at < 3) return false;
            record.length = read_be(patch + at, 2);
            record.fill = patch[at + 2];
            at += 3;
        }
        if (!visit(record)) return false;
    }
    return true;
}

// Moves a copy cursor by a signed relative offset (low bit the sign); false on overflow or a negative result.
bool move_cursor(uint64_t* cursor, uint64_t relative) {
    const uint64_t magnitude = relative >> 1;
    if (relative & 1) {
        if (magnitude > *cursor) return false;
        *cursor -= magnitude;
    } else {
        if (magnitude > UINT64_MAX - *cursor) return false;
        *cursor += magnitude;
    }
    return true;
}

}  // namespace

extern "C" {

int ips_detect_format(const uint8_t* patch, size_t size) {
    if (!patch || size < 4) return 0;
    if (size >= 5 && !std::memcmp(patch, "PATCH", 5)) return 1;
    if (size >= 5 && !std::memcmp(patch, "IPS32", 5)) return 2;
    if (!std::memcmp(patch, "BPS1", 4)) return 3;
    return 0;
}

int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size) {
    if (!out || !out_size || !source_ok(source, source_size) || !patch || patch_size < 5) return 0;
    const int kind = ips_detect_format(patch, patch_size);
    if (kind != 1 && kind != 2) return 0;
    const int offset_bytes = kind == 1 ? 3 : 4;
    if (patch_size < size_t(kind == 1 ? 8 : 9)) return 0;
    const char* terminator = kind == 1 ? "EOF" : "EEOF";

    // The whole patch is read and the patched size worked out before anything is allocated, so a patch cut short
    // costs nothing however far its records reach.
    size_t patched_size = source_size;
    const bool readable = walk_ips_records(patch, patch_size, offset_bytes, terminator, [&](const IpsRecord& r) {
        if (r.offset > kMaxPatchedSize || r.length > kMaxPatchedSize - r.offset) return false;
        patched_size = std::max(patched_size, r.offset + r.length);  // an empty run still extends to its offset
        return true;
    });
    if (!readable) return 0;

    // Zeroed memory: a gap past the source's end reads as zeros without being written.
    uint8_t* image = static_cast<uint8_t*>(std::calloc(patched_size ? patched_size : 1, 1));
    if (!image) return 0;
    if (source_size) std::memcpy(image, source, source_size);
    walk_ips_records(patch, patch_size, offset_bytes, terminator, [&](const IpsRecord& r) {
        if (r.data)
            std::memcpy(image + r.offset, r.data, r.length);
        else if (r.length)
            std::memset(image + r.offset, r.fill, r.length);
        return true;
    });
    *out = image;
    *out_size = patched_size;
    return 1;
}

int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size) {
    if (!out || !out_size || !source_ok(source, source_size) || !patch || patch_size < 19) return 0;
    if (std::memcmp(patch, "BPS1", 4) != 0) return 0;
    const size_t footer = patch_size - 12;
    if (crc32_compute(patch, patch_size - 4) != read_le32(patch + patch_size - 4)) return 0;
    if (crc32_compute(source, source_size) != read_le32(patch + footer)) return 0;

    size_t at = 4;
    uint64_t declared_source = 0, target_size = 0, metadata = 0;
    if (!read_bps_number(patch, footer, &at, &declared_source) || !read_bps_number(patch, footer, &at, &target_size) ||
        !read_bps_number(patch, footer, &at, &metadata))
        return 0;
    if (declared_source != source_size || metadata > footer - at) return 0;
    at += size_t(metadata);
    if (target_size > kMaxPatchedSize) return 0;

    Output result;
    if (!result.reserve(size_t(target_size) ? size_t(target_size) : 1)) return 0;
    result.size = size_t(target_size);
    size_t written = 0;
    uint64_t source_cursor = 0, target_cursor = 0;
    while (written < target_size) {
        uint64_t action = 0;
        if (!read_bps_number(patch, footer, &at, &action)) return 0;
        const uint64_t length = (action >> 2) + 1;
        if (length > target_size - written) return 0;
        switch (action & 3) {
        case 0:  // source read: the source's bytes at the same position
            if (written + length > source_size) return 0;
            std::memcpy(result.data + written, source + written, size_t(length));
            break;
        case 1:  // target read: bytes from the patch
            if (length > footer - at) return 0;
            std::memcpy(result.data + written, patch + at, size_t(length));
            at += size_t(length);
            break;
        case 2: {  // source copy
            uint64_t relative = 0;
            if (!read_bps_number(patch, footer, &at, &relative) || !move_cursor(&source_cursor, relative)) return 0;
            for (uint64_t i = 0; i < length; i++) {
                if (source_cursor >= source_size) return 0;
                result.data[written + i] = source[source_cursor++];
            }
            break;
        }
        default: {  // target copy: may overlap what it writes, repeating a pattern
            uint64_t relative = 0;
            if (!read_bps_number(patch, footer, &at, &relative) || !move_cursor(&target_cursor, relative)) return 0;
            for (uint64_t i = 0; i < length; i++) {
                if (target_cursor >= written + i) return 0;
                result.data[written + i] = result.data[target_cursor++];
            }
            break;
        }
        }
        written += size_t(length);
    }
    if (at != footer) return 0;
    if (crc32_compute(result.data, result.size) != read_le32(patch + footer + 4)) return 0;
    result.hand_over(out, out_size);
    return 1;
}

int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    uint8_t** out, size_t* out_size) {
    if (ips_detect_format(patch, patch_size) == 3) return bps_apply(source, source_size, patch, patch_size, out, out_size);
    return ips_apply(source, source_size, patch, patch_size, out, out_size);
}

}  // extern "C"
