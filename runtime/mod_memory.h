/* Mod memory arenas: the 1 MiB mod arena at physical 0x1F000000 (handed out as 0x9F000000 + offset) and the
 * 8 MiB GPU-DMA window at physical 0x00800000 (handed out as 0x80800000 + offset). Both are bump allocators, emptied
 * only as a whole; their used parts are guest memory, carried by snapshots and journalled by render passes. */
#ifndef VEXLAN_RUNTIME_MOD_MEMORY_H
#define VEXLAN_RUNTIME_MOD_MEMORY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_MOD_MEMORY_BYTES 0x100000u
#define PSX_MOD_GPU_DMA_BYTES 0x800000u

extern uint32_t mod_memory_used;
extern uint32_t mod_gpu_dma_memory_used;

/* Allocation: guest address, or 0 when refused (size 0, align not a power of two or above 4096, no room). */
uint32_t psx_mod_memory_alloc(uint32_t size, uint32_t align);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t size, uint32_t align);

/* Window queries. */
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
uint32_t psx_gpu_packet_key(uint32_t address);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length);
int psx_mod_write_gpu_draw_memory(uint32_t address, const void* source, uint32_t length);

/* Sessions. */
int psx_mod_memory_begin_session(int reset);
int psx_mod_memory_reset_session(void);

/* Snapshot section 17. */
uint32_t psx_mod_memory_snapshot_bytes(void);
uint32_t psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(uint8_t* buffer);
int psx_mod_memory_snapshot_validate(const uint8_t* buffer, uint32_t size);
int psx_mod_memory_snapshot_read(const uint8_t* buffer, uint32_t size);

/* Render passes: journal pages before a write (base: a region's host base; first_bit: 0 arena, 256 window). */
int rp_mod_journal(uint8_t* base, uint32_t first_bit, uint32_t offset, uint32_t length);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);

/* The bus's view: host pointer to the `width` bytes at physical address p when all of them lie in the used part of
 * the arena or the window, else null. */
uint8_t* psx_mod_region_bytes(uint32_t p, uint32_t width);
/* Journals the pages of such an access for the running render pass; 0 when the journal cannot grow. */
int psx_mod_render_pass_journal(uint32_t p, uint32_t width);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
