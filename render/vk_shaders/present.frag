#version 450
layout(set = 0, binding = 0) uniform sampler2D src;
layout(location = 0) in vec2 v_t;
layout(location = 0) out vec4 o_colour;
layout(push_constant) uniform Push { vec4 rect; } pc;  // left, top, right, bottom in 0..1
void main() { o_colour = vec4(texture(src, mix(pc.rect.xy, pc.rect.zw, v_t)).rgb, 1.0); }
