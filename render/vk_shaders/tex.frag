#version 450
// Texels come from the 16-bit VRAM words: 4-bit and 8-bit indices through a CLUT row, or 15-bit direct colour.
layout(set = 0, binding = 0) uniform usampler2D raw_vram;
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 1) smooth in vec2 v_uvp;
layout(location = 2) noperspective in vec4 v_colour;
layout(location = 3) flat in ivec4 v_page_clut;
layout(location = 4) flat in ivec4 v_depth_raw_persp;
layout(location = 5) flat in ivec4 v_limits;
layout(location = 0) out vec4 o_colour;
layout(push_constant) uniform Push {
    float bias; float shift; float half_width; int pass; int mask_set; int filter_on; int pad0; int pad1;
    ivec4 window;
} pc;

uint word_at(int x, int y) { return texelFetch(raw_vram, ivec2(x & 1023, y & 511), 0).r; }

uint texel(int iu, int iv) {
    int u = iu & 255, v = iv & 255;
    if (pc.window.x != 0 || pc.window.y != 0) {
        u = (u & ~(pc.window.x * 8)) | ((pc.window.z & pc.window.x) * 8);
        v = (v & ~(pc.window.y * 8)) | ((pc.window.w & pc.window.y) * 8);
    } else {
        u = clamp(u, v_limits.x, v_limits.z);
        v = clamp(v, v_limits.y, v_limits.w);
    }
    int px = v_page_clut.x, py = v_page_clut.y, cx = v_page_clut.z, cy = v_page_clut.w;
    int depth = v_depth_raw_persp.x;
    if (depth == 0) {
        uint w = word_at(px + (u >> 2), py + v);
        uint index = (w >> uint((u & 3) * 4)) & 15u;
        return word_at(cx + int(index), cy);
    }
    if (depth == 1) {
        uint w = word_at(px + (u >> 1), py + v);
        uint index = (w >> uint((u & 1) * 8)) & 255u;
        return word_at(cx + int(index), cy);
    }
    return word_at(px + u, py + v);
}

vec3 colour_of(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) / 31.0; }

void main() {
    vec2 uv = v_depth_raw_persp.z != 0 ? v_uvp : v_uv;
    vec3 colour;
    float stp;
    if (pc.filter_on == 0) {
        uint t = texel(int(floor(uv.x)), int(floor(uv.y)));
        if (t == 0u) discard;
        colour = colour_of(t);
        stp = float(t >> 15);
    } else {
        vec2 p = uv + pc.bias;
        ivec2 i = ivec2(floor(p));
        vec2 d = p - vec2(i) - 0.5;
        ivec2 s = ivec2(d.x < 0.0 ? -1 : 1, d.y < 0.0 ? -1 : 1);
        vec2 a = abs(d);
        uint t00 = texel(i.x, i.y);
        if (t00 == 0u) discard;
        uint t10 = texel(i.x + s.x, i.y), t01 = texel(i.x, i.y + s.y), t11 = texel(i.x + s.x, i.y + s.y);
        float w00 = (1.0 - a.x) * (1.0 - a.y);
        float w10 = t10 == 0u ? 0.0 : a.x * (1.0 - a.y);
        float w01 = t01 == 0u ? 0.0 : (1.0 - a.x) * a.y;
        float w11 = t11 == 0u ? 0.0 : a.x * a.y;
        float sum = w00 + w10 + w01 + w11;
        colour = (colour_of(t00) * w00 + colour_of(t10) * w10 + colour_of(t01) * w01 + colour_of(t11) * w11) / sum;
        float bits = (float(t00 >> 15) * w00 + float(t10 >> 15) * w10 + float(t01 >> 15) * w01 + float(t11 >> 15) * w11) / sum;
        stp = bits >= 0.5 ? 1.0 : 0.0;
    }
    if (pc.pass == 1 && stp == 1.0) discard;
    if (pc.pass == 2 && stp == 0.0) discard;
    if (v_depth_raw_persp.y == 0) colour = clamp(colour * v_colour.rgb * 2.0, 0.0, 1.0);
    o_colour = vec4(colour, (stp == 1.0 || pc.mask_set != 0) ? 1.0 : 0.0);
}
