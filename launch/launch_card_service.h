// The launcher's card service over memory-card image files: two slots, each a draft of its card that copies,
// deletes and imports change, written back to its file (or a new one) only on a save, through a temporary file that
// is synced and renamed over. Main thread only.
#pragma once

#include "launcher/launcher_capi.h"

const KorviLauncherCCardService* launch_card_service();
