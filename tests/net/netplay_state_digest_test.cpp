#include "net/netplay_state_digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bus_fixture.h"
#include "test_support.h"
#include "hw/gpu/gpu.h"
#include "hw/sio/memcard.h"
#include "hw/sio/sio.h"
#include "hw/spu/spu.h"
#include "net/psx_netplay_internal.h"
#include "net/psx_snapshot_pc.h"
#include "runtime/snapshot/boot_state.h"
#include "base/crc32.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/mod_memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_cycle_scale.h"

namespace {

constexpr uint32_t kBios = 0x1234ABCD, kEntry = 0x80010000;

class rollback_state_digest : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        vexlan_test::boot_bus();
        psx_guest_cycle_scale_set(1);
        psx_mod_memory_begin_session(1);
        sio_init();
        cpu.load_delay_reg = 32;
        for (int i = 1; i < 32; i++) cpu.gpr[i] = 0x100u * uint32_t(i);
        cpu.pc = kEntry;
        cpu.cop0[12] = 0x40000401;
        cpu.gte_data[31] = 32;  // LZCR as the engine derives it from LZCS = 0, so a load gives the record back
    }
};

uint32_t crc_of_words(const std::vector<uint32_t>& words) {
    return crc32_compute(words.data(), words.size() * 4);
}

TEST_F(rollback_state_digest, core_parts_cover_the_architectural_state_only) {
    NetplayCoreDigestParts base;
    netplay_core_digest_parts(&cpu, &base);
    EXPECT_EQ(base.mod, 0u);
    EXPECT_EQ(base.core, crc_of_words({base.cpu, base.clk, base.tim, base.ram, base.dirty}));
    EXPECT_EQ(netplay_core_digest(&cpu), base.core);

    CPUState timing = cpu;  // timing fields and other COP0 registers are left out
    timing.muldiv_busy_until = 77;
    timing.read_absorb[3] = 9;
    timing.cop0[8] = 0xDEAD;
    NetplayCoreDigestParts same;
    netplay_core_digest_parts(&timing, &same);
    EXPECT_EQ(std::memcmp(&same, &base, sizeof base), 0);

    struct Change {
        const char* what;
        void (*apply)(CPUState&);
        uint32_t NetplayCoreDigestParts::*part;
    };
    const Change changes[] = {
        {"gpr", [](CPUState& c) { c.gpr[7] ^= 1; }, &NetplayCoreDigestParts::cpu},
        {"pc", [](CPUState& c) { c.pc ^= 4; }, &NetplayCoreDigestParts::cpu},
        {"hi", [](CPUState& c) { c.hi ^= 0x10000; }, &NetplayCoreDigestParts::cpu},
        {"lo", [](CPUState& c) { c.lo ^= 1; }, &NetplayCoreDigestParts::cpu},
        {"sr", [](CPUState& c) { c.cop0[12] ^= 0x400; }, &NetplayCoreDigestParts::cpu},
        {"cause", [](CPUState& c) { c.cop0[13] ^= 0x100; }, &NetplayCoreDigestParts::cpu},
        {"epc", [](CPUState& c) { c.cop0[14] ^= 0x80001234; }, &NetplayCoreDigestParts::cpu},
        {"gte data", [](CPUState& c) { c.gte_data[9] ^= 0x20; }, &NetplayCoreDigestParts::cpu},
        {"gte control", [](CPUState& c) { c.gte_ctrl[31] ^= 1; }, &NetplayCoreDigestParts::cpu},
        {"ram", [](CPUState&) { g_psx_ram[0x1234] ^= 0x80; }, &NetplayCoreDigestParts::ram},
        {"interrupt mask", [](CPUState&) { i_mask ^= 4; }, &NetplayCoreDigestParts::clk},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        CPUState changed = cpu;
        change.apply(changed);
        NetplayCoreDigestParts after;
        netplay_core_digest_parts(&changed, &after);
        EXPECT_NE(after.*change.part, base.*change.part);
        EXPECT_NE(after.core, base.core);
        change.apply(changed);  // each change is its own inverse
        netplay_core_digest_parts(&changed, &after);
        EXPECT_EQ(after.core, base.core);
    }

    CPUState stale = cpu;  // LZCR not yet derived from LZCS, as after a reset: the guest reads the same value
    stale.gte_data[31] = 0;
    netplay_core_digest_parts(&stale, &same);
    EXPECT_EQ(same.cpu, base.cpu);

    NetplayCoreDigestParts none;
    std::memset(&none, 0xAA, sizeof none);
    netplay_core_digest_parts(nullptr, &none);
    EXPECT_EQ(none.core, 0u);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(&cpu), crc_of_words({base.core, netplay_cdrom_digest()}));
}

TEST_F(rollback_state_digest, av_ignores_the_presentation_tail_of_the_gpu_registers) {
    std::vector<uint8_t> regs(gpu_snapshot_bytes());
    ASSERT_GE(regs.size(), 12u);
    gpu_snapshot_write(regs.data());
    const uint32_t before = netplay_av_digest();

    std::vector<uint8_t> tail = regs;
    // The tail: the 24-bit upload column, the present hold and the display height the cut-over saw last.
    const uint32_t upload_x = 64, prev_height = 240;
    std::memcpy(&tail[tail.size() - 12], &upload_x, 4);
    std::memcpy(&tail[tail.size() - 4], &prev_height, 4);
    ASSERT_EQ(gpu_snapshot_read(tail.data(), uint32_t(tail.size())), 1);
    std::vector<uint8_t> check(tail.size());
    gpu_snapshot_write(check.data());
    ASSERT_NE(check, regs);
    EXPECT_EQ(netplay_av_digest(), before);

    gpu_get_vram()[512 * 1024 - 1] ^= 1;
    EXPECT_NE(netplay_av_digest(), before);
    gpu_get_vram()[512 * 1024 - 1] ^= 1;
    EXPECT_EQ(netplay_av_digest(), before);
}

TEST_F(rollback_state_digest, sio_digest_leaves_out_the_fifth_section) {
    SioSnapshotSectionEnds ends{};
    sio_snapshot_section_ends(&ends);
    std::vector<uint8_t> snap(sio_snapshot_bytes());
    ASSERT_EQ(ends.end, snap.size());
    ASSERT_LT(ends.pacing, ends.end);
    sio_snapshot_write(snap.data());
    uint32_t parts[5];
    netplay_sio_digest_parts(parts);
    const uint32_t digest = netplay_sio_digest();
    EXPECT_EQ(digest, crc32_compute(snap.data(), ends.pacing));
    EXPECT_EQ(parts[4], crc32_compute(snap.data() + ends.pacing, ends.end - ends.pacing));
    EXPECT_EQ(parts[0], crc32_compute(snap.data(), ends.head));

    // The tail carries rumble, motors and mode locks: a change there moves part 5 alone.
    std::vector<uint8_t> tail = snap;
    tail[ends.pacing] ^= 1;
    ASSERT_EQ(sio_snapshot_read(tail.data(), uint32_t(tail.size())), 1);
    uint32_t after[5];
    netplay_sio_digest_parts(after);
    EXPECT_EQ(netplay_sio_digest(), digest);
    EXPECT_NE(after[4], parts[4]);
    EXPECT_EQ(std::memcmp(after, parts, 4 * sizeof(uint32_t)), 0);

    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFFBF);
    EXPECT_NE(netplay_sio_digest(), digest);
}

TEST_F(rollback_state_digest, device_digests_follow_their_devices) {
    const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest(), spad = netplay_spad_digest();
    EXPECT_EQ(aux, crc_of_words({spu, netplay_mdec_digest()}));
    EXPECT_EQ(netplay_baseline_ext_digest(), crc_of_words({aux, netplay_cdrom_digest(), spad, netplay_dma_digest(),
                                                           netplay_sio_digest(), netplay_card_digest()}));
    spu_get_ram_ptr()[0x1000] ^= 0x55;
    EXPECT_NE(netplay_spu_digest(), spu);
    EXPECT_NE(netplay_aux_digest(), aux);
    EXPECT_EQ(netplay_spu_regs_digest(), crc32_compute([] {
                  static std::vector<uint8_t> b;
                  b.resize(spu_snapshot_bytes());
                  spu_snapshot_write(b.data());
                  return b.data();
              }(), spu_snapshot_bytes()));
    memory_get_scratchpad_ptr()[1023] ^= 1;
    EXPECT_NE(netplay_spad_digest(), spad);
}

TEST_F(rollback_state_digest, spu_ram_left_out_when_asked) {
    // The switch is read once per process, so the case runs in a freshly started child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto regs_only_run = [] {
        setenv("PSX_RB_SPU_DIG_REGS_ONLY", "1", 1);
        const uint32_t spu = netplay_spu_digest();
        const uint32_t aux = netplay_aux_digest();
        spu_get_ram_ptr()[0x1000] ^= 0x55;
        const bool same = netplay_spu_digest() == spu && netplay_aux_digest() == aux;
        std::exit(same ? 0 : 1);
    };
    EXPECT_EXIT(regs_only_run(), ::testing::ExitedWithCode(0), "vexlan: rb SPU digest REGS-ONLY");
}

TEST_F(rollback_state_digest, ring_save_and_load_restore_the_machine) {
    RbeSnapRing* ring = rbe_snap_ring_create(4);
    const uint32_t before = netplay_master_digest(&cpu);
    ASSERT_EQ(netplay_snap_ring_save(ring, 7, &cpu, kBios, kEntry), 1);
    EXPECT_TRUE(rbe_snap_ring_has(ring, 7));

    g_psx_ram[0x2000] ^= 0xFF;
    CPUState later = cpu;
    later.gpr[4] = 0xCAFE;
    ASSERT_NE(netplay_master_digest(&later), before);

    EXPECT_EQ(netplay_snap_ring_load(ring, 8, &later, kBios, kEntry), 0);  // nothing stored for tick 8
    EXPECT_EQ(netplay_snap_ring_load(ring, 7, &later, kBios ^ 1, kEntry), 0);  // bound to another BIOS
    ASSERT_NE(netplay_snap_ring_load(ring, 7, &later, kBios, kEntry), 0);
    EXPECT_EQ(later.gpr[4], cpu.gpr[4]);
    EXPECT_EQ(netplay_master_digest(&later), before);

    EXPECT_EQ(netplay_snap_ring_save(nullptr, 1, &cpu, kBios, kEntry), 0);
    EXPECT_EQ(netplay_snap_ring_save(ring, 1, nullptr, kBios, kEntry), 0);
    EXPECT_EQ(netplay_snap_ring_load(ring, 7, nullptr, kBios, kEntry), 0);
    rbe_snap_ring_destroy(ring);
}

// A load resumes where in its frame the loaded snapshot was taken: the cycles since vblank come from the snapshot's
// bytes, also when another machine stored them (a keyframe installed over this machine's own snapshot of the tick).
TEST_F(rollback_state_digest, a_restore_takes_the_vblank_phase_from_the_snapshot_it_loads) {
    RbeSnapRing* own = rbe_snap_ring_create(4);
    RbeSnapRing* peer = rbe_snap_ring_create(4);
    interrupts_set_cycles_since_vblank(1000);
    ASSERT_EQ(netplay_snap_ring_save(own, 5, &cpu, kBios, kEntry), 1);
    interrupts_set_cycles_since_vblank(2000);
    ASSERT_EQ(netplay_snap_ring_save(peer, 5, &cpu, kBios, kEntry), 1);
    uint64_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(peer, 5, &size);
    ASSERT_NE(bytes, nullptr);
    struct Case {
        const char* what;
        bool keyframe;
        uint32_t since_vblank;
    } const cases[] = {{"own snapshot", false, 1000}, {"peer's keyframe", true, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.keyframe) {
            auto* copy = static_cast<uint8_t*>(std::malloc(size_t(size)));
            std::memcpy(copy, bytes, size_t(size));
            ASSERT_TRUE(rbe_snap_ring_store(own, 5, copy, size));
        }
        interrupts_set_cycles_since_vblank(777);  // the live run has moved on
        CPUState later = cpu;
        ASSERT_EQ(psx_snapshot_ring_restore(own, 5, &later, kBios, kEntry), 1);
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), c.since_vblank);
    }
    EXPECT_EQ(psx_snapshot_ring_restore(own, 6, &cpu, kBios, kEntry), 0);  // nothing stored for tick 6
    rbe_snap_ring_destroy(own);
    rbe_snap_ring_destroy(peer);
}

// Reads of registers no event changes leave the device walk for later, so a live run and a replay of one frame can
// stand at one cycle with the devices last walked at different cycles: the clock digest (and the trace lines that
// print it) must come out the same either way.
TEST_F(rollback_state_digest, clk_does_not_depend_on_when_the_devices_last_walked) {
    for (uint32_t ahead : {1u, 3u, 700u, 12000u}) {
        SCOPED_TRACE(ahead);
        psx_devices_service_to_now();
        const uint64_t walked = psx_cycle_count;
        ASSERT_GT(psx_next_service_cycle, walked + ahead) << "the step must end before the next event";
        psx_cycle_count += ahead;  // charged without a walk, as a block of code is
        const uint32_t since = interrupts_cycles_since_vblank_now();
        const uint32_t clk = netplay_clk_digest();
        EXPECT_EQ(psx_devices_synced_cycle(), walked) << "reading walked the devices";
        psx_devices_service_to_now();
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), since);
        EXPECT_EQ(netplay_clk_digest(), clk);
    }
}

TEST_F(rollback_state_digest, every_64th_save_reports_its_telemetry) {
    RbeSnapRing* ring = rbe_snap_ring_create(2);
    auto lines_after = [&](int saves) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < saves; i++) EXPECT_EQ(netplay_snap_ring_save(ring, uint32_t(i), &cpu, kBios, kEntry), 1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        int n = 0;
        for (size_t at = err.find("vexlan: rb snap tele n="); at != std::string::npos;
             at = err.find("vexlan: rb snap tele n=", at + 1))
            n++;
        return n;
    };
    int before = 0;  // saves of earlier cases in this process count too: line up on the next report first
    while (lines_after(1) == 0 && before < 64) before++;
    ASSERT_LT(before, 64);
    EXPECT_EQ(lines_after(63), 0);
    EXPECT_EQ(lines_after(1), 1);
    EXPECT_EQ(lines_after(1), 0);
    rbe_snap_ring_destroy(ring);
}

TEST_F(rollback_state_digest, saves_leave_audit_lines_when_asked) {
    // The audit file is opened once per process, so the case runs in a freshly started child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs the case again from its start: it makes a folder of its own and removes it as it exits.
    const std::string dir = vexlan_test::temp_dir("rollback_audit").string();
    auto audited_run = [&] {
        setenv("PSX_RB_SNAP_AUDIT", dir.c_str(), 1);
        RbeSnapRing* ring = rbe_snap_ring_create(2);
        if (!netplay_snap_ring_save(ring, 5, &cpu, kBios, kEntry)) std::exit(2);
        FILE* f = std::fopen((dir + "/snap-audit-p-1.txt").c_str(), "r");
        char line[64] = "";
        if (!f || !std::fgets(line, sizeof line, f)) std::exit(3);
        std::exit(std::strncmp(line, "L 5 ", 4) == 0 ? 0 : 4);
    };
    EXPECT_EXIT(audited_run(), ::testing::ExitedWithCode(0), "");
}

// A snapshot-like buffer: a 36-byte header and `sections` sections of small payloads.
std::vector<uint8_t> fake_snapshot(int sections) {
    std::vector<uint8_t> b(36, 0);
    for (int s = 0; s < sections; s++) {
        const uint32_t tag = uint32_t(s + 1) * (s == 2 ? 8 : 1);  // section 3 is tag 24
        const uint64_t length = uint64_t(s + 1);
        const size_t at = b.size();
        b.resize(at + 16 + length);
        std::memcpy(&b[at], &tag, 4);
        std::memcpy(&b[at + 8], &length, 8);
        for (uint64_t i = 0; i < length; i++) b[at + 16 + i] = uint8_t(0xA0 + s);
    }
    return b;
}

TEST(rollback_snapshot_audit, lines_name_each_section_when_the_chain_is_found) {
    const auto five = fake_snapshot(5);
    EXPECT_EQ(netplay_snap_audit_line('L', 3, five.data(), five.size()), "");
    const auto six = fake_snapshot(6);
    const std::string line = netplay_snap_audit_line('R', 3, six.data(), six.size());
    char first[64];
    const uint8_t a0 = 0xA0;
    std::snprintf(first, sizeof first, "R 3 1:%08x=a0 2:", unsigned(crc32_compute(&a0, 1)));
    EXPECT_EQ(line.rfind(first, 0), 0u) << line;
    EXPECT_NE(line.find(" 18:"), std::string::npos);  // tags print in hex
    EXPECT_EQ(line.back(), '\n');
    auto trailing = six;
    trailing.push_back(0);  // the chain must end exactly at the end
    EXPECT_EQ(netplay_snap_audit_line('L', 3, trailing.data(), trailing.size()), "");
}

// The per-frame trace prints each frame once, and once more for every run after a snapshot load: the last line of a
// frame is its last run, which is what two machines' traces are compared by.
using rollback_frame_trace = rollback_state_digest;

TEST_F(rollback_frame_trace, a_frame_is_printed_again_when_it_runs_after_a_load) {
    // The switch is read once per process, so the case runs in a freshly started child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again from the start: it finds the file's name in the environment it inherits.
    const char* given = std::getenv("VEXLAN_TEST_TRACE_FILE");
    const std::string out =
        given ? given : (vexlan_test::temp_dir("rollback_frame_trace") / "trace.txt").string();
    setenv("VEXLAN_TEST_TRACE_FILE", out.c_str(), 1);
    auto run = [&] {
        setenv("PSX_RB_CD_BISECT", "1-100", 1);
        if (!std::freopen(out.c_str(), "w", stderr)) std::exit(2);
        g_np.cpu = &cpu;
        for (uint32_t sim : {5u, 5u, 6u, 7u}) psx_netplay_cd_bisect_tick(sim);  // a repeated end of frame 5
        psx_netplay_cd_bisect_rewound();  // the snapshot of frame 6 loaded: 7 runs again
        for (uint32_t sim : {7u, 8u}) psx_netplay_cd_bisect_tick(sim);
        std::fflush(stderr);
        std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    unsetenv("VEXLAN_TEST_TRACE_FILE");
    std::string sims;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("vexlan: rb cd-bisect sim=", 0) == 0) sims += line.substr(25, line.find(' ', 25) - 25) + ",";
    EXPECT_EQ(sims, "5,6,7,7,8,");
}

// A rollback restores the memory cards with the machine, so a replay reads what the live run read; the files take
// only the cards of a snapshot the peers confirmed.
class rollback_card : public rollback_state_digest {
protected:
    void SetUp() override {
        rollback_state_digest::SetUp();
        dir = vexlan_test::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        memcard_init(dir.c_str());
        memcard_hold_files(1);
        ring = rbe_snap_ring_create(4);
    }
    void TearDown() override {
        rbe_snap_ring_destroy(ring);
        memcard_init_slots(nullptr, nullptr);
        std::filesystem::remove_all(dir);
    }
    // A sector written the way the serial port writes one: the image, then a flush.
    static void guest_writes(int slot, uint32_t sector, uint8_t value) {
        uint8_t data[MEMCARD_SECTOR_BYTES];
        std::memset(data, value, sizeof data);
        ASSERT_EQ(memcard_write_sector(slot, sector, data), 0);
        memcard_flush(slot);
        ASSERT_EQ(memcard_last_flush_result(slot), MEMCARD_FLUSH_OK);
    }
    static uint8_t card_byte(int slot, uint32_t sector) {
        uint8_t data[MEMCARD_SECTOR_BYTES] = {};
        memcard_read_sector(slot, sector, data);
        return data[0];
    }
    std::vector<uint8_t> file(int n) const { return vexlan_test::read_file(dir / ("card" + std::to_string(n) + ".mcd")); }
    std::filesystem::path dir;
    RbeSnapRing* ring = nullptr;
};

TEST_F(rollback_card, a_write_inside_a_rolled_back_span_is_undone) {
    const std::vector<uint8_t> blank = file(1);
    const uint32_t before = netplay_card_digest(), ext_before = netplay_baseline_ext_digest();
    ASSERT_EQ(netplay_snap_ring_save(ring, 5, &cpu, kBios, kEntry), 1);
    guest_writes(0, 40, 0xA1);  // the game saves during the span a rollback re-runs
    guest_writes(1, 41, 0xB2);
    EXPECT_NE(netplay_card_digest(), before);
    EXPECT_NE(netplay_baseline_ext_digest(), ext_before);
    ASSERT_EQ(netplay_snap_ring_save(ring, 9, &cpu, kBios, kEntry), 1);

    CPUState loaded = cpu;
    ASSERT_EQ(netplay_snap_ring_load(ring, 5, &loaded, kBios, kEntry), 1);
    EXPECT_EQ(card_byte(0, 40), 0x00);
    EXPECT_EQ(card_byte(1, 41), 0x00);
    EXPECT_EQ(netplay_card_digest(), before);
    EXPECT_EQ(netplay_baseline_ext_digest(), ext_before);
    EXPECT_EQ(file(1), blank);  // nothing reached the files

    guest_writes(0, 40, 0xC3);  // the replay saves something else
    ASSERT_EQ(netplay_snap_ring_load(ring, 9, &loaded, kBios, kEntry), 1);
    EXPECT_EQ(card_byte(0, 40), 0xA1);
    EXPECT_EQ(card_byte(1, 41), 0xB2);
}

TEST_F(rollback_card, the_files_take_the_cards_of_a_confirmed_snapshot) {
    const std::vector<uint8_t> blank = file(1);
    guest_writes(0, 40, 0xA1);
    ASSERT_EQ(netplay_snap_ring_save(ring, 5, &cpu, kBios, kEntry), 1);
    guest_writes(0, 40, 0xD4);  // after the confirmed tick: stays in memory
    uint64_t size = 0;
    const uint8_t* confirmed = rbe_snap_ring_peek(ring, 5, &size);
    EXPECT_EQ(netplay_snap_publish_cards(confirmed, size), 1);  // card 2 has not changed: only card 1 is written
    const std::vector<uint8_t> card1 = file(1);
    ASSERT_EQ(card1.size(), MEMCARD_IMAGE_BYTES);
    EXPECT_EQ(card1[40 * 128], 0xA1);
    EXPECT_EQ(file(2), blank);
    EXPECT_EQ(netplay_snap_publish_cards(confirmed, size), 0);
    EXPECT_EQ(card_byte(0, 40), 0xD4);

    // A snapshot taken with no card in a slot carries none, and its load leaves the cards alone.
    memcard_init_slots(nullptr, nullptr);
    ASSERT_EQ(netplay_snap_ring_save(ring, 6, &cpu, kBios, kEntry), 1);
    const uint8_t* bare = rbe_snap_ring_peek(ring, 6, &size);
    EXPECT_EQ(netplay_snap_restore_cards(bare, size), 0);
    EXPECT_EQ(netplay_snap_ring_load(ring, 5, &cpu, kBios, kEntry), 1);  // still loads where the cards are gone
}

}  // namespace
