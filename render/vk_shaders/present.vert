#version 450
// One triangle over the whole viewport; t runs from 0 to 1 across it.
layout(location = 0) out vec2 v_t;
void main() {
    vec2 t = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    v_t = t;
    gl_Position = vec4(2.0 * t - 1.0, 0.0, 1.0);
}
