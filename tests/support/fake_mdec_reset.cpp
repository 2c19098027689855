// Fake of the movie decoder's reset until the real one lands.
#include "test_support.h"

extern "C" {
VEXLAN_FAKE void mdec_init(void) {}
}
