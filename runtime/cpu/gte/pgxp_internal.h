// Shared between the shadow store (pgxp.cpp), its geometry-engine side (pgxp_gte.cpp) and the notes of the
// interpreter's decoded blocks (dirty_ram_exec_pgxp.cpp).
#ifndef VEXLAN_HW_PGXP_INTERNAL_H
#define VEXLAN_HW_PGXP_INTERNAL_H

#include <cstdint>

#include "runtime/cpu/gte/pgxp.h"

// Hidden: the library is built position-independent, and only hidden functions may be inlined into their callers in
// the shadow's own files (the per-instruction hooks call these for every instruction).
#pragma GCC visibility push(hidden)
namespace Vexlan::Pgxp {

// Scalar (floating-point) shadow of a register, CPU mode only.
struct Scalar {
    double v;
    uint32_t value;
    uint32_t generation;
};

constexpr uint16_t kCoordFlags = PGXP_X_VALID | PGXP_Y_VALID;

// The families of the ALU hook's rules (psx_pgxp_alu()): a caller that decoded the word beforehand notes it by its
// family, without the tests on its opcode.
enum class AluRule : uint8_t { kLui, kAddImm, kLogicImm, kShift, kAdd, kOr, kLogic, kMoveFrom, kMoveTo, kOther };
// psx_pgxp_alu() of a word of family R.
template <AluRule R>
void alu_note(uint32_t w, uint32_t result, uint32_t a, uint32_t b);
// alu_note() without the shortcuts for sums of sources whose shadows are exactly their native words or have no
// coordinates (the tests compare the two): kAdd and kAddImm.
template <AluRule R>
void alu_note_full_rules(uint32_t w, uint32_t result, uint32_t a, uint32_t b);
// psx_pgxp_load() and psx_pgxp_store() of a word of opcode op (MIPS_OP_LB .. MIPS_OP_LWR, MIPS_OP_SB ..
// MIPS_OP_SWR).
template <uint32_t op>
void load_note(uint32_t w, uint32_t address, uint32_t value);
template <uint32_t op>
void store_note(uint32_t w, uint32_t address, uint32_t value);
// psx_pgxp_cop2() of a move between a general register and the engine: MTC2/CTC2 (to), MFC2/CFC2, of a data
// register (data) or a control one.
template <bool to, bool data>
void cop2_move_note(uint32_t w, uint32_t value);

uint32_t generation();
bool enabled();
bool live(const PGXPValue& s);
bool scalar_live(const Scalar& s, uint32_t value);
// A shadow that only remembers the native word.
void untracked(PGXPValue& s, uint32_t value);
// Brings a live shadow in step with the native value: a coordinate survives only while its own halfword is unchanged.
void reconcile(PGXPValue& s, uint32_t value);
// The flags reconcile() leaves a shadow of the native word `was` that now travels with value.
uint16_t reconciled_flags(uint16_t flags, uint32_t was, uint32_t value);
// The memory or scratchpad record of an address, or null (no shadow there, or the store is not allocated).
PGXPValue* mem_shadow(uint32_t address);
// Call before changing a memory or scratchpad record: inside a checkpoint its previous contents are logged once.
void touch(PGXPValue* rec);
// The general registers' shadows (32 HI, 33 LO).
PGXPValue* gpr_shadows();
Scalar* gpr_scalars();
PGXPValue* gte_data();
Scalar* gte_data_scalar();
PGXPValue* gte_ctrl();
Scalar* gte_ctrl_scalar();
void append_store(uint32_t address, uint32_t value, uint8_t opcode, uint8_t source_reg, const PGXPValue* source,
                  const PGXPValue* dest);

// Coordinate acceptance: window of a precise 16.16 coordinate p against the native half (as stored in the word).
bool window_ok(int32_t p, uint16_t half, bool relaxed);
bool tolerance_ok(int32_t p, int32_t native, bool relaxed);

}  // namespace Vexlan::Pgxp
#pragma GCC visibility pop

#endif
