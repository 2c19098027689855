// Default game-text predicates: this program alone knows no game executable, so no address is game text and no text
// may run natively. A title build links strong definitions that replace these.
#include "runtime/mod_sites.h"

extern "C" {
__attribute__((weak)) int psx_game_address_in_text(uint32_t) { return 0; }
__attribute__((weak)) int psx_game_text_native_ok(void) { return 0; }
__attribute__((weak)) int psx_game_text_native_ok_full(void) { return 0; }
}
