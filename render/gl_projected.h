// Projected triangles: textured triangles with homogeneous vertices (x·w, y·w, w, u, v, r, g, b), clipped in
// homogeneous space before they are drawn with exact screen positions and perspective weights.
#pragma once

namespace glr {

constexpr int kProjValues = 8;      // values of one projected vertex
constexpr int kProjMaxVertices = 8;  // a triangle clipped by five planes

// Clips the triangle against w >= 1 and the bounds left <= x/w <= right, top <= y/w <= bottom (Sutherland-Hodgman,
// every value interpolated linearly); returns the vertices of the polygon left (fewer than 3: nothing to draw).
int projected_clip(const double in[3][kProjValues], double left, double right, double top, double bottom,
                   double out[kProjMaxVertices][kProjValues]);

}  // namespace glr
