// Texture banks: host images a title plugin defines by number and names from GPU packets it writes into registered
// guest arenas, for the renderer to draw in place of the guest's texture.
#pragma once
#include <stdint.h>

extern "C" {

int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels);
int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count);
void psx_mod_set_texture_bank_resolver(void (*resolver)(uint32_t bank));
void psx_mod_set_texture_bank_batching(int on);
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);
int mod_texture_banks_begin_session(int drop);
int mod_texture_banks_reset_session(void);

const uint16_t* mod_texture_bank_pixels(uint32_t bank, uint32_t* width, uint32_t* height);
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_transparency);
uint32_t mod_texture_packet_bank(uint32_t address, const uint32_t* words, uint32_t count);
int mod_texture_packet_precision(uint32_t address, float weights[3], float coordinates[6]);

// The renderer drops its uploaded copies of banks [first, first + count) through this (none installed: nothing kept).
void mod_texture_banks_set_forget_hook(void (*forget)(uint32_t first, uint32_t count));
}
