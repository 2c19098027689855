// An OpenXR eye pose as the geometry engine's fixed-point view, and as a camera placement in game units. OpenXR's
// axes (y up, -z forward) become the PlayStation's (y down, z forward) through S = diag(1, -1, -1).
#include <cmath>

#include "render/psx_openxr.h"

namespace {

using Mat = double[9];

bool quat_matrix(const double* q, double* m) {
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(q[i])) return false;
    const double len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (len2 < 0.5 || len2 > 1.5) return false;
    const double n = std::sqrt(len2);
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 9; ++i) m[i] = r[i];
    return true;
}

bool finite3(const double* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// S * A^T * B * S, and S * A^T * v.
void flipped_product(const double* a, const double* b, double* out) {
    static const double s[3] = {1, -1, -1};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += a[3 * k + r] * b[3 * k + c];
            out[3 * r + c] = s[r] * sum * s[c];
        }
}

void flipped_apply(const double* a, const double* v, double* out) {
    static const double s[3] = {1, -1, -1};
    for (int r = 0; r < 3; ++r) out[r] = s[r] * (a[r] * v[0] + a[3 + r] * v[1] + a[6 + r] * v[2]);
}

int32_t round_away(double v) { return static_cast<int32_t>(std::round(v)); }

bool units_ok(double u) { return std::isfinite(u) && u >= 1.0 && u <= 65536.0; }

}  // namespace

extern "C" {

int vr_pose_to_view(const double eye_orientation[4], const double eye_position[3], const double origin_orientation[4],
                    const double origin_position[3], const double fov[4], uint32_t width, double u, uint32_t height,
                    PsxOpenXrView* out) {
    Mat e, o;
    if (!out || !eye_orientation || !eye_position || !origin_orientation || !origin_position || !fov) return 0;
    if (!quat_matrix(eye_orientation, e) || !quat_matrix(origin_orientation, o) || !units_ok(u)) return 0;
    if (height < 1 || height > 512 || width < 1 || width > 1024) return 0;
    if (!finite3(eye_position) || !finite3(origin_position)) return 0;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(fov[i]) || std::fabs(fov[i]) >= 1.56) return 0;
    const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    if (tr - tl <= 0.05 || tu - td <= 0.05) return 0;
    PsxOpenXrView v{};
    flipped_product(e, o, v.rotation_d);
    const double d[3] = {origin_position[0] - eye_position[0], origin_position[1] - eye_position[1],
                         origin_position[2] - eye_position[2]};
    flipped_apply(e, d, v.translation_d);
    for (int i = 0; i < 3; ++i) {
        v.translation_d[i] *= u;
        if (std::fabs(v.translation_d[i]) > 65536.0) return 0;
    }
    const double fx = width / (tr - tl), fy = height / (tu - td);
    const double projection[4] = {fx, fy, -tl * fx - width / 2.0, tu * fy - height / 2.0};
    for (double p : projection)
        if (!std::isfinite(p) || std::fabs(p) > 32767.0) return 0;
    for (int i = 0; i < 9; ++i) v.rotation[i] = round_away(4096.0 * v.rotation_d[i]);
    for (int i = 0; i < 3; ++i) v.translation[i] = round_away(v.translation_d[i]);
    for (int i = 0; i < 4; ++i) v.projection[i] = round_away(65536.0 * projection[i]);
    v.size = sizeof(PsxOpenXrView);
    v.marker0 = 1;
    v.marker1 = 1;
    *out = v;
    return 1;
}

int vr_pose_to_transform(const double eye_orientation[4], const double eye_position[3],
                         const double origin_orientation[4], const double origin_position[3], double rotation_out[9],
                         double translation_out[3], double u) {
    Mat e, o;
    if (!rotation_out || !translation_out || !eye_orientation || !eye_position || !origin_orientation ||
        !origin_position)
        return 0;
    if (!quat_matrix(eye_orientation, e) || !quat_matrix(origin_orientation, o) || !units_ok(u)) return 0;
    if (!finite3(eye_position) || !finite3(origin_position)) return 0;
    double rotation[9], translation[3];
    flipped_product(o, e, rotation);
    const double d[3] = {eye_position[0] - origin_position[0], eye_position[1] - origin_position[1],
                         eye_position[2] - origin_position[2]};
    flipped_apply(o, d, translation);
    for (int i = 0; i < 3; ++i) {
        translation[i] *= u;
        if (std::fabs(translation[i]) > 65536.0) return 0;
    }
    for (int i = 0; i < 9; ++i) rotation_out[i] = rotation[i];
    for (int i = 0; i < 3; ++i) translation_out[i] = translation[i];
    return 1;
}

}  // extern "C"
