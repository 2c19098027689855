/* Screen colour tables: every 15-bit PS1 colour mapped to the 8-bit sRGB (or Display P3) a given television would
 * show: the screen's gamma, gain and black lift, its phosphor primaries converted through CIE XYZ to the host's
 * primaries, then the sRGB transfer curve. Self-contained. C and C++. */
#ifndef VEXLAN_HW_COLOR_LUT_H
#define VEXLAN_HW_COLOR_LUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { SCREEN_KIND_RAW = 0, SCREEN_KIND_CRT = 1, SCREEN_KIND_COMPOSITE = 2, SCREEN_KIND_TRINITRON = 3 };
enum { COLOR_LUT_TARGET_SRGB = 0, COLOR_LUT_TARGET_DISPLAY_P3 = 1 };

typedef struct ColorLutParams {
    int kind;
    double strength; /* negative = the kind's default */
    int target;      /* 1 = Display P3, anything else sRGB */
} ColorLutParams;

/* One allocation of 32768 x 3 + 1 bytes: entry i (red bits 0-4, green 5-9, blue 10-14) is red, green, blue at
 * offset 3i; the last byte is the pass-through flag. The caller owns it. */
typedef struct ColorLut {
    uint8_t rgb[32768 * 3];
    uint8_t passthrough;
} ColorLut;

/* CIE xy chromaticities of three primaries and the white point. */
typedef struct ColorChromaticities {
    double rx, ry, gx, gy, bx, by, wx, wy;
} ColorChromaticities;

int screen_kind_from_name(const char* name, int* kind); /* exact, case-sensitive; 0 leaves kind untouched */
ColorLut* color_lut_create(const ColorLutParams* params); /* null params or kind 0: pass-through; null on failure */
void color_lut_destroy(ColorLut* table);
int color_lut_is_passthrough(const ColorLut* table); /* 0 for a null table */
void color_lut_map555(const ColorLut* table, uint32_t colour, uint8_t* r, uint8_t* g, uint8_t* b);

/* 3 x 3 inverse by adjugate and determinant; 0 (out untouched) when singular. */
int mat_inverse(const double m[3][3], double out[3][3]);
/* RGB-to-XYZ matrix of the given primaries and white. */
void rgb_to_xyz(const ColorChromaticities* c, double out[3][3]);

#ifdef __cplusplus
}
#endif

#endif
