// game.toml code-site tables: [widescreen] with its cull, bg2d, backdrop and dome sub-tables, the draw-distance
// clamps and the instruction-immediate sites. Every site is checked against the instruction word it names.
#include <algorithm>
#include <set>

#include "config/config_loader.h"
#include "config/config_toml.h"

namespace VexlanV4 {

using namespace cfg;

namespace {

int32_t int32_at(const Value& t, const std::string& key) { return static_cast<int32_t>(cfg::find<int64_t>(t, key)); }

// Optional integer/bool where a value of another TOML type counts as absent.
int64_t lenient_int(const Value& t, const std::string& key, int64_t fallback) {
    if (!has(t, key)) return fallback;
    const Value& v = cfg::find(t, key);
    return v.is_integer() ? v.as_integer() : fallback;
}
bool lenient_bool(const Value& t, const std::string& key, bool fallback) {
    if (!has(t, key)) return fallback;
    const Value& v = cfg::find(t, key);
    return v.is_boolean() ? v.as_boolean() : fallback;
}

// Iterates an array of tables, if present.
template <typename Fn>
void each_entry(const Value& t, const std::string& key, Fn fn) {
    if (!has(t, key)) return;
    for (const auto& entry : cfg::find(t, key).as_array()) fn(entry);
}

void read_main(const Value& ws, const std::string& prefix, GameConfig& c) {
    c.sprite_tag_funcs = hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    c.sprite_anchor_addr = hex_or(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr", 0);
    if (!c.sprite_tag_funcs.empty() && c.sprite_anchor_addr == 0)
        fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", prefix);
    c.hud_sprt_squash = get_or<bool>(ws, "hud_sprt_squash", false);
    c.auto_ui_squash = get_or<bool>(ws, "auto_ui_squash", false);
    const std::string anchor = get_or<std::string>(ws, "auto_ui_anchor", "edges");
    if (anchor != "edges" && anchor != "in_place")
        fail("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", prefix, anchor);
    c.auto_ui_in_place = anchor == "in_place";
    const std::string size = get_or<std::string>(ws, "auto_ui_size", "original");
    if (size != "original" && size != "proportional")
        fail("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", prefix, size);
    c.auto_ui_proportional = size == "proportional";
    c.full_2d = get_or<bool>(ws, "full_2d", false);
    c.gte_game_mode = get_or<bool>(ws, "gte_game_mode", false);
    c.precise_nclip = get_or<bool>(ws, "precise_nclip", false);
    if (has(ws, "gameplay_state_addr") != has(ws, "gameplay_state_values"))
        fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", prefix);
    if (has(ws, "gameplay_state_addr")) {
        c.gameplay_state_addr = hex_at(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        c.gameplay_state_values = hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
        if (c.gameplay_state_values.empty())
            fail("{}: [widescreen] gameplay_state_values must not be empty", prefix);
    }
    c.native_wide = get_or<bool>(ws, "native_wide", true);
    c.nw_hud_corners = get_or<bool>(ws, "nw_hud_corners", false);
    if (has(ws, "nw_left_hud_packet_lo") != has(ws, "nw_left_hud_packet_hi"))
        fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", prefix);
    if (has(ws, "nw_left_hud_packet_lo")) {
        c.nw_left_hud_packet_lo = hex_at(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        c.nw_left_hud_packet_hi = hex_at(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        if (c.nw_left_hud_packet_lo >= c.nw_left_hud_packet_hi)
            fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", prefix);
    }
    c.nw_backdrop = get_or<bool>(ws, "nw_backdrop", false);
    c.clear_reveal = get_or<bool>(ws, "clear_reveal", false);
    c.nw_flat_backdrop = get_or<bool>(ws, "nw_flat_backdrop", false);
    c.nw_phase_backdrop = get_or<bool>(ws, "nw_phase_backdrop", false);
    c.nw_textured_edges = get_or<bool>(ws, "nw_textured_edges", false);
    if (has(ws, "nw_textured_edge_scale")) {
        c.nw_textured_edge_scale = int32_at(ws, "nw_textured_edge_scale");
        if (c.nw_textured_edge_scale != 0 && (c.nw_textured_edge_scale < 100 || c.nw_textured_edge_scale > 400))
            fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", prefix);
    }
    c.nw_full_mirror = get_or<bool>(ws, "nw_full_mirror", false);
    std::set<uint32_t> seen;
    each_entry(ws, "signed_x_bound", [&](const Value& e) {
        WidescreenSignedBoundSite s;
        s.address = hex_at(e, "address", "widescreen.signed_x_bound.address");
        s.expected = hex_at(e, "expected", "widescreen.signed_x_bound.expected");
        const uint32_t op = op_of(s.expected);
        if (op == 9 || op == 13) {
            if (rs_of(s.expected) != 0) fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", prefix);
            if (rt_of(s.expected) == 0) fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", prefix);
            if (imm_of(s.expected) == 0)
                fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge", prefix);
        } else if (op != 15) {
            fail("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", prefix);
        }
        if (!seen.insert(phys(s.address)).second)
            fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", prefix, s.address);
        c.signed_x_bound_sites.push_back(s);
    });
    c.offer = get_or<bool>(ws, "offer", true);
    c.offer_ultrawide = get_or<bool>(ws, "offer_ultrawide", false);
    c.adaptive_view = get_or<bool>(ws, "adaptive_view", false);
}

WidescreenSxyCullSite parse_sxy_cull_site(const Value& entry, const std::string& prefix, std::set<uint32_t>& used) {
    auto err = [&](const std::string& message) -> void { fail("{}: [[widescreen.cull.sxy]] {}", prefix, message); };
    WidescreenSxyCullSite s;
    const std::string kind = cfg::find<std::string>(entry, "kind");
    if (kind == "tri")
        s.vertex_count = 3;
    else if (kind == "quad")
        s.vertex_count = 4;
    else
        err("kind must be \"tri\" or \"quad\"");
    for (const auto& v : cfg::find(entry, "vertex_regs").as_array()) {
        const auto reg = static_cast<int32_t>(v.as_integer());
        if (reg < 1 || reg > 31) err(fmt::format("vertex_regs: {} is not a GPR 1..31", reg));
        s.vertex_regs.push_back(static_cast<uint32_t>(reg));
    }
    s.fold_addresses = hex_list(entry, "fold_addresses", "widescreen.cull.sxy.fold_addresses");
    if (!has(entry, "fold_addresses")) cfg::find(entry, "fold_addresses");
    s.fold_expected = hex_list(entry, "fold_expected", "widescreen.cull.sxy.fold_expected");
    if (!has(entry, "fold_expected")) cfg::find(entry, "fold_expected");
    s.consumer_address = hex_at(entry, "consumer_address", "widescreen.cull.sxy.consumer_address");
    s.consumer_expected = hex_at(entry, "consumer_expected", "widescreen.cull.sxy.consumer_expected");
    const size_t n = s.vertex_count;
    if (s.vertex_regs.size() != n || s.fold_addresses.size() != n || s.fold_expected.size() != n)
        err(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (s.vertex_regs[i] == s.vertex_regs[j]) err("vertex_regs must be distinct");
    std::vector<uint32_t> addresses = s.fold_addresses;
    addresses.push_back(s.consumer_address);
    for (size_t i = 0; i < addresses.size(); ++i) {
        const uint32_t a = addresses[i];
        if ((a & 3) || (a ^ s.fold_addresses[0]) > 0x1FFFFFFFu)
            err(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
        if (i > 0 && a <= addresses[i - 1]) err(fmt::format("0x{:08X} must follow 0x{:08X}", a, addresses[i - 1]));
        if (!used.insert(phys(a)).second) err(fmt::format("address 0x{:08X} is already used by another sxy site", a));
    }
    if (s.fold_addresses[n - 1] - s.fold_addresses[0] > 60) err("the AND fold spans more than 16 instructions");
    if (s.consumer_address - s.fold_addresses[n - 1] > 16)
        err("consumer_address must be within 4 instructions of the last AND");
    const uint32_t m = rd_of(s.fold_expected[0]);
    if (m == 0) err("the AND fold must not write $zero");
    for (size_t j = 0; j < n; ++j) {
        const uint32_t l = s.fold_expected[j];
        const uint32_t v = s.vertex_regs[j];
        if (op_of(l) != 0 || low11_of(l) != 0x24 || rd_of(l) != m)
            err(fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", l));
        if (v == m) err(fmt::format("vertex register {} is the fold register", m));
        uint32_t other;
        if (v == rs_of(l))
            other = rt_of(l);
        else if (v == rt_of(l))
            other = rs_of(l);
        else
            err(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", l, v)), other = 0;
        if (j == 0) {
            const bool is_vertex = std::find(s.vertex_regs.begin(), s.vertex_regs.end(), other) != s.vertex_regs.end();
            if (other == 0 || other == m || is_vertex)
                err(fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register", l, v));
        } else if (other != m) {
            err(fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", l, v, m));
        }
    }
    const uint32_t b = s.consumer_expected;
    const bool branch = op_of(b) == 4 || op_of(b) == 5;
    const bool operands = (rs_of(b) == m && rt_of(b) == 0) || (rs_of(b) == 0 && rt_of(b) == m);
    if (!branch || !operands)
        err(fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", b, m));
    return s;
}

std::array<uint32_t, 3> cone_words(const Value& cone, const std::string& prefix, const std::string& key) {
    const auto& array = cfg::find(cone, key).as_array();
    if (array.size() != 3)
        fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", prefix, key);
    std::array<uint32_t, 3> out{};
    for (size_t i = 0; i < 3; ++i)
        out[i] = static_cast<uint32_t>(parse_hex(array[i].as_string().str, "widescreen.cull.aspect_cone." + key));
    return out;
}
std::array<uint32_t, 3> cone_ints(const Value& cone, const std::string& prefix, const std::string& key) {
    const auto& array = cfg::find(cone, key).as_array();
    if (array.size() != 3)
        fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", prefix, key);
    std::array<uint32_t, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        const int64_t v = array[i].as_integer();
        if (v < 0) fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", prefix, key);
        out[i] = static_cast<uint32_t>(v);
    }
    return out;
}

void read_aspect_cone(const Value& cone, const std::string& prefix, GameConfig& c) {
    const std::string head = prefix + ": [widescreen.cull.aspect_cone] ";
    c.aspect_cone_forward_addr = hex_at(cone, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    c.aspect_cone_object_type_offset = static_cast<uint32_t>(int32_at(cone, "object_type_offset"));
    c.aspect_cone_object_reg = static_cast<uint32_t>(int32_at(cone, "object_reg"));
    c.aspect_cone_x_reg = static_cast<uint32_t>(int32_at(cone, "x_reg"));
    c.aspect_cone_z_reg = static_cast<uint32_t>(int32_at(cone, "z_reg"));
    c.aspect_cone_y_reg = static_cast<uint32_t>(int32_at(cone, "y_reg"));
    c.aspect_cone_hysteresis_pixels = static_cast<uint32_t>(lenient_int(cone, "hysteresis_pixels", 0));
    c.aspect_cone_queue_reserve = static_cast<uint32_t>(lenient_int(cone, "queue_reserve", 0));
    if (c.aspect_cone_object_type_offset > 65535) fail("{}object_type_offset must be in [0, 65535]", head);
    for (uint32_t r : {c.aspect_cone_object_reg, c.aspect_cone_x_reg, c.aspect_cone_z_reg, c.aspect_cone_y_reg})
        if (r > 31) fail("{}register indices must be in [0, 31]", head);
    if (c.aspect_cone_hysteresis_pixels > 256 || c.aspect_cone_queue_reserve > 256)
        fail("{}hysteresis_pixels and queue_reserve must be in [0, 256]", head);
    if (c.aspect_cone_forward_addr & 1) fail("{}forward_addr must be halfword-aligned", head);
    if (has(cone, "forward_offsets")) {
        c.aspect_cone_forward_offsets = cone_ints(cone, prefix, "forward_offsets");
        auto sorted = c.aspect_cone_forward_offsets;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != std::array<uint32_t, 3>{0, 2, 4})
            fail("{}forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)", head);
    }
    c.aspect_cone_queue_count_addrs = cone_words(cone, prefix, "queue_count_addrs");
    c.aspect_cone_queue_capacities = cone_ints(cone, prefix, "queue_capacities");
    c.aspect_cone_queue_type_masks = cone_words(cone, prefix, "queue_type_masks");
    uint32_t masks_so_far = 0;
    for (int q = 0; q < 3; ++q) {
        if (c.aspect_cone_queue_count_addrs[q] & 1) fail("{}queue_count_addrs values must be halfword-aligned", head);
        const uint32_t capacity = c.aspect_cone_queue_capacities[q];
        if (capacity < 1 || capacity > 32767) fail("{}queue_capacities values must be in [1, 32767]", head);
        if (c.aspect_cone_queue_reserve >= capacity) fail("{}queue_reserve must be smaller than every queue capacity", head);
        if (q > 0 && (masks_so_far & c.aspect_cone_queue_type_masks[q])) fail("{}queue_type_masks must not overlap", head);
        masks_so_far |= c.aspect_cone_queue_type_masks[q];
    }
    if (!has(cone, "sites") || cfg::find(cone, "sites").as_array().empty())
        fail("{}requires at least one [[...sites]] entry", head);
    const std::string site_head = prefix + ": [[widescreen.cull.aspect_cone.sites]] ";
    std::set<uint32_t> seen;
    for (const auto& e : cfg::find(cone, "sites").as_array()) {
        WidescreenAspectConeSite s;
        s.address = hex_at(e, "address", "widescreen.cull.aspect_cone.sites.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
        int64_t threshold = 0;
        if (op_of(s.expected) == 10)
            threshold = imm_of(s.expected);
        else if (!(op_of(s.expected) == 0 && low11_of(s.expected) == 0x2A))
            fail("{}expected must be signed SLTI or SLT", site_head);
        threshold = static_cast<int32_t>(lenient_int(e, "cosine_threshold", threshold));
        if (threshold < 1 || threshold > 1023)
            fail("{}cosine_threshold must be in [1, 1023] (and is required for SLT)", site_head);
        s.cosine_threshold = static_cast<int32_t>(threshold);
        const std::pair<const char*, uint32_t*> regs[] = {{"object_reg", &s.object_reg}, {"x_reg", &s.x_reg},
                                                          {"z_reg", &s.z_reg}, {"y_reg", &s.y_reg}};
        const uint32_t defaults[] = {c.aspect_cone_object_reg, c.aspect_cone_x_reg, c.aspect_cone_z_reg,
                                     c.aspect_cone_y_reg};
        for (int i = 0; i < 4; ++i) {
            const uint64_t r = has(e, regs[i].first) ? static_cast<uint64_t>(cfg::find<int64_t>(e, regs[i].first))
                                                     : defaults[i];
            if (r > 31) fail("{}{} must be in [0, 31]", site_head, regs[i].first);
            *regs[i].second = static_cast<uint32_t>(r);
        }
        s.queue_guard = lenient_bool(e, "queue_guard", true);
        if (s.address & 3) fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", prefix, s.address);
        if (!seen.insert(phys(s.address)).second) fail("{}: duplicate aspect-cone address 0x{:08X}", prefix, s.address);
        c.aspect_cone_sites.push_back(s);
    }
}

void read_cull(const Value& cull, const std::string& prefix, GameConfig& c) {
    const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
        {"bias_sites", &c.bias_sites},
        {"bias_lower_sites", &c.bias_lower_sites},
        {"range_sites", &c.range_sites},
        {"a1_sites", &c.a1_sites},
        {"screen_x_sites", &c.screen_x_sites},
        {"slti_sites", &c.slti_sites},
        {"slti_lower_sites", &c.slti_lower_sites},
        {"bltz_sites", &c.bltz_sites},
        {"negsub_sites", &c.negsub_sites},
        {"vxrange_sites", &c.vxrange_sites},
        {"depth_sites", &c.depth_sites},
        {"plane_nx_sites", &c.plane_nx_sites},
        {"xclip_load_sites", &c.xclip_load_sites},
        {"nclip_keep_sites", &c.nclip_keep_sites},
        {"nclip_exact_sites", &c.nclip_exact_sites},
        {"branch_keep_sites", &c.branch_keep_sites},
        {"bgez_sites", &c.bgez_sites},
        {"clip_edge_x_load_sites", &c.clip_edge_x_load_sites},
        {"sxy_read_sites", &c.sxy_read_sites},
    };
    for (const auto& [key, list] : lists) hex_list_into(cull, key, std::string("widescreen.cull.") + key, *list);
    if (has(cull, "clip_edge_width")) {
        const int64_t width = cfg::find<int64_t>(cull, "clip_edge_width");
        if (width < 1 || width > 1024) fail("{}: [widescreen.cull] clip_edge_width must be 1..1024", prefix);
        c.clip_edge_width = static_cast<int32_t>(width);
    }
    std::set<uint32_t> seen;
    each_entry(cull, "masked_reject", [&](const Value& e) {
        WidescreenMaskedRejectSite s;
        s.address = hex_at(e, "address", "widescreen.cull.masked_reject.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.masked_reject.expected");
        s.reject_mask = hex_at(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        if ((s.expected & 0xEC000000u) != 0x04000000u || rt_of(s.expected) != 0 || (s.address & 3) ||
            rs_of(s.expected) == 0 || s.reject_mask == 0)
            fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
        if (!seen.insert(phys(s.address)).second) fail("duplicate masked_reject address");
        c.masked_reject_sites.push_back(s);
        if (c.masked_reject_sites.size() > 256) fail("masked_reject supports at most 256 sites");
    });
    seen.clear();
    each_entry(cull, "packed_x", [&](const Value& e) {
        WidescreenPackedXSite s;
        s.address = hex_at(e, "address", "widescreen.cull.packed_x.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.packed_x.expected");
        const uint32_t w = s.expected;
        if ((s.address & 3) || op_of(w) != 0 || low11_of(w) != 0x2B || !rs_of(w) || !rt_of(w) || !rd_of(w))
            fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
        if (!seen.insert(phys(s.address)).second) fail("duplicate packed_x address");
        c.packed_x_sites.push_back(s);
        if (c.packed_x_sites.size() > 256) fail("packed_x supports at most 256 sites");
    });
    seen.clear();
    each_entry(cull, "keep", [&](const Value& e) {
        WidescreenCullKeepSite s;
        s.address = hex_at(e, "address", "widescreen.cull.keep.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.keep.expected");
        s.result = int32_at(e, "result");
        const uint32_t op = op_of(s.expected), fn = funct_of(s.expected);
        if (!(op == 10 || op == 11 || (op == 0 && (fn == 0x2A || fn == 0x2B))))
            fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", prefix);
        if (static_cast<uint32_t>(s.result) > 1) fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", prefix);
        if (!seen.insert(phys(s.address)).second)
            fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", prefix, s.address);
        c.cull_keep_sites.push_back(s);
    });
    if (has(cull, "sxy")) {
        std::set<uint32_t> used;
        for (const auto& e : cfg::find(cull, "sxy").as_array()) {
            c.sxy_cull_sites.push_back(parse_sxy_cull_site(e, prefix, used));
            if (c.sxy_cull_sites.size() > 64) fail("{}: [[widescreen.cull.sxy]] supports at most 64 sites", prefix);
        }
    }
    seen.clear();
    each_entry(cull, "scale", [&](const Value& e) {
        WidescreenCullScaleSite s;
        s.address = hex_at(e, "address", "widescreen.cull.scale.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.scale.expected");
        const std::string operand = cfg::find<std::string>(e, "operand");
        if (operand == "rs")
            s.operand = 0;
        else if (operand == "rt")
            s.operand = 1;
        else
            fail("{}: [[widescreen.cull.scale]] operand must be rs or rt", prefix);
        s.half_extent = int32_at(e, "half_extent");
        if (s.half_extent < 1 || s.half_extent > 1024)
            fail("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", prefix);
        const uint32_t fn = funct_of(s.expected);
        if (op_of(s.expected) != 0 || (fn != 0x2A && fn != 0x2B))
            fail("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", prefix);
        if (!seen.insert(phys(s.address)).second)
            fail("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", prefix, s.address);
        c.cull_scale_sites.push_back(s);
    });
    seen.clear();
    each_entry(cull, "angle", [&](const Value& e) {
        WidescreenAngleSite s;
        s.address = hex_at(e, "address", "widescreen.cull.angle.address");
        s.expected = hex_at(e, "expected", "widescreen.cull.angle.expected");
        const uint32_t op = op_of(s.expected), imm = imm_of(s.expected);
        if (!((op == 8 || op == 9) && rs_of(s.expected) == 0 && imm >= 1 && imm <= 1023))
            fail("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", prefix);
        if (s.address & 3) fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", prefix, s.address);
        if (!seen.insert(phys(s.address)).second) fail("{}: duplicate cull-angle address 0x{:08X}", prefix, s.address);
        c.angle_sites.push_back(s);
    });
    if (has(cull, "aspect_cone")) read_aspect_cone(cfg::find(cull, "aspect_cone"), prefix, c);
    if (has(cull, "guard_pixels")) {
        c.cull_guard_pixels = static_cast<uint32_t>(cfg::find<int64_t>(cull, "guard_pixels"));
        if (c.cull_guard_pixels > 256) fail("{}: [widescreen.cull] guard_pixels must be in [0, 256]", prefix);
    }
    if (has(cull, "activation_guard_pixels")) {
        c.activation_guard_pixels = static_cast<uint32_t>(cfg::find<int64_t>(cull, "activation_guard_pixels"));
        if (c.activation_guard_pixels > 256)
            fail("{}: [widescreen.cull] activation_guard_pixels must be in [0, 256]", prefix);
    }
    if (has(cull, "screen_w_imms")) c.screen_w_imms = hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms");
    if (has(cull, "screen_h_imms")) c.screen_h_imms = hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms");
    c.auto_screen_x = get_or<bool>(cull, "auto_screen_x", false);
    c.auto_backdrop = get_or<bool>(cull, "auto_backdrop", false);
}

void read_bg2d(const Value& bg, GameConfig& c) {
    auto word = [&](const char* key, uint32_t& field) {
        field = hex_or(bg, key, std::string("widescreen.bg2d.") + key, field);
    };
    auto count = [&](const char* key, uint32_t& field) {
        if (!has(bg, key)) return;
        const int64_t v = cfg::find<int64_t>(bg, key);
        if (v < 1 || v > 0xFFFFFFFFll) fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
        field = static_cast<uint32_t>(v);
    };
    word("count_site", c.bg2d_count_site);
    word("startcol_site", c.bg2d_startcol_site);
    word("startx_site", c.bg2d_startx_site);
    word("stream_left_site", c.bg2d_stream_left_site);
    word("stream_right_site", c.bg2d_stream_right_site);
    word("bufbase_site", c.bg2d_bufbase_site);
    word("cap_site", c.bg2d_cap_site);
    word("layer_base", c.bg2d_layer_base);
    word("ring_base", c.bg2d_ring_base);
    word("map_size_addr", c.bg2d_map_size_addr);
    word("layer_stride_addr", c.bg2d_layer_stride_addr);
    count("ring_cols", c.bg2d_ring_cols);
    count("layer_count", c.bg2d_layer_count);
    count("layer_struct_stride", c.bg2d_layer_struct_stride);
    count("packet_cap", c.bg2d_packet_cap);
    if (c.bg2d_ring_cols & (c.bg2d_ring_cols - 1)) fail("widescreen.bg2d.ring_cols must be a power of two");
    word("init_func", c.bg2d_init_func);
}

}  // namespace

void read_widescreen(const Value& ws, const std::string& prefix, GameConfig& c) {
    read_main(ws, prefix, c);
    if (has(ws, "cull")) read_cull(cfg::find(ws, "cull"), prefix, c);
    if (has(ws, "bg2d")) read_bg2d(cfg::find(ws, "bg2d"), c);
    if (has(ws, "backdrop")) {
        const Value& backdrop = cfg::find(ws, "backdrop");
        c.backdrop_x_sites = hex_list(backdrop, "x_sites", "widescreen.backdrop.x_sites");
        c.backdrop_unsquash_funcs = hex_list(backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
    }
    if (has(ws, "dome")) c.dome_call_sites = hex_list(cfg::find(ws, "dome"), "call_sites", "widescreen.dome.call_sites");
}

bool draw_distance_clamp_reads(uint32_t word, uint32_t reg) {
    if (reg < 1 || reg > 31) return false;
    const uint32_t op = op_of(word);
    if (op >= 8 && op <= 14) return rs_of(word) == reg;
    if (op != 0) return false;
    const uint32_t fn = funct_of(word);
    if (fn == 0 || fn == 2 || fn == 3) return rt_of(word) == reg;
    const bool two_sources = fn == 4 || fn == 6 || fn == 7 || (fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B;
    return two_sources && (rs_of(word) == reg || rt_of(word) == reg);
}

std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const Value& root, const std::string& prefix) {
    std::vector<DrawDistanceClampSite> out;
    if (!has(root, "draw_distance")) return out;
    std::set<uint32_t> seen;
    each_entry(cfg::find(root, "draw_distance"), "clamp", [&](const Value& e) {
        DrawDistanceClampSite s;
        s.address = hex_at(e, "address", "draw_distance.clamp.address");
        s.expected = hex_at(e, "expected", "draw_distance.clamp.expected");
        const int64_t reg = cfg::find<int64_t>(e, "reg");
        const int64_t max = cfg::find<int64_t>(e, "max");
        if (s.address & 3) fail("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", prefix, s.address);
        if (!seen.insert(phys(s.address)).second)
            fail("{}: duplicate draw-distance clamp address 0x{:08X}", prefix, s.address);
        if (reg < 1 || reg > 31) fail("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", prefix, s.address);
        if (max < INT32_MIN || max > INT32_MAX)
            fail("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", prefix, s.address);
        s.reg = static_cast<uint32_t>(reg);
        s.max = static_cast<int32_t>(max);
        if (!draw_distance_clamp_reads(s.expected, s.reg))
            fail("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads reg {}",
                 prefix, s.address, s.expected, s.reg);
        out.push_back(s);
    });
    return out;
}

std::string mod_immediate_site_error(const ModImmediateSite& site) {
    if (site.address & 3) return "address is not instruction-aligned";
    if ((site.address & 0x1F800000u) || site.address > 0xBFFFFFFFu) return "address is not main RAM";
    const uint32_t op = op_of(site.expected);
    if (!((op >= 8 && op <= 15) || (op >= 0x20 && op <= 0x2B && op != 0x27)))
        return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    if (static_cast<uint32_t>(site.group) > 63) return "group must be 0..63";
    if (site.values.empty()) return "values must list at least one immediate";
    if (site.values.size() > 15) return "at most 15 values";
    return {};
}

std::vector<ModImmediateSite> parse_mod_immediate_sites(const Value& root, const std::string& prefix) {
    std::vector<ModImmediateSite> out;
    if (!has(root, "mod_immediate")) return out;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    each_entry(cfg::find(root, "mod_immediate"), "sites", [&](const Value& e) {
        ModImmediateSite s;
        s.address = hex_at(e, "address", "mod_immediate.sites.address");
        s.expected = hex_at(e, "expected", "mod_immediate.sites.expected");
        s.group = static_cast<int32_t>(cfg::find<int64_t>(e, "group"));
        for (const auto& v : cfg::find(e, "values").as_array()) {
            const int64_t value = v.as_integer();
            if (value < -32768 || value > 65535)
                fail("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", prefix, s.address, value);
            s.values.push_back(static_cast<uint16_t>(value));
        }
        const std::string reason = mod_immediate_site_error(s);
        if (!reason.empty()) fail("{}: mod_immediate site 0x{:08X}: {}", prefix, s.address, reason);
        if (!seen.insert({phys(s.address), s.expected}).second)
            fail("{}: duplicate mod_immediate site 0x{:08X}", prefix, s.address);
        out.push_back(std::move(s));
    });
    return out;
}

}  // namespace VexlanV4
