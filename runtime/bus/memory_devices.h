/* What the memory bus calls in other modules: the devices behind the I/O routing table, the clock, the interrupt
 * controller and the diagnostic/trace hooks. Internal to the bus (runtime/memory*.cpp); other modules declare these
 * in their own headers. */
#ifndef VEXLAN_RUNTIME_MEMORY_DEVICES_H
#define VEXLAN_RUNTIME_MEMORY_DEVICES_H

#include <stdint.h>

#include "runtime/exec/dispatch.h"
#include "runtime/bus/dma.h"
#include "runtime/psx_cycle_scale.h"
#include "runtime/psx_cycles.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/bus/memory.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Devices behind the I/O routing table (the DMA controller's are in runtime/bus/dma.h) ---- */
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_tick(int32_t n);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
uint8_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint8_t value);
uint32_t gpu_read_gpuread(void);
uint32_t gpu_read_gpustat(void);
void gpu_set_gp0_source(uint32_t address);
void gpu_write_gp0(uint32_t value);
void gpu_write_gp1(uint32_t value);
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value, int32_t width);
void pgxp_invalidate_word(uint32_t address);

/* The I/O routing calls the devices through this table so that a test can observe the routing; by default it holds
 * the device functions above. */
typedef struct MemoryDeviceOps {
    uint32_t (*sio_read)(uint32_t address);
    void (*sio_write)(uint32_t address, uint32_t value);
    void (*sio_tick)(int32_t n);
    uint32_t (*dma_read)(uint32_t address);
    void (*dma_write)(uint32_t address, uint32_t value);
    void (*dma_write_masked)(uint32_t address, uint32_t value, uint32_t mask);
    uint32_t (*timers_read)(uint32_t address);
    void (*timers_write)(uint32_t address, uint32_t value);
    uint8_t (*cdrom_read)(uint32_t address);
    void (*cdrom_write)(uint32_t address, uint8_t value);
    uint32_t (*gpu_read_gpuread)(void);
    uint32_t (*gpu_read_gpustat)(void);
    void (*gpu_set_gp0_source)(uint32_t address);
    void (*gpu_write_gp0)(uint32_t value);
    void (*gpu_write_gp1)(uint32_t value);
    uint32_t (*mdec_read)(uint32_t address);
    void (*mdec_write)(uint32_t address, uint32_t value);
    uint16_t (*spu_read)(uint32_t address);
    void (*spu_write)(uint32_t address, uint32_t value, int32_t width);
} MemoryDeviceOps;

/* Installs a routing table (null: the device functions). */
void memory_set_device_ops(const MemoryDeviceOps* ops);

/* ---- Interrupt controller ---- */
void psx_irq_refresh_cause_ip2(void);
int32_t psx_get_in_exception(void);

/* ---- Render passes ---- */
extern int32_t g_psx_render_pass_active;
int32_t render_pass_mmio_read_allowed(uint32_t address, uint32_t width);
int32_t render_pass_store_to(RenderPassMemView* view, uint32_t address, uint32_t value, uint32_t width);

/* ---- Load/store shadow trace and data-shard recorder ---- */
extern int32_t g_ls_mode;
extern int32_t g_ls_suppress_record;
extern int32_t g_ls_replay_active;
uint32_t ls_read_hook(uint32_t address, uint8_t tag, uint32_t value);
void ls_write_hook(uint32_t address, uint8_t tag, uint32_t value);
void ls_shadow_record_unreplayable(void);
extern int32_t g_ds_recording;
void ds_note_read(uint32_t address, uint32_t count);
void ds_note_write(uint32_t address, uint32_t count);
void ds_note_dma_write(void);

/* ---- Overlay loader ---- */
extern void (*g_overlay_flush_pending_cycles)(void);
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t address, uint32_t width);
void overlay_loader_resync_validation_after_restore(void);

/* ---- Debug server, game-started mark, frontend, mod runtime ---- */
extern int32_t g_ram_read_watch_active;
extern uint32_t g_debug_last_store_pc;
extern CPUState* debug_cpu_ptr;
void debug_server_trace_ram_read_watch(uint32_t address, uint32_t value);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint32_t width);
void parity_trace_note_write(uint32_t address, uint32_t width, uint32_t writer_pc);
void card_data_writes_check(uint32_t address, uint32_t value, uint32_t width);
int32_t card_data_writes_armed(void);
int fntrace_is_game_started(void);
extern uint64_t s_frame_count;
int psx_mod_host_output_scope(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
