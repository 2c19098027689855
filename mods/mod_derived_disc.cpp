#include "mods/mod_derived_disc.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "base/file_write.h"
#include "base/sha256.h"
#include "hw/disc/disc_identity.h"
#include "hw/disc/iso_reader.h"
#include "mods/mod_launch_timing.h"
#include "mods/mod_runtime_internal.h"

namespace fs = std::filesystem;

namespace VexlanV4 {
namespace {

constexpr uint64_t kRawSector = 2352;
constexpr uint64_t kUserSector = 2048;

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string hex_of(const uint8_t digest[32]) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; i++) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

bool regular_file_of_size(const fs::path& path, uint64_t size) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == size && !ec;
}

// Cached images whose digest this process has checked, each as path, size and modification time: a file changed
// since is checked again.
std::set<std::string>& verified_cache_files() {
    static std::set<std::string> files;
    return files;
}

std::string cache_file_stamp(const fs::path& path) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return {};
    const auto time = fs::last_write_time(path, ec);
    if (ec) return {};
    return path.string() + '\n' + std::to_string(size) + '\n' + std::to_string(time.time_since_epoch().count());
}

// Runs the decoder with its argument vector (no shell); true when it exited normally with status 0.
enum class ChildResult { ok, not_started, failed };
ChildResult run_decoder(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return ChildResult::not_started;
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return ChildResult::failed;
    return ChildResult::ok;
}

// Reads `length` bytes at file position `at`; the range digest's failure texts.
bool read_at(std::ifstream& file, uint64_t file_size, uint64_t at, uint8_t* out, uint64_t length, std::string* error) {
    if (at > file_size || file_size - at < length) return fail(error, "overlay expected range exceeds stock image");
    file.clear();
    file.seekg(std::streamoff(at));
    if (!file.read(reinterpret_cast<char*>(out), std::streamsize(length)))
        return fail(error, "cannot read stock image overlay range");
    return true;
}

}  // namespace

fs::path raw_image_path(const fs::path& disc, std::string* error) {
    if (lower(disc.extension().string()) != ".cue") return disc;
    std::ifstream sheet(disc);
    if (!sheet) {
        fail(error, "cannot open disc CUE: " + disc.string());
        return {};
    }
    std::string line;
    while (std::getline(sheet, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || lower(line.substr(at, 4)) != "file") continue;
        at = line.find_first_not_of(" \t", at + 4);
        if (at == std::string::npos) continue;
        std::string name;
        if (line[at] == '"') {
            const size_t close = line.find('"', at + 1);
            if (close == std::string::npos) continue;
            name = line.substr(at + 1, close - at - 1);
        } else {
            const size_t end = line.find_first_of(" \t", at);
            name = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
        if (name.empty()) continue;
        return (disc.parent_path() / name).lexically_normal();
    }
    fail(error, "disc CUE has no source file: " + disc.string());
    return {};
}

bool sha256_disc_range(const fs::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& hex, std::string* error) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint8_t buffer[kRawSector];
    if (lower(disc.extension().string()) == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(disc.string())) return fail(error, "cannot open stock CHD range: " + disc.string());
        const bool raw = target == ModPatchTarget::DiscRaw;
        const uint64_t sector_size = raw ? kRawSector : kUserSector;
        for (uint64_t at = offset, left = length; left > 0;) {
            const uint64_t lba = at / sector_size;
            if (lba >= reader.GetSectorCount()) return fail(error, "overlay expected range exceeds stock CHD");
            if (!(raw ? reader.ReadRawSector(uint32_t(lba), buffer) : reader.ReadSector(uint32_t(lba), buffer)))
                return fail(error, "cannot decode stock CHD overlay range");
            const uint64_t take = std::min(left, sector_size - at % sector_size);
            psx_sha256_update(&ctx, buffer + at % sector_size, take);
            at += take;
            left -= take;
        }
    } else {
        const fs::path image = raw_image_path(disc, error);
        if (image.empty()) return false;
        std::ifstream file(image, std::ios::binary);
        if (!file) return fail(error, "cannot open stock image range: " + image.string());
        file.seekg(0, std::ios::end);
        const std::streamoff end = file.tellg();
        if (!file || end < 0) return fail(error, "cannot size stock image: " + image.string());
        const uint64_t file_size = uint64_t(end);
        bool raw_sectors = false;
        if (target == ModPatchTarget::DiscUser && !PS1::ISOReader::FirstFileIsRaw(disc.string(), &raw_sectors))
            return fail(error, "cannot determine stock image sector geometry: " + disc.string());
        for (uint64_t at = offset, left = length; left > 0;) {
            uint64_t take = std::min<uint64_t>(left, kUserSector), position = at;
            if (target == ModPatchTarget::DiscUser && raw_sectors) {
                take = std::min(left, kUserSector - at % kUserSector);
                position = (at / kUserSector) * kRawSector + 24 + at % kUserSector;
            }
            if (!read_at(file, file_size, position, buffer, take, error)) return false;
            psx_sha256_update(&ctx, buffer, take);
            at += take;
            left -= take;
        }
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    hex = hex_of(digest);
    return true;
}

bool materialize_derived_disc(RuntimeMods& mods, const ModResolution& plan, fs::path& output, std::string* error) {
    output.clear();
    if (plan.derived_discs.empty()) return true;
    HostLaunchTimingScope timing(HostLaunchStage::derived_disc);
    const ModResolution::DerivedDisc& d = plan.derived_discs.front();
    std::string digest;
    if (!disc_content_sha256(d.patch, digest, nullptr) || digest != d.patch_sha256)
        return fail(error, d.package + ": derived-disc patch checksum failed");
    const fs::path root = mods.manager.root;
    const fs::path cache = root / "cache";
    const fs::path cached = cache / (plan.fingerprint + ".bin");
    std::error_code ec;
    if (regular_file_of_size(cached, d.output_size)) {
        const std::string stamp = cache_file_stamp(cached);
        if (verified_cache_files().count(stamp) ||
            (disc_content_sha256(cached, digest, nullptr) && digest == d.output_sha256)) {
            verified_cache_files().insert(stamp);
            output = cached;
            timing.mark_ok();
            return true;
        }
        std::printf("vexlan: cached derived disc %s does not match its digest; building it again\n", cached.c_str());
        fs::remove(cached, ec);
    }
    fs::create_directories(cache, ec);
    if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());
    const char* configured = std::getenv("VEXLAN_XDELTA3");
    const fs::path decoder = configured && *configured ? fs::path(configured) : root.parent_path() / "xdelta3";
    if (!fs::is_regular_file(decoder, ec))
        return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    const fs::path source = raw_image_path(mods.digest_disc_path, error);
    if (source.empty()) return false;
    const fs::path temporary = cache / (plan.fingerprint + ".tmp." + std::to_string(getpid()));
    fs::remove(temporary, ec);
    std::printf("vexlan: building derived disc for %s...\n", d.package.c_str());
    const ChildResult run = run_decoder(
        {decoder.string(), "-f", "-n", "-d", "-s", source.string(), d.patch.string(), temporary.string()});
    if (run != ChildResult::ok) {
        fs::remove(temporary, ec);
        return fail(error, run == ChildResult::not_started ? "cannot start trusted xdelta3 decoder"
                                                           : "trusted xdelta3 decoder failed");
    }
    if (!regular_file_of_size(temporary, d.output_size)) {
        fs::remove(temporary, ec);
        return fail(error, d.package + ": derived disc has the wrong output size");
    }
    if (!disc_content_sha256(temporary, digest, nullptr) || digest != d.output_sha256) {
        fs::remove(temporary, ec);
        return fail(error, d.package + ": derived disc checksum failed");
    }
    if (std::string why; !psx_publish_temporary(temporary.string(), cached.string(), &why))
        return fail(error, "cannot publish derived-disc cache " + cached.string() + ": " + why);
    std::printf("vexlan: cached derived disc %s\n", cached.c_str());
    verified_cache_files().insert(cache_file_stamp(cached));
    output = cached;
    timing.mark_ok();
    return true;
}

void derived_disc_cache_reset() { verified_cache_files().clear(); }

bool measured_disc_digest(const fs::path& disc, std::string& hex, std::string* error) {
    HostLaunchTimingScope timing(HostLaunchStage::disc_hash);
    if (!disc.empty()) psx_mod_counter_add("startup.disc_hash", 1);
    const bool ok = disc_content_sha256(disc, hex, error);
    if (ok) timing.mark_ok();
    return ok;
}

fs::path mod_imports_folder() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"))
        base = xdg;
    else if (const char* home = std::getenv("HOME"))
        base = fs::path(home) / ".cache";
    if (base.empty()) {
        std::error_code ec;
        base = fs::temp_directory_path(ec);
    }
    return base / "vexlan" / "imports";
}

bool prepare_resources(const fs::path& disc, std::string* error, bool measure_disc) {
    HostLaunchTimingScope timing(HostLaunchStage::prepare_resources);
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized) {
        timing.mark_ok();
        return true;
    }
    if (measure_disc && !disc.empty() && (disc != mods.digest_disc_path || mods.measured_disc_digest.empty())) {
        std::string digest;
        if (!measured_disc_digest(disc, digest, &mods.error)) {
            if (error) *error = mods.error;
            return false;
        }
        mods.digest_disc_path = disc;
        mods.measured_disc_digest = digest;
    }
    if (!mods.manager.prepare_resources(mods.game_id, disc, mod_imports_folder(), &mods.error,
                                        false, mod_current_prepare_progress())) {
        if (error) *error = mods.error;
        return false;
    }
    timing.mark_ok();
    return true;
}

bool mod_runtime_prepare_resources(const fs::path& disc, std::string* error) {
    return prepare_resources(disc, error, true);
}

}  // namespace VexlanV4
