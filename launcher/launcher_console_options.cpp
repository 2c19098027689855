// Options only other consoles' games offer: transfer paks, battery saves, MSU-1 audio, the solar sensor, integer
// scaling, HD packs, the light gun and the game password. None is offered by this game; each acts only when the
// game information offers it. Failures are not reported to the caller: the previous state stays.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/file_write.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_rom_patch.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kPasswordRecordBytes = 22;
constexpr char kPasswordMagic[8] = {'T', 'U', 'L', 'P', 'A', 'S', 'S', '\0'};
constexpr uint8_t kPasswordVersion = 1;
constexpr uint8_t kPasswordSeed = 0x5A;
constexpr uint8_t kPasswordMultiplier = 31;

bool read_whole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Whole-file copies are published with a rename, so a failed read or write never leaves a half-written target.
bool copy_whole(const std::string& from, const std::string& to) {
    std::string data;
    return read_whole(from, &data) && psx_atomic_write_file(to, data);
}

bool valid_port(const LauncherModel* m, int port) { return port >= 0 && port < launcher_model_pak_ports(m); }

void copy_path(char (&dst)[512], const char* text) { std::snprintf(dst, sizeof dst, "%.511s", text ? text : ""); }

// Leading and trailing spaces and tabs dropped, at most `keep` characters.
void copy_trimmed(char* dst, size_t cap, const char* text, size_t keep) {
    if (!text) {
        dst[0] = '\0';
        return;
    }
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t') begin++;
    size_t len = std::strlen(begin);
    while (len > 0 && (begin[len - 1] == ' ' || begin[len - 1] == '\t')) len--;
    len = std::min({len, keep, cap - 1});
    std::memcpy(dst, begin, len);
    dst[len] = '\0';
}

uint8_t password_check(const uint8_t* digits) {
    uint8_t value = kPasswordSeed ^ digits[0];
    for (int i = 1; i < 12; i++) value = uint8_t(value * kPasswordMultiplier) ^ digits[i];
    return value;
}

bool password_record_valid(const uint8_t* record) {
    if (std::memcmp(record, kPasswordMagic, sizeof kPasswordMagic) != 0 || record[8] != kPasswordVersion) return false;
    for (int i = 0; i < 12; i++)
        if (record[9 + i] < 1 || record[9 + i] > 8) return false;
    return record[21] == password_check(record + 9);
}

}  // namespace

// ---- Transfer paks ----

int launcher_model_pak_ports(const LauncherModel* m) {
    int ports = std::clamp(m->players, 1, 8);
    if (launcher_model_is_psx(m) && !m->settings.multitap) ports = 2;
    if (!m->pak_ports_unlimited) ports = std::min(ports, int(m->pak_port_limit));
    return std::clamp(ports, 0, 4);
}

void lm_inspect_tpak(LauncherModel* m, int port) {
    if (port < 0 || port > 3) return;
    std::memset(m->tpak_info[port], 0, sizeof m->tpak_info[port]);
    m->tpak_info_valid[port] = 0;
    const char* rom = m->settings.tpak_rom_path[port];
    if (!m->tpak_inspect_fn || !rom[0]) return;
    const char* save = m->settings.tpak_save_path[port][0] ? m->settings.tpak_save_path[port] : nullptr;
    uint8_t record[152] = {};
    if (m->tpak_inspect_fn(rom, save, record, 0)) {
        std::memcpy(m->tpak_info[port], record, sizeof record);
        m->tpak_info_valid[port] = 1;
    }
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
    if (!valid_port(m, port)) return;
    copy_path(m->settings.tpak_rom_path[port], path);
    if (m->settings.tpak_rom_path[port][0]) m->settings.tpak_state[port] = 1;
    lm_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
    if (!valid_port(m, port)) return;
    copy_path(m->settings.tpak_save_path[port], path);
    lm_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
    if (!valid_port(m, port)) return;
    m->settings.tpak_rom_path[port][0] = m->settings.tpak_save_path[port][0] = '\0';
    m->settings.tpak_state[port] = 0;
    lm_inspect_tpak(m, port);
}

bool launcher_model_tpak_enabled(const LauncherModel* m, int port) {
    if (!valid_port(m, port)) return false;
    const int32_t state = m->settings.tpak_state[port];
    return state > 0 || (state == 0 && m->settings.tpak_rom_path[port][0]);
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
    if (!valid_port(m, port)) return;
    int32_t& state = m->settings.tpak_state[port];
    if (state > 0) state = -1;
    else if (state < 0) state = 1;
    else state = m->settings.tpak_rom_path[port][0] ? -1 : 1;
}

// ---- Battery save ----

void launcher_model_import_sram(LauncherModel* m, const char* path) {
    if (!m->sram_path || !m->sram_path[0] || !path || !path[0]) return;
    const std::string save = m->sram_path;
    std::string current;
    // The current save goes to its backup first; when that fails the save is kept as it is.
    if (read_whole(save, &current) && !psx_atomic_write_file(save + ".bak", current)) return;
    copy_whole(path, save);
}

void launcher_model_clear_sram(LauncherModel* m) {
    if (!m->sram_path || !m->sram_path[0]) return;
    const std::string save = m->sram_path;
    std::string current;
    if (!read_whole(save, &current)) return;
    // Without a backup the save stays: clearing never loses the player's only copy.
    if (!psx_atomic_write_file(save + ".bak", current)) return;
    std::error_code ec;
    fs::remove(save, ec);
}

// ---- MSU-1 ----

void launcher_model_toggle_msu1(LauncherModel* m) {
    if (m->offer_msu1) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir) { copy_path(m->settings.msu1_dir, dir); }

std::string launcher_msu1_output_path(const char* rom_path) {
    const std::string rom = rom_path ? rom_path : "";
    const size_t slash = rom.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : rom.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? rom : rom.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : file.substr(dot);
    const std::string out = folder + stem + ".msu1" + ext;
    return out.size() > 599 ? std::string() : out;
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
    if (!m->msu1_patch_pending || !m->rom_set || !m->msu1_patch_path || !m->msu1_patch_path[0]) return;
    std::string rom, patch;
    if (!read_whole(m->rom_path, &rom) || !read_whole(m->msu1_patch_path, &patch)) return;
    uint8_t* out = nullptr;
    size_t out_size = 0;
    if (!ips_apply(reinterpret_cast<const uint8_t*>(rom.data()), rom.size(),
                   reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), &out, &out_size)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    const std::string patched(reinterpret_cast<const char*>(out), out_size);
    std::free(out);
    const std::string target = launcher_msu1_output_path(m->rom_path);
    if (target.empty() || !psx_atomic_write_file(target, patched)) {
        std::fprintf(stderr, "launcher: cannot write %s\n", target.empty() ? m->rom_path : target.c_str());
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target.c_str());
    m->msu1_patch_done = 1;
    m->msu1_patch_pending = 0;
    launcher_model_set_rom(m, target.c_str());
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
    if (!m->msu1_patch_pending) return;
    m->msu1_patch_pending = 0;
    m->msu1_patch_done = 1;
}

// ---- Solar sensor, integer scale, HD pack ----

void launcher_model_set_solar_zip(LauncherModel* m, const char* zip) {
    if (m->offer_solar) copy_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, zip, 15);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* country) {
    if (m->offer_solar) copy_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, country, 7);
}

void launcher_model_set_solar_source(LauncherModel* m, int source) {
    if (m->offer_solar) m->settings.solar_source = source ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
    if (m->offer_solar) m->settings.solar_manual_step = std::clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int full_sun) {
    if (m->offer_solar) m->settings.solar_full_sun = std::clamp(full_sun, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m->offer_integer_scale) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m->offer_hdpack) m->settings.hdpack_enabled = m->settings.hdpack_enabled ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir) { copy_path(m->settings.hdpack_dir, dir); }

// ---- Light gun ----

namespace {

void store_zapper(LauncherModel* m) {
    if (m->bindings_in_settings) {
        m->settings.zapper_mouse_override = m->zapper_mouse ? 1 : -1;
        m->settings.zapper_crosshair_override = m->zapper_crosshair ? 1 : -1;
    } else {
        launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
    }
}

}  // namespace

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    if (!m->offer_zapper) return;
    m->zapper_mouse = m->zapper_mouse ? 0 : 1;
    store_zapper(m);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (!m->offer_zapper) return;
    m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
    store_zapper(m);
}

// ---- Game password ----

void launcher_model_password_reload(LauncherModel* m) {
    m->password_text[0] = '\0';
    if (!m->password_record_file || !m->password_record_file[0]) {
        if (!m->password_text_file || !m->password_text_file[0]) return;
        std::FILE* f = std::fopen(m->password_text_file, "rb");
        if (!f) return;
        char line[128] = {};
        if (std::fgets(line, sizeof line, f)) {
            size_t len = std::strlen(line);
            while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
            safe_copy(m->password_text, sizeof m->password_text, line);
        }
        std::fclose(f);
        return;
    }
    std::FILE* f = std::fopen(m->password_record_file, "rb");
    if (!f) return;
    uint8_t record[kPasswordRecordBytes] = {};
    const bool placed = m->password_record_offset <= 0 || std::fseek(f, m->password_record_offset, SEEK_SET) == 0;
    const bool read = placed && std::fread(record, 1, sizeof record, f) == sizeof record;
    std::fclose(f);
    if (!read || !password_record_valid(record)) return;
    const uint8_t* d = record + 9;
    std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
    const bool has_record = m->password_record_file && m->password_record_file[0];
    if (!has_record) {
        if (!m->password_text_file || !m->password_text_file[0]) return;
        psx_atomic_write_file(m->password_text_file, std::string(text ? text : "") + "\n");
        launcher_model_password_reload(m);
        return;
    }
    if (!text) return;
    uint8_t digits[12];
    int count = 0;
    for (const char* c = text; *c; c++) {
        if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '-') continue;
        if (*c < '1' || *c > '8' || count == 12) return;
        digits[count++] = uint8_t(*c - '0');
    }
    if (count < 12) return;
    int64_t size = m->password_record_size > 0 ? m->password_record_size : 2048;
    const int64_t offset = m->password_record_offset < 0 ? 0 : m->password_record_offset;
    if (offset + 21 >= size) size = offset + 22;

    // The record file is a save the game owns: the rest of it is kept byte for byte, and the new file replaces the
    // old one whole, so a failed write leaves the old save.
    std::string data;
    if (!read_whole(m->password_record_file, &data)) {
        std::error_code ec;
        if (fs::exists(m->password_record_file, ec)) return;  // there but unreadable: leave it alone
        data.clear();
    }
    if (int64_t(data.size()) < size) data.resize(size_t(size), '\0');
    uint8_t record[kPasswordRecordBytes];
    std::memcpy(record, kPasswordMagic, sizeof kPasswordMagic);
    record[8] = kPasswordVersion;
    std::memcpy(record + 9, digits, sizeof digits);
    record[21] = password_check(digits);
    std::memcpy(&data[size_t(offset)], record, sizeof record);
    psx_atomic_write_file(m->password_record_file, data);
    launcher_model_password_reload(m);
}
