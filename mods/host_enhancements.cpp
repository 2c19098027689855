#include "mods/host_enhancements.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/config_loader.h"

namespace {

PsxHostEnhRequests requests;
uint32_t requested_lines = 0;
void (*live_applier)(void) = nullptr;
int (*resolution_applier)(void) = nullptr;

struct Word {
    const char* text;
    int32_t value;
};

template <size_t N>
int32_t lookup(const char* text, const Word (&words)[N], int32_t fallback) {
    if (!text) return fallback;
    for (const Word& w : words)
        if (std::strcmp(text, w.text) == 0) return w.value;
    return fallback;
}

// strtol over the whole text (leading blanks and a sign allowed), taken as a 32-bit value.
bool whole_integer(const char* text, int32_t& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    value = static_cast<int32_t>(number);
    return true;
}

const PsxIrPreset* find_preset(const char* text, bool fold_case) {
    for (const PsxIrPreset& preset : k_psx_ir_presets) {
        const char* a = text;
        const char* b = preset.key;
        while (*a && *b) {
            const char c = fold_case && *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
            if (c != *b) break;
            ++a;
            ++b;
        }
        if (!*a && !*b) return &preset;
    }
    return nullptr;
}

}  // namespace

extern "C" {

void psx_host_enh_reset(void) { std::memset(&requests, 0, sizeof requests); }

void psx_host_enh_requests(PsxHostEnhRequests* out) {
    if (out) *out = requests;
}

void psx_host_enh_request_crt(int32_t screen, int32_t scanlines, int32_t strength) {
    requests.crt_set = 1;
    requests.crt_screen = screen;
    requests.crt_scanlines = scanlines;
    requests.crt_strength = strength;
}

void psx_host_enh_request_image(int32_t smoothing, int32_t texture_filter, int32_t fmv_filter) {
    requests.image_set = 1;
    requests.image_smoothing = smoothing;
    requests.image_texture_filter = texture_filter;
    requests.image_fmv_filter = fmv_filter;
    requests.image_dithering = -1;
    requests.image_upscaler = -1;
    requests.image_fsr_sharpness = 90;
}

void psx_host_enh_request_image_dithering(int32_t value) {
    requests.image_dithering = value >= 0 && value <= 2 ? value : -1;
}

void psx_host_enh_request_image_upscaler(int32_t upscaler, int32_t sharpness) {
    requests.image_upscaler = static_cast<uint32_t>(upscaler) <= 1 ? upscaler : -1;
    requests.image_fsr_sharpness = static_cast<uint32_t>(sharpness) <= 100 ? sharpness : 90;
}

void psx_host_enh_request_audio(void) { requests.audio_enhanced = 1; }

void psx_host_enh_request_rewind(int32_t depth, int32_t interval) {
    requests.rewind_set = 1;
    requests.rewind_depth = depth;
    requests.rewind_interval = interval;
}

void psx_host_enh_request_resolution(int32_t value) {
    requests.resolution_set = 1;
    requests.resolution = value;
}

void psx_host_enh_request_resolution_options(int32_t minimum, int32_t supersample, int32_t dynamic_mode) {
    requests.resolution_minimum = minimum;
    requests.resolution_supersample = supersample;
    requests.resolution_dynamic = dynamic_mode;
}

void psx_host_enh_request_post(int32_t antialiasing, int32_t bloom, int32_t bloom_strength, int32_t shader,
                               const char* path) {
    requests.post_set = 1;
    requests.post_antialiasing = antialiasing;
    requests.post_bloom = bloom;
    requests.post_bloom_strength = bloom_strength;
    requests.post_shader = shader;
    const size_t length = path ? strnlen(path, sizeof requests.post_shader_path - 1) : 0;
    if (length) std::memcpy(requests.post_shader_path, path, length);
    requests.post_shader_path[length] = '\0';
}

void psx_host_enh_set_live_applier(void (*fn)(void)) { live_applier = fn; }

int psx_host_enh_apply_live(void) {
    if (!live_applier) return 0;
    live_applier();
    return 1;
}

void psx_host_enh_set_resolution_applier(int (*fn)(void)) { resolution_applier = fn; }

int psx_host_enh_apply_resolution_live(void) { return resolution_applier && resolution_applier() ? 1 : 0; }

int psx_mod_set_internal_resolution(uint32_t lines) {
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    requested_lines = lines;
    return 1;
}

uint32_t psx_mod_internal_resolution_request(void) { return requested_lines; }

void psx_mod_internal_resolution_reset(void) { requested_lines = 0; }

int32_t psx_host_enh_parse_screen_kind(const char* text) {
    static const Word words[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_tristate(const char* text) {
    static const Word words[] = {{"on", 1}, {"off", 0}};
    return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_strength(const char* text) {
    int32_t value = 0;
    return whole_integer(text, value) && value >= 1 && value <= 100 ? value : 50;
}

int32_t psx_host_enh_parse_smoothing(const char* text) {
    static const Word words[] = {{"smooth", 1}, {"sharp", 0}};
    return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_dithering(const char* text) {
    static const Word words[] = {{"off", 0}, {"native", 1}, {"fine", 2}};
    return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_upscaler(const char* text) {
    static const Word words[] = {{"off", 0}, {"fsr1", 1}};
    return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_fsr_sharpness(const char* text) {
    int32_t value = 0;
    return whole_integer(text, value) && value >= 0 && value <= 100 ? value : 90;
}

int32_t psx_host_enh_parse_texture_filter(const char* text) {
    static const Word words[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
    return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_fmv_filter(const char* text) {
    static const Word words[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_rewind_depth(const char* text) {
    int32_t value = 0;
    return whole_integer(text, value) && (value == 50 || value == 100 || value == 150 || value == 200) ? value : 50;
}

int32_t psx_host_enh_parse_rewind_interval(const char* text) {
    int32_t value = 0;
    return whole_integer(text, value) && (value == 1 || value == 4 || value == 8 || value == 12) ? value : 15;
}

int32_t psx_host_enh_parse_internal_resolution(const char* text) {
    if (!text) return -104;
    if (std::strcmp(text, "default") == 0) return 0;
    const PsxIrPreset* preset = find_preset(text, false);
    return preset ? preset->value : -104;
}

int32_t psx_host_enh_parse_resolution_min(const char* text) {
    if (!text || !*text) return 0;
    if (const PsxIrPreset* preset = find_preset(text, true))
        return std::strcmp(preset->key, "auto") == 0 ? 0 : preset->value;
    long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + (*c - '0');
        if (value > 8640) return 0;
    }
    return value >= 2 ? static_cast<int32_t>(value) : 0;
}

int32_t psx_host_enh_parse_supersample(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(number >= 1.0 && number <= 4.0)) return 0;
    return static_cast<int32_t>(number * 1000.0 + 0.5);
}

int32_t psx_host_enh_parse_post_aa(const char* text) {
    static const Word words[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
    return lookup(text, words, -1);
}

}  // extern "C"
