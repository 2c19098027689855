#include "runtime/snapshot/boot_state.h"
#include "runtime/snapshot/snapshot_sections.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/gpu_vram_dirty.h"
#include "hw/sio/sio.h"
#include "hw/sio/sio1.h"
#include "hw/mdec/mdec.h"
#include "hw/spu/spu.h"
#include "mod_package_fixture.h"
#include "mods/mod_snapshot.h"
#include "runtime/bus/dma.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/mod_memory.h"
#include "runtime/psx_cycle_scale.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_ram_geometry.h"
#include "runtime/timers.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> g_mod_reads;  // what the mod section's provider was handed on the last load

constexpr uint32_t kBios = 0x1234ABCD, kEntry = 0x80010000;

using Bytes = std::vector<uint8_t>;

uint32_t get_u32(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}
void put_u32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

struct SectionRef {
    uint32_t number;
    size_t offset, total;  // header offset, header + payload bytes
};

std::vector<SectionRef> sections_of(const Bytes& snap) {
    std::vector<SectionRef> out;
    size_t at = BOOT_STATE_HEADER_BYTES;
    for (uint32_t i = 0; i < get_u32(snap, 28); i++) {
        uint64_t n;
        std::memcpy(&n, &snap[at + 8], 8);
        out.push_back({get_u32(snap, at), at, size_t(16 + n)});
        at += size_t(16 + n);
    }
    return out;
}

// The snapshot with every section numbered `drop` removed (count adjusted), and optionally `extra` appended.
Bytes without_section(const Bytes& snap, uint32_t drop, const Bytes& extra = {}) {
    Bytes out(snap.begin(), snap.begin() + BOOT_STATE_HEADER_BYTES);
    uint32_t count = 0;
    for (const SectionRef& s : sections_of(snap)) {
        if (s.number == drop) continue;
        out.insert(out.end(), snap.begin() + long(s.offset), snap.begin() + long(s.offset + s.total));
        count++;
    }
    if (!extra.empty()) {
        out.insert(out.end(), extra.begin(), extra.end());
        count++;
    }
    put_u32(out, 28, count);
    return out;
}

Bytes section_bytes(const Bytes& snap, uint32_t number) {
    for (const SectionRef& s : sections_of(snap))
        if (s.number == number) return Bytes(snap.begin() + long(s.offset), snap.begin() + long(s.offset + s.total));
    return {};
}

class SnapshotFixture : public ::testing::Test {
protected:
    CPUState cpu{};

    void SetUp() override {
        std::memset(&cpu, 0, sizeof cpu);
        cpu.load_delay_reg = 32;
        psx_guest_cycle_scale_set(1);
        psx_mod_memory_begin_session(1);
        set_memory_control_start();
        scribble(1);
    }
    void TearDown() override { set_memory_control_start(); }

    static void set_memory_control_start() {
        uint8_t start[MEMORY_CONTROL_SNAPSHOT_BYTES];
        memory_control_snapshot_start(start);
        memory_control_snapshot_read(start);
    }

    // Fills RAM, the CPU record and a few device states with a pattern that depends on `seed`.
    void scribble(uint32_t seed) {
        for (uint32_t i = 0; i < g_psx_ram_size; i += 4) {
            uint32_t v = (i * 2654435761u) ^ seed;
            std::memcpy(g_psx_ram + i, &v, 4);
        }
        for (int i = 1; i < 32; i++) cpu.gpr[i] = seed * 1000 + uint32_t(i);
        cpu.pc = 0x80010000 + seed * 4;
        cpu.hi = seed;
        cpu.cop0[12] = 0x40000401;
        cpu.read_absorb[5] = uint8_t(seed);
        cpu.gte_data[30] = seed;
        cpu.gte_data[31] = seed ? uint32_t(__builtin_clz(seed)) : 32;  // LZCR as the engine derives it from LZCS
        spu_write(0x1F801D80u, seed * 3, 2);  // main volume left
        spu_write(0x1F801DC0u, seed, 2);      // a reverb register
        spu_write(0x1F801DA6u, seed, 2);      // a sound RAM word through the transfer port
        spu_write(0x1F801DA8u, seed * 5, 2);
        // The movie decoder with a command waiting for the rest of its seeded parameters.
        mdec_init();
        mdec_write(MDEC_DATA_PORT, 0x40000001u);
        for (int i = 0; i < 31; i++) mdec_write(MDEC_DATA_PORT, (seed + 1) * 0x01010101u);
        // A CD-ROM section of the base block alone, with seeded registers and data FIFO.
        Bytes cd(CDROM_SNAPSHOT_BASE_BYTES, 0);
        cd[1] = uint8_t(0x02 | (seed & 0x20));
        cd[3] = 0x1F;
        for (size_t i = 65; i < 65 + 2048; i++) cd[i] = uint8_t(i * 7 + seed);
        put_u32(cd, 2413, 2048);
        put_u32(cd, 4757, uint32_t(-1));
        ASSERT_EQ(cdrom_snapshot_read(cd.data(), uint32_t(cd.size())), 1);
    }

    Bytes save(bool raw) {
        uint8_t* data = nullptr;
        size_t length = 0;
        int ok = raw ? boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &length)
                     : boot_state_save_buffer(&cpu, kBios, kEntry, &data, &length);
        EXPECT_EQ(ok, 1);
        Bytes out(data, data + length);
        std::free(data);
        return out;
    }

    // What a load must leave exactly as it found when it fails.
    Bytes machine_image() {
        Bytes out(g_psx_ram, g_psx_ram + g_psx_ram_size);
        const uint8_t* c = reinterpret_cast<const uint8_t*>(&cpu);
        out.insert(out.end(), c, c + PSX_CPU_ARCH_WORDS * 4);
        Bytes spu(spu_snapshot_bytes());
        spu_snapshot_write(spu.data());
        out.insert(out.end(), spu.begin(), spu.end());
        out.insert(out.end(), spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
        Bytes mdec(mdec_snapshot_bytes());
        mdec_snapshot_write(mdec.data());
        out.insert(out.end(), mdec.begin(), mdec.end());
        Bytes cd(cdrom_snapshot_bytes());
        cdrom_snapshot_write(cd.data());
        out.insert(out.end(), cd.begin(), cd.end());
        return out;
    }

    int load(const Bytes& snap) { return boot_state_load_buffer(snap.data(), snap.size(), kBios, kEntry, &cpu); }

    std::string reasons(const Bytes& snap, uint32_t bios = kBios, uint32_t entry = kEntry) {
        char text[256] = "untouched";
        boot_state_check_buffer(snap.empty() ? nullptr : snap.data(), snap.size(), bios, entry, text, sizeof text);
        return text;
    }
};

using snapshot_roundtrip = SnapshotFixture;
using snapshot_check = SnapshotFixture;
using snapshot_bad = SnapshotFixture;

TEST_F(snapshot_roundtrip, compressed_and_raw_restore_the_machine) {
    for (bool raw : {false, true}) {
        scribble(7);
        Bytes expect = machine_image();
        uint64_t cycles = psx_cycle_count;
        Bytes snap = save(raw);
        scribble(9);
        psx_cycle_count += 12345;
        ASSERT_EQ(load(snap), 1) << (raw ? "raw" : "compressed");
        EXPECT_EQ(machine_image(), expect) << (raw ? "raw" : "compressed");
        EXPECT_EQ(psx_cycle_count, cycles);
        EXPECT_EQ(g_boot_state_cpu_timing_restored, 1u);
        g_boot_state_cpu_timing_restored = 0;
        // Raw snapshots hold no compressed section; compressed ones compress the large sections only.
        for (const SectionRef& s : sections_of(snap)) {
            uint32_t encoding = get_u32(snap, s.offset + 4);
            if (raw) {
                EXPECT_EQ(encoding, 0u) << s.number;
            }
            if (encoding == 1) {
                EXPECT_GE(get_u32(snap, s.offset + 16), 256u) << s.number;
            }
        }
        if (!raw) {
            EXPECT_EQ(get_u32(section_bytes(snap, 2), 4), 1u);
        }
    }
}

TEST_F(snapshot_roundtrip, capture_raw_reuses_the_buffer_and_files_work) {
    uint8_t* data = nullptr;
    size_t capacity = 0, length = 0;
    ASSERT_EQ(boot_state_capture_raw(&cpu, kBios, kEntry, &data, &capacity, &length), 1);
    uint8_t* first = data;
    ASSERT_EQ(boot_state_capture_raw(&cpu, kBios, kEntry, &data, &capacity, &length), 1);
    EXPECT_EQ(data, first);
    // A capture into a buffer that holds a snapshot of a nearby state, and a load over a machine that differs from
    // the snapshot in a few bytes, give exactly what a fresh capture and a load over any machine give.
    const Bytes before = machine_image(), held(data, data + length);
    for (uint32_t at : {0u, 7u * 1024 + 5, g_psx_ram_size - 1}) g_psx_ram[at] ^= 0x5A;
    ASSERT_EQ(boot_state_capture_raw(&cpu, kBios, kEntry, &data, &capacity, &length), 1);
    EXPECT_TRUE(Bytes(data, data + length) == save(true)) << "the capture kept bytes of the older snapshot";
    EXPECT_EQ(boot_state_load_buffer_quiet(held.data(), held.size(), kBios, kEntry, &cpu), 1);
    EXPECT_TRUE(machine_image() == before) << "the load left changed RAM bytes";
    EXPECT_EQ(boot_state_load_buffer_quiet(data, length, kBios, kEntry, &cpu), 1);
    std::free(data);
    size_t bogus_capacity = 16;
    uint8_t* null_data = nullptr;
    EXPECT_EQ(boot_state_capture_raw(&cpu, kBios, kEntry, &null_data, &bogus_capacity, &length), 0);

    auto dir = vexlan_test::temp_dir("boot_state");
    std::string path = (dir / "slot.pst").string();
    scribble(3);
    Bytes expect = machine_image();
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, path.c_str()), 1);
    scribble(4);
    ASSERT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &cpu), 1);
    EXPECT_EQ(machine_image(), expect);
    EXPECT_EQ(boot_state_load((dir / "missing.pst").c_str(), kBios, kEntry, &cpu), 0);
    EXPECT_EQ(boot_state_save(&cpu, kBios, kEntry, (dir / "no" / "dir.pst").c_str()), 0);

    // An armed capture fires once.
    std::string capture = (dir / "capture.pst").string();
    boot_state_set_capture(capture.c_str(), kBios, kEntry);
    boot_state_trigger_capture(&cpu);
    EXPECT_TRUE(std::filesystem::exists(capture));
    std::filesystem::remove(capture);
    boot_state_trigger_capture(&cpu);
    EXPECT_FALSE(std::filesystem::exists(capture));
    std::filesystem::remove_all(dir);
}

TEST_F(snapshot_roundtrip, vram_mirror_copies_dirty_rows) {
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    Bytes first = save(true);  // fills the mirror
    gpu_vram_dirty_mark_rows(10, 3);
    Bytes second = save(true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 3u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    save(false);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(snapshot_roundtrip, resume_check_can_refuse) {
    Bytes snap = save(true);
    auto refuse = [](uint32_t) { return 0; };
    EXPECT_EQ(boot_state_load_buffer_checked(snap.data(), snap.size(), kBios, kEntry, &cpu, refuse), 0);
    auto accept = [](uint32_t pc) { return pc == 0x80010004u ? 1 : 0; };
    EXPECT_EQ(boot_state_load_buffer_checked(snap.data(), snap.size(), kBios, kEntry, &cpu, accept), 1);
}

TEST_F(snapshot_check, section_counts_and_version) {
    Bytes snap = save(false);
    EXPECT_EQ(get_u32(snap, 0), BOOT_STATE_MAGIC);
    EXPECT_EQ(get_u32(snap, 4), 9u);
    EXPECT_EQ(get_u32(snap, 28), 19u);
    std::vector<uint32_t> order;
    for (const SectionRef& s : sections_of(snap)) order.push_back(s.number);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20}));

    psx_guest_cycle_scale_set(3);
    EXPECT_EQ(get_u32(save(false), 28), 20u);
    psx_guest_cycle_scale_set(1);
    ASSERT_NE(psx_mod_memory_alloc(64, 4), 0u);
    Bytes with_mod = save(false);
    EXPECT_EQ(get_u32(with_mod, 28), 20u);
    EXPECT_EQ(sections_of(with_mod)[3].number, 17u);

    // A mod runtime blob makes version 10 with section 22 last; a load hands it back after everything else.
    psx_mod_memory_begin_session(1);
    vexlan_test::commit_mod_packages({"snap-test"});
    const DOZUreSnapshotProvider provider{7, [] { return 3u; },
                                          [](uint8_t* out, uint32_t) {
                                              std::memcpy(out, "\1\2\3", 3);
                                              return 1;
                                          },
                                          [](const uint8_t*, uint32_t) { return 1; },
                                          [](const uint8_t* data, uint32_t size) { g_mod_reads.assign(data, data + size); },
                                          nullptr};
    ASSERT_EQ(psx_mod_register_snapshot_provider("snap-test", &provider), 1);
    Bytes with_blob = save(false);
    EXPECT_EQ(get_u32(with_blob, 4), 10u);
    EXPECT_EQ(get_u32(with_blob, 28), 20u);
    EXPECT_EQ(sections_of(with_blob).back().number, 22u);
    const Bytes blob = section_bytes(with_blob, 22);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 20), Bytes({22, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 'M', 'S', 'N', 'P'}));
    EXPECT_EQ(Bytes(blob.end() - 3, blob.end()), Bytes({1, 2, 3}));
    EXPECT_EQ(load(with_blob), 1);
    EXPECT_EQ(g_mod_reads, Bytes({1, 2, 3}));
    vexlan_test::reset_mod_runtime();
}

// The device sections (GPU registers, VRAM, sound chip, sound RAM, CD-ROM controller, serial port, movie decoder,
// CD audio) are their owners' own bytes, and a payload one byte short is refused with the owner's reason.
TEST_F(snapshot_check, device_sections_carry_their_owners_bytes) {
    const Bytes snap = save(true);
    const auto payload = [&](uint32_t number) {
        const Bytes section = section_bytes(snap, number);
        if (section.size() < BOOT_STATE_SECTION_HEADER_BYTES) return Bytes{};
        return Bytes(section.begin() + BOOT_STATE_SECTION_HEADER_BYTES, section.end());
    };
    Bytes gpu(gpu_snapshot_bytes()), cdrom(cdrom_snapshot_bytes()), sio(sio_snapshot_bytes()),
        mdec(mdec_snapshot_bytes()), spu(spu_snapshot_bytes()), spu_cd(spu_cd_snapshot_bytes());
    spu_snapshot_write(spu.data());
    spu_cd_snapshot_write(spu_cd.data());
    gpu_snapshot_write(gpu.data());
    cdrom_snapshot_write(cdrom.data());
    sio_snapshot_write(sio.data());
    mdec_snapshot_write(mdec.data());
    const uint8_t* vram = reinterpret_cast<const uint8_t*>(gpu_get_vram());
    ASSERT_NE(vram, nullptr);
    EXPECT_EQ(payload(7), gpu);
    EXPECT_EQ(payload(8), Bytes(vram, vram + BOOT_STATE_VRAM_BYTES));
    EXPECT_EQ(payload(9), spu);
    EXPECT_EQ(payload(10), Bytes(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes()));
    EXPECT_EQ(payload(11), cdrom);
    EXPECT_EQ(payload(13), sio);
    EXPECT_EQ(payload(15), mdec);
    EXPECT_EQ(payload(21), spu_cd);
    const struct {
        uint32_t number;
        const char* reason;
    } refusals[] = {{7, "GPU registers have the wrong size"},
                    {11, "CD-ROM controller section refused"},
                    {13, "serial port: 613, 603, 593 or 553 bytes"},
                    {15, "movie decoder section refused"}};
    for (const auto& r : refusals) {
        Bytes cut = section_bytes(snap, r.number);
        cut.pop_back();
        const uint64_t length = cut.size() - BOOT_STATE_SECTION_HEADER_BYTES;
        std::memcpy(&cut[8], &length, 8);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(without_section(snap, r.number, cut)), 0) << r.number;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(r.reason), std::string::npos) << r.number;
    }
}

TEST_F(snapshot_check, reason_texts) {
    Bytes snap = save(true);
    EXPECT_EQ(reasons(Bytes(35)), "missing_or_truncated");
    EXPECT_EQ(reasons(Bytes((64u << 20) + 1)), "too_large");
    EXPECT_EQ(reasons(snap), "");
    EXPECT_EQ(reasons(snap, 0x11111111, 0x80020000), "bios=1234ABCD(want 11111111),entry=80010000(want 80020000)");
    EXPECT_EQ(boot_state_check_buffer(snap.data(), snap.size(), 0x11111111, kEntry, nullptr, 0), 0);
    Bytes old = snap;
    put_u32(old, 4, 6);
    put_u32(old, 20, 34);
    EXPECT_EQ(reasons(old), "version=6(want 7..10),abi_tag=34(want 35)");
    Bytes magic = snap;
    magic[0] = 'X';
    EXPECT_EQ(reasons(magic), "magic=50535858(want 50535842)");
    // Made in 8 MiB mode, checked in 2 MiB mode.
    Bytes eight = snap;
    put_u32(eight, 32, get_u32(snap, 32) ^ 0x384D4252u);
    EXPECT_EQ(reasons(eight), "main_ram=8MiB(want 2MiB)");
    put_u32(eight, 32, 0xDEADBEEF);
    EXPECT_EQ(reasons(eight), "enhancement_memory_layout_or_execution_profile_or_host_provider");
}

TEST_F(snapshot_check, older_versions_and_section_18) {
    Bytes snap = save(true);
    Bytes no18 = without_section(snap, 18);
    for (uint32_t version : {7u, 8u}) {
        put_u32(no18, 4, version);
        EXPECT_EQ(load(no18), 1) << version;
    }
    put_u32(no18, 4, 9);
    EXPECT_EQ(load(no18), 0);
    // An 8-byte interrupt section loads and zeroes the cycles since vblank.
    Bytes irq = section_bytes(snap, 4);
    irq.resize(16 + 8);
    put_u32(irq, 8, 8);
    put_u32(irq, 12, 0);
    EXPECT_EQ(load(without_section(snap, 4, irq)), 1);
}

// The memory-control, RAM-size and cache-control registers travel in the snapshot once they leave their start
// values, and a ROM load costs what the loaded delay/size word says: changed, saved, put back, loaded, measured.
TEST_F(snapshot_roundtrip, memory_control_registers_and_the_load_times_they_set) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    auto rom_word_cost = [] {
        CPUState timing{};
        timing.load_delay_reg = 32;
        timing.read_fudge = 32;
        const uint64_t before = psx_get_cycle_count();
        psx_cyc_load_word_slow(&timing, 0xBFC00000u, 9, 0);
        return psx_get_cycle_count() - before;
    };
    struct Register {
        uint32_t address, changed;
    };
    const Register kChanged[] = {
        {0x1F801010u, 0x0013247Fu},  // ROM delay/size: 7 cycles of read delay instead of 3
        {0x1F801020u, 0x00031325u},  // COM_DELAY: a longer float period
        {0x1F80103Cu, 0x00000005u},  // the block's last stored word
        {0x1F801060u, 0x00000B88u},  // RAM size
        {0xFFFE0130u, 0x0001E988u},  // cache control
    };
    const Bytes at_start = save(true);
    EXPECT_TRUE(section_bytes(at_start, 23).empty()) << "start values need no section";
    const uint64_t start_cost = rom_word_cost();
    uint32_t before[std::size(kChanged)];
    for (size_t i = 0; i < std::size(kChanged); i++) {
        before[i] = psx_read_word_raw(kChanged[i].address);
        psx_write_word_raw(kChanged[i].address, kChanged[i].changed);
    }
    const uint64_t changed_cost = rom_word_cost();
    EXPECT_GT(changed_cost, start_cost);
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "compressed");
        const Bytes snap = save(raw);
        EXPECT_EQ(section_bytes(snap, 23).size(), 16u + MEMORY_CONTROL_SNAPSHOT_BYTES);
        for (size_t i = 0; i < std::size(kChanged); i++) psx_write_word_raw(kChanged[i].address, before[i]);
        EXPECT_EQ(rom_word_cost(), start_cost);
        ASSERT_EQ(load(snap), 1);
        for (const Register& r : kChanged) EXPECT_EQ(psx_read_word_raw(r.address), r.changed) << std::hex << r.address;
        EXPECT_EQ(rom_word_cost(), changed_cost);
        if (!raw) continue;
        // A load that fails after the section leaves the registers as the machine had them.
        Bytes gpu = section_bytes(snap, 7);
        gpu[16 + 208] = 0xEE;  // refused by the GPU's reader
        psx_write_word_raw(0x1F801010u, 0x0013241Fu);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(without_section(snap, 0, gpu)), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_read_word_raw(0x1F801010u), 0x0013241Fu);
        psx_write_word_raw(0x1F801010u, kChanged[0].changed);
    }
    // A snapshot taken at the start values puts them back.
    ASSERT_EQ(load(at_start), 1);
    for (size_t i = 0; i < std::size(kChanged); i++)
        EXPECT_EQ(psx_read_word_raw(kChanged[i].address), before[i]) << std::hex << kChanged[i].address;
    EXPECT_EQ(rom_word_cost(), start_cost);
}

// The word the bus last carried (what the undriven upper half of I_MASK reads) travels with the memory-control
// section; a section of the older shape, which stops before it, loads with the word clear.
TEST_F(snapshot_roundtrip, the_bus_word_travels_and_an_older_section_clears_it) {
    auto undriven = [] { return psx_read_word_raw(0x1F801074u) >> 16; };
    psx_write_word_raw(0x1F801064u, 0xABCD0000u);  // a store nothing latches still crosses the bus
    ASSERT_EQ(undriven(), 0xABCDu);
    const Bytes snap = save(true);
    const Bytes section = section_bytes(snap, 23);
    ASSERT_EQ(section.size(), 16u + MEMORY_CONTROL_SNAPSHOT_BYTES) << "a bus word off its start needs the section";
    psx_write_word_raw(0x1F801064u, 0x12340000u);
    ASSERT_EQ(load(snap), 1);
    EXPECT_EQ(undriven(), 0xABCDu);
    Bytes older(section.begin(), section.begin() + 16 + MEMORY_CONTROL_SNAPSHOT_BYTES_WITHOUT_BUS);
    const uint64_t length = MEMORY_CONTROL_SNAPSHOT_BYTES_WITHOUT_BUS;
    std::memcpy(&older[8], &length, 8);
    ASSERT_EQ(load(without_section(snap, 23, older)), 1);
    EXPECT_EQ(undriven(), 0u);
    Bytes cut = older;
    cut.resize(cut.size() - 4);
    const uint64_t short_length = length - 4;
    std::memcpy(&cut[8], &short_length, 8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(without_section(snap, 23, cut)), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("memory control must be 76 or 72 bytes"), std::string::npos);
}

// The second serial port's section is left out while the port is as reset leaves it, so older snapshots and those of
// programs that never touch the port are what they were; a snapshot without it loads the port at its start.
TEST_F(snapshot_roundtrip, the_second_serial_port_travels_once_it_left_its_start) {
    auto mode = [] { return psx_read_half_raw(SIO1_MODE); };
    psx_write_half_raw(SIO1_CTRL, SIO1_CTRL_RESET);
    EXPECT_TRUE(section_bytes(save(true), SNAPSHOT_SECTION_SIO1).empty()) << "a port at its start is left out";
    psx_write_half_raw(SIO1_MODE, 0x4Eu);
    psx_write_half_raw(SIO1_DATA, 0xA5u);  // a byte that waits for a CTS nothing drives
    const Bytes snap = save(true);
    const Bytes section = section_bytes(snap, SNAPSHOT_SECTION_SIO1);
    ASSERT_EQ(section.size(), 16u + SIO1_SNAPSHOT_BYTES);
    EXPECT_EQ(section[16 + 6], 0xA5u) << "the waiting byte travels with the port";
    psx_write_half_raw(SIO1_CTRL, SIO1_CTRL_RESET);
    psx_write_half_raw(SIO1_MODE, 0x01u);
    ASSERT_EQ(load(snap), 1);
    EXPECT_EQ(mode(), 0x4Eu);
    EXPECT_EQ(psx_read_half_raw(SIO1_STAT), SIO1_STAT_TX_IDLE) << "still waiting after the load";
    EXPECT_EQ(section_bytes(save(true), SNAPSHOT_SECTION_SIO1), section);
    ASSERT_EQ(load(without_section(snap, SNAPSHOT_SECTION_SIO1)), 1);
    EXPECT_EQ(mode(), 0u) << "a snapshot without the section was taken with the port at its start";
    Bytes bad = section;
    bad[16 + 1] = 0x01;  // a mode bit the port does not keep
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(without_section(snap, SNAPSHOT_SECTION_SIO1, bad)), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("second serial port: 8 bytes"), std::string::npos);
    EXPECT_EQ(mode(), 0u) << "a refused load leaves the port as it was";
    psx_write_half_raw(SIO1_CTRL, SIO1_CTRL_RESET);
}

// The port's baud timer and interrupt request are state too: a load puts back the status the save saw, whatever the
// port did after it; a section of the size saved before the timer still loads, and a timer value the port could
// never hold is refused.
TEST_F(snapshot_roundtrip, the_second_serial_ports_timer_and_request_travel) {
    const auto status = [] { return psx_read_word_raw(SIO1_STAT); };
    psx_write_half_raw(SIO1_MODE, 0x4Eu);
    psx_write_half_raw(SIO1_BAUD, 0xDCu);
    psx_advance_cycles(20);
    psx_write_half_raw(SIO1_CTRL, 0x0400u);  // the transmit interrupt: requested at once
    const uint32_t saved = status();
    ASSERT_EQ(saved, 0x0205u | (0x6Eu - 20u) << 11);
    const Bytes snap = save(true);
    psx_advance_cycles(37);
    psx_write_half_raw(SIO1_CTRL, 0x0010u);  // acknowledged, not enabled again
    ASSERT_NE(status(), saved);
    ASSERT_EQ(load(snap), 1);
    EXPECT_EQ(status(), saved);

    Bytes old = section_bytes(snap, SNAPSHOT_SECTION_SIO1);
    old.resize(16 + SIO1_SNAPSHOT_BYTES_BEFORE_TIMER);
    old[8] = SIO1_SNAPSHOT_BYTES_BEFORE_TIMER;
    old[16 + 7] = 0;  // that layout held the waiting flag alone
    ASSERT_EQ(load(without_section(snap, SNAPSHOT_SECTION_SIO1, old)), 1);
    EXPECT_EQ(status() >> 11, 0x6Eu - psx_get_cycle_count() % 0x6Eu) << "as if loaded at cycle 0";
    EXPECT_EQ(psx_read_half_raw(SIO1_MODE), 0x4Eu);

    for (const uint8_t held : {0x01, 0x6F}) {  // held while running; above half the baud value
        Bytes bad = section_bytes(snap, SNAPSHOT_SECTION_SIO1);
        bad[16 + 8] = held;
        if (held == 0x6F) bad[16 + 0] = 0x4C;  // stopped
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(without_section(snap, SNAPSHOT_SECTION_SIO1, bad)), 0) << int(held);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("a held timer of at most half"), std::string::npos);
    }
    psx_write_half_raw(SIO1_CTRL, SIO1_CTRL_RESET);
}

// Each refusal names where it stopped: the section number and the byte offset of its header (or the header field).
TEST_F(snapshot_bad, framing_errors_leave_the_machine_untouched) {
    Bytes snap = save(true);
    scribble(5);
    Bytes before = machine_image();
    auto at = [](uint32_t section, size_t offset) {
        return "section " + std::to_string(section) + " at offset " + std::to_string(offset) + ":";
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string where;
    };
    std::vector<Case> cases;
    Bytes b = snap;
    b.resize(BOOT_STATE_HEADER_BYTES + 10);
    cases.push_back({"truncated section header", b, at(1, 36)});
    for (uint32_t count : {0u, 257u}) {
        b = snap;
        put_u32(b, 28, count);
        cases.push_back({"bad count", b, "header at offset 28: section count " + std::to_string(count)});
    }
    cases.push_back({"duplicate 18", without_section(snap, 0, section_bytes(snap, 18)), at(18, snap.size())});
    // A mod section that parses whatever the plan: one record of a retired provider that a guard still accepts.
    static const int guard = psx_mod_register_snapshot_guard("retired-mod", nullptr, 9,
                                                             [](const uint8_t*, uint32_t) { return 1; });
    ASSERT_EQ(guard, 1);
    Bytes blob22 = {22, 0, 0, 0, 0, 0, 0, 0, 39, 0, 0, 0, 0, 0, 0, 0, 'M', 'S', 'N', 'P', 1, 0, 0, 0, 1, 0, 0, 0,
                    0, 0, 0, 0, 9, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0};
    for (char c : std::string("retired-mod")) blob22.push_back(uint8_t(c));
    Bytes v10 = without_section(snap, 0, blob22);
    put_u32(v10, 4, 10);
    cases.push_back({"duplicate 22", without_section(v10, 0, blob22), at(22, v10.size())});
    cases.push_back({"22 in version 9", without_section(snap, 0, blob22), at(22, snap.size())});
    b = snap;
    const SectionRef last = sections_of(snap).back();
    put_u32(b, last.offset + 8, 1000000);
    cases.push_back({"payload past the end", b, at(last.number, last.offset)});
    b = snap;
    put_u32(b, sections_of(snap)[2].offset + 4, 7);
    cases.push_back({"unknown encoding", b, at(3, sections_of(snap)[2].offset)});
    cases.push_back({"missing section 5", without_section(snap, 5), at(5, snap.size() - 16 - 48)});
    Bytes cpu_short = section_bytes(snap, 1);
    cpu_short.resize(16 + 520);
    put_u32(cpu_short, 8, 520);
    cases.push_back({"short CPU section", without_section(snap, 1, cpu_short), at(1, snap.size() - 16 - 524)});
    Bytes sio_short = section_bytes(snap, 13);
    sio_short.resize(16 + 612);
    put_u32(sio_short, 8, 612);
    cases.push_back({"short serial-port section", without_section(snap, 13, sio_short), at(13, snap.size() - 16 - 613)});
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(c.bytes), 0) << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("boot_state: reject \u2014 " + c.where), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(machine_image(), before) << c.name;
    }
}

TEST_F(snapshot_bad, cdrom_refusal_names_the_offset_inside_the_section) {
    Bytes snap = save(true);
    for (const SectionRef& s : sections_of(snap))
        if (s.number == 11) snap[s.offset + 16 + 4935] = 'X';  // the ring extension's tag
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(snap), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CD-ROM controller section refused: ring extension tag is not CDF2 at offset 4935"),
              std::string::npos)
        << err;
}

TEST_F(snapshot_bad, sound_chip_refusal_names_the_field_offset) {
    Bytes snap = save(true);
    for (const SectionRef& s : sections_of(snap))
        if (s.number == 9) snap[s.offset + 16 + 512 + 3 * 114 + 12] = 40;  // voice 3's sample bank
    scribble(6);
    Bytes before = machine_image();
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(snap), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sound chip voice 3: sample bank 40 above 31 at byte 866"), std::string::npos) << err;
    EXPECT_EQ(machine_image(), before);
}

TEST_F(snapshot_bad, failure_while_applying_restores_everything) {
    Bytes snap = save(true);
    // The GPU's reader refuses a collected command-word count above 16, which the load-time size check lets through;
    // RAM came before it.
    size_t gpu = 0;
    for (const SectionRef& s : sections_of(snap))
        if (s.number == 7) gpu = s.offset + 16;
    snap[gpu + 208] = 0xEE;
    scribble(6);
    Bytes before = machine_image();
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(snap), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("section 7 at offset"), std::string::npos) << err;
    EXPECT_EQ(machine_image(), before);
}

// A refusal after every other section was applied: each device, memory and register the load replaced comes back,
// with VRAM rows tracked by the dirty mask or not.
TEST_F(snapshot_bad, refusal_after_every_section_puts_back_every_device) {
    auto append = [](Bytes& to, const void* p, size_t n) {
        to.insert(to.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    auto module = [&](Bytes& to, uint32_t n, void (*write)(uint8_t*)) {
        Bytes b(n);
        write(b.data());
        append(to, b.data(), n);
    };
    auto wide_image = [&] {
        Bytes out = machine_image();
        append(out, &cpu, sizeof cpu);
        append(out, gpu_get_vram(), BOOT_STATE_VRAM_BYTES);
        append(out, memory_get_scratchpad_ptr(), 1024);
        for (uint32_t v : {i_stat, i_mask, g_psx_gcs_frac}) append(out, &v, 4);
        append(out, &psx_cycle_count, 8);
        append(out, g_psx_icache_tv, sizeof g_psx_icache_tv);
        for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); i++) {
            uint32_t w = dirty_ram_get_bitmap_word(i);
            append(out, &w, 4);
        }
        uint16_t counts[3], targets[3];
        uint32_t modes[3], toggles[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, toggles, fracs);
        for (const void* a : {(const void*)counts, (const void*)targets}) append(out, a, 6);
        for (const void* a : {(const void*)modes, (const void*)toggles, (const void*)fracs}) append(out, a, 12);
        module(out, gpu_snapshot_bytes(), gpu_snapshot_write);
        module(out, dma_snapshot_bytes(), dma_snapshot_write);
        module(out, sio_snapshot_bytes(), sio_snapshot_write);
        return out;
    };
    gr_set_backend_ops(nullptr, GR_BACKEND_SOFTWARE);
    gr_init(gpu_get_vram());  // loads reach VRAM through the renderer
    for (int tracking : {0, 1}) {
        SCOPED_TRACE(tracking ? "VRAM dirty tracking on" : "VRAM dirty tracking off");
        gpu_vram_dirty_set_tracking(tracking);
        uint16_t* vram = gpu_get_vram();
        for (uint32_t i = 0; i < 1024 * 512; i += 7) vram[i] = uint16_t(i * 31 + 1);
        Bytes snap = save(true);
        Bytes gpu = section_bytes(snap, 7);
        gpu[16 + 208] = 0xEE;  // refused by the GPU's reader, after the size check let it through
        Bytes bad = without_section(snap, 0, gpu);

        scribble(6);
        for (uint32_t row : {0u, 1u, 2u, 200u, 511u}) vram[row * 1024 + 5] ^= 0x7FFF;
        memory_get_scratchpad_ptr()[9] ^= 0x5A;
        i_stat ^= 0x4;
        i_mask ^= 0x11;
        psx_cycle_count += 777;
        g_psx_gcs_frac = 0x1234;
        g_psx_icache_tv[3] ^= 0x80001230u;
        std::vector<uint32_t> dirty(dirty_ram_get_bitmap_word_count());
        for (uint32_t i = 0; i < dirty.size(); i++) dirty[i] = dirty_ram_get_bitmap_word(i) ^ (i * 0x01010101u + 1);
        dirty_ram_set_bitmap_words(dirty.data(), uint32_t(dirty.size()));
        cpu.gte_busy_until = psx_cycle_count + 40;
        const uint16_t counts[3] = {1, 2, 3}, targets[3] = {9, 8, 7};
        const uint32_t modes[3] = {0x10, 0x20, 0x30}, toggles[3] = {1, 0, 1}, fracs[3] = {5, 6, 7};
        timers_set_snapshot(counts, modes, targets, toggles, fracs);
        psx_devices_service_to_now();  // the machine as it stands: the load starts from the present
        Bytes sio(sio_snapshot_bytes());  // the serial port's reader settles a port that was never set up
        sio_snapshot_write(sio.data());
        ASSERT_EQ(sio_snapshot_read(sio.data(), uint32_t(sio.size())), 1);
        Bytes before = wide_image();
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(bad), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("machine restored"), std::string::npos) << err;
        EXPECT_TRUE(wide_image() == before);
        // The good snapshot still loads over the restored machine.
        EXPECT_EQ(load(snap), 1);
    }
    gpu_vram_dirty_set_tracking(0);
}

}  // namespace

// A file may put its clock section after the sound chip's, or far from the machine's clock. Neither a load that
// succeeds nor one that fails and puts the machine back may leave the chip with the gap to render: the undo copy is
// taken as the chip stands, and the frame grid is anchored at the clock the load leaves.
TEST_F(snapshot_bad, a_clock_far_from_the_chips_grid_leaves_no_frames_to_render) {
    auto frames = [] {
        SpuDebugInfo info{};
        spu_debug_info(&info);
        return info.frames;
    };
    psx_devices_service_to_now();
    spu_catch_up();
    psx_cycle_count += 100 + (SPU_CYCLES_PER_FRAME - spu_clock_phase()) % SPU_CYCLES_PER_FRAME;
    ASSERT_EQ(spu_clock_phase(), 100u);  // a phase the load must keep, not the grid's own 0
    Bytes snap = save(true);
    Bytes clock = section_bytes(snap, 6);
    uint64_t far;
    std::memcpy(&far, &clock[16], 8);
    far += 200000ull * SPU_CYCLES_PER_FRAME;  // 200,000 frames: seconds of work under the sanitizers if rendered
    std::memcpy(&clock[16], &far, 8);
    Bytes far_in_place = snap;
    for (const SectionRef& s : sections_of(snap))
        if (s.number == 6) std::memcpy(&far_in_place[s.offset + 16], &far, 8);
    Bytes gpu_bad = section_bytes(snap, 7);
    gpu_bad[16 + 208] = 0xEE;  // refused by the GPU's reader while applying
    struct Case {
        const char* name;
        Bytes bytes;
        int loads;
    };
    const Case cases[] = {
        {"clock after the sound chip, load succeeds", without_section(snap, 6, clock), 1},
        // In file order the far clock comes before the sound chip, whose undo copy is then taken; the refused GPU
        // section goes last.
        {"far clock, then a refused section, load fails", without_section(far_in_place, 7, gpu_bad), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t clock_before = psx_get_cycle_count();
        const uint32_t phase_before = spu_clock_phase();
        const uint64_t rendered = frames();
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(c.bytes), c.loads);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_get_cycle_count(), c.loads ? far : clock_before);
        EXPECT_EQ(spu_clock_phase(), phase_before);
        spu_catch_up();
        EXPECT_EQ(frames(), rendered);
        psx_cycle_count = clock_before;  // back for the next case
        spu_clock_reanchor(phase_before);
    }
}
