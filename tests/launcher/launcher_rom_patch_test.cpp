#include "launcher/launcher_rom_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The result of an apply: whether it was taken, and the image.
struct Applied {
    bool ok;
    Bytes image;
};

Applied apply_patch(const Bytes& source, const Bytes& patch) {
    uint8_t* out = nullptr;
    size_t size = 0;
    const int ok = rom_patch_apply(source.empty() ? nullptr : source.data(), source.size(), patch.data(), patch.size(),
                                   &out, &size);
    Applied result{ok == 1, ok ? Bytes(out, out + size) : Bytes{}};
    if (!ok) {
        EXPECT_EQ(out, nullptr);
    }
    std::free(out);
    return result;
}

Bytes bps_number(uint64_t value) {
    Bytes out;
    for (;;) {
        const uint8_t low = value & 0x7F;
        value >>= 7;
        if (!value) {
            out.push_back(low | 0x80);
            return out;
        }
        out.push_back(low);
        value--;
    }
}

void put_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// "BPS1", sizes, no metadata, the actions, and a footer with the right checksums unless told otherwise.
Bytes bps(const Bytes& source, const Bytes& target, uint64_t declared_source, const Bytes& actions,
          bool right_source_crc = true) {
    Bytes p = cat({text("BPS1"), bps_number(declared_source), bps_number(target.size()), bps_number(0), actions});
    put_le32(p, right_source_crc ? crc32_compute(source.data(), source.size()) : 0x12345678);
    put_le32(p, crc32_compute(target.data(), target.size()));
    put_le32(p, crc32_compute(p.data(), p.size()));
    return p;
}

Bytes action(uint64_t length, int mode) { return bps_number((length - 1) << 2 | uint64_t(mode)); }

TEST(rom_patch, ips_records_runs_and_terminators) {
    const Bytes src16(16, 0xAA);
    Bytes grown(0x104, 0);
    std::copy(src16.begin(), src16.end(), grown.begin());
    grown[0x100] = 1, grown[0x101] = 2, grown[0x102] = 3, grown[0x103] = 4;
    Bytes run_past(0x20, 0);
    std::copy(src16.begin(), src16.end(), run_past.begin());

    const struct {
        const char* name;
        Bytes source, patch;
        bool ok;
        Bytes image;
    } cases[] = {
        {"header then EOF is a copy", src16, text("PATCHEOF"), true, src16},
        {"header alone fails", src16, text("PATCH"), false, {}},
        {"one record without EOF", src16, cat({text("PATCH"), {0, 0, 1, 0, 1, 0x55}}), true,
         cat({{0xAA, 0x55}, Bytes(14, 0xAA)})},
        {"record past the end zero-fills", src16, cat({text("PATCH"), {0, 1, 0, 0, 4, 1, 2, 3, 4}, text("EOF")}), true,
         grown},
        {"empty run inside changes nothing", src16, cat({text("PATCH"), {0, 0, 2, 0, 0, 0, 0, 0x77}, text("EOF")}),
         true, src16},
        {"empty run past the end extends with zeros", src16,
         cat({text("PATCH"), {0, 0, 0x20, 0, 0, 0, 0, 0x77}, text("EOF")}), true, run_past},
        {"run fills", src16, cat({text("PATCH"), {0, 0, 0, 0, 0, 0, 3, 0x11}, text("EOF")}), true,
         cat({{0x11, 0x11, 0x11}, Bytes(13, 0xAA)})},
        {"truncated record data", src16, cat({text("PATCH"), {0, 0, 0, 0, 4, 1, 2}}), false, {}},
        {"truncated size field", src16, cat({text("PATCH"), {0, 0, 0, 0}}), false, {}},
        {"trailing bytes after EOF are ignored", src16, cat({text("PATCHEOF"), {0, 0, 4}}), true, src16},
        {"empty source", {}, cat({text("PATCH"), {0, 0, 0, 0, 2, 9, 8}, text("EOF")}), true, {9, 8}},
        {"IPS32 ends at EEOF", {}, cat({text("IPS32"), {0, 0, 0, 1, 0, 1, 7}, text("EEOF")}), true, {0, 7}},
        {"unknown header", src16, text("XPATCHEOF"), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Applied a = apply_patch(c.source, c.patch);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.image, c.image);
    }
    // IPS32 reaches past 16 MiB, and "EOF" there is the start of an offset, not the end.
    uint8_t* out = nullptr;
    size_t size = 0;
    const Bytes far = cat({text("IPS32"), {0x01, 0x00, 0x00, 0x00, 0, 1, 0x5A}, text("EEOF")});
    ASSERT_EQ(ips_apply(nullptr, 0, far.data(), far.size(), &out, &size), 1);
    EXPECT_EQ(size, 0x1000001u);
    EXPECT_EQ(out[0x1000000], 0x5A);
    std::free(out);
    EXPECT_FALSE(apply_patch({}, cat({text("IPS32"), text("EOF"), {0}})).ok);
    // An output past 1 GiB is refused instead of allocated.
    EXPECT_FALSE(apply_patch({}, cat({text("IPS32"), {0xFF, 0xFF, 0xFF, 0x00, 0, 1, 1}, text("EEOF")})).ok);
}

// A patch cut short is refused before anything is allocated for its records, however far they reach: this 21-byte
// IPS32 patch once had a 151 MB image zero-filled before its second record turned out to be cut short.
TEST(rom_patch, ips_cut_short_allocates_nothing_for_far_records) {
    const Bytes cut = cat({text("IPS32"), {0x08, 0xFF, 0x6B, 0x2C, 0, 0, 0x60, 0xDF, 0x00}, {0, 0, 0, 0x0D, 0xFF, 0xFF, 4}});
    Applied applied{};
    const int64_t largest = vexlan_test::largest_allocation_during([&] { applied = apply_patch(Bytes(252, 1), cut); });
    EXPECT_FALSE(applied.ok);
    EXPECT_LT(largest, int64_t(1) << 20) << "bytes allocated for a refused patch";
}

TEST(rom_patch, bps_checks_and_actions) {
    const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes target = {1, 2, 3, 4, 9, 9, 9, 9, 7, 8, 7, 8};
    // Source read 4, target read 1 (9), target copy 3 from the 9 (repeats it), source copy 2 from 6, target copy 2
    // from 8 (the cursor stood at 7 after the first target copy).
    const Bytes actions = cat({action(4, 0), action(1, 1), {9}, action(3, 3), bps_number(4 << 1), action(2, 2),
                               bps_number(6 << 1), action(2, 3), bps_number(1 << 1)});
    const Applied good = apply_patch(source, bps(source, target, source.size(), actions));
    ASSERT_TRUE(good.ok);
    EXPECT_EQ(good.image, target);

    const struct {
        const char* name;
        Bytes patch;
    } refused[] = {
        {"wrong source checksum", bps(source, target, source.size(), actions, false)},
        {"declared source size differs", bps(source, target, source.size() + 1, actions)},
        {"target copy at the current position",
         bps(source, {1, 1}, source.size(), cat({action(1, 0), action(1, 3), bps_number(1 << 1)}))},
        {"target read into the footer", bps(source, {1, 2}, source.size(), cat({action(2, 1), {1}}))},
        {"source copy before the start", bps(source, {1}, source.size(), cat({action(1, 2), bps_number(1 << 1 | 1)}))},
        {"actions longer than the target", bps(source, {1}, source.size(), cat({action(2, 0)}))},
        {"bytes left before the footer", bps(source, {1}, source.size(), cat({action(1, 0), {0}}))},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(apply_patch(source, c.patch).ok);
    }
    Bytes corrupt = bps(source, target, source.size(), actions);
    corrupt[5] ^= 1;
    EXPECT_FALSE(apply_patch(source, corrupt).ok);
    // A target copy one byte back repeats that byte for the whole length.
    const Bytes repeated = {3, 3, 3, 3, 3};
    EXPECT_EQ(apply_patch(source, bps(source, repeated, source.size(), cat({action(1, 1), {3}, action(4, 3), bps_number(0)})))
                  .image,
              repeated);
}

TEST(rom_patch, format_detection) {
    const struct {
        std::string data;
        int kind;
    } cases[] = {{"PATCH", 1}, {"PATC", 0}, {"IPS32", 2}, {"BPS1", 3}, {"BPS", 0}, {"UPS1xx", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.kind) << c.data;
    EXPECT_EQ(ips_detect_format(nullptr, 10), 0);
}

}  // namespace
