// The render pose's state; the perspective transform (runtime/cpu/gte/gte.cpp) applies it.
#include "runtime/cpu/gte/gte_render_pose.h"

#include <cstring>

#include "runtime/cpu/gte/gte.h"

static_assert(sizeof(GteRenderPose) == 176, "the pose record crosses the exported interface");

namespace {

struct RenderPoseState {
    GteRenderPose pose;
    int32_t view[3];
    int rotate;  // size non-zero and rotation not the identity
};

RenderPoseState s_pose;

bool identity(const int32_t r[9]) {
    for (int i = 0; i < 9; ++i)
        if (r[i] != (i % 4 == 0 ? 4096 : 0)) return false;
    return true;
}

}  // namespace

extern "C" {

void gte_render_pose_set(const GteRenderPose* pose) {
    if (!pose) return;
    s_pose.pose = *pose;
    s_pose.rotate = pose->size != 0 && !identity(pose->rotation);
    std::memcpy(s_pose.view, pose->view, sizeof s_pose.view);
    Vexlan::GTE::gte_plain_gates_changed();
}

void gte_render_pose_get(GteRenderPose* pose) {
    if (pose) *pose = s_pose.pose;
}

void gte_render_view_set(const GteRenderView* view) {
    if (!view) return;
    const int32_t v[3] = {view->x, view->y, view->z};
    std::memcpy(s_pose.view, v, sizeof v);
    std::memcpy(s_pose.pose.view, v, sizeof v);
    Vexlan::GTE::gte_plain_gates_changed();
}

void gte_render_view_get(GteRenderView* view) {
    if (view) *view = GteRenderView{s_pose.view[0], s_pose.view[1], s_pose.view[2]};
}

const GteRenderPose* gte_render_pose_current(void) { return &s_pose.pose; }

const int32_t* gte_render_pose_view(void) { return s_pose.view; }

int gte_render_pose_rotates(void) { return s_pose.rotate; }

int gte_render_pose_neutral(void) {
    return !s_pose.rotate && !s_pose.pose.projection && !(s_pose.view[0] | s_pose.view[1] | s_pose.view[2]);
}

}  // extern "C"
