// Screen colour tables.
#include "hw/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr ColorChromaticities kSmpteC = {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329};
constexpr ColorChromaticities kTrinitron = {0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329};
constexpr ColorChromaticities kSrgb = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
constexpr ColorChromaticities kDisplayP3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

struct Tone {
    double gamma, gain, lift;
};

Tone tone_for(int kind, double strength) {
    auto strength_gamma = [&](double fallback) {
        if (strength < 0.0) return fallback;
        return strength > 1.0 ? 2.8 : 2.4 + 0.4 * strength;
    };
    switch (kind) {
        case SCREEN_KIND_CRT: return {strength_gamma(2.4), 0.92, 0.004};
        case SCREEN_KIND_COMPOSITE: return {strength_gamma(2.5), 0.9, 0.012};
        default: return {2.35, 0.95, 0.002};  // trinitron: strength ignored
    }
}

void mat_mul(const double a[3][3], const double b[3][3], double out[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

uint8_t encode_srgb(double v, double lift) {
    double x = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    double y = lift + (1.0 - lift) * x;
    double e = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
    if (e < 0.0) return 0;
    if (e > 1.0) return 255;
    return (uint8_t)(int)(255.0 * e + 0.5);
}

void fill_passthrough(ColorLut* t) {
    t->passthrough = 1;
    for (uint32_t i = 0; i < 32768; ++i) {
        uint32_t c5[3] = {i & 31, (i >> 5) & 31, (i >> 10) & 31};
        for (int ch = 0; ch < 3; ++ch) t->rgb[3 * i + ch] = (uint8_t)((c5[ch] << 3) | (c5[ch] >> 2));
    }
}

void fill_screen(ColorLut* t, const ColorLutParams& p) {
    t->passthrough = 0;
    double source[3][3], target[3][3], target_inv[3][3], m[3][3];
    rgb_to_xyz(p.kind == SCREEN_KIND_TRINITRON ? &kTrinitron : &kSmpteC, source);
    rgb_to_xyz(p.target == COLOR_LUT_TARGET_DISPLAY_P3 ? &kDisplayP3 : &kSrgb, target);
    mat_inverse(target, target_inv);
    mat_mul(target_inv, source, m);  // both share D65: no chromatic adaptation
    const Tone tone = tone_for(p.kind, p.strength);
    double linear[32];
    for (int c = 0; c < 32; ++c) linear[c] = std::fmin(std::pow(c / 31.0, tone.gamma) * tone.gain, 1.0);
    for (uint32_t i = 0; i < 32768; ++i) {
        double rgb[3] = {linear[i & 31], linear[(i >> 5) & 31], linear[(i >> 10) & 31]};
        for (int ch = 0; ch < 3; ++ch) {
            double v = m[ch][0] * rgb[0] + m[ch][1] * rgb[1] + m[ch][2] * rgb[2];
            t->rgb[3 * i + ch] = encode_srgb(v, tone.lift);
        }
    }
}

}  // namespace

extern "C" {

int screen_kind_from_name(const char* name, int* kind) {
    if (!name || !kind) return 0;
    static const char* const kNames[] = {"raw", "crt", "composite", "trinitron"};
    for (int k = 0; k < 4; ++k) {
        if (std::strcmp(name, kNames[k]) == 0) {
            *kind = k;
            return 1;
        }
    }
    return 0;
}

ColorLut* color_lut_create(const ColorLutParams* params) {
    ColorLut* table = static_cast<ColorLut*>(std::malloc(sizeof(ColorLut)));
    if (!table) return nullptr;
    if (!params || params->kind < SCREEN_KIND_CRT || params->kind > SCREEN_KIND_TRINITRON)
        fill_passthrough(table);
    else
        fill_screen(table, *params);
    return table;
}

void color_lut_destroy(ColorLut* table) { std::free(table); }

int color_lut_is_passthrough(const ColorLut* table) { return table ? table->passthrough : 0; }

void color_lut_map555(const ColorLut* table, uint32_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
    const uint8_t* e = table->rgb + 3 * (colour & 0x7FFF);
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

int mat_inverse(const double m[3][3], double out[3][3]) {
    double cof[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int r0 = (i + 1) % 3, r1 = (i + 2) % 3, c0 = (j + 1) % 3, c1 = (j + 2) % 3;
            cof[i][j] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
        }
    double det = m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2];
    if (det == 0.0) return 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = cof[j][i] / det;  // adjugate = transposed cofactors
    return 1;
}

void rgb_to_xyz(const ColorChromaticities* c, double out[3][3]) {
    const double xy[3][2] = {{c->rx, c->ry}, {c->gx, c->gy}, {c->bx, c->by}};
    double p[3][3];
    for (int j = 0; j < 3; ++j) {
        p[0][j] = xy[j][0] / xy[j][1];
        p[1][j] = 1.0;
        p[2][j] = (1.0 - xy[j][0] - xy[j][1]) / xy[j][1];
    }
    const double white[3] = {c->wx / c->wy, 1.0, (1.0 - c->wx - c->wy) / c->wy};
    double p_inv[3][3];
    double s[3] = {1.0, 1.0, 1.0};
    if (mat_inverse(p, p_inv))
        for (int i = 0; i < 3; ++i) s[i] = p_inv[i][0] * white[0] + p_inv[i][1] * white[1] + p_inv[i][2] * white[2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = p[i][j] * s[j];
}

}  // extern "C"
