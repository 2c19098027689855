// Fake of the disc image function interface until the real reader lands: a single image file (2352-byte sectors
// when its size is a multiple of 2352, else 2048-byte user data), or a cue sheet over one BIN file with TRACK and
// INDEX 00/01 lines. No mod extents, no mod audio layout.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct FakeTrack {
    int number;
    bool audio;
    uint32_t start, pregap;
};

struct FakeDisc {
    std::vector<uint8_t> bytes;
    bool raw;
    uint32_t sectors;
    std::vector<FakeTrack> tracks;
};

uint32_t msf_frames(const std::string& text) {
    unsigned m = 0, s = 0, f = 0;
    std::sscanf(text.c_str(), "%u:%u:%u", &m, &s, &f);
    return (m * 60 + s) * 75 + f;
}

bool load_file(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

FakeDisc* open_disc(const std::string& path) {
    auto disc = new FakeDisc{};
    const bool cue = path.size() > 4 && path.compare(path.size() - 4, 4, ".cue") == 0;
    std::string bin = path;
    if (cue) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string key;
            words >> key;
            if (key == "FILE") {
                const size_t a = line.find('"'), b = line.rfind('"');
                const std::string name = line.substr(a + 1, b - a - 1);
                const size_t slash = path.rfind('/');
                bin = slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
            } else if (key == "TRACK") {
                FakeTrack t{};
                std::string type;
                words >> t.number >> type;
                t.audio = type == "AUDIO";
                disc->tracks.push_back(t);
            } else if (key == "INDEX" && !disc->tracks.empty()) {
                int index = 0;
                std::string at;
                words >> index >> at;
                FakeTrack& t = disc->tracks.back();
                if (index == 0) t.pregap = msf_frames(at) | 0x80000000u;
                if (index == 1) t.start = msf_frames(at);
            }
        }
        for (FakeTrack& t : disc->tracks) t.pregap = (t.pregap & 0x80000000u) ? (t.pregap & 0x7FFFFFFFu) : t.start;
    }
    if (!load_file(bin, disc->bytes) || disc->bytes.empty()) {
        delete disc;
        return nullptr;
    }
    disc->raw = cue || disc->bytes.size() % 2352 == 0;
    disc->sectors = uint32_t(disc->bytes.size() / (disc->raw ? 2352 : 2048));
    if (disc->tracks.empty()) disc->tracks.push_back({1, false, 0, 0});
    return disc;
}

const FakeTrack* track(void* h, int n) {
    if (!h) return nullptr;
    for (const FakeTrack& t : static_cast<FakeDisc*>(h)->tracks)
        if (t.number == n) return &t;
    return nullptr;
}

}  // namespace

extern "C" {
VEXLAN_FAKE void* iso_open(const char* path) { return path ? open_disc(path) : nullptr; }
VEXLAN_FAKE void iso_close(void* handle) { delete static_cast<FakeDisc*>(handle); }
VEXLAN_FAKE int iso_read_raw_sector(void* handle, uint32_t lba, void* buffer, int size) {
    auto d = static_cast<FakeDisc*>(handle);
    if (!d || !buffer || size < 2352 || !d->raw || lba >= d->sectors) return 0;
    std::memcpy(buffer, d->bytes.data() + size_t(lba) * 2352, 2352);
    return 1;
}
VEXLAN_FAKE int iso_read_sector(void* handle, uint32_t lba, void* buffer, int size) {
    auto d = static_cast<FakeDisc*>(handle);
    if (!d || !buffer || size < 2048 || lba >= d->sectors) return 0;
    std::memcpy(buffer, d->bytes.data() + size_t(lba) * (d->raw ? 2352 : 2048) + (d->raw ? 24 : 0), 2048);
    return 1;
}
VEXLAN_FAKE int iso_read_cdda_sector(void* handle, uint32_t lba, void* buffer, int size) {
    return iso_read_raw_sector(handle, lba, buffer, size);
}
VEXLAN_FAKE uint32_t iso_sector_count(void* handle) { return handle ? static_cast<FakeDisc*>(handle)->sectors : 0; }
VEXLAN_FAKE uint32_t iso_cdda_sector_count(void* handle) { return iso_sector_count(handle); }
VEXLAN_FAKE int iso_track_count(void* handle) {
    return handle ? int(static_cast<FakeDisc*>(handle)->tracks.size()) : 1;
}
VEXLAN_FAKE int iso_cdda_track_count(void* handle) { return iso_track_count(handle); }
VEXLAN_FAKE uint32_t iso_track_start_lba(void* handle, int n) { return track(handle, n) ? track(handle, n)->start : 0; }
VEXLAN_FAKE uint32_t iso_cdda_track_start_lba(void* handle, int n) { return iso_track_start_lba(handle, n); }
VEXLAN_FAKE uint32_t iso_track_pregap_lba(void* handle, int n) { return track(handle, n) ? track(handle, n)->pregap : 0; }
VEXLAN_FAKE uint32_t iso_cdda_track_pregap_lba(void* handle, int n) { return iso_track_pregap_lba(handle, n); }
VEXLAN_FAKE int iso_track_is_audio(void* handle, int n) { return track(handle, n) && track(handle, n)->audio; }
VEXLAN_FAKE int iso_cdda_track_is_audio(void* handle, int n) { return iso_track_is_audio(handle, n); }
}
