// The exported face of render passes for title and mod code built outside the program: status queries, one
// in-between pass, and running a guest code span inside a pass.
#include "render/render_pass.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint64_t kSpanInstructionLimit = 1000000u;

}  // namespace

extern "C" {

int psx_mod_render_pass_status(void) { return transaction_status(0); }

int psx_mod_render_local_view_status(void) { return transaction_status(2); }

int psx_mod_render_pass(CPUState* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* user) {
    return render_transaction(cpu, request, callback, user, RENDER_PASS_KIND_INBETWEEN);
}

int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop) {
    if (!g_psx_render_pass_active || !cpu) return 0;
    const int ok = dirty_ram_run_span(cpu, start, stop, kSpanInstructionLimit) != 0;
    render_pass_count_span(ok);
    return ok;
}

}  // extern "C"
