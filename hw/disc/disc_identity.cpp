#include "hw/disc/disc_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/crc32.h"
#include "base/sha256.h"
#include "hw/disc/disc_path.h"
#include "hw/disc/iso_reader.h"

namespace VexlanV4 {

std::string sha256_hex(const uint8_t digest[32]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; i++) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 15]);
    }
    return text;
}

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kUserBytes = 2048;
constexpr uint32_t kRawBytes = 2352;
constexpr uint32_t kScanSectors = 8192;
constexpr std::size_t kScanBytes = 16u << 20;
constexpr std::size_t kCrcBlock = 1u << 20;
constexpr uint64_t kRawDescriptorOffset = 16 * kRawBytes + 24;
constexpr uint64_t kCookedDescriptorOffset = 16 * kUserBytes;

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_chd(const fs::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return extension == ".chd";
}

bool is_volume_descriptor(const uint8_t* sector) {
    return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0 && sector[6] == 1;
}

std::string volume_label_of(const uint8_t* descriptor) {
    std::string label(reinterpret_cast<const char*>(descriptor + 40), 32);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.pop_back();
    return label;
}

// The first "cdrom:" path in the bytes whose file name reads as four letters and five digits, as ABCD-12345.
std::string scan_boot_serial(const std::vector<uint8_t>& bytes) {
    static const char kPrefix[] = "CDROM:";
    for (std::size_t p = 0; p + 7 <= bytes.size(); p++) {
        bool prefix = true;
        for (int i = 0; i < 6 && prefix; i++) prefix = upper(char(bytes[p + i])) == kPrefix[i];
        if (!prefix) continue;
        std::size_t q = p + 6;
        while (q < bytes.size() && (bytes[q] == '\\' || bytes[q] == '/')) q++;
        std::string text;
        while (q < bytes.size()) {
            char c = char(bytes[q++]);
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            text.push_back(c);
            if (text.size() > 32) break;
        }
        std::size_t slash = text.find_last_of("\\/");
        if (slash != std::string::npos) text = text.substr(slash + 1);
        std::string alnum;
        for (char c : text) {
            if (is_letter(c) || is_digit(c)) alnum.push_back(upper(c));
        }
        if (alnum.size() < 9) continue;
        bool shaped = true;
        for (int i = 0; i < 4; i++) shaped = shaped && is_letter(alnum[i]);
        for (int i = 4; i < 9; i++) shaped = shaped && is_digit(alnum[i]);
        if (shaped) return alnum.substr(0, 4) + "-" + alnum.substr(4, 5);
    }
    return {};
}

std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return {};
    std::string prefix;
    for (int i = 0; i < 4; i++) prefix.push_back(upper(serial[i]));
    static const struct {
        const char* prefix;
        const char* region;
    } kRegions[] = {{"SCUS", "NTSC-U"}, {"SLUS", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SCES", "PAL"},
                    {"SLES", "PAL"},    {"SCED", "PAL"},    {"SLED", "PAL"},    {"SCPS", "NTSC-J"},
                    {"SLPS", "NTSC-J"}, {"SLPM", "NTSC-J"}, {"SCPM", "NTSC-J"}, {"ESPM", "NTSC-J"}};
    for (const auto& entry : kRegions) {
        if (prefix == entry.prefix) return entry.region;
    }
    return {};
}

// The serial that SYSTEM.CNF boots, on a disc with an ISO9660 volume; empty otherwise.
std::string boot_serial_of(PS1::ISOReader& reader) {
    uint8_t sector[kUserBytes];
    if (!reader.ReadSector(16, sector) || !is_volume_descriptor(sector)) return {};
    std::vector<uint8_t> system_cnf(4096, 0);
    system_cnf.resize(reader.ReadFile("SYSTEM.CNF", system_cnf.data(), 4096));
    return scan_boot_serial(system_cnf);
}

bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
    if (text.empty() || text.size() > bytes.size()) return false;
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The expected serial, or its boot-file form ABCD_123.45, somewhere in the scan buffer.
void check_expected_serial(DiscIdentity& id, const std::string& expected, const std::vector<uint8_t>& buffer) {
    std::string wanted;
    for (char c : expected) wanted.push_back(upper(c));
    std::string alternate;
    if (wanted.size() == 10 && wanted[4] == '-') {
        alternate = wanted.substr(0, 4) + "_" + wanted.substr(5, 3) + "." + wanted.substr(8, 2);
    }
    id.serial_match = contains(buffer, wanted) || (!alternate.empty() && contains(buffer, alternate)) ||
                      (!id.serial.empty() && id.serial == wanted);
}

void set_region(DiscIdentity& id, const std::string& expected_serial) {
    id.region = region_from_serial(!id.serial.empty() ? id.serial : expected_serial);
}

void finish_crc(DiscIdentity& id, uint32_t crc, uint32_t expected_crc) {
    id.crc32 = ~crc;
    id.crc_computed = true;
    if (id.crc_check) id.crc_match = id.crc32 == expected_crc;
}

// Reads `count` bytes at `offset`; only a complete read counts.
bool read_exact(std::ifstream& in, uint64_t offset, uint8_t* out, std::size_t count) {
    in.clear();
    in.seekg(std::streamoff(offset));
    if (!in) return false;
    in.read(reinterpret_cast<char*>(out), std::streamsize(count));
    return std::size_t(in.gcount()) == count;
}

void inspect_chd(DiscIdentity& id, const fs::path& mount, const std::string& expected_serial, uint32_t expected_crc,
                 bool compute_crc) {
    PS1::ISOReader reader;
    if (!reader.Open(mount.string())) {
        id.error = "Could not open or decode the CHD disc image.";
        return;
    }
    id.opened = true;
    uint8_t sector[kRawBytes] = {};
    if (!reader.ReadSector(16, sector) || !is_volume_descriptor(sector)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_ok = true;
    id.volume_label = volume_label_of(sector);
    const uint32_t scan_sectors = std::min(reader.GetSectorCount(), kScanSectors);
    std::vector<uint8_t> buffer(std::size_t(scan_sectors) * kUserBytes, 0);
    bool scanned = true;
    for (uint32_t lba = 0; lba < scan_sectors && scanned; lba++) {
        scanned = reader.ReadSector(lba, buffer.data() + std::size_t(lba) * kUserBytes);
    }
    if (!scanned) {
        id.error = "The CHD header is present, but its data track could not be scanned.";
    } else {
        if (id.serial.empty()) id.serial = scan_boot_serial(buffer);
        if (id.expected_serial_given) check_expected_serial(id, expected_serial, buffer);
    }
    set_region(id, expected_serial);
    if (!compute_crc) return;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t lba = 0; lba < reader.GetSectorCount(); lba++) {
        if (!reader.ReadRawSector(lba, sector)) {
            id.crc_computed = false;
            id.error = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
        crc = crc32_update(crc, sector, kRawBytes);
    }
    finish_crc(id, crc, expected_crc);
}

void inspect_file(DiscIdentity& id, const DiscPathResolution& r, const std::string& expected_serial,
                  uint32_t expected_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    std::ifstream in(r.data_path, std::ios::binary);
    if (!in) {
        id.error = !r.message.empty() ? r.message : "Could not open the disc image or its CUE-referenced BIN file.";
        if (expect) {
            apply_netplay_disc_expect(id, *expect);
        } else if (!id.toc_mounted) {
            id.netplay_ok = false;
        }
        return;
    }
    id.opened = true;
    in.seekg(0, std::ios::end);
    const uint64_t size = uint64_t(std::max<std::streamoff>(0, in.tellg()));
    uint8_t descriptor[kUserBytes];
    bool found = size >= kRawDescriptorOffset + kUserBytes &&
                 read_exact(in, kRawDescriptorOffset, descriptor, kUserBytes) && is_volume_descriptor(descriptor);
    if (!found) {
        found = size >= kCookedDescriptorOffset + kUserBytes &&
                read_exact(in, kCookedDescriptorOffset, descriptor, kUserBytes) && is_volume_descriptor(descriptor);
    }
    if (!found) {
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        if (expect) apply_netplay_disc_expect(id, *expect);
        return;
    }
    id.iso_ok = true;
    id.volume_label = volume_label_of(descriptor);
    std::vector<uint8_t> buffer(std::size_t(std::min<uint64_t>(size, kScanBytes)), 0);
    if (read_exact(in, 0, buffer.data(), buffer.size())) {
        if (id.serial.empty()) id.serial = scan_boot_serial(buffer);
        if (id.expected_serial_given) check_expected_serial(id, expected_serial, buffer);
    } else {
        id.error = "The ISO header is present, but the image could not be scanned.";
    }
    set_region(id, expected_serial);
    if (compute_crc) {
        in.clear();
        in.seekg(0);
        std::vector<uint8_t> block(kCrcBlock);
        uint32_t crc = 0xFFFFFFFFu;
        while (in) {
            in.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size()));
            crc = crc32_update(crc, block.data(), std::size_t(in.gcount()));
        }
        finish_crc(id, crc, expected_crc);
    }
    if (expect) apply_netplay_disc_expect(id, *expect);
}

}  // namespace

std::string disc_toc_fingerprint(const PS1::ISOReader& reader) {
    const int tracks = std::max(reader.TrackCount(), 1);
    std::string text = "vexlan-toc-v1\ntracks=" + std::to_string(tracks) +
                       "\nleadout=" + std::to_string(reader.GetSectorCount()) + "\n";
    for (int i = 1; i <= tracks; i++) {
        text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(i)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) + "\n";
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return sha256_hex(digest);
}

bool disc_content_sha256(const fs::path& disc, std::string& out, std::string* error) {
    out.clear();
    if (disc.empty()) return true;
    DiscPathResolution r = resolve_disc_path(disc);
    uint8_t digest[32];
    if (is_chd(r.mount_path)) {
        PS1::ISOReader reader;
        if (!reader.Open(r.mount_path.string())) {
            if (error) *error = "cannot decode image fingerprint: " + r.mount_path.string();
            return false;
        }
        PsxSha256Ctx context;
        psx_sha256_init(&context);
        uint8_t sector[kRawBytes] = {};
        for (uint32_t lba = 0; lba < reader.GetSectorCount(); lba++) {
            if (!reader.ReadRawSector(lba, sector)) {
                if (error) *error = "cannot finish decoding image fingerprint: " + r.mount_path.string();
                return false;
            }
            psx_sha256_update(&context, sector, kRawBytes);
        }
        psx_sha256_final(&context, digest);
        out = sha256_hex(digest);
        return true;
    }
    PsxFileHashResult result = psx_sha256_file(r.data_path.c_str(), digest);
    if (result == PSX_FILE_HASH_OK) {
        out = sha256_hex(digest);
        return true;
    }
    if (error) {
        *error = (result == PSX_FILE_HASH_OPEN_FAILED ? "cannot fingerprint image: "
                                                      : "cannot finish fingerprinting image: ") +
                 r.data_path.string();
    }
    return false;
}

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    char text[160];
    if (!id.toc_mounted) {
        id.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (expect.require_cue && (id.image_fallback || !id.via_cue)) {
        id.netplay_message = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (expect.required_tracks >= 1 && expect.required_tracks != id.track_count) {
        std::snprintf(text, sizeof text,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      id.track_count, expect.required_tracks);
        id.netplay_message = text;
    } else if (expect.has_required_leadout_lba && id.leadout_lba != expect.required_leadout_lba) {
        std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", id.leadout_lba,
                      expect.required_leadout_lba);
        id.netplay_message = text;
    } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
        id.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    }
    id.netplay_ok = id.netplay_message.empty();
}

std::string disc_region(PS1::ISOReader& reader) {
    std::string region = region_from_serial(boot_serial_of(reader));
    if (!region.empty()) return region;
    // Sector 4 holds the licence text, spaced out differently per market: "...Entertainment Inc." (Japan),
    // "...Entertainment Amer  ica", "...Entertainment Euro pe".
    uint8_t sector[kUserBytes];
    if (!reader.ReadSector(4, sector)) return {};
    std::string letters;
    for (uint8_t byte : sector) {
        if (is_letter(char(byte))) letters.push_back(upper(char(byte)));
    }
    static const char kLicensor[] = "SONYCOMPUTERENTERTAINMENT";
    std::size_t at = letters.find(kLicensor);
    if (at == std::string::npos) return {};
    const std::string market = letters.substr(at + sizeof kLicensor - 1, 7);
    if (market.rfind("AMERICA", 0) == 0) return "NTSC-U";
    if (market.rfind("EUROPE", 0) == 0) return "PAL";
    if (market.rfind("INC", 0) == 0) return "NTSC-J";
    return {};
}

DiscIdentity identify_disc(const fs::path& disc, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.expected_serial_given = !expected_serial.empty();
    id.crc_check = check_crc;
    DiscPathResolution r = resolve_disc_path(disc);
    id.via_cue = r.via_cue;
    id.image_fallback = r.image_fallback;
    id.cue_preferred = r.cue_preferred;

    {
        PS1::ISOReader reader;
        if (!reader.Open(r.mount_path.string())) {
            id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        } else {
            id.toc_mounted = true;
            id.serial = boot_serial_of(reader);
            id.track_count = std::max(reader.TrackCount(), 1);
            id.leadout_lba = reader.GetSectorCount();
            id.toc_fingerprint = disc_toc_fingerprint(reader);
        }
    }
    if (is_chd(r.mount_path)) {
        inspect_chd(id, r.mount_path, expected_serial, expected_crc, compute_crc);
        // A CHD is held to the netplay expectation like any other image, so peers cannot start on different dumps.
        if (expect) apply_netplay_disc_expect(id, *expect);
    } else {
        inspect_file(id, r, expected_serial, expected_crc, compute_crc, expect);
    }
    return id;
}

}  // namespace VexlanV4
