// Code run from addresses inside the program's text range that no translated function starts at: routines copied
// into the program's BSS and into free RAM above it, a word pair inside the text entered at a computed address, and
// the program's own functions rewritten in place (at the entry, far from it, on the page after the entry's, and
// past a call's return point) and flushed, one of them then called through a pointer. Each line shows what the
// code returned; the translated program must return what the interpreted one does.
#include "guest.h"

#define JR_RA 0x03E00008u
#define NOP 0x00000000u
#define LI_V0(n) (0x24020000u | (n))    /* addiu v0, zero, n */
#define ADDIU_V0(n) (0x24420000u | (n)) /* addiu v0, v0, n */

u32 text_gap_host(void);
u32 text_long(void);
extern u32 text_long_patch[];
u32 text_across(void);
extern u32 text_across_patch[];
u32 text_call_over(void);
extern u32 text_call_over_patch[];
u32 text_call_rewritten_by(u32 rewrite);

static u32 bss_code[16];
static u32* const free_code = (u32*)0x80070000u;
static volatile u32 zero;  // keeps the computed entry out of the compiler's (and the translator's) sight

// v0 = a0 + (a0 - 1) + ... + 1, a loop with a back branch.
static const u32 kSum[] = {
    LI_V0(0),
    0x10800004u,  // loop: beq a0, zero, done
    NOP,
    0x00441021u,  // addu v0, v0, a0
    0x1000FFFCu,  // b loop
    0x2484FFFFu,  // addiu a0, a0, -1
    JR_RA,        // done:
    NOP,
};

// Calls the function in a0 (a translated one) and adds 100 to what it returned: the copy calls back into the text.
static const u32 kCallBack[] = {
    0x27BDFFE8u,  // addiu sp, sp, -24
    0xAFBF0010u,  // sw ra, 16(sp)
    0x0080F809u,  // jalr a0
    NOP,
    0x8FBF0010u,  // lw ra, 16(sp)
    0x27BD0018u,  // addiu sp, sp, 24
    JR_RA,
    0x24420064u,  // addiu v0, v0, 100
};

static void copy_code(u32* to, const u32* from, int words) {
    for (int i = 0; i < words; i++) ((volatile u32*)to)[i] = from[i];
    bios_flush_cache();
}

__attribute__((noinline)) static u32 five(void) { return 5; }

typedef u32 (*Fn)(void);
typedef u32 (*FnArg)(u32);

// Calls a function of the text through a pointer (a JALR from translated code to a translated function) and comes
// back to add to what it returned.
static Fn const s_by_pointer[2] = {text_long, text_gap_host};
__attribute__((noinline)) static u32 through_pointer(u32 which) { return s_by_pointer[which & 1u]() + zero; }

int main(void) {
    // First, while nothing else has touched the text's page: only the far word tells the old code from the new.
    const u32 before = text_long();
    const u32 addition = ADDIU_V0(1000);
    copy_code(text_long_patch, &addition, 1);
    bios_printf("far word %d then %d\n", before, text_long());
    bios_printf("through a pointer %d\n", through_pointer(zero));
    copy_code(bss_code, kSum, 8);
    bios_printf("bss sum %d\n", ((FnArg)bss_code)(10));
    copy_code(free_code, kCallBack, 8);
    bios_printf("free call back %d\n", ((FnArg)free_code)((u32)five));

    const Fn gap = (Fn)((u32)text_gap_host + 8 + zero);
    bios_printf("gap %d then %d\n", text_gap_host(), gap());

    u32* const head = (u32*)text_gap_host;
    const u32 saved[2] = {head[0], head[1]};
    const u32 patch[2] = {JR_RA, LI_V0(42)};
    copy_code(head, patch, 2);
    const u32 patched = text_gap_host();
    copy_code(head, saved, 2);
    bios_printf("head rewritten %d restored %d\n", patched, text_gap_host());

    // Called twice before the rewrite, so that the dispatcher has it remembered; its entry's page stays untouched.
    const u32 across = text_across() + text_across();
    const u32 across_addition = ADDIU_V0(1000);
    copy_code(text_across_patch, &across_addition, 1);
    bios_printf("across pages %d then %d\n", across / 2, text_across());

    // The same past a call: the code after the call's return point runs on to the rewritten page.
    const u32 over = text_call_over() + text_call_over();
    const u32 over_addition = ADDIU_V0(1000);
    copy_code(text_call_over_patch, &over_addition, 1);
    bios_printf("past a call %d then %d\n", over / 2, text_call_over());

    // The callee rewrites the caller's code after the call and calls on before it comes back.
    const u32 kept = text_call_rewritten_by(0);
    const u32 rewritten = text_call_rewritten_by(1);
    bios_printf("rewritten by its callee %d then %d\n", kept, rewritten);

    return 0;
}
