#include "launch/launch_bios.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/crc32.h"
#include "config/config_loader.h"
#include "host/host_files.h"
#include "host/host_globals.h"

namespace fs = std::filesystem;

std::string g_lnch_argv0;
bool g_lnch_can_regen = false;

namespace {

std::string s_bios_exe_dir;
bool s_openbios_allowed = true;
std::string s_bundled_bios_rel = "bios/openbios.bin";
std::string s_picker_game_name = "Vexlan";

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

fs::path absolute_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

// The file's bytes when it is no longer than a BIOS ROM; a longer file (a disc image picked by mistake) is measured
// but never read. `length` is the file's length either way.
bool read_bios_file(const fs::path& path, std::vector<uint8_t>& bytes, bool& opened, uint64_t& length) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    opened = bool(in);
    if (!in) return false;
    const std::streamoff end = in.tellg();
    if (end < 0) return false;
    length = uint64_t(end);
    if (length > kRetailBiosSize) return false;
    bytes.resize(size_t(end));
    in.seekg(0);
    return bytes.empty() || bool(in.read(reinterpret_cast<char*>(bytes.data()), end));
}

const PsxKnownBiosImage& expected_image() { return psx_known_bios_images[0]; }

// Where BIOS modules are cached and built: the folder the start-up resolution ran for, else the executable's own (a
// session that was given its BIOS on the command line never runs that resolution).
std::string module_exe_dir() {
    if (!s_bios_exe_dir.empty()) return s_bios_exe_dir;
    return g_lnch_argv0.empty() ? std::string() : exe_dir_from_argv(g_lnch_argv0.c_str());
}

bool can_build_modules() {
    const std::string dir = module_exe_dir();
    return !dir.empty() && psx_bios_module_supported(dir.c_str());
}

template <typename... Args>
void format_into(char* out, size_t size, const char* format, Args... args) {
    std::snprintf(out, size, format, args...);
}

void cut_message(KorviLauncherCBiosVerify* record) { record->message[159] = 0; }

}  // namespace

const char* psx_expected_bios_label() {
    static char label[16];
    if (!label[0]) std::snprintf(label, sizeof label, "%s", "SCPH1001.BIN");
    return label;
}

void bios_set_openbios_allowed(bool allowed) { s_openbios_allowed = allowed; }
bool bios_openbios_allowed() { return s_openbios_allowed; }
void bios_set_picker_game_name(const std::string& name) { s_picker_game_name = name; }

namespace VexlanV4 {

fs::path resolve_bios_rom(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || (fs::exists(path, ec) && !fs::is_directory(path, ec))) return path;
    const std::string token = bios_model_token(path);
    if (token.empty()) return path;
    fs::path hit = scan_bios_dir_for_token(path.parent_path(), token);
    if (hit.empty()) hit = scan_bios_dir_for_token(path.parent_path() / "bios", token);
    return hit.empty() ? path : hit;
}

}  // namespace VexlanV4

fs::path resolve_bios_path(const std::string& text, const std::string& program_path) {
    if (text.empty()) return {};
    const fs::path path = text;
    if (path_exists(path)) return absolute_or_same(path);
    const fs::path sibling = VexlanV4::resolve_bios_rom(path);
    if (sibling != path) return absolute_or_same(sibling);
    if (path.is_absolute()) return path;
    const std::string exe_dir = exe_dir_from_argv(program_path.c_str());
    const std::string found = find_upward(exe_dir, text);
    if (!found.empty()) return fs::path(found) / path;
    std::error_code ec;
    for (fs::path dir = absolute_or_same(exe_dir);; dir = dir.parent_path()) {
        const fs::path candidate = dir / path;
        const fs::path rom = VexlanV4::resolve_bios_rom(candidate);
        if (rom != candidate && path_exists(rom)) return rom;
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    }
    const std::string under = find_upward(exe_dir, (fs::path("vexlan-v4") / path).string());
    if (!under.empty()) return fs::path(under) / "vexlan-v4" / path;
    return path;
}

const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out) {
    std::vector<uint8_t> bytes;
    bool opened = false;
    uint64_t length = 0;
    const bool read = read_bios_file(path, bytes, opened, length);
    if (!opened) return nullptr;
    if (size_out) *size_out = length;
    if (length < 1 || !read) return nullptr;
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    if (crc_out) *crc_out = crc;
    return psx_bios_find_image(length, crc);
}

fs::path discover_retail_bios_near(const std::string& program_path) {
    static const char* const kModels[] = {"SCPH1001", "SCPH-1001"};
    static const char* const kFolders[] = {"bios", "", "system", "firmware", "vexlan/bios", "vexlan-v4/bios"};
    std::vector<std::string> names;
    for (const char* model : kModels) {
        names.push_back(std::string(model) + ".BIN");
        std::string lower = model;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(lower + ".bin");
    }
    std::error_code ec;
    for (fs::path dir = absolute_or_same(exe_dir_from_argv(program_path.c_str()));; dir = dir.parent_path()) {
        for (const char* folder : kFolders) {
            for (const std::string& name : names) {
                const fs::path candidate = folder[0] ? dir / folder / name : dir / name;
                if (!fs::is_regular_file(candidate, ec)) continue;
                uint32_t crc = 0;
                uint64_t size = 0;
                const PsxBiosBackend* backend = bios_backend_for_file(candidate, &crc, &size);
                bool accepted = false;
                if (psx_bios_registry_count > 0) {
                    accepted = backend ? !backend->image->bundled
                                       : can_build_modules() && psx_bios_module_known_id(crc, uint32_t(size));
                } else {
                    accepted = size == kRetailBiosSize && crc == expected_image().crc32;
                }
                if (!accepted) continue;
                const fs::path canonical = fs::weakly_canonical(candidate, ec);
                return ec ? absolute_or_same(candidate) : canonical;
            }
        }
        if (!dir.has_parent_path() || dir.parent_path() == dir || dir == dir.root_path()) break;
    }
    return {};
}

std::string bios_accepted_images() {
    std::string text;
    auto add = [&text](const std::string& entry) { text += (text.empty() ? "" : ", ") + entry; };
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* backend = psx_bios_registry[i];
        if (!backend || !backend->image || backend->image->bundled) continue;
        add(std::string(backend->image->image_id ? backend->image->image_id : "") + " (" +
            std::to_string(backend->image->size / 1024) + " KB)");
    }
    if (can_build_modules())
        for (const PsxKnownBiosImage& row : psx_known_bios_images)
            if (text.find(row.model) == std::string::npos)
                add(std::string(row.model) + " (" + std::to_string(row.size / 1024) + " KB, built on first use)");
    return text.empty() ? "(this build ships its own BIOS)" : text;
}

bool validate_bios_for_launch(const fs::path& path) {
    uint32_t crc = 0;
    uint64_t size = 0;
    if (const PsxBiosBackend* backend = bios_backend_for_file(path, &crc, &size)) return psx_bios_activate(backend);
    const char* model = can_build_modules() ? psx_bios_module_known_id(crc, uint32_t(size)) : nullptr;
    if (model) {
        const std::string exe_dir = module_exe_dir();
        if (!psx_bios_module_is_cached(path.c_str(), exe_dir.c_str())) {
            const std::string text = std::string(model) +
                                     " is not part of this build, so it will be compiled from your own image now. "
                                     "This happens once and can take a minute; the game starts when it finishes.";
            std::fprintf(stderr, "%s: %s\n", "Preparing your BIOS", text.c_str());
        }
        char error[256] = {};
        if (const PsxBiosBackend* built =
                psx_bios_module_acquire(path.c_str(), exe_dir.c_str(), 1, error, sizeof error))
            return psx_bios_activate(built);
        const std::string text = std::string("Could not build a backend for this BIOS: ") + error +
                                 "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                                 "OpenBIOS.";
        launcher_warning("BIOS Not Prepared", text.c_str());
        return false;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  (unsigned long long)size, crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text);
    return false;
}

namespace {

void bios_required_prompt() {
    const std::string& g = s_picker_game_name;
    const std::string title = g + " \u2014 PlayStation BIOS needed";
    const std::string text =
        g + " requires a PlayStation BIOS.\n\nStep 1 of 2 \u2014 PlayStation BIOS\n\nIn the next window, select your "
            "PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
        bios_accepted_images() + ". Usually named " + psx_expected_bios_label() +
        " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT the game "
        "disc \u2014 that is asked for next.)";
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    const std::string picker =
        g + " \u2014 Step 1 of 2: select PlayStation BIOS (" + bios_accepted_images() + ")";
    if (g_headless || g_hidden_window)
        std::fprintf(stderr,
                     "vexlan: headless \u2014 cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   "
                     "(or set it in game.toml).\n",
                     picker.c_str(), "--bios");
    else
        std::fprintf(stderr,
                     "vexlan: no graphical file picker on this platform \u2014 '%s'\n  must be supplied on the "
                     "command line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios "
                     "/path/to/SCPH1001.BIN --disc /path/to/game.cue\n  (or set the path in game.toml). See the "
                     "game's README, \"Building From Source\".\n",
                     picker.c_str(), "--bios");
}

}  // namespace

fs::path resolve_bios_for_runtime(const std::string& cli_bios, const std::string& program_path, bool use_cli) {
    const PsxBiosBackend* builtin = psx_bios_bundled();
    s_bios_exe_dir = exe_dir_from_argv(program_path.c_str());
    const bool may_choose = psx_bios_has_selectable() || can_build_modules() || !builtin || !s_openbios_allowed;
    const bool openbios_fallback = builtin && s_openbios_allowed;
    if (psx_bios_registry_count == 0) {
        launcher_warning("Setup host \u2014 finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again \u2014 it starts "
                         "the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }
    if (may_choose) {
        fs::path candidate;
        std::error_code ec;
        if (use_cli && !cli_bios.empty()) {
            candidate = resolve_bios_path(cli_bios, program_path);
        } else {
            const std::string cached = read_cached_path(program_path.c_str(), "bios.cfg");
            if (!cached.empty() && fs::exists(cached, ec)) candidate = cached;
        }
        if (!candidate.empty() && fs::exists(candidate, ec)) {
            if (validate_bios_for_launch(candidate)) return candidate;
            if (!openbios_fallback) return {};
        } else if (!openbios_fallback) {
            bios_required_prompt();
            return {};
        }
    }
    const fs::path builtin_image = resolve_bios_path(s_bundled_bios_rel, program_path);
    std::error_code ec;
    if (!builtin_image.empty() && fs::exists(builtin_image, ec) &&
        bios_backend_for_file(builtin_image, nullptr, nullptr) == builtin && psx_bios_activate(builtin))
        return builtin_image;
    const std::string text =
        std::string("This build ships its own BIOS (") +
        (builtin && builtin->image && builtin->image->image_id ? builtin->image->image_id : "OpenBIOS") +
        "), but the bundled image is missing or does not match.\n\nExpected next to the executable:\n" +
        (s_bundled_bios_rel.empty() ? std::string("(default path)") : s_bundled_bios_rel) + "\n\nReinstall or rebuild.";
    launcher_warning("Bundled BIOS Missing", text.c_str());
    return {};
}

int ae_bios_verify(const char* path, KorviLauncherCBiosVerify* record) {
    if (!record) return 0;
    std::memset(record, 0, sizeof *record);
    char* msg = record->message;
    const size_t cap = sizeof record->message;
    const std::string exe_dir = exe_dir_from_argv(g_lnch_argv0.c_str());
    const bool can_build = psx_bios_module_supported(exe_dir.c_str()) != 0;
    const char* label = psx_expected_bios_label();
    try {
        if (!path || !path[0]) {
            if (s_openbios_allowed && psx_bios_bundled()) {
                record->usable = 1;
                format_into(msg, cap, "%s", "Using bundled OpenBIOS.");
            } else if (s_openbios_allowed && psx_bios_registry_count == 0) {
                record->usable = 1;
                format_into(msg, cap,
                            "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses "
                            "build-release/ after rebuild.",
                            label);
            } else {
                format_into(msg, cap, "PlayStation BIOS required (%s).", label);
            }
            cut_message(record);
            return 1;
        }
        if (!(g_lnch_can_regen || can_build || psx_bios_registry_count == 0 || psx_bios_has_selectable())) {
            format_into(msg, cap, "%s",
                        "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS "
                        "field to play.");
            cut_message(record);
            return 1;
        }
        fs::path resolved = resolve_bios_path(path, g_lnch_argv0);
        if (resolved.empty()) resolved = path;
        std::error_code ec;
        std::vector<uint8_t> bytes;
        bool opened = false, read = false;
        uint64_t length = 0;
        if (!fs::is_directory(resolved, ec)) read = read_bios_file(resolved, bytes, opened, length);
        if (!opened) {
            format_into(msg, cap, "%s", "BIOS file not found.");
        } else if (length != kRetailBiosSize) {
            format_into(msg, cap, "BIOS must be exactly %lld bytes (got %lld). Use %s.", (long long)kRetailBiosSize,
                        (long long)length, label);
        } else if (!read) {
            format_into(msg, cap, "%s", "Failed to read BIOS file.");
        } else {
            const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
            if (crc == expected_image().crc32) {
                format_into(msg, cap, "%s (CRC OK).", label);
            } else {
                record->mismatch = 1;
                format_into(msg, cap, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, "SCPH-1001",
                            expected_image().crc32);
            }
            if (psx_bios_registry_count == 0 || bios_backend_for_file(resolved, nullptr, nullptr)) {
                record->usable = 1;
            } else if (const char* model = can_build ? psx_bios_module_known_id(crc, kRetailBiosSize) : nullptr) {
                record->mismatch = 0;
                if (psx_bios_module_is_cached(resolved.c_str(), exe_dir.c_str())) {
                    record->usable = 1;
                    format_into(msg, cap, "%s (CRC OK, ready).", model);
                } else {
                    record->needs_rebuild = 1;
                    format_into(msg, cap,
                                "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every "
                                "launch.",
                                model);
                }
            } else if (g_lnch_can_regen) {
                record->needs_rebuild = 1;
                format_into(msg, cap, "%s",
                            "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use "
                            "OpenBIOS).");
            } else {
                format_into(msg, cap, "%s",
                            "This BIOS is not compiled into this build and cannot be added to it. Use one this build "
                            "accepts, or clear the field for OpenBIOS.");
            }
        }
    } catch (const std::exception& e) {
        format_into(msg, cap, "BIOS check failed: %s", e.what());
    } catch (...) {
        format_into(msg, cap, "%s", "BIOS check failed.");
    }
    cut_message(record);
    return 1;
}

bool resolve_match_session_bios_path(const std::string& token, uint32_t crc, const std::string& preferred,
                                     const std::string& cli_bios, const std::string& program_path,
                                     std::string& out_path, std::string& out_id) {
    out_id.clear();
    if (token.empty()) return false;
    if (token == "openbios") {
        out_path.clear();
        return true;
    }
    if (token != "scph1001") return false;
    std::vector<std::string> candidates = {preferred};
    if (!cli_bios.empty()) candidates.push_back(resolve_bios_path(cli_bios, program_path).string());
    candidates.push_back(read_cached_path(program_path.c_str(), "bios.cfg"));
    candidates.push_back(discover_retail_bios_near(program_path).string());
    out_path.clear();
    for (const std::string& candidate : candidates) {
        if (candidate.empty() || !path_exists(candidate)) continue;
        const PsxBiosBackend* backend = bios_backend_for_file(candidate, nullptr, nullptr);
        if (!backend || !backend->image || backend->image->bundled) continue;
        if (crc != 0 && backend->image->crc32 != crc) continue;
        out_path = candidate;
        out_id = backend->image->image_id ? backend->image->image_id : "";
        break;
    }
    return true;
}

namespace {

struct PrepareProgress {
    AeBiosPrepareProgressFn callback;
    void* user;
};

}  // namespace

void ae_bios_prepare_progress(void* context, float fraction, const char* text) {
    const auto* c = static_cast<const PrepareProgress*>(context);
    if (c && c->callback) c->callback(c->user, fraction, text);
}

int ae_bios_prepare(const char* path, char* error_text, size_t error_size, AeBiosPrepareProgressFn progress,
                    void* user) {
    if (error_text && error_size) error_text[0] = 0;
    if (!path || !path[0]) {
        if (error_text && error_size) std::snprintf(error_text, error_size, "No BIOS selected.");
        return 0;
    }
    const std::string exe_dir = exe_dir_from_argv(g_lnch_argv0.c_str());
    fs::path resolved = resolve_bios_path(path, g_lnch_argv0);
    if (resolved.empty()) resolved = path;
    PrepareProgress context{progress, user};
    psx_bios_module_set_progress(ae_bios_prepare_progress, &context);
    char message[256] = "";
    const PsxBiosBackend* backend =
        psx_bios_module_acquire(resolved.c_str(), exe_dir.c_str(), 1, message, sizeof message);
    psx_bios_module_set_progress(nullptr, nullptr);
    if (backend) {
        if (progress) progress(user, 1.0f, "BIOS ready.");
        return 1;
    }
    if (error_text && error_size) std::snprintf(error_text, error_size, "%s", message);
    return 0;
}

namespace {

struct JobProgress {
    KorviProgressFn callback;
    void* user;
};

// The builder's progress (fraction first) passed on as the launcher reports it (text first).
void forward_job_progress(void* context, float fraction, const char* text) {
    const auto* job = static_cast<const JobProgress*>(context);
    if (job->callback) job->callback(job->user, text, fraction);
}

}  // namespace

int ae_bios_prepare_job(const char* path, char* error_text, size_t error_size, KorviProgressFn progress, void* user) {
    JobProgress job{progress, user};
    return ae_bios_prepare(path, error_text, error_size, forward_job_progress, &job);
}

void ae_offer_bios_prepare(KorviLauncherCGameInfo* game) {
    if (!game) return;
    const std::string exe_dir = exe_dir_from_argv(g_lnch_argv0.c_str());
    game->bios_prepare_fn = psx_bios_module_supported(exe_dir.c_str()) ? ae_bios_prepare_job : nullptr;
}
