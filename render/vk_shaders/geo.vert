#version 450
// Untextured primitives: positions in VRAM pixels, colour with the mask bit in alpha.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_colour;
layout(location = 0) noperspective out vec4 v_colour;
layout(push_constant) uniform Push { float bias; float shift; float half_width; } pc;
void main() {
    gl_Position = vec4((in_pos.x + pc.bias + pc.shift) / pc.half_width - 1.0, (in_pos.y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
    v_colour = in_colour;
}
