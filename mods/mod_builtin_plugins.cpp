// The built-in feature plugins: the host's own enhancements (loading and disc speed, debug server, geometry
// precision, bezel, 8 MiB RAM, HD textures, CRT and image filters, enhanced audio, rewind, internal resolution,
// post-processing) are mod features whose plugins live here. Activated by a committed plan, each reads its feature's
// options and calls a front-end setter or fills its section of the host enhancement request record. They are
// registered in this fixed order by one static initialiser, before main.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/host_enhancements.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugin_services.h"
#include "runtime/psx_ram_geometry.h"

namespace {

// An option value: empty unless it is set and fits the buffer size with its NUL (16 or 32 bytes).
template <uint32_t N>
std::string option(const char* package, const char* feature, const char* id) {
    char buffer[N] = {};
    return psx_mod_option_value(package, feature, id, buffer, N) ? std::string(buffer) : std::string();
}

template <uint32_t N>
std::string current_option(const char* id) {
    char buffer[N] = {};
    return psx_mod_current_option_value(id, buffer, N) ? std::string(buffer) : std::string();
}

// A decimal integer that is the whole text (leading blanks and a sign allowed).
bool whole_integer(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0';
}

uint32_t positive_or(const std::string& text, uint32_t fallback) {
    long value = 0;
    return whole_integer(text, value) && value > 0 && value <= 0xFFFFFFFFL ? static_cast<uint32_t>(value) : fallback;
}

constexpr const char* kSpeedPackage = "psx.enhancement.fast-loading";

void fast_loading() {
    if (option<16>(kSpeedPackage, "fast-loading", "uncapped") == "true") {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    psx_mod_set_load_acceleration(positive_or(option<32>(kSpeedPackage, "fast-loading", "multiplier"), 4), 0);
}

void cd_speed() {
    const char* package = "psx.enhancement.cd-speed";
    if (option<16>(package, "cd-speed", "instant") == "true") {
        psx_mod_set_disc_speed(0, positive_or(option<32>(package, "cd-speed", "instant_budget"), 32));
        return;
    }
    psx_mod_set_disc_speed(positive_or(option<32>(package, "cd-speed", "multiplier"), 4), 0);
}

void debug_server() { debug_server_request(1); }

void pgxp() {
    const char* package = "psx.enhancement.pgxp";
    const bool culling = option<16>(package, "pgxp", "culling") == "true";
    const bool cpu_mode = option<16>(package, "pgxp", "cpu_mode") == "true";
    pgxp_mod_request(1, cpu_mode, culling);
    psx_pgxp_session_request_corrections(option<16>(package, "pgxp", "geometry") != "false",
                                         option<16>(package, "pgxp", "perspective") != "false");
}

void bezel() {
    char path[1024] = {};
    if (psx_mod_current_resource_path("artwork", path, sizeof path)) psx_mod_set_bezel_artwork(path);
    else std::printf("vexlan: bezel artwork enabled with no image selected\n");
}

void ram_8mb() { psx_mod_set_main_ram_8mb(1); }

void hd_textures() {
    const bool dumping = current_option<16>("dump") == "true";
    const std::string replacements = current_option<16>("replacements");
    psx_mod_set_hd_texture_pack("pack", replacements.empty() || replacements == "true", dumping);
}

void crt_filter() {
    const char* package = "psx.enhancement.crt-filter";
    psx_host_enh_request_crt(psx_host_enh_parse_screen_kind(option<32>(package, "crt-filter", "screen_model").c_str()),
                             psx_host_enh_parse_tristate(option<16>(package, "crt-filter", "scanlines").c_str()),
                             psx_host_enh_parse_strength(option<16>(package, "crt-filter", "scanline_strength").c_str()));
}

void image_filtering() {
    const char* package = "psx.enhancement.image-filtering";
    const auto read = [&](const char* id) { return option<16>(package, "image-filtering", id); };
    psx_host_enh_request_image(psx_host_enh_parse_smoothing(read("smoothing").c_str()),
                               psx_host_enh_parse_texture_filter(read("texture_filtering").c_str()),
                               psx_host_enh_parse_fmv_filter(read("fmv_filtering").c_str()));
    psx_host_enh_request_image_dithering(psx_host_enh_parse_dithering(read("dithering").c_str()));
    psx_host_enh_request_image_upscaler(psx_host_enh_parse_upscaler(read("upscaling").c_str()),
                                        psx_host_enh_parse_fsr_sharpness(read("fsr_sharpness").c_str()));
}

void enhanced_audio() { psx_host_enh_request_audio(); }

void rewind() {
    const char* package = "psx.feature.rewind";
    psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(option<16>(package, "rewind", "buffer").c_str()),
                                psx_host_enh_parse_rewind_interval(option<16>(package, "rewind", "interval").c_str()));
}

void internal_resolution() {
    const char* package = "psx.enhancement.internal-resolution";
    const auto read = [&](const char* id) { return option<16>(package, "internal-resolution", id); };
    psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution(read("resolution").c_str()));
    psx_host_enh_request_resolution_options(psx_host_enh_parse_resolution_min(read("minimum").c_str()),
                                            psx_host_enh_parse_supersample(read("supersample").c_str()),
                                            psx_host_enh_parse_tristate(read("dynamic_resolution").c_str()) + 1);
}

void post_processing() {
    const char* package = "psx.enhancement.post-processing";
    const auto read = [&](const char* id) { return option<32>(package, "post-processing", id); };
    // The leading integer counts, whatever follows it.
    const long strength = std::strtol(read("bloom_strength").c_str(), nullptr, 10);
    const int32_t shader = psx_host_enh_parse_tristate(read("shader").c_str());
    char path[4096] = {};
    if (shader == 1 && !psx_mod_current_resource_path("shader", path, sizeof path)) path[0] = '\0';
    psx_host_enh_request_post(psx_host_enh_parse_post_aa(read("antialiasing").c_str()),
                              psx_host_enh_parse_tristate(read("bloom").c_str()),
                              strength >= 1 && strength <= 200 ? static_cast<int32_t>(strength) : 25, shader, path);
}

// Live option changes redo the request and ask the front end to apply it now.
void crt_filter_live(const char*, const char*) {
    crt_filter();
    psx_host_enh_apply_live();
}
void image_filtering_live(const char*, const char*) {
    image_filtering();
    psx_host_enh_apply_live();
}
void internal_resolution_live(const char*, const char*) {
    internal_resolution();
    psx_host_enh_apply_resolution_live();
}
void post_processing_live(const char*, const char*) {
    post_processing();
    psx_host_enh_apply_live();
}

// A built-in plugin redoes its request on a live change and always takes the new value.
template <void (*Redo)(const char*, const char*)>
int takes(const char* option, const char* value) {
    Redo(option, value);
    return 1;
}

const bool registered = [] {
    struct Builtin {
        const char* id;
        void (*activate)();
        int (*live)(const char*, const char*);
    };
    static const Builtin builtins[] = {
        {"psx.fast-loading", fast_loading, nullptr},
        {"psx.cd-speed", cd_speed, nullptr},
        {"psx.debug-server", debug_server, nullptr},
        {"psx.pgxp", pgxp, nullptr},
        {"psx.bezel", bezel, nullptr},
        {"psx.8mb-ram", ram_8mb, nullptr},
        {"psx.hd-textures", hd_textures, nullptr},
        {"psx.crt-filter", crt_filter, takes<crt_filter_live>},
        {"psx.image-filtering", image_filtering, takes<image_filtering_live>},
        {"psx.enhanced-audio", enhanced_audio, nullptr},
        {"psx.rewind", rewind, nullptr},
        {"psx.internal-resolution", internal_resolution, takes<internal_resolution_live>},
        {"psx.post-processing", post_processing, takes<post_processing_live>},
    };
    for (const Builtin& b : builtins) {
        psx_mod_register_activation_plugin(b.id, b.activate);
        if (b.live) psx_mod_register_option_changed_plugin(b.id, b.live);
    }
    return true;
}();

}  // namespace
