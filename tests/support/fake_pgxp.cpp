// Fake of the precision shadows' hooks until they land: every hand-off is dropped.
#include <cstdint>

#include "hw/gte.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {}
VEXLAN_FAKE void pgxp_gte_op_end(uint32_t opcode) {}
VEXLAN_FAKE void pgxp_gte_mvmva(const PGXPMvmva* record) {}
VEXLAN_FAKE void pgxp_invalidate_word(uint32_t) {}
}
