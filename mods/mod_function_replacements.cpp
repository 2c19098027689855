// Function replacements: host functions that stand in for guest functions the interpreter would run from RAM. At
// most 64, one per physical address, in insertion order.
#include <cstddef>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"

namespace VexlanV4 {
namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr size_t kMaxReplacements = 64;

std::vector<ModFunctionReplacement>& table() {
    static std::vector<ModFunctionReplacement> entries;
    return entries;
}

int32_t g_depth = 0;

// The interpreter asks at every function it would run: while the table is empty it skips the call.
void note_count() { g_psx_mod_function_replacements = static_cast<int32_t>(table().size()); }

}  // namespace

const std::vector<ModFunctionReplacement>& mod_function_replacements() { return table(); }
int32_t& mod_function_replacement_depth_ref() { return g_depth; }
void mod_clear_function_replacements() {
    table().clear();
    note_count();
}

}  // namespace VexlanV4

using namespace VexlanV4;

extern "C" {

int32_t g_psx_mod_function_replacements = 0;

int psx_mod_set_function_replacement(uint32_t address, int (*callback)(CPUState*, uint32_t)) {
    if (address == 0 || (address & 3)) return 0;
    const uint32_t physical = address & kPhysicalMask;
    auto& entries = table();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].physical != physical) continue;
        if (callback) {
            entries[i].callback = callback;
        } else {
            entries[i] = entries.back();
            entries.pop_back();
            note_count();
        }
        return 1;
    }
    if (!callback) return 1;
    if (entries.size() == kMaxReplacements) return 0;
    entries.push_back({physical, callback});
    note_count();
    return 1;
}

void psx_mod_clear_function_replacements(void) { mod_clear_function_replacements(); }
int psx_mod_function_replacement_depth(void) { return g_depth; }
void psx_mod_function_replacement_restore_depth(int depth) { g_depth = depth; }

}  // extern "C"
