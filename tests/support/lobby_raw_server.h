// The server side of one lobby connection played by a test byte by byte: it accepts the client, reads its upgrade
// request, sends raw bytes (frames made with server_frame) and reads back the client's masked text frames.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/lobby/psx_lobby_client.h"
#include "net/transport/qarn_platform.h"

// Pumps the lobby client until the condition holds; false when 20 s pass first (a broken client, never a slow
// machine).
inline bool lobby_pump_until(const std::function<bool()>& done) {
    const uint64_t give_up = qarn_os_monotonic_ms() + 20000;
    while (!done()) {
        if (qarn_os_monotonic_ms() > give_up) return false;
        psx_lobby_pump();
        qarn_os_sleep_micros(2000);
    }
    return true;
}

inline std::string server_frame(const std::string& text, int opcode = 1, bool masked = false);

// The server side of one connection, written by hand.
struct RawServer {
    int listener = -1;
    int conn = -1;
    int port = 0;
    RawServer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawServer() {
        if (conn >= 0) ::close(conn);
        ::close(listener);
    }
    bool accept_client() {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) return false;
        conn = ::accept(listener, nullptr, nullptr);
        return conn >= 0;
    }
    std::string read_request() {
        std::string got;
        char c;
        while (got.find("\r\n\r\n") == std::string::npos) {
            pollfd p{conn, POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1 || ::recv(conn, &c, 1, 0) != 1) break;
            got += c;
        }
        return got;
    }
    // Returns once the client's end holds every byte (all acknowledged), so the next pump sees exactly this send.
    void send_raw(const std::string& bytes) const {
        ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        const uint64_t give_up = qarn_os_monotonic_ms() + 20000;
        int unacked = 1;
        while (ioctl(conn, SIOCOUTQ, &unacked) == 0 && unacked > 0 && qarn_os_monotonic_ms() < give_up)
            qarn_os_sleep_micros(1000);
    }
    static bool frames_complete(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            if (bytes.size() - at < 2) return false;
            size_t length = uint8_t(bytes[at + 1]) & 0x7F, header = 2;
            if (length == 126) {
                if (bytes.size() - at < 4) return false;
                length = size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
                header = 4;
            }
            at += header + 4 + length;
        }
        return at == bytes.size();
    }
    // The client's masked text frames waiting on the connection.
    std::vector<std::string> client_texts() const {
        std::string bytes;
        char buf[65536];
        // Whatever is waiting, and then the rest of a frame that has begun (its pieces may trail by a moment).
        for (;;) {
            pollfd p{conn, POLLIN, 0};
            if (::poll(&p, 1, frames_complete(bytes) ? 0 : 20000) != 1) break;
            const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            bytes.append(buf, size_t(n));
        }
        std::vector<std::string> texts;
        size_t at = 0;
        while (at + 6 <= bytes.size()) {
            size_t length = uint8_t(bytes[at + 1]) & 0x7F, header = 2;
            if (length == 126) length = size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]), header = 4;
            if (at + header + 4 + length > bytes.size()) break;
            EXPECT_TRUE(uint8_t(bytes[at + 1]) & 0x80) << "client frames are masked";
            const char* mask = &bytes[at + header];
            std::string text;
            for (size_t i = 0; i < length; ++i) text += char(bytes[at + header + 4 + i] ^ mask[i % 4]);
            texts.push_back(text);
            at += header + 4 + length;
        }
        return texts;
    }
    // Connects the lobby client to this server through the server's welcome as player_id, with nothing left unread.
    void connect_client(const char* player_id) {
        ASSERT_EQ(psx_lobby_connect(("ws://127.0.0.1:" + std::to_string(port) + "/").c_str()), 0);
        ASSERT_TRUE(accept_client());
        read_request();
        ASSERT_TRUE(lobby_pump_until([] { return psx_lobby_connected() == 1; }));
        send_raw("HTTP/1.1 101 Switching Protocols\r\n\r\n" +
                 server_frame(std::string("{\"op\":\"welcome\",\"player_id\":\"") + player_id + "\"}"));
        ASSERT_TRUE(lobby_pump_until([] { return psx_lobby_player_id()[0] != 0; }));
        psx_lobby_pump();
        client_texts();
    }
};

inline std::string server_frame(const std::string& text, int opcode, bool masked) {
    std::string f(1, char(0x80 | opcode));
    const char mask_bit = masked ? char(0x80) : 0;
    if (text.size() < 126) {
        f += char(mask_bit | char(text.size()));
    } else {
        f += char(mask_bit | 126);
        f += char(text.size() >> 8);
        f += char(text.size() & 0xFF);
    }
    if (masked) f += std::string(4, '\0');  // a zero key leaves the payload readable, so only the flag is wrong
    return f + text;
}
