// Fake of the frontend's guest frame counter until the session loop lands.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint64_t s_frame_count;
}

// Fake of the frontend's path resolution until the session loop lands: a rooted path unchanged, otherwise appended
// to the base and made absolute against the working directory; no normalisation, no existence test.
#include <filesystem>

namespace VexlanV4 {
VEXLAN_FAKE std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path) {
    if (path.has_root_directory()) return path;
    std::filesystem::path joined = base / path;
    return joined.has_root_directory() ? joined : std::filesystem::absolute(joined);
}
}  // namespace VexlanV4
