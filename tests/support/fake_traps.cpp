// Fakes of the guest traps and TCB context switch until they land: the context save and restore do the register
// moves through the record's bus callbacks; an unknown dispatch is recorded and ends the dispatch; SYSCALL and
// BREAK enter the exception vector as the CPU would (codes 8 and 9), EPC at the instruction.
#include "fake_spies.h"
#include "runtime/crash_note.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE void psx_unknown_dispatch(CPUState* cpu, uint32_t pc, uint32_t key) {
    vexlan_fake::traps.unknown_dispatches++;
    vexlan_fake::traps.last_unknown_pc = pc;
    vexlan_fake::traps.last_unknown_key = key;
    cpu->pc = 0;
}

VEXLAN_FAKE void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume) {
    for (uint32_t i = 1; i < 32; i++)
        if (i != 26) cpu->write_word(tcb + PSX_TCB_OFF_GPR(i), cpu->gpr[i]);
    cpu->write_word(tcb + PSX_TCB_OFF_EPC, resume);
    cpu->write_word(tcb + PSX_TCB_OFF_HI, cpu->hi);
    cpu->write_word(tcb + PSX_TCB_OFF_LO, cpu->lo);
    const uint32_t sr = cpu->cop0[12];
    cpu->write_word(tcb + PSX_TCB_OFF_SR, (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu));
    cpu->write_word(tcb + PSX_TCB_OFF_CAUSE, cpu->cop0[13]);
}

VEXLAN_FAKE uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
    for (uint32_t i = 1; i < 32; i++)
        if (i != 26) cpu->gpr[i] = cpu->read_word(tcb + PSX_TCB_OFF_GPR(i));
    cpu->hi = cpu->read_word(tcb + PSX_TCB_OFF_HI);
    cpu->lo = cpu->read_word(tcb + PSX_TCB_OFF_LO);
    const uint32_t sr = cpu->read_word(tcb + PSX_TCB_OFF_SR);
    cpu->cop0[12] = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
    cpu->cop0[13] = cpu->read_word(tcb + PSX_TCB_OFF_CAUSE);
    const uint32_t resume = cpu->read_word(tcb + PSX_TCB_OFF_EPC);
    cpu->gpr[26] = resume;
    if (resume == PSX_EXCEPTION_SENTINEL) psx_crash_halt("fatal: exception sentinel persisted in TCB resume PC");
    return resume;
}

VEXLAN_FAKE void psx_bail_record(uint32_t, uint32_t, uint32_t, uint32_t) {}

VEXLAN_FAKE int32_t psx_syscall(CPUState* cpu, uint32_t) {
    const uint32_t sr = cpu->cop0[12];
    cpu->cop0[14] = cpu->pc;
    cpu->cop0[13] = (cpu->cop0[13] & ~0x7Cu) | (8u << 2);
    cpu->cop0[12] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    cpu->pc = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
    return 1;
}
VEXLAN_FAKE void psx_break(CPUState* cpu, uint32_t, uint32_t pc) {
    const uint32_t sr = cpu->cop0[12];
    cpu->cop0[14] = pc;
    cpu->cop0[13] = (cpu->cop0[13] & ~0x7Cu) | (9u << 2);
    cpu->cop0[12] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    cpu->pc = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
}
}
