// Site tables that carry the instruction word expected at each site, so a site only matches while the game's code
// there is still the instruction it was configured for; the site evaluators that re-decide those instructions with
// the cull margin; the screen-XY fold rules; and the automatic recognition of a function's screen-X cull test.
// Tables are kept in the order given and searched from the first record; the first match wins.
#pragma once
#include <cstdint>

extern "C" {

// Number of screen-XY fold rules; the interpreter asks about AND instructions only while it is positive.
extern int32_t g_psx_ws_sxy_cull_n;

// Setters, called once from game.toml before the guest starts. Counts are clamped to the table's capacity, except
// the masked-reject count, where more than 256 (or a negative count) is a programming error that ends the process.
void gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* words, const uint32_t* masks, int32_t n);
void gpu_ws_set_packed_x_sites(const uint32_t* addrs, const uint32_t* words, int32_t n);
void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* words, const int32_t* results, int32_t n);
void gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* words, const int32_t* scale_rt,
                                 const int32_t* half_extents, int32_t n);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* words, int32_t n);  // at most 64
// kinds[i] is 3 (triangle) or 4 (quad); the fold addresses, fold words and vertex registers hold 4 values per rule.
void gpu_ws_set_sxy_cull_sites(const uint32_t* kinds, const uint32_t* fold_addrs, const uint32_t* fold_words,
                               const uint32_t* vertex_regs, const uint32_t* consumer_addrs,
                               const uint32_t* consumer_words, int32_t n);
void gpu_ws_set_local_viewport_width_sites(const uint32_t* list, int32_t n);  // at most 16
// Immediates that stand for the screen width and height (at most 8 each); a null list or count <= 0 keeps the old.
void gpu_ws_set_cull_imms(const int32_t* w, int32_t wn, const int32_t* h, int32_t hn);

int32_t psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
int32_t psx_ws_is_local_viewport_width_site(uint32_t pc);
int32_t psx_ws_is_cull_w_imm(uint32_t imm);
// Vertex register of a verified fold site (the rule's other folds and its consumer still hold their words in guest
// memory, read through read_word), else 0.
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t word, uint32_t (*read_word)(uint32_t));

// Site evaluators: 1 at a site (storing the decision in *out when out is non-null), else 0.
int32_t psx_ws_masked_reject_site(uint32_t pc, uint32_t word, int32_t tested, int32_t taken);  // the decision
int32_t psx_ws_cull_packed_x_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out);
int32_t psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out);
int32_t psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out);

// Automatic screen-cull recognition over a window of guest words.
int32_t psx_ws_func_has_screen_cull(const uint32_t* words, int32_t n);
int32_t psx_ws_cull_bltz_at(const uint32_t* words, int32_t n, int32_t i);

// Sites in these tables (and in the angle and aspect-cone tables), for deciding whether the interpreter looks.
int32_t gpu_ws_insn_site_total(void);

}  // extern "C"
