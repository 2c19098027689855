// Translation passes: decode, function discovery by recursive descent, block formation with continuation points,
// block costs, and emission in the generated-code form. Decoding is the interpreter's (runtime/cpu/mips_decode.h).
#include "mips2c.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "runtime/cpu/cpu_state.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/psx_cycles.h"

namespace mips2c {

std::string fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

namespace {

uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// What the translator does with an instruction word.
enum class Kind {
    Invalid,
    Plain,      // ALU, shifts, HI/LO, loads, stores, coprocessor-0 moves, RFE
    Syscall,
    Break,
    Branch,     // BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ
    BranchAL,   // BLTZAL, BGEZAL: a conditional call
    J,
    Jal,
    Jr,
    Jalr,
};

// Geometry-engine instructions: a command (bit 25), or a data/control register move.
bool is_gte(uint32_t w) {
    const uint32_t op = mips_op(w), rs = mips_rs(w);
    if (op == MIPS_OP_LWC2 || op == MIPS_OP_SWC2) return true;
    if (op != MIPS_OP_COP2) return false;
    if (rs & 16u) return true;
    return (rs == MIPS_COP_MF || rs == MIPS_COP_CF || rs == MIPS_COP_MT || rs == MIPS_COP_CT) && (w & 0x7FFu) == 0;
}

// The family an ALU word's precision hook takes (the suffix of its psx_pgxp_alu_<family>()), as the shadows find it.
const char* alu_family(uint32_t w) {
    static const char* const kNames[] = {"lui", "addimm", "logicimm", "shift", "add",
                                         "or", "logic", "movefrom", "moveto", "other"};
    return kNames[psx_pgxp_alu_family(w)];
}

Kind classify(uint32_t w) {
    const uint32_t op = mips_op(w);
    switch (op) {
    case MIPS_OP_SPECIAL:
        switch (mips_funct(w)) {
        case MIPS_FN_SLL: case MIPS_FN_SRL: case MIPS_FN_SRA: case MIPS_FN_SLLV: case MIPS_FN_SRLV:
        case MIPS_FN_SRAV: case MIPS_FN_MFHI: case MIPS_FN_MTHI: case MIPS_FN_MFLO: case MIPS_FN_MTLO:
        case MIPS_FN_MULT: case MIPS_FN_MULTU: case MIPS_FN_DIV: case MIPS_FN_DIVU: case MIPS_FN_ADD:
        case MIPS_FN_ADDU: case MIPS_FN_SUB: case MIPS_FN_SUBU: case MIPS_FN_AND: case MIPS_FN_OR: case MIPS_FN_XOR:
        case MIPS_FN_NOR: case MIPS_FN_SLT: case MIPS_FN_SLTU:
            return Kind::Plain;
        case MIPS_FN_JR: return Kind::Jr;
        case MIPS_FN_JALR: return Kind::Jalr;
        case MIPS_FN_SYSCALL: return Kind::Syscall;
        case MIPS_FN_BREAK: return Kind::Break;
        default: return Kind::Invalid;
        }
    case MIPS_OP_REGIMM:
        switch (mips_rt(w)) {
        case MIPS_RT_BLTZ: case MIPS_RT_BGEZ: return Kind::Branch;
        case MIPS_RT_BLTZAL: case MIPS_RT_BGEZAL: return Kind::BranchAL;
        default: return Kind::Invalid;
        }
    case MIPS_OP_J: return Kind::J;
    case MIPS_OP_JAL: return Kind::Jal;
    case MIPS_OP_BEQ: case MIPS_OP_BNE: case MIPS_OP_BLEZ: case MIPS_OP_BGTZ: return Kind::Branch;
    case MIPS_OP_ADDI: case MIPS_OP_ADDIU: case MIPS_OP_SLTI: case MIPS_OP_SLTIU: case MIPS_OP_ANDI: case MIPS_OP_ORI:
    case MIPS_OP_XORI: case MIPS_OP_LUI: case MIPS_OP_LB: case MIPS_OP_LH: case MIPS_OP_LWL: case MIPS_OP_LW:
    case MIPS_OP_LBU: case MIPS_OP_LHU: case MIPS_OP_LWR: case MIPS_OP_SB: case MIPS_OP_SH: case MIPS_OP_SWL:
    case MIPS_OP_SW: case MIPS_OP_SWR:
        return Kind::Plain;
    case MIPS_OP_COP0: case MIPS_OP_COP1: case MIPS_OP_COP2: case MIPS_OP_COP3:
    case MIPS_OP_LWC0: case MIPS_OP_LWC1: case MIPS_OP_LWC2: case MIPS_OP_LWC3:
    case MIPS_OP_SWC0: case MIPS_OP_SWC1: case MIPS_OP_SWC2: case MIPS_OP_SWC3:
        return Kind::Plain;  // what the translator does not emit itself, the runtime's executor carries out
    default: return Kind::Invalid;
    }
}

// Coprocessor words the translator leaves to the runtime's executor (psx_exec_word): those of coprocessors 1 and 3
// and their loads and stores, coprocessor 0's own loads and stores and the COP0 and COP2 forms it emits no code for.
bool runs_in_executor(uint32_t w) {
    switch (mips_op(w)) {
    case MIPS_OP_COP0:
        return w != 0x42000010u &&  // RFE
               !((mips_rs(w) == MIPS_COP_MF || mips_rs(w) == MIPS_COP_MT) && (w & 0x7FFu) == 0);
    case MIPS_OP_COP2: return !is_gte(w);
    case MIPS_OP_COP1: case MIPS_OP_COP3: case MIPS_OP_LWC0: case MIPS_OP_LWC1: case MIPS_OP_LWC3:
    case MIPS_OP_SWC0: case MIPS_OP_SWC1: case MIPS_OP_SWC3:
        return true;
    default: return false;
    }
}

// B (BEQ of a register with itself, BGEZ of $zero): the words after its delay slot are not a path of it.
bool always_taken(uint32_t w) {
    return (mips_op(w) == MIPS_OP_BEQ && mips_rs(w) == mips_rt(w)) ||
           (mips_op(w) == MIPS_OP_REGIMM && mips_rt(w) == MIPS_RT_BGEZ && mips_rs(w) == 0);
}

bool is_transfer(Kind k) { return k >= Kind::Branch; }
bool is_call(Kind k) { return k == Kind::Jal || k == Kind::Jalr || k == Kind::BranchAL; }

struct Block {
    uint32_t start = 0;
    uint32_t count = 0;  // instructions, the delay slot included
    uint32_t cost = 0;
};

struct Function {
    uint32_t entry = 0;
    std::set<uint32_t> insns;
    std::map<uint32_t, Block> blocks;  // by start
    std::set<uint32_t> conts;          // continuation points (block starts other than the entry)
    std::set<uint32_t> roots;          // further addresses the function is entered at (code addresses found as data)
    bool stub = false;                 // untranslatable: emitted as a psx_unknown_dispatch stub
    bool replaced = false;             // a hand-written replacement bears the plain name
};

class Translator {
public:
    Translator(const Image& image, const Options& options) : img_(image), opt_(options) {}

    Unit run_unit() {
        run_passes();
        return run_unit_emit();
    }

    Unit run_unit_emit() const {
        Unit u;
        u.prelude = prelude();
        for (const auto& [e, f] : funcs_) {
            u.decls += fmt("void %s(CPUState* cpu);\n", fname(e).c_str());
            if (bodies_.count(e))
                u.decls += fmt("PsxGenBack %s(CPUState* cpu, PsxDirectToken tok, uint32_t known_in, uint64_t lim_in, "
                               "uint64_t grant_in);\n",
                               bname(e).c_str());
            if (f.replaced) u.decls += fmt("void %s(CPUState* cpu);\n", lle_name(e).c_str());
            for (uint32_t c : f.conts) u.decls += fmt("void %s(CPUState* cpu);\n", cname(f, c).c_str());
            uint32_t lo = e, hi = e + 4;
            if (!f.insns.empty()) lo = *f.insns.begin(), hi = *f.insns.rbegin() + 4;
            u.entries.push_back({fname(e), e, key(e), e, lo, hi, false});
            for (uint32_t c : f.conts) u.entries.push_back({cname(f, c), c, key(c), e, lo, hi, true});
            emit_function(f, u.code);
            u.function_ends.push_back(u.code.size());
        }
        return u;
    }

    std::string run(bool dispatch = false) {
        run_passes();
        return dispatch ? emit_dispatch() : emit_unit();
    }

private:
    void run_passes() {
        for (uint32_t s : opt_.seeds) {
            if (!in_text(s) || (s & 3u))
                throw Error(fmt("%s: entry 0x%08X is outside the text (0x%08X..0x%08X)", img_.file.c_str(), s,
                                img_.base, img_.base + (uint32_t)img_.bytes.size()));
            entries_.insert(s);
        }
        discover();
        for (auto& [e, f] : funcs_) {
            f.replaced = opt_.replaced.count(e) != 0;
            if (!f.stub) form_blocks(f);
        }
        find_bodies();
    }

    // The functions a static JAL of this program may call by C (see plain_call): each is emitted as a body that
    // takes the token as an argument, behind an entry of the plain name that takes it itself.
    void find_bodies() {
        if (!opt_.direct_calls) return;
        for (const auto& [e, f] : funcs_)
            for (uint32_t a : f.insns) {
                if (classify(word(a)) != Kind::Jal) continue;
                const auto callee = funcs_.find(mips_jump_target(a, word(a)));
                if (callee != funcs_.end() && !callee->second.stub && !callee->second.replaced &&
                    ram_span(callee->second).first != 0)
                    bodies_.insert(callee->first);
            }
    }

    const Image& img_;
    const Options& opt_;
    std::set<uint32_t> entries_;
    std::map<uint32_t, Function> funcs_;
    mutable std::map<uint32_t, std::vector<uint32_t>> tables_;  // jump-table targets by JR address
    std::set<uint32_t> tentative_;                                // entries found as data, dropped if they fail
    std::set<uint32_t> rejected_;                                 // tentative code that did not decode
    std::map<uint32_t, std::set<uint32_t>> extra_roots_;          // code addresses found as data, by function
    std::set<uint32_t> data_entries_;                             // tentative entries found as data words
    std::set<uint32_t> called_;                                   // call targets of the last descent
    mutable std::map<uint32_t, uint32_t> branched_;  // entries another function's code goes on to, by that function
    mutable std::set<uint32_t> written_;  // registers the entry point being emitted writes as locals
    mutable std::set<uint32_t> emitting_;  // blocks of the entry point being emitted
    std::set<uint32_t> bodies_;            // functions emitted as a body behind their entry (find_bodies)
    mutable bool record_form_ = false;           // emitting an instruction against the record in the locals form
    mutable bool fn_locals_ = false;             // the function being emitted keeps its registers in locals
    // How the precision hooks are emitted: each behind its own test of the switch (the record form), left out (a
    // block's plain copy in the locals form) or called at once (its hooked copy, entered after one test).
    enum class Hooks { Tested, Left, Called };
    mutable Hooks hooks_ = Hooks::Tested;
    mutable int hooks_called_ = 0;  // hooks emitted into the current hooked copy
    mutable uint32_t block_last_ = 0;      // the last instruction of the block being emitted
    mutable uint32_t block_first_ = 0;     // and its first
    mutable uint32_t block_cost_ = 0;      // and what it charges on entry
    mutable uint32_t slot_branch_ = 0;     // the transfer whose delay slot is being emitted (0: none)
    mutable bool ldr_in_here_ = false;      // the block being emitted takes ldr_in (see takes_ldr_in)
    mutable std::set<uint32_t> ldr_after_slot_;  // blocks a transfer whose delay slot loads goes to (slot_load_ways)
    mutable uint32_t slot_load_rt_ = 32;    // the register the delay slot of the transfer being emitted loads, or 32
    mutable uint32_t steps_past_end_ = 0;   // the steps pc of the block's device load whose steps go on past its end
    mutable const Function* body_fn_ = nullptr;  // the function emit_body is writing
    mutable std::set<uint32_t> steps_on_;   // the blocks of the entry point being emitted that steps_on_blocks finds
    mutable std::set<uint32_t> steps_into_;  // and those it finds the steps may come into from their start
    mutable bool wait_known_ = false;       // a multiply or divide left its wait in mwait for the MFHI/MFLO ahead
    mutable uint32_t mult_rest_ = 0;        // rest_after() of the last multiply or divide emitted
    mutable int timing_fields_ = -1;        // keeps_timing_fields(), once worked out
    mutable bool resume_labels_ = false;    // emitting a function's own body under resume_anywhere: its mid-block
                                            // resume points get labels
    mutable bool body_args_ = false;   // emitting a body, which takes a carry as its arguments (emit_function)
    mutable bool body_takes_ = false;  // and the body takes it (emit_body)
    // The return addresses of the body's calls of itself made in line (self_call), by site number.
    mutable std::vector<uint32_t> self_sites_;
    // The prepaid copies of loops (see prepaid_loop): while one is emitted, prepaid_ holds; prepaid_back_ gives, for
    // each place its way out goes back to the block's own copy, what the copy charged ahead of that place, and
    // prepaid_labels_ the places that own copy labels.
    mutable bool prepaid_ = false;
    mutable std::map<uint32_t, uint32_t> prepaid_back_;
    mutable std::set<uint32_t> prepaid_labels_;

    bool in_text(uint32_t a) const { return a - img_.base < img_.bytes.size() && img_.bytes.size() - (a - img_.base) >= 4; }
    uint32_t word(uint32_t a) const { return rd32(img_.bytes, a - img_.base); }
    uint32_t key(uint32_t a) const { return img_.key_base + (a - img_.base); }
    uint32_t per_insn(uint32_t a) const { return (a >= 0xA0000000u && a < 0xC0000000u) ? 5u : 1u; }
    bool belongs(const Function& f, uint32_t a) const { return f.insns.count(a) != 0; }
    bool no_cont(uint32_t a) const {
        for (const auto& [lo, hi] : opt_.no_cont_ranges)
            if (a >= lo && a < hi) return true;
        return false;
    }

    Kind decode_at(uint32_t a) const {
        const uint32_t w = word(a);
        const Kind k = classify(w);
        if (k == Kind::Invalid)
            throw Error(fmt("%s: offset 0x%X: word 0x%08X at 0x%08X does not decode", img_.file.c_str(),
                            a - img_.base, w, a));
        return k;
    }

    // The in-function successors of the instruction at a (a transfer's successors come after its delay slot).
    // Call targets join the entries.
    void successors(uint32_t a, std::vector<uint32_t>& out, std::set<uint32_t>& calls) const {
        const uint32_t w = word(a);
        switch (decode_at(a)) {
        case Kind::Plain: case Kind::Syscall: out.push_back(a + 4); break;
        case Kind::Break: break;
        case Kind::Branch:
            out.push_back(mips_branch_target(a, w));
            if (!always_taken(w)) out.push_back(a + 8);
            break;
        case Kind::BranchAL: calls.insert(mips_branch_target(a, w)); out.push_back(a + 8); break;
        case Kind::J: out.push_back(mips_jump_target(a, w)); break;
        case Kind::Jal: calls.insert(mips_jump_target(a, w)); out.push_back(a + 8); break;
        case Kind::Jr:
            for (uint32_t t : jump_table(a)) out.push_back(t);
            break;
        case Kind::Jalr: out.push_back(a + 8); break;
        case Kind::Invalid: break;
        }
    }

    void check_slot(uint32_t a) const {
        if (!in_text(a + 4))
            throw Error(fmt("%s: offset 0x%X: delay slot of 0x%08X lies outside the text", img_.file.c_str(),
                            a + 4 - img_.base, a));
        if (is_transfer(decode_at(a + 4)))
            throw Error(fmt("%s: offset 0x%X: control transfer in the delay slot of 0x%08X", img_.file.c_str(),
                            a + 4 - img_.base, a));
    }

    // The targets of a JR through a jump table, or nothing when the pattern is not recognised. The compiler's form:
    // an SLTIU (or SLTU against a constant) bounds the index, the scaled index is added to the table's address
    // (LUI/ADDIU), a LW fetches the target, JR jumps to it. The instructions just before the JR are evaluated
    // straight-line; every table word must be an aligned, decodable address in the text.
    const std::vector<uint32_t>& jump_table(uint32_t a) const {
        auto it = tables_.find(a);
        if (it != tables_.end()) return it->second;
        std::vector<uint32_t>& out = tables_[a];
        const uint32_t jr_reg = mips_rs(word(a));
        if (jr_reg == 31) return out;
        enum { Unknown, Const, Indexed, Loaded };
        struct Val {
            int kind = Unknown;
            uint32_t v = 0;
        } reg[32];
        uint32_t bound = 0, bound_reg = 0;  // the index register the SLTIU tested; a later write voids the bound
        constexpr uint32_t kWindow = 16, kMaxEntries = 1024;
        uint32_t from = a;
        while (from - img_.base >= 4 && a - from < 4 * kWindow && in_text(from - 4)) from -= 4;
        for (uint32_t p = from; p < a; p += 4) {
            const uint32_t w = word(p), op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
            const Val s = reg[rs], t = reg[rt];
            Val n;
            uint32_t dest = 0;
            const uint32_t bound_before = bound, bound_reg_before = bound_reg;
            if (op == MIPS_OP_SPECIAL) {
                dest = (mips_role(w) & MIPS_ROLE_RD) ? rd : 0;
                if (mips_funct(w) == MIPS_FN_ADDU) {
                    if (s.kind == Const && t.kind == Const) n = {Const, s.v + t.v};
                    else if (s.kind == Const || t.kind == Const) n = {Indexed, s.kind == Const ? s.v : t.v};
                } else if (mips_funct(w) == MIPS_FN_SLTU && t.kind == Const) {
                    bound = t.v;
                    bound_reg = rs;
                }
            } else if (op == MIPS_OP_LUI) {
                dest = rt;
                n = {Const, mips_zimm(w) << 16};
            } else if (op == MIPS_OP_ADDIU || op == MIPS_OP_ORI) {
                dest = rt;
                const uint32_t imm = op == MIPS_OP_ADDIU ? mips_simm(w) : mips_zimm(w);
                if (s.kind == Const) n = {Const, op == MIPS_OP_ADDIU ? s.v + imm : s.v | imm};
                else if (s.kind == Indexed && op == MIPS_OP_ADDIU) n = {Indexed, s.v + imm};
            } else if (op == MIPS_OP_SLTIU) {
                dest = rt;
                bound = mips_simm(w);
                bound_reg = rs;
            } else if (op == MIPS_OP_LW) {
                dest = rt;
                if (s.kind == Indexed) n = {Loaded, s.v + mips_simm(w)};
            } else if (op == MIPS_OP_JAL || (op == MIPS_OP_REGIMM && (rt & 0x10u))) {
                dest = 31;
            } else if ((op >= MIPS_OP_ADDI && op <= MIPS_OP_LUI) || mips_is_load_op(op)) {
                dest = rt;
            } else if ((op == MIPS_OP_COP0 || op == MIPS_OP_COP2) && (rs == MIPS_COP_MF || rs == MIPS_COP_CF)) {
                dest = rt;
            }
            if (dest != 0) reg[dest] = n;
            const bool bound_here = bound != bound_before || bound_reg != bound_reg_before;
            if (dest != 0 && dest == bound_reg && !bound_here) bound = 0;
        }
        const Val t = reg[jr_reg];
        if (t.kind != Loaded || bound == 0 || bound > kMaxEntries) return out;
        std::vector<uint32_t> targets;
        for (uint32_t i = 0; i < bound; ++i) {
            const uint32_t at = t.v + 4 * i;
            if (!in_text(at) || (at & 3u)) return out;
            const uint32_t target = word(at);
            if (!in_text(target) || (target & 3u) || classify(word(target)) == Kind::Invalid) return out;
            targets.push_back(target);
        }
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        out = targets;
        return out;
    }

    // Recursive descent: each function takes the instructions reachable from its entry without entering another
    // entry; calls found on the way become entries, until nothing changes. Then, when asked, code addresses stored
    // as data (jump tables the pattern match missed, function pointers) are added: one outside every function as a
    // tentative entry, one inside a function's span as a tentative extra root of that function, so that it becomes
    // a block with a continuation entry. Tentative code that does not decode is dropped again, with the calls only
    // it made.
    void discover() {
        for (;;) {
            const size_t before = entries_.size();
            funcs_.clear();
            called_.clear();
            branched_.clear();
            std::set<uint32_t> dropped;
            for (uint32_t e : std::set<uint32_t>(entries_)) {
                Function f;
                f.entry = e;
                std::vector<uint32_t> work{e};
                std::set<uint32_t> calls, tentative_calls;
                try {
                    walk(f, work, calls, tentative_.count(e) != 0);
                } catch (const Error&) {
                    if (tentative_.count(e)) {
                        dropped.insert(e);
                        continue;
                    }
                    if (!opt_.stub_untranslatable) throw;
                    f.insns.clear();
                    f.stub = true;
                    calls.clear();
                }
                for (auto r = extra_roots_[e].begin(); !f.stub && r != extra_roots_[e].end();) {
                    const std::set<uint32_t> insns = f.insns;
                    std::set<uint32_t> more;
                    work = {*r};
                    try {
                        walk(f, work, more, true);
                        f.roots.insert(*r++);
                        tentative_calls.insert(more.begin(), more.end());
                    } catch (const Error&) {
                        f.insns = insns;
                        rejected_.insert(*r);
                        r = extra_roots_[e].erase(r);
                    }
                }
                const bool soft = tentative_.count(e) != 0;
                called_.insert(calls.begin(), calls.end());
                called_.insert(tentative_calls.begin(), tentative_calls.end());
                for (const std::set<uint32_t>* set : {&calls, &tentative_calls})
                    for (uint32_t c : *set)
                        if (in_text(c) && !(c & 3u) && !rejected_.count(c) && entries_.insert(c).second &&
                            (soft || set == &tentative_calls))
                            tentative_.insert(c);
                funcs_[e] = std::move(f);
            }
            for (uint32_t d : dropped) {
                entries_.erase(d);
                tentative_.erase(d);
                data_entries_.erase(d);
                extra_roots_.erase(d);
                rejected_.insert(d);
            }
            if (entries_.size() != before || !dropped.empty()) continue;
            if (!opt_.data_pointers || !scan_data_pointers()) return;
        }
    }

    // The function other than a's own whose span (its entry up to its last instruction) holds a, preferring one that
    // was not itself found as data; null when none does.
    const Function* spanning(uint32_t a) const {
        const Function* found = nullptr;
        for (const auto& [e, f] : funcs_) {
            if (e >= a) break;
            if (f.stub || f.insns.empty() || a >= *f.insns.rbegin() || !entries_.count(e)) continue;
            if (!found || (data_entries_.count(found->entry) && !data_entries_.count(e))) found = &f;
        }
        return found;
    }

    // A tentative entry found as data before the function around it was known (a jump table's targets, when the
    // function holding the table is itself reached only through a pointer) becomes an extra root of the function that
    // branches to it or whose span holds it, as it would have had the function been known first: its code then runs
    // as blocks of the function, not as a function of its own that every jump through the table enters by the
    // dispatcher. Called addresses stay entries.
    bool rehome_data_entries() {
        bool moved = false;
        for (uint32_t t : std::set<uint32_t>(data_entries_)) {
            if (called_.count(t)) continue;
            const auto from = branched_.find(t);
            const Function* owner = spanning(t);
            if (from != branched_.end() && entries_.count(from->second)) {
                const auto by = funcs_.find(from->second);
                if (by != funcs_.end() && !by->second.stub) owner = &by->second;
            }
            if (!owner) continue;
            entries_.erase(t);
            tentative_.erase(t);
            data_entries_.erase(t);
            auto roots = extra_roots_.find(t);
            if (roots != extra_roots_.end()) {
                extra_roots_[owner->entry].insert(roots->second.begin(), roots->second.end());
                extra_roots_.erase(t);
            }
            extra_roots_[owner->entry].insert(t);
            moved = true;
        }
        return moved;
    }

    // Adds the code addresses held in data words, and those the code builds with LUI and ADDIU/ORI (handlers and
    // thread entries handed to the kernel); false when there were none to add.
    bool scan_data_pointers() {
        if (rehome_data_entries()) return true;
        std::set<uint32_t> known, values;
        for (const auto& [e, f] : funcs_) known.insert(f.insns.begin(), f.insns.end());
        for (uint32_t at = img_.base; in_text(at); at += 4) values.insert(word(at));
        constexpr uint32_t kPairWindow = 16;
        for (uint32_t at : known) {
            const uint32_t w = word(at);
            if (mips_op(w) != MIPS_OP_LUI) continue;
            const uint32_t r = mips_rt(w);
            for (uint32_t p = at + 4; p <= at + 4 * kPairWindow && known.count(p); p += 4) {
                const uint32_t u = word(p), op = mips_op(u);
                if ((op == MIPS_OP_ADDIU || op == MIPS_OP_ORI) && mips_rs(u) == r)
                    values.insert(op == MIPS_OP_ADDIU ? (w << 16) + mips_simm(u) : (w << 16) | mips_zimm(u));
                if (op == MIPS_OP_LUI && mips_rt(u) == r) break;
            }
        }
        bool added = false;
        for (uint32_t v : values) {
            if (!in_text(v) || (v & 3u) || entries_.count(v) || known.count(v) || rejected_.count(v) ||
                classify(word(v)) == Kind::Invalid)
                continue;
            // The function whose span holds v: the last entry below it, when v lies before that function's end.
            auto owner = funcs_.upper_bound(v);
            if (owner != funcs_.begin()) {
                const Function& f = std::prev(owner)->second;
                if (!f.insns.empty() && v < *f.insns.rbegin()) {
                    added |= extra_roots_[f.entry].insert(v).second;
                    continue;
                }
            }
            tentative_.insert(v);
            data_entries_.insert(v);
            added |= entries_.insert(v).second;
        }
        return added;
    }

    // tentative: code found as data, which must not run off the end of the image (zero padding decodes as NOPs).
    void walk(Function& f, std::vector<uint32_t>& work, std::set<uint32_t>& calls, bool tentative = false) const {
        const uint32_t e = f.entry;
        while (!work.empty()) {
            const uint32_t a = work.back();
            work.pop_back();
            if (tentative && !in_text(a))
                throw Error(fmt("%s: 0x%08X runs off the end of the image", img_.file.c_str(), a));
            if (a != e && entries_.count(a)) {
                branched_.emplace(a, e);
                continue;
            }
            if (!in_text(a) || (a & 3u) || f.insns.count(a)) continue;
            f.insns.insert(a);
            const Kind k = decode_at(a);
            if (is_transfer(k)) {
                check_slot(a);
                f.insns.insert(a + 4);
            }
            std::vector<uint32_t> next;
            successors(a, next, calls);
            for (uint32_t n : next) work.push_back(n);
        }
    }

    void form_blocks(Function& f) {
        std::set<uint32_t> starts{f.entry};
        starts.insert(f.roots.begin(), f.roots.end());
        for (uint32_t a : f.insns) {
            const Kind k = decode_at(a);
            if (!is_transfer(k)) continue;
            std::vector<uint32_t> next;
            std::set<uint32_t> calls;
            successors(a, next, calls);
            for (uint32_t n : next)
                if (belongs(f, n)) starts.insert(n);
        }
        for (uint32_t s : starts) {
            Block b;
            b.start = s;
            uint32_t a = s;
            for (;;) {
                const Kind k = decode_at(a);
                b.count++;
                b.cost += per_insn(a);
                if (is_transfer(k)) {
                    b.count++;
                    b.cost += per_insn(a + 4);
                    break;
                }
                if (k == Kind::Break || !belongs(f, a + 4) || starts.count(a + 4)) break;
                a += 4;
            }
            f.blocks[s] = b;
            if (s != f.entry && !no_cont(s)) f.conts.insert(s);
        }
    }

    uint32_t last_insn(const Block& b) const { return b.start + 4 * (b.count - 1); }

    // Resume points inside a function's blocks (resume_anywhere): each instruction after a block's first, short of a
    // delay slot, with the cost of the block from there on.
    // Each with the cycles charged for its instructions from it on, and the hold of a charge there (hold_from).
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> mid_points(const Function& f) const {
        std::map<uint32_t, std::pair<uint32_t, uint32_t>> out;
        if (!resume_anywhere()) return out;
        for (const auto& [s, b] : f.blocks) {
            const uint32_t last = last_insn(b);
            for (uint32_t a = s + 4; a <= last && !is_transfer(decode_at(a - 4)); a += 4) {
                if (no_cont(a)) continue;
                uint32_t rest = 0;
                for (uint32_t x = a; x <= last; x += 4) rest += per_insn(x);
                out[a] = {rest, hold_from(a, last)};
            }
        }
        return out;
    }

    // Whether a word loads or stores: an access that may reach a device.
    static bool accesses_memory(uint32_t w) {
        const uint32_t op = mips_op(w);
        return (op >= MIPS_OP_LB && op <= MIPS_OP_SWR) || op == MIPS_OP_LWC2 || op == MIPS_OP_SWC2;
    }

    // For a charge that takes the clock to the end of the instructions from a to last: how far that clock runs ahead of
    // the interpreter's at the first access among them, which meets the interpreter's clock (0: none). The devices the
    // charge walks go no further than that, so that they never stand past the access's own point.
    uint32_t hold_from(uint32_t a, uint32_t last) const {
        if (!opt_.device_clock) return 0u;
        for (; a <= last; a += 4) {
            if (!accesses_memory(word(a))) continue;
            uint32_t hold = 0;
            for (uint32_t x = a + 4; x <= last; x += 4) hold += per_insn(x);
            return hold;
        }
        return 0u;
    }
    bool resume_anywhere() const { return opt_.resume_anywhere && !fn_locals_; }
    bool icache_fetches() const { return opt_.icache_fetches; }
    // The instruction-cache check before the instruction at a: at the block's first and wherever a line begins. In
    // the locals form the tag is compared inline and only a miss (or a model that is off) calls the runtime.
    std::string fetch(uint32_t a, bool block_start) const {
        if (!icache_fetches() || (!block_start && (a & 15u) != 0)) return "";
        if (!locals()) return fmt("    psx_icache_fetch(cpu, 0x%08Xu);\n", a);
        if (prepaid_)
            return fmt("    if (__builtin_expect(g_psx_icache_tv[0x%03Xu] != 0x%08Xu, 0)) ", (a >> 2) & 0x3FFu, a) +
                   prepaid_exit(a) + "\n";
        return fmt("    if (__builtin_expect(g_psx_icache_tv[0x%03Xu] != 0x%08Xu, 0)) {\n", (a >> 2) & 0x3FFu, a) +
               call("        ", fmt("psx_icache_fetch(cpu, 0x%08Xu);", a)) + "    }\n";
    }

    // In-function successor blocks of a block.
    std::vector<uint32_t> block_succ(const Function& f, const Block& b) const {
        std::vector<uint32_t> out;
        const uint32_t last = last_insn(b);
        const uint32_t w = b.count >= 2 ? word(last - 4) : 0;
        const Kind tk = b.count >= 2 ? classify(w) : Kind::Invalid;
        if (b.count >= 2 && is_transfer(tk)) {
            std::vector<uint32_t> next;
            std::set<uint32_t> calls;
            successors(last - 4, next, calls);
            for (uint32_t n : next)
                if (belongs(f, n) && !(is_call(tk) && n == last + 4)) out.push_back(n);
            return out;
        }
        if (classify(word(last)) != Kind::Break && belongs(f, last + 4)) out.push_back(last + 4);
        return out;
    }

    // Blocks reachable from s (s first, the rest ascending), and whether they contain a cycle.
    std::vector<uint32_t> reachable(const Function& f, uint32_t s, bool* cyclic, uint32_t* insns) const {
        std::set<uint32_t> seen;
        std::vector<uint32_t> work{s};
        *insns = 0;
        while (!work.empty()) {
            const uint32_t b = work.back();
            work.pop_back();
            if (!seen.insert(b).second) continue;
            *insns += f.blocks.at(b).count;
            for (uint32_t n : block_succ(f, f.blocks.at(b))) work.push_back(n);
        }
        // A cycle: depth-first colouring.
        std::map<uint32_t, int> colour;
        *cyclic = false;
        std::vector<std::pair<uint32_t, size_t>> stack{{s, 0}};
        colour[s] = 1;
        while (!stack.empty() && !*cyclic) {
            auto& [b, i] = stack.back();
            const std::vector<uint32_t> succ = block_succ(f, f.blocks.at(b));
            if (i < succ.size()) {
                const uint32_t n = succ[i++];
                if (colour[n] == 1) *cyclic = true;
                else if (colour[n] == 0) {
                    colour[n] = 1;
                    stack.push_back({n, 0});
                }
            } else {
                colour[b] = 2;
                stack.pop_back();
            }
        }
        std::vector<uint32_t> order{s};
        for (uint32_t b : seen)
            if (b != s) order.push_back(b);
        return order;
    }

    // A continuation whose reachable code is short and loop-free is emitted stand-alone (no second dispatch
    // through the parent's selector); otherwise thin.
    bool standalone(const Function& f, uint32_t s) const {
        bool cyclic;
        uint32_t insns;
        reachable(f, s, &cyclic, &insns);
        return !cyclic && insns <= 16;
    }

    std::string fname(uint32_t entry) const { return fmt("%s_func_%08X", opt_.prefix.c_str(), entry & 0x1FFFFFFFu); }
    std::string lle_name(uint32_t entry) const { return "psx_lle_" + fname(entry); }
    // The name the definition of a function bears: the psx_lle_ form when a replacement takes the plain name.
    std::string defname(const Function& f) const { return f.replaced ? lle_name(f.entry) : fname(f.entry); }
    std::string cname(const Function& f, uint32_t s) const { return fmt("%s_cont_%08X", fname(f.entry).c_str(), key(s)); }
    std::string bname(uint32_t entry) const { return fmt("%s_body_%08X", opt_.prefix.c_str(), entry & 0x1FFFFFFFu); }

    // ---- emission ----

    struct Emit {
        std::string text;
        std::set<uint32_t> gotos;
        bool end_used = false;
        std::map<int, uint32_t> consts;  // registers with a known value inside the current block
        std::string hooked;              // the blocks' hooked copies, placed after the entry point's end
    };

    // Registers in locals: r0..r31 inside an entry point. The record form is used throughout without the option, and
    // for the few instructions that run against the record (geometry engine, SWL/SWR) between a save and a reload.
    bool locals() const { return fn_locals_ && !record_form_; }
    // Whether the function f keeps its registers in locals: all of them with the option, the short ones with a bound.
    bool locals_for(const Function& f) const {
        return opt_.registers_in_locals || (opt_.locals_up_to != 0 && f.insns.size() <= opt_.locals_up_to);
    }
    // $zero is the constant in the locals form: no local holds it, no reload reads it back.
    std::string R(uint32_t r) const {
        if (locals() && r == 0) return "0u";
        return fmt(locals() ? "r%u" : "cpu->gpr[%u]", r);
    }

    void set_reg(Emit& e, uint32_t r, const std::string& value) const {
        e.consts.erase(r);
        if (r == 0) return;
        if (locals()) written_.insert(r);
        e.text += fmt("    %s = %s;\n", R(r).c_str(), value.c_str());
    }

    // Placeholder lines for saving the locals to the record and reading them back, filled in per entry point once its
    // registers are known.
    static constexpr const char* kSave = "@@SAVE@@";
    static constexpr const char* kReload = "@@RELOAD@@";
    static constexpr const char* kReloadInline = "@@RELOAD_INLINE@@";  // the reload within a line
    static constexpr const char* kForget = "@@FORGET@@";  // what the fast paths knew is forgotten
    // Around a C call of a translated callee: the save that carries the clock and the grant instead of giving them
    // back, the reload that takes back what the callee handed back, and a callee's hand-back at its end.
    static constexpr const char* kCallSave = "@@CALL_SAVE@@";
    static constexpr const char* kCallTake = "@@CALL_TAKE@@";
    // The same around a call of a callee's body, which takes the carry as its arguments (kBodyArgs within the call's
    // line) and hands back its value (handed).
    static constexpr const char* kBodySave = "@@BODY_SAVE@@";
    static constexpr const char* kBodyTake = "@@BODY_TAKE@@";
    static constexpr const char* kBodyArgs = "@@BODY_ARGS@@";
    static constexpr const char* kCarryLeave = "@@CARRY_LEAVE@@";
    // Within a line: where the entry point keeps whether it hands back what it holds at its end ("&carried", or NULL
    // where it takes and hands back nothing).
    static constexpr const char* kCarriedInline = "@@CARRIED@@";
    // A body's call of itself made in line (self_call): the save that leaves the registers in their locals, the
    // take of what the inner level handed back, and the locals a fresh entry starts afresh, kept for the way back
    // and given back on it.
    static constexpr const char* kSelfSave = "@@SELF_SAVE@@";
    static constexpr const char* kSelfTake = "@@SELF_TAKE@@";
    static constexpr const char* kSelfLeave = "@@SELF_LEAVE@@";  // the save at the end, the registers left out
    static constexpr const char* kSelfRegs = "@@SELF_REGS@@";    // the registers read back
    static constexpr const char* kSelfKeep = "@@SELF_KEEP@@";
    static constexpr const char* kSelfRestore = "@@SELF_RESTORE@@";

    // A runtime call: in the locals form the registers go to the record before it and come back after it.
    std::string call(const std::string& indent, const std::string& stmt) const {
        if (!locals()) return indent + stmt + "\n";
        return indent + kSave + "\n" + indent + stmt + "\n" + indent + kReload + "\n";
    }

    // The flush and the interrupt check at a block exit; the locals form asks the runtime only when the inline idle
    // check cannot decide (that check implies nothing is pending, so the flush it skips would do nothing). then: what
    // the runtime's way out does after the check, with the registers saved (the locals form only).
    std::string check(const char* indent, const std::string& target, const std::string& then = "") const {
        if (!locals())
            return fmt("%spsx_cyc_batch_flush();\n%spsx_check_interrupts_at(cpu, %s);\n", indent, indent,
                       target.c_str());
        const std::string in = std::string(indent) + "    ";
        return fmt("%sif (__builtin_expect(!psx_gen_check_idle_local(cpu, &known, &grant), 0)) {\n", indent) + in + kSave + "\n" +
               in +
               "psx_cyc_batch_flush();\n" + in + fmt("psx_check_interrupts_at(cpu, %s);\n", target.c_str()) + then +
               in + kReload + "\n" + indent + "}\n";
    }

    // The locals form keeps the clock as a countdown to lim (the clock is lim - cyc_left); a zero lim is forgotten.
    static constexpr const char* kClockForget = "cyc_left -= lim; lim = 0u;";

    // In the locals form a non-zero lim also vouches that the precision switch is off: the switch is tested only
    // where the charge takes its full path, which hooked, when the switch is on, jumps to (a block's hooked copy) and
    // leaves lim at 0, so that every block looks again while the switch stays on.
    // hold: see hold_from; the devices a charge walks go no further back than that from the clock it reached.
    static std::string cpu_charge(uint32_t cost, uint32_t hold) {
        return hold ? fmt("psx_cpu_charge_held(%uu, %uu);", cost, hold) : fmt("psx_cpu_charge(%uu);", cost);
    }
    std::string charge(uint32_t cost, uint32_t hold, const std::string& hooked = "") const {
        if (!locals()) return "    " + cpu_charge(cost, hold) + "\n";
        const std::string on = std::string("{\n            ") + kClockForget + "\n" +
                               (hooked.empty() ? "" : "            goto " + hooked + ";\n") + "        }";
        return fmt("    {\n    uint32_t step = psx_gen_charge_block(&known, &cyc_left, &lim, %uu);\n"
                   "    if (__builtin_expect(step != 0u, 0)) {\n        step &= ~PSX_GEN_CHARGE_FULL;\n"
                   "        if (step != 0u) {\n",
                   cost) +
               call("            ", hold ? fmt("psx_gen_charge_rest_held(%uu, step, %uu);", cost, hold)
                                       : fmt("psx_gen_charge_rest(%uu, step);", cost)) +
               "        }\n        if (psx_gen_pgxp_on(&known)) " + on + "\n    }\n    }\n";
    }

    bool const_of(const Emit& e, uint32_t r, uint32_t* v) const {
        if (r == 0) {
            *v = 0;
            return true;
        }
        auto it = e.consts.find((int)r);
        if (it == e.consts.end()) return false;
        *v = it->second;
        return true;
    }

    // The effective address of a load or store: a literal when the base is known, else a local expression.
    std::string address(Emit& e, uint32_t w, bool* known, uint32_t* value) const {
        uint32_t base;
        *known = const_of(e, mips_rs(w), &base);
        if (*known) {
            *value = base + mips_simm(w);
            return fmt("0x%08Xu", *value);
        }
        return fmt("%s + 0x%08Xu", R(mips_rs(w)).c_str(), mips_simm(w));
    }

    void trap_goto_end(Emit& e) const { e.end_used = true; }

    // A word the runtime's executor carries out on the record; an exception it raised ends the function, pc at the
    // exception vector.
    void emit_executor_word(Emit& e, uint32_t pc, uint32_t w) const {
        const std::string run = fmt("psx_exec_word(cpu, 0x%08Xu, 0x%08Xu, 0x%08Xu)", pc, w, slot_branch_);
        if (locals())
            e.text += std::string("    {\n    ") + kSave + "\n    int32_t raised = " + run + ";\n    " + kReload +
                      "\n    if (raised != 0) goto end;\n    }\n";
        else
            e.text += "    if (" + run + " != 0) goto end;\n";
        e.end_used = true;
        e.consts.clear();
    }

    // The address error of a misaligned access; where the block charged words after it, which do not run, the clock
    // goes back to the access first.
    void emit_align(Emit& e, bool known, uint32_t value, uint32_t mask, uint32_t pc) const {
        if (mask == 0) return;
        if (prepaid_) {
            if (!known) e.text += fmt("    if (ea & %uu) ", mask) + prepaid_exit(pc) + "\n";
            else if (value & mask) e.text += "    " + prepaid_exit(pc) + "\n";
            return;
        }
        const uint32_t ahead = opt_.device_clock ? rest_after(pc) : 0u;
        const std::string back = ahead ? fmt("psx_gen_fault_back(%uu); ", ahead) : "";
        if (known) {
            if (value & mask) {
                e.text += call("    ", back + fmt("psx_unaligned_access(cpu, 0x%08Xu, 0x%08Xu);", value, pc)) +
                          "    goto end;\n";
                trap_goto_end(e);
            }
            return;
        }
        e.text += fmt("    if (ea & %uu) {\n", mask) +
                  call("        ", back + fmt("psx_unaligned_access(cpu, ea, 0x%08Xu);", pc)) + "        goto end;\n    }\n";
        trap_goto_end(e);
    }

    // A load or store at address that the bus answers with a bus error: the runtime raises it and the function ends,
    // pc at the vector (a store while the cache is isolated goes on). The record form tests before every access, the
    // locals form only where the access missed main RAM; a known address that some segment maps needs no test.
    // known: the address is the constant value.
    std::string bus_check(Emit& e, const std::string& indent, const std::string& address, uint32_t pc, bool known,
                          uint32_t value) const {
        if (known && !psx_bus_error_at(value)) return "";
        trap_goto_end(e);
        const std::string in = indent + "    ";
        return indent + fmt("if (__builtin_expect(psx_bus_error_at(%s), 0)) {\n", address.c_str()) + in +
               "int32_t raised;\n" +
               call(in, fmt("raised = psx_data_bus_error(cpu, %s, 0x%08Xu);", address.c_str(), pc)) + in +
               "if (raised != 0) goto end;\n" + indent + "}\n";
    }

    void emit_load(Emit& e, uint32_t w, uint32_t pc) const {
        const uint32_t op = mips_op(w), rt = mips_rt(w);
        bool known;
        uint32_t value = 0;
        const std::string ea = address(e, w, &known, &value);
        e.text += fmt("    {\n    uint32_t ea = %s;\n", ea.c_str());
        const uint32_t mask = op == MIPS_OP_LW ? 3u : (op == MIPS_OP_LH || op == MIPS_OP_LHU) ? 1u : 0u;
        emit_align(e, known, value, mask, pc);
        if (!locals()) e.text += bus_check(e, "    ", "ea", pc, known, value);
        std::string v, word;
        // A load in a delay slot is followed by the branch target: priced as followed by nothing it waits on.
        const bool in_slot = in_text(pc - 4) && is_transfer(decode_at(pc - 4));
        const uint32_t ctx =
            !in_slot && in_text(pc + 8) ? mips_load_context(w, this->word(pc + 4), this->word(pc + 8)) : 0u;
        // In the locals form the register takes the value on each of the read's ways, before the RAM stall's charge:
        // the value then never outlives the charge's runtime call, which the register does in the record.
        static const char* const kCast[] = {"(uint32_t)(int32_t)(int8_t)", "(uint32_t)", "(uint32_t)(int32_t)(int16_t)",
                                            "(uint32_t)", ""};
        const int cast = op == MIPS_OP_LB ? 0 : op == MIPS_OP_LBU ? 1 : op == MIPS_OP_LH ? 2 : op == MIPS_OP_LHU ? 3 : 4;
        const bool set_early = locals() && rt != 0 && op != MIPS_OP_LWL && op != MIPS_OP_LWR;
        const std::string early = set_early ? fmt("%s = %sv;", R(rt).c_str(), kCast[cast]) : "";
        switch (op) {
        case MIPS_OP_LB: v = kCast[cast] + ram_read(e, "v", "ea", 1, ctx, pc, known, value, early); break;
        case MIPS_OP_LBU: v = kCast[cast] + ram_read(e, "v", "ea", 1, ctx, pc, known, value, early); break;
        case MIPS_OP_LH: v = kCast[cast] + ram_read(e, "v", "ea", 2, ctx, pc, known, value, early); break;
        case MIPS_OP_LHU: v = kCast[cast] + ram_read(e, "v", "ea", 2, ctx, pc, known, value, early); break;
        case MIPS_OP_LW: v = ram_read(e, "v", "ea", 4, ctx, pc, known, value, early); break;
        case MIPS_OP_LWL:
            // statements first (locals form), then the value
            word = ram_read(e, "v", "ea & ~3u", 4, ctx, pc, known, value);
            e.text += "    uint32_t word = " + word + ";\n    uint32_t s = (3u - (ea & 3u)) * 8u;\n";
            v = fmt("(word << s) | (%s & ((1u << s) - 1u))", R(rt).c_str());
            break;
        case MIPS_OP_LWR:
            // statements first (locals form), then the value
            word = ram_read(e, "v", "ea & ~3u", 4, ctx, pc, known, value);
            e.text += "    uint32_t word = " + word + ";\n    uint32_t s = (ea & 3u) * 8u;\n";
            v = fmt("(word >> s) | (%s & ~(0xFFFFFFFFu >> s))", R(rt).c_str());
            break;
        }
        if (rt == 0) {
            e.text += fmt("    (void)(%s);\n", v.c_str());
        } else {
            if (set_early) {
                e.consts.erase(rt);
                written_.insert(rt);
            } else {
                set_reg(e, rt, v);
            }
            e.text += pgxp("LOAD", w, "ea, " + R(rt));
        }
        e.consts.erase(rt);
        // The timing fields as the interpreter's steps after the load leave them: the loaded register absorbs, and
        // nothing is in flight (a RAM load leaves nothing to absorb).
        if (keeps_timing_fields())
            e.text += fmt("    psx_gen_load_settle(cpu, %uu);\n", rt);
        e.text += "    }\n";
    }

    // The value of a size-byte RAM read at address: the span read's expression in the record form; in the locals
    // form the local var, filled inline from RAM (or from the ROM image, with rom_reads) or through the runtime's
    // slow read with the registers saved. context (MIPS_LOAD_*) prices a device-register load in the slow read. The
    // block charged the load's own cycle: a RAM read adds its stall, a ROM image read the two cycles it always took.
    // then: a statement of the locals form that takes the value on each way, right after the read.
    std::string ram_read(Emit& e, const char* var, const char* address, uint32_t size, uint32_t context,
                         uint32_t pc, bool known, uint32_t value, const std::string& then = "") const {
        static const char* const kRam[] = {"", "psx_gen_ram_byte", "psx_gen_ram_half", "", "psx_gen_ram_word"};
        static const char* const kRom[] = {"", "psx_gen_rom_byte", "psx_gen_rom_half", "", "psx_gen_rom_word"};
        const uint32_t ahead = opt_.device_clock ? rest_after(pc) : 0u, hold = hold_from(pc + 4, block_last_);
        if (!locals())
            return ahead ? fmt("psx_gen_span_read_at(cpu, %s, %uu, %uu, %uu, %uu)", address, size, context, ahead, hold)
                         : fmt("psx_gen_span_read(cpu, %s, %uu, %uu)", address, size, context);
        // Aligned here: the load tested its address, or reads the aligned word that holds it.
        const std::string taken = then.empty() ? "" : "        " + then + "\n";
        e.text += fmt("    uint32_t %s;\n    {\n    int64_t off = psx_gen_ram_offset(&known, %s);\n"
                      "    if (__builtin_expect(off >= 0, 1)) {\n        %s = %s(off);\n",
                      var, address, var, kRam[size]) + taken;
        if (prepaid_) {
            // The stall is paid; any other way goes back to the block's own copy. The steps a device read there
            // makes are worked out all the same: a way out of the block tests for them in either copy.
            if (opt_.device_clock) (void)device_overlap(pc);
            e.text += "    } else {\n        " + prepaid_exit(pc) + "\n    }\n    }\n";
            return var;
        }
        e.text += charge(PSX_RAM_LOAD_STALL, hold);
        if (opt_.rom_reads)
            e.text += fmt("    } else if ((off = psx_gen_rom_offset(&known, %s)) >= 0) {\n        %s = %s(off);\n",
                          address, var, kRom[size]) +
                      taken + charge(2u, hold);
        e.text += std::string("    } else {\n") + bus_check(e, "        ", address, pc, known, value);
        if (!opt_.device_clock)
            e.text += call("        ", fmt("%s = psx_gen_slow_read(cpu, %s, %uu, %uu);", var, address, size, context)) +
                      taken + "    }\n    }\n";
        else
            e.text += device_overlap(pc) +
                      call("        ", fmt("%s = psx_gen_device_read(cpu, %s, 0x%08Xu, 0x%08Xu, %s, %uu, %uu, &steps);",
                                           var, address, word(pc), pc,
                                           pc == block_first_ && ldr_in_here_
                                               ? "ldr_in"
                                               : fmt("%uu", loaded_before(pc)).c_str(),
                                           ahead, hold)) +
                      taken + "    }\n    }\n";
        return var;
    }

    // Whether the block at x begins with a load that the block before it runs into right after its own last word, a
    // load: the device read there is told the register that load filled when it came that way (the local ldr_in, 32
    // on every other way in), as the interpreter's step hands it over.
    // A transfer whose delay slot is a load hands it over on each of its ways into such a block (slot_load_ways).
    bool takes_ldr_in(const Function& f, uint32_t x) const {
        if (!opt_.device_clock || !fn_locals_ || !f.blocks.count(x) || !mips_is_load_op(mips_op(word(x)))) return false;
        if (ldr_after_slot_.count(x)) return true;
        return belongs(f, x - 4) && mips_is_load_op(mips_op(word(x - 4))) &&
               !(belongs(f, x - 8) && is_transfer(classify(word(x - 8))));
    }

    // The blocks of f that a branch or jump whose delay slot is a load goes to, taken or not.
    std::set<uint32_t> slot_load_ways(const Function& f) const {
        std::set<uint32_t> ways;
        for (const auto& [start, b] : f.blocks) {
            const uint32_t last = last_insn(b);
            if (b.count < 2 || !mips_is_load_op(mips_op(word(last)))) continue;
            const uint32_t a = last - 4, w = word(a);
            const Kind k = classify(w);
            if (k == Kind::Branch) {
                ways.insert(mips_branch_target(a, w));
                ways.insert(a + 8);
            } else if (k == Kind::J) {
                ways.insert(mips_jump_target(a, w));
            }
        }
        return ways;
    }

    // The register the word before pc in its block loads, or 32.
    uint32_t loaded_before(uint32_t pc) const {
        if (pc == block_first_ || !mips_is_load_op(mips_op(word(pc - 4)))) return 32u;
        return mips_rt(word(pc - 4));
    }

    // After a load that missed main RAM, the interpreter's steps over the words after it in the block, then over the
    // first words of the block it most likely goes on to, each up to its next load (whose step ends what the first
    // left to absorb), a transfer or a word that moves the engine or the unit: what they absorb of a device register's
    // wait comes off the clock the block charged. Declared for the read, which makes them.
    std::string device_overlap(uint32_t pc) const {
        const std::vector<uint32_t> words = device_overlap_words(pc + 4, block_last_, false);
        const bool reached = words.size() == (block_last_ - pc) / 4;  // the block's end
        const uint32_t next = reached ? likely_next() : 0u;
        // A register jump's target is known on the way out only: the steps go on there (steps_at_exit).
        const Kind exit = block_last_ != block_first_ ? classify(word(block_last_ - 4)) : Kind::Plain;
        const bool at_exit = reached && (exit == Kind::Jr || exit == Kind::Jalr);
        steps_past_end_ = next || at_exit ? pc + 4 : 0u;
        auto [ahead, fields] = next_steps("overlap_next", next);
        if (at_exit) fields = fmt("0x%08Xu, 0u, 0u, 0u", PSX_DEVICE_STEPS_AT_EXIT);
        return overlap_table("overlap", words) + ahead +
               fmt("        static const PsxDeviceSteps steps = {0x%08Xu, %zuu, %s, %s, %s, %uu};\n", pc + 4,
                   words.size(), fields.c_str(), words.empty() ? "NULL" : "overlap",
                   ahead.empty() ? "NULL" : "overlap_next", next_cost(next));
    }

    static std::string overlap_table(const char* name, const std::vector<uint32_t>& ws) {
        if (ws.empty()) return std::string();
        std::string list;
        for (uint32_t w : ws)
            list += fmt("%s0x%016llXull", list.empty() ? "" : ", ", (unsigned long long)psx_gte_overlap_step(w));
        return fmt("        static const uint64_t %s[] = {", name) + list + "};\n";
    }

    // The steps over the first words of the block at next (0: none) that a device load's steps go on to: their table
    // named name (empty: none) and the steps' fields that tell them: next, their count and, where they end with a
    // load, the cycles charged for the words up to it and up to the end of its block.
    std::pair<std::string, std::string> next_steps(const char* name, uint32_t next) const {
        std::vector<uint32_t> ahead = next ? device_overlap_words(next, next + 4 * 15, true) : std::vector<uint32_t>{};
        // A transfer's delay slot runs before its way goes on: the steps take it too (the runtime goes on at the
        // transfer's exit past it).
        bool slot = false;
        if (!ahead.empty() && is_transfer(classify(ahead.back()))) {
            const uint32_t at = next + 4 * uint32_t(ahead.size());
            const std::vector<uint32_t> w = device_overlap_words(at, at, false);
            slot = !w.empty();
            ahead.insert(ahead.end(), w.begin(), w.end());
        }
        uint32_t charged = 0, until = 0;
        if (!ahead.empty() && mips_is_load_op(mips_op(ahead.back()))) {
            const uint32_t load = next + 4 * uint32_t(ahead.size() - 1);
            for (uint32_t a = next; a <= load; a += 4) charged += per_insn(a);
            until = charged;
            for (uint32_t a = load + 4, n = 0; !slot && in_text(a) && n < 64; a += 4, n++) {
                until += per_insn(a);
                if (is_transfer(classify(word(a)))) {
                    until += per_insn(a + 4);
                    break;
                }
            }
        }
        return {overlap_table(name, ahead), fmt("0x%08Xu, %zuu, %uu, %uu", next, ahead.size(), charged, until)};
    }

    // On a conditional branch's way out to other, where the steps after the block's last device load went past the
    // block's end the other way: the runtime takes them back and steps into other instead, as the interpreter would.
    std::string steps_elsewhere(uint32_t other, const char* indent) const {
        if (!steps_past_end_ || !locals()) return "";
        const auto [ahead, fields] = next_steps("overlap_other", other);
        const std::string in = std::string(indent) + "    ";
        return fmt("%sif (__builtin_expect(g_psx_device_steps_pc == 0x%08Xu, 0)) {\n", indent, steps_past_end_) +
               ahead + fmt("        static const PsxDeviceSteps other = {0x%08Xu, 0u, %s, NULL, %s, %uu};\n",
                           steps_past_end_, fields.c_str(), ahead.empty() ? "NULL" : "overlap_other",
                           next_cost(other)) +
               call(in, "psx_device_steps_elsewhere(cpu, &other);") + indent + "}\n";
    }

    // On a register jump's way out to target, where the steps after the block's last device load reached its end: the
    // runtime makes them on over the target's words.
    std::string steps_at_exit() const {
        if (!steps_past_end_ || !locals()) return "";
        return fmt("    if (__builtin_expect(g_psx_device_steps_pc == 0x%08Xu, 0)) {\n", steps_past_end_) +
               call("        ", fmt("psx_device_steps_into(cpu, 0x%08Xu, target);", steps_past_end_)) + "    }\n";
    }

    // On the way out to target by the transfer at a of a block the steps after a device load may reach from its start
    // (steps_on_blocks): where they reached the transfer with overlap left, the runtime makes them on over the delay
    // slot and the target's first words. Steps left for an exit keep its idle check from the inline path, so these
    // go in the runtime's way out (check's then), the registers saved, where the block's way out costs nothing more.
    std::string steps_on(const Function& f, uint32_t a, uint32_t target, const char* indent) const {
        if (!steps_on_.count(block_first_)) return "";
        const auto [ahead, fields] = next_steps("on_next", target);
        const std::string in = std::string(indent) + "    ";
        return fmt("%sif (g_psx_device_steps_on == 0x%08Xu) {\n", indent, a) +
               overlap_table("on_slot", {word(a + 4)}) + ahead +
               fmt("        static const PsxDeviceStepsOn on = {{0x%08Xu, 1u, %s, on_slot, %s, 0u}, %uu};\n", a + 4,
                   fields.c_str(), ahead.empty() ? "NULL" : "on_next", block_cost_at(f, target)) +
               in + "psx_device_steps_on(cpu, &on);\n" + indent + "}\n";
    }

    // What the block starting at a charges on entry, whether it is f's or (for a jump out) another function's; 0 where
    // no translated block starts there (the steps then leave the clock a store in it meets as it stands).
    uint32_t block_cost_at(const Function& f, uint32_t a) const {
        if (const auto in_f = f.blocks.find(a); in_f != f.blocks.end()) return in_f->second.cost;
        for (const auto& [e, g] : funcs_)
            if (const auto b = g.blocks.find(a); !g.stub && !g.replaced && b != g.blocks.end()) return b->second.cost;
        return 0u;
    }

    // What the block at next (0: none) that a device load's steps go on into charges on entry, for a device access
    // there to meet the words after it that absorbed (0: not known).
    uint32_t next_cost(uint32_t next) const { return next && body_fn_ ? block_cost_at(*body_fn_, next) : 0u; }

    // steps_on for a register jump's way out of such a block at a: the runtime reads the target's words.
    std::string steps_on_into(uint32_t a, const char* indent) const {
        if (!steps_on_.count(block_first_)) return "";
        return fmt("%sif (g_psx_device_steps_on == 0x%08Xu) psx_device_steps_on_into(cpu, 0x%08Xu, target);\n", indent,
                   a, a + 4);
    }

    // The blocks of f whose transfer the steps after a device load may reach from the block's start with overlap left:
    // entered from a block whose last load's steps reach its end, or from another of these, within 32 words of that
    // load; every word before the transfer one the steps go on over, the transfer a branch, or a jump or call to a
    // known target, its delay slot no load (which would end the overlap).
    // *entered: the blocks the steps may come into from their start (the entry too, a call's way in).
    std::set<uint32_t> steps_on_blocks(const Function& f, std::set<uint32_t>* entered) const {
        constexpr uint32_t kWords = 32;  // beyond these a device register's wait is long absorbed
        std::set<uint32_t> found;
        *entered = {f.entry};
        if (!opt_.device_clock || !locals()) return found;
        std::map<uint32_t, uint32_t> best;  // block start -> fewest words from a load
        // The entry: a caller's last device load may leave its steps to go on at the first way out (its call's
        // delay slot walks into the entry's words, psx_device_steps_after_load).
        std::vector<std::pair<uint32_t, uint32_t>> work = {{f.entry, 0u}};
        auto exits = [&](const Block& b, uint32_t words) {
            const uint32_t last = last_insn(b);
            std::vector<uint32_t> next;
            std::set<uint32_t> calls;
            if (b.count >= 2 && is_transfer(classify(word(last - 4)))) successors(last - 4, next, calls);
            else next.push_back(last + 4);
            for (uint32_t n : next)
                if (f.blocks.count(n) && words < kWords) work.push_back({n, words});
        };
        for (const auto& [start, b] : f.blocks) {
            // A call's return point: the callee's last device load may leave its steps to go on there (a register
            // jump's way out walks the block's words up to its transfer, psx_device_steps_into).
            if (start >= 8u && in_text(start - 8u) && is_call(classify(word(start - 8u))))
                work.push_back({start, 0u});
            const uint32_t last = last_insn(b);
            for (uint32_t a = last + 4; a > start;) {
                a -= 4;
                const uint32_t w = word(a);
                if (!mips_is_load_op(mips_op(w)) && !mips_uses_muldiv_unit(w)) continue;
                // A unit word the steps end at goes on with them (unit_takes_steps) when they came from a load
                // before it in the block.
                const uint32_t load = mips_is_load_op(mips_op(w)) ? a : load_steps_reach(start, a);
                if (load && device_overlap_words(a + 4, last, false).size() == (last - a) / 4)
                    exits(b, (last - load) / 4);
                break;
            }
        }
        while (!work.empty()) {
            const auto [start, words] = work.back();
            work.pop_back();
            const auto seen = best.find(start);
            if (seen != best.end() && seen->second <= words) continue;
            best[start] = words;
            entered->insert(start);
            const Block& b = f.blocks.at(start);
            const uint32_t last = last_insn(b);
            const Kind k = b.count >= 2 ? classify(word(last - 4)) : Kind::Plain;
            if (!is_transfer(k)) {  // the steps go on into the next block where none of its words ends them
                if (device_overlap_words(start, last + 4, true).size() > b.count) exits(b, words + b.count);
                continue;
            }
            const bool jumps = k == Kind::Jr || k == Kind::Jalr;  // on at the target the register names
            if ((k != Kind::Branch && k != Kind::J && k != Kind::Jal && !jumps) ||
                device_overlap_words(start, last, true).size() != b.count - 1 || mips_is_load_op(mips_op(word(last))))
                continue;
            found.insert(start);
            if (!jumps) exits(b, words + b.count);
        }
        return found;
    }

    // The device load in the block from start whose steps end at the unit's word at pc, across the unit's words
    // between that go on with them; 0 where none does.
    uint32_t load_steps_reach(uint32_t start, uint32_t pc) const {
        for (uint32_t a = pc; a > start;) {
            a -= 4;
            const uint32_t w = word(a);
            if (!mips_is_load_op(mips_op(w)) && !mips_uses_muldiv_unit(w)) continue;
            if (device_overlap_words(a + 4, pc + 4, false).size() != (pc - a) / 4) return 0u;
            return mips_is_load_op(mips_op(w)) ? a : load_steps_reach(start, a);
        }
        return 0u;
    }

    // Where the steps after a device load end at the unit's word at pc: 0 nowhere, 1 after a load before it in its
    // block or on from such a word, 2 into the block from its start (the steps into a next block).
    int unit_ends_steps(uint32_t pc) const {
        for (uint32_t a = pc; a > block_first_;) {
            a -= 4;
            const uint32_t w = word(a);
            if (!mips_is_load_op(mips_op(w)) && !mips_uses_muldiv_unit(w)) continue;
            return device_overlap_words(a + 4, block_last_, false).size() == (pc - a) / 4 &&
                           (mips_is_load_op(mips_op(w)) || unit_ends_steps(a) != 0)
                       ? 1
                       : 0;
        }
        return steps_into_.count(block_first_) &&
                       device_overlap_words(block_first_, pc, true).size() == (pc - block_first_) / 4 + 1
                   ? 2
                   : 0;
    }

    // Whether steps that end at the unit's word at pc can go on past it: a word before the block's end, or its last
    // word where the block runs on into the next (the steps then go on there as after a load in that place).
    bool unit_steps_go_on(uint32_t pc) const {
        return pc < block_last_ ||
               (pc == block_last_ && (pc == block_first_ || !is_transfer(classify(word(pc - 4)))) &&
                !is_transfer(classify(word(pc))));
    }

    // Around the unit's word at pc, where the steps after a device load ended there short of the block's end: the
    // interpreter's steps go on past it once it set the unit or waited for it at its own clock (the wait using up
    // overlap), and so do these: the word runs with the fields they left (psx_device_steps_take_at_unit, told what
    // the block charged since the steps where they came into it from its start), then the runtime makes them on
    // over the words after it as over those after a load (psx_device_steps_after_unit).
    std::string unit_takes_steps(uint32_t pc) const {
        const int ends = opt_.device_clock && locals() && unit_steps_go_on(pc) ? unit_ends_steps(pc) : 0;
        if (ends == 0) return "";
        return fmt("    if (__builtin_expect(g_psx_device_steps_unit == 0x%08Xu, 0)) {\n", pc) +
               call("        ", fmt("psx_device_steps_take_at_unit(cpu, %uu);", ends == 2 ? block_cost_ : 0u)) +
               "    }\n";
    }

    // A multiply or a divide sets the unit from the clock alone and leaves the fields as they are: its word takes
    // them after it, and the steps go on at once where it took them.
    std::string steps_past_set(uint32_t pc) const {
        const std::string take = unit_takes_steps(pc);
        if (take.empty()) return "";
        return take.substr(0, take.size() - 6) + steps_after_unit(pc) + "    }\n";
    }

    std::string steps_after_unit(uint32_t pc) const {
        if (!opt_.device_clock || !locals() || !unit_steps_go_on(pc) || unit_ends_steps(pc) == 0) return "";
        return fmt("    if (__builtin_expect(g_psx_device_steps_unit == 0x%08Xu, 0)) {\n", pc + 4) +
               device_overlap(pc) +
               call("        ", fmt("psx_device_steps_after_unit(cpu, &steps, %uu);", rest_after(pc))) + "    }\n";
    }

    // The words from a to last that the steps after a device load walk (see device_overlap); past its own block the
    // walk ends at a transfer too.
    std::vector<uint32_t> device_overlap_words(uint32_t a, uint32_t last, bool past_block) const {
        std::vector<uint32_t> words;
        for (; a <= last && in_text(a); a += 4) {
            const uint32_t w = word(a);
            const Kind k = classify(w);
            if (k == Kind::Invalid || k == Kind::Syscall || k == Kind::Break || runs_in_executor(w)) break;
            words.push_back(w);
            if ((past_block && is_transfer(k)) || mips_is_load_op(mips_op(w)) || is_gte(w) || mips_uses_muldiv_unit(w)) break;
        }
        return words;
    }

    // Where the current block most likely goes on: a backward or unconditional branch's target, a forward branch's
    // fall-through, a jump's or a call's target, the next word after a block without a transfer; 0 when unknown.
    uint32_t likely_next() const {
        const uint32_t last = block_last_;
        if (last == block_first_ || !is_transfer(classify(word(last - 4)))) return in_text(last + 4) ? last + 4 : 0u;
        const uint32_t a = last - 4, w = word(a);
        switch (classify(w)) {
        case Kind::Branch: {
            const uint32_t t = mips_branch_target(a, w);
            return always_taken(w) || t <= a ? t : a + 8;
        }
        case Kind::BranchAL: return mips_branch_target(a, w);
        case Kind::J: case Kind::Jal: return mips_jump_target(a, w);
        default: return 0u;
        }
    }

    // Instructions that run against the record in the locals form: registers saved before, read back after.
    template <typename F>
    void on_record(Emit& e, F&& emit) const {
        if (!locals()) {
            emit();
            return;
        }
        e.text += std::string("    ") + kSave + "\n";
        record_form_ = true;
        emit();
        record_form_ = false;
        e.text += std::string("    ") + kReload + "\n";
    }

    // A store through the record's callback, of the whole register v. Where the block charged instructions after it,
    // or (locals form) a device load before it in the block may have left steps that went on into the next block,
    // the runtime's form is told how far its clock runs ahead there, for a device register to meet the interpreter's.
    std::string slow_write(uint32_t pc, uint32_t size, const std::string& v) const {
        static const char* const kWidth[] = {"byte", "half", "", "word"};
        const uint32_t ahead = opt_.device_clock ? rest_after(pc) : 0u;
        bool load_before = false;
        for (uint32_t a = block_first_; opt_.device_clock && locals() && !ahead && !load_before && a < pc; a += 4)
            load_before = mips_is_load_op(mips_op(word(a)));
        if (!ahead && !load_before) return fmt("cpu->write_%s(ea, %s);", kWidth[size - 1], v.c_str());
        return fmt("psx_gen_slow_write_at(cpu, ea, %s, %uu, %uu, %uu);", v.c_str(), size, ahead,
                   hold_from(pc + 4, block_last_));
    }

    void emit_store(Emit& e, uint32_t w, uint32_t pc) const {
        const uint32_t op = mips_op(w), rt = mips_rt(w);
        if (locals() && (op == MIPS_OP_SWL || op == MIPS_OP_SWR)) {
            // The aligned word read and written back where both the read and the store may be direct, as the bus
            // would for plain RAM (the store counted); anything else against the record.
            bool known;
            uint32_t value = 0;
            const std::string ea = address(e, w, &known, &value), v = R(rt);
            e.text += fmt("    {\n    uint32_t ea = %s;\n    int64_t off;\n"
                          "    if (__builtin_expect((off = psx_gen_span_offset(&known, ea & ~3u, 4u)) >= 0 && "
                          "psx_gen_store_offset(cpu, &known, ea & ~3u, 0x%08Xu) >= 0, 1)) {\n"
                          "        uint32_t word = psx_gen_ram_word(off), k = (ea & 3u) * 8u;\n",
                          ea.c_str(), pc);
            e.text += op == MIPS_OP_SWL
                          ? fmt("        word = (word & (0xFFFFFF00u << k)) | (%s >> (24u - k));\n", v.c_str())
                          : fmt("        word = (word & (0x00FFFFFFu >> (24u - k))) | (%s << k);\n", v.c_str());
            e.text += fmt("        g_debug_last_store_pc = 0x%08Xu;\n        nst += 1u;\n"
                          "        memcpy(g_psx_ram + off, &word, sizeof word);\n",
                          pc) +
                      pgxp_store(w, v) + "    } else {\n";
            on_record(e, [&] { emit_store(e, w, pc); });
            e.text += "    }\n    }\n";
            return;
        }
        bool known;
        uint32_t value = 0;
        const std::string ea = address(e, w, &known, &value);
        e.text += fmt("    {\n    uint32_t ea = %s;\n", ea.c_str());
        const uint32_t mask = op == MIPS_OP_SW ? 3u : op == MIPS_OP_SH ? 1u : 0u;
        emit_align(e, known, value, mask, pc);
        if (!locals()) e.text += bus_check(e, "    ", "ea", pc, known, value);
        const std::string v = R(rt);
        e.text += fmt("    g_debug_last_store_pc = 0x%08Xu;\n", pc);
        if (locals()) {
            static const char* const kWidth[] = {"byte", "half", "", "word"};
            const uint32_t size = op == MIPS_OP_SW ? 4u : op == MIPS_OP_SH ? 2u : 1u;
            const std::string stored = size == 4 ? v : fmt("%s & 0x%Xu", v.c_str(), size == 2 ? 0xFFFFu : 0xFFu);
            e.text += fmt("    if (__builtin_expect(!psx_gen_store_%s(cpu, &known, &nst, ea, %s, 0x%08Xu), 0)) {\n",
                          kWidth[size - 1], stored.c_str(), pc);
            if (prepaid_)
                e.text += "        " + prepaid_exit(pc) + "\n";
            else
                e.text += bus_check(e, "        ", "ea", pc, known, value) + call("        ", slow_write(pc, size, v));
            e.text += "    }\n" + pgxp_store(w, v) + "    }\n";
            return;
        }
        // The record form's direct stores: an aligned store that RAM takes as it stands lands at once, counted.
        const uint32_t size = op == MIPS_OP_SW ? 4u : op == MIPS_OP_SH ? 2u : op == MIPS_OP_SB ? 1u : 0u;
        const char* indent = "    ";
        if (opt_.direct_stores && size != 0u) {
            const std::string value = size == 4 ? v : fmt("%s & 0x%Xu", v.c_str(), size == 2 ? 0xFFFFu : 0xFFu);
            e.text += fmt("    if (!psx_gen_store_now(cpu, ea, %s, %uu, 0x%08Xu))", value.c_str(), size, pc);
            indent = " ";
        }
        switch (op) {
        // The callbacks take the whole register, as the bus does: device registers latch more than the stored bytes.
        case MIPS_OP_SB: e.text += indent + slow_write(pc, 1u, v) + "\n"; break;
        case MIPS_OP_SH: e.text += indent + slow_write(pc, 2u, v) + "\n"; break;
        case MIPS_OP_SW: e.text += indent + slow_write(pc, 4u, v) + "\n"; break;
        case MIPS_OP_SWL:  // bytes ea down to the aligned word's first take the register's upper bytes
            e.text += fmt("    uint32_t word = psx_native_span_word(cpu, ea & ~3u);\n"
                          "    uint32_t k = (ea & 3u) * 8u;\n"
                          "    cpu->write_word(ea & ~3u, (word & (0xFFFFFF00u << k)) | (%s >> (24u - k)));\n",
                          v.c_str());
            break;
        case MIPS_OP_SWR:  // bytes ea up to the word's last take the register's lower bytes
            e.text += fmt("    uint32_t word = psx_native_span_word(cpu, ea & ~3u);\n"
                          "    uint32_t k = (ea & 3u) * 8u;\n"
                          "    cpu->write_word(ea & ~3u, (word & (0x00FFFFFFu >> (24u - k))) | (%s << k));\n",
                          v.c_str());
            break;
        }
        e.text += pgxp_store(w, v) + "    }\n";
    }

    // One precision hook: PSX_PGXP_<kind> tests the switch, PSX_PGXP_CALL_<kind> calls the hook at once.
    // An ALU hook names the word's family first.
    std::string pgxp(const char* kind, uint32_t w, const std::string& args, const char* family = nullptr) const {
        if (hooks_ == Hooks::Left) return "";
        if (hooks_ == Hooks::Called) ++hooks_called_;
        return fmt("    PSX_PGXP_%s%s(%s%scpu, 0x%08Xu, %s);\n", hooks_ == Hooks::Called ? "CALL_" : "", kind,
                   family ? family : "", family ? ", " : "", w, args.c_str());
    }

    std::string pgxp_store(uint32_t w, const std::string& v) const { return pgxp("STORE", w, "ea, " + v); }

    // The precision hook of an ALU result bound for dest (32 and 33: HI and LO), emitted before the register is
    // written so that its operands are still the ones the instruction read; nothing for $zero.
    void pgxp_alu(Emit& e, uint32_t w, uint32_t dest, const std::string& result, const std::string& a,
                  const std::string& b) const {
        if (dest == 0) return;
        e.text += pgxp("ALU_OF", w, result + ", " + a + ", " + b, alu_family(w));
    }

    // An ALU instruction: the hook, then the register.
    void alu(Emit& e, uint32_t w, uint32_t dest, const std::string& result, const std::string& a,
             const std::string& b) const {
        pgxp_alu(e, w, dest, result, a, b);
        set_reg(e, dest, result);
    }

    // A runtime call that waits for the geometry engine or sets it going, made from the instruction at pc. The
    // engine's end is kept on the interpreter's clock, as the multiply/divide unit's is: for the call it moves ahead
    // by the cycles the block charged for the instructions after pc.
    std::string gte_timed(const std::string& stmt, uint32_t pc) const {
        const uint32_t rest = rest_after(pc);
        if (!rest) return "    " + stmt + "\n";
        return fmt("    cpu->gte_busy_until += %uu;\n    %s\n    cpu->gte_busy_until -= %uu;\n", rest, stmt.c_str(), rest);
    }

    // The words after the geometry-engine instruction at pc that the interpreter steps before this block's next
    // instruction that moves the engine or the multiply/divide unit (that one's step included), within the block:
    // while a read's wait is left to absorb, those steps decide which of them cost nothing.
    std::vector<uint32_t> overlap_words(uint32_t pc) const {
        std::vector<uint32_t> words;
        for (uint32_t a = pc + 4; a <= block_last_; a += 4) {
            const uint32_t w = word(a);
            const Kind k = classify(w);
            if (k == Kind::Invalid || k == Kind::Syscall || k == Kind::Break || runs_in_executor(w)) break;
            words.push_back(w);
            if (is_gte(w) || mips_uses_muldiv_unit(w)) break;
        }
        return words;
    }

    // After a geometry-engine instruction run against the record: with an overlap left to absorb, the interpreter's
    // steps over the words after it (overlap_words) take the absorbed cycles off the clock the block charged.
    std::string gte_overlap(uint32_t pc) const {
        const std::string steps = overlap_steps(pc, "psx_gte_overlap_decoded", "psx_gen_gte_overlap", "");
        return steps.empty() ? "" : "    if (__builtin_expect(!psx_gen_timing_at_rest(cpu), 0)) {\n" + steps + "    }\n";
    }

    // Overlaps of at most this many words are stepped by the header's copy of the steps, which the compiler unrolls
    // over the constant table (up to PSX_GEN_OVERLAP_UNROLLED words); longer ones call the runtime's.
    static constexpr size_t kInlineOverlapWords = 12;

    // The overlap's words, decoded here as the steps read them (psx_gte_overlap_step), and the call that steps them
    // (the runtime's helper, or its copy in line for a short overlap, with the first word's address and the count; the
    // result goes to result), or nothing where no word follows in the block.
    std::string overlap_steps(uint32_t pc, const char* call, const char* inline_call, const char* result) const {
        const std::vector<uint32_t> words = overlap_words(pc);
        if (words.empty()) return "";
        std::string list;
        for (uint32_t w : words)
            list += fmt("%s0x%016llXull", list.empty() ? "" : ", ", (unsigned long long)psx_gte_overlap_step(w));
        return "        static const uint64_t overlap[] = {" + list + "};\n" +
               fmt("        %s%s(cpu, 0x%08Xu, overlap, %zuu);\n", result,
                   words.size() <= kInlineOverlapWords ? inline_call : call, pc + 4, words.size());
    }

    // Geometry-engine instructions as the interpreter runs them: reads wait for the engine and record the wait as
    // the pending load, writes and stores wait for it to be idle, LWC2 pays the region's wait states by itself.
    void emit_gte(Emit& e, uint32_t w, uint32_t pc) const {
        emit_gte_op(e, w, pc);
        e.text += gte_overlap(pc);
    }

    void emit_gte_op(Emit& e, uint32_t w, uint32_t pc) const {
        const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        if (op == MIPS_OP_COP2 && (rs & 16u)) {
            e.text += gte_timed(fmt("gte_execute(cpu, 0x%07Xu);", w & 0x1FFFFFFu), pc);
            return;
        }
        if (op == MIPS_OP_COP2) {
            const bool ctrl = rs == MIPS_COP_CF || rs == MIPS_COP_CT;
            if (rs == MIPS_COP_MF || rs == MIPS_COP_CF) {
                e.text += "    psx_gen_step_fold(cpu);\n" + gte_timed(fmt("psx_gte_read(cpu, %uu);", rt), pc);
                const std::string v = fmt("gte_read_%s(cpu, %u)", ctrl ? "ctrl" : "data", rd);
                if (rt == 0) {
                    e.text += fmt("    (void)%s;\n", v.c_str());
                } else {
                    set_reg(e, rt, v);
                    e.text += pgxp("COP2", w, R(rt) + ", 0u");
                }
            } else {
                e.text += gte_timed("psx_gte_stall(cpu);", pc) +
                          fmt("    gte_write_%s(cpu, %u, %s);\n", ctrl ? "ctrl" : "data", rd, R(rt).c_str()) +
                          pgxp("COP2", w, R(rt) + ", 0u");
            }
            return;
        }
        bool known;
        uint32_t value = 0;
        const std::string ea = address(e, w, &known, &value);
        e.text += fmt("    {\n    uint32_t ea = %s;\n", ea.c_str());
        emit_align(e, known, value, 3u, pc);
        e.text += bus_check(e, "    ", "ea", pc, known, value);
        e.text += gte_timed("psx_gte_stall(cpu);", pc);
        if (op == MIPS_OP_LWC2) {
            e.text += fmt("    uint32_t v = psx_cyc_lwc2_read(cpu, ea);\n    gte_write_data(cpu, %u, v);\n", rt);
        } else {
            e.text += fmt("    g_debug_last_store_pc = 0x%08Xu;\n    uint32_t v = gte_read_data(cpu, %u);\n"
                          "    cpu->write_word(ea, v);\n    gte_precision_store_word(ea, %uu);\n",
                          pc, rt, rt);
        }
        e.text += pgxp("COP2", w, "v, ea");
        e.text += "    }\n";
    }

    // With SR's CU2 bit clear the executor raises coprocessor unusable, from the record.
    void cop2_unusable_exit(Emit& e, uint32_t w, uint32_t pc) const {
        e.text += "    if (__builtin_expect(!(cpu->cop0[12] & 0x40000000u), 0)) {\n" + std::string("        ") + kSave +
                  "\n" + fmt("        psx_exec_word(cpu, 0x%08Xu, 0x%08Xu, 0x%08Xu);\n", pc, w, slot_branch_) +
                  "        goto end;\n    }\n";
        e.end_used = true;
    }

    // The test that opens an engine instruction's path on the registers in locals: the wait psx_gte_stall or
    // psx_gte_read would make, taken on the local clock (gte_at: the instruction's clock, the block's less the cycles
    // charged for the instructions after it; gte_now: where the wait leaves it) where psx_gen_gte_wait_known can, on
    // the known bits of the code in locals.
    void gte_wait_open(Emit& e, uint32_t pc) const {
        const uint32_t rest = rest_after(pc);
        e.text += fmt("    {\n    const uint64_t gte_at = lim - cyc_left - %uu;\n    uint64_t gte_now = gte_at;\n"
                      "    if (__builtin_expect(psx_gen_gte_wait_known(cpu, &known, &gte_now, %uu), 1)) {\n"
                      "    cyc_left -= gte_now - gte_at;\n",
                      rest, rest);
    }

    // Its other way, against the record as every other engine instruction runs.
    void gte_wait_close(Emit& e, uint32_t w, uint32_t pc) const {
        e.text += "    } else {\n";
        on_record(e, [&] { emit_gte(e, w, pc); });
        e.text += "    }\n    }\n";
    }

    // A geometry-engine register move in a block's plain copy in the locals form: while nothing is pending and the
    // wait psx_gte_stall or psx_gte_read would make is none or ends before the devices are due, the move runs on the
    // registers in locals after the wait on the local clock; otherwise it runs against the record.
    void emit_gte_move(Emit& e, uint32_t w, uint32_t pc) const {
        const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        const bool ctrl = rs == MIPS_COP_CF || rs == MIPS_COP_CT;
        cop2_unusable_exit(e, w, pc);
        gte_wait_open(e, pc);
        // An overlap left to absorb is stepped here too, the cycles it gives back given back to the local clock.
        const std::string steps =
            overlap_steps(pc, "psx_gte_overlap_steps_decoded", "psx_gen_gte_overlap_steps", "cyc_left += ");
        if (rs == MIPS_COP_MF || rs == MIPS_COP_CF) {
            // A read that waited leaves its wait to absorb, as psx_gte_read does, and so is not at rest.
            const std::string rest_test = steps.empty() ? "" : " || !psx_gen_timing_at_rest(cpu)";
            e.text += "    if (__builtin_expect(gte_now != gte_at" + rest_test + ", 0)) {\n" +
                      fmt("        psx_gen_step_fold(cpu);\n        cpu->load_delay_reg = %uu;\n"
                          "        cpu->load_delay_absorb = (uint32_t)(gte_now - gte_at);\n",
                          rt) +
                      steps + "    } else {\n" + fmt("        psx_gen_read_settle(cpu, %uu);\n", rt) + "    }\n";
            // A data register that reads straight from its word is read in line (gte_read_data_plain).
            const std::string v = !ctrl && (GTE_DATA_READ_PLAIN >> rd & 1u)
                                      ? fmt("gte_read_data_plain(cpu, %uu)", rd)
                                      : fmt("gte_read_%s(cpu, %u)", ctrl ? "ctrl" : "data", rd);
            if (rt == 0) e.text += fmt("    (void)%s;\n", v.c_str());
            else set_reg(e, rt, v);
        } else {
            // A vertex register's move is made in line (gte_write_vertex), the others by the engine's call.
            if (!ctrl && rd <= 5u) e.text += fmt("    gte_write_vertex(cpu, %uu, %s);\n", rd, R(rt).c_str());
            else e.text += fmt("    gte_write_%s(cpu, %u, %s);\n", ctrl ? "ctrl" : "data", rd, R(rt).c_str());
            if (!steps.empty())
                e.text += "    if (__builtin_expect(!psx_gen_timing_at_rest(cpu), 0)) {\n" + steps + "    }\n";
        }
        gte_wait_close(e, w, pc);
    }

    // A geometry-engine command in a block's plain copy in the locals form: under the same test as a move, the wait
    // psx_gte_set would make is taken on the local clock and the command runs with the registers kept in locals (only
    // RA goes to the record, the engine notes its caller), its busy time starting where the wait ends; otherwise it
    // runs against the record.
    void emit_gte_command(Emit& e, uint32_t w, uint32_t pc) const {
        cop2_unusable_exit(e, w, pc);
        gte_wait_open(e, pc);
        e.text += fmt("    cpu->gpr[31] = %s;\n    gte_execute_at(cpu, 0x%07Xu, gte_now);\n", R(31).c_str(),
                      w & 0x1FFFFFFu);
        // An overlap left to absorb is stepped here too, the cycles it gives back given back to the local clock.
        const std::string steps =
            overlap_steps(pc, "psx_gte_overlap_steps_decoded", "psx_gen_gte_overlap_steps", "cyc_left += ");
        if (!steps.empty()) e.text += "    if (__builtin_expect(!psx_gen_timing_at_rest(cpu), 0)) {\n" + steps + "    }\n";
        gte_wait_close(e, w, pc);
    }

    bool self_compare(uint32_t rs, uint32_t rt) const { return locals() && rs == rt; }

    // The precision hook of a multiply or divide, after HI and LO took the result.
    std::string pgxp_muldiv(uint32_t w, const std::string& a, const std::string& b) const {
        return pgxp("MULDIV", w, a + ", " + b);
    }

    // Whether the multiply or divide at pc is read by an MFHI or MFLO later in its block with only register
    // arithmetic between: nothing between charges, calls the runtime or moves the unit, so the read waits exactly
    // the latency the multiply set.
    bool read_in_block(uint32_t pc) const {
        for (uint32_t a = pc + 4; a <= block_last_; a += 4) {
            const Between what = between_unit(a);
            if (what != Between::arithmetic) return what == Between::read;
        }
        return false;
    }

    // What the instruction at a is to the multiply/divide unit's timing: a read of it (MFHI, MFLO), register
    // arithmetic that neither charges, calls the runtime nor moves the unit, or anything else.
    enum class Between { read, arithmetic, other };
    Between between_unit(uint32_t a) const {
        const uint32_t w = word(a), op = mips_op(w), fn = mips_funct(w);
        if (classify(w) != Kind::Plain || opt_.ws_sites.count(a)) return Between::other;
        if (op == MIPS_OP_SPECIAL && (fn == MIPS_FN_MFHI || fn == MIPS_FN_MFLO)) return Between::read;
        const bool alu = op == MIPS_OP_SPECIAL
                             ? fn <= MIPS_FN_SRAV || fn == MIPS_FN_ADDU || (fn >= MIPS_FN_SUBU && fn <= MIPS_FN_SLTU)
                             : op >= MIPS_OP_ADDIU && op <= MIPS_OP_LUI;
        return alu ? Between::arithmetic : Between::other;
    }

    // Whether an MFHI or MFLO reads the unit earlier in the block than pc with only register arithmetic between and
    // no cache line begun (nothing calls the runtime): that read waited for the unit and flushed what was pending,
    // so a read at pc waits for nothing and has nothing to flush. Not where code may resume inside the block.
    bool unit_read_before(uint32_t pc) const {
        if (resume_labels_) return false;
        for (uint32_t a = pc; a > block_first_; a -= 4) {
            if (icache_fetches() && (a & 15u) == 0) return false;
            const Between what = between_unit(a - 4);
            if (what != Between::arithmetic) return what == Between::read;
        }
        return false;
    }

    // The cycles the block charged up front for its instructions after a: the clock at a runs that far ahead of the
    // interpreter's, which charges each instruction as it comes to it.
    uint32_t rest_after(uint32_t a) const {
        uint32_t rest = 0;
        for (uint32_t x = a + 4; x <= block_last_; x += 4) rest += per_insn(x);
        return rest;
    }

    // The multiply/divide unit's timing: the runtime's calls, or in the locals form their inline fast paths. The unit
    // keeps its end on the interpreter's clock: the set and the read each take the block's clock less the cycles
    // charged for the instructions after them (an unset unit's end stays behind either clock). When an MFHI or MFLO
    // of the same block reads the result (read_in_block), the inline set leaves the latency in mwait (0 when the
    // runtime set the unit) for the read's wait, less the cycles of the instructions from the set to the read.
    std::string muldiv_set(const std::string& latency, uint32_t pc) const {
        const uint32_t rest = rest_after(pc);
        mult_rest_ = rest;
        const std::string back = rest ? fmt("    cpu->muldiv_busy_until -= %uu;\n", rest) : "";
        if (!locals()) return fmt("    psx_muldiv_set(cpu, %s);\n", latency.c_str()) + back;
        wait_known_ = read_in_block(pc);
        return fmt("    uint32_t latency = %s;\n", latency.rfind("psx_", 0) == 0
                                                          ? ("psx_gen_" + latency.substr(4)).c_str()
                                                          : latency.c_str()) +
               (wait_known_ ? "    mwait = latency;\n" : "") +
               fmt("    if (!psx_gen_muldiv_set_known(cpu, &known, lim - cyc_left - %uu, latency)) {\n", rest) +
               call("        ", "psx_muldiv_set(cpu, latency);") + (back.empty() ? "" : "    " + back) +
               (wait_known_ ? "        mwait = 0u;\n" : "") + "    }\n";
    }

    std::string muldiv_stall(uint32_t pc) const {
        const uint32_t rest = rest_after(pc);
        // The wait compares the unit's end with the block's clock: the end moves ahead by as much for it, and back.
        const std::string ahead = rest ? fmt("    cpu->muldiv_busy_until += %uu;\n", rest) : "";
        const std::string back = rest ? fmt("    cpu->muldiv_busy_until -= %uu;\n", rest) : "";
        if (!locals()) return ahead + "    psx_muldiv_stall(cpu);\n" + back;
        if (!wait_known_ && unit_read_before(pc)) return "";
        // The inline wait moves the local clock on.
        std::string stall = "    {\n" + ahead +
                            "    uint64_t now = lim - cyc_left;\n    int waited = psx_gen_muldiv_stall_known(cpu, &known, &now);\n"
                            "    cyc_left = lim - now;\n    if (!waited) {\n" +
                            call("        ", "psx_muldiv_stall(cpu);") + "    }\n" + back + "    }\n";
        if (!wait_known_) return stall;
        // The unit was set inline in this block and the clock has not moved since: the wait is the latency less the
        // instructions between, taken inline while it ends before the device deadline (the countdown then vouches
        // for the rest).
        wait_known_ = false;
        const uint32_t between = mult_rest_ - rest;
        return (between ? fmt("    mwait = mwait > %uu ? mwait - %uu : 0u;\n", between, between) : std::string()) +
               "    if (__builtin_expect(mwait > 1u && (int64_t)(cyc_left - mwait) >= 0, 1)) {\n"
               "        psx_gen_muldiv_wait(cpu, mwait);\n        cyc_left -= mwait;\n    } else\n" +
               stall;
    }

    void emit_overflow_add(Emit& e, uint32_t pc, uint32_t w, uint32_t dest, const std::string& a,
                           const std::string& b, char op) const {
        e.text += fmt("    {\n    int64_t sum = (int64_t)(int32_t)%s %c (int64_t)(int32_t)%s;\n"
                      "    if (sum < -0x80000000LL || sum > 0x7FFFFFFFLL) {\n",
                      a.c_str(), op, b.c_str()) +
                  (opt_.overflow_names_pc ? fmt("        cpu->pc = 0x%08Xu;\n", pc) : std::string()) +
                  call("        ", "psx_arith_overflow(cpu);") + "        goto end;\n    }\n";
        trap_goto_end(e);
        alu(e, w, dest, "(uint32_t)sum", a, b);
        e.text += "    }\n";
    }

    // One non-transfer instruction.
    void emit_plain(Emit& e, uint32_t pc, uint32_t w) const {
        const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w), sa = mips_sa(w);
        const std::string S = R(rs), T = R(rt);
        const uint32_t imm = mips_simm(w), zimm = mips_zimm(w);
        uint32_t cs = 0;
        const bool rs_known = const_of(e, rs, &cs);
        e.text += fmt("    /* %08X: %08X */\n", pc, w);
        if (runs_in_executor(w)) return emit_executor_word(e, pc, w);
        if (op == MIPS_OP_SPECIAL) {
            switch (mips_funct(w)) {
            // Shifts hand the hook (rt, amount), the HI/LO moves (value, 0).
            case MIPS_FN_SLL: alu(e, w, rd, fmt("%s << %u", T.c_str(), sa), T, fmt("%uu", sa)); break;
            case MIPS_FN_SRL: alu(e, w, rd, fmt("%s >> %u", T.c_str(), sa), T, fmt("%uu", sa)); break;
            case MIPS_FN_SRA: alu(e, w, rd, fmt("(uint32_t)((int32_t)%s >> %u)", T.c_str(), sa), T, fmt("%uu", sa)); break;
            case MIPS_FN_SLLV:
                alu(e, w, rd, fmt("%s << (%s & 31u)", T.c_str(), S.c_str()), T, fmt("(%s & 31u)", S.c_str()));
                break;
            case MIPS_FN_SRLV:
                alu(e, w, rd, fmt("%s >> (%s & 31u)", T.c_str(), S.c_str()), T, fmt("(%s & 31u)", S.c_str()));
                break;
            case MIPS_FN_SRAV:
                alu(e, w, rd, fmt("(uint32_t)((int32_t)%s >> (%s & 31u))", T.c_str(), S.c_str()), T,
                    fmt("(%s & 31u)", S.c_str()));
                break;
            case MIPS_FN_MFHI:
                e.text += unit_takes_steps(pc) + muldiv_stall(pc);
                alu(e, w, rd, "cpu->hi", "cpu->hi", "0u");
                e.text += steps_after_unit(pc);
                break;
            case MIPS_FN_MFLO:
                e.text += unit_takes_steps(pc) + muldiv_stall(pc);
                alu(e, w, rd, "cpu->lo", "cpu->lo", "0u");
                e.text += steps_after_unit(pc);
                break;
            case MIPS_FN_MTHI:
                e.text += fmt("    cpu->hi = %s;\n", S.c_str());
                pgxp_alu(e, w, 32, S, S, "0u");
                break;
            case MIPS_FN_MTLO:
                e.text += fmt("    cpu->lo = %s;\n", S.c_str());
                pgxp_alu(e, w, 33, S, S, "0u");
                break;
            case MIPS_FN_MULT:
                e.text += fmt("    {\n    int64_t p = (int64_t)(int32_t)%s * (int64_t)(int32_t)%s;\n"
                              "    cpu->lo = (uint32_t)p;\n    cpu->hi = (uint32_t)((uint64_t)p >> 32);\n",
                              S.c_str(), T.c_str()) +
                  muldiv_set(fmt("psx_mult_latency_s(%s)", S.c_str()), pc) + pgxp_muldiv(w, S, T) + "    }\n" +
                  steps_past_set(pc);
                break;
            case MIPS_FN_MULTU:
                e.text += fmt("    {\n    uint64_t p = (uint64_t)%s * (uint64_t)%s;\n"
                              "    cpu->lo = (uint32_t)p;\n    cpu->hi = (uint32_t)(p >> 32);\n",
                              S.c_str(), T.c_str()) +
                  muldiv_set(fmt("psx_mult_latency_u(%s)", S.c_str()), pc) + pgxp_muldiv(w, S, T) + "    }\n" +
                  steps_past_set(pc);
                break;
            case MIPS_FN_DIV:
                e.text += fmt("    {\n    uint32_t n = %s, d = %s;\n"
                              "    if (d == 0u) {\n        cpu->lo = (n & 0x80000000u) ? 1u : 0xFFFFFFFFu;\n"
                              "        cpu->hi = n;\n"
                              "    } else if (n == 0x80000000u && d == 0xFFFFFFFFu) {\n"
                              "        cpu->lo = 0x80000000u;\n        cpu->hi = 0u;\n    } else {\n"
                              "        cpu->lo = (uint32_t)((int32_t)n / (int32_t)d);\n"
                              "        cpu->hi = (uint32_t)((int32_t)n %% (int32_t)d);\n    }\n",
                              S.c_str(), T.c_str()) +
                  muldiv_set("37u", pc) + pgxp_muldiv(w, S, T) + "    }\n" + steps_past_set(pc);
                break;
            case MIPS_FN_DIVU:
                e.text += fmt("    {\n    uint32_t n = %s, d = %s;\n"
                              "    if (d == 0u) {\n        cpu->lo = 0xFFFFFFFFu;\n        cpu->hi = n;\n    } else {\n"
                              "        cpu->lo = n / d;\n        cpu->hi = n %% d;\n    }\n",
                              S.c_str(), T.c_str()) +
                  muldiv_set("37u", pc) + pgxp_muldiv(w, S, T) + "    }\n" + steps_past_set(pc);
                break;
            case MIPS_FN_ADD: emit_overflow_add(e, pc, w, rd, S, T, '+'); break;
            case MIPS_FN_SUB: emit_overflow_add(e, pc, w, rd, S, T, '-'); break;
            case MIPS_FN_ADDU: {
                uint32_t ct = 0;
                const bool both = rs_known && const_of(e, rt, &ct);
                alu(e, w, rd, fmt("%s + %s", S.c_str(), T.c_str()), S, T);
                if (both && rd) e.consts[(int)rd] = cs + ct;
                break;
            }
            case MIPS_FN_SUBU: alu(e, w, rd, fmt("%s - %s", S.c_str(), T.c_str()), S, T); break;
            case MIPS_FN_AND: alu(e, w, rd, fmt("%s & %s", S.c_str(), T.c_str()), S, T); break;
            case MIPS_FN_OR: {
                uint32_t ct = 0;
                const bool both = rs_known && const_of(e, rt, &ct);
                alu(e, w, rd, fmt("%s | %s", S.c_str(), T.c_str()), S, T);
                if (both && rd) e.consts[(int)rd] = cs | ct;
                break;
            }
            case MIPS_FN_XOR: alu(e, w, rd, fmt("%s ^ %s", S.c_str(), T.c_str()), S, T); break;
            case MIPS_FN_NOR: alu(e, w, rd, fmt("~(%s | %s)", S.c_str(), T.c_str()), S, T); break;
            // A register compared with itself is a constant; as locals the compiler would call the test a mistake.
            case MIPS_FN_SLT:
                alu(e, w, rd,
                    self_compare(rs, rt) ? "0u" : fmt("((int32_t)%s < (int32_t)%s) ? 1u : 0u", S.c_str(), T.c_str()),
                    S, T);
                break;
            case MIPS_FN_SLTU:  // nothing is below $zero
                alu(e, w, rd,
                    self_compare(rs, rt) || (locals() && rt == 0) ? "0u"
                                                                  : fmt("(%s < %s) ? 1u : 0u", S.c_str(), T.c_str()),
                    S, T);
                break;
            }
            return;
        }
        switch (op) {
        case MIPS_OP_ADDI: emit_overflow_add(e, pc, w, rt, S, fmt("0x%08Xu", imm), '+'); break;
        case MIPS_OP_ADDIU:
            alu(e, w, rt, fmt("%s + 0x%08Xu", S.c_str(), imm), S, fmt("0x%08Xu", imm));
            if (rs_known && rt) e.consts[(int)rt] = cs + imm;
            break;
        case MIPS_OP_SLTI:
            alu(e, w, rt, fmt("((int32_t)%s < (int32_t)0x%08Xu) ? 1u : 0u", S.c_str(), imm), S, fmt("0x%08Xu", imm));
            break;
        case MIPS_OP_SLTIU:
            alu(e, w, rt, fmt("(%s < 0x%08Xu) ? 1u : 0u", S.c_str(), imm), S, fmt("0x%08Xu", imm));
            break;
        case MIPS_OP_ANDI: alu(e, w, rt, fmt("%s & 0x%04Xu", S.c_str(), zimm), S, fmt("0x%04Xu", zimm)); break;
        case MIPS_OP_ORI:
            alu(e, w, rt, fmt("%s | 0x%04Xu", S.c_str(), zimm), S, fmt("0x%04Xu", zimm));
            if (rs_known && rt) e.consts[(int)rt] = cs | zimm;
            break;
        case MIPS_OP_XORI: alu(e, w, rt, fmt("%s ^ 0x%04Xu", S.c_str(), zimm), S, fmt("0x%04Xu", zimm)); break;
        case MIPS_OP_LUI:
            alu(e, w, rt, fmt("0x%08Xu", zimm << 16), "0u", "0u");
            if (rt) e.consts[(int)rt] = zimm << 16;
            break;
        case MIPS_OP_COP0:
            if (w == 0x42000010u) {
                e.text += "    cpu->cop0[12] = (cpu->cop0[12] & ~0x3Fu) | ((cpu->cop0[12] >> 2) & 0xFu);\n" +
                          call("    ", "psx_rfe_mark_escape();");
            } else if (rs == MIPS_COP_MF) {
                const std::string v = fmt("cpu->cop0[%u]", rd);
                alu(e, w, rt, v, v, "0u");
                e.text += keeps_timing_fields()
                              ? fmt("    psx_gen_read_settle(cpu, %uu);\n", rt)
                              : fmt("    cpu->load_delay_reg = %uu;\n    cpu->load_delay_absorb = 0u;\n", rt);
            } else {
                e.text += fmt("    cpu->cop0[%u] = %s;\n", rd, T.c_str());
                if (locals()) e.text += std::string("    ") + kForget + "\n";  // SR and Cause steer the fast paths
            }
            break;
        case MIPS_OP_SB: case MIPS_OP_SH: case MIPS_OP_SW: case MIPS_OP_SWL: case MIPS_OP_SWR:
            emit_store(e, w, pc);
            break;
        case MIPS_OP_COP2: case MIPS_OP_LWC2: case MIPS_OP_SWC2:
            if (locals() && hooks_ == Hooks::Left && op == MIPS_OP_COP2) {
                if (rs & 16u) emit_gte_command(e, w, pc);
                else emit_gte_move(e, w, pc);
                break;
            }
            on_record(e, [&] {
                // With SR's CU2 bit clear the executor raises coprocessor unusable.
                e.text += "    if (__builtin_expect(!(cpu->cop0[12] & 0x40000000u), 0)) {\n" +
                          fmt("        psx_exec_word(cpu, 0x%08Xu, 0x%08Xu, 0x%08Xu);\n", pc, w, slot_branch_) +
                          "        goto end;\n    }\n";
                e.end_used = true;
                emit_gte(e, w, pc);
            });
            break;
        default:
            emit_load(e, w, pc);
            break;
        }
    }

    // The register an ALU or load instruction writes (0: none).
    static uint32_t result_register(uint32_t w) {
        const uint32_t op = mips_op(w);
        if (op == MIPS_OP_SPECIAL) return mips_rd(w);
        if ((op >= MIPS_OP_ADDI && op <= MIPS_OP_LUI) || (op >= MIPS_OP_LB && op <= MIPS_OP_LWR)) return mips_rt(w);
        return 0;
    }

    // One non-transfer instruction, with the widescreen background-streaming hook of a configured site.
    void emit_one(Emit& e, uint32_t pc, uint32_t w) const {
        const auto site = opt_.ws_sites.find(pc);
        if (site == opt_.ws_sites.end()) return emit_plain(e, pc, w);
        const uint32_t op = mips_op(w), funct = mips_funct(w), rs = mips_rs(w), rt = mips_rt(w);
        const bool compare = op == MIPS_OP_SLTI || op == MIPS_OP_SLTIU ||
                             (op == MIPS_OP_SPECIAL && (funct == MIPS_FN_SLT || funct == MIPS_FN_SLTU));
        const uint32_t dest = result_register(w);
        switch (site->second) {
        case WsSite::stage_init:
            e.text += "    psx_ws_tulb_bg_stage_init();\n";
            return emit_plain(e, pc, w);
        case WsSite::cap: {
            if (!compare)
                throw Error(fmt("%s: widescreen cap site 0x%08X: word 0x%08X is not SLT, SLTU, SLTI or SLTIU",
                                img_.file.c_str(), pc, w));
            const std::string limit = op == MIPS_OP_SPECIAL ? R(rt) : fmt("0x%08Xu", mips_simm(w));
            e.text += fmt("    /* %08X: %08X */\n", pc, w);
            return set_reg(e, dest, fmt("(uint32_t)psx_ws_bg2d_undercap((int32_t)%s, (int32_t)%s)", R(rs).c_str(),
                                        limit.c_str()));
        }
        case WsSite::startcol:
            if (op == MIPS_OP_ANDI) {
                e.text += fmt("    /* %08X: %08X */\n", pc, w);
                return set_reg(e, rt, fmt("(uint32_t)psx_ws_bg2d_startcol((int32_t)%s, 0x%04X)", R(rs).c_str(),
                                          mips_zimm(w)));
            }
            break;
        default: break;
        }
        if (dest == 0 || compare)
            throw Error(fmt("%s: widescreen site 0x%08X: word 0x%08X gives no value to widen", img_.file.c_str(), pc,
                            w));
        static const char* const kHook[] = {"psx_ws_bg2d_cols",        "psx_ws_bg2d_startcol",
                                            "psx_ws_bg2d_startx",      "psx_ws_bg2d_stream_left",
                                            "psx_ws_bg2d_stream_right", "psx_ws_tulb_bg_bufbase"};
        emit_plain(e, pc, w);
        const std::string value = "(int32_t)" + R(dest) + (site->second == WsSite::startcol ? ", -1" : "");
        set_reg(e, dest, fmt("(uint32_t)%s(%s)", kHook[int(site->second)], value.c_str()));
    }

    // Block exit by a control transfer to target (an expression or an in-function block); then: as check's.
    void exit_to(const Function& f, Emit& e, const std::string& target, bool known, uint32_t value,
                 const char* indent, const std::string& then = "") const {
        e.text += check(indent, target, then);
        if (known && belongs(f, value)) {
            if (slot_load_rt_ != 32u && takes_ldr_in(f, value))
                e.text += fmt("%sldr_in = %uu;\n", indent, slot_load_rt_);
            e.text += fmt("%sgoto L_%08X;\n", indent, value);
            e.gotos.insert(value);
        } else {
            e.text += fmt("%scpu->pc = %s;\n%sgoto end;\n", indent, target.c_str(), indent);
            e.end_used = true;
        }
    }

    // A call by JAL to target that comes back in line at back, its return address: this entry point ends as it would
    // before returning to the dispatcher, and the runtime makes the dispatcher's passes for the callee and for back.
    // When the pass for back names this function's continuation entry, its prologue runs here and the block follows;
    // otherwise the runtime has done what the dispatcher would and the entry point returns to it at once.
    void direct_call(const Function& f, Emit& e, uint32_t target, uint32_t back, const std::string& then = "") const {
        e.text += check("    ", fmt("0x%08Xu", target), then);
        e.text += fmt("    cpu->pc = 0x%08Xu;\n    if (tok.backend != 0) {\n", target) + plain_call(f, e, target, back);
        if (locals()) e.text += std::string("        ") + kSave + "\n";
        e.text += "        psx_cyc_bb_defer_end();\n";
        e.text += fmt("        if (psx_dispatch_direct(cpu, &tok, 0x%08Xu, %s)) {\n"
                      "            g_psx_cyc_bb_defer += 1;\n            g_psx_last_fn_entry = 0x%08Xu;\n",
                      back, cname(f, back).c_str(), f.entry & 0x1FFFFFFFu);
        if (locals()) e.text += std::string("            ") + kReload + "\n";
        e.text += fmt("            goto L_%08X;\n        }\n        return;\n    }\n    goto end;\n", back);
        e.gotos.insert(back);
        e.end_used = true;
    }

    // A JR at a in block b is a BIOS call when the word before it, in the same block, loads its register with the
    // A0, B0 or C0 vector's address (li rs, 0xA0: the form of every call wrapper).
    bool kernel_call_at(const Block& b, uint32_t a, uint32_t rs) const {
        if (!opt_.direct_calls || a == b.start || rs == 0 || rs == 31u) return false;
        const uint32_t w = word(a - 4);
        const uint32_t imm = w & 0xFFFFu;
        return (mips_op(w) == MIPS_OP_ADDIU || mips_op(w) == MIPS_OP_ORI) && mips_rs(w) == 0 && mips_rt(w) == rs &&
               (imm == 0xA0u || imm == 0xB0u || imm == 0xC0u);
    }

    // A BIOS call's jump: with the dispatcher's token, the entry point ends as it would before returning to the
    // dispatcher (handing nothing back to a caller that called it by C) and the runtime makes the dispatcher's passes
    // through the vector, the kernel's call table and the function it names, up to the return address in ra; the
    // entry point then returns, and a caller that called it by C finds pc at its return address and goes on in line.
    void kernel_call(Emit& e) const {
        e.text += check("    ", "target") + "    cpu->pc = target;\n    if (tok.backend != 0) {\n";
        if (locals()) e.text += std::string("        ") + kSave + "\n";
        e.text += "        psx_cyc_bb_defer_end();\n        psx_dispatch_kernel_call(cpu, &tok);\n        return;\n"
                  "    }\n    goto end;\n";
        e.end_used = true;
    }

    // The physical RAM span of a function's code, [lo, hi); {0, 0} when it is not game RAM code the text guard
    // watches (under 64 KiB lies the kernel's, which the BIOS backend's table may hold).
    std::pair<uint32_t, uint32_t> ram_span(const Function& g) const {
        if (g.insns.empty() || img_.key_base != img_.base) return {0, 0};
        const uint32_t lo = *g.insns.begin() & 0x1FFFFFFFu, hi = (*g.insns.rbegin() & 0x1FFFFFFFu) + 4u;
        if (lo < 0x10000u || hi > 0x800000u || lo >= hi) return {0, 0};
        return {lo, hi};
    }

    // The call of a translated callee of this program by C, where the dispatcher's passes would do no more
    // (psx_gen_direct_quiet): the callee gets the token one level deeper and, in the locals form, the clock's
    // deadline, the grant and the known bits (g_psx_gen_carry), which it hands back at its end. When it comes back
    // to back (and back is not the address the dispatcher invocation waits for) the block at back follows, the
    // caller's deferral level held throughout; otherwise the entry point ends and the dispatcher goes on from pc as
    // if it had made the passes. Counted as the game table's hits. A stub or a replacement is left to the runtime.
    // In the locals form the caller's own known bits may stand for the test (psx_gen_direct_callable).
    std::string plain_call(const Function& f, Emit& e, uint32_t target, uint32_t back) const {
        const auto callee = funcs_.find(target);
        if (callee == funcs_.end() || callee->second.stub || callee->second.replaced) return "";
        const auto [lo, hi] = ram_span(callee->second);
        const auto [back_lo, back_hi] = ram_span(f);
        if (lo == 0 || back_lo == 0) return "";
        const std::string test =
            locals() ? fmt("psx_gen_direct_callable(known, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu)", lo, hi, back_lo,
                           back_hi)
                     : fmt("psx_gen_direct_quiet() && psx_gen_text_clean(0x%08Xu, 0x%08Xu)", lo, hi);
        // The callee's body is entered with the token one level deeper and, in the locals form, the carry as its
        // arguments; its value is what it handed back.
        const std::string call =
            locals() ? fmt("            const PsxGenBack handed = %s(cpu, (PsxDirectToken){tok.backend, tok.ret, "
                           "tok.depth + 1u}, %s);\n",
                           bname(target).c_str(), kBodyArgs)
                     : fmt("            (void)%s(cpu, (PsxDirectToken){tok.backend, tok.ret, tok.depth + 1u}, 0u, 0u, "
                           "0u);\n",
                           bname(target).c_str());
        return "        if (tok.depth < PSX_GEN_DIRECT_CALL_DEPTH && " + test + ") {\n" +
               (self_call_here(f, target) ? self_call(f, e, back)
                                          : plain_call_body(f, e, call, back, back_lo, back_hi, true));
    }

    // Whether the call of target from the body of f being emitted is the body's call of itself, made in line: in the
    // locals form, taking the carry (no memoised entry), from the body itself.
    bool self_call_here(const Function& f, uint32_t target) const {
        return target == f.entry && body_args_ && locals() && body_fn_ == &f && opt_.data_shards.count(f.entry) == 0;
    }

    // A body's call of itself in line: what the C call of the body does, with the inner level's locals in the same
    // variables. The caller's side stores the clock and the store count as for the call but leaves the registers in
    // their locals, which are already what the callee's entry would read (every runtime call saves the registers the
    // body writes); it keeps its own quiet bit, carry and fresh-entry locals on self_stack and enters the body at its
    // start (S_), past the resume selector the C call would find pc 0 at, with the token one level deeper and the
    // entry's own steps. Its way back is R_ (self_return).
    std::string self_call(const Function& f, Emit& e, uint32_t back) const {
        const std::string in = "            ";
        const uint32_t site = (uint32_t)self_sites_.size();
        self_sites_.push_back(back);
        e.gotos.insert(back);
        return in + "const uint32_t quiet = known & PSX_GEN_KNOWN_QUIET;\n" + in + "known |= PSX_GEN_KNOWN_QUIET;\n" + in +
               kSelfSave + "\n" + in + "cpu->pc = 0u;\n" + in + "g_dispatch_game_hits += 1u;\n" + in +
               fmt("self_stack[self_sp].site = %uu;\n", site) + in + "self_stack[self_sp].quiet = quiet;\n" + in +
               "self_stack[self_sp].carried = carried;\n" + in + kSelfKeep + "\n" + in +
               "self_sp += 1u;\n" + in + "tok.depth += 1u;\n" + in + "g_psx_cyc_bb_defer += 1;\n" + in +
               fmt("g_psx_last_fn_entry = 0x%08Xu;\n", f.entry & 0x1FFFFFFFu) + in + "carried = 1u;\n" + in +
               fmt("goto S_%08X;\n", f.entry) + "        }\n";
    }

    // The way back from a level a body entered in line (self_call) to the level that called it, whenever the inner
    // level returns (self_back holding what it handed back): what the caller's side of the C call does after it. An
    // inner level that ends at its end (Q_) leaves the registers in their locals; one that returns elsewhere, after a
    // runtime call that may have run guest code, leaves them in the record (R_).
    std::string self_return(const Function& f) const {
        const auto [lo, hi] = ram_span(f);
        std::string out = fmt("R_%08X:;\n    %s\nQ_%08X:;\n    {\n", f.entry, kSelfRegs, f.entry);
        out += "    self_sp -= 1u;\n    tok.depth -= 1u;\n    const uint32_t quiet = self_stack[self_sp].quiet;\n"
               "    carried = self_stack[self_sp].carried;\n    " +
               std::string(kSelfRestore) + "\n    back = (PsxGenBack){0u, 0u};\n    " + kSelfTake +
               "\n    known &= quiet | ~PSX_GEN_KNOWN_QUIET;\n    switch (self_stack[self_sp].site) {\n";
        for (size_t i = 0; i < self_sites_.size(); ++i) {
            const uint32_t at = self_sites_[i];
            out += fmt(i + 1 < self_sites_.size() ? "    case %uu:\n" : "    default:\n", (uint32_t)i);
            out += fmt("        if (cpu->pc == 0x%08Xu && tok.ret != 0x%08Xu && psx_gen_direct_back_clean(&known, "
                       "&carried, 0x%08Xu, 0x%08Xu)) {\n"
                       "            cpu->pc = 0u;\n            g_dispatch_game_hits += 1u;\n"
                       "            g_psx_last_fn_entry = 0x%08Xu;\n            goto L_%08X;\n        }\n"
                       "        break;\n",
                       at, at, lo, hi, f.entry & 0x1FFFFFFFu, at);
        }
        out += std::string("    }\n    ") + kSave + "\n    psx_cyc_bb_defer_end();\n    return;\n    }\n";
        return out;
    }

    // The C call (the statements in call) under a test the caller has opened, and the way back in line at back (the
    // caller's code at [back_lo, back_hi)); the test's block ends here.
    std::string plain_call_body(const Function& f, Emit& e, const std::string& call, uint32_t back, uint32_t back_lo,
                                uint32_t back_hi, bool body = false) const {
        const std::string in = "            ";
        std::string out;
        // In the locals form the test just made vouches for the callee's code (PSX_GEN_KNOWN_QUIET in the known bits
        // it carries); what comes back vouches for the caller's only where the caller's own bits did at the call. A
        // test that holds on the way back sets the bit only in an entry point that hands nothing back, which one that
        // was carried its caller's bits then no longer does: a bit handed back says that no runtime call ran since the
        // entry it was carried to, which its own test after one would not (psx_gen_direct_back_clean).
        if (locals())
            out += in + "const uint32_t quiet = known & PSX_GEN_KNOWN_QUIET;\n" + in +
                   "known |= PSX_GEN_KNOWN_QUIET;\n" + in + (body ? kBodySave : kCallSave) + "\n";
        out += "            cpu->pc = 0u;\n            g_dispatch_game_hits += 1u;\n" + call;
        if (locals())
            out += in + (body ? kBodyTake : kCallTake) + "\n" + in + "known &= quiet | ~PSX_GEN_KNOWN_QUIET;\n";
        const std::string asked =
            fmt("psx_gen_direct_quiet() && psx_gen_text_clean(0x%08Xu, 0x%08Xu)", back_lo, back_hi);
        out += fmt("            if (cpu->pc == 0x%08Xu && tok.ret != 0x%08Xu && %s) {\n"
                   "                cpu->pc = 0u;\n                g_dispatch_game_hits += 1u;\n"
                   "                g_psx_last_fn_entry = 0x%08Xu;\n",
                   back, back,
                   (locals() ? fmt("psx_gen_direct_back_clean(&known, %s, 0x%08Xu, 0x%08Xu)", kCarriedInline, back_lo,
                                   back_hi)
                             : asked)
                       .c_str(),
                   f.entry & 0x1FFFFFFFu);
        out += fmt("                goto L_%08X;\n            }\n", back);
        if (locals()) out += in + kSave + "\n";
        out += "            psx_cyc_bb_defer_end();\n            return;\n        }\n";
        e.gotos.insert(back);
        return out;
    }

    // A call through a register (JALR) that comes back in line at back, its return address, when the target is a
    // function of this program a caller may call by C (psx_game_direct_at; not a stub or a replacement) and the
    // dispatcher's passes would do no more than call it (as for plain_call, and the target is not the address the
    // dispatcher invocation waits for). Anything else leaves the entry point for the dispatcher as before.
    void register_call(const Function& f, Emit& e, uint32_t back, const std::string& then = "") const {
        const auto [back_lo, back_hi] = ram_span(f);
        e.text += check("    ", "target", then);
        if (back_lo != 0) {
            const std::string test =
                locals() ? fmt("psx_gen_direct_callable(known, callee->lo, callee->hi, 0x%08Xu, 0x%08Xu)", back_lo,
                               back_hi)
                         : std::string("psx_gen_direct_quiet() && psx_gen_text_clean(callee->lo, callee->hi)");
            e.text += "    {\n        const PsxGameDirect* callee;\n"
                      "        if (tok.backend != 0 && target != tok.ret && tok.depth < PSX_GEN_DIRECT_CALL_DEPTH && "
                      "(callee = psx_game_direct_at(target)) != NULL && " +
                      test + ") {\n" +
                      plain_call_body(f, e,
                                      "            psx_direct_give(tok.backend, tok.ret, tok.depth + 1u);\n"
                                      "            callee->fn(cpu);\n            g_psx_direct_entry.backend = 0;\n",
                                      back, back_lo, back_hi) +
                      "    }\n";
        }
        e.text += "    cpu->pc = target;\n    goto end;\n";
        e.end_used = true;
    }

    // Words the prepaid copy of a loop takes: register arithmetic that cannot trap, loads and stores of whole units.
    static bool prepaid_word(uint32_t w) {
        switch (mips_op(w)) {
        case MIPS_OP_SPECIAL:
            switch (mips_funct(w)) {
            case MIPS_FN_SLL: case MIPS_FN_SRL: case MIPS_FN_SRA: case MIPS_FN_SLLV: case MIPS_FN_SRLV:
            case MIPS_FN_SRAV: case MIPS_FN_ADDU: case MIPS_FN_SUBU: case MIPS_FN_AND: case MIPS_FN_OR:
            case MIPS_FN_XOR: case MIPS_FN_NOR: case MIPS_FN_SLT: case MIPS_FN_SLTU:
                return true;
            default: return false;
            }
        case MIPS_OP_ADDIU: case MIPS_OP_SLTI: case MIPS_OP_SLTIU: case MIPS_OP_ANDI: case MIPS_OP_ORI:
        case MIPS_OP_XORI: case MIPS_OP_LUI: case MIPS_OP_LB: case MIPS_OP_LBU: case MIPS_OP_LH: case MIPS_OP_LHU:
        case MIPS_OP_LW: case MIPS_OP_SB: case MIPS_OP_SH: case MIPS_OP_SW:
            return true;
        default: return false;
        }
    }
    static bool prepaid_store(uint32_t w) {
        const uint32_t op = mips_op(w);
        return op == MIPS_OP_SB || op == MIPS_OP_SH || op == MIPS_OP_SW;
    }

    // A loop that takes one way through its blocks on every turn: from the block at head, blocks without a transfer
    // each go on into the next, up to the one whose conditional branch goes back to head; every other word is one
    // prepaid_word takes. In the locals form such a loop also comes as a prepaid copy: one test at its head that the
    // countdown holds every charge of the turn (the blocks' own and each RAM read's stall) takes them all at once, and
    // the turn runs without a charge. Anything off the direct RAM path (a read or a store the bus must make, a
    // misaligned address, a fetch that misses the cache) gives back what the copy charged ahead of it and goes on in
    // the block's own copy just before that word (for a delay slot, before its branch, whose test reads the same
    // registers again). Both copies' back edges go to the prepaid head. The loop's blocks, head first; empty where
    // none starts at head.
    std::vector<uint32_t> prepaid_loop(const Function& f, uint32_t head) const {
        // Uncached code misses on every fetch: its turns would all leave the copy.
        if (!fn_locals_ || (icache_fetches() && head >= 0xA0000000u)) return {};
        std::vector<uint32_t> loop;
        for (uint32_t at = head; loop.size() < 4;) {
            const auto it = f.blocks.find(at);
            if (it == f.blocks.end() || !emitting_.count(at)) return {};
            const Block& b = it->second;
            const uint32_t last = last_insn(b);
            const bool transfer = b.count >= 2 && is_transfer(classify(word(last - 4)));
            loop.push_back(at);
            for (uint32_t a = b.start; a <= last; a += 4)
                if (opt_.ws_sites.count(a) || (!(transfer && a == last - 4) && !prepaid_word(word(a)))) return {};
            if (transfer) {
                const uint32_t w = word(last - 4);
                if (classify(w) != Kind::Branch || always_taken(w) || mips_branch_target(last - 4, w) != head)
                    return {};
                return loop;
            }
            at = last + 4;
        }
        return {};
    }

    // What a turn of the prepaid loop charges; notes for each of its loads, stores and fetches that compare a cache
    // tag where its way out goes back to and what the copy charged ahead of there.
    uint32_t prepaid_note(const Function& f, const std::vector<uint32_t>& loop) const {
        uint32_t total = 0, charged = 0;
        for (uint32_t x : loop) {
            const Block& b = f.blocks.at(x);
            total += b.cost;
            for (uint32_t a = b.start; a <= last_insn(b); a += 4)
                if (mips_is_load_op(mips_op(word(a)))) total += PSX_RAM_LOAD_STALL;
        }
        for (uint32_t x : loop) {
            const Block& b = f.blocks.at(x);
            const uint32_t last = last_insn(b);
            const bool transfer = b.count >= 2 && is_transfer(classify(word(last - 4)));
            charged += b.cost;
            for (uint32_t a = b.start; a <= last; a += 4) {
                const uint32_t w = word(a);
                const bool load = mips_is_load_op(mips_op(w));
                const bool fetches = icache_fetches() && (a == b.start || (a & 15u) == 0);
                if (!load && !prepaid_store(w) && !fetches) continue;
                const uint32_t back_to = transfer && a == last ? a - 4 : a;
                prepaid_back_.emplace(back_to, total - charged);
                prepaid_labels_.insert(back_to);
                if (load) charged += PSX_RAM_LOAD_STALL;
            }
        }
        return total;
    }

    // The way out of a prepaid copy at the word at pc (see prepaid_loop).
    std::string prepaid_exit(uint32_t pc) const {
        const uint32_t at = slot_branch_ ? slot_branch_ : pc;
        const uint32_t back = prepaid_back_.at(at);
        return back ? fmt("{ cyc_left += %uu; goto Q_%08X; }", back, at) : fmt("goto Q_%08X;", at);
    }

    // The prepaid copy of the loop at loop[0], which charges total a turn.
    std::string prepaid_copy(const Function& f, const std::vector<uint32_t>& loop, uint32_t total, Emit& e) const {
        const uint32_t head = loop[0];
        e.text.clear();
        prepaid_ = true;
        hooks_ = Hooks::Left;
        for (size_t j = 0; j < loop.size(); ++j)
            emit_insns(f, f.blocks.at(loop[j]), e, j + 1 < loop.size() ? loop[j + 1] : 0);
        hooks_ = Hooks::Tested;
        prepaid_ = false;
        e.gotos.insert(head);
        return fmt("F_%08X:;\n    if (__builtin_expect((int64_t)cyc_left < %u, 0)) goto L_%08X;\n    cyc_left -= %uu;\n",
                   head, total, head, total) +
               to_prepaid_head(e.text, head);
    }

    static std::string to_prepaid_head(std::string text, uint32_t head) {
        const std::string from = fmt("goto L_%08X;", head), to = fmt("goto F_%08X;", head);
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    // A block: its charge, then its instructions. In the locals form a block with precision hooks comes twice: the
    // plain copy runs while the switch is off, which one test in the charge's full path finds out (and the limit
    // keeps until the next runtime call); the hooked copy, out of line, runs against the record (the compact form: calls
    // where the plain copy has inline fast paths), with the registers saved before it and read back at every exit,
    // and calls every hook. A switch turned on by a runtime call inside the block takes effect from the next block.
    void emit_block(const Function& f, const Block& b, Emit& e, uint32_t next_emitted) const {
        const uint32_t hold = hold_from(b.start, last_insn(b));
        if (!fn_locals_) {
            e.text += charge(b.cost, hold);
            emit_insns(f, b, e, next_emitted);
            return;
        }
        const size_t at = e.text.size();
        const std::set<uint32_t> gotos = e.gotos;
        const bool end_used = e.end_used;
        hooks_ = Hooks::Called;
        hooks_called_ = 0;
        record_form_ = true;
        emit_insns(f, b, e, 0);  // the hooked copy always ends in a jump
        record_form_ = false;
        std::string hooked = e.text.substr(at);
        e.text.resize(at);
        // Every jump out of the hooked copy reads the registers back first.
        for (size_t g = hooked.find("goto "); g != std::string::npos; g = hooked.find("goto ", g)) {
            const size_t semi = hooked.find(';', g);
            hooked.insert(semi + 1, " }");
            hooked.insert(g, std::string("{ ") + kReloadInline + " ");
            g = semi + 3 + std::strlen(kReloadInline) + 3;
        }
        if (hooks_called_ == 0) {
            e.gotos = gotos;
            e.end_used = end_used;
            e.text += charge(b.cost, hold);
        } else {
            e.text += charge(b.cost, hold, fmt("P_%08X", b.start));
        }
        hooks_ = Hooks::Left;
        emit_insns(f, b, e, next_emitted);
        hooks_ = Hooks::Tested;
        if (hooks_called_ != 0)
            e.hooked += fmt("P_%08X:;\n    {\n    %s\n", b.start, kSave) + hooked + "    }\n";
    }

    void emit_insns(const Function& f, const Block& b, Emit& e, uint32_t next_emitted) const {
        e.consts.clear();
        const uint32_t last = last_insn(b);
        block_last_ = last;
        block_first_ = b.start;
        block_cost_ = b.cost;
        wait_known_ = false;
        ldr_in_here_ = takes_ldr_in(f, b.start);
        steps_past_end_ = 0;
        for (uint32_t a = b.start; a <= last; a += 4) {
            if (resume_labels_ && a != b.start && !no_cont(a)) e.text += fmt("I_%08X:;\n", a);
            if (!prepaid_ && !record_form_ && hooks_ == Hooks::Left && prepaid_labels_.count(a))
                e.text += fmt("Q_%08X:;\n", a);
            e.text += fetch(a, a == b.start);
            const uint32_t w = word(a);
            const Kind k = classify(w);
            const auto site = opt_.ws_sites.find(a);
            if (k != Kind::Plain && site != opt_.ws_sites.end()) {
                if (site->second != WsSite::stage_init)
                    throw Error(fmt("%s: widescreen site 0x%08X: word 0x%08X gives no value to widen",
                                    img_.file.c_str(), a, w));
                e.text += "    psx_ws_tulb_bg_stage_init();\n";
            }
            if (k == Kind::Plain) {
                emit_one(e, a, w);
                if (a == b.start && ldr_in_here_) e.text += "    ldr_in = 32u;\n";
                continue;
            }
            if (k == Kind::Syscall) {
                e.text += fmt("    /* %08X: %08X */\n    cpu->pc = 0x%08Xu;\n", a, w, a);
                if (locals())
                    e.text += std::string("    {\n    ") + kSave +
                              "\n    int32_t leave = psx_syscall(cpu, cpu->gpr[2]);\n    " +
                              kReload + "\n    if (leave != 0) goto end;\n    }\n";
                else
                    e.text += "    if (psx_syscall(cpu, cpu->gpr[2]) != 0) goto end;\n";
                e.end_used = true;
                e.consts.clear();
                continue;
            }
            if (k == Kind::Break) {
                e.text += fmt("    /* %08X: %08X */\n", a, w) +
                          call("    ", fmt("psx_break(cpu, 0x%05Xu, 0x%08Xu);", (w >> 6) & 0xFFFFFu, a)) +
                          "    goto end;\n";
                e.end_used = true;
                return;
            }
            // A control transfer: condition and register target read before the delay slot.
            e.text += fmt("    /* %08X: %08X */\n    {\n", a, w);
            const uint32_t rs = mips_rs(w), rt = mips_rt(w);
            std::string cond;
            switch (mips_op(w)) {
            case MIPS_OP_BEQ: cond = fmt("%s == %s", R(rs).c_str(), R(rt).c_str()); break;
            case MIPS_OP_BNE: cond = self_compare(rs, rt) ? "0" : fmt("%s != %s", R(rs).c_str(), R(rt).c_str()); break;
            case MIPS_OP_BLEZ: cond = fmt("(int32_t)%s <= 0", R(rs).c_str()); break;
            case MIPS_OP_BGTZ: cond = fmt("(int32_t)%s > 0", R(rs).c_str()); break;
            case MIPS_OP_REGIMM: cond = fmt((rt & 1u) ? "(int32_t)%s >= 0" : "(int32_t)%s < 0", R(rs).c_str()); break;
            default: break;
            }
            const bool always = k == Kind::Branch && always_taken(w);
            if (!cond.empty() && !always) e.text += fmt("    int taken = %s;\n", cond.c_str());
            if (k == Kind::Jr || k == Kind::Jalr) e.text += fmt("    uint32_t target = %s;\n", R(rs).c_str());
            const uint32_t link = k == Kind::Jal || k == Kind::BranchAL ? 31u : k == Kind::Jalr ? mips_rd(w) : 0u;
            if (link) set_reg(e, link, fmt("0x%08Xu", a + 8));
            slot_branch_ = a;
            e.text += fetch(a + 4, false);
            emit_one(e, a + 4, word(a + 4));
            slot_branch_ = 0;
            slot_load_rt_ = mips_is_load_op(mips_op(word(a + 4))) ? mips_rt(word(a + 4)) : 32u;
            // The recorder takes the registers as the caller will see them, after the delay slot.
            if (k == Kind::Jr && rs == 31u && opt_.data_shards.count(f.entry))
                e.text += call("    ", "psx_datashard_ret(cpu);");
            if (k == Kind::Jr || k == Kind::Jalr) e.text += steps_at_exit();
            switch (k) {
            case Kind::Branch: case Kind::BranchAL: {
                const uint32_t t = mips_branch_target(a, w);
                if (always) {
                    exit_to(f, e, fmt("0x%08Xu", t), true, t, "    ", steps_on(f, a, t, "        "));
                    break;
                }
                // The steps after a device load went on where the block most likely goes.
                const bool to_target = likely_next() == t;
                e.text += "    if (taken) {\n" + (to_target ? "" : steps_elsewhere(t, "        "));
                exit_to(f, e, fmt("0x%08Xu", t), k == Kind::Branch, t, "        ", steps_on(f, a, t, "            "));
                e.text += "    }\n" + (to_target ? steps_elsewhere(a + 8, "    ") : "");
                exit_to(f, e, fmt("0x%08Xu", a + 8), true, a + 8, "    ", steps_on(f, a, a + 8, "        "));
                break;
            }
            case Kind::Jr: {
                // A resolved jump table continues at the in-function target it loaded; anything else leaves.
                std::string cases;
                for (uint32_t t : jump_table(a))
                    if (belongs(f, t)) {
                        cases += fmt("    case 0x%08Xu: goto L_%08X;\n", t, t);
                        e.gotos.insert(t);
                    }
                // A jump the pattern did not resolve may still go where this function's code addresses found as data
                // point (a table whose base the compiler keeps in a register across a loop): those stay in line.
                if (cases.empty() && rs != 31u)
                    for (uint32_t t : f.roots)
                        if (emitting_.count(t)) {
                            cases += fmt("    case 0x%08Xu: goto L_%08X;\n", t, t);
                            e.gotos.insert(t);
                        }
                if (cases.empty() && kernel_call_at(b, a, rs)) {
                    kernel_call(e);
                    break;
                }
                if (cases.empty()) {
                    exit_to(f, e, "target", false, 0, "    ", steps_on_into(a, "        "));
                    break;
                }
                e.text += check("    ", "target", steps_on_into(a, "        ")) + "    switch (target) {\n" + cases +
                          "    default: break;\n    }\n"
                          "    cpu->pc = target;\n    goto end;\n";
                e.end_used = true;
                break;
            }
            case Kind::J: case Kind::Jal: {
                const uint32_t t = mips_jump_target(a, w);
                if (k == Kind::Jal && opt_.direct_calls && f.conts.count(a + 8) && emitting_.count(a + 8)) {
                    direct_call(f, e, t, a + 8, steps_on(f, a, t, "        "));
                    break;
                }
                exit_to(f, e, fmt("0x%08Xu", t), k == Kind::J, t, "    ", steps_on(f, a, t, "        "));
                break;
            }
            default:
                if (k == Kind::Jalr && opt_.direct_calls && f.conts.count(a + 8) && emitting_.count(a + 8)) {
                    register_call(f, e, a + 8, steps_on_into(a, "        "));
                    break;
                }
                exit_to(f, e, "target", false, 0, "    ", steps_on_into(a, "        "));
                break;
            }
            slot_load_rt_ = 32u;
            e.text += "    }\n";
            return;
        }
        // No transfer: the next instruction begins another block, or lies outside the function.
        const uint32_t n = last + 4;
        if (belongs(f, n)) {
            if (mips_is_load_op(mips_op(word(last))) && takes_ldr_in(f, n))
                e.text += fmt("    ldr_in = %uu;\n", mips_rt(word(last)));
            if (n != next_emitted) {
                e.text += fmt("    goto L_%08X;\n", n);
                e.gotos.insert(n);
            }
        } else {
            exit_to(f, e, fmt("0x%08Xu", n), false, n, "    ");
        }
    }

    // Blocks in order, each labelled where a goto or the resume selector names it; then the common end.
    // In the locals form *decls receives the declarations of the locals, to go before the resume selector.
    void emit_body(const Function& f, const std::vector<uint32_t>& order, const std::set<uint32_t>& selected,
                   std::string& out, std::string* decls, bool carries = false) const {
        written_.clear();
        body_takes_ = false;
        self_sites_.clear();
        emitting_ = std::set<uint32_t>(order.begin(), order.end());
        body_fn_ = &f;
        steps_on_ = steps_on_blocks(f, &steps_into_);
        ldr_after_slot_ = slot_load_ways(f);
        prepaid_back_.clear();
        prepaid_labels_.clear();
        std::vector<std::pair<std::vector<uint32_t>, uint32_t>> loops;  // each prepaid loop and its turn's charge
        for (uint32_t head : order) {
            std::vector<uint32_t> loop = prepaid_loop(f, head);
            if (!loop.empty()) {
                const uint32_t total = prepaid_note(f, loop);
                loops.emplace_back(std::move(loop), total);
            }
        }
        Emit e;
        std::vector<std::string> texts;
        for (size_t i = 0; i < order.size(); ++i) {
            e.text.clear();
            emit_block(f, f.blocks.at(order[i]), e, i + 1 < order.size() ? order[i + 1] : 0);
            texts.push_back(e.text);
        }
        std::string prepaid;
        for (const auto& [loop, total] : loops) {
            prepaid += prepaid_copy(f, loop, total, e);
            const size_t last = size_t(std::find(order.begin(), order.end(), loop.back()) - order.begin());
            texts[last] = to_prepaid_head(texts[last], loop[0]);
        }
        const bool self = !self_sites_.empty();
        if (self) out += fmt("S_%08X:;\n", f.entry);  // order[0] is the entry: the body's start
        for (size_t i = 0; i < order.size(); ++i) {
            if (e.gotos.count(order[i]) || selected.count(order[i])) out += fmt("L_%08X:;\n", order[i]);
            out += texts[i];
        }
        if (e.end_used) out += "end:\n";
        // A level entered in line ends by handing back to the level that called it, the registers in their locals.
        if (self)
            out += std::string("    if (self_sp != 0u) {\n        ") + kCarryLeave + "\n        " + kSelfLeave +
                   "\n        psx_cyc_bb_defer_end();\n        self_back = back;\n" +
                   fmt("        goto Q_%08X;\n    }\n", f.entry);
        if (locals() && carries) out += std::string("    ") + kCarryLeave + "\n";
        if (locals()) out += std::string("    ") + kSave + "\n";
        out += "    psx_cyc_bb_defer_end();\n";
        const std::string tail = (self ? self_return(f) : "") + prepaid + e.hooked;
        if (!tail.empty()) out += "    return;\n" + tail;
        if (!locals()) return;
        // The locals are the registers the text names (an instruction's unused register fields name none).
        std::set<uint32_t> used;
        for (size_t at = out.find('r'); at != std::string::npos; at = out.find('r', at + 1)) {
            const auto ident = [](char ch) { return std::isalnum((unsigned char)ch) || ch == '_'; };
            if (at > 0 && ident(out[at - 1])) continue;
            size_t end = at + 1;
            while (end < out.size() && std::isdigit((unsigned char)out[end])) ++end;
            if (end == at + 1 || (end < out.size() && ident(out[end]))) continue;
            used.insert((uint32_t)std::stoul(out.substr(at + 1, end - at - 1)));
        }
        // What the fast paths knew is forgotten wherever the registers come back from a runtime call; a zero grant
        // makes the next idle check look again.
        const bool grant = out.find("&grant") != std::string::npos;
        const bool clock = out.find("&cyc_left") != std::string::npos;
        const std::string forget = std::string("known = 0u;") + (clock ? std::string(" ") + kClockForget : "") +
                                   (grant ? " grant = 0u;" : "");
        // Direct stores count into a local, added to the bus's count wherever the registers are saved: before every
        // runtime call and at the end, the only places anything reads the count.
        const bool stores = out.find("&nst") != std::string::npos || out.find("nst += 1u;") != std::string::npos;
        std::string save = stores ? "g_guest_store_count += nst; nst = 0u;" : "", init, regs;
        std::string reload = std::string("known = 0u;") + (clock ? " lim = 0u;" : "") + (grant ? " grant = 0u;" : "");
        for (uint32_t r : written_) save += fmt("%scpu->gpr[%u] = r%u;", save.empty() ? "" : " ", r, r);
        // A C call of a translated callee carries the clock and the grant where the caller keeps both in locals:
        // through g_psx_gen_carry, or as a body's arguments.
        std::string call_save = save, call_take, body_save, body_take;
        if (clock && grant) {
            body_save = call_save + (call_save.empty() ? "" : " ") + "psx_cycle_count = lim - cyc_left;";
            call_save = body_save + " psx_gen_carry_arm(known, lim, grant);";
            call_take = "psx_gen_carry_take(&known, &cyc_left, &lim, &grant);";
            body_take = "psx_gen_back_take(handed, &known, &cyc_left, &lim, &grant);";
        }
        // The idle checks' grant goes back to the runtime's count with them; an MTC0 gives it back before forgetting.
        const std::string give_back = grant ? "psx_gen_grant_write_back(grant);" : "";
        if (grant) save += (save.empty() ? "" : " ") + give_back;
        // The clock lives in its local between runtime calls: stored with the registers, read back with them (an MTC0
        // forgets the limit only: the local stays the clock).
        if (clock) {
            save += std::string(save.empty() ? "" : " ") + "psx_cycle_count = lim - cyc_left;";
            reload += " cyc_left = 0u - psx_cycle_count;";
        }
        const std::string mtc0_forget = grant ? give_back + " " + forget : forget;
        for (uint32_t r : used) {
            reload += fmt(" r%u = cpu->gpr[%u];", r, r);
            regs += fmt(" r%u = cpu->gpr[%u];", r, r);
            init += fmt("%sr%u = cpu->gpr[%u]", init.empty() ? "" : ", ", r, r);
        }
        if (clock && grant) call_take += regs, body_take += regs;
        else call_save = body_save = save, call_take = reload, body_take = "(void)handed; " + reload;
        // A body takes the carry from its arguments, an entry point of the plain name from g_psx_gen_carry.
        const bool takes = carries && clock;
        body_takes_ = body_args_ && takes;
        const std::string carry_leave =
            !clock ? ""
            : body_takes_
                ? std::string("if (carried) back = psx_gen_back_hand(known, lim, ") + (grant ? "&grant" : "NULL") + ");"
                : std::string("if (carried) psx_gen_carry_leave(known, lim, ") + (grant ? "&grant" : "NULL") + ");";
        *decls = "    uint32_t " + (init.empty() ? "" : init + ", ") +
                 (body_takes_ ? "known = known_in" : "known = 0u") +
                 (out.find("mwait") != std::string::npos ? ", mwait = 0u" : "") +
                 (out.find("ldr_in") != std::string::npos ? ", ldr_in = 32u" : "") + ";\n";
        // The clock and the idle checks' grant, kept in locals while the known bits vouch for them.
        std::string clocks;
        if (clock)
            clocks = body_takes_ ? "cyc_left = lim_in - psx_cycle_count, lim = lim_in"
                                 : "cyc_left = 0u - psx_cycle_count, lim = 0u";
        if (grant) clocks += std::string(clocks.empty() ? "" : ", ") + (body_takes_ ? "grant = grant_in" : "grant = 0u");
        if (stores) clocks += std::string(clocks.empty() ? "" : ", ") + "nst = 0u";
        if (!clocks.empty()) *decls += "    uint64_t " + clocks + ";\n";
        // A carry always holds PSX_GEN_KNOWN_QUIET: a body was carried one where its known bits are not 0.
        if (body_takes_)
            *decls += std::string("    uint32_t carried = known_in != 0u;\n") +
                      (grant ? "" : "    psx_gen_grant_write_back(grant_in);\n");
        else if (takes)
            *decls += std::string("    uint32_t carried = psx_gen_carry_enter(&known, &cyc_left, &lim, ") +
                      (grant ? "&grant" : "NULL") + ");\n";
        // A call of itself in line keeps the registers in their locals; a fresh entry's multiply wait and load
        // register are the caller's again on the way back.
        std::string self_save, self_take, self_keep, self_restore, self_leave, regs_line;
        if (self) {
            if (!(clock && grant && body_takes_))
                throw Error(fmt("%s: the body at 0x%08X calls itself in line without taking the carry", img_.file.c_str(),
                                f.entry));
            self_save = std::string(stores ? "g_guest_store_count += nst; nst = 0u; " : "") +
                        "psx_cycle_count = lim - cyc_left;";
            self_take = "psx_gen_back_take(self_back, &known, &cyc_left, &lim, &grant);";
            self_leave = std::string(stores ? "g_guest_store_count += nst; nst = 0u; " : "") + give_back +
                         " psx_cycle_count = lim - cyc_left;";
            regs_line = regs.empty() ? "" : regs.substr(1);
            for (const auto& [name, fresh] : {std::pair<const char*, const char*>{"mwait", "0u"}, {"ldr_in", "32u"}}) {
                if (out.find(name) == std::string::npos) continue;
                self_keep += fmt("%sself_stack[self_sp].%s = %s; %s = %s;", self_keep.empty() ? "" : " ", name, name,
                                 name, fresh);
                self_restore += fmt("%s%s = self_stack[self_sp].%s;", self_restore.empty() ? "" : " ", name, name);
            }
            *decls += "    uint32_t self_sp = 0u;\n"
                      "    struct { uint32_t site, quiet, carried, mwait, ldr_in; } self_stack[PSX_GEN_DIRECT_CALL_DEPTH];\n"
                      "    PsxGenBack self_back = {0u, 0u};\n";
        }
        // Fill in the placeholder lines (an empty save or reload leaves no line).
        const std::pair<const char*, const std::string*> fills[] = {
            {kSave, &save},          {kReload, &reload},       {kForget, &mtc0_forget}, {kCallSave, &call_save},
            {kCallTake, &call_take}, {kBodySave, &body_save},  {kBodyTake, &body_take}, {kCarryLeave, &carry_leave},
            {kSelfSave, &self_save}, {kSelfTake, &self_take},  {kSelfKeep, &self_keep}, {kSelfRestore, &self_restore},
            {kSelfLeave, &self_leave}, {kSelfRegs, &regs_line}};
        std::string filled;
        size_t at = 0;
        while (at < out.size()) {
            size_t nl = out.find('\n', at);
            if (nl == std::string::npos) nl = out.size() - 1;
            const std::string line = out.substr(at, nl + 1 - at);
            const size_t indent = line.find_first_not_of(' ');
            const std::string body = indent == std::string::npos ? "" : line.substr(indent, line.size() - indent - 1);
            const std::string* what = nullptr;
            for (const auto& [name, text] : fills)
                if (body == name) what = text;
            if (what != nullptr) {
                if (!what->empty()) filled += line.substr(0, indent) + *what + "\n";
            } else {
                std::string text = line;
                for (size_t r; (r = text.find(kReloadInline)) != std::string::npos;)
                    text.replace(r, std::strlen(kReloadInline), reload);
                for (size_t r; (r = text.find(kBodyArgs)) != std::string::npos;)
                    text.replace(r, std::strlen(kBodyArgs), clock && grant ? "known, lim, grant" : "0u, 0u, 0u");
                for (size_t r; (r = text.find(kCarriedInline)) != std::string::npos;)
                    text.replace(r, std::strlen(kCarriedInline), carries && clock ? "&carried" : "NULL");
                filled += text;
            }
            at = nl + 1;
        }
        out = std::move(filled);
    }

    // Every entry point of code with direct calls takes the dispatcher's token at entry, used or not, so that no
    // token outlives the call it was made for.
    std::string take_token(const std::string& body) const {
        if (!opt_.direct_calls) return "";
        return body.find("tok.") != std::string::npos ? "    PsxDirectToken tok = psx_direct_take();\n"
                                                       : "    (void)psx_direct_take();\n";
    }

    void emit_function(const Function& f, std::string& out) const {
        fn_locals_ = locals_for(f);
        if (f.stub) {
            out += fmt("void %s(CPUState* cpu) {\n%s    psx_unknown_dispatch(cpu, 0x%08Xu, 0x%08Xu);\n}\n\n",
                       defname(f).c_str(), take_token("").c_str(), key(f.entry), f.entry & 0x1FFFFFFFu);
            return;
        }
        // A function a caller may call by C is a body taking the token and the carry as its arguments and handing back
        // its value; its entry of the plain name (emitted after the body) takes the token and g_psx_gen_carry for it.
        const bool body_form = bodies_.count(f.entry) != 0;
        const size_t fn_start = out.size();
        out += body_form ? fmt("PsxGenBack %s(CPUState* cpu, PsxDirectToken tok, uint32_t known_in, uint64_t lim_in, "
                               "uint64_t grant_in) {\n",
                               bname(f.entry).c_str())
                         : fmt("void %s(CPUState* cpu) {\n", defname(f).c_str());
        out += fmt("    g_psx_cyc_bb_defer += 1;\n    g_psx_last_fn_entry = 0x%08Xu;\n", f.entry & 0x1FFFFFFFu);
        std::vector<uint32_t> order{f.entry};
        for (const auto& [s, b] : f.blocks)
            if (s != f.entry) order.push_back(s);
        std::string body, decls;
        resume_labels_ = resume_anywhere();
        body_args_ = body_form;
        // A memoised function may return before its body runs: it takes nothing a caller carries.
        emit_body(f, order, f.conts, body, &decls, opt_.data_shards.count(f.entry) == 0);
        body_args_ = false;
        const bool self = !self_sites_.empty();
        const bool takes = body_takes_;
        resume_labels_ = false;
        const char* key_read = "    {\n    uint32_t key = cpu->pc;\n    if (key != 0u) {\n        cpu->pc = 0u;\n";
        if (body_form && body.find("tok.") == std::string::npos) out += "    (void)tok;\n";
        // A body that takes nothing gives a caller's grant back in its value, unused.
        if (body_form)
            out += takes ? "    PsxGenBack back = {0u, 0u};\n"
                         : "    PsxGenBack back = {0u, grant_in};\n    (void)known_in;\n    (void)lim_in;\n";
        out += (body_form ? "" : take_token(body)) + decls;
        if (resume_anywhere()) {
            // Resume selector over every resume point, in any segment; the entry starts afresh.
            out += key_read;
            out += "        switch (key & 0x1FFFFFFFu) {\n";
            out += fmt("        case 0x%08Xu: break;\n", key(f.entry) & 0x1FFFFFFFu);
            for (uint32_t c : f.conts) out += fmt("        case 0x%08Xu: goto L_%08X;\n", key(c) & 0x1FFFFFFFu, c);
            // A resume point inside a cache line is fetched here; one that begins a line is fetched at its label.
            for (const auto& [a, charged] : mid_points(f))
                out += fmt("        case 0x%08Xu: %s%s goto I_%08X;\n", key(a) & 0x1FFFFFFFu,
                           cpu_charge(charged.first, charged.second).c_str(),
                           (a & 15u) && icache_fetches() ? fmt(" psx_icache_fetch(cpu, 0x%08Xu);", a).c_str() : "", a);
            out += "        default:\n            cpu->pc = key;\n            psx_native_bad_entry(cpu, key);\n"
                   "            psx_cyc_bb_defer_end();\n            return;\n        }\n    }\n    }\n";
        } else if (!f.conts.empty()) {
            // Resume selector: a non-zero pc is a key; unknown keys start at the entry block.
            out += key_read;
            out += "        switch (key) {\n";
            for (uint32_t c : f.conts) out += fmt("        case 0x%08Xu: goto L_%08X;\n", key(c), c);
            out += "        default: break;\n        }\n    }\n    }\n";
        }
        // A fresh entry (not a resume) of a memoised function: a replayed call has set the registers, charged its
        // cycles and left the return address in pc.
        if (opt_.data_shards.count(f.entry))
            out += fmt("    if (psx_datashard_enter(cpu, 0x%08Xu)) {\n        psx_cyc_bb_defer_end();\n        return;\n"
                       "    }\n",
                       f.entry);
        if (body_form) {
            // Every way out of a body hands back its value: what its end handed back, or what it took nothing of. A
            // level the body entered in line (self_call) hands it back to the level that called it instead.
            const std::string way_out =
                self ? fmt("{ if (self_sp != 0u) { self_back = back; goto R_%08X; } return back; }", f.entry)
                     : std::string("return back;");
            out += body + "    return;\n";
            for (size_t r = fn_start; (r = out.find("return;", r)) != std::string::npos; r += way_out.size())
                out.replace(r, 7, way_out);
            out += "}\n\n";
            out += takes ? fmt("void %s(CPUState* cpu) {\n    uint32_t known = 0u;\n"
                               "    uint64_t left = 0u, lim = 0u, grant = 0u;\n"
                               "    const uint32_t carried = psx_gen_carry_enter(&known, &left, &lim, &grant);\n"
                               "    const PsxGenBack back = %s(cpu, psx_direct_take(), known, lim, grant);\n"
                               "    if (carried) psx_gen_back_carry(back);\n}\n\n",
                               fname(f.entry).c_str(), bname(f.entry).c_str())
                         : fmt("void %s(CPUState* cpu) {\n    (void)%s(cpu, psx_direct_take(), 0u, 0u, 0u);\n}\n\n",
                               fname(f.entry).c_str(), bname(f.entry).c_str());
        } else {
            out += body + "}\n\n";
        }
        for (uint32_t c : f.conts) {
            if (standalone(f, c)) {
                bool cyclic;
                uint32_t insns;
                const std::vector<uint32_t> order2 = reachable(f, c, &cyclic, &insns);
                out += fmt("void %s(CPUState* cpu) {\n    g_psx_cyc_bb_defer += 1;\n    g_psx_last_fn_entry = 0x%08Xu;\n"
                           "    cpu->pc = 0u;\n",
                           cname(f, c).c_str(), f.entry & 0x1FFFFFFFu);
                std::string b2, decls2;
                emit_body(f, order2, {}, b2, &decls2);
                out += take_token(b2) + decls2 + b2 + "}\n\n";
            } else {
                out += fmt("void %s(CPUState* cpu) {\n    cpu->pc = 0x%08Xu;\n    %s(cpu);\n}\n\n", cname(f, c).c_str(),
                           key(c), fname(f.entry).c_str());
            }
        }
    }

    std::string emit_dispatch() const {
        struct Row {
            std::string name;
            size_t first, runs;  // the function's runs of instructions in `code`, which its continuations run too
        };
        std::map<uint32_t, Row> table;  // sorted by key; a key appears once
        std::vector<uint32_t> code;     // runs of consecutive instructions: first address and end, physical
        for (const auto& [e, f] : funcs_) {
            const size_t first = code.size() / 2;
            for (uint32_t a : f.insns) {
                if (code.size() > first * 2 && code.back() == (a & 0x1FFFFFFFu)) code.back() += 4;
                else code.insert(code.end(), {a & 0x1FFFFFFFu, (a & 0x1FFFFFFFu) + 4});
            }
            const size_t runs = code.size() / 2 - first;
            table.emplace(e & 0x1FFFFFFFu, Row{fname(e), first, runs});
            for (uint32_t c : f.conts) table.emplace(key(c) & 0x1FFFFFFFu, Row{cname(f, c), first, runs});
        }
        std::string out = "/* Dispatch table of translated guest code, produced by mips2c. Do not edit. */\n"
                          "#include <stdint.h>\n\n#include \"runtime/bios/bios_registry.h\"\n"
                          "#include \"runtime/exec/dispatch.h\"\n\n";
        for (const auto& [k, row] : table) out += fmt("void %s(CPUState* cpu);\n", row.name.c_str());
        out += fmt("\nconst PsxDispatchEntry %s_game_dispatch_table[] = {\n", opt_.prefix.c_str());
        for (const auto& [k, row] : table) out += fmt("    {0x%08Xu, %s},\n", k, row.name.c_str());
        out += fmt("};\nconst uint32_t %s_game_dispatch_table_count = %zuu;\n", opt_.prefix.c_str(), table.size());
        // Where each entry's code lies, for the text guard: a rewrite anywhere in its function makes it stale.
        out += fmt("\nstatic const uint32_t %s_game_dispatch_code[] = {\n", opt_.prefix.c_str());
        for (size_t i = 0; i < code.size(); i += 2) out += fmt("    0x%08Xu, 0x%08Xu,\n", code[i], code[i + 1]);
        out += fmt("    0u, 0u,\n};\nstatic const uint32_t %s_game_dispatch_spans[] = {\n", opt_.prefix.c_str());
        for (const auto& [k, row] : table) out += fmt("    %zuu, %zuu,\n", row.first, row.runs);
        out += "};\n";
        // The functions a translated caller may call by C through a register: their run addresses, code spans and
        // names.
        std::string direct;
        size_t direct_count = 0;
        for (const auto& [e, f] : funcs_) {
            const auto [lo, hi] = ram_span(f);
            if (f.stub || f.replaced || lo == 0) continue;
            direct += fmt("    {0x%08Xu, 0x%08Xu, 0x%08Xu, %s},\n", e, lo, hi, fname(e).c_str());
            direct_count++;
        }
        if (opt_.direct_calls && direct_count != 0)
            out += fmt("\nstatic const PsxGameDirect %s_game_direct[] = {\n", opt_.prefix.c_str()) + direct + "};\n";
        // The bytes translated (up to the last instruction of any function), for the text guard.
        size_t text_size = 4;
        for (const auto& [e, f] : funcs_)
            if (!f.insns.empty()) text_size = std::max<size_t>(text_size, *f.insns.rbegin() + 4 - img_.base);
        out += fmt("\nstatic uint8_t %s_game_text[%zu] = {", opt_.prefix.c_str(), text_size);
        for (size_t i = 0; i < text_size; ++i)
            out += fmt("%s0x%02X,", i % 16 ? " " : "\n    ", img_.bytes[i]);
        out += "\n};\n";
        // Linked into a program, the table registers itself with the dispatcher before main.
        const char* p = opt_.prefix.c_str();
        out += fmt("\n__attribute__((constructor)) static void %s_game_dispatch_init(void) {\n"
                   "    psx_game_dispatch_register(%s_game_dispatch_table, %s_game_dispatch_table_count);\n"
                   "    psx_game_dispatch_register_spans(%s_game_dispatch_spans, %s_game_dispatch_code, %zuu);\n"
                   "    psx_game_text_register(0x%08Xu, %s_game_text, %zuu);\n",
                   p, p, p, p, p, code.size() / 2, img_.base & 0x1FFFFFFFu, p, text_size);
        if (opt_.direct_calls && direct_count != 0)
            out += fmt("    psx_game_direct_register(%s_game_dispatch_table, %s_game_direct, %zuu);\n", p, p,
                       direct_count);
        out += "}\n";
        return out;
    }

    // Code that reads the geometry engine keeps the load-timing fields as the interpreter's steps leave them after its
    // loads and reads: a read's wait overlaps the instructions after it by those fields. Other code leaves them alone.
    bool keeps_timing_fields() const {
        if (timing_fields_ < 0) {
            timing_fields_ = 0;
            for (const auto& [e, f] : funcs_)
                for (uint32_t a : f.insns) {
                    const uint32_t w = word(a);
                    if (mips_op(w) == MIPS_OP_COP2 && (mips_rs(w) == MIPS_COP_MF || mips_rs(w) == MIPS_COP_CF))
                        timing_fields_ = 1;
                }
        }
        return timing_fields_ != 0;
    }

    bool uses_gte() const {
        for (const auto& [e, f] : funcs_)
            for (uint32_t a : f.insns)
                if (is_gte(word(a))) return true;
        return false;
    }

    std::string prelude() const {
        std::string out = "/* Guest code in the generated-code form, produced by mips2c. Do not edit. */\n"
                          "#include <stdint.h>\n\n"
                          "#include \"runtime/exec/psx_gen_helpers.h\"\n"
                          "#include \"runtime/bus/interrupts.h\"\n";
        if (opt_.direct_calls) out += "#include \"runtime/exec/dispatch.h\"\n";
        if (uses_gte())
            out += "#include \"runtime/cpu/gte/gte.h\"\n#include \"runtime/exec/exec_services.h\"\n#include \"runtime/bus/memory.h\"\n";
        return out + "\n"
                     "extern uint32_t g_psx_last_fn_entry;\n"
                     "extern uint32_t g_debug_last_store_pc;\n"
                     "void psx_arith_overflow(CPUState* cpu);\n"
                     "void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);\n"
                     "int32_t psx_data_bus_error(CPUState* cpu, uint32_t address, uint32_t pc);\n"
                     "void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);\n"
                     "int32_t psx_syscall(CPUState* cpu, uint32_t v0);\n"
                     "void psx_unknown_dispatch(CPUState* cpu, uint32_t pc, uint32_t key);\n"
                     "int32_t psx_exec_word(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t branch);\n" +
               (opt_.data_shards.empty() ? ""
                                         : "int32_t psx_datashard_enter(CPUState* cpu, uint32_t key);\n"
                                           "void psx_datashard_ret(CPUState* cpu);\n") +
               (icache_fetches() ? "void psx_icache_fetch(CPUState* cpu, uint32_t address);\n" : "") +
               (icache_fetches() && (opt_.registers_in_locals || opt_.locals_up_to != 0)
                    ? "extern uint32_t g_psx_icache_tv[1024];\n"
                    : "") +
               (opt_.ws_sites.empty() ? ""
                                      : "int32_t psx_ws_bg2d_cols(int32_t n);\n"
                                        "int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask);\n"
                                        "int32_t psx_ws_bg2d_startx(int32_t x);\n"
                                        "int32_t psx_ws_bg2d_stream_left(int32_t x);\n"
                                        "int32_t psx_ws_bg2d_stream_right(int32_t x);\n"
                                        "int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap);\n"
                                        "int32_t psx_ws_tulb_bg_bufbase(int32_t x);\n"
                                        "void psx_ws_tulb_bg_stage_init(void);\n") +
               "\n";
    }

    std::string emit_unit() {
        Unit u = run_unit_emit();
        return u.prelude + u.decls + "\n" + u.code;
    }
};

}  // namespace

bool ws_site_from_key(const std::string& key, WsSite* out) {
    static const std::pair<const char*, WsSite> kKeys[] = {
        {"count_site", WsSite::count},           {"startcol_site", WsSite::startcol},
        {"startx_site", WsSite::startx},         {"stream_left_site", WsSite::stream_left},
        {"stream_right_site", WsSite::stream_right}, {"bufbase_site", WsSite::bufbase},
        {"cap_site", WsSite::cap},               {"init_func", WsSite::stage_init},
    };
    for (const auto& [name, site] : kKeys)
        if (key == name) return *out = site, true;
    return false;
}

Image load_psx_exe(const std::string& file, const std::vector<uint8_t>& bytes, uint32_t* entry) {
    if (bytes.size() < 0x800)
        throw Error(fmt("%s: offset 0x%zX: truncated PS-X EXE header (0x800 bytes needed)", file.c_str(), bytes.size()));
    if (std::memcmp(bytes.data(), "PS-X EXE", 8) != 0) throw Error(fmt("%s: offset 0x0: not a PS-X EXE", file.c_str()));
    const uint32_t pc0 = rd32(bytes, 0x10), t_addr = rd32(bytes, 0x18), t_size = rd32(bytes, 0x1C);
    if ((uint64_t)t_size > bytes.size() - 0x800)
        throw Error(fmt("%s: offset 0x%zX: truncated PS-X EXE text (0x%X bytes declared at offset 0x1C)", file.c_str(),
                        bytes.size(), t_size));
    Image img;
    img.file = file;
    img.base = img.key_base = t_addr;
    img.bytes.assign(bytes.begin() + 0x800, bytes.begin() + 0x800 + t_size);
    *entry = pc0;
    return img;
}

std::string translate(const Image& image, const Options& options) {
    Translator t(image, options);
    return t.run();
}

Unit translate_unit(const Image& image, const Options& options) {
    Translator t(image, options);
    return t.run_unit();
}

std::vector<std::string> translate_units(const Image& image, const Options& options, size_t unit_bytes) {
    const Unit u = translate_unit(image, options);
    const std::string head = u.prelude + u.decls + "\n";
    std::vector<std::string> units;
    size_t begin = 0;
    for (size_t i = 0; i < u.function_ends.size(); i++) {
        const size_t end = u.function_ends[i];
        if (end - begin >= unit_bytes || i + 1 == u.function_ends.size()) {
            units.push_back(head + u.code.substr(begin, end - begin));
            begin = end;
        }
    }
    if (units.empty()) units.push_back(head);
    return units;
}

std::string translate_dispatch(const Image& image, const Options& options) {
    Translator t(image, options);
    return t.run(true);
}

}  // namespace mips2c
