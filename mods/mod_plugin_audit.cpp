#include "mods/mod_plugin_audit.h"

#include <set>

#include "mods/mod_packages.h"
#include "mods/mod_plugin_registry.h"

namespace fs = std::filesystem;

namespace VexlanV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& folders) {
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(fs::status(folder, ec))) {
            audit.errors.push_back(folder.string() + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator walk(folder, fs::directory_options::none, ec);
        for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
            const fs::directory_entry& entry = *walk;
            std::error_code type_ec;
            const fs::file_status own = entry.symlink_status(type_ec);
            const bool regular = fs::is_symlink(own) || !fs::status_known(own) ? fs::is_regular_file(entry.path(), type_ec)
                                                                              : fs::is_regular_file(own);
            if (!regular || entry.path().filename() != "manifest.toml") continue;
            ModPackage package;
            std::string message;
            if (!ModPackageManager::read_manifest(entry.path(), package, &message)) {
                // The reader's message already starts with the manifest path.
                audit.errors.push_back(message);
                continue;
            }
            audit.manifest_count += 1;
            for (const ModPlugin& plugin : package.plugins) declared.insert(plugin.id);
        }
        if (ec) audit.errors.push_back(folder.string() + ": " + ec.message());
    }
    audit.declared_ids.assign(declared.begin(), declared.end());
    for (const std::string& id : mod_registered_plugin_ids())
        if (!declared.count(id)) audit.undeclared_ids.push_back(id);
    return audit;
}

}  // namespace VexlanV4
