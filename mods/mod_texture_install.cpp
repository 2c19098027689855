#include "mods/mod_texture_install.h"

#include <map>
#include <mutex>

#include "mods/mod_packages.h"
#include "textures/texture_pack_install.h"

namespace VexlanV4 {
namespace {

std::mutex s_lock;
std::map<std::string, TexturePackStatus> s_status;  // texture game id, line feed, folder

}  // namespace

TexturePackStatus texture_pack_status(const std::string& game_id, const std::filesystem::path& path, bool use_cache) {
    const std::string key = game_id + "\n" + path.string();
    if (use_cache) {
        std::lock_guard<std::mutex> hold(s_lock);
        const auto found = s_status.find(key);
        if (found != s_status.end()) return found->second;
    }
    char pack_path[4096], status[1024];
    TexturePackStatus result;
    result.valid = gpu_hd_textures_validate_install(path.string().c_str(), game_id.c_str(), pack_path,
                                                    sizeof pack_path, status, sizeof status) != 0;
    result.text = status;
    std::lock_guard<std::mutex> hold(s_lock);
    s_status[key] = result;
    return result;
}

bool texture_install_check(const ModPackageManager& manager, const ModPackage& package, const std::string& feature,
                           std::string* error, bool force) {
    if (manager.feature_option_value(package.id, feature, "replacements") == "false") return true;
    for (const ModResource& r : package.resources) {
        if (r.feature != feature || r.texture_game_id.empty()) continue;
        const TexturePackStatus status =
            texture_pack_status(r.texture_game_id, manager.feature_resource_path(package.id, feature, r.id), !force);
        if (!status.valid) {
            if (error) *error = status.text;
            return false;
        }
    }
    return true;
}

void texture_install_status_clear() {
    std::lock_guard<std::mutex> hold(s_lock);
    s_status.clear();
}

}  // namespace VexlanV4
