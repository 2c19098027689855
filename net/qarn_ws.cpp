#include "net/qarn_ws.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/qarn_platform.h"
#include "net/qarn_sha1.h"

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

int recv_all(int fd, uint8_t* data, size_t n) {
    while (n) {
        const ssize_t got = ::recv(fd, data, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        data += got;
        n -= size_t(got);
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
    uint8_t head[2];
    // Peek first, so a header that has only half arrived is left in the stream for the next call.
    const ssize_t got = ::recv(fd, head, 2, MSG_PEEK);
    if (got == 0) {
        if (closed) *closed = 1;
        return -1;
    }
    if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    if (got < 2) return 0;
    if (recv_all(fd, head, 2) != 0) return -1;
    const int opcode = head[0] & 0x0F;
    uint64_t length = head[1] & 0x7F;
    if (length == 127) return -1;
    if (length == 126) {
        uint8_t ext[2];
        if (recv_all(fd, ext, 2) != 0) return -1;
        length = uint64_t(ext[0]) << 8 | ext[1];
    }
    uint8_t key[4] = {};
    const bool masked = head[1] & 0x80;
    if (masked && recv_all(fd, key, 4) != 0) return -1;
    if (opcode == 8) {
        if (closed) *closed = 1;
        return -1;
    }
    if (opcode == 9) {
        // A ping's payload (at most 125 bytes) is read and dropped so the stream stays aligned.
        uint8_t skip[128];
        if (length > 125 || recv_all(fd, skip, size_t(length)) != 0) return -1;
        return 0;
    }
    if (opcode != 1 || !buf || cap < length + 1) return -1;
    if (recv_all(fd, reinterpret_cast<uint8_t*>(buf), size_t(length)) != 0) return -1;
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
