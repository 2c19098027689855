#version 450
// Two triangles over the destination rectangle, in native VRAM pixels.
layout(push_constant) uniform Push {
    float bias; int mode; int set_mask; int divisor; ivec2 offset; int pad0; int pad1; ivec4 dst;
} pc;
void main() {
    const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
    vec2 c = corners[gl_VertexIndex];
    vec2 pos = mix(vec2(pc.dst.xy), vec2(pc.dst.zw), c);
    gl_Position = vec4((pos.x + pc.bias) / 512.0 - 1.0, (pos.y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
}
