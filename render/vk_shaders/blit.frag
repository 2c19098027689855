#version 450
layout(set = 0, binding = 0) uniform sampler2D src;
layout(location = 0) out vec4 o_colour;
layout(push_constant) uniform Push {
    float bias; int mode; int set_mask; int divisor; ivec2 offset; int pad0; int pad1; ivec4 dst;
} pc;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) / pc.divisor + pc.offset;
    vec4 t = texelFetch(src, p, 0);
    bool mask = t.a >= 0.5;
    if (pc.mode == 1 && mask) discard;
    if (pc.mode == 2 && !mask) discard;
    o_colour = vec4(t.rgb, (mask || pc.set_mask != 0) ? 1.0 : 0.0);
}
