/* A block exit as generated code writes it: the flush and the check, compiled with the generated-code header. */
#include "runtime/exec/psx_gen_helpers.h"

void gen_block_exit(CPUState* cpu, uint32_t resume) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, resume);
}
