// The exception handler's hooks: a custom exit (HookEntryInt) runs after every interrupt the chains left to it and
// returns through ReturnFromException, until ResetEntryInt applies the default exit again; an element of our own on
// a priority chain sees every vblank, and one that leaves through ReturnFromException keeps the later chains (the
// vblank event) from running; SetIrqAutoAck lets the default handler deliver and acknowledge a line.
#include "bios_kernel.h"

#define VBLANK_BIT 1u
#define CLASS_IRQ0 0xF0000001u
#define SPEC_GENERAL 0x1000u

static u32 exit_buffer[12];
static u32 hook_stack[256];
static volatile int hook_runs, chain_calls, chain_arguments_ok = 1;

// The custom exit: entered with the buffer's ra and sp, v0 = 1. The vblank was left to it, so it acknowledges it.
static void exit_hook(void) {
    hook_runs++;
    I_STAT = ~VBLANK_BIT;
    ReturnFromException();
}

static u32 vblank_pending(void) { return (I_STAT & I_MASK & VBLANK_BIT) ? 7 : 0; }
static u32 count_vblank(u32 argument) {
    chain_calls++;
    if (argument != 7) chain_arguments_ok = 0;
    return 0;
}
static u32 take_vblank(void) {
    if (!(I_STAT & I_MASK & VBLANK_BIT)) return 0;
    chain_calls++;
    I_STAT = ~VBLANK_BIT;
    ReturnFromException();
}

// Runs frames until count reaches target: a count of handler runs that must keep up with the vblanks.
static int frames_until(volatile int* count, int target, u32 vblank) {
    int frames = 0;
    while (*count < target && frames < 100) frames += TestEvent(vblank);
    return frames;
}

int main(void) {
    u32 gp;
    __asm__("move %0, $gp" : "=r"(gp));
    EnterCriticalSection();
    u32 vblank = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_MARK, 0);
    EnableEvent(vblank);
    exit_buffer[0] = (u32)exit_hook;
    exit_buffer[1] = (u32)&hook_stack[250];
    exit_buffer[11] = gp;
    HookEntryInt(exit_buffer);
    u32 old_flag = ChangeClearRCnt(3, 0);  // the vblank handler delivers but leaves the line to the exit
    StartRCnt(RCNT_VBLANK);
    ExitCriticalSection();
    int frames = frames_until(&hook_runs, 5, vblank);
    bios_printf("custom exit: old clear flag %d, a run per vblank %d\n", old_flag, frames <= 6);

    EnterCriticalSection();
    u32* default_exit = ResetEntryInt();
    ChangeClearRCnt(3, 1);
    ExitCriticalSection();
    int before = hook_runs;
    for (int i = 0; i < 3; i++) WaitEvent(vblank);
    bios_printf("default exit: hook runs after reset %d, buffer resumes ReturnFromException %d\n", hook_runs - before,
                default_exit[0] == GetB0Table()[0x17]);

    static IntRP counter = {0, count_vblank, vblank_pending, 0};
    SysEnqIntRP(0, &counter);
    for (int i = 0; i < 4; i++) WaitEvent(vblank);
    int calls = chain_calls;
    int removed = SysDeqIntRP(0, &counter), again = SysDeqIntRP(0, &counter);
    for (int i = 0; i < 2; i++) WaitEvent(vblank);
    bios_printf("chain element: a call per vblank %d, argument passed %d, removed %d then %d, calls after %d\n",
                calls >= 3 && calls <= 5, chain_arguments_ok, removed, again, chain_calls - calls);

    static IntRP taker = {0, 0, take_vblank, 0};
    chain_calls = 0;
    SysEnqIntRP(0, &taker);
    IntRP** chains = *(IntRP***)0x80000100u;  // the published chains: 8 bytes per priority, its first element first
    int published = *(u32*)0x80000104u == 32 && chains[0] == &taker;
    TestEvent(vblank);  // a vblank taken before the element went in
    while (chain_calls < 3) {
    }
    int events = TestEvent(vblank);
    SysDeqIntRP(0, &taker);
    bios_printf("element returning from the exception: vblank events behind it %d, chains published %d\n", events,
                published);

    EnterCriticalSection();
    u32 irq0 = OpenEvent(CLASS_IRQ0, SPEC_GENERAL, EV_MODE_MARK, 0);
    EnableEvent(irq0);
    ChangeClearRCnt(3, 0);
    u32 old_ack = SetIrqAutoAck(0, 1);
    ExitCriticalSection();
    int default_events = 0;
    for (int i = 0; i < 3; i++) default_events += WaitEvent(irq0);
    int rcnt_events = TestEvent(vblank);
    EnterCriticalSection();
    SetIrqAutoAck(0, 0);
    ChangeClearRCnt(3, 1);
    StopRCnt(RCNT_VBLANK);
    ExitCriticalSection();
    bios_printf("default handler: old auto-ack %d, events %d, vblank event as well %d\n", old_ack, default_events,
                rcnt_events);
    return 0;
}
