// Fake of the save-state slot manager until the in-game menus land: the disc scope is kept in the CD neighbour spy.
#include "fake_spies.h"
#include "test_support.h"

extern "C" VEXLAN_FAKE void savestate_set_disc_scope(int n) { vexlan_fake::cd.disc_scope = n; }
