// The save editor of the memory-card manager: the two card slots' images opened in the host's card service, their
// saves listed with icons, copied between the cards, deleted, imported and exported, and each card saved back to its
// file. Unsaved changes hold back closing the manager and quitting the launcher until the player saves or discards.
// Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/launcher_capi.h"

struct LauncherModel;
struct LauncherTheme;

// Opens the service and both slots' cards (the model's card paths); false, with the notice, when there is no
// service or it cannot start.
bool launcher_card_manager_open(LauncherModel* model);
// Closes the service and forgets both cards.
void launcher_card_manager_shutdown();
bool launcher_card_manager_active();
// One request on the service against the slot's current revision; false with the service's message in the notice.
bool launcher_card_manager_command(int32_t op, int32_t card, int32_t target, uint64_t index, const char* path,
                                   bool confirmed);
// The service's report of a slot after the last request; null when none.
const KorviLauncherCCard* launcher_card_manager_card(int32_t slot);
const std::string& launcher_card_manager_notice();
// Either card holds changes not yet written to its file.
bool launcher_card_manager_dirty();
// A close of the manager (exit false) or of the launcher (exit true): true when it may happen now; otherwise the
// unsaved-changes question is asked, and its answer completes the close.
bool launcher_card_manager_request_close(bool exit);
// The launcher's quit held back by the question was answered with a save or a discard: the launcher may close.
bool launcher_card_manager_take_exit_ready();
// The two panes and the question, inside the manager's window.
void launcher_card_manager_draw(LauncherModel* model, const LauncherTheme* theme);
