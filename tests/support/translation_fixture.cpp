#include "translation_fixture.h"

#include <vector>

#include "mods/text_xlate.h"
#include "test_support.h"

namespace vexlan_test {

std::filesystem::path load_translations(const std::map<std::string, std::string>& files, const char* language) {
    static int serial = 0;
    const std::filesystem::path root = temp_dir("translations") / ("root" + std::to_string(serial++));
    std::filesystem::create_directories(root / "translations");
    for (const auto& [name, text] : files)
        write_file(root / "translations" / name, std::vector<uint8_t>(text.begin(), text.end()));
    text_xlate_init(root.string().c_str(), language);
    return root;
}

}  // namespace vexlan_test
