#include "launch/launch_adapters.h"

#include <cstdio>
#include <cstring>

#include "hw/disc_identity.h"
#include "hw/memcard.h"
#include "launch/launch_disc.h"
#include "launch/regional_catalog.h"
#include "runtime/fntrace.h"

std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
std::string g_launcher_disc_path;

namespace {

template <size_t N>
void copy_text(char (&out)[N], const std::string& text) {
    std::snprintf(out, N, "%s", text.c_str());
}

}  // namespace

int ae_disc_verify(const char* path, KorviLauncherCDiscVerify* out) {
    if (!path || !path[0] || !out) return 0;
    g_launcher_disc_path = path;
    std::memset(out, 0, sizeof *out);
    // Before the game has started, a package's catalog may assign the disc to another executable.
    if (!fntrace_is_game_started()) {
        const int pick = VexlanV4::regional::picked(path);
        if (pick != 0) {
            out->verdict = pick == 1 ? 1 : 3;
            out->handoff = pick == 1 ? 1 : 0;
            return 1;
        }
    }
    const std::string expected = VexlanV4::expected_serial_for_disc(path, g_lnch_expected_serial);
    const VexlanV4::DiscIdentity id =
        VexlanV4::identify_disc(path, expected, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc, nullptr);
    copy_text(out->serial, id.serial.empty() ? expected : id.serial);
    copy_text(out->region, id.region);
    // What peers compare before a match: another process asks for it through --netplay-query.
    copy_text(out->fingerprint, id.toc_fingerprint);
    out->identified = id.iso_ok ? 1 : 0;
    // Netplay is not offered by this build, so every readable disc qualifies.
    out->netplay_ok = 1;
    if (!id.opened || !id.iso_ok || (!expected.empty() && !id.serial_match)) {
        out->verdict = 3;
        copy_text(out->message, !id.error.empty() ? id.error
                                : id.iso_ok ? "The disc does not carry the expected game ID " + expected + "."
                                            : "No ISO9660 volume was found on this image.");
    } else if (g_lnch_has_crc && id.crc_computed && !id.crc_match) {
        out->verdict = 2;
    } else {
        out->verdict = 1;
    }
    std::string why;
    if (!VexlanV4::required_original_disc_matches(path, &why)) {
        out->verdict = 3;
        out->netplay_ok = 0;
        copy_text(out->message, why);
    }
    return 1;
}

int ae_memcard_inspect(const char* path, KorviLauncherCMemcard* out) {
    if (!path || !path[0] || !out) return 0;
    MemcardSummary summary;
    if (memcard_summary_path(path, &summary) != 0 || !summary.exists) return 0;
    std::memset(out, 0, sizeof *out);
    out->formatted = summary.valid;
    for (int i = 0; i < 15; i++)
        if (summary.in_use[i]) out->used_mask = uint16_t(out->used_mask | (1u << i));
    out->blocks_used = summary.used;
    return 1;
}
