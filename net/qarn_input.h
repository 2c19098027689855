// The records in which one player's input travels through netplay: the wire record the session exchanges and the
// decoded frame the input history keeps. Neither knows what the payload means to the game.
#pragma once

#include <cstdint>

constexpr int QARN_MAX_SLOTS = 8;
constexpr int QARN_INPUT_PAYLOAD_MAX = 32;

// One slot's input for one tick as the session exchanges it. Bytes beyond `length` are zero.
struct QarnWireInput {
    uint32_t tick;
    uint16_t length;
    uint8_t payload[QARN_INPUT_PAYLOAD_MAX];
    uint8_t valid;
};

// The decoded, game-independent form of one slot's input for one tick.
struct QarnInputFrame {
    uint32_t tick;
    uint16_t buttons;  // active low: 0xFFFF is nothing pressed
    int8_t stick_x;    // first stick byte - 128
    int8_t stick_y;    // second stick byte - 128
    uint8_t predicted;
    uint8_t valid;
    uint8_t pad_kind;
    uint8_t aux1;
    uint8_t aux2;
};
