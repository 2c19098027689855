// Carries the old [video] and [audio] enhancement keys of settings.toml over into the selections of the built-in
// feature packages, once: a feature that already has a stored choice is left alone. settings.toml is only read.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <stdexcept>
#include <toml.hpp>

#include "config/config_toml.h"
#include "mods/mod_packages_internal.h"

namespace fs = std::filesystem;

namespace VexlanV4 {

using namespace modpkg;

namespace {

using Values = std::map<std::string, std::string>;

// A key's value as text: strings as they are, integers in decimal, floats with 12 significant digits.
std::string text_of(const toml::value& table, const std::string& key) {
    if (!table.is_table() || !table.contains(key)) return {};
    const toml::value& v = table.at(key);
    if (v.is_string()) return v.as_string().str;
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_floating()) return fmt::format("{:.12g}", v.as_floating());
    return {};
}

std::optional<bool> flag_of(const toml::value& table, const std::string& key) {
    if (!table.is_table() || !table.contains(key) || !table.at(key).is_boolean()) return std::nullopt;
    return table.at(key).as_boolean();
}

class Migration {
public:
    Migration(ModPackageManager& manager, const ModSelections& before) : manager_(manager), before_(before) {}

    // Switches the feature and sets the values that its options accept; refusals of the setters throw.
    void migrate(const std::string& package_id, const std::string& feature_id, const Values& values, bool enabled) {
        if (const auto stored = before_.find(package_id);
            stored != before_.end() && stored->second.features.count(feature_id))
            return;
        const ModPackage* package = manager_.selected_package(package_id);
        if (!package || !find_feature(*package, feature_id)) return;
        Values kept;
        for (const auto& [option_id, value] : values) {
            const ModOption* option = find_option(*package, feature_id, option_id);
            if (option && valid_option_value(*option, value)) kept[option_id] = value;
        }
        if (!values.empty() && kept.empty()) return;
        std::string error;
        if (!manager_.set_feature_enabled(package_id, feature_id, enabled, &error)) throw std::runtime_error(error);
        for (const auto& [option_id, value] : kept)
            if (!manager_.set_feature_option(package_id, feature_id, option_id, value, &error))
                throw std::runtime_error(error);
        migrated = true;
    }

    bool migrated = false;

private:
    ModPackageManager& manager_;
    const ModSelections& before_;
};

void copy(const toml::value& table, const std::string& key, const std::string& option, Values& values) {
    const std::string text = text_of(table, key);
    if (!text.empty()) values[option] = text;
}

}  // namespace

bool migrate_legacy_video_settings(ModPackageManager& manager, const fs::path& settings, std::string* error) {
    std::error_code ec;
    if (!fs::is_regular_file(settings, ec)) return true;
    const ModSelections before = manager.selections;
    try {
        const toml::value doc = cfg::parse_toml_file(settings);
        const toml::value empty = toml::table{};
        const toml::value& video = doc.contains("video") && doc.at("video").is_table() ? doc.at("video") : empty;
        const toml::value& audio = doc.contains("audio") && doc.at("audio").is_table() ? doc.at("audio") : empty;
        Migration m(manager, before);

        Values filtering;
        copy(video, "texture_filtering", "texture_filtering", filtering);
        copy(video, "fmv_filter", "fmv_filtering", filtering);
        std::string dithering = text_of(video, "dithering");
        if (dithering == "on" || dithering == "scaled") dithering = "native";
        if (dithering == "off" || dithering == "native" || dithering == "fine") filtering["dithering"] = dithering;
        if (const auto smooth = flag_of(video, "antialiasing")) filtering["smoothing"] = *smooth ? "smooth" : "sharp";
        if (!filtering.empty()) m.migrate("psx.enhancement.image-filtering", "image-filtering", filtering, true);

        Values crt;
        copy(video, "crt_filter", "screen_model", crt);
        if (const auto scanlines = flag_of(video, "scanlines")) crt["scanlines"] = *scanlines ? "on" : "off";
        if (const std::string strength = text_of(video, "scanline_strength"); !strength.empty()) {
            errno = 0;
            char* end = nullptr;
            const double number = std::strtod(strength.c_str(), &end);
            if (end == strength.c_str() || errno == ERANGE)
                throw std::runtime_error("invalid scanline_strength: " + strength);
            if (std::isfinite(number) && number >= 0.0 && number <= 1.0) {
                crt["scanline_strength"] = std::to_string(std::max<long>(1, std::lround(100.0 * number)));
                if (number == 0.0 && crt.count("scanlines") && crt["scanlines"] == "on") crt["scanlines"] = "off";
            }
        }
        if (!crt.empty()) m.migrate("psx.enhancement.crt-filter", "crt-filter", crt, true);

        Values resolution;
        copy(video, "internal_resolution", "resolution", resolution);
        if (!resolution.count("resolution") && !text_of(video, "supersampling").empty())
            resolution["resolution"] = text_of(video, "supersampling") + "x";
        copy(video, "dynamic_resolution_min", "minimum", resolution);
        copy(video, "supersample", "supersample", resolution);
        if (const auto dynamic = flag_of(video, "dynamic_resolution"))
            resolution["dynamic_resolution"] = *dynamic ? "on" : "off";
        if (!resolution.empty())
            m.migrate("psx.enhancement.internal-resolution", "internal-resolution", resolution, true);

        const auto geometry = flag_of(video, "geometry_correction"), perspective = flag_of(video, "perspective_texturing");
        if (geometry || perspective) {
            const bool g = geometry.value_or(false), p = perspective.value_or(false);
            m.migrate("psx.enhancement.pgxp", "pgxp", {{"geometry", g ? "true" : "false"}, {"perspective", p ? "true" : "false"}},
                      g || p);
        }

        Values rewind;
        copy(video, "rewind_depth", "buffer", rewind);
        copy(video, "rewind_interval", "interval", rewind);
        if (const auto on = flag_of(video, "rewind")) m.migrate("psx.feature.rewind", "rewind", rewind, *on);
        else if (!rewind.empty()) m.migrate("psx.feature.rewind", "rewind", rewind, true);

        if (const auto hq = flag_of(audio, "spu_hq")) m.migrate("psx.enhancement.enhanced-audio", "enhanced-audio", {}, *hq);

        if (m.migrated && !manager.save_state(error)) {
            manager.selections = before;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        manager.selections = before;
        return fail(error, std::string("legacy video settings: ") + e.what());
    }
}

}  // namespace VexlanV4
