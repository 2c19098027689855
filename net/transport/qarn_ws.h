// Minimal WebSocket text framing (RFC 6455) over a TCP socket the caller owns, and the handshake's accept value.
#pragma once

#include <cstddef>

// Sends the text as one text frame; `mask` masks the payload as a client must. 0, or -1 (texts above 65535 bytes are
// refused before anything is sent).
int qarn_ws_write_text(int fd, const char* text, int mask);
// Reads one text frame: its payload length (NUL-terminated in `buf`), 0 when no frame is ready, -1 on failure or a
// close; *closed is 1 when the peer closed or sent a close frame.
int qarn_ws_read_text(int fd, char* buf, size_t cap, int* closed);
// The 28-character Sec-WebSocket-Accept value of a handshake key (out holds 29 bytes).
int qarn_ws_accept_key(const char* key, char* out);
