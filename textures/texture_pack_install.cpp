// Texture-pack install check: locate the pack folder for the game (the selected folder or one pack below it),
// open it as a DuckStation-format pack, and decode every replacement image once.
#include "textures/texture_pack_install.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <toml.hpp>

#include "config/config_toml.h"

#include "textures/duckstation_texture_pack.h"
#include "textures/texture_image_decode.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxScanEntries = 4096;
constexpr int kMaxPackDepth = 3;  // children of the selected folder are depth 0
constexpr uint64_t kMaxImageBytes = 67108864;
constexpr uint64_t kMaxTotalBytes = 4294967296ull;
constexpr size_t kMaxImages = 65536;

struct InstallError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string normalized(const std::string& id) {
    std::string out;
    for (char c : id)
        if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
            out += char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool target_matches(const std::string& a, const std::string& b) { return normalized(a) == normalized(b); }

bool is_pack_folder(const fs::path& folder, const std::string& game_id) {
    std::error_code ec;
    if (!fs::is_directory(folder / "replacements", ec)) return false;
    const fs::path manifest = folder / "texture-pack.toml";
    if (fs::is_regular_file(manifest, ec)) {
        const toml::value doc = VexlanV4::cfg::parse_toml_file(manifest);
        for (const std::string& id : toml::find<std::vector<std::string>>(doc, "game_ids"))
            if (target_matches(id, game_id)) return true;
        return false;
    }
    return target_matches(folder.filename().string(), game_id);
}

std::vector<fs::path> find_candidates(const fs::path& selected, const std::string& game_id) {
    if (is_pack_folder(selected, game_id)) return {selected};
    std::vector<fs::path> found;
    size_t looked_at = 0;
    fs::recursive_directory_iterator it(selected);
    for (fs::recursive_directory_iterator end; it != end; ++it) {
        if (++looked_at > kMaxScanEntries) throw InstallError("Folder scan limit reached; select the pack folder itself.");
        const fs::directory_entry& entry = *it;
        if (entry.is_symlink()) {
            // The iterator does not follow directory links; a link is never a pack folder.
            continue;
        }
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        if (it.depth() > kMaxPackDepth || name == "replacements" || name == "dumps") {
            it.disable_recursion_pending();
            continue;
        }
        if (is_pack_folder(entry.path(), game_id)) found.push_back(entry.path());
    }
    return found;
}

bool image_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

bool read_file(const fs::path& path, uint64_t size, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->resize(size_t(size));
    in.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(size));
    return in.gcount() == std::streamsize(size);
}

struct PackDeleter {
    void operator()(DuckTexturePack* pack) const { duck_texture_pack_destroy(pack); }
};

// Returns the status text; throws InstallError (or any standard exception) for "Not installed".
std::string validate(const std::string& selected_text, const std::string& game_id, char* pack_path,
                     size_t pack_path_size, bool* installed) {
    *installed = false;
    if (selected_text.empty()) return "No texture pack installed";
    fs::path folder(selected_text);
    if (!fs::is_directory(folder)) return "No texture pack installed - selected folder is missing.";
    if (folder.filename().empty()) folder = folder.parent_path();  // a trailing separator
    if (folder.filename() == "replacements") folder = folder.parent_path();

    const std::vector<fs::path> candidates = find_candidates(folder, game_id);
    if (candidates.empty())
        throw InstallError("Incompatible or unidentified pack: no target for " + game_id +
                           ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
    if (candidates.size() > 1) throw InstallError("Several compatible packs found; select the desired pack folder.");
    folder = candidates[0];

    char error[1024] = "";
    DuckTexturePack* raw = nullptr;
    if (!duck_texture_pack_create(folder.string().c_str(), &raw, error, sizeof error)) throw InstallError(error);
    std::unique_ptr<DuckTexturePack, PackDeleter> pack(raw);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.get(), &info);
    if (info.ambiguous_count != 0 || (info.diagnostic && *info.diagnostic))
        throw InstallError(info.diagnostic && *info.diagnostic ? info.diagnostic : "Ambiguous replacement names.");

    size_t images = 0;
    uint64_t total = 0;
    fs::recursive_directory_iterator it(folder / "replacements");
    for (fs::recursive_directory_iterator end; it != end; ++it) {
        const fs::directory_entry& entry = *it;
        if (entry.is_symlink()) throw InstallError("Linked replacement files are not supported.");
        if (!entry.is_regular_file() || !image_extension(entry.path())) continue;
        const std::string name = entry.path().filename().string();
        DuckTextureKey key;
        if (!duck_texture_parse_name(name.c_str(), &key)) throw InstallError("Invalid replacement filename: " + name);
        const uint64_t size = entry.file_size();
        total += size;
        if (size == 0 || size > kMaxImageBytes || total > kMaxTotalBytes || ++images > kMaxImages)
            throw InstallError("Replacement image exceeds installer limits.");
        std::vector<uint8_t> bytes;
        DecodedTextureImage image;
        std::string decode_error;
        if (!read_file(entry.path(), size, &bytes) ||
            !texture_image_decode(bytes.data(), bytes.size(), kMaxImageBytes, &image, &decode_error))
            throw InstallError("Invalid image " + name + ": " + decode_error);
        const uint32_t nw = key.width, nh = key.height;
        if (image.width % nw != 0 || image.height % nh != 0 || image.width / nw != image.height / nh)
            throw InstallError("Replacement image has an incompatible scale: " + name);
    }
    if (images == 0) return "No texture pack installed";
    if (images != info.replacement_count)
        throw InstallError("Incomplete or aliased pack: replacement/image counts differ.");

    const std::string absolute = fs::absolute(folder).lexically_normal().string();
    if (!pack_path || absolute.size() + 1 > pack_path_size) throw InstallError("Selected path is too long.");
    std::snprintf(pack_path, pack_path_size, "%s", absolute.c_str());
    *installed = true;
    return "Installed - " + std::to_string(images) + " validated images; target " + game_id +
           ". Asset coverage depends on the pack.";
}

}  // namespace

extern "C" int gpu_hd_textures_validate_install(const char* selected, const char* game_id, char* pack_path,
                                                size_t pack_path_size, char* status, size_t status_size) {
    if (pack_path && pack_path_size > 0) pack_path[0] = 0;
    std::string text;
    bool installed = false;
    try {
        text = validate(selected ? selected : "", game_id ? game_id : "", pack_path, pack_path_size, &installed);
    } catch (const std::exception& e) {
        text = std::string("Not installed - ") + e.what();
        installed = false;
        if (pack_path && pack_path_size > 0) pack_path[0] = 0;
    }
    if (status && status_size > 0) std::snprintf(status, status_size, "%s", text.c_str());
    return installed ? 1 : 0;
}
