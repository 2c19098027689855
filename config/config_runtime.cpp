// game.toml runtime block: [localization], [runtime] with warm CD routes, [quindle_timing], [timing], [video],
// [launcher], [audio] and [controller] into RuntimeConfig. Integer ranges are tested on the whole 64-bit value taken
// as unsigned, so negative values fail and are reported with their sign.
#include <cmath>
#include <cstdio>

#include "config/config_loader.h"
#include "config/config_toml.h"

namespace VexlanV4 {

using namespace cfg;

namespace {

bool in_range(int64_t v, uint64_t lo, uint64_t hi) {
    return static_cast<uint64_t>(v) >= lo && static_cast<uint64_t>(v) <= hi;
}

double number_at(const Value& t, const std::string& key) {
    const Value& v = cfg::find(t, key);
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return v.as_floating();
}

// Reads `key` when present into `field` after the range test; `message` takes the offending value.
template <typename Field>
bool ranged(const Value& t, const char* key, uint64_t lo, uint64_t hi, Field& field, const char* message) {
    if (!has(t, key)) return false;
    const int64_t v = cfg::find<int64_t>(t, key);
    if (!in_range(v, lo, hi)) throw std::runtime_error(fmt::format(fmt::runtime(message), v));
    field = static_cast<Field>(v);
    return true;
}

// Word vocabulary: `words` are matched exactly and give codes[i].
template <size_t N>
void word(const Value& t, const char* key, const char* const (&words)[N], const uint32_t (&codes)[N], uint32_t& field,
          const char* message) {
    if (!has(t, key)) return;
    const std::string text = cfg::find<std::string>(t, key);
    for (size_t i = 0; i < N; ++i)
        if (text == words[i]) {
            field = codes[i];
            return;
        }
    throw std::runtime_error(fmt::format(fmt::runtime(message), text));
}

void read_localization(const Value& loc, RuntimeConfig& r) {
    if (has(loc, "language")) r.language = cfg::find<std::string>(loc, "language");
    if (has(loc, "default")) r.language = cfg::find<std::string>(loc, "default");
    if (!has(loc, "languages") || !cfg::find(loc, "languages").is_array()) return;
    for (const auto& e : cfg::find(loc, "languages").as_array()) {
        if (!has(e, "code")) continue;
        RuntimeConfig::LanguageOption option;
        option.code = cfg::find<std::string>(e, "code");
        if (option.code.empty()) continue;
        option.label = has(e, "label") ? cfg::find<std::string>(e, "label") : option.code;
        r.languages.push_back(std::move(option));
    }
}

void parse_warm_cd_route(RuntimeConfig& r, const Value& route, const std::string& label) {
    route.as_table();
    if (!has(route, "arm_lba") || !has(route, "lbas")) fail("{} arm_lba and lbas are required", label);
    RuntimeConfig::WarmCdRoute w;
    const int64_t arm = cfg::find<int64_t>(route, "arm_lba");
    if (!in_range(arm, 0, 0x7FFFFFFF)) fail("{} arm_lba out of range: {}", label, arm);
    w.arm_lba = static_cast<uint32_t>(arm);
    const auto& lbas = cfg::find(route, "lbas").as_array();
    if (lbas.empty() || lbas.size() > 64) fail("{} lbas must contain 1..64 entries", label);
    for (const auto& element : lbas) {
        const int64_t lba = element.as_integer();
        if (!in_range(lba, 0, 0x7FFFFFFF)) fail("{} LBA out of range: {}", label, lba);
        w.lbas.push_back(static_cast<uint32_t>(lba));
    }
    if (has(route, "instant_max_per_frame")) {
        const int64_t n = cfg::find<int64_t>(route, "instant_max_per_frame");
        if (!in_range(n, 1, 4096)) fail("{} instant_max_per_frame out of range (1..4096): {}", label, n);
        w.instant_max_per_frame = static_cast<uint32_t>(n);
    }
    for (const auto& other : r.warm_cd_routes)
        if (other.arm_lba == w.arm_lba && other.lbas.front() == w.lbas.front())
            fail("{} duplicates route arm {} / first LBA {}", label, w.arm_lba, w.lbas.front());
    r.warm_cd_routes.push_back(std::move(w));
}

void check_persist_dir(const std::string& dir) {
    const char* field = "runtime.overlay_capture_persist_dir";
    if (dir.find('\0') != std::string::npos) fail("{} must not contain a NUL byte", field);
    const bool drive = dir.size() >= 2 && dir[1] == ':' && std::isalpha(static_cast<unsigned char>(dir[0]));
    if ((!dir.empty() && (dir[0] == '/' || dir[0] == '\\')) || drive) fail("{} must be project-relative", field);
    size_t start = 0;
    while (start <= dir.size()) {
        size_t end = dir.find_first_of("/\\", start);
        if (end == std::string::npos) end = dir.size();
        if (dir.compare(start, end - start, "..") == 0 && end - start == 2) fail("{} must stay inside the project", field);
        start = end + 1;
    }
}

void read_runtime(const Value& t, const fs::path& project_root, RuntimeConfig& r) {
    if (has(t, "language")) r.language = cfg::find<std::string>(t, "language");
    r.has_debug_port = ranged(t, "debug_port", 0, 65535, r.debug_port, "[runtime] debug_port out of range (0..65535): {}");
    if ((r.has_window_title = has(t, "window_title"))) r.window_title = cfg::find<std::string>(t, "window_title");
    if ((r.has_controller = has(t, "controller"))) {
        r.controller = lower(cfg::find<std::string>(t, "controller"));
        if (r.controller != "digital" && r.controller != "dualshock")
            fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", r.controller);
    }
    if ((r.has_memcard_dir = has(t, "memcard_dir")))
        r.memcard_dir = host_resolve(project_root, cfg::find<std::string>(t, "memcard_dir"));
    if ((r.has_disc_speed = has(t, "disc_speed"))) r.disc_speed = cfg::find<std::string>(t, "disc_speed");
    r.has_instant_max_per_frame = ranged(t, "instant_max_per_frame", 1, 4096, r.instant_max_per_frame,
                                         "[runtime] instant_max_per_frame out of range (1..4096): {}");
    if (has(t, "warm_cd_route")) {
        std::fprintf(stderr, "vexlan: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
        parse_warm_cd_route(r, cfg::find(t, "warm_cd_route"), "[runtime.warm_cd_route]");
    }
    if (has(t, "warm_cd_routes")) {
        const Value& routes = cfg::find(t, "warm_cd_routes");
        if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        size_t index = 0;
        for (const auto& route : routes.as_array()) {
            if (!route.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            parse_warm_cd_route(r, route, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++));
        }
    }
    r.fast_boot = get_or<bool>(t, "fast_boot", r.fast_boot);
    r.openbios = get_or<bool>(t, "openbios", r.openbios);
    r.bios_hle = get_or<bool>(t, "bios_hle", r.bios_hle);
    r.bios_hle_keep_intro = get_or<bool>(t, "bios_hle_keep_intro", r.bios_hle_keep_intro);
    r.hide_hidden_mod_features = get_or<bool>(t, "hide_hidden_mod_features", r.hide_hidden_mod_features);
    r.hle_scheduler = get_or<bool>(t, "hle_scheduler", r.hle_scheduler);
    r.overlay_cache = get_or<bool>(t, "overlay_cache", r.overlay_cache);
    r.overlay_capture_history = get_or<bool>(t, "overlay_capture_history", r.overlay_capture_history);
    if (has(t, "overlay_capture_persist_dir")) {
        r.overlay_capture_persist_dir = cfg::find<std::string>(t, "overlay_capture_persist_dir");
        check_persist_dir(r.overlay_capture_persist_dir);
    }
    if ((r.has_turbo_loads = has(t, "turbo_loads"))) r.turbo_loads = cfg::find<bool>(t, "turbo_loads");
    if ((r.has_offer_turbo_loads = has(t, "offer_turbo_loads")))
        r.offer_turbo_loads = cfg::find<bool>(t, "offer_turbo_loads");
    r.turbo_audio_sink = get_or<bool>(t, "turbo_audio_sink", r.turbo_audio_sink);
    r.idle_skip_store_counters = get_or<bool>(t, "idle_skip_store_counters", r.idle_skip_store_counters);
    hex_list_into(t, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites",
                  r.idle_skip_store_counter_sites);
    r.idle_skip = get_or<bool>(t, "idle_skip", r.idle_skip);
    if (has(t, "overlay_autocompile_cmd")) {
        r.overlay_autocompile_cmd = cfg::find<std::string>(t, "overlay_autocompile_cmd");
        r.has_overlay_autocompile_cmd = !r.overlay_autocompile_cmd.empty();
    }
    if (has(t, "overlay_autocompile_cmd_tcc")) {
        r.overlay_autocompile_cmd_tcc = cfg::find<std::string>(t, "overlay_autocompile_cmd_tcc");
        r.has_overlay_autocompile_cmd_tcc = !r.overlay_autocompile_cmd_tcc.empty();
    }
    r.overlay_backend = get_or<std::string>(t, "overlay_backend", r.overlay_backend);
    if (has(t, "overlay_region_floor")) {
        const Value& v = cfg::find(t, "overlay_region_floor");
        uint32_t floor;
        if (v.is_string()) {
            floor = static_cast<uint32_t>(parse_hex(v.as_string().str, "runtime.overlay_region_floor"));
        } else {
            const int64_t n = v.as_integer();
            if (!in_range(n, 0, 0xFFFFFFFFu))
                fail("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
                     "allowed): {}",
                     n);
            floor = static_cast<uint32_t>(n);
        }
        if (phys(floor) < 0x10000 || phys(floor) > 0x7FFFFF)
            fail("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
                 "allowed): 0x{:08X}",
                 floor);
        r.overlay_region_floor = floor;
        r.has_overlay_region_floor = true;
    }
    hex_list_into(t, "overlay_native_block", "runtime.overlay_native_block", r.overlay_native_block);
}

int32_t read_quindle_offset(const Value& t, const char* key) {
    const int64_t v = cfg::find<int64_t>(t, key);
    if (!in_range(v, 0, 60)) fail("[quindle_timing] {} out of range (0..60): {}", key, v);
    return static_cast<int32_t>(v);
}

uint32_t read_gate_word(const Value& predicate, const char* key) {
    const int64_t v = cfg::find<int64_t>(predicate, key);
    if (!in_range(v, 0, 0xFFFFFFFFu)) fail("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key);
    return static_cast<uint32_t>(v);
}

void read_timing(const Value& t, RuntimeConfig& r) {
    if (has(t, "guest_cycle_scale")) {
        const int64_t n = cfg::find<int64_t>(t, "guest_cycle_scale");
        if (!in_range(n, 1, 64)) fail("[timing] guest_cycle_scale must be 1..64");
        r.guest_cycle_scale = static_cast<uint32_t>(n);
    }
    r.guest_cycle_scale_gated = get_or<bool>(t, "guest_cycle_scale_gated", false);
    r.guest_cycle_scale_batch = get_or<bool>(t, "guest_cycle_scale_batch", false);
    if (!has(t, "guest_cycle_scale_gate")) return;
    const Value& gate = cfg::find(t, "guest_cycle_scale_gate");
    std::vector<const Value*> predicates;
    if (gate.is_array())
        for (const auto& p : gate.as_array()) predicates.push_back(&p);
    else
        predicates.push_back(&gate);
    if (predicates.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const Value* p : predicates) {
        RuntimeConfig::GuestCycleScaleGatePred pred;
        pred.addr = read_gate_word(*p, "addr");
        pred.value = read_gate_word(*p, "value");
        if (has(*p, "size")) pred.size = read_gate_word(*p, "size");
        if (has(*p, "mask")) pred.mask = read_gate_word(*p, "mask");
        const bool size_ok = pred.size == 1 || pred.size == 2 || pred.size == 4;
        if (!size_ok || phys(pred.addr) % pred.size != 0 || (pred.addr & 0x1F800000u))
            fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
        r.guest_cycle_scale_gate.push_back(pred);
    }
}

int32_t resolution_code(const Value& t, const char* key, bool allow_auto, const char* message) {
    const Value& v = cfg::find(t, key);
    int code = 0;
    if (v.is_string()) {
        if (!psx_ir_parse(v.as_string().str.c_str(), &code) || (!allow_auto && code == -2)) fail("{}", message);
    } else if (v.is_integer()) {
        if (v.as_integer() < 1 || v.as_integer() > 8640 ||
            !psx_ir_parse(std::to_string(v.as_integer()).c_str(), &code))
            fail("{}", message);
    } else {
        fail("{}", message);
    }
    return code;
}

void read_video(const Value& t, const fs::path& project_root, RuntimeConfig& r) {
    auto flag = [&](const char* key, bool& field) { field = get_or<bool>(t, key, field); };
    ranged(t, "supersampling", 1, 32, r.supersampling, "[video] supersampling out of range (1..32): {}");
    ranged(t, "depth24_trailing_margin", 0, 64, r.depth24_trailing_margin,
           "[video] depth24_trailing_margin out of range (0..64): {}");
    if (has(t, "internal_resolution"))
        r.internal_resolution = resolution_code(t, "internal_resolution", true,
                                                "[video] internal_resolution must be 1x..32x (or 1..32), native, "
                                                "720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of "
                                                "lines 240..8640");
    flag("dynamic_resolution", r.dynamic_resolution);
    if (has(t, "dynamic_resolution_min"))
        r.dynamic_resolution_min = resolution_code(t, "dynamic_resolution_min", false,
                                                   "[video] dynamic_resolution_min must be 1x..32x (or 1..32), native, "
                                                   "720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines "
                                                   "240..8640");
    ranged(t, "resolution_reference_lines", 120, 1024, r.resolution_reference_lines,
           "[video] resolution_reference_lines out of range (120..1024): {}");
    if (has(t, "match_display_max_lines")) {
        const int64_t v = cfg::find<int64_t>(t, "match_display_max_lines");
        if (v != 0 && !in_range(v, 240, 8640))
            fail("[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}", v);
        r.match_display_max_lines = static_cast<uint32_t>(v);
    }
    if (has(t, "supersample_disable_at_lines")) {
        const int64_t v = cfg::find<int64_t>(t, "supersample_disable_at_lines");
        if (v != 0 && !in_range(v, 240, 8640)) fail("[video] supersample_disable_at_lines must be 0 or 240..8640: {}", v);
        r.supersample_disable_at_lines = static_cast<uint32_t>(v);
    }
    ranged(t, "window_width", 640, 7680, r.window_width, "[video] window_width out of range (640..7680): {}");
    flag("antialiasing", r.antialiasing);
    word(t, "antialiasing_mode", {"off", "fxaa", "fxaa_hq"}, {0, 1, 2}, r.antialiasing_mode,
         "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}");
    if (has(t, "bloom")) {
        const double v = number_at(t, "bloom");
        if (!(v >= 0.0 && v <= 2.0)) fail("[video] bloom out of range (0.0..2.0): {}", v);
        r.bloom = static_cast<float>(v);
    }
    if (has(t, "post_shader")) {
        const std::string shader = cfg::find<std::string>(t, "post_shader");
        if (!shader.empty()) r.post_shader = host_resolve(project_root, shader);
    }
    if (has(t, "supersample")) {
        const double v = number_at(t, "supersample");
        if (!(v >= 1.0 && v <= 4.0)) fail("[video] supersample out of range (1.0..4.0): {}", v);
        r.supersample_milli = static_cast<uint32_t>(v * 1000.0 + 0.5);
    }
    word(t, "texture_filtering", {"nearest", "bilinear", "xbr"}, {0, 1, 3}, r.texture_filtering,
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}");
    word(t, "fmv_filter", {"nearest", "bilinear", "sharp", "bicubic"}, {0, 1, 2, 3}, r.fmv_filter,
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}");
    word(t, "renderer", {"software", "opengl", "vulkan"}, {0, 1, 2}, r.renderer,
         "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
    flag("offer_vulkan", r.offer_vulkan);
    flag("geometry_correction", r.geometry_correction);
    flag("perspective_texturing", r.perspective_texturing);
    flag("pgxp_cpu_mode", r.pgxp_cpu_mode);
    if ((r.has_pgxp_tolerance = has(t, "pgxp_tolerance"))) r.pgxp_tolerance = number_at(t, "pgxp_tolerance");
    if ((r.has_pgxp_position_fallback = has(t, "pgxp_position_fallback")))
        r.pgxp_position_fallback = cfg::find<bool>(t, "pgxp_position_fallback");
    flag("pgxp_preserve_projection", r.pgxp_preserve_projection);
    flag("fmv_chroma_smoothing", r.fmv_chroma_smoothing);
    word(t, "texture_lod", {"off", "mipmap"}, {0, 1}, r.texture_lod, "[video] texture_lod must be \"off\" or \"mipmap\": {}");
    if (has(t, "anisotropic_filtering")) {
        const auto v = static_cast<uint32_t>(cfg::find<int64_t>(t, "anisotropic_filtering"));
        if (v < 1 || v > 16) fail("[video] anisotropic_filtering must be 1..16: {}", v);
        r.anisotropic_filtering = v;
    }
    flag("accurate_blending", r.accurate_blending);
    word(t, "dithering", {"on", "scaled", "fine", "off"}, {1, 1, 2, 0}, r.dithering,
         "[video] dithering must be \"on\", \"fine\" or \"off\": {}");
    word(t, "upscaler", {"off", "fsr1"}, {0, 1}, r.upscaler, "[video] upscaler must be \"off\" or \"fsr1\": {}");
    if (has(t, "fsr_sharpness")) {
        const auto v = static_cast<uint32_t>(cfg::find<int64_t>(t, "fsr_sharpness"));
        if (v > 100) fail("[video] fsr_sharpness must be 0..100: {}", v);
        r.fsr_sharpness = v;
    }
    flag("pgxp_depth_buffer", r.pgxp_depth_buffer);
    flag("pgxp_color_correction", r.pgxp_color_correction);
    if (has(t, "pgxp_depth_threshold")) r.pgxp_depth_threshold = number_at(t, "pgxp_depth_threshold");
    word(t, "pgxp_seam", {"off", "fine", "wide"}, {0, 1, 2}, r.pgxp_seam,
         "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
    flag("pgxp_mod_only", r.pgxp_mod_only);
    word(t, "crt_filter", {"raw", "crt", "composite", "trinitron"}, {0, 1, 2, 3}, r.crt_filter,
         "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
    flag("scanlines", r.scanlines);
    if (has(t, "scanline_strength")) r.scanline_strength = std::clamp(number_at(t, "scanline_strength"), 0.0, 1.0);
    flag("auto_skip_fmv", r.auto_skip_fmv);
    flag("offer_skip_fmv", r.offer_skip_fmv);
    if (has(t, "fmv_skip_total_table"))
        r.fmv_skip_total_table = static_cast<uint32_t>(cfg::find<int64_t>(t, "fmv_skip_total_table"));
    if (has(t, "fmv_skip_movie_id"))
        r.fmv_skip_movie_id = static_cast<uint32_t>(cfg::find<int64_t>(t, "fmv_skip_movie_id"));
    if (has(t, "fmv_skip_end_total"))
        r.fmv_skip_end_total = static_cast<uint32_t>(cfg::find<int64_t>(t, "fmv_skip_end_total"));
    flag("fmv_skip_no_xa", r.fmv_skip_no_xa);
    if (has(t, "fmv_skip_no_xa_hold")) {
        const auto v = static_cast<uint32_t>(cfg::find<int64_t>(t, "fmv_skip_no_xa_hold"));
        if (v < 4 || v > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        r.fmv_skip_no_xa_hold = v;
    }
    flag("low_latency_input", r.low_latency_input);
    flag("texture_window_batching", r.texture_window_batching);
    flag("render_thread", r.render_thread);
    flag("offer_render_pipeline", r.offer_render_pipeline);
    flag("offer_frame_generation", r.offer_frame_generation);
    flag("present_thread", r.present_thread);
    flag("frame_generation", r.frame_generation);
    word(t, "frame_generation_method", {"redraw", "reprojection"}, {0, 1}, r.frame_generation_method,
         "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}");
    if (has(t, "vsync")) {
        uint32_t code = 0;
        word(t, "vsync", {"on", "vsync", "off", "immediate", "adaptive", "vrr"}, {1, 1, 0, 0, 0xFFFFFFFFu, 2}, code,
             "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
        r.vsync = static_cast<int32_t>(code);
    }
    flag("frame_interpolation", r.frame_interpolation);
    if (has(t, "frame_interpolation_fps")) {
        const auto v = static_cast<int32_t>(cfg::find<int64_t>(t, "frame_interpolation_fps"));
        if (v != 0 && v < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        r.frame_interpolation_fps = v;
    }
    flag("offer_frame_interpolation", r.offer_frame_interpolation);
    if (has(t, "aspect_ratio")) {
        const std::string text = cfg::find<std::string>(t, "aspect_ratio");
        if (!parse_aspect_ratio(text, &r.aspect_num, &r.aspect_den))
            fail("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
                 "\"16:9\"): {}",
                 text);
    }
}

void read_controller(const Value& t, RuntimeConfig& r) {
    auto analog = [&](const char* key, std::initializer_list<int32_t*> ports) {
        if (!has(t, key)) return;
        const int32_t mode = cfg::find<bool>(t, key) ? 1 : 2;
        for (int32_t* p : ports) *p = mode;
        r.has_pad_modes = true;
    };
    auto mode = [&](const char* key, std::initializer_list<int32_t*> ports) {
        if (!has(t, key)) return;
        const int32_t m = pad_mode_from_string(cfg::find<std::string>(t, key), 1);
        for (int32_t* p : ports) *p = m;
        r.has_pad_modes = true;
    };
    analog("default_analog", {&r.p1_mode, &r.p2_mode});
    analog("p1_analog", {&r.p1_mode});
    analog("p2_analog", {&r.p2_mode});
    mode("default_mode", {&r.p1_mode, &r.p2_mode});
    mode("p1_mode", {&r.p1_mode});
    mode("p2_mode", {&r.p2_mode});
    r.p1_device = get_or<std::string>(t, "p1_device", "");
    r.has_p1_device = !r.p1_device.empty();
    r.p2_device = get_or<std::string>(t, "p2_device", "");
    r.has_p2_device = !r.p2_device.empty();
    r.lock_mode = get_or<bool>(t, "lock_mode", false);
    r.lock_device = get_or<bool>(t, "lock_device", false);
    r.has_deadzone = ranged(t, "deadzone", 0, 32767, r.deadzone, "[controller] deadzone out of range (0..32767): {}");
    r.has_multitap_port =
        ranged(t, "multitap_port", 1, 2, r.multitap_port, "[controller] multitap_port must be 1 or 2, got {}");
    if ((r.has_multitap = has(t, "multitap"))) r.multitap = cfg::find<bool>(t, "multitap");
    if ((r.has_multitap_analog = has(t, "multitap_analog"))) r.multitap_analog = cfg::find<bool>(t, "multitap_analog");
    r.legacy_pad_config = get_or<bool>(t, "legacy_pad_config", false);
    if (has(t, "direct_shortcut")) {
        r.direct_shortcut = cfg::find<std::string>(t, "direct_shortcut");
        const std::string& s = r.direct_shortcut;
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
            fail("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, "
                 "got '{}'",
                 s);
        if (!has(t, "direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
        r.direct_shortcut_button = cfg::find<std::string>(t, "direct_shortcut_button");
    }
    r.experimental_jogcon_force_feedback = get_or<bool>(t, "experimental_jogcon_force_feedback", false);
    r.experimental_jogcon_force_feedback_invert = get_or<bool>(t, "experimental_jogcon_force_feedback_invert", false);
    r.has_anti_deadzone =
        ranged(t, "anti_deadzone", 0, 32767, r.anti_deadzone, "[controller] anti_deadzone out of range (0..32767): {}");
}

}  // namespace

bool parse_aspect_ratio(const std::string& text, int32_t* width, int32_t* height) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    int w, h;
    try {
        const std::string left = text.substr(0, colon), right = text.substr(colon + 1);
        size_t used = 0;
        w = std::stoi(left, &used);
        if (used != left.size()) return false;
        h = std::stoi(right, &used);
        if (used != right.size()) return false;
    } catch (const std::exception&) {
        return false;
    }
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    if (3 * w < 4 * h || 9 * w > 32 * h) return false;
    *width = w;
    *height = h;
    return true;
}

int32_t pad_mode_from_string(const std::string& text, int32_t fallback) {
    const std::string word = lower(text);
    if (word == "hybrid")
        fail("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
             "value. Use \"analog\" or \"digital\" here.");
    if (word == "analog") return 1;
    if (word == "digital") return 2;
    return fallback;
}

RuntimeConfig parse_runtime_block(const Value& root, const fs::path& project_root) {
    RuntimeConfig r;
    if (has(root, "localization")) read_localization(cfg::find(root, "localization"), r);
    if (has(root, "runtime")) read_runtime(cfg::find(root, "runtime"), project_root, r);
    if (has(root, "quindle_timing")) {
        const Value& q = cfg::find(root, "quindle_timing");
        q.as_table();
        r.quindle_timing_enabled = true;
        if (has(q, "mode")) r.quindle_timing_mode = lower(cfg::find<std::string>(q, "mode"));
        if (has(q, "extra_early")) r.quindle_timing_extra_early = read_quindle_offset(q, "extra_early");
        if (has(q, "extra_late")) r.quindle_timing_extra_late = read_quindle_offset(q, "extra_late");
    }
    if (has(root, "timing")) read_timing(cfg::find(root, "timing"), r);
    if (has(root, "video")) read_video(cfg::find(root, "video"), project_root, r);
    if (has(root, "launcher")) r.quick_controls = get_or<bool>(cfg::find(root, "launcher"), "quick_controls", false);
    if (has(root, "audio")) {
        const Value& a = cfg::find(root, "audio");
        ranged(a, "buffer_ms", 30, 500, r.buffer_ms, "[audio] buffer_ms out of range (30..500): {}");
        r.spu_hq = get_or<bool>(a, "spu_hq", false);
    }
    if (has(root, "controller")) read_controller(cfg::find(root, "controller"), r);
    return r;
}

}  // namespace VexlanV4
