// The netplay local viewport of a split-screen title: each player of a match sees a local view of the shared
// picture, at the display aspect the title's options ask for. Main thread only, at session start.
#pragma once
#include <cstdint>
#include <string>

// The title's options (game.toml [netplay]): mode 1 when each player sees a local viewport ("vertical_split"), the
// viewport drawn by the projection widescreen rather than native-wide, and the aspect option 0..4.
struct NetplayViewportOptions {
    int32_t mode = 0;
    int32_t projection = 0;
    int32_t aspect_option = 0;
};
// "16:9" 1, "21:9" 2, "adaptive" 3, "fixed" 4, anything else 0.
int32_t netplay_viewport_aspect_option(const std::string& text);
void netplay_viewport_set_options(const std::string& viewport, const std::string& aspect, const std::string& renderer);
const NetplayViewportOptions& netplay_viewport_options(void);

// Off unless netplay is on with a local viewport and an aspect option; else on for the local player's port, with
// the display aspect of the option: 16:9; 21:9; 16:9 widening up to 21:9; 21:9 when the display is 21:9, else 16:9.
void apply_netplay_local_viewport_aspect(int netplay);
