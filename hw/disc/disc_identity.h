// Which disc the player has: the TOC fingerprint and content digest that configurations and netplay peers compare
// as text, and the identification record (mount, ISO9660 volume, boot serial, region, CRC-32, netplay verdict).
// Runs on the caller's thread; problems are text in the results, never exceptions or log lines.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace PS1 {
class ISOReader;
}

namespace VexlanV4 {

// What a netplay session requires of the disc (filled by launch preparation from the game configuration).
struct NetplayDiscExpect {
    bool require_cue = false;             // mounted through a usable cue sheet
    int32_t required_tracks = 0;          // below 1: any
    bool has_required_leadout_lba = false;
    uint32_t required_leadout_lba = 0;    // total sectors of the mounted image
    std::string required_disc_fp;         // TOC fingerprint; empty: any
};

struct DiscIdentity {
    bool opened = false;            // the data file (or the CHD image) opened
    bool iso_ok = false;            // an ISO9660 primary volume descriptor at LBA 16
    std::string volume_label;       // its volume identifier without trailing blanks and tabs
    std::string serial;             // boot serial ABCD-12345; empty when none was found
    std::string region;             // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_serial_given = false;
    bool serial_match = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;             // of the data file, or of every raw sector of a CHD image
    bool crc_check = false;
    bool crc_match = false;
    bool via_cue = false;
    bool image_fallback = false;
    bool cue_preferred = false;
    bool toc_mounted = false;       // the mount path opened in the disc image reader
    int32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;              // the last failure met
};

// A SHA-256 digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(const uint8_t digest[32]);
// SHA-256 of the track layout text, in lower-case hex. Never fails.
std::string disc_toc_fingerprint(const PS1::ISOReader& reader);
// SHA-256 of every raw sector of a CHD image, else of the file holding the data track, in lower-case hex. An empty
// path gives true and an empty digest; on failure `out` stays empty and `error` (when given) names the path.
bool disc_content_sha256(const std::filesystem::path& disc, std::string& out, std::string* error);

// The market of a mounted disc: "NTSC-U", "PAL", "NTSC-J" from its boot serial (SYSTEM.CNF) through the region
// table, else from the licence text of sector 4; empty when neither tells.
std::string disc_region(PS1::ISOReader& reader);

DiscIdentity identify_disc(const std::filesystem::path& disc, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

}  // namespace VexlanV4
