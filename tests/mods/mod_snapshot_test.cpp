// The mod section of machine snapshots: registration rules, the two-pass capture, the strict blob parser, legacy
// guards and their cookies, observers, and which packages' providers take part.
#include "mods/mod_snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mod_package_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A provider whose state is a byte vector of its own; counts its calls.
struct FakeProvider {
    Bytes state;
    Bytes restored;
    int reads = 0, validates = 0, ready_calls = 0;
    bool ready = true, valid = true;
    int size_drift = 0;  // added to every second size answer
    int size_calls = 0;
};

// Plain callbacks cannot carry a pointer: a few fixed slots, each bound to its own FakeProvider.
FakeProvider g_fakes[4];

template <int N>
DOZUreSnapshotProvider provider_record(uint32_t layout_id, bool with_ready = false) {
    DOZUreSnapshotProvider p{};
    p.layout_id = layout_id;
    p.size = [] {
        FakeProvider& f = g_fakes[N];
        const bool drift = (f.size_calls++ % 2) == 1;
        return uint32_t(f.state.size() + (drift ? f.size_drift : 0));
    };
    p.write = [](uint8_t* out, uint32_t size) {
        if (size != g_fakes[N].state.size()) return 0;
        if (size) std::memcpy(out, g_fakes[N].state.data(), size);
        return 1;
    };
    p.validate = [](const uint8_t*, uint32_t) {
        g_fakes[N].validates++;
        return g_fakes[N].valid ? 1 : 0;
    };
    p.read = [](const uint8_t* data, uint32_t size) {
        g_fakes[N].reads++;
        g_fakes[N].restored.assign(data, data + size);
    };
    if (with_ready)
        p.ready = [] {
            g_fakes[N].ready_calls++;
            return g_fakes[N].ready ? 1 : 0;
        };
    return p;
}

Bytes capture() {
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    size_t length = 99;
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &length), 1);
    Bytes out(blob, blob + length);
    std::free(blob);
    return out;
}

void put_u32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

Bytes record(uint32_t layout, const std::string& name, const Bytes& data) {
    Bytes r(12);
    put_u32(r, 0, layout);
    put_u32(r, 4, uint32_t(name.size()));
    put_u32(r, 8, uint32_t(data.size()));
    r.insert(r.end(), name.begin(), name.end());
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

Bytes blob_of(const std::vector<Bytes>& records, uint32_t count = 0) {
    Bytes b = {'M', 'S', 'N', 'P', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put_u32(b, 8, count ? count : uint32_t(records.size()));
    for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
}

class MsnpFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (FakeProvider& f : g_fakes) f = FakeProvider{};
    }
    void TearDown() override { vexlan_test::reset_mod_runtime(); }
};

}  // namespace

using msnp_section = MsnpFixture;

TEST_F(msnp_section, capture_writes_active_providers_in_name_order_and_reads_them_back) {
    // Registered before any plan: nothing takes part yet.
    const DOZUreSnapshotProvider zeta = provider_record<0>(0x11), alpha = provider_record<1>(0x22);
    const DOZUreSnapshotProvider idle = provider_record<2>(0x33);
    ASSERT_EQ(psx_mod_register_snapshot_provider("zeta-mod", &zeta), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("alpha-mod", &alpha), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("idle-mod", &idle), 1);
    g_fakes[0].state = {9, 8, 7};
    g_fakes[1].state = {1};
    EXPECT_TRUE(capture().empty());
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);

    vexlan_test::commit_mod_packages({"zeta-mod", "alpha-mod"});
    const Bytes blob = capture();
    EXPECT_EQ(blob, blob_of({record(0x22, "alpha-mod", {1}), record(0x11, "zeta-mod", {9, 8, 7})}));
    const uint32_t cookie = psx_mod_snapshot_layout_cookie();
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(cookie), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(cookie ^ 1), 0);

    g_fakes[0].state = {0, 0, 0};
    ASSERT_EQ(psx_mod_snapshot_validate(blob.data(), blob.size()), 1);
    psx_mod_snapshot_read(blob.data(), blob.size());
    EXPECT_EQ(g_fakes[0].restored, Bytes({9, 8, 7}));
    EXPECT_EQ(g_fakes[1].restored, Bytes({1}));
    EXPECT_EQ(g_fakes[2].reads, 0);

    // A provider refusing its stored data refuses the whole blob.
    g_fakes[1].valid = false;
    EXPECT_EQ(psx_mod_snapshot_validate(blob.data(), blob.size()), 0);
    g_fakes[1].valid = true;

    // One package off: the cookie moves and the old blob no longer parses (it holds an inactive provider's record).
    vexlan_test::switch_mod_package("zeta-mod", false);
    EXPECT_NE(psx_mod_snapshot_layout_cookie(), cookie);
    EXPECT_EQ(psx_mod_snapshot_validate(blob.data(), blob.size()), 0);
    char why[256];
    EXPECT_EQ(psx_mod_snapshot_describe_mismatch(blob.data(), blob.size(), why, sizeof why), 1);
    EXPECT_STREQ(why, "needs mod zeta-mod (off here)");
    EXPECT_EQ(psx_mod_snapshot_describe_mismatch(nullptr, 0, why, sizeof why), 1);
    EXPECT_STREQ(why, "mod alpha-mod (on here) has no state in it");
    g_fakes[0].reads = 0;
    psx_mod_snapshot_read(blob.data(), blob.size());
    EXPECT_EQ(g_fakes[0].reads, 0);

    // A size that changes between the two passes fails the capture and hands out nothing.
    g_fakes[1].size_drift = 1;
    uint8_t* out = nullptr;
    size_t length = 5;
    EXPECT_EQ(psx_mod_snapshot_capture(&out, &length), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(msnp_section, ready_callbacks_and_guards_of_active_packages_can_veto) {
    const DOZUreSnapshotProvider p = provider_record<0>(5, true);
    ASSERT_EQ(psx_mod_register_snapshot_provider("ready-mod", &p), 1);
    static int guard_calls = 0, idle_guard_calls = 0;
    static int guard_answer = 1;
    ASSERT_EQ(psx_mod_register_snapshot_guard("guard-mod", [] { return ++guard_calls, guard_answer; }, 0, nullptr), 1);
    ASSERT_EQ(psx_mod_register_snapshot_guard("idle-guard", [] { return ++idle_guard_calls, 0; }, 0, nullptr), 1);
    vexlan_test::commit_mod_packages({"ready-mod", "guard-mod"});
    g_fakes[0].state = {4};
    EXPECT_EQ(psx_mod_snapshot_ready(), 1);
    EXPECT_EQ(capture(), blob_of({record(5, "ready-mod", {4})}));

    guard_answer = 0;
    EXPECT_EQ(psx_mod_snapshot_ready(), 0);
    uint8_t* out = nullptr;
    size_t length = 0;
    EXPECT_EQ(psx_mod_snapshot_capture(&out, &length), 0);
    EXPECT_EQ(out, nullptr);
    guard_answer = 1;
    g_fakes[0].ready = false;
    EXPECT_EQ(psx_mod_snapshot_ready(), 0);
    EXPECT_GT(guard_calls, 0);
    EXPECT_GT(g_fakes[0].ready_calls, 0);
    EXPECT_EQ(idle_guard_calls, 0);  // its package is not in the plan

}

TEST_F(msnp_section, malformed_blobs_are_refused_before_any_callback) {
    const DOZUreSnapshotProvider a = provider_record<0>(1), b = provider_record<1>(2);
    ASSERT_EQ(psx_mod_register_snapshot_provider("blob-a", &a), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("blob-b", &b), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("blob-off", &a), 1);
    vexlan_test::commit_mod_packages({"blob-a", "blob-b"});
    const Bytes ra = record(1, "blob-a", {1, 2}), rb = record(2, "blob-b", {3});
    const Bytes good = blob_of({ra, rb});
    ASSERT_EQ(psx_mod_snapshot_validate(good.data(), good.size()), 1);
    g_fakes[0].validates = g_fakes[1].validates = 0;

    auto with = [&](size_t at, uint32_t v) {
        Bytes b2 = good;
        put_u32(b2, at, v);
        return b2;
    };
    Bytes trailing = good;
    trailing.push_back(0);
    const struct {
        const char* what;
        Bytes blob;
    } cases[] = {
        {"an active provider's record missing", blob_of({ra})},
        {"a record of a package that is off", blob_of({ra, rb, record(1, "blob-off", {})})},
        {"records out of name order", blob_of({rb, ra})},
        {"the same name twice", blob_of({ra, ra, rb})},
        {"bytes after the last record", trailing},
        {"a wrong layout id", blob_of({record(9, "blob-a", {1, 2}), rb})},
        {"an unknown name", blob_of({ra, rb, record(1, "blob-zz", {})})},
        {"a record count of 0", blob_of({}, 0)},
        {"a count beyond the records", blob_of({ra, rb}, 3)},
        {"version 2", with(4, 2)},
        {"reserved not 0", with(12, 1)},
        {"a name length of 0", with(16 + 4, 0)},
        {"a data size past the end", with(16 + 8, 1000)},
        {"the magic", [&] {
             Bytes b2 = good;
             b2[0] = 'X';
             return b2;
         }()},
        {"only a header", Bytes(good.begin(), good.begin() + 16)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(psx_mod_snapshot_validate(c.blob.data(), c.blob.size()), 0) << c.what;
        psx_mod_snapshot_read(c.blob.data(), c.blob.size());
    }
    EXPECT_EQ(psx_mod_snapshot_validate(nullptr, 0), 0);
    EXPECT_EQ(g_fakes[0].validates + g_fakes[1].validates, 0);
    EXPECT_EQ(g_fakes[0].reads + g_fakes[1].reads, 0);
}

TEST_F(msnp_section, legacy_guards_keep_old_layouts_loadable) {
    const DOZUreSnapshotProvider live = provider_record<0>(3);
    ASSERT_EQ(psx_mod_register_snapshot_provider("legacy-live", &live), 1);
    static int legacy_validates = 0;
    auto legacy_ok = [](const uint8_t*, uint32_t size) { return ++legacy_validates, size == 2 ? 1 : 0; };
    ASSERT_EQ(psx_mod_register_snapshot_guard("legacy-one", nullptr, 0x100, legacy_ok), 1);
    ASSERT_EQ(psx_mod_register_snapshot_guard("legacy-two", nullptr, 0x200, legacy_ok), 1);
    vexlan_test::commit_mod_packages({"legacy-live"});
    g_fakes[0].state = {6};
    const uint32_t now = psx_mod_snapshot_layout_cookie();

    // An old snapshot: the retired provider's record under the guard's name, validated but never read.
    const Bytes old = blob_of({record(3, "legacy-live", {6}), record(0x100, "legacy-one", {1, 2})});
    EXPECT_EQ(psx_mod_snapshot_validate(old.data(), old.size()), 1);
    EXPECT_EQ(legacy_validates, 1);
    psx_mod_snapshot_read(old.data(), old.size());
    EXPECT_EQ(g_fakes[0].reads, 1);
    const Bytes bad = blob_of({record(3, "legacy-live", {6}), record(0x100, "legacy-one", {1})});
    EXPECT_EQ(psx_mod_snapshot_validate(bad.data(), bad.size()), 0);

    // The four cookies a writer may have had: neither, the first, the second or both retired providers.
    auto fnv = [](uint32_t h, const std::string& name, uint32_t layout) {
        for (size_t i = 0; i <= name.size(); i++) h = (h ^ uint8_t(name.c_str()[i])) * 0x01000193u;
        for (int i = 0; i < 4; i++) h = (h ^ uint8_t(layout >> (8 * i))) * 0x01000193u;
        return h;
    };
    const uint32_t basis = 0x811C9DC5u;
    const uint32_t one = fnv(fnv(basis, "legacy-live", 3), "legacy-one", 0x100);
    const uint32_t two = fnv(fnv(basis, "legacy-live", 3), "legacy-two", 0x200);
    const uint32_t both = fnv(fnv(fnv(basis, "legacy-live", 3), "legacy-one", 0x100), "legacy-two", 0x200);
    EXPECT_EQ(now, fnv(basis, "legacy-live", 3));
    for (uint32_t cookie : {now, one, two, both}) EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(cookie), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(fnv(basis, "legacy-live", 4)), 0);
}

TEST_F(msnp_section, one_observer_callback_is_told_once_per_load) {
    static int calls = 0;
    static uint32_t seen_length = 0;
    auto observer = [](const uint8_t*, uint32_t length) { calls++, seen_length = length; };
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("watch-a", observer), 1);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("watch-b", observer), 1);
    EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("watch-a", observer), 0);
    EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("watch-c", nullptr), 0);
    const uint8_t bytes[5] = {};
    psx_mod_snapshot_notify_loaded(bytes, sizeof bytes);
    EXPECT_EQ(calls, 0);  // no plan yet
    vexlan_test::commit_mod_packages({"watch-a", "watch-b"});
    psx_mod_snapshot_notify_loaded(bytes, sizeof bytes);
    psx_mod_snapshot_notify_loaded(nullptr, 5);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen_length, 5u);
}

// Fills the registry: kept last so no other case in a whole-file run meets a full table.
TEST_F(msnp_section, names_and_capacity_are_checked) {
    const DOZUreSnapshotProvider p = provider_record<0>(1);
    const std::string long_name(97, 'a');
    const struct {
        std::string name;
        int ok;
    } names[] = {{"a.b-c_9", 1}, {".lead", 0}, {"trail.", 0}, {"Cap", 0}, {"sp ace", 0}, {"", 0},
                 {long_name, 0}, {long_name.substr(1), 1}};
    for (const auto& n : names) EXPECT_EQ(psx_mod_register_snapshot_provider(n.name.c_str(), &p), n.ok) << n.name;
    EXPECT_EQ(psx_mod_register_snapshot_provider("a.b-c_9", &p), 0);  // taken by a provider
    EXPECT_EQ(psx_mod_register_snapshot_guard("a.b-c_9", nullptr, 0, nullptr), 0);
    ASSERT_EQ(psx_mod_register_snapshot_guard("cap-guard", nullptr, 0, nullptr), 1);
    EXPECT_EQ(psx_mod_register_snapshot_provider("cap-guard", &p), 0);  // taken by a guard
    EXPECT_EQ(psx_mod_register_snapshot_provider("cap-null", nullptr), 0);
    DOZUreSnapshotProvider zero = p;
    zero.layout_id = 0;
    EXPECT_EQ(psx_mod_register_snapshot_provider("cap-zero", &zero), 0);
    DOZUreSnapshotProvider no_read = p;
    no_read.read = nullptr;
    EXPECT_EQ(psx_mod_register_snapshot_provider("cap-noread", &no_read), 0);
    auto validate = [](const uint8_t*, uint32_t) { return 1; };
    EXPECT_EQ(psx_mod_register_snapshot_guard("cap-half", nullptr, 7, nullptr), 0);
    EXPECT_EQ(psx_mod_register_snapshot_guard("cap-half", nullptr, 0, validate), 0);

    // Eight legacy guards at most; a guard without a legacy layout still registers after that.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(psx_mod_register_snapshot_guard(("cap-legacy" + std::to_string(i)).c_str(), nullptr, 1, validate), 1);
    EXPECT_EQ(psx_mod_register_snapshot_guard("cap-legacy9", nullptr, 1, validate), 0);
    EXPECT_EQ(psx_mod_register_snapshot_guard("cap-plain", nullptr, 0, nullptr), 1);
    int n = 0;
    while (psx_mod_register_snapshot_guard(("cap-fill" + std::to_string(n)).c_str(), nullptr, 0, nullptr)) n++;
    EXPECT_GT(n, 0);
    EXPECT_EQ(psx_mod_register_snapshot_provider("cap-last", &p), 0);  // the 65th entry
}
