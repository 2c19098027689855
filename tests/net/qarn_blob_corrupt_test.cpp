// A blob whose copy arrives damaged: the host's chunks reach the guest through a forwarder on loopback that spoils
// the first chunk's bytes (and seals the datagram again, so only the blob's own checksum can tell). The receiver
// acknowledges the whole blob only once it matches, the sender starts again on hearing it did not, and after the
// last permitted copy both sides report the transfer failed instead of waiting for ever.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/netplay_exit_reason.h"
#include "net/qarn_session.h"
#include "net/transport/qarn_protocol.h"
#include "session_fixture.h"

namespace {

using nettest::Match;

// Forwards between the guest and the host; the host's STATE_CHUNK at offset 0 has its first byte flipped while
// `spoil_left` is above 0.
struct Forwarder {
    int sock = -1;
    sockaddr_in host{}, guest{};
    bool guest_known = false;
    int spoil_left = 0;
    int spoiled = 0, chunks = 0;

    explicit Forwarder(uint16_t host_port) {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at);
        fcntl(sock, F_SETFL, O_NONBLOCK);
        host = at;
        host.sin_port = htons(host_port);
    }
    ~Forwarder() { close(sock); }
    uint16_t port() const {
        sockaddr_in at{};
        socklen_t size = sizeof at;
        getsockname(sock, reinterpret_cast<sockaddr*>(&at), &size);
        return ntohs(at.sin_port);
    }
    void pump() {
        uint8_t buf[QARN_DATAGRAM_MAX + 64];
        for (;;) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0) return;
            const bool from_host = from.sin_port == host.sin_port;
            if (!from_host) guest = from, guest_known = true;
            if (from_host && !guest_known) continue;
            if (from_host && n > 30 && (buf[4] | buf[5] << 8) == QARN_MSG_STATE_CHUNK) {
                chunks++;
                const uint32_t offset = uint32_t(buf[18]) | uint32_t(buf[19]) << 8 | uint32_t(buf[20]) << 16 |
                                        uint32_t(buf[21]) << 24;
                if (offset == 0 && spoil_left > 0) {
                    spoil_left--;
                    spoiled++;
                    buf[26] ^= 0x5A;
                    const uint32_t trailer = qarn_proto_checksum(buf, size_t(n) - 4);
                    std::memcpy(buf + n - 4, &trailer, 4);  // little-endian, as the sender wrote it
                }
            }
            const sockaddr_in& to = from_host ? guest : host;
            sendto(sock, buf, size_t(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
};

std::vector<uint8_t> blob_of(uint32_t size) {
    std::vector<uint8_t> v(size);
    for (uint32_t i = 0; i < size; i++) v[i] = uint8_t(i * 31 + 7);
    return v;
}

TEST(netplay_blob_corrupt, damaged_copies_are_sent_again_until_one_matches_or_the_transfer_fails) {
    const struct {
        int damaged;    // copies of the first chunk the forwarder spoils
        bool arrives;   // the guest ends with the intact blob
    } cases[] = {
        {1, true},
        {3, true},     // the last permitted try is good
        {1000, false},  // every copy damaged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damaged);
        Match m(2);
        QarnSession* host = m.host();
        QarnSession* guest = m.peers[1]->session;
        ASSERT_EQ(qarn_session_start_lan(host, "127.0.0.1:0", ""), 0);
        Forwarder fwd(uint16_t(qarn_session_local_port(host)));
        ASSERT_EQ(qarn_session_start_lan(guest, "127.0.0.1:0", nettest::loopback(fwd.port()).c_str()), 0);
        auto round = [&] {
            fwd.pump();
            m.round(2);
        };
        for (int i = 0; i < 2000 && !m.all_running(); i++) round();
        ASSERT_TRUE(m.all_running());

        const std::vector<uint8_t> blob = blob_of(3000);  // three chunks
        fwd.spoil_left = c.damaged;
        ASSERT_EQ(qarn_session_state_begin(host, 2, 0, blob.data(), uint32_t(blob.size())), 0);
        std::vector<uint8_t> got;
        bool host_done_first = false;
        int host_failed = 0, guest_failed = 0, host_slot = -1, guest_slot = -1;
        for (int i = 0; i < 3000 && got.empty() && !(host_failed && guest_failed); i++) {
            round();
            const uint8_t* data = nullptr;
            uint32_t size = 0;
            // The host must not be done before the guest holds a good copy.
            const bool host_done = qarn_session_state_busy(host) == 0;
            if (qarn_session_state_take_ready(guest, nullptr, nullptr, &data, &size)) {
                got.assign(data, data + size);
            } else if (host_done) {
                host_done_first = true;
            }
            host_failed = qarn_session_state_failed(host, &host_slot);
            guest_failed = qarn_session_state_failed(guest, &guest_slot);
        }
        EXPECT_FALSE(host_done_first);
        if (c.arrives) {
            EXPECT_EQ(got, blob);
            EXPECT_EQ(fwd.spoiled, c.damaged);
            EXPECT_EQ(host_failed + guest_failed, 0);
            for (int i = 0; i < 200 && qarn_session_state_busy(host); i++) round();
            EXPECT_EQ(qarn_session_state_busy(host), 0) << "the host hears the good copy's acknowledgement";
            continue;
        }
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(fwd.spoiled, 4) << "one first copy and three more";
        ASSERT_EQ(host_failed, 1);
        ASSERT_EQ(guest_failed, 1);
        EXPECT_EQ(host_slot, 1);
        EXPECT_EQ(guest_slot, 0);
        // The sender stops: no more chunks go out, and the failure stays until the transfer is finished.
        const int chunks = fwd.chunks;
        for (int i = 0; i < 100; i++) round();
        EXPECT_EQ(fwd.chunks, chunks);
        EXPECT_EQ(qarn_session_state_failed(host, nullptr), 1);
        EXPECT_EQ(qarn_session_state_take_ready(guest, nullptr, nullptr, nullptr, nullptr), 0);
        qarn_session_state_finish_from(host, -1, 0);
        qarn_session_state_finish_from(guest, -1, 0);
        EXPECT_EQ(qarn_session_state_failed(host, nullptr), 0);
        EXPECT_EQ(qarn_session_state_failed(guest, nullptr), 0);
        EXPECT_EQ(qarn_session_state_busy(guest), 0);
    }
    // The match that waited for it ends with words for the player.
    const char* text = netplay_exit_reason_text("netplay_blob_corrupt");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).rfind("The match ended: ", 0), 0u);
}

}  // namespace
