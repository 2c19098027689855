// The overlay code-generation hash: FNV-1a 32 over the game.toml tables that natively compiled overlay code depends
// on. Lists are fed sorted, so file order does not matter; any change here moves every overlay cache.
#include <algorithm>
#include <functional>

#include "config/config_loader.h"

namespace VexlanV4 {

namespace {

constexpr uint32_t kSegmentMask = 0x1FFFFFFFu;

class ConfigHash {
public:
    void byte(uint8_t b) { state_ = (state_ ^ b) * 0x01000193u; }
    void label(const char* text) {
        for (const char* p = text; *p; ++p) byte(static_cast<uint8_t>(*p));
        byte(0);
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void flag(bool b) { u32(b ? 1 : 0); }
    void count(size_t n) { u32(static_cast<uint32_t>(n)); }
    // Label, then the distinct values ascending.
    void words(const char* name, std::vector<uint32_t> values) {
        label(name);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        count(values.size());
        for (uint32_t v : values) u32(v);
    }
    // Label, count, then each record in key order (a copy is sorted; the configuration is never reordered).
    template <typename Record, typename Key, typename Feed>
    void records(const char* name, std::vector<Record> list, Key key, Feed feed) {
        std::stable_sort(list.begin(), list.end(), [&](const Record& a, const Record& b) { return key(a) < key(b); });
        label(name);
        count(list.size());
        for (const Record& r : list) feed(r);
    }
    uint32_t value() const { return state_; }

private:
    uint32_t state_ = 0x811C9DC5u;
};

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& c) {
    ConfigHash h;
    h.label("vexlan-overlay-config-v1");
    h.words("sprite_tag_funcs", c.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    if (!c.packed_x_sites.empty())
        h.records("cull_packed_x", c.packed_x_sites, [](const auto& s) { return s.address & kSegmentMask; },
                  [&](const auto& s) {
                      h.u32(s.address & kSegmentMask);
                      h.u32(s.expected);
                  });
    if (!c.masked_reject_sites.empty())
        h.records("cull_masked_reject", c.masked_reject_sites, [](const auto& s) { return s.address & kSegmentMask; },
                  [&](const auto& s) {
                      h.u32(s.address & kSegmentMask);
                      h.u32(s.expected);
                      h.u32(s.reject_mask);
                  });
    if (!c.mod_instruction_sites.empty()) h.words("mod_instruction_sites", c.mod_instruction_sites);
    if (!c.mod_immediate_sites.empty())
        h.records("mod_immediate_sites", c.mod_immediate_sites,
                  [](const auto& s) { return std::make_pair(s.address & kSegmentMask, s.expected); },
                  [&](const auto& s) {
                      h.u32(s.address & kSegmentMask);
                      h.u32(s.expected);
                      h.u32(static_cast<uint32_t>(s.group));
                      h.count(s.values.size());
                      for (uint16_t v : s.values) h.u32(v);
                  });
    h.words("cull_bias", c.bias_sites);
    if (!c.bias_lower_sites.empty()) h.words("cull_bias_lower", c.bias_lower_sites);
    h.words("cull_range", c.range_sites);
    h.words("cull_a1", c.a1_sites);
    h.words("cull_screen_x", c.screen_x_sites);
    h.words("cull_slti", c.slti_sites);
    h.words("cull_slti_lower", c.slti_lower_sites);
    h.words("cull_bltz", c.bltz_sites);
    h.words("cull_negsub", c.negsub_sites);
    h.words("cull_vxrange", c.vxrange_sites);
    h.words("cull_depth", c.depth_sites);
    h.words("cull_plane_nx", c.plane_nx_sites);
    h.words("cull_xclip_load", c.xclip_load_sites);
    h.words("cull_nclip_keep", c.nclip_keep_sites);
    h.words("cull_nclip_exact", c.nclip_exact_sites);
    h.words("cull_branch_keep", c.branch_keep_sites);
    h.words("cull_w_imms", c.screen_w_imms);
    h.words("cull_h_imms", c.screen_h_imms);
    h.words("backdrop_x", c.backdrop_x_sites);
    h.words("backdrop_unsquash", c.backdrop_unsquash_funcs);
    if (!c.bgez_sites.empty()) h.words("cull_bgez", c.bgez_sites);
    const uint32_t clip_width = c.clip_edge_width != 0    ? static_cast<uint32_t>(c.clip_edge_width)
                                : !c.screen_w_imms.empty() ? c.screen_w_imms.front()
                                                           : 320u;
    if (!c.clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", c.clip_edge_x_load_sites);
        h.u32(clip_width);
    }
    if (!c.sxy_read_sites.empty()) {
        h.words("cull_sxy_read", c.sxy_read_sites);
        h.u32(clip_width);
    }
    if (!c.netplay_local_viewport_width_sites.empty())
        h.words("local_viewport_width", c.netplay_local_viewport_width_sites);
    h.label("flags");
    h.flag(c.auto_screen_x);
    h.flag(c.auto_backdrop);
    h.u32(c.bg2d_init_func);
    h.u32(c.cull_guard_pixels);
    h.u32(c.activation_guard_pixels);
    h.records("signed_x_bounds", c.signed_x_bound_sites, [](const auto& s) { return std::make_pair(s.address, s.expected); },
              [&](const auto& s) {
                  h.u32(s.address);
                  h.u32(s.expected);
              });
    h.records("cull_keep", c.cull_keep_sites,
              [](const auto& s) { return std::make_tuple(s.address, s.expected, static_cast<uint32_t>(s.result)); },
              [&](const auto& s) {
                  h.u32(s.address);
                  h.u32(s.expected);
                  h.u32(static_cast<uint32_t>(s.result));
              });
    if (!c.sxy_cull_sites.empty())
        h.records("cull_sxy", c.sxy_cull_sites, [](const auto& s) { return s.fold_addresses.front(); },
                  [&](const auto& s) {
                      h.u32(s.vertex_count);
                      for (size_t i = 0; i < s.fold_addresses.size(); ++i) {
                          h.u32(s.fold_addresses[i]);
                          h.u32(s.fold_expected[i]);
                          h.u32(s.vertex_regs[i]);
                      }
                      h.u32(s.consumer_address);
                      h.u32(s.consumer_expected);
                  });
    if (!c.cull_scale_sites.empty())
        h.records("cull_scale", c.cull_scale_sites, [](const auto& s) { return s.address; }, [&](const auto& s) {
            h.u32(s.address);
            h.u32(s.expected);
            h.u32(s.operand);
            h.u32(static_cast<uint32_t>(s.half_extent));
        });
    h.records("cull_angle", c.angle_sites, [](const auto& s) { return std::make_pair(s.address, s.expected); },
              [&](const auto& s) {
                  h.u32(s.address);
                  h.u32(s.expected);
              });
    h.records("aspect_cone", c.aspect_cone_sites, [](const auto& s) { return std::make_pair(s.address, s.expected); },
              [&](const auto& s) {
                  h.u32(s.address);
                  h.u32(s.expected);
                  h.u32(static_cast<uint32_t>(s.cosine_threshold));
                  h.u32(s.object_reg);
                  h.u32(s.x_reg);
                  h.u32(s.z_reg);
                  h.u32(s.y_reg);
                  h.flag(s.queue_guard);
              });
    h.u32(c.aspect_cone_forward_addr);
    if (c.aspect_cone_forward_offsets != std::array<uint32_t, 3>{0, 2, 4}) {
        for (uint8_t b : {0x53, 0x49, 0x58, 0x41}) h.byte(b);  // "SIXA"
        for (uint32_t v : c.aspect_cone_forward_offsets) h.u32(v);
    }
    for (uint32_t v : {c.aspect_cone_object_type_offset, c.aspect_cone_object_reg, c.aspect_cone_x_reg,
                       c.aspect_cone_z_reg, c.aspect_cone_y_reg, c.aspect_cone_hysteresis_pixels,
                       c.aspect_cone_queue_reserve})
        h.u32(v);
    for (const auto* triple : {&c.aspect_cone_queue_count_addrs, &c.aspect_cone_queue_capacities,
                               &c.aspect_cone_queue_type_masks})
        for (uint32_t v : *triple) h.u32(v);
    h.records("instruction_patches", c.patches,
              [](const auto& p) { return std::make_tuple(p.address & kSegmentMask, p.expected, p.replacement); },
              [&](const auto& p) {
                  h.u32(p.address & kSegmentMask);
                  h.u32(p.expected);
                  h.u32(p.replacement);
              });
    h.label("load_charge_batch");
    h.flag(c.load_charge_batch);
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.count(batch.size());
    for (uint32_t v : batch) h.u32(v);
    return h.value();
}

}  // namespace VexlanV4
