// SHA-1 (FIPS 180-4), for the WebSocket handshake's accept value.
#pragma once

#include <cstddef>
#include <cstdint>

void qarn_sha1(const void* data, size_t length, uint8_t digest[20]);
