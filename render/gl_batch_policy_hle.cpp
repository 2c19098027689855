// Textured-batch classification. The result packs the blend class (low 32 bits) and whether the primitive must be
// drawn alone (high 32 bits). Class -1 is opaque, 4 the single dual-source pass, 0..3 a semi mode drawn in two
// passes (texels without then with bit 15).
#include "render/gpu_gl_renderer.h"

namespace {
uint64_t pack(int cls, int flush_after) { return uint64_t(uint32_t(cls)) | (uint64_t(flush_after ? 1 : 0) << 32); }
}  // namespace

extern "C" {

uint64_t gl_batch_policy_lle(int semi, int mask_check, int batchable) {
    if (semi < 0) return pack(-1, 0);
    if (mask_check) return pack(semi, !batchable);
    if (semi == 2) return pack(2, !batchable);
    return pack(4, !batchable);
}

// Opaque texels and the additive/averaging modes share one dual-source pass while mask check is off; subtraction
// cannot be expressed by that blend and is drawn alone.
uint64_t gl_batch_policy_hle(int semi, int mask_check, int batchable) {
    if (!mask_check && semi != 2) return pack(4, 0);
    return gl_batch_policy_lle(semi, mask_check, batchable);
}

const char* gl_batch_policy_name(void) { return "HLE"; }

}  // extern "C"
