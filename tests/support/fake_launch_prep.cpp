// Fakes of launch preparation's BIOS file naming until that subsystem lands: the model token of a BIOS file name
// and the directory scan that finds an image by its token.
#include <cctype>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace fs = std::filesystem;

namespace VexlanV4 {

VEXLAN_FAKE std::string bios_model_token(const fs::path& path) {
    std::string stem = path.stem().string();
    const size_t hyphen = stem.rfind('-');
    if (hyphen != std::string::npos) stem = stem.substr(hyphen + 1);
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

VEXLAN_FAKE fs::path scan_bios_dir_for_token(const fs::path& dir, const std::string& token) {
    std::error_code ec;
    if (dir.empty() || token.empty() || !fs::is_directory(dir, ec)) return {};
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((ext == ".bin" || ext == ".rom") && bios_model_token(it->path()) == token) return it->path();
    }
    return {};
}

}  // namespace VexlanV4
