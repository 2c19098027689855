// WebSocket text frames over a socket pair, the handshake accept value, and SHA-1 against the published vectors.
#include "net/transport/qarn_ws.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/sha1.h"

namespace {

std::string hex(const uint8_t* d, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

TEST(sha1, published_vectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        uint8_t d[20];
        qarn_sha1(c.input.data(), c.input.size(), d);
        EXPECT_EQ(hex(d, 20), c.digest) << c.input.size();
    }
}

struct Pair {
    int fd[2];
    Pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~Pair() {
        close(fd[0]);
        close(fd[1]);
    }
    std::vector<uint8_t> take() {
        std::vector<uint8_t> out(70000);
        const ssize_t n = recv(fd[1], out.data(), out.size(), MSG_DONTWAIT);
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }
};

TEST(websocket_frame, header_forms) {
    struct Case {
        size_t length;
        int mask;
        size_t header;  // 0: refused
    };
    const Case cases[] = {{0, 0, 2}, {125, 0, 2}, {125, 1, 6}, {126, 0, 4}, {126, 1, 8}, {65535, 0, 4}, {65536, 0, 0}};
    for (const Case& c : cases) {
        Pair p;
        const std::string text(c.length, 'x');
        const int rc = qarn_ws_write_text(p.fd[0], text.c_str(), c.mask);
        if (!c.header) {
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(p.take().empty());
            continue;
        }
        ASSERT_EQ(rc, 0) << c.length;
        std::vector<uint8_t> frame;
        while (frame.size() < c.header + c.length) {
            auto more = p.take();
            ASSERT_FALSE(more.empty());
            frame.insert(frame.end(), more.begin(), more.end());
        }
        ASSERT_EQ(frame.size(), c.header + c.length) << c.length;
        EXPECT_EQ(frame[0], 0x81);
        EXPECT_EQ((frame[1] & 0x80) != 0, c.mask != 0);
        if (c.length >= 126) { EXPECT_EQ(size_t(frame[2]) << 8 | frame[3], c.length); }
        if (c.mask && c.length) {
            const uint8_t* key = &frame[c.header - 4];
            for (size_t i = 0; i < c.length; i++) ASSERT_EQ(frame[c.header + i] ^ key[i % 4], 'x');
        }
    }
}

TEST(websocket_frame, reading_frames) {
    Pair p;
    char buf[256];
    int closed = 7;
    // Nothing yet on a non-blocking read end.
    EXPECT_EQ(recv(p.fd[1], buf, 1, MSG_DONTWAIT | MSG_PEEK), -1);
    ASSERT_EQ(qarn_ws_write_text(p.fd[0], "{\"op\":\"hello\"}", 1), 0);
    EXPECT_EQ(qarn_ws_read_text(p.fd[1], buf, sizeof buf, &closed), 14);
    EXPECT_STREQ(buf, "{\"op\":\"hello\"}");
    EXPECT_EQ(closed, 0);

    ASSERT_EQ(qarn_ws_write_text(p.fd[0], "", 0), 0);
    EXPECT_EQ(qarn_ws_read_text(p.fd[1], buf, sizeof buf, &closed), 0);

    ASSERT_EQ(qarn_ws_write_text(p.fd[0], "0123456789", 0), 0);
    EXPECT_EQ(qarn_ws_read_text(p.fd[1], buf, 10, &closed), -1);  // no room for the terminator

    Pair q;
    const uint8_t ping[] = {0x89, 0x02, 'h', 'i', 0x81, 0x02, 'o', 'k'};
    send(q.fd[0], ping, sizeof ping, 0);
    EXPECT_EQ(qarn_ws_read_text(q.fd[1], buf, sizeof buf, &closed), 0);  // the ping is skipped whole
    EXPECT_EQ(qarn_ws_read_text(q.fd[1], buf, sizeof buf, &closed), 2);
    EXPECT_STREQ(buf, "ok");
    const uint8_t half[] = {0x81};
    send(q.fd[0], half, 1, 0);
    EXPECT_EQ(qarn_ws_read_text(q.fd[1], buf, sizeof buf, &closed), 0);  // half a header waits
    const uint8_t rest[] = {0x01, 'z'};
    send(q.fd[0], rest, 2, 0);
    EXPECT_EQ(qarn_ws_read_text(q.fd[1], buf, sizeof buf, &closed), 1);
    const uint8_t huge[] = {0x81, 127};
    send(q.fd[0], huge, 2, 0);
    EXPECT_EQ(qarn_ws_read_text(q.fd[1], buf, sizeof buf, &closed), -1);
    const uint8_t close_frame[] = {0x88, 0x00};
    send(q.fd[0], close_frame, 2, 0);
    EXPECT_EQ(qarn_ws_read_text(q.fd[1], buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 1);
    Pair r;
    shutdown(r.fd[0], SHUT_WR);
    EXPECT_EQ(qarn_ws_read_text(r.fd[1], buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 1);
}

// Whatever arrives (a header in pieces, a frame the reader does not take, a frame too big for the buffer, a payload
// that trails its header), the next call starts at a frame boundary.
TEST(websocket_frame, reader_keeps_its_place) {
    Pair p;
    char buf[16];
    int closed = 0;
    auto send_bytes = [&](std::vector<uint8_t> bytes) { send(p.fd[0], bytes.data(), bytes.size(), 0); };
    auto expect_ok_next = [&](const char* what) {
        send_bytes({0x81, 0x02, 'o', 'k'});
        EXPECT_EQ(qarn_ws_read_text(p.fd[1], buf, sizeof buf, &closed), 2) << what;
        EXPECT_STREQ(buf, "ok") << what;
    };
    // A masked frame with a 16-bit length whose header arrives a byte at a time.
    std::vector<uint8_t> frame = {0x81, 0xFE, 0x00, 0x03, 1, 2, 3, 4};
    for (char c : std::string("abc")) frame.push_back(uint8_t(c ^ frame[4 + frame.size() % 4]));
    for (size_t i = 0; i < 7; i++) {
        send_bytes({frame[i]});
        EXPECT_EQ(qarn_ws_read_text(p.fd[1], buf, sizeof buf, &closed), 0) << "after header byte " << i;
    }
    send_bytes(std::vector<uint8_t>(frame.begin() + 7, frame.end()));
    EXPECT_EQ(qarn_ws_read_text(p.fd[1], buf, sizeof buf, &closed), 3);
    EXPECT_STREQ(buf, "abc");

    const struct {
        const char* what;
        std::vector<uint8_t> frame;
        int result;
    } cases[] = {
        {"binary", {0x82, 0x03, 'x', 'y', 'z'}, -1},
        {"pong", {0x8A, 0x02, 'p', 'o'}, -1},
        {"continuation", {0x00, 0x01, 'c'}, -1},
        {"ping with payload", {0x89, 0x03, 'p', 'i', 'n'}, 0},
        {"text too big for the buffer", {0x81, 0x10, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                                         'a', 'a', 'a'}, -1},
    };
    for (const auto& c : cases) {
        send_bytes(c.frame);
        EXPECT_EQ(qarn_ws_read_text(p.fd[1], buf, sizeof buf, &closed), c.result) << c.what;
        EXPECT_EQ(closed, 0) << c.what;
        expect_ok_next(c.what);
    }

    // A payload that trails its header on a non-blocking socket is waited for, not misread as the next header.
    const int flags = fcntl(p.fd[1], F_GETFL);
    fcntl(p.fd[1], F_SETFL, flags | O_NONBLOCK);
    send_bytes({0x81, 0x04, 'w', 'a'});
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send_bytes({'i', 't'});
    });
    EXPECT_EQ(qarn_ws_read_text(p.fd[1], buf, sizeof buf, &closed), 4);
    late.join();
    EXPECT_STREQ(buf, "wait");
    EXPECT_EQ(qarn_ws_read_text(p.fd[1], buf, sizeof buf, &closed), 0);  // nothing more
    expect_ok_next("non-blocking");
}

TEST(websocket_frame, accept_key) {
    char out[29];
    ASSERT_EQ(qarn_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
    EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(qarn_ws_accept_key(nullptr, out), -1);
    EXPECT_EQ(qarn_ws_accept_key(std::string(100, 'k').c_str(), out), -1);
}

}  // namespace
