#include "net/transport/qarn_ws.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/sha1.h"
#include "net/transport/qarn_platform.h"

namespace {

int send_all(int fd, const uint8_t* data, size_t n) {
    while (n) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return -1;
        data += sent;
        n -= size_t(sent);
    }
    return 0;
}

// Peeks at up to `want` bytes without consuming them (what has arrived so far; a blocking socket waits for the first).
ssize_t peek(int fd, uint8_t* data, size_t want) {
    for (;;) {
        const ssize_t got = ::recv(fd, data, want, MSG_PEEK);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// Reads exactly n bytes of a frame whose header has been taken. On a non-blocking socket the rest of the frame is
// waited for (a peer sends its frames whole); a peer that stalls mid-frame for kStallMs breaks the connection.
constexpr int kStallMs = 5000;
int recv_wait_all(int fd, uint8_t* data, size_t n) {
    while (n) {
        const ssize_t got = ::recv(fd, data, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kStallMs) <= 0) return -1;
            continue;
        }
        if (got <= 0) return -1;
        data += got;
        n -= size_t(got);
    }
    return 0;
}

int discard(int fd, size_t n) {
    uint8_t scratch[1024];
    while (n) {
        const size_t part = n < sizeof scratch ? n : sizeof scratch;
        if (recv_wait_all(fd, scratch, part) != 0) return -1;
        n -= part;
    }
    return 0;
}

}  // namespace

int qarn_ws_write_text(int fd, const char* text, int mask) {
    if (!text) return -1;
    const size_t n = std::strlen(text);
    if (n > 65535) return -1;
    uint8_t header[8];
    size_t h = 0;
    header[h++] = 0x81;
    const uint8_t mask_bit = mask ? 0x80 : 0;
    if (n <= 125) {
        header[h++] = uint8_t(n) | mask_bit;
    } else {
        header[h++] = 126 | mask_bit;
        header[h++] = uint8_t(n >> 8);
        header[h++] = uint8_t(n);
    }
    std::vector<uint8_t> payload(text, text + n);
    if (mask) {
        // The masking key must be unpredictable to anything on the path, so it comes from the system's random source.
        uint8_t key[4];
        if (qarn_os_random_bytes(key, sizeof key) != 0) return -1;
        std::memcpy(header + h, key, 4);
        h += 4;
        for (size_t i = 0; i < n; i++) payload[i] ^= key[i % 4];
    }
    if (send_all(fd, header, h) != 0) return -1;
    return n ? send_all(fd, payload.data(), n) : 0;
}

int qarn_ws_read_text(int fd, char* buf, size_t cap, int* closed) {
    if (closed) *closed = 0;
    // The header is looked at whole before any of it is taken, so a frame that arrives in pieces stays in the stream
    // for the next call.
    uint8_t head[8];
    ssize_t got = peek(fd, head, 2);
    if (got == 0) {
        if (closed) *closed = 1;
        return -1;
    }
    if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    if (got < 2) return 0;
    const int opcode = head[0] & 0x0F;
    uint64_t length = head[1] & 0x7F;
    if (length == 127) {
        // 64-bit lengths are not spoken here; the connection cannot be read any further.
        recv_wait_all(fd, head, 2);
        return -1;
    }
    const bool masked = head[1] & 0x80;
    const size_t header = 2 + (length == 126 ? 2 : 0) + (masked ? 4 : 0);
    got = peek(fd, head, header);
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (got < ssize_t(header)) return 0;
    if (recv_wait_all(fd, head, header) != 0) return -1;
    if (length == 126) length = uint64_t(head[2]) << 8 | head[3];
    uint8_t key[4] = {};
    if (masked) std::memcpy(key, head + header - 4, 4);

    // From here the header is consumed: the payload is always taken whole, whatever the frame is, so the next call
    // starts at a frame boundary.
    const bool text = opcode == 1 && buf && cap >= length + 1;
    if (!text) {
        if (discard(fd, size_t(length)) != 0) return -1;
        if (opcode == 8) {
            if (closed) *closed = 1;
            return -1;
        }
        return opcode == 9 ? 0 : -1;
    }
    if (recv_wait_all(fd, reinterpret_cast<uint8_t*>(buf), size_t(length)) != 0) return -1;
    if (masked)
        for (uint64_t i = 0; i < length; i++) buf[i] = char(uint8_t(buf[i]) ^ key[i % 4]);
    buf[length] = 0;
    return int(length);
}

int qarn_ws_accept_key(const char* key, char* out) {
    if (!key || !out) return -1;
    const std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    if (joined.size() > 127) return -1;
    uint8_t digest[20];
    qarn_sha1(joined.data(), joined.size(), digest);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    for (size_t i = 0; i < 20; i += 3) {
        const uint32_t v = uint32_t(digest[i]) << 16 | (i + 1 < 20 ? uint32_t(digest[i + 1]) << 8 : 0) |
                           (i + 2 < 20 ? digest[i + 2] : 0);
        out[o++] = alphabet[(v >> 18) & 63];
        out[o++] = alphabet[(v >> 12) & 63];
        out[o++] = i + 1 < 20 ? alphabet[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < 20 ? alphabet[v & 63] : '=';
    }
    out[o] = 0;
    return 0;
}
