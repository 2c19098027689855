// What title code asks of the resident packs beside the packs themselves: guest memory ranges checked against a
// digest, and the ring of read events the debug server reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug/debug_server.h"
#include "fake_mod_plugin_services.h"
#include "base/sha256.h"
#include "mods/resident_pack.h"

namespace {

std::string sha256_hex(const std::string& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    char text[65];
    for (int i = 0; i < 32; i++) std::snprintf(text + i * 2, 3, "%02x", digest[i]);
    return text;
}

std::string events(uint64_t lo, uint64_t hi, uint32_t count) {
    std::string buffer(1 << 21, '\0');
    if (!psx_resident_events_json(buffer.data(), int(buffer.size()), lo, hi, count)) return "(refused)";
    return buffer.c_str();
}

}  // namespace

TEST(resident_pack_guest_ranges, the_digest_covers_the_ranges_in_order) {
    // Guest bytes 0x80010000.. are 00 01 02 ... ff, repeated; 300 bytes of one range cross a 256-byte run.
    auto& words = vexlan_fake::plugin_services.guest_words;
    words.clear();
    std::string memory;
    for (uint32_t i = 0; i < 1024; i++) memory += char(i & 0xFF);
    for (uint32_t i = 0; i < 1024; i += 4) {
        uint32_t w;
        std::memcpy(&w, memory.data() + i, 4);
        words[0x80010000u + i] = w;
    }
    const PSXResidentGuestRange two[] = {{0x80010101u, 0x8001022Du}, {0x80010003u, 0x80010007u}};
    const std::string expected = sha256_hex(memory.substr(0x101, 300) + memory.substr(3, 4));
    EXPECT_EQ(psx_resident_guest_ranges_match(two, 2, expected.c_str()), 1);

    std::string upper = expected;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const PSXResidentGuestRange swapped[] = {two[1], two[0]};
    const PSXResidentGuestRange empty_too[] = {two[0], {0x80010040u, 0x80010040u}, two[1]};
    const PSXResidentGuestRange backwards[] = {two[0], {0x80010041u, 0x80010040u}};
    struct Case {
        const char* what;
        const PSXResidentGuestRange* ranges;
        uint32_t count;
        std::string hex;
        int result;
    } cases[] = {
        {"order matters", swapped, 2, expected, 0},
        {"an empty range adds nothing", empty_too, 3, expected, 1},
        {"end below start", backwards, 2, sha256_hex(memory.substr(0x101, 300)), 0},
        {"capital digits", two, 2, upper, 0},
        {"a prefix of the digest", two, 2, expected.substr(0, 63), 0},
        {"no ranges", two, 0, sha256_hex(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_resident_guest_ranges_match(c.ranges, c.count, c.hex.c_str()), c.result) << c.what;
    EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 1, expected.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(two, 2, nullptr), 0);
}

TEST(resident_pack_events, the_ring_keeps_the_newest_events_of_a_frame_range) {
    EXPECT_EQ(events(0, ~0ull, 4096), "{\"total\":0,\"capacity\":8192,\"entries\":[]}");
    s_frame_count = 7;
    psx_resident_record(nullptr, -1, 5, 2048, 1);
    psx_resident_record("", 2, 6, 10, 0);
    psx_resident_record("q\"\x01\\", 3, 7, 11, 42);
    s_frame_count = 9;
    psx_resident_record("read", 4, 8, 12, 1);
    const std::string head = "{\"total\":4,\"capacity\":8192,\"entries\":[";
    const std::string all = events(0, ~0ull, 4096);
    EXPECT_EQ(all.rfind(head, 0), 0u) << all;
    EXPECT_NE(all.find("\"frame\":7,"), std::string::npos);
    // Null and empty operation names show as "?"; control bytes, quotes and backslashes are escaped.
    EXPECT_NE(all.find("\"op\":\"?\",\"file\":-1,\"lba\":5,\"bytes\":2048,\"served\":1},"), std::string::npos) << all;
    EXPECT_NE(all.find("\"op\":\"?\",\"file\":2,\"lba\":6,\"bytes\":10,\"served\":0},"), std::string::npos) << all;
    EXPECT_NE(all.find("\"op\":\"q\\\"\\u0001\\\\\",\"file\":3,\"lba\":7,\"bytes\":11,\"served\":1},"), std::string::npos)
        << all;
    EXPECT_NE(all.find("\"op\":\"read\",\"file\":4,\"lba\":8,\"bytes\":12,\"served\":1}]}"), std::string::npos) << all;

    // The newest two of frame 7, oldest first; nothing of frame 8.
    const std::string frame7 = events(7, 7, 2);
    EXPECT_EQ(frame7.find("\"seq\":0,"), std::string::npos) << frame7;
    EXPECT_LT(frame7.find("\"seq\":1,"), frame7.find("\"seq\":2,")) << frame7;
    EXPECT_EQ(events(8, 8, 4096), head + "]}");

    // A buffer with no room for the terminating zero gets nothing.
    std::string buffer(all.size(), 'x');
    EXPECT_EQ(psx_resident_events_json(buffer.data(), int(buffer.size()), 0, ~0ull, 4096), 0);
    EXPECT_EQ(buffer, std::string(all.size(), 'x'));

    // 8193 events in all: the ring holds the newest 8192, and the first is gone.
    for (int i = 4; i < 8193; i++) psx_resident_record("fill", i, 0, 0, 0);
    const std::string full = events(0, ~0ull, 10000);
    EXPECT_EQ(full.rfind("{\"total\":8193,\"capacity\":8192,\"entries\":[{\"seq\":1,", 0), 0u) << full.substr(0, 80);
    size_t entries = 0;
    for (size_t at = full.find("{\"seq\":"); at != std::string::npos; at = full.find("{\"seq\":", at + 1)) entries++;
    EXPECT_EQ(entries, 8192u);
}
