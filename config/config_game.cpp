// game.toml: the load frame and the identity, netplay, rovivoiler, data-shard and load-acceleration tables.
#include <set>

#include "config/config_loader.h"
#include "config/config_toml.h"
#include "base/ps1_exe_parser.h"

namespace VexlanV4 {

using cfg::fail;
using cfg::get_or;
using cfg::has;
using cfg::hex_at;
using cfg::hex_list;
using cfg::hex_or;
using cfg::lower;
using cfg::phys;
using cfg::Value;

namespace {

std::vector<std::string> digest_list(const Value& table, const std::string& key) {
    std::vector<std::string> out;
    if (!has(table, key)) return out;
    const auto& array = cfg::find(table, key).as_array();
    if (array.empty()) fail("game.{} must not be empty", key);
    for (const auto& element : array) {
        std::string digest = element.as_string().str;
        bool ok = digest.size() == 64;
        for (size_t i = 0; ok && i < digest.size(); ++i) ok = std::isxdigit(static_cast<unsigned char>(digest[i]));
        if (!ok) fail("game.{} requires 64 hexadecimal characters per hash", key);
        out.push_back(lower(std::move(digest)));
    }
    return out;
}

void read_identity(const Value& game, const std::string& prefix, GameConfig& c) {
    c.name = cfg::find<std::string>(game, "name");
    c.id = get_or<std::string>(game, "id", "");
    c.region = get_or<std::string>(game, "region", "");
    c.players = static_cast<int32_t>(get_or<int64_t>(game, "players", 1));
    std::string exe_text;
    if (has(game, "exe"))
        exe_text = cfg::find<std::string>(game, "exe");
    else if (has(game, "rom"))
        exe_text = cfg::find<std::string>(game, "rom");
    else
        fail("{}: [game] missing 'exe' or 'rom' field", prefix);
    c.exe_path = host_resolve(c.project_root, exe_text);
    c.out_stem = derive_out_stem(fs::path(exe_text).filename().string());

    bool detected = false;
    uint32_t det_entry = 0, det_load = 0, det_text = 0, det_stack = 0;
    if (!(has(game, "load_address") && has(game, "entry_pc") && has(game, "text_size") && has(game, "stack_base"))) {
        std::string ignored;
        if (auto exe = Vexlan::PS1ExeParser::parse_file(c.exe_path, ignored)) {
            detected = true;
            det_entry = exe->header.entry_pc;
            det_load = exe->header.load_address;
            det_text = (exe->header.text_size + 0xFFFu) & ~0xFFFu;
            det_stack = exe->header.stack_base;
        }
    }
    if (has(game, "load_address"))
        c.load_address = hex_at(game, "load_address", "game.load_address");
    else if (detected)
        c.load_address = det_load;
    else
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    c.entry_pc = has(game, "entry_pc") ? hex_at(game, "entry_pc", "game.entry_pc") : detected ? det_entry
                                                                                               : c.load_address;
    if (has(game, "text_size"))
        c.text_size = hex_at(game, "text_size", "game.text_size");
    else if (detected)
        c.text_size = det_text;
    else
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    c.stack_base = has(game, "stack_base")        ? hex_at(game, "stack_base", "game.stack_base")
                   : (detected && det_stack != 0) ? det_stack
                                                  : 0x801FFFF0u;

    if (has(game, "discs")) {
        for (const auto& element : cfg::find(game, "discs").as_array())
            c.disc_paths.push_back(host_resolve(c.project_root, element.as_string().str));
    } else if (has(game, "disc")) {
        c.disc_paths.push_back(host_resolve(c.project_root, cfg::find<std::string>(game, "disc")));
    }
    if (has(game, "disc_serials"))
        for (const auto& element : cfg::find(game, "disc_serials").as_array())
            c.disc_serials.push_back(element.as_string().str);
    c.has_disc_crc = has(game, "disc_crc");
    c.disc_crc = hex_or(game, "disc_crc", "game.disc_crc", 0);
    c.disc_sha1 = lower(get_or<std::string>(game, "disc_sha1", ""));
    c.required_disc_sha256 = digest_list(game, "required_disc_sha256");
    c.required_disc_fps = digest_list(game, "required_disc_fps");
}

void read_netplay(const Value& net, GameConfig& c) {
    c.netplay_content_negotiation = get_or<bool>(net, "content_negotiation", false);
    c.netplay_require_cue = get_or<bool>(net, "require_cue", false);
    c.netplay_required_tracks = static_cast<int32_t>(get_or<int64_t>(net, "required_tracks", 0));
    c.netplay_has_required_leadout_lba = has(net, "required_leadout_lba");
    c.netplay_required_leadout_lba = static_cast<int32_t>(get_or<int64_t>(net, "required_leadout_lba", 0));
    c.netplay_required_disc_fp = lower(get_or<std::string>(net, "required_disc_fp", ""));
    if (has(net, "required_disc_fps"))
        for (const auto& element : cfg::find(net, "required_disc_fps").as_array())
            c.netplay_required_disc_fps.push_back(lower(element.as_string().str));

    if (has(net, "local_viewport")) {
        c.netplay_local_viewport = lower(cfg::find<std::string>(net, "local_viewport"));
        if (!c.netplay_local_viewport.empty() && c.netplay_local_viewport != "vertical_split")
            fail("[netplay] local_viewport must be \"vertical_split\", got '{}'", c.netplay_local_viewport);
    }
    if (has(net, "local_viewport_aspect")) {
        c.netplay_local_viewport_aspect = lower(cfg::find<std::string>(net, "local_viewport_aspect"));
        const std::string& a = c.netplay_local_viewport_aspect;
        if (!a.empty()) {
            if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
                fail("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'",
                     a);
            if (c.netplay_local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
        }
    }
    c.netplay_local_viewport_width_sites =
        hex_list(net, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
    if (has(net, "local_viewport_renderer")) {
        c.netplay_local_viewport_renderer = lower(cfg::find<std::string>(net, "local_viewport_renderer"));
        const std::string& r = c.netplay_local_viewport_renderer;
        if (r != "native_wide" && r != "projection")
            fail("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r);
        if (c.netplay_local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }
    const auto& sites = c.netplay_local_viewport_width_sites;
    if (!sites.empty()) {
        if (c.netplay_local_viewport_renderer != "projection")
            fail("[netplay] local_viewport_width_sites requires projection renderer");
        if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
        std::set<uint32_t> seen;
        for (uint32_t site : sites) {
            if (site & 0x1F800003u) fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            if (!seen.insert(phys(site)).second) fail("[netplay] duplicate local_viewport_width_sites address");
        }
    }
    const bool has_addr = has(net, "local_viewport_state_addr");
    const bool has_values = has(net, "local_viewport_state_values");
    if (has_addr != has_values)
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (c.netplay_local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        c.netplay_local_viewport_state_addr =
            hex_at(net, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        c.netplay_local_viewport_state_values =
            hex_list(net, "local_viewport_state_values", "netplay.local_viewport_state_values");
        if (c.netplay_local_viewport_state_values.empty())
            fail("[netplay] local_viewport_state_values must not be empty");
    }
}

void read_rovivoiler_head(const Value& rov, const std::string& prefix, GameConfig& c) {
    c.seeds_path = host_resolve(c.project_root, cfg::find<std::string>(rov, "seeds"));
    if (has(rov, "bios_thunks")) c.bios_thunks_path = host_resolve(c.project_root, cfg::find<std::string>(rov, "bios_thunks"));
    if (has(rov, "bios_config")) c.bios_config_path = host_resolve(c.project_root, cfg::find<std::string>(rov, "bios_config"));
    c.out_dir = host_resolve(c.project_root, get_or<std::string>(rov, "out_dir", "generated"));
    c.strict = get_or<bool>(rov, "strict", true);
    c.discovery = get_or<std::string>(rov, "discovery", "whole-image");
    if (c.discovery != "whole-image" && c.discovery != "reachable")
        fail("{}: [rovivoiler].discovery must be 'whole-image' or 'reachable'", prefix);
    if (has(rov, "out_stem")) c.out_stem = cfg::find<std::string>(rov, "out_stem");

    if (!has(rov, "patch")) return;
    std::set<std::string> ids;
    std::set<uint32_t> addresses;
    for (const auto& entry : cfg::find(rov, "patch").as_array()) {
        RovivoilerPatch p;
        p.id = cfg::find<std::string>(entry, "id");
        p.address = hex_at(entry, "address", "rovivoiler.patch.address");
        p.expected = hex_at(entry, "expected", "rovivoiler.patch.expected");
        p.replacement = hex_at(entry, "replacement", "rovivoiler.patch.replacement");
        p.note = get_or<std::string>(entry, "note", "");
        if (p.id.empty()) fail("rovivoiler.patch.id must not be empty");
        if (p.address & 3)
            fail("{}: rovivoiler patch '{}' address 0x{:08X} is not instruction-aligned", prefix, p.id, p.address);
        if (!ids.insert(p.id).second) fail("{}: duplicate [[rovivoiler.patch]] id '{}'", prefix, p.id);
        if (!addresses.insert(phys(p.address)).second)
            fail("{}: duplicate [[rovivoiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                 prefix, phys(p.address));
        c.patches.push_back(std::move(p));
    }
}

void read_rovivoiler_lists(const Value& root, const Value& rov, const std::string& prefix, GameConfig& c) {
    if (has(root, "data_shards"))
        c.data_shard_funcs = hex_list(cfg::find(root, "data_shards"), "funcs", "data_shards.funcs");
    if (has(rov, "mod_instruction_sites")) {
        for (const auto& element : cfg::find(rov, "mod_instruction_sites").as_array()) {
            const auto site = static_cast<uint32_t>(parse_hex(element.as_string().str, "rovivoiler.mod_instruction_sites"));
            if (site > 0xBFFFFFFFu || (site & 0x1F800003u)) fail("mod instruction site must be aligned main RAM");
            c.mod_instruction_sites.push_back(site);
        }
    }
    c.mod_function_entry_funcs = hex_list(rov, "mod_function_entry_funcs", "rovivoiler.mod_function_entry_funcs");
    c.hot_funcs = hex_list(rov, "hot_funcs", "rovivoiler.hot_funcs");
    c.load_charge_batch = get_or<bool>(rov, "load_charge_batch", false);
    c.load_charge_batch_funcs = hex_list(rov, "load_charge_batch_funcs", "rovivoiler.load_charge_batch_funcs");
    if (c.load_charge_batch && c.load_charge_batch_funcs.empty()) c.load_charge_batch_funcs = c.hot_funcs;

    if (!has(root, "load_accel")) return;
    const Value& accel = cfg::find(root, "load_accel");
    if (!has(accel, "vsync_query")) return;
    const Value& vq = cfg::find(accel, "vsync_query");
    static const char* const words[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                        "timer1_cache_addr"};
    int present = 0;
    for (const char* key : words) present += has(vq, key) ? 1 : 0;
    if (present == 0) return;
    if (present != 5)
        fail("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
             "timer1_cache_addr must be set together",
             prefix);
    c.vsync_query_func = hex_at(vq, "func", "load_accel.vsync_query.func");
    c.vsync_query_counter_addr = hex_at(vq, "counter_addr", "load_accel.vsync_query.counter_addr");
    c.vsync_query_gpustat_ptr_addr = hex_at(vq, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
    c.vsync_query_timer1_ptr_addr = hex_at(vq, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
    c.vsync_query_timer1_cache_addr = hex_at(vq, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
    c.vsync_query_event_horizon_sites =
        hex_list(vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    c.vsync_query_event_horizon_extra_sites =
        hex_list(vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    c.vsync_query_event_horizon_any = get_or<bool>(vq, "event_horizon_any", false);
}

}  // namespace

GameConfig load_game_config(const fs::path& path) {
    GameConfig c;
    c.config_path = path.has_root_directory() ? path : fs::current_path() / path;
    const std::string prefix = c.config_path.string();
    if (!fs::exists(c.config_path)) fail("game config not found: {}", prefix);
    c.project_root = find_project_root(c.config_path);

    const Value root = cfg::parse_toml_file(c.config_path);
    cfg::ReadKeys read;
    const cfg::ReadKeysScope recording(read);

    const char* identity = has(root, "game") ? "game" : has(root, "program") ? "program" : nullptr;
    if (!identity) fail("{}: missing [game] (or [program]) block", prefix);
    read_identity(cfg::find(root, identity), prefix, c);
    if (has(root, "netplay")) read_netplay(cfg::find(root, "netplay"), c);
    if (!has(root, "rovivoiler")) fail("{}: missing [rovivoiler] block", prefix);
    const Value& rov = cfg::find(root, "rovivoiler");
    if (!has(rov, "seeds")) fail("{}: [rovivoiler] missing 'seeds' field", prefix);
    read_rovivoiler_head(rov, prefix, c);
    if (has(root, "video")) c.offer_vulkan = get_or<bool>(cfg::find(root, "video"), "offer_vulkan", false);
    read_rovivoiler_lists(root, rov, prefix, c);
    if (has(root, "widescreen")) read_widescreen(cfg::find(root, "widescreen"), prefix, c);
    c.runtime = parse_runtime_block(root, c.project_root);
    c.draw_distance_clamps = parse_draw_distance_clamps(root, prefix);
    if (has(root, "quality"))
        fail("{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's "
             "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image "
             "Filtering mods, docs/config_schema.md)",
             prefix);
    c.mod_immediate_sites = parse_mod_immediate_sites(root, prefix);
    // Read at start-up by the projection-scale reader, after this one.
    if (has(root, "video")) cfg::note_read(cfg::find(root, "video"), "fov_scale");
    c.ignored_keys = cfg::unread_keys(root, read, c.config_path);
    return c;
}

std::vector<std::string> game_config_problems(const fs::path& path, const fs::path& pending_exe) {
    std::vector<std::string> problems;
    const fs::path config = path.has_root_directory() ? path : fs::current_path() / path;
    std::error_code ec;
    if (!fs::is_regular_file(config, ec)) return {"game config not found: " + config.string()};
    Value root;
    try {
        root = cfg::parse_toml_file(config);
    } catch (const std::exception& e) {
        return {e.what()};
    }
    const fs::path project = find_project_root(config);
    const Value* game = root.contains("game") ? &root.at("game") : root.contains("program") ? &root.at("program") : nullptr;
    const Value* rov = root.contains("rovivoiler") ? &root.at("rovivoiler") : nullptr;
    const char* table = root.contains("game") || !root.contains("program") ? "[game]" : "[program]";
    auto text_of = [&](const Value* t, const char* key) -> const Value* {
        return t && t->is_table() && t->contains(key) && t->at(key).is_string() ? &t->at(key) : nullptr;
    };
    std::vector<std::string> missing;
    if (!text_of(game, "name")) missing.push_back(std::string(table) + " name");
    const Value* exe = text_of(game, "exe") ? text_of(game, "exe") : text_of(game, "rom");
    if (!exe) missing.push_back(std::string(table) + " exe");
    const Value* seeds = text_of(rov, "seeds");
    if (!seeds) missing.push_back("[rovivoiler] seeds");
    if (!missing.empty()) {
        std::string list;
        for (const std::string& key : missing) list += (list.empty() ? "" : ", ") + key;
        problems.push_back(config.string() + ": missing " + list + " (each a text value)");
    }
    auto must_exist = [&](const Value* value, const std::string& key, const fs::path& allowed) {
        if (!value) return;
        const fs::path file = host_resolve(project, value->as_string().str);
        if (!allowed.empty() && file.lexically_normal() == allowed.lexically_normal()) return;
        if (!fs::is_regular_file(file, ec))
            problems.push_back(config.string() + ": " + key + " = \"" + value->as_string().str + "\": " +
                               file.string() + " does not exist");
    };
    must_exist(exe, std::string(table) + (text_of(game, "exe") ? " exe" : " rom"), pending_exe);
    must_exist(seeds, "[rovivoiler] seeds", {});
    const bool exe_pending = exe && !pending_exe.empty() &&
                             host_resolve(project, exe->as_string().str).lexically_normal() ==
                                 pending_exe.lexically_normal();
    // The reader's own checks need the EXE's header; with the EXE still to be written they wait for the next run.
    if (problems.empty() && !exe_pending) {
        try {
            problems = load_game_config(config).ignored_keys;
        } catch (const std::exception& e) {
            problems.push_back(e.what());
        }
    }
    return problems;
}

}  // namespace VexlanV4
