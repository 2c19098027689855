// The widescreen projection refresh shared by the frontend's per-vblank work and the headless runner.
#include "hw/gpu/widescreen/ws_projection_refresh.h"

#include <algorithm>

#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "runtime/cpu/gte/gte_projection.h"

int32_t ws_projection_mode_for(int32_t num, int32_t den, int32_t native_wide) {
    if (3 * int64_t(num) == 4 * int64_t(den)) return 0;
    if (native_wide) return 2;
    return gpu_ws_local_view_only() ? 0 : 1;
}

void ws_projection_refresh(WsProjectionState& st, const WsProjectionInputs& in) {
    if (st.engaged && !in.game_started) {
        st.engaged = 0;
        st.mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, in.anchor_addr, 0, 0);
    }
    const double scale = in.fov_scale;
    if (scale > 0.0 && scale != 1.0)
        gte_set_fov_scale(1000, std::max(1, int32_t(scale * 1000.0 + 0.5)));
    else
        gte_set_fov_scale(1, 1);
    if (!st.engaged) return;
    const int32_t num = in.aspect_num > 0 ? in.aspect_num : 4, den = in.aspect_den > 0 ? in.aspect_den : 3;
    const int32_t mode = ws_projection_mode_for(num, den, in.native_wide);
    if (mode == st.mode && num == st.num && den == st.den) return;
    st.mode = mode;
    st.num = num;
    st.den = den;
    // Only projection widescreen squeezes in the geometry engine; native-wide widens the surface instead.
    if (mode == 1)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, in.anchor_addr, in.hud_sprt, mode);
}

void ws_projection_vblank(WsProjectionState& st, const WsProjectionInputs& in) {
    if (!st.engaged && in.game_started) {
        st.engaged = 1;
        st.mode = -1;
    }
    ws_projection_refresh(st, in);
}
