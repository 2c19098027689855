// Donor media loading (plain files, cartridge ROMs in any of the three byte orders, and PS1 disc images either as
// 2048-byte user data or as whole Mode 2 sectors) and file reads from a Mode 2 donor held in memory.
#include "mods/mod_media.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "hw/disc/iso_reader.h"
#include "mods/mod_disc.h"
#include "mods/mod_packages_internal.h"

namespace VexlanV4 {
namespace {

constexpr uint64_t kStored = 2336;
constexpr uint64_t kUser = 2048;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

bool primary_descriptor(const uint8_t* user) { return user[0] == 1 && std::memcmp(user + 1, "CD001", 5) == 0 && user[6] == 1; }
bool block_size_2048(const uint8_t* user) { return std::memcmp(user + 128, "\x00\x08\x08\x00", 4) == 0; }

// Length of the data track: up to track 2's pregap, else the whole image; 0 when track 1 is no data track at 0.
uint64_t data_track_length(PS1::ISOReader& reader) {
    if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0) return 0;
    return reader.TrackCount() >= 2 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
}

bool read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out, std::string* error) {
    uint8_t raw[2352] = {};
    if (reader.ReadRawSector(lba, raw)) {
        if (raw[15] != 1 && raw[15] != 2) return modpkg::fail(error, "donor volume contains a non-data sector");
        std::memcpy(out, raw + (raw[15] == 1 ? 16 : 24), kUser);
        return true;
    }
    if (reader.ReadSector(lba, out)) return true;
    return modpkg::fail(error, "cannot read donor volume sector");
}

bool load_file(const std::filesystem::path& path, const std::string& format, uint64_t size, std::vector<uint8_t>& bytes,
               std::string* error) {
    std::error_code ec;
    const uint64_t actual = std::filesystem::file_size(path, ec);
    if (ec) return modpkg::fail(error, ec.message());
    if (actual != size) return modpkg::fail(error, "donor file size does not match");
    if (format == "n64-rom" && (size < 64 || size > 67108864 || size % 4 != 0))
        return modpkg::fail(error, "invalid N64 ROM size");
    bytes.resize(size);
    FILE* file = std::fopen(path.c_str(), "rb");
    const bool complete = file && std::fread(bytes.data(), 1, size, file) == size && std::fgetc(file) == EOF;
    if (file) std::fclose(file);
    if (!complete) return modpkg::fail(error, "cannot read complete donor file");
    if (format != "n64-rom") return true;
    const uint32_t magic = be32(bytes.data());
    if (magic == 0x37804012) {  // 16-bit units byte-swapped
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    } else if (magic == 0x40123780) {  // 32-bit words reversed
        for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
    } else if (magic != 0x80371240) {
        return modpkg::fail(error, "unrecognized N64 ROM byte order");
    }
    return true;
}

bool load_mode2(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& bytes, std::string* error) {
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) return modpkg::fail(error, "cannot open Mode-2 donor disc");
    const uint64_t sectors = data_track_length(reader);
    if (sectors < 17 || size != sectors * kStored) return modpkg::fail(error, "Mode-2 donor data-track size does not match");
    bytes.resize(size);
    uint8_t raw[2352];
    for (uint64_t lba = 0; lba < sectors; lba++) {
        if (!reader.ReadRawSector(uint32_t(lba), raw) || raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0)
            return modpkg::fail(error, "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
        std::memcpy(bytes.data() + lba * kStored, raw + 16, kStored);
    }
    const uint8_t* pvd = bytes.data() + 16 * kStored + 8;
    const uint32_t space = le32(pvd + 80);
    if (!primary_descriptor(pvd) || space < sectors || space != be32(pvd + 84) || !block_size_2048(pvd))
        return modpkg::fail(error, "Mode-2 donor has an invalid ISO9660 volume");
    return true;
}

bool load_disc(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& bytes, std::string* error) {
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) return modpkg::fail(error, "cannot open donor disc");
    uint8_t pvd[kUser];
    if (!read_disc_sector(reader, 16, pvd, error)) return false;
    if (!primary_descriptor(pvd) || !block_size_2048(pvd))
        return modpkg::fail(error, "donor disc is not a 2048-byte ISO9660 volume");
    const uint64_t sectors = data_track_length(reader);
    const uint32_t space = le32(pvd + 80);
    if (sectors < 17 || space != be32(pvd + 84) || space < sectors || size != sectors * kUser)
        return modpkg::fail(error, "donor data-track size does not match");
    bytes.resize(size);
    for (uint64_t lba = 0; lba < sectors; lba++)
        if (!read_disc_sector(reader, uint32_t(lba), bytes.data() + lba * kUser, error)) return false;
    return true;
}

}  // namespace

bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& out, std::string* error) {
    out.reset();
    if (error) error->clear();
    const uint64_t limit = format == "psx-mode2" ? 1051200000ull : 536870912ull;
    if (size == 0 || size > limit || !valid_sha256(sha256)) return modpkg::fail(error, "invalid donor size or SHA-256");
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    bool ok = false;
    if (format == "file" || format == "n64-rom")
        ok = load_file(path, format, size, *bytes, error);
    else if (format == "psx-mode2")
        ok = load_mode2(path, size, *bytes, error);
    else if (format == "psx-disc")
        ok = load_disc(path, size, *bytes, error);
    else
        return modpkg::fail(error, "unsupported donor media format");
    if (!ok) return false;
    if (modpkg::sha256_hex(bytes->data(), bytes->size()) != sha256)
        return modpkg::fail(error, "donor SHA-256 does not match");
    out = std::move(bytes);
    return true;
}

bool ModMode2Disc::find(const std::string& path, uint32_t& lba, uint32_t& file_size) const {
    lba = file_size = 0;
    if (!data || size % kStored != 0 || size <= 39711 || path.empty()) return false;
    const uint64_t sectors = size / kStored;
    const uint8_t* pvd = data + 16 * kStored + 8;
    if (!primary_descriptor(pvd)) return false;
    uint32_t extent = le32(pvd + 156 + 2), length = le32(pvd + 156 + 10);
    bool directory = true;
    for (const std::string& component : iso_path_components(path)) {
        if (component == "." || component == ".." || !directory) return false;
        if (length < 1 || length > 16777216 || extent + (uint64_t(length) + 2047) / kUser > sectors) return false;
        bool matched = false;
        for (uint64_t s = 0; s < (length + 2047) / kUser && !matched; s++) {
            const uint8_t* sector = data + (extent + s) * kStored;
            if (sector[2] & 0x20) return false;
            const uint8_t* user = sector + 8;
            const uint64_t limit = std::min<uint64_t>(kUser, length - s * kUser);
            for (uint64_t offset = 0; offset < limit;) {
                const uint8_t* record = user + offset;
                const uint32_t record_length = record[0];
                if (record_length == 0) break;
                if (record_length <= 33 || record_length > limit - offset || record[32] + 33u > record_length) return false;
                std::string name(reinterpret_cast<const char*>(record + 33), record[32]);
                name = name.substr(0, name.find(';'));
                for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
                if (name == component) {
                    if (le32(record + 2) != be32(record + 6) || le32(record + 10) != be32(record + 14)) return false;
                    extent = le32(record + 2);
                    length = le32(record + 10);
                    directory = (record[25] & 2) != 0;
                    matched = true;
                    break;
                }
                offset += record_length;
            }
        }
        if (!matched) return false;
    }
    if (length == 0 || directory || extent + (uint64_t(length) + 2047) / kUser > sectors) return false;
    lba = extent;
    file_size = length;
    return true;
}

bool ModMode2Disc::read(const std::string& path, std::vector<uint8_t>& out) const {
    out.clear();
    uint32_t lba = 0, file_size = 0;
    if (!find(path, lba, file_size) || file_size > 16777216) return false;
    out.resize(file_size);
    for (uint32_t done = 0, s = 0; done < file_size; s++) {
        const uint8_t* sector = data + (uint64_t(lba) + s) * kStored;
        if (sector[2] & 0x20) {
            out.clear();
            return false;
        }
        const uint32_t take = std::min<uint32_t>(kUser, file_size - done);
        std::memcpy(out.data() + done, sector + 8, take);
        done += take;
    }
    return true;
}

}  // namespace VexlanV4
