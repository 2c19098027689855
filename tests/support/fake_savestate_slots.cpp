// The device tests link only the machine core, not the frontend's save-state module (host/savestate.cpp), so they
// keep this spy: the disc scope is kept in the CD neighbour spy. The product links the real module, which wins.
#include "fake_spies.h"
#include "test_support.h"

extern "C" VEXLAN_FAKE void savestate_set_disc_scope(int n) { vexlan_fake::cd.disc_scope = n; }
