#include "guest_threads_fixture.h"

#include <iterator>

#include "cpu_fixture.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/cpu/traps.h"
#include "runtime/exec/dispatch.h"
#include "runtime/scheduler.h"

namespace vexlan_test {
namespace {

constexpr uint32_t kChangeThread = 0x80006000u, kChain = 0x80030000u;
constexpr uint32_t kRegA0 = 4, kRegA1 = 5, kRegS0 = 16, kRegS1 = 17, kRegRa = 31;

GuestThreadsEnd* g_end;

void note_step(const CPUState*, uint32_t key) {
    if (!g_end) return;
    g_end->steps.push_back(key);
    g_end->depths.push_back(g_psx_dispatch_depth);
}

// A call of ChangeThread(target) that continues at `then`.
void change_thread(CPUState* cpu, uint32_t target, uint32_t then) {
    cpu->gpr[kRegA1] = target;
    cpu->gpr[kRegRa] = then;
    cpu->pc = kChangeThread;
}

void change_thread_body(CPUState* cpu) {
    cpu->gpr[kRegA0] = 3;
    cpu->pc = kThreadsSyscallPc;
    if (psx_syscall(cpu, 0)) return;
    cpu->pc = cpu->gpr[kRegRa];
}

template <uint32_t Key, uint32_t Add, uint32_t Target, uint32_t Then>
void step(CPUState* cpu) {
    note_step(cpu, Key);
    cpu->gpr[kRegS0] += Add;
    if (Target)
        change_thread(cpu, Target, Then);
    else
        cpu->pc = 0;
}

void chain(CPUState* cpu) { change_thread(cpu, cpu->gpr[kRegS1], kChain); }

constexpr uint32_t kTcbA = threads_tcb(0), kTcbB = threads_tcb(1);
const PsxDispatchEntry kTable[] = {
    {kChangeThread & 0x1FFFFFFF, change_thread_body},
    {kThreadA0 & 0x1FFFFFFF, step<kThreadA0, 1, kTcbB, kThreadA1>},
    {kThreadA1 & 0x1FFFFFFF, step<kThreadA1, 1, kTcbB, kThreadA2>},
    {kThreadA2 & 0x1FFFFFFF, step<kThreadA2, 1, 0, 0>},
    {kThreadB0 & 0x1FFFFFFF, step<kThreadB0, 0x100, kTcbA, kThreadB1>},
    {kThreadB1 & 0x1FFFFFFF, step<kThreadB1, 0x100, 0, 0>},
    {kChain & 0x1FFFFFFF, chain},
};
const PsxBiosImage kImage = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "THREADS", 0};
extern const PsxBiosBackend kBackend;
void backend_dispatch(CPUState* cpu, uint32_t pc) { psx_table_dispatch(&kBackend, cpu, pc, 0); }
void backend_call(CPUState* cpu, uint32_t pc, uint32_t ret) { psx_table_dispatch(&kBackend, cpu, pc, ret); }
const PsxBiosBackend kBackend = {&kImage, backend_dispatch, backend_call, nullptr, 0, nullptr, 0,
                                 kTable,  uint32_t(std::size(kTable)), 0, 0, 0};

}  // namespace

void guest_threads_setup(CPUState* cpu, uint32_t count) {
    cpu_fixture_init(cpu);
    cpu->cop0[12] = 0x401;
    psx_bios_activate(&kBackend);
    g_sched_return_tcb = 0;
    guest_word_set(PSX_KERNEL_PCB_PTR, kThreadsProcessBlock);
    guest_word_set(kThreadsProcessBlock, threads_tcb(0));
    guest_word_set(PSX_KERNEL_TCB_BASE, kThreadsTcbArray);
    guest_word_set(PSX_KERNEL_TCB_SIZE, count * PSX_TCB_SIZE);
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t tcb = threads_tcb(i);
        guest_word_set(tcb, PSX_TCB_STATUS_IN_USE);
        guest_word_set(tcb + PSX_TCB_OFF_EPC, kChain);
        guest_word_set(tcb + PSX_TCB_OFF_GPR(kRegS1), threads_tcb(i + 1));
        guest_word_set(tcb + PSX_TCB_OFF_SR, 0x404);  // interrupts enabled once the thread's context is popped
    }
}

GuestThreadsEnd guest_threads_alternate(CPUState* cpu) {
    // The run loop starts every run in the kernel's current thread.
    guest_word_set(kTcbA + PSX_TCB_OFF_EPC, kThreadA0);
    guest_word_set(kTcbB + PSX_TCB_OFF_EPC, kThreadB0);
    GuestThreadsEnd end;
    g_end = &end;
    psx_scheduler_run(cpu);
    g_end = nullptr;
    const uint32_t* words = reinterpret_cast<const uint32_t*>(cpu);
    end.cpu_words.assign(words, words + PSX_CPU_ARCH_WORDS);
    end.current_tcb = psx_sched_current_tcb(cpu);
    for (uint32_t offset = 0; offset < 2 * PSX_TCB_SIZE; offset += 4) end.tcb_words.push_back(guest_word(kTcbA + offset));
    return end;
}

void guest_threads_chain(CPUState* cpu) {
    psx_scheduler_run(cpu);
}

}  // namespace vexlan_test
