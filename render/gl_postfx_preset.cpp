// Post-effect presets: parser of the "pfx 1" format, the built-in presets and shaders, the five stage records,
// the user preset selection and the live uniforms.
#include "render/gl_postfx_preset.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/gl_internal.h"

namespace {

// ---- built-in shader bodies (inside of a GLSL 3.30 fragment shader; the renderer adds the declarations) ----

const char* const kRcas = R"(
// Contrast-adaptive sharpening: the cross neighbours get a negative lobe, limited so that the result stays inside
// the neighbourhood's range (no ringing), scaled by the sharpness constant.
void main() {
    ivec2 p = clamp(ivec2(gl_FragCoord.xy) - u_org, ivec2(0), ivec2(u_size) - 1);
    ivec2 hi = ivec2(u_size) - 1;
    vec3 b = texelFetch(u_tex, clamp(p + ivec2(0, 1), ivec2(0), hi), 0).rgb;
    vec3 d = texelFetch(u_tex, clamp(p + ivec2(-1, 0), ivec2(0), hi), 0).rgb;
    vec3 e = texelFetch(u_tex, p, 0).rgb;
    vec3 f = texelFetch(u_tex, clamp(p + ivec2(1, 0), ivec2(0), hi), 0).rgb;
    vec3 h = texelFetch(u_tex, clamp(p + ivec2(0, -1), ivec2(0), hi), 0).rgb;
    vec3 mn4 = min(min(b, d), min(f, h)), mx4 = max(max(b, d), max(f, h));
    vec3 hit_min = min(mn4, e) / max(4.0 * mx4, vec3(1e-5));
    vec3 hit_max = (1.0 - max(mx4, e)) / min(4.0 * min(mn4, e) - 4.0, vec3(-1e-5));
    vec3 l = max(-hit_min, hit_max);
    float lobe = max(-(0.25 - 1.0 / 16.0), min(max(l.r, max(l.g, l.b)), 0.0)) * u_con;
    o = vec4(clamp((lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0), 0.0, 1.0), 1.0);
}
)";

const char* const kFxaa = R"(
// Edge anti-aliasing on luma: blend along the direction of least luma change where the local contrast is high.
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
void main() {
    vec2 uv = v_uv;
    vec3 m = texture(u_tex, uv).rgb;
    float lm = luma(m);
    float ln = luma(texture(u_tex, uv + vec2(0.0, u_rcp.y)).rgb), ls = luma(texture(u_tex, uv - vec2(0.0, u_rcp.y)).rgb);
    float le = luma(texture(u_tex, uv + vec2(u_rcp.x, 0.0)).rgb), lw = luma(texture(u_tex, uv - vec2(u_rcp.x, 0.0)).rgb);
    float range = max(max(max(ln, ls), max(le, lw)), lm) - min(min(min(ln, ls), min(le, lw)), lm);
    float threshold = u_quality > 0.5 ? 0.0625 : 0.125;
    if (range < threshold) { o = vec4(m, 1.0); return; }
    vec2 dir = abs(ln + ls - 2.0 * lm) >= abs(le + lw - 2.0 * lm) ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);
    float taps = u_quality > 0.5 ? 2.0 : 1.0;
    vec3 sum = m;
    for (float i = 1.0; i <= taps; i += 1.0)
        sum += texture(u_tex, uv + dir * i * 0.5).rgb + texture(u_tex, uv - dir * i * 0.5).rgb;
    o = vec4(sum / (1.0 + 2.0 * taps), 1.0);
}
)";

const char* const kBloomBright = R"(
// What glows: the masked part of the picture above the threshold, with a soft knee below it.
void main() {
    vec2 q = 0.25 / u_size;
    float m = 0.25 * (texture(u_mask, v_uv + vec2(-q.x, -q.y)).r + texture(u_mask, v_uv + vec2(q.x, -q.y)).r +
                      texture(u_mask, v_uv + vec2(-q.x, q.y)).r + texture(u_mask, v_uv + vec2(q.x, q.y)).r);
    vec3 c = texture(u_tex, v_uv).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 1e-5);
    o = vec4(c * max(s, l - u_thr) / max(l, 1e-4), 1.0);
}
)";

const char* const kBlur = R"(
// Nine-tap Gaussian along u_dir (in texels of this pass's input) in five linear taps.
void main() {
    vec2 step = u_dir * u_rcp;
    vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;
    c += (texture(u_tex, v_uv + step * 1.3846154).rgb + texture(u_tex, v_uv - step * 1.3846154).rgb) * 0.3162162;
    c += (texture(u_tex, v_uv + step * 3.2307692).rgb + texture(u_tex, v_uv - step * 3.2307692).rgb) * 0.0702703;
    o = vec4(c, 1.0);
}
)";

const char* const kBloomComposite = R"(
// The glow, screen-blended over the picture by the pass's blend, only where the mask selects the primitive.
void main() {
    ivec2 p = clamp(ivec2(gl_FragCoord.xy) - u_org, ivec2(0), ivec2(u_size) - 1);
    if (texelFetch(u_mask, p, 0).r < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

struct BuiltinShader {
    const char* name;
    const char* body;
};
const BuiltinShader kBuiltinShaders[] = {{"fsr_rcas", kRcas},
                                         {"fxaa", kFxaa},
                                         {"bloom_bright", kBloomBright},
                                         {"blur", kBlur},
                                         {"bloom_composite", kBloomComposite}};

struct BuiltinPreset {
    const char* name;
    const char* text;
};
const BuiltinPreset kBuiltinPresets[] = {
    {"fsr_rcas", "pfx 1\npass rcas\nshader builtin:fsr_rcas\ninput u_tex source\nfilter nearest\n"
                 "uniform u_con 0.87055056\n"},
    {"fxaa", "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 0\n"},
    {"fxaa_hq", "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 1\n"},
    {"bloom",
     "pfx 1\n"
     "pass bright\nshader builtin:bloom_bright\ninput u_tex source_down\ninput u_mask mask\nscale 0.25\n"
     "format rgba16f\ngenerated reuse\nuniform u_thr 0.55\n"
     "pass h1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
     "uniform u_dir 1 0\n"
     "pass v1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
     "uniform u_dir 0 1\n"
     "pass h2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
     "uniform u_dir 2 0\n"
     "pass v2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
     "uniform u_dir 0 2\n"
     "pass h3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
     "uniform u_dir 3 0\n"
     "pass v3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
     "uniform u_dir 0 3\n"
     "pass composite\nshader builtin:bloom_composite\ninput u_bloom previous\ninput u_mask mask\nblend screen\n"
     "uniform u_strength 1.0\n"},
};

char* heap_copy(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void copy_cut(char* dst, size_t cap, const char* src) {
    std::snprintf(dst, cap, "%s", src);
}

// "line %d: message", the message cut to 199 characters; returns 0 for the caller's failure path.
int pfx_fail(char* err, size_t size, int line, const char* fmt, ...) {
    char message[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    if (err && size) std::snprintf(err, size, "line %d: %s", line, message);
    return 0;
}

// The tokens of one line: runs of characters up to a blank, CR, LF or "#" (which ends the line's content).
struct LineTokens {
    std::string tokens[8];
    int count = 0;
};
LineTokens tokenize(const char* line, size_t len) {
    LineTokens t;
    size_t i = 0;
    while (i < len && t.count < 8) {
        while (i < len && (line[i] == ' ' || line[i] == '\t')) i++;
        if (i >= len || line[i] == '#' || line[i] == '\r') break;
        const size_t start = i;
        while (i < len && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') i++;
        t.tokens[t.count++] = std::string(line + start, i - start);
        if (i < len && line[i] == '#') break;
    }
    return t;
}

std::string cut(const std::string& s, size_t keep) { return s.size() > keep ? s.substr(0, keep) : s; }

bool whole_float(const std::string& token, float* out) {
    if (token.empty()) return false;
    char* end = nullptr;
    const float v = std::strtof(token.c_str(), &end);
    if (!end || *end) return false;
    *out = v;
    return true;
}

void reset_pass(PfxPass* p) {
    std::memset(p, 0, sizeof *p);
    p->scale = 1.0f;
}

}  // namespace

extern "C" {

void pfx_chain_free(PfxChain* chain) {
    if (!chain) return;
    for (int i = 0; i < PFX_MAX_PASSES; i++) {
        std::free(chain->passes[i].shader);
        chain->passes[i].shader = nullptr;
    }
    chain->pass_count = 0;
}

int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* loader_context,
                    PfxChain* out, char* err, size_t err_size) {
    if (!out) return 0;
    pfx_chain_free(out);
    std::memset(out, 0, sizeof *out);
    copy_cut(out->name, sizeof out->name, name ? name : "");
    if (err && err_size) err[0] = 0;
    if (!loader) loader = pfx_builtin_only;
    const char* p = text ? text : "";
    int line = 0;
    bool header = false;
    auto fail = [&](const char* fmt, auto... args) {
        pfx_fail(err, err_size, line, fmt, args...);
        pfx_chain_free(out);
        return 0;
    };
    while (*p) {
        const char* nl = std::strchr(p, '\n');
        const size_t len = nl ? size_t(nl - p) : std::strlen(p);
        line++;
        const LineTokens t = tokenize(p, len);
        p += len + (nl ? 1 : 0);
        if (t.count == 0) continue;
        if (!header) {
            if (t.count < 2 || t.tokens[0] != "pfx" || cut(t.tokens[1], 15) != "1")
                return fail("expected 'pfx 1' first");
            header = true;
            continue;
        }
        const std::string word = cut(t.tokens[0], 31);
        const std::string a1 = t.count > 1 ? t.tokens[1] : "", a2 = t.count > 2 ? t.tokens[2] : "";
        if (word == "pass") {
            if (out->pass_count >= PFX_MAX_PASSES) return fail("more than %d passes", PFX_MAX_PASSES);
            if (t.count < 2) return fail("pass needs a name");
            const std::string pass_name = cut(a1, 31);
            for (int i = 0; i < out->pass_count; i++)
                if (pass_name == out->passes[i].name) return fail("duplicate pass '%s'", pass_name.c_str());
            PfxPass* pass = &out->passes[out->pass_count++];
            reset_pass(pass);
            copy_cut(pass->name, sizeof pass->name, pass_name.c_str());
            continue;
        }
        if (out->pass_count == 0) return fail("'%s' outside a pass", word.c_str());
        PfxPass* pass = &out->passes[out->pass_count - 1];
        const int index = out->pass_count - 1;
        if (word == "shader") {
            if (t.count < 2) return fail("shader needs an argument");
            char message[256] = {};
            char* body = loader(cut(a1, 511).c_str(), loader_context ? loader_context : "", message, sizeof message);
            if (!body) return fail("%s", message);
            std::free(pass->shader);
            pass->shader = body;
        } else if (word == "input") {
            if (pass->input_count >= PFX_MAX_INPUTS) return fail("more than %d inputs", PFX_MAX_INPUTS);
            if (t.count < 3) return fail("input <sampler> <source>");
            const std::string source = cut(a2, 31);
            int code;
            if (source == "source") code = PFX_SRC_SOURCE;
            else if (source == "source_down") code = PFX_SRC_SOURCE_DOWN;
            else if (source == "mask") code = PFX_SRC_MASK, out->reads_mask = 1;
            else if (source == "depth") code = PFX_SRC_DEPTH, out->reads_depth = 1;
            else if (source == "history") code = PFX_SRC_HISTORY;
            else if (source == "previous") {
                if (index == 0) return fail("the first pass has no previous");
                code = index - 1;
            } else {
                code = -100;
                for (int i = 0; i < index; i++)
                    if (source == out->passes[i].name) code = i;
                if (code == -100)
                    return fail("unknown input '%s' (source, mask, depth, history, previous or an earlier pass)",
                                source.c_str());
            }
            PfxInput& in = pass->inputs[pass->input_count++];
            copy_cut(in.sampler, sizeof in.sampler, cut(a1, 31).c_str());
            in.source = code;
        } else if (word == "scale") {
            const float v = t.count > 1 ? std::strtof(cut(a1, 31).c_str(), nullptr) : 0.0f;
            if (!(v > 0.0f && v <= 4.0f)) return fail("scale must be in (0, 4]");
            pass->scale = v;
        } else if (word == "format") {
            const std::string v = cut(a1, 15);
            if (v == "rgba8") pass->format = 0;
            else if (v == "rgba16f") pass->format = 1;
            else return fail("format must be rgba8 or rgba16f");
        } else if (word == "filter") {
            const std::string v = cut(a1, 15);
            if (v == "linear") pass->filter = 0;
            else if (v == "nearest") pass->filter = 1;
            else return fail("filter must be linear or nearest");
        } else if (word == "blend") {
            const std::string v = cut(a1, 15);
            if (v == "replace") pass->blend = 0;
            else if (v == "screen") pass->blend = 1;
            else return fail("blend must be replace or screen");
        } else if (word == "generated") {
            const std::string v = cut(a1, 15);
            if (v == "run") pass->generated = 0;
            else if (v == "reuse") pass->generated = 1;
            else return fail("generated must be reuse or run");
        } else if (word == "uniform") {
            if (pass->uniform_count >= PFX_MAX_UNIFORMS) return fail("more than %d uniforms", PFX_MAX_UNIFORMS);
            if (t.count < 2) return fail("uniform needs a name");
            PfxUniform u{};
            copy_cut(u.name, sizeof u.name, cut(a1, 31).c_str());
            for (int k = 2; k < t.count && u.count < 4; k++) {
                const std::string number = cut(t.tokens[k], 31);
                if (!whole_float(number, &u.values[u.count])) return fail("bad number '%s'", number.c_str());
                u.count++;
            }
            if (u.count < 1) return fail("uniform '%s' needs 1..4 values", u.name);
            pass->uniforms[pass->uniform_count++] = u;
        } else {
            return fail("unknown directive '%s'", word.c_str());
        }
    }
    if (!header) return fail("empty preset");
    if (out->pass_count == 0) return fail("no passes");
    for (int i = 0; i < out->pass_count; i++) {
        if (!out->passes[i].shader) {
            if (err && err_size) std::snprintf(err, err_size, "pass '%s' has no shader", out->passes[i].name);
            pfx_chain_free(out);
            return 0;
        }
    }
    for (int i = 0; i + 1 < out->pass_count; i++) {
        if (out->passes[i].blend) {
            if (err && err_size)
                std::snprintf(err, err_size, "pass '%s': only the last pass may blend", out->passes[i].name);
            pfx_chain_free(out);
            return 0;
        }
    }
    // The last pass draws the final picture into the window.
    out->passes[out->pass_count - 1].scale = 1.0f;
    out->passes[out->pass_count - 1].generated = 0;
    return 1;
}

const char* pfx_builtin_shader(const char* name) {
    if (!name) return nullptr;
    for (const BuiltinShader& s : kBuiltinShaders)
        if (!std::strcmp(s.name, name)) return s.body;
    return nullptr;
}

char* pfx_builtin_only(const char* reference, const char*, char* err, size_t err_size) {
    static const char kPrefix[] = "builtin:";
    if (std::strncmp(reference, kPrefix, sizeof kPrefix - 1) != 0) {
        std::snprintf(err, err_size, "built-in presets take built-in shaders only: '%s'", reference);
        return nullptr;
    }
    const char* body = pfx_builtin_shader(reference + sizeof kPrefix - 1);
    if (!body) {
        std::snprintf(err, err_size, "unknown built-in shader '%s'", reference + sizeof kPrefix - 1);
        return nullptr;
    }
    char* copy = heap_copy(body);
    if (!copy) std::snprintf(err, err_size, "out of memory");
    return copy;
}

char* pfx_read_file(const char* path, char* err, size_t err_size) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::snprintf(err, err_size, "cannot open '%s'", path);
        return nullptr;
    }
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
        if (text.size() > 1048576) {
            std::fclose(f);
            std::snprintf(err, err_size, "'%s' too large", path);
            return nullptr;
        }
    }
    std::fclose(f);
    char* copy = heap_copy(text.c_str());
    if (!copy) std::snprintf(err, err_size, "out of memory");
    return copy;
}

char* pfx_file_loader(const char* reference, const char* folder, char* err, size_t err_size) {
    if (!std::strncmp(reference, "builtin:", 8)) return pfx_builtin_only(reference, folder, err, err_size);
    char path[1024];
    if (reference[0] == '/' || !folder || !folder[0])
        std::snprintf(path, sizeof path, "%s", reference);
    else
        std::snprintf(path, sizeof path, "%s/%s", folder, reference);
    return pfx_read_file(path, err, err_size);
}

int pfx_chain_load_file(const char* path, PfxChain* out, char* err, size_t err_size) {
    if (!out) return 0;
    pfx_chain_free(out);
    std::memset(out, 0, sizeof *out);
    char* text = pfx_read_file(path, err, err_size);
    if (!text) return 0;
    char folder[1024] = {};
    if (const char* slash = std::strrchr(path, '/')) {
        const size_t n = std::min<size_t>(size_t(slash - path), sizeof folder - 1);
        std::memcpy(folder, path, n);
    }
    const int ok = pfx_chain_parse(text, path, pfx_file_loader, folder, out, err, err_size);
    std::free(text);
    return ok;
}

int pfx_chain_builtin(const char* preset, PfxChain* out, char* err, size_t err_size) {
    for (const BuiltinPreset& p : kBuiltinPresets)
        if (preset && !std::strcmp(p.name, preset))
            return pfx_chain_parse(p.text, p.name, pfx_builtin_only, "", out, err, err_size);
    if (out) {
        pfx_chain_free(out);
        std::memset(out, 0, sizeof *out);
    }
    std::snprintf(err, err_size, "unknown preset '%s'", preset ? preset : "");
    return 0;
}

int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, float x, float y, float z, float w) {
    if (!chain || !name) return 0;
    const float values[4] = {x, y, z, w};
    const int n = count < 4 ? count : 4;
    int changed = 0;
    for (int i = 0; i < chain->pass_count; i++)
        for (int k = 0; k < chain->passes[i].uniform_count; k++) {
            PfxUniform& u = chain->passes[i].uniforms[k];
            if (std::strcmp(u.name, name)) continue;
            u.count = n;
            for (int j = 0; j < n; j++) u.values[j] = values[j];
            changed++;
        }
    return changed;
}

}  // extern "C"

// ---- live uniforms, stages and the user preset ----

namespace {

struct LiveUniform {
    char name[32];
    float values[4];
};
LiveUniform s_pfx_live[16];
int s_pfx_nlive;
std::atomic_flag s_pfx_live_lock = ATOMIC_FLAG_INIT;

struct LiveLock {
    LiveLock() {
        while (s_pfx_live_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~LiveLock() { s_pfx_live_lock.clear(std::memory_order_release); }
};

struct Stage {
    PfxChain chain;
    int loaded, failed;
};
Stage s_pfx[5];
const char* const kStagePresets[5] = {"fsr_rcas", "bloom", nullptr, "fxaa", "fxaa_hq"};
char s_pfx_user_path[1024];
int s_pfx_user_env;
char s_pfx_user_status[192];

void json_string(std::string& out, const char* text) {
    out += '"';
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        if (*c == '"' || *c == '\\') {
            out += '\\';
            out += char(*c);
        } else if (*c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", *c);
            out += esc;
        } else {
            out += char(*c);
        }
    }
    out += '"';
}

}  // namespace

// The GL objects of a stage belong to the post-processing presenter; it drops them when the user preset changes.
void pfx_stage_release_gl(int stage);

extern "C" {

void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w) {
    if (!name || !name[0] || std::strlen(name) > 31) return;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w)) return;
    LiveLock lock;
    for (int i = 0; i < s_pfx_nlive; i++) {
        if (std::strcmp(s_pfx_live[i].name, name)) continue;
        s_pfx_live[i].values[0] = x, s_pfx_live[i].values[1] = y, s_pfx_live[i].values[2] = z,
        s_pfx_live[i].values[3] = w;
        return;
    }
    if (s_pfx_nlive >= 16) return;
    LiveUniform& e = s_pfx_live[s_pfx_nlive++];
    copy_cut(e.name, sizeof e.name, name);
    e.values[0] = x, e.values[1] = y, e.values[2] = z, e.values[3] = w;
}

int pfx_live_uniform(const char* name, float out[4]) {
    LiveLock lock;
    for (int i = 0; i < s_pfx_nlive; i++) {
        if (std::strcmp(s_pfx_live[i].name, name)) continue;
        std::memcpy(out, s_pfx_live[i].values, sizeof s_pfx_live[i].values);
        return 1;
    }
    return 0;
}

int pfx_stage_load(int stage) {
    if (stage < 0 || stage > 4) return 0;
    Stage& s = s_pfx[stage];
    if (s.failed) return 0;
    if (s.loaded) return 1;
    char err[256] = {};
    int ok;
    if (stage == PFX_STAGE_USER) {
        ok = pfx_chain_load_file(s_pfx_user_path, &s.chain, err, sizeof err);
        if (!ok) {
            std::printf("vexlan: post effect '%s' not loaded: %s\n", s_pfx_user_path, err);
            std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: %.178s", err);
        }
    } else {
        ok = pfx_chain_builtin(kStagePresets[stage], &s.chain, err, sizeof err);
        if (!ok) std::printf("vexlan: post effect '%s' not loaded: %s\n", "built-in", err);
    }
    if (!ok) {
        s.failed = 1;
        return 0;
    }
    s.loaded = 1;
    if (stage == PFX_STAGE_USER) {
        std::printf("vexlan: post shader '%s' (%d passes%s)\n", s_pfx_user_path, s.chain.pass_count,
                    s.chain.reads_mask ? ", mask" : "");
        std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "parsed: %d passes", s.chain.pass_count);
    }
    return 1;
}

const PfxChain* pfx_stage_chain(int stage) {
    if (stage < 0 || stage > 4 || !s_pfx[stage].loaded || s_pfx[stage].failed) return nullptr;
    return &s_pfx[stage].chain;
}

int pfx_user_path_set(void) { return s_pfx_user_path[0] != 0; }

void gl_renderer_set_post_shader(const char* path) {
    glr::gl_rth_acquire("post_shader");
    // The environment's choice, once adopted, holds for the run; adopting it drops what the settings had loaded.
    bool adopt = false;
    if (!s_pfx_user_env) {
        if (const char* env = std::getenv("PSX_POST_SHADER")) {
            path = env;
            s_pfx_user_env = 1;
            adopt = true;
        }
    }
    if (!s_pfx_user_env || adopt) {
        pfx_stage_release_gl(PFX_STAGE_USER);
        pfx_chain_free(&s_pfx[PFX_STAGE_USER].chain);
        s_pfx[PFX_STAGE_USER].loaded = s_pfx[PFX_STAGE_USER].failed = 0;
        copy_cut(s_pfx_user_path, sizeof s_pfx_user_path, path ? path : "");
    }
    if (s_pfx_user_path[0]) pfx_stage_load(PFX_STAGE_USER);
}

int gl_renderer_post_shader_loaded(void) {
    return s_pfx[PFX_STAGE_USER].loaded && !s_pfx[PFX_STAGE_USER].failed ? 1 : 0;
}

int gl_renderer_post_shader_debug(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    LiveUniform live[16];
    int n;
    {
        LiveLock lock;
        n = s_pfx_nlive;
        std::memcpy(live, s_pfx_live, sizeof live);
    }
    std::string out = "\"path\":";
    json_string(out, s_pfx_user_path);
    out += ",\"status\":";
    json_string(out, s_pfx_user_status);
    out += ",\"uniforms\":{";
    for (int i = 0; i < n; i++) {
        if (i) out += ',';
        json_string(out, live[i].name);
        char values[160];
        std::snprintf(values, sizeof values, ":[%.9g,%.9g,%.9g,%.9g]", live[i].values[0], live[i].values[1],
                      live[i].values[2], live[i].values[3]);
        out += values;
    }
    out += '}';
    if (out.size() + 1 > size_t(size)) {
        buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return int(out.size());
}

}  // extern "C"
