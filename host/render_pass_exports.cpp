// Title code and mods built outside the executable call the render-pass, motion, projection and pose functions; hardly
// anything inside calls them, so nothing would pull them out of the renderer's library. This table keeps them linked
// (and, with the executable's exported symbols, reachable).
#include "render/gl_pass.h"
#include "render/psx_openxr.h"
#include "render/render_pass.h"
#include "render/render_pass_motion.h"
#include "render/render_pass_plan.h"
#include "render/render_pass_projection.h"
#include "render/stereo_shed_policy.h"

extern "C" {
__attribute__((used)) const void* const g_render_pass_exports[] = {
    reinterpret_cast<const void*>(psx_mod_render_pass_status),
    reinterpret_cast<const void*>(psx_mod_render_local_view_status),
    reinterpret_cast<const void*>(psx_mod_render_pass),
    reinterpret_cast<const void*>(psx_mod_run_guest_span),
    reinterpret_cast<const void*>(psx_mod_set_render_pass_netplay),
    reinterpret_cast<const void*>(psx_mod_local_view_scope),
    reinterpret_cast<const void*>(psx_mod_render_stereo),
    reinterpret_cast<const void*>(psx_mod_render_capture_rgba_pair),
    reinterpret_cast<const void*>(render_pass_plan_phases),
    reinterpret_cast<const void*>(stereo_shed_policy_init),
    reinterpret_cast<const void*>(psx_motion_set_create),
    reinterpret_cast<const void*>(psx_projection_create),
    reinterpret_cast<const void*>(vr_pose_to_view),
    reinterpret_cast<const void*>(psx_openxr_enable),
    reinterpret_cast<const void*>(psx_mod_openxr_enable),
    reinterpret_cast<const void*>(psx_mod_openxr_recenter),
    reinterpret_cast<const void*>(psx_mod_openxr_quad),
    reinterpret_cast<const void*>(psx_mod_openxr_surface),
    reinterpret_cast<const void*>(psx_mod_openxr_native_surface),
    reinterpret_cast<const void*>(psx_mod_openxr_begin),
    reinterpret_cast<const void*>(psx_mod_openxr_view),
    reinterpret_cast<const void*>(psx_mod_openxr_input),
    reinterpret_cast<const void*>(psx_mod_openxr_hands),
    reinterpret_cast<const void*>(psx_mod_openxr_end),
};
}
