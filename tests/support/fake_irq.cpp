// Fakes of the interrupt check points and resume latches until the interrupt controller lands.
#include "fake_spies.h"
#include "test_support.h"

using vexlan_fake::irq;

extern "C" {
void vexlan_fake_psx_check_interrupts(CPUState*) { irq.checks++; }
void psx_check_interrupts(CPUState* cpu) VEXLAN_FAKE_AS(psx_check_interrupts);

VEXLAN_FAKE void psx_check_interrupts_at(CPUState* cpu, uint32_t resume) {
    irq.checks_at++;
    irq.last_check_at = resume;
    if (irq.on_check_at) irq.on_check_at(cpu, resume);
}

VEXLAN_FAKE void psx_check_interrupts_dispatch_entry(CPUState*, uint32_t resume) {
    irq.entry_checks++;
    irq.last_entry_check = resume;
}

VEXLAN_FAKE void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    irq.arms++;
    irq.armed_pc = pc;
}

VEXLAN_FAKE void psx_rfe_escape_check(CPUState*) {}
VEXLAN_FAKE int32_t psx_rfe_mark_escape(void) { return 0; }
VEXLAN_FAKE void psx_snapshot_host_call_reset(void) { irq.host_call_resets++; }
VEXLAN_FAKE void psx_irq_refresh_cause_ip2(void) {}
VEXLAN_FAKE int32_t psx_get_in_exception(void) { return 0; }
}

// The interrupt controller's clock hooks and the sound sample events: no event pending.
extern "C" {
VEXLAN_FAKE uint32_t interrupts_cycles_to_vblank(void) { return 0xFFFFFFFFu; }
VEXLAN_FAKE void interrupts_advance_cycles(uint32_t) {}
VEXLAN_FAKE void interrupts_service_scheduled_events(void) {}
VEXLAN_FAKE uint32_t psx_spu_sample_event_cycles_to_next(void) { return 0xFFFFFFFFu; }
VEXLAN_FAKE void psx_spu_sample_event_service(void) {}
}
