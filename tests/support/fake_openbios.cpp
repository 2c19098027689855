// Fake of the linked-in open BIOS backend until the generated BIOS lands: its image record and folding windows, with
// an empty dispatch table, and the exit hook the frontend sets.
#include "runtime/bios/bios_registry.h"
#include "runtime/exec/dispatch.h"
#include "test_support.h"

extern "C" {
void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc);
void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);

static const PsxBiosImage kOpenBiosImage = {
    0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0, 0, "", "OPENBIOS", 1,
};
static const PsxKernelPatchRange kOpenBiosPatchRanges[] = {{0x27B4, 0x27E4}, {0x281C, 0x282C}, {0x357C, 0x358C}};

VEXLAN_FAKE extern const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &kOpenBiosImage, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, kOpenBiosPatchRanges, 3,
    nullptr,         0,                     0x30000,                    0x43D44, 0x1FC0A500,
};

VEXLAN_FAKE void (*g_openbios_exit_hook)(CPUState* cpu, uint32_t status) = nullptr;

VEXLAN_FAKE void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc) {
    psx_table_dispatch(&OpenBIOS_psx_bios_backend, cpu, pc, 0);
}
VEXLAN_FAKE void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    psx_table_dispatch(&OpenBIOS_psx_bios_backend, cpu, pc, ret);
}
}
