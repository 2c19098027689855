// The session driver's side of rollback play: the input history and hash tables of the match, the binding that
// hands the engine the session's cells and the pad hooks, and the per-frame admission and frame end of a rollback
// match. After a snapshot load the guest resumes at the snapshot's PC through the scheduler, once the next tick has
// its inputs on the pads.
#include "net/psx_netplay_rb_session.h"

#include "net/psx_netplay_internal.h"
#include "net/psx_netplay_rb.h"
#include "runtime/scheduler.h"

namespace {

QarnInputHistory s_history;
QarnHashConfirm s_hash_confirm;
uint32_t s_local_slot;

void apply_frame(uint32_t slot, uint32_t sim, uint16_t buttons, int8_t stick0, int8_t stick1, uint8_t kind,
                 uint8_t raw0, uint8_t raw1) {
    QarnInputFrame f{};
    f.tick = sim;
    f.buttons = buttons;
    f.stick_x = stick0;
    f.stick_y = stick1;
    f.pad_kind = kind;
    f.aux1 = raw0;
    f.aux2 = raw1;
    f.valid = 1;
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&f, &pad);
    apply_pad_slot(int32_t(slot), &pad, sim);
}

}  // namespace

void np_rollback_start(void) {
    qarn_ih_reset(&s_history, g_np.seat_count);
    qarn_hc_reset(&s_hash_confirm);
    s_local_slot = uint32_t(g_np.local_slot);
    PsxNetplayRbBinding b{};
    b.session = &g_np.session;
    b.cpu = &g_np.cpu;
    b.history = &s_history;
    b.hash_confirm = &s_hash_confirm;
    b.integrity_a = reinterpret_cast<int32_t*>(&g_np.integrity_bios);
    b.integrity_b = reinterpret_cast<int32_t*>(&g_np.integrity_entry);
    b.slot_count = &g_np.seat_count;
    b.local_slot = &s_local_slot;
    b.input_delay = &g_np.input_delay;
    b.apply_frame = apply_frame;
    psx_netplay_rb_engine_use(nullptr);
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
}

uint32_t psx_netplay_resolved_through(void) {
    return g_np.session && g_np.rollback_mode ? qarn_hc_resolved_through(&s_hash_confirm) : 0;
}

void np_rollback_shutdown(void) {
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
}

int32_t np_rollback_admit(void) {
    psx_netplay_rb_pump();
    psx_netplay_rb_poll();
    const int32_t admitted = psx_netplay_rb_try_admit();
    g_np.admitted = admitted;
    uint32_t pc = 0;
    // A snapshot was loaded while the guest stood in a later frame: it continues from the snapshot's PC now that the
    // tick after the snapshot has its inputs.
    if (admitted && psx_netplay_rb_take_resume(&pc)) {
        psx_netplay_cd_bisect_rewound();
        psx_scheduler_resume_at(pc);
    }
    return admitted;
}

void np_rollback_finish_frame(void) {
    psx_netplay_cd_bisect_tick(qarn_session_sim_tick(g_np.session));
    psx_netplay_rb_finish_frame();
    g_np.input_delay = qarn_session_committed_delay(g_np.session);
    g_np.frames_finished++;
    g_np.admitted = 0;
}
