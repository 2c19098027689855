/* Main RAM geometry: 2 MiB (retail) or 8 MiB (development units, requested by a mod plugin). */
#ifndef VEXLAN_RUNTIME_PSX_RAM_GEOMETRY_H
#define VEXLAN_RUNTIME_PSX_RAM_GEOMETRY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records a request for 8 MiB (flag non-zero) or 2 MiB; returns 1. Takes effect at the next memory_init. */
int psx_mod_set_main_ram_8mb(int flag);
/* Clears the request (back to 2 MiB). */
void psx_ram_reset_size_request(void);
/* Sets g_psx_ram_size and g_psx_ram_mask from the request; memory_init calls it. */
void psx_ram_apply_size_request(void);
/* 1 when more than 2 MiB are active. */
int psx_ram_8mb_active(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
