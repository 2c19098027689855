// Shared state that every machine of a match must hold identically, kept so without breaking lockstep: the memory
// cards (agreed once before the first frame, the host's going to every guest), save states written during the match
// (every machine writes the same slot at the same tick) and save states loaded during the match (every machine loads
// the host's slot, taking it over the wire when its own copy differs). Only the host starts a save or a load; the
// guests follow its probes. Runs inside the session pump as a small state machine over the session's probes and
// state transfers. Emulation thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hw/sio/memcard.h"
#include "net/psx_netplay_internal.h"
#include "net/psx_netplay_sched.h"
#include "net/rollback/psx_netplay_rb.h"
#include "net/transport/qarn_platform.h"
#include "net/transport/qarn_protocol.h"
#include "runtime/snapshot/savestate_slots.h"

extern "C" int32_t psx_mod_netplay_savestates_supported(void);

namespace {

// The frontend's slot files, which every machine of the match writes and loads in step.
const SavestateSlotLinks& slots() { return *savestate_slot_links(); }

using enum np_barrier::Stage;

enum Kind : uint8_t { kKindSave = 0, kKindLoad = 1, kKindCards = 2, kKindMediaKeyframe = 3, kKindUpload = 5 };

constexpr uint32_t kReadyQuestion = 0x4C4F4144u;  // "LOAD"
using np_barrier::kLoadAgainMs;
using np_barrier::kLoadCopyMs;
constexpr uint32_t kCardBytes = 131072;
constexpr uint32_t kCardBlobBytes = 4 + 2 * kCardBytes;
constexpr uint32_t kUploadBytes = 4 + kCardBytes;

NetplayBarrier& b() { return g_np.barrier; }

bool savestates_allowed() { return !slots().title_blocked() && psx_mod_netplay_savestates_supported(); }

bool host() { return g_np.local_slot == 0; }

// The session slot that drives pad port 1: its card becomes the host's card 2 in guest-card mode.
int port1_slot() {
    if (g_np_port_map_valid) {
        for (int s = 0; s < 6 && s < g_np.seat_count; s++)
            if (g_np_port_of_slot[s] == 1) return s;
        return -1;
    }
    return g_np.host_spectates ? 2 : 1;
}

struct SlotFile {
    std::vector<uint8_t> bytes;
    uint32_t checksum = 0;
    bool ok = false;
};

SlotFile read_slot(int slot) {
    SlotFile f;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (slots().read_slot(slot, &data, &size) && data && size > 0 && size <= 8388608) {
        f.bytes.assign(data, data + size);
        f.checksum = qarn_checksum(data, size);
        f.ok = true;
    }
    std::free(data);
    return f;
}

void set_stage(int32_t stage) { b().stage = stage; }

// Entering either load stage drops what the frame was about to run with: the loaded state starts over.
void clear_frame_inputs() {
    g_np.admitted = 0;
    g_np.staged_valid = 0;
    g_np.live_valid = 0;
    g_np.latched = 0;
}

// The pads are not part of a save state: the loaded state reads whatever the serial port holds when it polls them.
void apply_idle_pads(uint32_t tick) {
    const PsxNetPad idle = np_idle_pad(1);
    for (int slot = 0; slot < g_np.seat_count; slot++) apply_pad_slot(slot, &idle, tick);
}

void enter_load_applying(int slot) {
    set_stage(kLoadApplying);
    b().slot = slot;
    b().load_applied = b().ready_exchanged = b().load_sync_committed = 0;
    clear_frame_inputs();
    // The session pump also runs inside a frame, so the load can land in the frame already running, which was admitted
    // with that tick's pads; the machines get here at different ticks, so those pads differ between them. Every seat
    // goes idle at once, as in the frames admitted while the load is pending.
    apply_idle_pads(qarn_session_sim_tick(g_np.session));
}

void enter_load_ready() {
    set_stage(kLoadReady);
    b().ready_exchanged = b().load_sync_committed = 0;
    clear_frame_inputs();
}

void clear_verify() {
    b().verify_present = b().verify_matched = b().verify_slot = 0;
    b().verify_size = b().verify_checksum = 0;
}

void back_to_idle() {
    set_stage(kIdle);
    g_np.admitted = 0;
}

// Once per load: both sides start the input exchange over from tick 0 of the loaded state, each with its delay
// window primed with the pad it holds now.
void commit_load_sync() {
    if (b().load_sync_committed) return;
    QarnSession* s = g_np.session;
    qarn_session_set_input_send_suppress(s, 1);
    qarn_session_hard_resync(s);
    if (g_np.rollback_mode) {
        psx_netplay_rb_clear_fmv_desync_hold("netplay load sync");
        psx_netplay_rb_restart_timeline();
    }
    PsxNetPad pad = g_np.staged_valid ? g_np.staged : np_idle_pad(1);
    psx_netplay_normalize_pad(&pad);
    const uint8_t record[8] = {uint8_t(pad.buttons), uint8_t(pad.buttons >> 8), pad.stick[0], pad.stick[1],
                               pad.stick[2],         pad.stick[3],              pad.kind,     1};
    qarn_session_prime_delay_inputs(s, record, sizeof record);
    g_np.staged = pad;
    g_np.staged_valid = 1;
    g_np.latched = 0;
    b().load_sync_committed = 1;
    g_np.admitted = 0;
}

// The load has been applied here: wait for every machine to say so.
void on_load_applied() {
    b().load_applied = 1;
    if (b().verify_present && b().verify_slot == b().slot) b().verify_matched = 1;
    enter_load_ready();
    if (!host()) {
        std::fprintf(stderr, "vexlan: netplay guest load slot=%d — applied, waiting for host…\n", b().slot);
        return;
    }
    if (qarn_session_state_probe(g_np.session, kKindLoad, uint8_t(b().slot), 0, kReadyQuestion) != 0) {
        std::fprintf(stderr, "vexlan: netplay load slot=%d — ready probe failed\n", b().slot);
        back_to_idle();
        b().load_applied = 0;
        qarn_session_set_input_send_suppress(g_np.session, 0);
        return;
    }
    std::fprintf(stderr, "vexlan: netplay load slot=%d — applied, waiting for guest…\n", b().slot);
}

void guest_answer_ready(uint32_t slot) {
    if (b().stage == kLoadApplying) {
        if (slots().pending()) return;
        if (slots().take_load_completed()) on_load_applied();
    }
    if (b().stage != kLoadReady && !b().load_applied) return;
    if (qarn_session_state_probe_reply(g_np.session, 1) != 0) return;
    commit_load_sync();
    if (!b().ready_exchanged)
        std::fprintf(stderr, "vexlan: netplay load slot=%u — ready acked, waiting lockstep…\n", slot);
    b().ready_exchanged = 1;
}

void guest_answer_save_tick(uint32_t slot, uint32_t target) {
    // The host sends its request again until this machine's answer reaches it, so copies sent before then can arrive
    // after the save has ended, even after a load the host began once the save was over. A request while a load is
    // under way is such a copy, and so is one for the slot and tick already written: saving again would write
    // another state than the host's over the slot, and leave this machine waiting for a save the host is not making.
    // A real request after a load for the same slot and tick is answered the same way; the host's hash probe then
    // finds out whether the file here is the host's, and sends it over when not.
    if (np_barrier_save_request_is_copy(b(), slot, target)) {
        qarn_session_state_probe_reply(g_np.session, 1);
        if (b().stage != kSaveCoord && b().stage != kIdle)
            std::fprintf(stderr, "vexlan: netplay guest save slot=%u — a late copy of the host's request, answered\n",
                         slot);
        return;
    }
    if (b().stage != kSaveCoord) {
        set_stage(kSaveCoord);
        b().slot = int32_t(slot);
        b().save_target = target;
        b().save_staged = b().save_written = 0;
        std::fprintf(stderr, "vexlan: netplay guest save slot=%u — armed target sim=%u\n", slot, target);
    }
    if (slots().pending()) return;
    if (slots().take_save_failed()) {
        qarn_session_state_probe_reply(g_np.session, 0);
        std::fprintf(stderr, "vexlan: netplay guest save slot=%u — local write failed (no safe resume PC) — aborting\n",
                     slot);
        back_to_idle();
        return;
    }
    if (b().save_staged && !b().save_written && slots().slot_exists(int(slot)) && slots().last_save_pc()) {
        qarn_session_state_probe_reply(g_np.session, 1);
        b().save_written = 1;
        b().written_slot_plus1 = int32_t(slot) + 1;
        b().written_target = b().save_target;
        std::fprintf(stderr, "vexlan: netplay guest save slot=%u — local write done @ target sim pc=0x%08X (frozen "
                             "until hash probe)\n",
                     slot, slots().last_save_pc());
    }
}

void guest_answer_cards(uint32_t size, uint32_t checksum) {
    std::vector<uint8_t> blob(kCardBlobBytes);
    uint64_t built = 0;
    const bool same = np_build_mc_blob(blob.data(), &built) == 0 && built == size &&
                      qarn_checksum(blob.data(), size_t(built)) == checksum;
    qarn_session_state_probe_reply(g_np.session, same ? 1 : 0);
    if (same) b().cards_synced = 1;
}

// The host asks whether this machine holds the same slot file as the host.
void guest_answer_hash(uint8_t kind, uint32_t slot, uint32_t size, uint32_t checksum) {
    if (kind == kKindLoad) {
        if (np_barrier_load_probe_is_copy(b(), slot, size, checksum, qarn_os_monotonic_ms())) {
            qarn_session_state_probe_reply(g_np.session, 1);
            std::fprintf(stderr, "vexlan: netplay guest load slot=%u — a late copy of the ended load's probe, "
                                 "answered\n", slot);
            return;
        }
        b().probed_slot = int32_t(slot);
        b().probed_size = size;
        b().probed_checksum = checksum;
    }
    const SlotFile own = read_slot(int(slot));
    bool match = own.ok && own.bytes.size() == size && own.checksum == checksum;
    if (match && kind == kKindLoad) {
        char reason[192] = "";
        if (!slots().slot_compatible(int(slot), reason, sizeof reason)) {
            std::fprintf(stderr, "vexlan: netplay guest load slot=%u — hash matched but unloadable (%s); requesting "
                                 "transfer\n",
                         slot, reason[0] ? reason : "incompatible");
            match = false;
        }
    }
    if (match) {
        qarn_session_state_probe_reply(g_np.session, 1);
        if (kind == kKindSave) {
            std::fprintf(stderr, "vexlan: netplay guest save slot=%u — hashes match, skip transfer\n", slot);
            back_to_idle();
        } else if (b().stage != kLoadApplying && b().stage != kLoadReady) {
            slots().request_load_protocol(int(slot));
            b().verify_present = size != 0;
            b().verify_matched = 0;
            b().verify_slot = int32_t(slot);
            b().verify_size = size;
            b().verify_checksum = checksum;
            enter_load_applying(int(slot));
            std::fprintf(stderr, "vexlan: netplay guest load slot=%u — hashes match, applying…\n", slot);
        }
        return;
    }
    qarn_session_state_probe_reply(g_np.session, 0);
    b().slot = int32_t(slot);
    if (kind == kKindSave) {
        set_stage(kSaveXfer);
    } else {
        set_stage(kLoadXfer);
        std::fprintf(stderr, "vexlan: netplay guest load slot=%u — hash miss, waiting for transfer…\n", slot);
    }
}

void guest_answer_probe() {
    uint8_t kind = 0, slot = 0;
    uint32_t size = 0, value = 0;
    if (!qarn_session_state_probe_pending(g_np.session, &kind, &slot, &size, &value)) return;
    if ((kind == kKindSave || kind == kKindLoad) && !savestates_allowed()) {
        qarn_session_state_probe_reply(g_np.session, 0);
        return;
    }
    if (kind == kKindLoad && size == 0 && value == kReadyQuestion) return guest_answer_ready(slot);
    if (kind == kKindSave && size == 0) return guest_answer_save_tick(slot, value);
    if (kind == kKindCards) return guest_answer_cards(size, value);
    if (kind == kKindMediaKeyframe) {
        // Media keyframes belong to rollback matches (the rollback engine answers them); a delay-sync machine never
        // holds one.
        if (g_np.rollback_mode) return;
        qarn_session_state_probe_reply(g_np.session, 0);
        std::fprintf(stderr, "vexlan: netplay MEDIA-KF probe — %s (size=%u crc=%08x)\n", "miss", size, value);
        return;
    }
    if (kind == kKindSave || kind == kKindLoad) return guest_answer_hash(kind, slot, size, value);
    qarn_session_state_probe_reply(g_np.session, 0);
}

void maybe_stage_target_save() {
    if (b().stage != kSaveCoord || b().save_staged || !qarn_session_is_running(g_np.session)) return;
    const uint32_t tick = qarn_session_sim_tick(g_np.session);
    if (tick < b().save_target || !slots().request_save_protocol(b().slot)) return;
    b().save_staged = 1;
    std::fprintf(stderr, "vexlan: netplay %s save slot=%d — staging @ sim=%u (target=%u)\n", host() ? "host" : "guest",
                 b().slot, tick, b().save_target);
}

void install_guest_card(const uint8_t* data, uint32_t size) {
    if (size >= kUploadBytes && data[0] == 1) {
        np_enter_host_card_sandbox();
        if (memcard_import_raw(1, data + 4) == 0)
            std::fprintf(stderr, "vexlan: netplay MEMCARD upload — seat 1 card installed as slot 2 (%u bytes)\n",
                         size);
        else
            std::fprintf(stderr, "vexlan: netplay MEMCARD upload — slot-2 import failed; using host cards\n");
    } else {
        std::fprintf(stderr, "vexlan: netplay MEMCARD upload — seat 1 has no card; using host cards\n");
    }
    b().host_cards_settled = 1;
}

bool import_card_blob(const uint8_t* data, uint32_t size) {
    if (size < kCardBlobBytes) return false;
    for (int card = 0; card < 2; card++)
        if (data[card] && memcard_import_raw(card, data + 4 + size_t(card) * kCardBytes) != 0) return false;
    return true;
}

// A guest whose own load already matched the host's file gets the file anyway when another guest needed it.
bool verified_duplicate(uint8_t slot, const uint8_t* data, uint32_t size) {
    if (b().stage != kLoadReady || !b().load_applied || !b().verify_present || b().verify_slot != slot) return false;
    const uint32_t checksum = qarn_checksum(data, size);
    if (b().verify_size != size || b().verify_checksum != checksum) return false;
    const SlotFile own = read_slot(slot);
    return own.ok && own.bytes.size() == size && own.checksum == checksum;
}

// A finished transfer, received or (at the host) sent. Returns whether the barrier entered the load stage.
bool handle_ready_transfer(int from_slot, uint8_t kind, uint8_t slot, const uint8_t* data, uint32_t size) {
    QarnSession* s = g_np.session;
    if (kind == kKindUpload && host()) {
        if (g_np.guest_memcard && from_slot == port1_slot())
            install_guest_card(data, size);
        else
            std::fprintf(stderr, "vexlan: netplay ignoring MEMCARD upload from seat %u (guest_memcard=%d)\n",
                         unsigned(from_slot), g_np.guest_memcard);
        return false;
    }
    if (kind == kKindCards) {
        if (host()) b().cards_synced = 1;
        else if (import_card_blob(data, size)) b().cards_synced = 1;
        return false;
    }
    if (kind == kKindLoad && !host()) {
        if (verified_duplicate(slot, data, size)) {
            std::fprintf(stderr, "vexlan: netplay guest load slot=%u — verified host blob matches completed local apply "
                                 "(size=%u crc=%08x); skipping duplicate restore\n",
                         unsigned(slot), size, qarn_checksum(data, size));
            if (!slots().write_slot(slot, data, size))
                std::fprintf(stderr, "vexlan: netplay guest load slot=%u — verified sandbox mirror failed (completed "
                                     "local apply retained)\n",
                             unsigned(slot));
            return false;
        }
        if (!slots().request_load_blob_protocol(data, size)) {
            std::fprintf(stderr, "vexlan: netplay guest load slot=%u — blob stage failed (%zu bytes, sandbox='%s')\n",
                         unsigned(slot), size_t(size), slots().dir());
            return false;
        }
        if (!slots().write_slot(slot, data, size))
            std::fprintf(stderr, "vexlan: netplay guest load slot=%u — sandbox mirror failed (in-memory apply "
                                 "continues)\n",
                         unsigned(slot));
        qarn_session_state_finish(s, 0);
        enter_load_applying(slot);
        std::fprintf(stderr, "vexlan: netplay load slot=%u — applying after transfer…\n", unsigned(slot));
        return true;
    }
    if (kind == kKindLoad) {
        slots().request_load_protocol(slot);
        qarn_session_state_finish(s, 0);
        enter_load_applying(slot);
        std::fprintf(stderr, "vexlan: netplay load slot=%u — applying after transfer…\n", unsigned(slot));
        return true;
    }
    if (kind == kKindSave && !host()) {
        if (!slots().write_slot(slot, data, size)) {
            std::fprintf(stderr, "vexlan: netplay guest save slot=%u — write failed\n", unsigned(slot));
        } else {
            const SlotFile back = read_slot(slot);
            if (back.ok && back.bytes.size() == size && back.checksum == qarn_checksum(data, size))
                std::fprintf(stderr, "vexlan: netplay guest save slot=%u — synced (%zu bytes)\n", unsigned(slot),
                             size_t(size));
            else
                std::fprintf(stderr, "vexlan: netplay guest save slot=%u — post-CRC mismatch\n", unsigned(slot));
        }
    } else if (kind == kKindSave) {
        std::fprintf(stderr, "vexlan: netplay save slot=%u — transfer complete\n", unsigned(slot));
    }
    return false;
}

void take_ready_transfer() {
    QarnSession* s = g_np.session;
    uint8_t kind = 0, slot = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int from = -1;
    if (!qarn_session_state_take_ready_from(s, &from, &kind, &slot, &data, &size)) return;
    if (kind == kKindMediaKeyframe && g_np.rollback_mode) return;  // the rollback engine takes keyframes
    if ((kind == kKindSave || kind == kKindLoad) && !savestates_allowed()) data = nullptr;
    if (data && size && handle_ready_transfer(from, kind, slot, data, size)) return;
    qarn_session_state_finish(s, 0);
    back_to_idle();
}

void load_applying_step() {
    if (b().stage != kLoadApplying || slots().pending()) return;
    if (slots().take_load_failed()) {
        std::fprintf(stderr, "vexlan: netplay load slot=%d — apply failed (incompatible or missing .pst) — aborting "
                             "barrier\n",
                     b().slot);
        qarn_session_state_finish_from(g_np.session, -1, 0);
        back_to_idle();
        b().load_applied = b().ready_exchanged = b().load_sync_committed = 0;
        clear_verify();
        b().load_apply_failed = 1;
        qarn_session_set_input_send_suppress(g_np.session, 0);
        return;
    }
    if (b().load_applied || slots().take_load_completed()) on_load_applied();
}

bool begin_slot_transfer(uint8_t kind, int slot, const char* what) {
    const SlotFile f = read_slot(slot);
    if (!f.ok || qarn_session_state_begin(g_np.session, kind, uint8_t(slot), f.bytes.data(),
                                          uint32_t(f.bytes.size())) != 0)
        return false;
    std::fprintf(stderr, "vexlan: netplay %s slot=%d — transferring %zu bytes%s\n", what, slot, f.bytes.size(),
                 kind == kKindSave ? " to guest" : "");
    return true;
}

void host_stage_work() {
    QarnSession* s = g_np.session;
    int all = 0;
    switch (b().stage) {
    case kMcProbe: {
        if (!qarn_session_state_probe_take_reply(s, &all)) return;
        qarn_session_state_probe_finish(s);
        if (all) {
            b().cards_synced = 1;
            return back_to_idle();
        }
        std::vector<uint8_t> blob(kCardBlobBytes);
        uint64_t built = 0;
        if (np_build_mc_blob(blob.data(), &built) != 0 ||
            qarn_session_state_begin(s, kKindCards, 0, blob.data(), uint32_t(built)) != 0) {
            b().cards_synced = 1;
            return back_to_idle();
        }
        set_stage(kMcXfer);
        return;
    }
    case kMcXfer:
    case kSaveXfer:
    case kLoadXfer: {
        uint8_t kind = 0, slot = 0;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (qarn_session_state_busy(s) || !qarn_session_state_take_ready(s, &kind, &slot, &data, &size)) return;
        if (b().stage == kMcXfer) b().cards_synced = 1;
        const bool load = b().stage == kLoadXfer;
        if (load) slots().request_load_protocol(b().slot);
        qarn_session_state_finish(s, 0);
        if (load) {
            enter_load_applying(b().slot);
            std::fprintf(stderr, "vexlan: netplay load slot=%d — applying after transfer…\n", b().slot);
        } else {
            back_to_idle();
        }
        return;
    }
    case kSaveCoord: {
        if (slots().pending()) return;
        if (slots().take_save_failed()) {
            std::fprintf(stderr, "vexlan: netplay save slot=%d — local write failed (no safe resume PC) — aborting\n",
                         b().slot);
            return back_to_idle();
        }
        if (!b().save_staged || !slots().slot_exists(b().slot) || !slots().last_save_pc()) return;
        if (!qarn_session_state_probe_take_reply(s, &all)) return;
        qarn_session_state_probe_finish(s);
        const SlotFile f = read_slot(b().slot);
        if (!f.ok || qarn_session_state_probe(s, kKindSave, uint8_t(b().slot), uint32_t(f.bytes.size()),
                                              f.checksum) != 0) {
            std::fprintf(stderr, "vexlan: netplay save slot=%d — hash probe failed\n", b().slot);
            return back_to_idle();
        }
        std::fprintf(stderr, "vexlan: netplay save slot=%d — hash probe (%u bytes, pc=0x%08X)\n", b().slot,
                     unsigned(f.bytes.size()), slots().last_save_pc());
        set_stage(kSaveProbe);
        return;
    }
    case kSaveProbe: {
        if (!qarn_session_state_probe_take_reply(s, &all)) return;
        qarn_session_state_probe_finish(s);
        if (all) {
            std::fprintf(stderr, "vexlan: netplay save slot=%d — hashes match, skip transfer\n", b().slot);
            return back_to_idle();
        }
        if (!slots().last_save_pc()) {
            std::fprintf(stderr, "vexlan: netplay save slot=%d — refusing null-PC transfer\n", b().slot);
            return back_to_idle();
        }
        if (!begin_slot_transfer(kKindSave, b().slot, "save")) {
            std::fprintf(stderr, "vexlan: netplay save slot=%d — transfer begin failed\n", b().slot);
            return back_to_idle();
        }
        set_stage(kSaveXfer);
        return;
    }
    case kLoadProbe: {
        if (!qarn_session_state_probe_take_reply(s, &all)) return;
        qarn_session_state_probe_finish(s);
        if (all) {
            slots().request_load_protocol(b().slot);
            enter_load_applying(b().slot);
            std::fprintf(stderr, "vexlan: netplay load slot=%d — hashes match, applying…\n", b().slot);
            return;
        }
        b().load_applied = b().load_sync_committed = 0;
        if (!begin_slot_transfer(kKindLoad, b().slot, "load")) return back_to_idle();
        set_stage(kLoadXfer);
        return;
    }
    case kLoadReady: {
        if (b().ready_exchanged || !qarn_session_state_probe_take_reply(s, &all)) return;
        qarn_session_state_probe_finish(s);
        commit_load_sync();
        b().ready_exchanged = 1;
        std::fprintf(stderr, "vexlan: netplay load slot=%d — mutual ready, waiting lockstep…\n", b().slot);
        return;
    }
    default:
        return;
    }
}

bool transfer_quiet() {
    QarnSession* s = g_np.session;
    return b().stage == kIdle && !qarn_session_state_busy(s) && qarn_session_state_inbound_mask(s) == 0;
}

void guest_card_upload() {
    std::vector<uint8_t> record(kUploadBytes, 0);
    uint32_t size = 4;
    if (memcard_is_present(0)) {
        if (memcard_export_raw(0, record.data() + 4) == 0) {
            record[0] = 1;
            size = kUploadBytes;
        } else {
            std::fprintf(stderr, "vexlan: netplay MEMCARD upload — local slot-1 export failed; telling host to use "
                                 "its own cards\n");
        }
    }
    if (qarn_session_state_begin(g_np.session, kKindUpload, uint8_t(g_np.local_slot), record.data(), size) != 0)
        return;
    b().upload_sent = 1;
    set_stage(kMcUpload);
    std::fprintf(stderr, "vexlan: netplay MEMCARD upload — sending local slot-1 card to host (%u bytes)\n", size);
}

void host_card_probe() {
    std::vector<uint8_t> blob(kCardBlobBytes);
    uint64_t built = 0;
    if (np_build_mc_blob(blob.data(), &built) != 0 ||
        qarn_session_state_probe(g_np.session, kKindCards, 0, uint32_t(built),
                                 qarn_checksum(blob.data(), size_t(built))) != 0) {
        b().cards_synced = 1;  // the host's card trouble never holds the match
        return;
    }
    b().card_probe_started = 1;
    set_stage(kMcProbe);
}

void card_startup() {
    if (!qarn_session_is_running(g_np.session) || !transfer_quiet()) return;
    if (!host()) {
        if (g_np.guest_memcard && !b().upload_sent && g_np.local_slot == port1_slot()) guest_card_upload();
        return;
    }
    if (!b().cards_synced && !b().card_probe_started && b().host_cards_settled) host_card_probe();
}

void transfer_progress(const char* name, char* text, size_t size) {
    uint32_t done = 0, total = 0;
    QarnSession* s = g_np.session;
    bool known = false;
    if (host() || b().stage == kMcUpload) {
        for (int slot = 0; slot < 8 && !known; slot++) known = qarn_session_state_progress(s, slot, &done, &total);
    }
    if (known)
        std::snprintf(text, size, "%s_%u/%u", name, done, total);
    else
        std::snprintf(text, size, "%s", name);
}

}  // namespace

int np_build_mc_blob(uint8_t* buffer, uint64_t* size) {
    if (!buffer) return -1;
    std::memset(buffer, 0, kCardBlobBytes);
    for (int card = 0; card < 2; card++) {
        if (!memcard_is_present(card)) continue;
        buffer[card] = 1;
        if (memcard_export_raw(card, buffer + 4 + size_t(card) * kCardBytes) != 0) return -1;
    }
    if (size) *size = kCardBlobBytes;
    return 0;
}

void np_barrier_pump(void) {
    if (!g_np.session) return;
    if (!host()) guest_answer_probe();
    maybe_stage_target_save();
    take_ready_transfer();
    load_applying_step();
    if (host()) host_stage_work();
    card_startup();
}

int np_barrier_admit(uint32_t tick) {
    QarnSession* s = g_np.session;
    if (!b().cards_synced) return 0;
    switch (b().stage) {
    case kLoadApplying: {
        if (!slots().pending()) return 0;
        if (g_np.admitted) return 1;
        // The save-state manager applies the load at a safe point inside a frame, so frames keep running until it
        // has. The machines reach this tick at different moments and know different inputs for it, so every seat
        // gets the idle pad: the part of the frame that runs after the load then reads the same pads everywhere.
        np_sched_set_admit_stall("load_barrier_rb");
        if (!qarn_session_prepare_local_tip(s, tick)) {
            np_sched_set_admit_stall("load_barrier_prepare_tip");
            force_session_pads_connected(g_np.seat_count);
            return 0;
        }
        apply_idle_pads(tick);
        g_np.admitted = 1;
        np_sched_clear_admit_stall();
        return 1;
    }
    case kLoadReady:
        if (!b().load_sync_committed || !b().ready_exchanged || g_np.admitted) return g_np.admitted ? 1 : 0;
        if (!qarn_session_try_admit(s, tick)) {
            force_session_pads_connected(g_np.seat_count);
            return 0;
        }
        g_np.admitted = 1;
        std::fprintf(stderr, "vexlan: netplay load slot=%d — peer ready, resuming lockstep\n", b().slot);
        set_stage(kIdle);
        b().done_slot = b().probed_slot;
        b().done_size = b().probed_size;
        b().done_checksum = b().probed_checksum;
        b().done_ms = qarn_os_monotonic_ms();
        if (!b().done_ms) b().done_ms = 1;
        b().load_applied = b().ready_exchanged = b().load_sync_committed = 0;
        return 1;
    case kSaveCoord:
        if (g_np.admitted) return 1;
        maybe_stage_target_save();
        // Written: hold the frame until the hashes are compared, so every machine keeps the state it wrote.
        if (b().save_staged && !slots().pending() && (!host() || psx_netplay_remote_lead() >= 0)) return 0;
        return -1;
    default:
        return -1;
    }
}

void np_barrier_wait_text(char* text, size_t size) {
    if (!text || !size) return;
    text[0] = 0;
    if (!g_np.session) return;
    QarnSessionStats st{};
    qarn_session_get_stats(g_np.session, &st);
    const char* stall = qarn_admit_stall_name(int(st.admit_status));
    if (!stall || !stall[0]) stall = "unknown";
    switch (b().stage) {
    case kMcUpload: return transfer_progress("mc_upload", text, size);
    case kMcProbe: std::snprintf(text, size, "mc_probe"); return;
    case kMcXfer: return transfer_progress("mc_xfer", text, size);
    case kSaveCoord: std::snprintf(text, size, "save_coord"); return;
    case kSaveProbe: std::snprintf(text, size, "save_probe"); return;
    case kSaveXfer: return transfer_progress("save_xfer", text, size);
    case kLoadProbe: std::snprintf(text, size, "load_probe"); return;
    case kLoadXfer: return transfer_progress("load_xfer", text, size);
    case kLoadApplying:
        std::snprintf(text, size, slots().pending() ? "load_applying+%s" : "load_apply_done+%s", stall);
        return;
    case kLoadReady:
        std::snprintf(text, size,
                      b().ready_exchanged ? "load_ready_admit+%s"
                      : b().load_applied  ? "load_ready_wait_peer+%s"
                                          : "load_ready+%s",
                      stall);
        return;
    default:
        break;
    }
    if (host() && g_np.guest_memcard && !b().host_cards_settled) {
        uint32_t done = 0, total = 0;
        const int from = port1_slot();
        if (from >= 0 && qarn_session_state_inbound_mask(g_np.session) >> from & 1 &&
            qarn_session_state_progress(g_np.session, from, &done, &total))
            std::snprintf(text, size, "mc_guest_recv_%u/%u", done, total);
        else
            std::snprintf(text, size, "mc_guest_wait");
    }
}

void np_enter_host_card_sandbox(void) {
    if (g_np.host_card_sandbox) return;
    const char* path = nullptr;
    memcard_debug_info(1, &path, nullptr, nullptr, nullptr);
    std::snprintf(g_np.saved_host_card2, sizeof g_np.saved_host_card2, "%s", path ? path : "");
    g_np.host_card2_had_path = g_np.saved_host_card2[0] != 0;
    memcard_flush(1);
    const char* root = slots().root_dir();
    if (!root || !root[0]) root = slots().dir();
    std::string base = root ? root : "";
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    const std::string file = (base.empty() ? std::string("saves") : base) + "/netplay/guest_card2.mcd";
    memcard_rebind_path(1, file.c_str());
    g_np.host_card_sandbox = 1;
    std::fprintf(stderr, "vexlan: netplay host slot-2 -> guest card (%s)\n", file.c_str());
}

void np_leave_host_card_sandbox(void) {
    if (!g_np.host_card_sandbox) return;
    memcard_flush(1);
    memcard_rebind_path(1, g_np.host_card2_had_path ? g_np.saved_host_card2 : "");
    memcard_reload_bound();
    g_np.host_card_sandbox = 0;
}

bool np_barrier_save_request_is_copy(const NetplayBarrier& barrier, uint32_t slot, uint32_t target) {
    const int32_t stage = barrier.stage;
    const bool loading = stage == kLoadProbe || stage == kLoadXfer || stage == kLoadApplying || stage == kLoadReady;
    return loading ||
           (stage != kSaveCoord && barrier.written_slot_plus1 == int32_t(slot) + 1 && barrier.written_target == target);
}

bool np_barrier_load_probe_is_copy(const NetplayBarrier& barrier, uint32_t slot, uint32_t size, uint32_t checksum,
                                   uint64_t now_ms) {
    return barrier.stage == kIdle && barrier.done_ms && now_ms - barrier.done_ms < kLoadCopyMs &&
           barrier.done_slot == int32_t(slot) && barrier.done_size == size && barrier.done_checksum == checksum;
}

bool np_barrier_load_too_soon(const NetplayBarrier& barrier, uint64_t now_ms) {
    return barrier.done_ms && now_ms - barrier.done_ms < kLoadAgainMs;
}

extern "C" {

static int barrier_request_refused_or_ignored() {
    if (!savestates_allowed() || !g_np.active || !g_np.session || !qarn_session_is_running(g_np.session)) return 0;
    QarnSession* s = g_np.session;
    // A guest's request, a barrier or transfer in progress, a received transfer not yet taken, or cards not yet
    // agreed: taken and ignored.
    if (!host() || b().stage != kIdle || qarn_session_state_busy(s) || qarn_session_state_inbound_mask(s) != 0 ||
        !b().cards_synced)
        return 1;
    return -1;
}

int psx_netplay_request_save(int slot) {
    const int early = barrier_request_refused_or_ignored();
    if (early >= 0) return early;
    slot = slot < 0 ? 0 : slot > 11 ? 11 : slot;
    const uint32_t now = qarn_session_sim_tick(g_np.session);
    const uint32_t target = now + uint32_t(g_np.input_delay > 0 ? g_np.input_delay : 0) + 2;
    if (qarn_session_state_probe(g_np.session, kKindSave, uint8_t(slot), 0, target) != 0) return 1;
    set_stage(kSaveCoord);
    b().slot = slot;
    b().save_target = target;
    b().save_staged = b().save_written = 0;
    std::fprintf(stderr, "vexlan: netplay save slot=%d — coordinating local writes (target sim=%u, now=%u)…\n", slot,
                 target, now);
    return 1;
}

int psx_netplay_request_load(int slot) {
    const int early = barrier_request_refused_or_ignored();
    if (early >= 0) return early;
    slot = slot < 0 ? 0 : slot > 11 ? 11 : slot;
    if (np_barrier_load_too_soon(b(), qarn_os_monotonic_ms())) {
        std::fprintf(stderr, "vexlan: netplay load slot=%d ignored — the last load ended under %llu ms ago\n", slot,
                     (unsigned long long)kLoadAgainMs);
        return 1;
    }
    char reason[192] = "";
    if (!slots().slot_compatible(slot, reason, sizeof reason)) {
        std::fprintf(stderr, "vexlan: netplay load slot=%d refused — %s (resave with this build: Shift+F%d)\n", slot,
                     reason[0] ? reason : "incompatible", slot + 1);
        return 1;
    }
    const SlotFile f = read_slot(slot);
    if (!f.ok) return 1;
    if (qarn_session_state_probe(g_np.session, kKindLoad, uint8_t(slot), uint32_t(f.bytes.size()), f.checksum) != 0)
        return 1;
    set_stage(kLoadProbe);
    b().slot = slot;
    b().load_applied = b().load_apply_failed = 0;
    std::fprintf(stderr, "vexlan: netplay load slot=%d — hash probe (%u bytes)\n", slot, unsigned(f.bytes.size()));
    return 1;
}

int32_t psx_netplay_in_load_barrier(void) { return g_np.session && b().stage != kIdle; }

int32_t psx_netplay_consume_load_apply_failed(void) {
    const int32_t failed = b().load_apply_failed;
    b().load_apply_failed = 0;
    return failed;
}

int32_t psx_netplay_state_transfer_failed(int32_t* slot) {
    int peer = -1;
    if (!g_np.session || !qarn_session_state_failed(g_np.session, &peer)) return 0;
    if (slot) *slot = peer;
    return 1;
}
}
