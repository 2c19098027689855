// Reads `[video] fov_scale` from game.toml; the player's settings and the environment may replace it later.
#include "config/projection_scale.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <toml.hpp>

#include "config/config_toml.h"

double psx_projection_scale_load_config(const char* path) {
    try {
        const toml::value root = VexlanV4::cfg::parse_toml_file(std::string(path ? path : ""));
        if (!root.contains("video")) return 1.0;
        const toml::value& video = toml::find(root, "video");
        if (!video.is_table()) (void)toml::find<toml::table>(root, "video");  // the library's own type error
        if (!video.contains("fov_scale")) return 1.0;
        const toml::value& v = toml::find(video, "fov_scale");
        double scale = 0.0;
        if (v.is_floating())
            scale = v.as_floating();
        else if (v.is_integer())
            scale = double(v.as_integer());
        else
            throw std::runtime_error("must be a number");
        if (!std::isfinite(scale) || !(scale > 0.0) || scale > 8.0) throw std::runtime_error("must be > 0 and <= 8");
        return scale;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexlan: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", e.what());
        return 1.0;
    }
}

bool psx_projection_scale_parse(const char* text, double* out) {
    if (!text || !out || std::strpbrk(text, "xX")) return false;  // decimal only
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || errno == ERANGE) return false;
    for (; *end; end++)
        if (!std::isspace(static_cast<unsigned char>(*end))) return false;
    if (!std::isfinite(value) || !(value > 0.0) || value > 8.0) return false;
    *out = value;
    return true;
}
