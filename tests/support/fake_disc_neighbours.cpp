// Fake of the host timing spans that the disc image C interface opens around every read.
#include "fake_disc_neighbours.h"

#include "test_support.h"

namespace vexlan_fake {
ModDisc mod_disc;
}

extern "C" {
VEXLAN_FAKE uint64_t host_span_begin(void) { return 0; }
VEXLAN_FAKE void host_span_end(uint32_t kind, uint64_t, uint32_t value) {
    if (kind != 16) return;
    vexlan_fake::mod_disc.spans++;
    vexlan_fake::mod_disc.last_span_lba = value;
}
}
