// Texture-pack install check: finds the DuckStation-format pack for a game in a folder the player chose and proves
// that every replacement image in it decodes at a consistent scale.
#pragma once
#include <cstddef>

extern "C" {
// 1 when a pack was validated, its absolute folder then in pack_path; a one-line status text for the player in
// every case.
int gpu_hd_textures_validate_install(const char* selected, const char* game_id, char* pack_path,
                                     size_t pack_path_size, char* status, size_t status_size);
}
