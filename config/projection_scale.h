// The field-of-view scale of a game's configuration: `[video] fov_scale` in game.toml.
#pragma once

// The configured scale, or 1.0 when the key is absent; any error (unreadable file, bad type, out of range) writes
// one warning line to standard error and also gives 1.0.
double psx_projection_scale_load_config(const char* path);
