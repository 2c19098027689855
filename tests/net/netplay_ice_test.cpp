// Seating the connections the lobby's waiting room handed over: each lobby seat must land in exactly one session
// slot, and every guest slot must have a connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
int psx_ice_hub_map_seats(const int32_t* port_of_slot, int32_t map_valid, int32_t seats, int32_t host_spectates,
                          const int32_t* lobby_seats, int32_t count, int32_t* slots_out, int32_t* error_out);
const char* psx_ice_hub_map_error_text(int32_t code);
}

namespace {

TEST(netplay_ice_hub, lobby_seats_to_session_slots) {
    const int32_t map[6] = {-1, 1, 0, 2, -1, -1};
    struct Case {
        const char* name;
        bool use_map;
        int32_t seats, spectates;
        std::vector<int32_t> lobby;
        int32_t error;
        std::vector<int32_t> slots;
    } cases[] = {
        {"two players", false, 2, 0, {1}, 0, {1}},
        {"spectating host", false, 3, 1, {0, 1}, 0, {1, 2}},
        {"seat past the session", false, 3, 1, {0, 2}, 2, {}},
        {"same seat twice", false, 3, 0, {1, 1}, 3, {}},
        {"a slot without connection", false, 4, 0, {1, 2}, 4, {}},
        {"negative seat", false, 2, 0, {-1}, 2, {}},
        {"map by port", true, 4, 0, {0, 2, 1}, 0, {2, 3, 1}},
        {"port nobody plays", true, 4, 0, {0, 2, 3}, 2, {}},
        {"too many", false, 2, 0, std::vector<int32_t>(9, 1), 1, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> slots(c.lobby.size(), -7);
        int32_t error = -9;
        const int result = psx_ice_hub_map_seats(map, c.use_map, c.seats, c.spectates, c.lobby.data(),
                                                 int32_t(c.lobby.size()), slots.data(), &error);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(result, c.error ? -1 : 0) << c.name;
        if (!c.error) {
            EXPECT_EQ(slots, c.slots) << c.name;
        }
    }
    int32_t slot = 0, error = 0;
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 2, 0, &slot, 1, &slot, &error), -1);
    EXPECT_EQ(error, 1);
    EXPECT_STREQ(psx_ice_hub_map_error_text(3), "two connections for one seat");
    EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
    EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
}

}  // namespace
