#include "hw/disc/iso_reader_c.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "hw/disc/disc_identity.h"
#include "hw/disc/iso_reader.h"
#include "hw/disc/iso_reader_services.h"

namespace {

constexpr uint32_t kSpanDiscRead = 16;
constexpr int kUserBytes = 2048;
constexpr int kRawBytes = 2352;

PS1::ISOReader* reader_of(void* handle) { return static_cast<PS1::ISOReader*>(handle); }

// Mod extents first, then the image; a failed read still closes its timing span; patches apply to what was read.
int read_any(void* handle, uint32_t lba, uint8_t* buffer, int size, bool raw) {
    const int need = raw ? kRawBytes : kUserBytes;
    if (!buffer || size < need || !handle) return 0;
    uint64_t start = host_span_begin();
    bool delivered = mod_runtime_read_disc_extent(lba, raw ? 1 : 0, buffer, size) == 1;
    if (!delivered) {
        delivered = raw ? reader_of(handle)->ReadRawSector(lba, buffer) : reader_of(handle)->ReadSector(lba, buffer);
    }
    host_span_end(kSpanDiscRead, start, lba);
    if (!delivered) return 0;
    mod_runtime_patch_disc_sector(lba, raw ? 1 : 0, buffer, need);
    return 1;
}

}  // namespace

extern "C" {

void* iso_open(const char* path) {
    if (!path) return nullptr;
    auto* reader = new (std::nothrow) PS1::ISOReader();
    if (!reader) return nullptr;
    if (!reader->Open(path)) {
        std::fprintf(stderr, "vexlan: disc image refused: %s\n", reader->GetError().c_str());
        delete reader;
        return nullptr;
    }
    for (const std::string& notice : reader->GetNotices()) std::fprintf(stderr, "vexlan: disc image: %s\n", notice.c_str());
    return reader;
}

void iso_close(void* handle) {
    if (!handle) return;
    reader_of(handle)->Close();
    delete reader_of(handle);
}

int iso_read_sector(void* handle, uint32_t lba, uint8_t* buffer, int size) {
    return read_any(handle, lba, buffer, size, false);
}

int iso_read_raw_sector(void* handle, uint32_t lba, uint8_t* buffer, int size) {
    return read_any(handle, lba, buffer, size, true);
}

int iso_region_ident(void* handle, uint8_t* out) {
    if (!handle || !out) return 0;
    const std::string region = VexlanV4::disc_region(*reader_of(handle));
    const char* letters = region == "NTSC-U" ? "SCEA" : region == "PAL" ? "SCEE" : region == "NTSC-J" ? "SCEI" : nullptr;
    if (!letters) return 0;
    std::memcpy(out, letters, 4);
    return 1;
}

int iso_read_subq(void* handle, uint32_t lba, uint8_t* buffer, int size, int* flag) {
    if (!handle || !buffer || !flag || size < 12) return 0;
    PS1::ISOReader* reader = reader_of(handle);
    uint32_t extent_start = mod_runtime_disc_extent_start();
    if (extent_start != 0 && lba >= extent_start && lba < mod_runtime_disc_sector_count(extent_start)) {
        buffer[0] = 0x41;
        buffer[1] = PS1::cd_bcd(uint32_t(reader->TrackCount() + 1));
        buffer[2] = 0x01;
        PS1::cd_put_msf_bcd(buffer + 3, lba - extent_start);
        PS1::cd_put_msf_bcd(buffer + 6, lba + 150);
        buffer[9] = 0;
        PS1::subq_set_crc(buffer);
        *flag = 1;
        return 1;
    }
    bool found = false;
    if (!reader->ReadSubChannelQ(lba, buffer, &found)) return 0;
    *flag = 1;
    return 1;
}

uint32_t iso_sector_count(void* handle) {
    if (!handle) return 0;
    return mod_runtime_disc_sector_count(reader_of(handle)->GetSectorCount());
}

int iso_track_count(void* handle) {
    if (!handle) return 1;
    int tracks = reader_of(handle)->TrackCount();
    return mod_runtime_disc_extent_start() != 0 ? tracks + 1 : tracks;
}

uint32_t iso_track_start_lba(void* handle, int track) {
    if (!handle) return 0;
    uint32_t extent_start = mod_runtime_disc_extent_start();
    if (extent_start != 0 && track == reader_of(handle)->TrackCount() + 1) return extent_start;
    return reader_of(handle)->TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(void* handle, int track) {
    if (!handle) return 0;
    uint32_t extent_start = mod_runtime_disc_extent_start();
    if (extent_start != 0 && track == reader_of(handle)->TrackCount() + 1) return extent_start;
    return reader_of(handle)->TrackPregapLBA(track);
}

int iso_track_is_audio(void* handle, int track) {
    if (!handle) return 0;
    return reader_of(handle)->TrackIsAudio(track) ? 1 : 0;
}

int iso_cdda_track_count(void* handle) {
    uint32_t layout_tracks = mod_runtime_cdda_track_count();
    if (layout_tracks != 0) return int(layout_tracks);
    return iso_track_count(handle);
}

uint32_t iso_cdda_track_start_lba(void* handle, int track) {
    if (mod_runtime_cdda_track_count() != 0) return mod_runtime_cdda_track_start(uint32_t(track));
    return iso_track_start_lba(handle, track);
}

uint32_t iso_cdda_track_pregap_lba(void* handle, int track) {
    // The mod layout has no pregaps.
    if (mod_runtime_cdda_track_count() != 0) return mod_runtime_cdda_track_start(uint32_t(track));
    return iso_track_pregap_lba(handle, track);
}

int iso_cdda_track_is_audio(void* handle, int track) {
    uint32_t layout_tracks = mod_runtime_cdda_track_count();
    if (layout_tracks != 0) return (track > 1 && uint32_t(track) <= layout_tracks) ? 1 : 0;
    return iso_track_is_audio(handle, track);
}

uint32_t iso_cdda_sector_count(void* handle) {
    if (mod_runtime_cdda_track_count() != 0) return mod_runtime_cdda_track_start(0);
    return iso_sector_count(handle);
}

int iso_read_cdda_sector(void* handle, uint32_t lba, uint8_t* buffer, int size) {
    if (!buffer || size < kRawBytes || !handle) return 0;
    if (mod_runtime_cdda_track_count() != 0) {
        uint32_t source_lba = 0;
        int served = mod_runtime_read_cdda_sector(lba, buffer, size, &source_lba);
        if (served == 1) return 1;
        if (served == 2) return reader_of(handle)->ReadRawSector(source_lba, buffer) ? 1 : 0;
        return 0;
    }
    return iso_read_raw_sector(handle, lba, buffer, size);
}

}  // extern "C"
