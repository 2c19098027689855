// Game and user configuration: game.toml into GameConfig (read once at start-up, throws on the first bad value),
// settings.toml into UserSettings (never fails; bad keys are dropped), internal-resolution presets, the project root,
// the overlay code-generation hash and BIOS profiles. Guest addresses are stored as written; duplicate tests compare
// physical addresses (address & 0x1FFFFFFF).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/mod_sites.h"

// Internal-resolution codes: -(100+N) is N times native (N 1..32), -1 match the display, -2 automatic, 1 native,
// 2..8640 a target height in lines.
struct PsxIrPreset {
    const char* key;
    const char* label;
    int32_t value;
};
extern "C" {
extern const PsxIrPreset k_psx_ir_presets[41];
// 1 with the code in *out when the text is a preset key (ASCII letters case-folded) or a line count 2..8640.
int psx_ir_parse(const char* text, int* out);
}

namespace VexlanV4 {

namespace fs = std::filesystem;

struct RovivoilerPatch {
    std::string id;
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};
struct WidescreenMaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reject_mask = 0;
};
struct WidescreenPackedXSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};
struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t result = 0;  // the outcome the compare is forced to give
};
struct WidescreenCullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t operand = 0;  // 0 rs, 1 rt
    int32_t half_extent = 0;
};
struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};
struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t cosine_threshold = 0;
    uint32_t object_reg = 0, x_reg = 0, z_reg = 0, y_reg = 0;
    bool queue_guard = true;
};
// AND-fold of 3 or 4 packed screen-XY words followed by a branch on the folded register.
struct WidescreenSxyCullSite {
    uint32_t vertex_count = 0;
    std::vector<uint32_t> fold_addresses;
    std::vector<uint32_t> fold_expected;
    std::vector<uint32_t> vertex_regs;
    uint32_t consumer_address = 0;
    uint32_t consumer_expected = 0;
};
struct DrawDistanceClampSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reg = 0;
    int32_t max = 0;
};
struct ModImmediateSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t group = 0;
    std::vector<uint16_t> values;
};

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;
    };
    struct WarmCdRoute {
        uint32_t arm_lba = 0;
        std::vector<uint32_t> lbas;
        uint32_t instant_max_per_frame = 32;
    };
    // Holds when the size-byte little-endian RAM value at addr, masked, equals value masked.
    struct GuestCycleScaleGatePred {
        uint32_t addr = 0;
        uint32_t size = 4;
        uint32_t mask = 0xFFFFFFFFu;
        uint32_t value = 0;
    };

    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    fs::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    uint32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool idle_skip_store_counters = false;
    std::vector<uint32_t> idle_skip_store_counter_sites;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;
    bool quindle_timing_enabled = false;
    std::string quindle_timing_mode = "stock";
    int32_t quindle_timing_extra_early = 0;
    int32_t quindle_timing_extra_late = 0;
    uint32_t supersampling = 1;
    uint32_t depth24_trailing_margin = 8;
    int32_t internal_resolution = 0;  // 0: the game sets none
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    uint32_t resolution_reference_lines = 240;
    uint32_t match_display_max_lines = 0;
    uint32_t supersample_disable_at_lines = 0;
    uint32_t window_width = 0;
    bool antialiasing = true;
    uint32_t antialiasing_mode = 0;
    float bloom = 0.0f;
    fs::path post_shader;
    uint32_t supersample_milli = 1000;
    uint32_t texture_filtering = 0;
    uint32_t fmv_filter = 0;
    uint32_t renderer = 1;
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true;
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    uint32_t texture_lod = 0;
    uint32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    uint32_t dithering = 1;
    uint32_t upscaler = 0;
    uint32_t fsr_sharpness = 90;
    bool pgxp_color_correction = false;
    uint32_t pgxp_seam = 0;
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool offer_render_pipeline = true;
    bool offer_frame_generation = false;
    bool quick_controls = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    uint32_t frame_generation_method = 0;
    uint32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    bool guest_cycle_scale_batch = false;
    std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;
    bool present_thread = false;
    bool low_latency_input = true;
    int32_t vsync = 1;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    uint32_t crt_filter = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    uint32_t fmv_skip_total_table = 0;
    uint32_t fmv_skip_movie_id = 0;
    uint32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    uint32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_num = 4;
    int32_t aspect_den = 3;
    uint32_t buffer_ms = 180;
    bool spu_hq = false;
    bool has_pad_modes = false;
    int32_t p1_mode = 1;  // 1 analog, 2 digital
    int32_t p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    uint32_t deadzone = 0;
    bool has_multitap_port = false;
    uint32_t multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool experimental_jogcon_force_feedback = false;
    bool experimental_jogcon_force_feedback_invert = false;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    uint32_t anti_deadzone = 0;
};

struct GameConfig {
    // "<file>:<line>: [table] key is unknown or unused here; ignored" for every key no reader of game.toml took.
    std::vector<std::string> ignored_keys;
    fs::path config_path;
    fs::path project_root;
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    fs::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<fs::path> disc_paths;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;
    std::vector<std::string> required_disc_sha256;
    std::vector<std::string> required_disc_fps;
    bool netplay_require_cue = false;
    int32_t netplay_required_tracks = 0;
    bool netplay_has_required_leadout_lba = false;
    int32_t netplay_required_leadout_lba = 0;
    std::string netplay_required_disc_fp;
    std::vector<std::string> netplay_required_disc_fps;
    std::string netplay_local_viewport;
    std::string netplay_local_viewport_aspect;
    std::string netplay_local_viewport_renderer;
    std::vector<uint32_t> netplay_local_viewport_width_sites;
    uint32_t netplay_local_viewport_state_addr = 0;
    std::vector<uint32_t> netplay_local_viewport_state_values;
    bool netplay_content_negotiation = false;
    fs::path seeds_path;
    fs::path bios_thunks_path;
    fs::path bios_config_path;
    fs::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RovivoilerPatch> patches;
    RuntimeConfig runtime;
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    bool auto_ui_in_place = false;
    bool auto_ui_proportional = false;
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> vsync_query_event_horizon_sites;
    std::vector<uint32_t> vsync_query_event_horizon_extra_sites;
    bool vsync_query_event_horizon_any = false;
    std::vector<uint32_t> bias_sites, bias_lower_sites, range_sites, a1_sites, screen_x_sites, slti_sites,
        slti_lower_sites, bltz_sites, negsub_sites, vxrange_sites, depth_sites, plane_nx_sites, xclip_load_sites,
        nclip_keep_sites, nclip_exact_sites, branch_keep_sites;
    std::vector<WidescreenCullKeepSite> cull_keep_sites;
    std::vector<WidescreenSxyCullSite> sxy_cull_sites;
    std::vector<WidescreenCullScaleSite> cull_scale_sites;
    std::vector<WidescreenAngleSite> angle_sites;
    std::vector<WidescreenAspectConeSite> aspect_cone_sites;
    uint32_t aspect_cone_forward_addr = 0;
    std::array<uint32_t, 3> aspect_cone_forward_offsets{0, 2, 4};  // X, Z, Y
    uint32_t aspect_cone_object_type_offset = 0;
    uint32_t aspect_cone_object_reg = 0;
    uint32_t aspect_cone_x_reg = 0;
    uint32_t aspect_cone_z_reg = 0;
    uint32_t aspect_cone_y_reg = 0;
    uint32_t aspect_cone_hysteresis_pixels = 0;
    uint32_t aspect_cone_queue_reserve = 0;
    std::array<uint32_t, 3> aspect_cone_queue_count_addrs{};
    std::array<uint32_t, 3> aspect_cone_queue_capacities{};
    std::array<uint32_t, 3> aspect_cone_queue_type_masks{};
    uint32_t cull_guard_pixels = 0;
    uint32_t activation_guard_pixels = 0;
    std::vector<uint32_t> screen_w_imms{0x140, 0x141};
    std::vector<uint32_t> screen_h_imms{0xE0, 0xF1};
    std::vector<uint32_t> backdrop_x_sites, backdrop_unsquash_funcs, dome_call_sites;
    bool auto_screen_x = false;
    bool auto_backdrop = false;
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0;  // half-open range [lo, hi)
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0;  // percent; 0 not set
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bound_sites;
    bool offer = true;
    bool offer_vulkan = false;
    bool adaptive_view = false;
    bool offer_ultrawide = false;
    uint32_t bg2d_count_site = 0;
    uint32_t bg2d_startcol_site = 0;
    uint32_t bg2d_startx_site = 0;
    uint32_t bg2d_stream_left_site = 0;
    uint32_t bg2d_stream_right_site = 0;
    uint32_t bg2d_bufbase_site = 0;
    uint32_t bg2d_cap_site = 0;
    uint32_t bg2d_layer_base = 0x800971F8u;
    uint32_t bg2d_ring_base = 0x800A21B8u;
    uint32_t bg2d_map_size_addr = 0x800CD338u;
    uint32_t bg2d_layer_stride_addr = 0x8008EC10u;
    uint32_t bg2d_ring_cols = 64;
    uint32_t bg2d_layer_count = 3;
    uint32_t bg2d_layer_struct_stride = 84;
    uint32_t bg2d_init_func = 0;
    uint32_t bg2d_packet_cap = 1000;
    std::vector<uint32_t> bgez_sites, clip_edge_x_load_sites, sxy_read_sites;
    int32_t clip_edge_width = 0;
    std::vector<WidescreenMaskedRejectSite> masked_reject_sites;
    std::vector<DrawDistanceClampSite> draw_distance_clamps;
    std::vector<ModImmediateSite> mod_immediate_sites;
    std::vector<WidescreenPackedXSite> packed_x_sites;
};

// Reads game.toml. Throws std::runtime_error (or the TOML library's own errors) on the first rejected value.
GameConfig load_game_config(const fs::path& path);
// Everything wrong with a game.toml at once, for the build host to report before it starts: a TOML syntax error, or
// every missing required key ([game] name and exe, [rovivoiler] seeds), the files `exe` and `seeds` name that do not
// exist (`exe` may name `pending_exe`, the file the generator is about to write), then what load_game_config refuses.
// Empty when the file loads.
std::vector<std::string> game_config_problems(const fs::path& path, const fs::path& pending_exe = {});

// Hexadecimal text as std::stoul reads it in base 16 (blanks, sign, optional 0x, trailing text ignored).
uint64_t parse_hex(const std::string& text, const std::string& field);

fs::path find_project_root(const fs::path& config_file);
std::string derive_out_stem(const std::string& name);

bool draw_distance_clamp_reads(uint32_t word, uint32_t reg);
std::string mod_immediate_site_error(const ModImmediateSite& site);
int32_t pad_mode_from_string(const std::string& text, int32_t fallback);
bool parse_aspect_ratio(const std::string& text, int32_t* width, int32_t* height);

// The lists the disc content check compares against; the frontend overwrites them once from the game config.
std::vector<std::string>& required_disc_sha256();
std::vector<std::string>& required_disc_fps();

// Records for the runtime's clamp and immediate tables (the runtime reduces addresses to physical itself).
std::vector<PSXDrawDistanceClampSite> runtime_clamp_sites(const std::vector<DrawDistanceClampSite>& sites);
std::vector<DOZUreImmediateSite> runtime_immediate_sites(const std::vector<ModImmediateSite>& sites);
// Hands [timing] to the guest cycle scaler: scale, mod gate, batch profile and the RAM predicates.
void apply_guest_cycle_scale(const RuntimeConfig& runtime);

// FNV-1a over the tables that natively compiled overlay code depends on; names the overlay cache.
uint32_t overlay_codegen_config_hash(const GameConfig& config);

// ---- settings.toml ----

struct UserSettings {
    bool parse_failed = false;
    bool has_renderer = false;
    int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
    bool has_window_width = false;
    int32_t window_width = 1280;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = false;  // obsolete: read, never written
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0;
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    int32_t vsync = 1;
    bool has_internal_resolution = false;
    int32_t internal_resolution = 0;  // internal-resolution code chosen in the in-game menu
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    bool has_aspect_ratio = false;
    int32_t aspect_num = 4, aspect_den = 3;
    bool has_post_shader = false;
    fs::path post_shader;  // empty: no shader
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_geometry_correction = false;
    bool geometry_correction = false;
    bool has_perspective_texturing = false;
    bool perspective_texturing = false;
    bool has_rewind_pad = false;
    int32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    int32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    int32_t fast_forward_pad = 1528;
    bool has_fast_forward_speed = false;
    double fast_forward_speed = 4.0;
    bool has_fast_forward_mode = false;
    bool fast_forward_toggle = false;
    bool has_fast_forward_toggle_pad = false;
    int32_t fast_forward_toggle_pad = 0;
    bool has_bios_path = false;
    fs::path bios_path;
    bool has_disc_path = false;
    fs::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;
    bool has_memcard_dir = false;
    fs::path memcard_dir;
    bool has_card1 = false;
    fs::path card1;
    bool has_card2 = false;
    fs::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;
    bool has_device[5] = {};
    std::string device[5] = {"keyboard", "none", "none", "none", "none"};
    bool has_pad_mode[5] = {};
    int32_t pad_mode[5] = {1, 1, 1, 1, 1};
    bool has_port_deadzone[5] = {};
    int32_t port_deadzone[5] = {3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    int32_t deadzone = 3277;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_jogcon_force_feedback = false;
    bool jogcon_force_feedback = false;
    bool has_language = false;
    std::string language = "en";
    bool has_sound = false;
    bool sound = true;  // false: the session opens no audio device
    bool has_volume = false;
    int32_t volume = 100;  // output volume, 0 to 100 %
    bool has_rewind = false;
    bool rewind = false;
    bool has_rewind_depth = false;
    int32_t rewind_depth = 50;  // snapshots kept
    bool has_rewind_interval = false;
    int32_t rewind_interval = 15;  // frames between snapshots
    bool has_quindle_mode = false;
    std::string quindle_mode = "stock";
    bool has_extra_early = false;
    int32_t extra_early = 0;
    bool has_extra_late = false;
    int32_t extra_late = 0;
    // One line per key refused or not known, and the parse error of a file that does not parse:
    // "<file>:<line>: [section] key why; ignored". The frontend prints them at start-up.
    std::vector<std::string> problems;
};

UserSettings load_user_settings(const fs::path& file);
// Writes only flagged values, atomically (temp file, flush, rename). False when nothing could be written.
bool save_user_settings(const fs::path& file, const UserSettings& settings);
// A settings file that did not parse is moved aside to <file>.bad (an older .bad is replaced). The new path, or
// empty when the rename failed.
fs::path move_bad_settings_aside(const fs::path& file);
int pad_mode_from_settings_string(const std::string& text, int fallback);
std::string pad_mode_to_string(int mode);
fs::path relative_to_folder(const fs::path& path, const fs::path& folder);
// Sets `key = true|false` in the [controller] section of game.toml, keeping every other line.
bool upsert_game_toml_controller_bool(const fs::path& file, const char* key, bool value);

// ---- game_options.toml ----

struct GameOption {
    std::string name;
    uint32_t addr = 0;
    int32_t size = 1;
    uint32_t init_store_pc = 0;
    bool has_range = false;
    int64_t min = 0;
    int64_t max = 0;
};
std::vector<GameOption> load_game_options(const fs::path& file);

// ---- BIOS profiles ----

struct BiosVectorTable {
    uint32_t ram_addr = 0;
    uint32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};
struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};
struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0, rom_hi = 0, ram_lo = 0, runtime_base = 0;
    bool dispatch_ram = false;
    bool kernel_bless = false;
};
enum class InstallResume : uint32_t { jalr = 0, fallthrough = 1, none = 2 };
struct BiosInstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 0x10;
    InstallResume resume = InstallResume::jalr;
};
struct BiosConfig {
    fs::path config_path;
    fs::path project_root;
    std::string name;
    std::string id;
    fs::path rom_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    fs::path seeds_path;
    fs::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> vector_tables;
    std::vector<BiosAlias> aliases;
    std::vector<BiosAddrCopy> copies;
    std::vector<BiosInstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;
    uint32_t deliver_event_ret = 0;
};
BiosConfig load_bios_config(const fs::path& profile);

// Services of other subsystems the readers use (host frontend; launch preparation).
fs::path host_resolve(const fs::path& base, const fs::path& path);
// A rooted path unchanged (error cleared), else its absolute form against the working directory; never throws: when
// the working directory cannot be read, the result is empty and error says why.
fs::path host_absolute(const fs::path& path, std::error_code& error);
std::string bios_model_token(const fs::path& path);
fs::path scan_bios_dir_for_token(const fs::path& dir, const std::string& token);

}  // namespace VexlanV4
