#include "hw/disc/iso_reader_chd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hw/disc/chd_codecs.h"

namespace PS1 {
namespace {

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kMaxTracks = 99;

struct ModeName {
    const char* name;
    CHDTrackMode mode;
};
constexpr ModeName kModes[] = {
    {"MODE1", CHDTrackMode::Mode1},           {"MODE1_RAW", CHDTrackMode::Mode1Raw},
    {"MODE2", CHDTrackMode::Mode2},           {"MODE2_FORM1", CHDTrackMode::Mode2Form1},
    {"MODE2_FORM2", CHDTrackMode::Mode2Form2}, {"MODE2_FORM_MIX", CHDTrackMode::Mode2FormMix},
    {"MODE2_RAW", CHDTrackMode::Mode2Raw},    {"AUDIO", CHDTrackMode::Audio},
};

bool mode_from_type(const char* type, CHDTrackMode* mode) {
    for (const ModeName& entry : kModes) {
        if (std::strcmp(entry.name, type) == 0) {
            *mode = entry.mode;
            return true;
        }
    }
    return false;
}

// Cooked tracks store only part of each sector at the start of the frame: the 2048 user bytes (Mode 1, Mode 2
// Form 1), the 2324 bytes of a Form 2 sector, or the 2336 bytes after the header (Mode 2, mixed forms).
bool is_cooked(CHDTrackMode mode) {
    return mode == CHDTrackMode::Mode1 || mode == CHDTrackMode::Mode2 || mode == CHDTrackMode::Mode2Form1 ||
           mode == CHDTrackMode::Mode2Form2 || mode == CHDTrackMode::Mode2FormMix;
}

uint32_t cooked_user_offset(CHDTrackMode mode) {
    return (mode == CHDTrackMode::Mode2 || mode == CHDTrackMode::Mode2FormMix) ? 8 : 0;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// The whole sector of a cooked frame as a Mode 2 sector: sync, header and, for 2048-byte data (Mode 1 tracks too,
// which PS1 discs made into ISO files become) and Form 2, a data subheader and the error codes the disc would carry.
// The drive classifies sectors by the mode byte and subheader and takes 2048-byte data after the subheader, as it
// does on a PS1 disc.
void build_cooked_sector(CHDTrackMode mode, uint32_t lba, const uint8_t* frame, uint8_t* out) {
    static constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memset(out, 0, kRawSectorBytes);
    std::memcpy(out, kSync, sizeof kSync);
    cd_put_msf_bcd(out + 12, lba + 150);
    out[15] = 2;
    auto subheader = [&](uint8_t submode) {
        out[18] = out[22] = submode;
    };
    switch (mode) {
    case CHDTrackMode::Mode1:
    case CHDTrackMode::Mode2Form1: {
        subheader(0x08);
        std::memcpy(out + 24, frame, 2048);
        put_le32(out + 2072, cd_edc(out + 16, 2056));
        // Form 1 parity is computed as if the header were zero.
        uint8_t header[4];
        std::memcpy(header, out + 12, 4);
        std::memset(out + 12, 0, 4);
        cd_ecc_generate(out);
        std::memcpy(out + 12, header, 4);
        break;
    }
    case CHDTrackMode::Mode2Form2:
        subheader(0x20);
        std::memcpy(out + 24, frame, 2324);
        put_le32(out + 2348, cd_edc(out + 16, 2332));
        break;
    default:
        std::memcpy(out + 16, frame, 2336);
        break;
    }
}

// The span holding the LBA and its frame in the hunk cache (null for a gap the file does not store).
bool locate_frame(CHDState& state, uint32_t lba, const CHDSpan** span_out, const uint8_t** frame_out) {
    const CHDSpan* span = nullptr;
    for (const CHDSpan& candidate : state.spans) {
        if (lba >= candidate.start_lba && lba - candidate.start_lba < candidate.count) {
            span = &candidate;
            break;
        }
    }
    if (!span) return false;
    *span_out = span;
    *frame_out = nullptr;
    if (!span->has_data) return true;
    uint64_t frame = span->frame_offset + (lba - span->start_lba);
    uint64_t hunk = frame / state.frames_per_hunk;
    if (hunk > INT32_MAX) return false;
    std::size_t position = std::size_t(frame % state.frames_per_hunk) * kChdFrameBytes;
    if (state.hunk_buffer.size() < position + kRawSectorBytes) return false;
    if (int32_t(hunk) != state.cached_hunk) {
        std::string ignored;
        if (!state.chd.ReadHunk(uint32_t(hunk), state.hunk_buffer.data(), &ignored)) {
            state.cached_hunk = -1;
            return false;
        }
        state.cached_hunk = int32_t(hunk);
    }
    *frame_out = state.hunk_buffer.data() + position;
    return true;
}

}  // namespace

uint32_t chd_sector_count(const CHDState& state) { return state.sector_count; }

bool ISOReader::OpenChd(const std::string& path) {
    auto state = std::make_unique<CHDState>();
    std::string reason;
    if (!state->chd.Open(path, &reason)) return Fail(reason);
    uint32_t hunk_bytes = state->chd.HunkBytes();
    if (hunk_bytes == 0 || hunk_bytes % kChdFrameBytes != 0) {
        return Fail(path + ": hunk size " + std::to_string(hunk_bytes) + " is not a whole number of CD frames");
    }
    state->hunk_bytes = hunk_bytes;
    state->frames_per_hunk = hunk_bytes / kChdFrameBytes;
    state->hunk_buffer.assign(hunk_bytes, 0);

    uint64_t lba = 0;
    uint64_t frame = 0;
    for (uint32_t i = 0; i < kMaxTracks; i++) {
        std::string text;
        int number = 0, frames = 0, pregap = 0, postgap = 0;
        char type[64] = {}, subtype[64] = {}, pregap_type[64] = {}, pregap_sub[64] = {};
        int status = state->chd.GetMetadata(chd_tag('C', 'H', 'T', '2'), i, &text);
        if (status == 0) {
            if (std::sscanf(text.c_str(),
                            "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &number, type, subtype, &frames, &pregap, pregap_type, pregap_sub, &postgap) != 8) {
                return Fail(path + ": track metadata " + std::to_string(i) + " does not parse: " + text);
            }
        } else {
            status = state->chd.GetMetadata(chd_tag('C', 'H', 'T', 'R'), i, &text);
            if (status == kChdMetadataNotFound) break;
            if (status != 0) return Fail(path + ": the metadata chain is damaged");
            if (std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype,
                            &frames) != 4) {
                return Fail(path + ": track metadata " + std::to_string(i) + " does not parse: " + text);
            }
        }
        if (number != int(i) + 1) {
            return Fail(path + ": track metadata " + std::to_string(i) + " is numbered " + std::to_string(number));
        }
        if (frames < 1) return Fail(path + ": track " + std::to_string(number) + " has no frames");
        CHDTrackMode mode;
        if (!mode_from_type(type, &mode)) {
            return Fail(path + ": track " + std::to_string(number) + " has unknown type " + type);
        }
        uint64_t stored_pregap = 0;
        uint64_t data_start = lba;
        if (pregap > 0) {
            if (pregap_type[0] == 'V' || pregap_type[0] == 'v') {
                stored_pregap = uint64_t(std::min(pregap, frames));
            } else {
                state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(pregap), 0, mode, false});
                data_start = lba + uint64_t(pregap);
            }
        }
        if (data_start + uint64_t(frames) > UINT32_MAX) {
            return Fail(path + ": track " + std::to_string(number) + " lies beyond the 32-bit sector range");
        }
        state->spans.push_back(CHDSpan{uint32_t(data_start), uint32_t(frames), frame, mode, true});
        tracks.push_back(CDTrack{number, mode == CHDTrackMode::Audio, uint32_t(data_start + stored_pregap),
                                 uint32_t(lba)});
        frame += (uint64_t(frames) + 3) / 4 * 4;
        lba = data_start + uint64_t(frames);
    }
    if (tracks.empty()) return Fail(path + ": no CD track metadata");
    state->sector_count = uint32_t(lba);
    chd = std::move(state);
    bin_path = path;
    return true;
}

bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode) {
    const CHDSpan* span = nullptr;
    const uint8_t* frame = nullptr;
    if (!locate_frame(state, lba, &span, &frame)) return false;
    if (mode) *mode = span->mode;
    if (!frame) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    if (is_cooked(span->mode)) {
        build_cooked_sector(span->mode, lba, frame, out);
        return true;
    }
    std::memcpy(out, frame, kRawSectorBytes);
    if (span->mode == CHDTrackMode::Audio) {
        for (uint32_t i = 0; i + 1 < kRawSectorBytes; i += 2) std::swap(out[i], out[i + 1]);
    }
    return true;
}

bool chd_read_user_data(CHDState& state, uint32_t lba, uint8_t* out) {
    const CHDSpan* span = nullptr;
    const uint8_t* frame = nullptr;
    if (!locate_frame(state, lba, &span, &frame)) return false;
    if (!frame) {
        std::memset(out, 0, 2048);
    } else if (is_cooked(span->mode)) {
        std::memcpy(out, frame + cooked_user_offset(span->mode), 2048);
    } else if (span->mode == CHDTrackMode::Audio) {
        uint8_t raw[kRawSectorBytes];
        if (!read_chd_raw(state, lba, raw, nullptr)) return false;
        std::memcpy(out, raw + 24, 2048);
    } else {
        uint32_t fallback = span->mode == CHDTrackMode::Mode1Raw ? 16 : 24;
        std::memcpy(out, frame + cd_raw_user_offset(frame, fallback), 2048);
    }
    return true;
}

}  // namespace PS1
