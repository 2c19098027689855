#version 450
// Drawn VRAM at the internal scale back into 16-bit words: the top-left sample of each pixel's block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform sampler2D vram_image;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D raw_vram;
layout(push_constant) uniform Push { int scale; int x0; int y0; } pc;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.x0, pc.y0);
    if (p.x >= 1024 || p.y >= 512) return;
    vec4 t = texelFetch(vram_image, p * pc.scale, 0);
    uvec3 c = uvec3(fma(t.rgb, vec3(255.0), vec3(0.5))) >> 3u;
    uint word = c.r | (c.g << 5u) | (c.b << 10u);
    if (t.a >= 0.5) word |= 0x8000u;
    imageStore(raw_vram, p, uvec4(word, 0u, 0u, 0u));
}
