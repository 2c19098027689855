// Texture-pack features: before a feature that replaces textures plays, or when the player points it at a folder, the
// folder is proved with the texture-pack validator. Results are kept per texture game id and folder for the life of
// the process, so the launcher's pages can ask again without scanning the pack.
#pragma once
#include <filesystem>
#include <string>

namespace VexlanV4 {

struct ModPackage;
class ModPackageManager;

struct TexturePackStatus {
    bool valid = false;
    std::string text;  // the validator's one-line status for the player
};

// The validator's verdict on `path` for `game_id`; from the cache unless `use_cache` is false (the answer is cached
// either way).
TexturePackStatus texture_pack_status(const std::string& game_id, const std::filesystem::path& path, bool use_cache);
// Every texture resource of `feature` in `package` must hold a valid pack, unless the feature's "replacements" option
// is "false". `force` validates again instead of taking cached results. The first refusal's text goes to `error`.
bool texture_install_check(const ModPackageManager& manager, const ModPackage& package, const std::string& feature,
                           std::string* error, bool force);
// Forgets every cached result (a texture resource was pointed somewhere else).
void texture_install_status_clear();

}  // namespace VexlanV4
