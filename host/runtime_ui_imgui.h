// The settings menu drawn with Dear ImGui into the current ImGui frame: a centred window with a header, the section
// list and the current section's page (side by side on wide windows), a footer with hints, the status text and a
// "Resume" button, and a toast window. Works with mouse or touch as well as with the model's input codes. The
// caller owns the ImGui context, the frame and the graphics back end.
#pragma once
#include <cstdint>

#include "host/korvi/korvi_runtime_ui.h"

// The colours and metrics of the menu, by palette. Colours are red, green, blue, alpha.
struct RuntimeUiTheme {
    float window_bg[4], surface[4], panel[4], hover[4], button[4], selection[4], border[4], accent_alt[4], active[4],
        on_accent[4], accent[4], text[4], text_dim[4], green[4], amber[4], cyan[4], shadow[4];
    float space_xs, space_s, space_m, space_l, rounding_s, rounding_l, row_height, font_size;
    float metrics[3];
    int32_t flag;
};

// Fills the whole record for the palette a system name selects ("psx" and the like; unknown or null: the fallback).
RuntimeUiTheme* runtime_ui_theme_by_name(RuntimeUiTheme* theme, const char* name);

extern "C" void korvi_runtime_ui_render_imgui(KorviRuntimeUi* menu);
