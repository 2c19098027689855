// What the fake host timing spans saw of the disc image C interface's reads.
#pragma once
#include <cstdint>

namespace vexlan_fake {

struct ModDisc {
    int spans = 0;  // closed "disc_read" timing spans
    uint32_t last_span_lba = 0;
};
extern ModDisc mod_disc;

}  // namespace vexlan_fake
