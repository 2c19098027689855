// Identification of a cartridge image: its checksums against the fingerprints the build declares and against the
// game's table of known dumps, the state and text that follow, and the headline and report the pages show. A
// disc-based console never gets here: its verdict comes from the host's disc check.
#include "launcher/launcher_model.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_checksums.h"

namespace {

template <size_t N>
void put(char (&dst)[N], const char* text) {
    safe_copy(dst, N, text);
}

bool present(const char* text) { return text && text[0]; }

bool same_ci(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; a++, b++)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

std::string hex_of(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; i++) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

bool declares_fingerprints(const LauncherModel* m) {
    return m->has_built_rom_crc32 || m->has_built_rom_sha256 > 0 || m->has_built_rom_sha1 > 0;
}

// The image matches every kind of fingerprint the build declares.
bool matches_build(const LauncherModel* m) {
    return (!m->has_built_rom_crc32 || m->rom_crc_match) && (m->has_built_rom_sha256 <= 0 || m->rom_sha256_match) &&
           (m->has_built_rom_sha1 <= 0 || m->rom_sha1_match);
}

bool any_accepted(const LauncherModel* m) {
    for (int32_t i = 0; i < m->supported_rom_count; i++)
        if (m->supported_roms[i].accepted) return true;
    return false;
}

// An entry matches when every fingerprint it gives equals the image's; one that gives none never matches.
bool entry_matches(const LauncherModel* m, const KorviLauncherCRom& rom) {
    const char* mine[3] = {m->rom_sha256_hex, m->rom_sha1_hex, m->rom_crc32_hex};
    const char* given[3] = {rom.sha256_hex, rom.sha1_hex, rom.crc32_hex};
    bool any = false;
    for (int k = 0; k < 3; k++) {
        if (!present(given[k])) continue;
        any = true;
        if (!same_ci(given[k], mine[k])) return false;
    }
    return any;
}

// What the game needs, in words: its accepted dumps, else the image the build was made from.
std::string requirement_text(const LauncherModel* m) {
    std::string text;
    for (int32_t i = 0; i < m->supported_rom_count; i++) {
        const KorviLauncherCRom& rom = m->supported_roms[i];
        if (!rom.accepted) continue;
        if (!text.empty()) text += " or ";
        text += present(rom.name) ? rom.name : "the supported ROM";
        if (present(rom.sha256_hex)) text += std::string(" (SHA-256 ") + rom.sha256_hex + ")";
        else if (present(rom.sha1_hex)) text += std::string(" (SHA-1 ") + rom.sha1_hex + ")";
        else if (present(rom.crc32_hex)) text += std::string(" (CRC32 ") + rom.crc32_hex + ")";
    }
    if (text.empty()) {
        char crc[9];
        if (m->has_built_rom_sha256 > 0)
            text = "the ROM it was built from (SHA-256 " + hex_of(m->built_rom_sha256[0], 32) + ")";
        else if (m->has_built_rom_sha1 > 0 && present(m->built_rom_sha1[0]))
            text = std::string("the ROM it was built from (SHA-1 ") + m->built_rom_sha1[0] + ")";
        else if (m->has_built_rom_crc32) {
            std::snprintf(crc, sizeof crc, "%08X", m->built_rom_crc32);
            text = std::string("the ROM it was built from (CRC32 ") + crc + ")";
        }
    }
    return text.substr(0, 639);
}

// "ZIP", "7-Zip", "RAR", "gzip" for the raw file's signature, else null.
const char* archive_kind(const std::vector<uint8_t>& raw) {
    const size_t n = raw.size();
    if (n >= 4 && raw[0] == 0x50 && raw[1] == 0x4B &&
        ((raw[2] == 3 && raw[3] == 4) || (raw[2] == 5 && raw[3] == 6) || (raw[2] == 7 && raw[3] == 8)))
        return "ZIP";
    static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    static const uint8_t kRar[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
    if (n >= 6 && std::memcmp(raw.data(), k7z, 6) == 0) return "7-Zip";
    if (n >= 6 && std::memcmp(raw.data(), kRar, 6) == 0) return "RAR";
    if (n >= 2 && raw[0] == 0x1F && raw[1] == 0x8B) return "gzip";
    return nullptr;
}

void append_note(std::string& text, const char* note) {
    if (present(note)) text += std::string(" ") + note;
}

}  // namespace

bool lm_read_whole_file(const char* path, std::vector<uint8_t>* out) {
    FILE* f = path && path[0] ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    out->clear();
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

void lm_identify_cartridge(LauncherModel* m) {
    std::vector<uint8_t> raw;
    if (!lm_read_whole_file(m->rom_path, &raw)) {
        m->rom_state = ROM_UNREADABLE;
        put(m->rom_message, "This file could not be read.");
        return;
    }
    // Copier headers are not part of the dump: iNES files carry 16 bytes, some cartridge copiers 512.
    size_t skip = 0;
    if (raw.size() > 16) {
        if (raw[0] == 'N' && raw[1] == 'E' && raw[2] == 'S' && raw[3] == 0x1A) skip = 16;
        else if (raw.size() % 1024 == 512) skip = 512;
    }
    const uint8_t* data = raw.data() + skip;
    const size_t length = raw.size() - skip;
    uint8_t sha256[32], sha1[20];
    zurazor_sha256_compute(data, length, sha256);
    zurazor_sha1_compute(data, length, sha1);
    const uint32_t crc = zurazor_crc32_compute(data, length);
    zurazor_sha1_hex(sha1, m->rom_sha1_hex);
    put(m->rom_sha256_hex, hex_of(sha256, 32).c_str());
    std::snprintf(m->rom_crc32_hex, sizeof m->rom_crc32_hex, "%08X", crc);
    m->rom_crc_match = m->has_built_rom_crc32 && m->built_rom_crc32 == crc;
    for (int32_t i = 0; i < m->has_built_rom_sha256 && !m->rom_sha256_match; i++)
        m->rom_sha256_match = std::memcmp(m->built_rom_sha256[i], sha256, 32) == 0;
    for (int32_t i = 0; i < m->has_built_rom_sha1 && !m->rom_sha1_match; i++)
        m->rom_sha1_match = same_ci(m->built_rom_sha1[i], m->rom_sha1_hex);

    const KorviLauncherCRom* found = nullptr;
    for (int32_t i = 0; i < m->supported_rom_count; i++) {
        const KorviLauncherCRom& rom = m->supported_roms[i];
        if (!entry_matches(m, rom)) continue;
        if (rom.accepted) {
            found = &rom;
            break;
        }
        if (!found) found = &rom;
    }

    const bool declared = declares_fingerprints(m);
    const std::string need = requirement_text(m);
    if (found) {
        put(m->rom_identified_as, found->name);
        const bool verified = declared ? (matches_build(m) || found->accepted) : found->accepted;
        if (verified) {
            m->rom_state = ROM_VERIFIED;
        } else if (!declared && !any_accepted(m)) {
            m->rom_state = ROM_NOT_VERIFIED;
        } else {
            m->rom_state = ROM_WRONG;
            std::string text = std::string("This is ") + (present(found->name) ? found->name : "a different ROM") +
                               ". " + m->title + " needs " + need + ".";
            append_note(text, found->note);
            append_note(text, m->rom_mismatch_note);
            put(m->rom_message, text.c_str());
        }
        return;
    }
    if (declared && matches_build(m)) {
        m->rom_state = ROM_VERIFIED;
        return;
    }
    if (const char* kind = archive_kind(raw)) {
        m->rom_state = ROM_ARCHIVE;
        char text[256];
        std::snprintf(text, sizeof text,
                      "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                      kind, m->media_noun, m->media_noun);
        put(m->rom_message, text);
        return;
    }
    if (!declared && !any_accepted(m)) {
        m->rom_state = ROM_NOT_VERIFIED;
        return;
    }
    m->rom_state = ROM_UNRECOGNIZED;
    std::string text = std::string("This file matches no known dump: it may be another revision or region, a hack, a "
                                   "translation or a bad dump. ") + m->title + " needs " + need + ".";
    if (m->rom_identify_fn) {
        char named[256] = {};
        m->rom_identify_fn(m->rom_identify_user, data, length, named);
        named[sizeof named - 1] = 0;
        if (named[0]) text = std::string("This file matches no known dump. ") + named + " " + m->title + " needs " + need + ".";
    }
    append_note(text, m->rom_mismatch_note);
    put(m->rom_message, text.c_str());
}

bool launcher_model_rom_verified(const LauncherModel* m) { return m && m->rom_set && m->rom_state == ROM_VERIFIED; }

bool launcher_model_rom_has_fingerprint(const LauncherModel* m) {
    return m && (declares_fingerprints(m) || any_accepted(m));
}

int launcher_model_rom_headline(const LauncherModel* m, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    const char* noun = m && present(m->media_noun) ? m->media_noun : "ROM";
    const int32_t state = m ? m->rom_state : ROM_STATE_NONE;
    const char* format = "%s not recognized";
    switch (state) {
    case ROM_VERIFIED: format = "%s verified"; break;
    case ROM_NOT_VERIFIED: format = "%s not verified"; break;
    case ROM_WRONG: format = "Wrong %s"; break;
    case ROM_UNRECOGNIZED: format = "%s not recognized"; break;
    case ROM_ARCHIVE: format = "Archive, not a %s"; break;
    case ROM_UNREADABLE: format = "%s unreadable"; break;
    default: format = m && m->rom_set ? "%s not recognized" : "No %s loaded"; break;
    }
    std::snprintf(buf, size, format, noun);
    return int(std::strlen(buf));
}

namespace {

// Bounded append that does nothing once the buffer is full.
void lm_appendf(char* buf, size_t size, const char* format, ...) {
    const size_t used = std::strlen(buf);
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf + used, size - used, format, args);
    va_end(args);
}

}  // namespace

int launcher_model_rom_report(const LauncherModel* m, char* buf, size_t size) {
    if (!m || !buf || size == 0) return 0;
    buf[0] = 0;
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    lm_appendf(buf, size, "%s: %s\n", m->title ? m->title : "", headline);
    lm_appendf(buf, size, "File: %s\n", m->rom_set ? m->rom_path : "(none)");
    if (m->rom_sha256_hex[0]) {
        lm_appendf(buf, size, "SHA-256: %s\n", m->rom_sha256_hex);
        lm_appendf(buf, size, "SHA-1: %s\n", m->rom_sha1_hex);
        lm_appendf(buf, size, "CRC32: %s\n", m->rom_crc32_hex);
    }
    if (m->rom_identified_as[0]) lm_appendf(buf, size, "Identified as: %s\n", m->rom_identified_as);
    const std::string need = requirement_text(m);
    if (!need.empty()) lm_appendf(buf, size, "Required: %s\n", need.c_str());
    if (m->rom_message[0]) lm_appendf(buf, size, "%s\n", m->rom_message);
    return int(std::strlen(buf));
}
