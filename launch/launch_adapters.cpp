#include "launch/launch_adapters.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "hw/disc/disc_identity.h"
#include "host/host_files.h"
#include "host/netplay/netplay_start.h"
#include "hw/sio/memcard.h"
#include "launch/launch_bios.h"
#include "launch/launch_disc.h"
#include "launch/netplay_disc_expect.h"
#include "launch/regional_catalog.h"
#include "mods/mod_netplay_profile.h"
#include "net/np_match_settings.h"
#include "net/lobby/psx_lobby_client.h"
#include "runtime/exec/fntrace.h"

std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
std::string g_launcher_disc_path;
bool g_lnch_netplay_available = false;
bool g_lnch_session_bios_hle = false;
bool g_lnch_session_fast_boot = false;

namespace {

extern "C" char** environ;

template <size_t N>
void copy_text(char (&out)[N], const std::string& text) {
    std::snprintf(out, N, "%s", text.c_str());
}

// Runs args[0] (searched on PATH) with the process's own output streams and waits: its exit status as a shell
// reports it (127 when it did not start, 128 + the signal that ended it).
int run_and_wait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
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
    const VexlanV4::NetplayDiscExpect expect = netplay_expect_for_disc(path);
    const VexlanV4::DiscIdentity id = VexlanV4::identify_disc(path, expected, g_lnch_expected_crc, g_lnch_has_crc,
                                                              g_lnch_has_crc, g_lnch_netplay_available ? &expect : nullptr);
    copy_text(out->serial, id.serial.empty() ? expected : id.serial);
    copy_text(out->region, id.region);
    // What peers compare before a match: another process asks for it through --netplay-query, offered or not.
    copy_text(out->fingerprint, id.toc_fingerprint);
    out->identified = id.iso_ok ? 1 : 0;
    if (g_lnch_netplay_available) {
        out->track_count = id.track_count;
        out->netplay_ok = id.netplay_ok ? 1 : 0;
        copy_text(out->message, id.netplay_message);
        g_session_disc_fp = id.toc_fingerprint;
        g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty();
        psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
    } else {
        // Without netplay every readable disc qualifies.
        out->netplay_ok = 1;
        g_session_disc_fp.clear();
        g_session_netplay_disc_ok = false;
    }
    if (!id.opened || !id.iso_ok || (!expected.empty() && !id.serial_match)) {
        out->verdict = 3;
        copy_text(out->message, !id.error.empty() ? id.error
                                : id.iso_ok ? "The disc does not carry the expected game ID " + expected + "."
                                            : "No ISO9660 volume was found on this image.");
    } else if (g_lnch_has_crc && id.crc_computed && !id.crc_match) {
        out->verdict = 2;
    } else {
        out->verdict = !g_lnch_netplay_available || g_session_netplay_disc_ok ? 1 : 2;
    }
    std::string why;
    if (!VexlanV4::required_original_disc_matches(path, &why)) {
        out->verdict = 3;
        out->netplay_ok = 0;
        g_session_netplay_disc_ok = false;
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

int ae_prepare_disc(const char* source, char* out, size_t out_cap, char* err, size_t err_cap) {
    namespace fs = std::filesystem;
    if (!source || !source[0] || !out || !out_cap) return 0;
    out[0] = 0;
    if (err && err_cap) err[0] = 0;
    auto fail = [&](const std::string& why) {
        if (err && err_cap) std::snprintf(err, err_cap, "%s", why.c_str());
        return 0;
    };
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return fail("Source dump not found.");
    const std::string root =
        find_upward(exe_dir_from_argv(g_lnch_argv0.empty() ? "" : g_lnch_argv0.c_str()), "tools/prepare_disc.py");
    if (root.empty()) return fail("tools/prepare_disc.py not found near the executable.");
    const fs::path script = fs::path(root) / "tools" / "prepare_disc.py", out_dir = fs::path(root) / "vask";
    fs::create_directories(out_dir, ec);
    std::vector<std::string> args = {"python3", script.string(), source, "--out-dir", out_dir.string()};
    int status = run_and_wait(args);
    if (status != 0) {
        args[0] = "python";
        status = run_and_wait(args);
        if (status != 0) {
            char text[128];
            std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.",
                          status);
            return fail(text);
        }
    }
    fs::path image = out_dir / "Halvereth (USA).cue";
    if (!fs::exists(image, ec)) image = out_dir / "Halvereth (USA).bin";
    if (!fs::exists(image, ec)) return fail("prepare_disc finished but no .cue/.bin was written.");
    std::snprintf(out, out_cap, "%s", VexlanV4::normalize_disc_path_for_launch(image).string().c_str());
    return 1;
}

bool ae_offer_prepare_disc(KorviLauncherCGameInfo* game, const char* exe_dir) {
    if (!game || find_upward(exe_dir ? exe_dir : "", "tools/prepare_disc.py").empty()) return false;
    game->prepare_disc_fn = ae_prepare_disc;
    game->prepare_disc_note = "If you have a 2448-byte/sector Vask ISO dump, convert it to a MODE2/2352 .bin/.cue under "
                              "vask/ (same as tools/prepare_disc.py).";
    if (!game->prepare_generate_fn) game->generate_button_label = "Convert 2448-byte dump\u2026";
    return true;
}

void title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps) {
    const DOZUreNetplayProfile* profile = psx_mod_netplay_profile();
    if (!caps || !profile || !(profile->aspect_modes & 7u)) return;
    // The title is asked for the caps' view (4:3 when it refuses), and the caps take what it agreed to.
    const int64_t num = caps->aspect_num, den = caps->aspect_den;
    const int wanted = num <= 0 || den <= 0 ? 0 : num * 9 == den * 21 ? 2 : num * 9 == den * 16 ? 1 : 0;
    if (!psx_mod_netplay_set_aspect(wanted)) psx_mod_netplay_set_aspect(0);
    static const int32_t kViews[3][2] = {{4, 3}, {16, 9}, {21, 9}};  // aspect codes 0, 1, 2
    const int agreed = std::clamp(psx_mod_netplay_aspect(), 0, 2);
    caps->aspect_num = kViews[agreed][0];
    caps->aspect_den = kViews[agreed][1];
}

void ae_netplay_caps_apply_switches(PsxLobbyMatchCaps* caps, const KorviLauncherCSettings* settings) {
    caps->input_delay = ae_np_clamp(g_lnch_lobby_input_delay, 2, 20);
    caps->input_prediction = ae_np_clamp(g_lnch_lobby_input_prediction, 2, 16);
    caps->force_input_relay = g_lnch_force_input_relay != 0;
    caps->relay_host = g_lnch_relay_host != 0;
    caps->force_turn = g_lnch_force_turn != 0;
    caps->rollback = g_lnch_rollback != 0 && psx_mod_netplay_rollback_supported();
    caps->multitap_analog = settings ? settings->multitap_analog != 0 : g_lnch_lobby_multitap_analog != 0;
    caps->guest_memcard = g_lnch_guest_memcard != 0;
}

PsxLobbyMatchCaps ae_netplay_caps_from_settings(const KorviLauncherCSettings* settings) {
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    const int32_t view = settings ? settings->view_mode : 0;
    caps.aspect_num = view == 1 ? 16 : view == 2 ? 21 : 4;
    caps.aspect_den = view == 1 || view == 2 ? 9 : 3;
    title_netplay_fix_caps_view(&caps);
    caps.turbo_loads = settings && settings->turbo_loads != 0;
    caps.auto_skip_fmv = settings && settings->skip_fmv != 0;
    caps.bios_hle = g_lnch_session_bios_hle;
    caps.fast_boot = g_lnch_session_fast_boot;
    ae_netplay_caps_apply_switches(&caps, settings);
    if (g_netplay_content_negotiation && !ae_np_fill_caps_mod_plan(&caps)) {
        caps.mod_plan_fp[0] = 0;
        caps.mod_count = 0;
        std::memset(caps.mods, 0, sizeof caps.mods);
    }
    return caps;
}
