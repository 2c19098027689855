// Code that rewrites itself while it runs, in a RAM page well above the program's image (where overlays would go,
// so the same code is interpreted whether or not the program itself is translated): a loop that patches an
// instruction it has already run many times, one that patches the delay slot of its own back branch, and a store
// that rewrites the instruction two words after it. Each result shows whether the rewritten words took effect.
#include "guest.h"

#define NOP 0x00000000u
#define JR_RA 0x03E00008u
#define ADDIU_V0_ZERO(n) (0x24020000u | (n))  /* addiu v0, zero, n */
#define ADDIU_V0_V0(n) (0x24420000u | (n))    /* addiu v0, v0, n */

static u32* const code = (u32*)0x80180000u;

// Copies a routine into the code page, as a loader would, and makes it visible to instruction fetch.
static void load(const u32* words, int n) {
    for (int i = 0; i < n; i++) ((volatile u32*)code)[i] = words[i];
    bios_flush_cache();
}

typedef u32 (*Routine)(u32* base, u32 count, u32 when, u32 word);

// v0 = 0; count passes of a loop that adds the word at index 1 (addiu v0, v0, 1 at first); when the count left
// equals `when`, the store at index 5 (given) writes `word` into the routine.
static u32 patching_loop(u32 store, u32 count, u32 when, u32 word) {
    const u32 words[] = {
        ADDIU_V0_ZERO(0),
        ADDIU_V0_V0(1),  // loop:
        0x24A5FFFFu,     // addiu a1, a1, -1
        0x14A60002u,     // bne a1, a2, back
        NOP,
        store,           // the patch
        0x14A0FFFAu,     // back: bne a1, zero, loop
        NOP,             // the back branch's delay slot
        JR_RA,
        NOP,
    };
    load(words, (int)(sizeof words / sizeof words[0]));
    return ((Routine)code)(code, count, when, word);
}

int main(void) {
    ExitCriticalSection();
    // The loop body's first word: 40 passes add 1, the 60 after the patch add 0x100.
    const u32 body = patching_loop(0xAC870004u /* sw a3, 4(a0) */, 100, 60, ADDIU_V0_V0(0x100));
    // The back branch's delay slot: from the 40th pass on it adds 0x100 as well.
    const u32 slot = patching_loop(0xAC87001Cu /* sw a3, 28(a0) */, 100, 60, ADDIU_V0_V0(0x100));

    // A store that rewrites the word two instructions after it, run twice with different words.
    const u32 ahead[] = {0xAC850008u /* sw a1, 8(a0) */, NOP, ADDIU_V0_ZERO(1), JR_RA, NOP};
    load(ahead, 5);
    const u32 first = ((Routine)code)(code, ADDIU_V0_ZERO(7), 0, 0);
    const u32 second = ((Routine)code)(code, ADDIU_V0_ZERO(9), 0, 0);

    bios_printf("loop body %d, delay slot %d, ahead %d then %d\n", body, slot, first, second);
    return 0;
}
