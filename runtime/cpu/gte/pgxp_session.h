/* Session arming of the precision features: the player's settings, the environment overrides and what an enabled
 * mod asked for, combined once at session start. */
#ifndef VEXLAN_HW_PGXP_SESSION_H
#define VEXLAN_HW_PGXP_SESSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PgxpSessionConfig {
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t cpu_mode;
    float tolerance;
    int32_t position_fallback;
    int32_t tolerance_given;
    int32_t fallback_given;
    int32_t preserve_projection;
    int32_t mod_only;
    int32_t culling_blocked;
} PgxpSessionConfig;

typedef struct PgxpSessionReport {
    int32_t setting_geometry, setting_texturing, setting_cpu_mode;
    int32_t override_geometry, override_texturing, override_cpu_mode, override_culling; /* -1 unset, 0, 1 */
    int32_t mod_requested, mod_cpu_mode, mod_culling;
    int32_t mod_only, culling_blocked;
    int32_t corrections_set, mod_geometry, mod_texturing;
} PgxpSessionReport;

typedef struct PgxpSessionResult {
    int32_t geometry_correction, texture_correction, cpu_mode, culling;
} PgxpSessionResult;

PgxpSessionResult psx_pgxp_session_arm(const PgxpSessionConfig* config, PgxpSessionReport* report);
void psx_pgxp_session_request_corrections(int geometry, int texturing);
void psx_pgxp_session_reset(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
