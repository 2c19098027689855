// Post-effect presets: the "pfx 1" text format that describes a chain of full-screen shader passes, its parser,
// the built-in presets and shaders, the user preset selection and the live uniform overrides.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PFX_MAX_PASSES = 16, PFX_MAX_INPUTS = 4, PFX_MAX_UNIFORMS = 8 };
// Input sources besides the index of an earlier pass.
enum { PFX_SRC_SOURCE = -1, PFX_SRC_MASK = -2, PFX_SRC_SOURCE_DOWN = -3, PFX_SRC_DEPTH = -4, PFX_SRC_HISTORY = -5 };

typedef struct PfxInput {
    char sampler[32];
    int source;
} PfxInput;

typedef struct PfxUniform {
    char name[32];
    float values[4];
    int count;
} PfxUniform;

typedef struct PfxPass {
    char name[32];
    char* shader;    // fragment shader body (owned)
    float scale;     // output size relative to the destination, (0, 4]
    int format;      // 0 RGBA8, 1 RGBA16F
    int filter;      // 0 linear, 1 nearest
    int generated;   // 0 run again on generated frames, 1 keep the last real frame's output
    int blend;       // 0 replace, 1 screen
    int input_count;
    int uniform_count;
    PfxInput inputs[PFX_MAX_INPUTS];
    PfxUniform uniforms[PFX_MAX_UNIFORMS];
} PfxPass;

typedef struct PfxChain {
    char name[32];
    int pass_count;
    int reads_mask;
    int reads_depth;
    PfxPass passes[PFX_MAX_PASSES];
} PfxChain;

// Resolves a "shader" reference to a heap copy of its body; null with a message in err.
typedef char* (*PfxShaderLoader)(const char* reference, const char* context, char* err, size_t err_size);

int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* loader_context,
                    PfxChain* out, char* err, size_t err_size);
int pfx_chain_load_file(const char* path, PfxChain* out, char* err, size_t err_size);
int pfx_chain_builtin(const char* preset, PfxChain* out, char* err, size_t err_size);
const char* pfx_builtin_shader(const char* name);
void pfx_chain_free(PfxChain* chain);
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, float x, float y, float z, float w);

// The loaders given to the parser: preset files resolve paths next to the file, built-in presets only
// "builtin:" references.
char* pfx_file_loader(const char* reference, const char* folder, char* err, size_t err_size);
char* pfx_builtin_only(const char* reference, const char* unused, char* err, size_t err_size);
char* pfx_read_file(const char* path, char* err, size_t err_size);

// Live uniform overrides (any thread) and the user preset.
void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w);
int pfx_live_uniform(const char* name, float out[4]);  // 1 when an override of that name exists
void gl_renderer_set_post_shader(const char* path);
int pfx_user_path_set(void);  // a user preset path is selected
int gl_renderer_post_shader_loaded(void);
int gl_renderer_post_shader_debug(char* buffer, int size);

// Stage records: 0 "fsr_rcas", 1 "bloom", 2 the user preset, 3 "fxaa", 4 "fxaa_hq". Loaded once, when first
// wanted; a stage that failed stays off.
enum { PFX_STAGE_RCAS = 0, PFX_STAGE_BLOOM = 1, PFX_STAGE_USER = 2, PFX_STAGE_FXAA = 3, PFX_STAGE_FXAA_HQ = 4 };
int pfx_stage_load(int stage);
const PfxChain* pfx_stage_chain(int stage);  // null unless loaded

#ifdef __cplusplus
}
#endif
