// Fake of BIOS high-level emulation until it lands: configuring it only clears the dispatcher's hook.
#include "runtime/dispatch.h"
#include "test_support.h"

extern "C" VEXLAN_FAKE PsxDispatchHook psx_bios_hle_configure(int, int) {
    g_psx_bios_hle_hook = nullptr;
    return nullptr;
}
