// Stand-ins for the services the built-in feature plugins call; weak, so the real modules replace them.
#include "fake_mod_plugin_services.h"

#include <cstdint>
#include <cstring>
#include <fmt/format.h>

#include "test_support.h"

namespace vexlan_fake {
PluginServicesSpy plugin_services;
std::map<std::string, OptionChangedFn>& option_changed_callbacks() {
    static std::map<std::string, OptionChangedFn> callbacks;
    return callbacks;
}
}  // namespace vexlan_fake

namespace {

int deliver(const std::string& key, char* dst, uint32_t dst_len) {
    if (dst && dst_len) dst[0] = '\0';
    const auto found = vexlan_fake::plugin_services.values.find(key);
    if (!dst || found == vexlan_fake::plugin_services.values.end() || found->second.empty() ||
        found->second.size() + 1 > dst_len)
        return 0;
    std::memcpy(dst, found->second.c_str(), found->second.size() + 1);
    return 1;
}

int record(const std::string& call) {
    vexlan_fake::plugin_services.calls.push_back(call);
    return 1;
}

}  // namespace

extern "C" {
VEXLAN_FAKE int psx_mod_option_value(const char* package, const char* feature, const char* option, char* dst,
                                     uint32_t dst_len) {
    return deliver(std::string(package) + "/" + feature + "/" + option, dst, dst_len);
}
VEXLAN_FAKE int psx_mod_current_option_value(const char* option, char* dst, uint32_t dst_len) {
    return deliver(std::string("@/") + option, dst, dst_len);
}
VEXLAN_FAKE int psx_mod_current_resource_path(const char* id, char* dst, uint32_t dst_len) {
    return deliver(std::string("@resource/") + id, dst, dst_len);
}
VEXLAN_FAKE int psx_mod_register_option_changed_plugin(const char* plugin_id, int (*fn)(const char*, const char*)) {
    if (!plugin_id || !*plugin_id || !fn) return 0;
    vexlan_fake::option_changed_callbacks()[plugin_id] = fn;
    return 1;
}
VEXLAN_FAKE int psx_mod_set_hd_texture_pack(const char* id, int replacements, int dumping) {
    return record("hd_texture_pack " + std::string(id) + " " + std::to_string(replacements) + " " + std::to_string(dumping));
}
VEXLAN_FAKE int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    return record("load_acceleration " + std::to_string(multiplier) + " " + std::to_string(release_frames));
}
VEXLAN_FAKE int psx_mod_set_disc_speed(uint32_t factor, uint32_t budget) {
    return record("disc_speed " + std::to_string(factor) + " " + std::to_string(budget));
}
VEXLAN_FAKE int psx_mod_set_bezel_artwork(const char* path) { return record(std::string("bezel ") + path); }
// The front end's temporal-blending setters, with its ranges.
VEXLAN_FAKE int psx_mod_set_frame_interpolation(uint32_t fps) {
    return record("frame_interpolation " + std::to_string(fps)) && (fps == 0 || (fps >= 60 && fps <= 1000));
}
VEXLAN_FAKE int psx_mod_set_frame_interpolation_blend(uint32_t mode) {
    return record("interpolation_blend " + std::to_string(mode)) && mode <= 2;
}
VEXLAN_FAKE int psx_mod_set_frame_interpolation_source(uint32_t source) {
    return record("interpolation_source " + std::to_string(source)) && source <= 1;
}
VEXLAN_FAKE int psx_mod_game_started(void) { return vexlan_fake::plugin_services.game_started; }
VEXLAN_FAKE uint32_t psx_mod_read_word(uint32_t address) {
    const auto found = vexlan_fake::plugin_services.guest_words.find(address);
    return found == vexlan_fake::plugin_services.guest_words.end() ? 0 : found->second;
}
VEXLAN_FAKE uint32_t psx_mod_read_byte(uint32_t address) {
    return (psx_mod_read_word(address & ~3u) >> (8 * (address & 3))) & 0xFF;
}
VEXLAN_FAKE uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t) {
    const uint32_t address = vexlan_fake::plugin_services.next_gpu_dma;
    vexlan_fake::plugin_services.next_gpu_dma += (size + 15) & ~15u;
    return address;
}
VEXLAN_FAKE void psx_mod_write_byte(uint32_t address, uint8_t value) {
    record(fmt::format("write_byte {:x} {}", address, value));
}
VEXLAN_FAKE void psx_mod_write_half(uint32_t address, uint16_t value) {
    record(fmt::format("write_half {:x} {:x}", address, value));
}
VEXLAN_FAKE int psx_mod_set_fixed_display_aspect(uint32_t width, uint32_t height) {
    return record("fixed_aspect " + std::to_string(width) + " " + std::to_string(height));
}
VEXLAN_FAKE int psx_mod_set_adaptive_display_aspect(uint32_t max_width, uint32_t max_height) {
    return record("adaptive_aspect " + std::to_string(max_width) + " " + std::to_string(max_height));
}
VEXLAN_FAKE int debug_server_request(int enable) { return record("debug_server " + std::to_string(enable)); }
}
