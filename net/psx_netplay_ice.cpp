// ICE set-up of a match: which session slot each connection the lobby's waiting room handed over belongs to.
#include <cstdint>

#include "net/psx_netplay_internal.h"

extern "C" {

int psx_ice_hub_map_seats(const int32_t* port_of_slot, int32_t map_valid, int32_t seats, int32_t host_spectates,
                          const int32_t* lobby_seats, int32_t count, int32_t* slots_out, int32_t* error_out) {
    auto fail = [&](int32_t code) {
        if (error_out) *error_out = code;
        return -1;
    };
    if (error_out) *error_out = 0;
    if (!lobby_seats || !slots_out || count < 1 || count > 8 || seats < 2 || seats > 32 || (map_valid && !port_of_slot))
        return fail(1);
    uint64_t taken = 0;
    for (int32_t i = 0; i < count; i++) {
        const int32_t seat = lobby_seats[i];
        if (seat < 0) return fail(2);
        for (int32_t j = 0; j < i; j++)
            if (lobby_seats[j] == seat) return fail(3);
        int32_t slot = -1;
        if (map_valid) {
            for (int32_t k = 1; k < seats && slot < 0; k++)
                if (port_of_slot[k] == seat) slot = k;
        } else {
            // A spectating host holds slot 0 without a pad, so lobby seat 0 plays in slot 1.
            slot = host_spectates ? seat + 1 : seat;
        }
        if (slot < 1 || slot > seats - 1) return fail(2);
        if (taken >> slot & 1) return fail(3);
        taken |= uint64_t(1) << slot;
        slots_out[i] = slot;
    }
    for (int32_t k = 1; k < seats; k++)
        if (!(taken >> k & 1)) return fail(4);
    return 0;
}

const char* psx_ice_hub_map_error_text(int32_t code) {
    switch (code) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
    }
}
}
