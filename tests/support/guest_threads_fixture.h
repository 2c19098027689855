// Guest threads for tests of the BIOS thread switch: a backend of native guest functions that switch threads
// through the kernel's ChangeThread (SYSCALL 3, then jr ra), and a TCB array in the CPU fixture's sparse memory.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/cpu/cpu_state.h"

namespace vexlan_test {

constexpr uint32_t kThreadsProcessBlock = 0x80000200u;
constexpr uint32_t kThreadsTcbArray = 0x80050000u;
constexpr uint32_t kThreadsSyscallPc = 0x80006008u;  // where ChangeThread's SYSCALL instruction sits
inline constexpr uint32_t threads_tcb(uint32_t i) { return kThreadsTcbArray + i * PSX_TCB_SIZE; }

// What a run leaves behind: the steps that ran in order (each with the dispatcher depth it saw), the architectural
// CPU words, the kernel's current TCB and the words of the first two TCBs.
struct GuestThreadsEnd {
    std::vector<uint32_t> steps;
    std::vector<int32_t> depths;
    std::vector<uint32_t> cpu_words;
    uint32_t current_tcb = 0;
    std::vector<uint32_t> tcb_words;
    bool operator==(const GuestThreadsEnd&) const = default;
};

// Step keys of the alternation below.
constexpr uint32_t kThreadA0 = 0x80010000u, kThreadA1 = 0x80010100u, kThreadA2 = 0x80010200u;
constexpr uint32_t kThreadB0 = 0x80020000u, kThreadB1 = 0x80020100u;

// Activates the backend and builds `count` TCBs (all in use, each resuming at the chain step with s1 naming the next
// TCB); thread 0 is current. Resets the cpu with the fixture's memory, SR = 0x401.
void guest_threads_setup(CPUState* cpu, uint32_t count);

// Threads A (TCB 0) and B (TCB 1) alternate: A0 -> B0 -> A1 -> B1, whose body ends, so control goes back to the thread
// that switched to B; A2 ends the run. Each step adds 1 (A) or 0x100 (B) to its own s0.
GuestThreadsEnd guest_threads_alternate(CPUState* cpu);

// Runs the chain from thread 0: every thread switches to the next TCB in its s1 (endless in the high-level mode).
void guest_threads_chain(CPUState* cpu);

}  // namespace vexlan_test
