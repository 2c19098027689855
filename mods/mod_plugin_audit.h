// The plugin audit: lists registered plugins that no package manifest in the given folders declares, so they can
// never run. The front end runs it for --audit-mod-plugins instead of a session and prints the report.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace VexlanV4 {

struct ModPluginAudit {
    std::vector<std::string> undeclared_ids;  // registered, declared by no readable manifest; id order
    std::vector<std::string> declared_ids;    // every declared id once, byte-wise order
    std::vector<std::string> errors;          // one line per problem, in the order met
    size_t manifest_count = 0;
};

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders);

}  // namespace VexlanV4
