// The shard cache as the loader sees it: the in-memory index built at scan time (a dispatch miss reads no file),
// on-demand loading from it, BIOS-resident shards, duplicate pairs, the trust check before any library is opened, and
// publication of a freshly compiled shard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "base/crc32.h"
#include "runtime/bus/memory.h"
#include "runtime/overlays/overlay_loader.h"
#include "shard_fixture.h"

namespace {

using vexlan_test::add_shard;
using vexlan_test::kShardAddOne;
using vexlan_test::shard_code_crc;
using vexlan_test::shard_manifest;
using vexlan_test::write_text;

// Writes the add-one routine at a KSEG0 address.
void place_code(uint32_t entry) {
    for (int i = 0; i < 3; i++) psx_host_write_word((entry & 0x1FFFFFFFu) + 4u * i, kShardAddOne[i]);
}

class overlay_cache : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        vexlan_test::cpu_fixture_init(&cpu);
        char tmpl[] = "/tmp/overlay_cache_XXXXXX";
        root = mkdtemp(tmpl);
        gcc = vexlan_test::shard_tag_dir(root, "gcc", 0x77u);
        tcc = vexlan_test::shard_tag_dir(root, "tcc", 0x77u);
    }
    void TearDown() override { std::system(("chmod -R u+rwx '" + root + "'; rm -rf '" + root + "'").c_str()); }

    int32_t run(uint32_t entry, uint32_t a0) {
        cpu.gpr[4] = a0;
        cpu.gpr[2] = 0;
        cpu.gpr[31] = 0x80010000u;
        return overlay_loader_dispatch(&cpu, entry);
    }
    void start() { overlay_loader_init(root.c_str(), "game", 0x77); }

    std::string root, gcc, tcc;
    CPUState cpu{};
};

TEST_F(overlay_cache, a_dispatch_miss_answers_from_the_index_read_at_scan_time) {
    const uint32_t crc = shard_code_crc();
    const std::string so = add_shard(gcc, 0x80100000u, {}, crc);
    place_code(0x80100000u);
    place_code(0x80100100u);
    start();
    EXPECT_EQ(overlay_loader_cache_index_count(), 1);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1);
    EXPECT_EQ(overlay_loader_is_candidate(0x80100000u), 1);  // known before it is loaded
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, crc), 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, crc ^ 1u), 0);

    // The manifest on disk now names another function: the index keeps what the scan read, until a rescan.
    const std::string ranges = so.substr(0, so.size() - 3) + ".ranges";
    write_text(ranges, shard_manifest(0x80100100u, crc));
    EXPECT_EQ(run(0x80100100u, 1), 0);
    EXPECT_EQ(overlay_loader_is_candidate(0x80100100u), 0);
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_is_candidate(0x80100100u), 1);
    EXPECT_EQ(overlay_loader_is_candidate(0x80100000u), 0);
}

TEST_F(overlay_cache, on_demand_loading_prefers_tier_then_the_newer_file) {
    const uint32_t crc = shard_code_crc();
    // Same tier, same entry: the newer file wins; a tcc shard loses to both.
    const std::string older = add_shard(gcc, 0x80100000u, {.add = 1}, crc);
    add_shard(tcc, 0x80100000u, {.add = 3}, crc);
    // A second gcc file for the same code under the long name form, made newer than the first.
    const std::string newer = gcc + "/00100000_" + [&] {
        char b[9];
        std::snprintf(b, sizeof b, "%08X", crc);
        return std::string(b);
    }() + "_00000001.so";
    ASSERT_TRUE(vexlan_test::compile_shard(vexlan_test::shard_source(0x80100000u, {.add = 2}), newer));
    write_text(newer.substr(0, newer.size() - 3) + ".ranges", shard_manifest(0x80100000u, crc));
    struct timeval old_times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimes(older.c_str(), old_times), 0);
    place_code(0x80100000u);
    start();
    ASSERT_EQ(run(0x80100000u, 10), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.gpr[2], 12u);
}

// Two tiers compiled from different bytes at one entry: the gcc shard runs while RAM holds its bytes; when they change
// to the bytes the tcc shard was compiled from, the tcc shard is loaded and runs; back again, gcc runs again.
TEST_F(overlay_cache, a_stale_gcc_shard_gives_way_to_the_tcc_shard_of_the_bytes_in_ram) {
    const uint32_t add_two[3] = {0x24820002u, kShardAddOne[1], kShardAddOne[2]};
    add_shard(gcc, 0x80100000u, {.add = 1}, shard_code_crc());
    add_shard(tcc, 0x80100000u, {.add = 5}, crc32_compute(add_two, sizeof add_two));
    place_code(0x80100000u);
    start();
    ASSERT_EQ(run(0x80100000u, 10), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.gpr[2], 11u);
    psx_host_write_word(0x00100000u, add_two[0]);
    ASSERT_EQ(run(0x80100000u, 10), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.gpr[2], 15u);
    psx_host_write_word(0x00100000u, kShardAddOne[0]);
    ASSERT_EQ(run(0x80100000u, 10), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.gpr[2], 11u);
}

// A miss held while loading was frozen is answered again from the miss cache, with no load tried; clearing the
// lazy misses (what the determinism self-check does after its state loads) lets the next dispatch load the shard.
TEST_F(overlay_cache, a_repeated_miss_is_answered_from_the_miss_cache_until_lazy_misses_are_cleared) {
    const uint32_t crc = shard_code_crc();
    add_shard(gcc, 0x80100000u, {}, crc);
    place_code(0x80100000u);
    start();
    int32_t checked = -1;
    const auto checked_regions = [&] {
        overlay_loader_get_status(nullptr, nullptr, &checked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                  nullptr);
        return checked;
    };
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(run(0x80100000u, 1), 0);
    overlay_loader_set_load_freeze(0);
    EXPECT_EQ(checked_regions(), 0);
    EXPECT_EQ(run(0x80100000u, 1), 0);  // from the miss cache: the shard in the index is not even tried
    EXPECT_EQ(checked_regions(), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    overlay_loader_clear_lazy_miss();
    ASSERT_EQ(run(0x80100000u, 1), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.gpr[2], 2u);
    EXPECT_EQ(checked_regions(), 1);
}

TEST_F(overlay_cache, resident_shards_load_at_start) {
    const uint32_t crc = shard_code_crc();
    const std::string so = add_shard(gcc, 0x80100000u, {}, crc);
    write_text(so.substr(0, so.size() - 3) + ".resident", "# vexlan bios resident shard v1\n");
    add_shard(gcc, 0x80101000u, {}, crc);  // no marker: loaded on first use only
    place_code(0x80100000u);
    place_code(0x80101000u);
    start();
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    EXPECT_NE(std::strstr(overlay_loader_last_msg(), "preloaded 1 exact-guarded BIOS resident shard(s)"), nullptr)
        << overlay_loader_last_msg();
}

// A library runs code when it is opened. One that another user could have written, or that sits in a folder others
// can write to, is never opened: its constructor would leave a file behind.
TEST_F(overlay_cache, shards_others_could_write_are_never_opened) {
    const uint32_t crc = shard_code_crc();
    const std::string witness = root + "/opened";
    const std::string ctor = "#include <stdio.h>\n__attribute__((constructor)) static void opened(void) { "
                             "FILE* f = fopen(\"" + witness + "\", \"w\"); if (f) fclose(f); }\n";
    const std::string kuseg = gcc + "/seg-kuseg";
    std::system(("mkdir -p -m 700 '" + kuseg + "'").c_str());
    const std::string a = add_shard(gcc, 0x80100000u, {.extra = ctor.c_str()}, crc);
    ASSERT_EQ(chmod(a.c_str(), 0777), 0);  // writable by everyone
    place_code(0x80100000u);
    start();
    EXPECT_EQ(run(0x80100000u, 1), 0);
    EXPECT_NE(access(witness.c_str(), F_OK), 0) << "a world-writable shard was opened";
    EXPECT_EQ(overlay_loader_cache_index_count(), 0);

    // The same shard, private again, in a folder that others may write to.
    ASSERT_EQ(chmod(a.c_str(), 0755), 0);
    const std::string moved = kuseg + a.substr(a.rfind('/'));
    ASSERT_EQ(std::rename(a.c_str(), moved.c_str()), 0);
    ASSERT_EQ(chmod(kuseg.c_str(), 0777), 0);
    EXPECT_EQ(overlay_loader_prepare_published(moved.c_str()), nullptr);
    EXPECT_NE(std::strstr(overlay_loader_last_msg(), "its folder is writable by other users"), nullptr)
        << overlay_loader_last_msg();
    EXPECT_NE(access(witness.c_str(), F_OK), 0) << "a shard in a world-writable folder was opened";

    // Private file in a private folder: opened, and the witness shows it.
    ASSERT_EQ(chmod(kuseg.c_str(), 0700), 0);
    OverlayPrepared* h = overlay_loader_prepare_published(moved.c_str());
    ASSERT_NE(h, nullptr) << overlay_loader_last_msg();
    overlay_loader_discard_prepared(h);
    EXPECT_EQ(access(witness.c_str(), F_OK), 0);
}

TEST_F(overlay_cache, publication_accepts_only_shard_files_inside_the_cache_root) {
    const uint32_t crc = shard_code_crc();
    place_code(0x80100000u);
    start();
    const std::string so = add_shard(gcc, 0x80100000u, {}, crc);
    // Outside the root, and paths that only look as if they were inside.
    char outside_tmpl[] = "/tmp/overlay_outside_XXXXXX";
    const std::string outside = mkdtemp(outside_tmpl);
    const std::string escaped = add_shard(outside, 0x80100000u, {}, crc);
    const std::string link = gcc + "/00100000_00000001.so";
    ASSERT_EQ(symlink(escaped.c_str(), link.c_str()), 0);
    const std::string not_a_shard = gcc + "/helper.so";
    ASSERT_EQ(std::rename((outside + "/" + escaped.substr(escaped.rfind('/') + 1)).c_str(), not_a_shard.c_str()), 0);
    ASSERT_EQ(symlink(not_a_shard.c_str(), escaped.c_str()), 0);
    for (const std::string& bad : {escaped, link, gcc + "/../../../../../../" + outside.substr(1) + "/x.so",
                                   not_a_shard, std::string()}) {
        EXPECT_EQ(overlay_loader_prepare_published(bad.c_str()), nullptr) << bad;
    }
    EXPECT_EQ(overlay_loader_registered_count(), 0);

    OverlayPrepared* h = overlay_loader_prepare_published(so.c_str());
    ASSERT_NE(h, nullptr) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_registered_count(), 0);  // preparing touches no table
    EXPECT_EQ(overlay_loader_commit_published(h), 1) << overlay_loader_last_msg();
    EXPECT_EQ(run(0x80100000u, 4), 1);
    EXPECT_EQ(cpu.gpr[2], 5u);
    // The same file again is dropped; a frozen loader takes nothing.
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(so.c_str())), 0);
    overlay_loader_discard_prepared(nullptr);
    std::system(("rm -rf '" + outside + "'").c_str());
}

// A damaged shard is refused with a message that names the file and where in it the fault lies; its code stays
// interpreted and nothing is deleted.
TEST_F(overlay_cache, a_damaged_shard_is_refused_naming_the_file_and_the_place) {
    const uint32_t crc = shard_code_crc();
    place_code(0x80100000u);
    place_code(0x80101000u);
    start();
    const std::string so = add_shard(gcc, 0x80100000u, {}, crc);
    const std::string ranges = so.substr(0, so.size() - 3) + ".ranges";
    char fields[32];
    std::snprintf(fields, sizeof fields, "80100000 %08X\n", crc);
    const std::string f = std::string("F ") + fields;
    std::string huge;
    while (huge.size() <= (8u << 20)) huge += "# padding, padding, padding, padding, padding, padding, padding\n";
    struct Case {
        std::string manifest;
        const char* where;
    } cases[] = {
        {"# test shard\n" + f + "R 80100000 0000000C extra\n", " line 3: R record"},
        {f + "R 80100000 C\n" + f + "R 80100000 C\n", " line 3: entry repeated"},
        {"\n" + f, " line 2: function without a range"},
        {f + "R 80100000 C\n" + huge, " is larger than 8 MiB"},
    };
    for (const Case& c : cases) {
        write_text(ranges, c.manifest);
        OverlayPrepared* h = overlay_loader_prepare_published(so.c_str());
        ASSERT_NE(h, nullptr) << overlay_loader_last_msg();
        EXPECT_EQ(overlay_loader_commit_published(h), 0);
        const std::string message = overlay_loader_last_msg();
        EXPECT_NE(message.find(ranges), std::string::npos) << message;
        EXPECT_NE(message.find(c.where), std::string::npos) << message;
        EXPECT_EQ(run(0x80100000u, 1), 0);
    }
    // The same library with a sound manifest loads.
    write_text(ranges, shard_manifest(0x80100000u, crc));
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(so.c_str())), 1)
        << overlay_loader_last_msg();

    // A library cut short is never opened; the message names the file and the offset of the part past its end.
    const std::string cut = add_shard(gcc, 0x80101000u, {}, crc);
    std::string bytes;
    {
        std::FILE* in = std::fopen(cut.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
        std::fclose(in);
    }
    write_text(cut, bytes.substr(0, 1024));
    EXPECT_EQ(overlay_loader_prepare_published(cut.c_str()), nullptr);
    const std::string message = overlay_loader_last_msg();
    EXPECT_NE(message.find(cut), std::string::npos) << message;
    EXPECT_NE(message.find("offset 0x"), std::string::npos) << message;
    EXPECT_EQ(run(0x80101000u, 1), 0);
    EXPECT_EQ(access(cut.c_str(), F_OK), 0);
}

TEST_F(overlay_cache, an_identical_pair_is_aliased_not_loaded_twice) {
    const uint32_t crc = shard_code_crc();
    const std::string first = add_shard(gcc, 0x80100000u, {.pair = "55"}, crc);
    write_text(first.substr(0, first.size() - 3) + ".ranges", shard_manifest(0x80100000u, crc, "55", "hosted-v1"));
    place_code(0x80100000u);
    start();
    ASSERT_EQ(run(0x80100000u, 1), 1) << overlay_loader_last_msg();
    char name[64];
    std::snprintf(name, sizeof name, "/00100000_%08X_00000002.so", crc);
    const std::string second = gcc + name;
    ASSERT_TRUE(vexlan_test::compile_shard(vexlan_test::shard_source(0x80100000u, {.pair = "55"}), second));
    write_text(second.substr(0, second.size() - 3) + ".ranges", shard_manifest(0x80100000u, crc, "55", "hosted-v1"));
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(second.c_str())), -1)
        << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    // Loading is frozen around netplay's state checks: nothing new is taken.
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loader_load_frozen(), 1);
    std::snprintf(name, sizeof name, "/00100000_%08X_00000003.so", crc);
    const std::string third = gcc + name;
    ASSERT_TRUE(vexlan_test::compile_shard(vexlan_test::shard_source(0x80100000u, {.add = 7}), third));
    write_text(third.substr(0, third.size() - 3) + ".ranges", shard_manifest(0x80100000u, crc));
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(third.c_str())), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
}

// The launcher can start another game in the same process: the next session starts from an empty loader, with none
// of the last one's shards, index, switches or counters, and can load the same cache again.
TEST_F(overlay_cache, a_new_session_starts_from_an_empty_loader) {
    add_shard(gcc, 0x80100000u, {}, shard_code_crc());
    place_code(0x80100000u);
    start();
    ASSERT_EQ(run(0x80100000u, 1), 1) << overlay_loader_last_msg();
    overlay_loader_set_native_exec(0);
    overlay_loader_set_irq_suppress(1, 4);
    overlay_loader_native_block_add(0x80100200u);
    overlay_loader_set_load_freeze(1);

    char other_tmpl[] = "/tmp/overlay_other_XXXXXX";
    const std::string other = mkdtemp(other_tmpl);
    overlay_loader_init(other.c_str(), "other", 0x77);
    int32_t libraries = -1, flag = -1, rate = -1;
    overlay_loader_get_counters(&libraries, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    overlay_loader_get_irq_suppress(&flag, &rate, nullptr);
    EXPECT_EQ(overlay_loader_cache_index_count(), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_EQ(libraries, 0);
    EXPECT_EQ(overlay_loader_is_candidate(0x80100000u), 0);
    EXPECT_EQ(run(0x80100000u, 1), 0) << "the last session's shard ran in a session whose cache has none";
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(overlay_loader_native_block_list(nullptr, 0), 0);
    EXPECT_EQ(overlay_loader_load_frozen(), 0);
    std::system(("rm -rf '" + other + "'").c_str());

    start();  // the first cache again: loaded anew
    ASSERT_EQ(run(0x80100000u, 4), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.gpr[2], 5u);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
}

}  // namespace
