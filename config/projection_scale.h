// The field-of-view scale of a game's configuration: `[video] fov_scale` in game.toml.
#pragma once

// The configured scale, or 1.0 when the key is absent; any error (unreadable file, bad type, out of range) writes
// one warning line to standard error and also gives 1.0.
double psx_projection_scale_load_config(const char* path);

// A scale given as text (PSX_GTE_FOV_SCALE): a decimal number with nothing but white space after it, finite, above 0
// and at most 8. False (and *out untouched) otherwise or for a missing text or out pointer.
bool psx_projection_scale_parse(const char* text, double* out);
