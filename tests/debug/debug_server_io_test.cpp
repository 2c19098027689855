// The debug server's I/O thread against awkward clients: one that does not read its reply, one that connects and
// says nothing, and one that gave up waiting. The test thread is the emulation thread and polls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bus_fixture.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug_client.h"
#include "runtime/bus/memory.h"

namespace {

using Clock = std::chrono::steady_clock;
using vexlan_test::connect_to;
using vexlan_test::exchange;

const std::string kBusy = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

class debug_server_io : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        port_ = vexlan_test::start_debug_server();
    }
    void TearDown() override {
        debug_io_set_busy_after_ms(0);
        debug_server_shutdown();
    }

    // Polls as the emulation thread does until done is set; the longest single poll in milliseconds.
    static int64_t poll_until(const std::atomic<bool>& done) {
        int64_t longest = 0;
        while (!done) {
            const auto start = Clock::now();
            debug_server_poll();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            longest = std::max<int64_t>(longest, ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return longest;
    }

    // A client on its own thread; done is set once it has the whole reply.
    struct Client {
        std::atomic<bool> done{false};
        std::string reply;
        std::thread thread;
        Client(int port, const std::string& line, int timeout_s = 10)
            : thread([this, port, line, timeout_s] {
                  reply = exchange(port, line + "\n", timeout_s);
                  done = true;
              }) {}
        void join() {
            if (thread.joinable()) thread.join();
        }
        ~Client() { join(); }
    };

    int port_ = 0;
};

// The reply goes out while the emulation thread keeps running: a client that reads nothing for seconds costs the
// game no poll longer than a moment.
TEST_F(debug_server_io, a_client_that_does_not_read_its_reply_does_not_stall_the_game) {
    std::atomic<bool> done{false};
    std::string head;
    std::thread client([&] {
        // A small receive window, set before connecting so the handshake announces it.
        const int conn = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        setsockopt(conn, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(conn, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        const std::string line = "{\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":2097152}\n";
        send(conn, line.data(), line.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::seconds(6));  // the 4 MiB reply backs up behind a full window
        char buf[65536];
        for (ssize_t n; (n = recv(conn, buf, sizeof buf, 0)) > 0;)
            if (head.size() < 64) head.append(buf, size_t(n));
        close(conn);
        done = true;
    });
    const int64_t longest = poll_until(done);
    client.join();
    EXPECT_EQ(head.rfind("{\"id\":0,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2097152,", 0), 0u) << head;
    // A poll that waited for the network would last until the client reads, 6 s on; building the reply alone takes
    // a good part of a second in a sanitizer build on a loaded machine.
    EXPECT_LT(longest, 3000) << "a poll waited for the network";
}

// A connection that never sends its line is closed after a short deadline; the tool behind it is served.
TEST_F(debug_server_io, a_silent_client_does_not_keep_the_next_one_out) {
    const int silent = connect_to(port_);
    ASSERT_GE(silent, 0);
    timeval wait = {10, 0};
    setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    s_frame_count = 12;
    int64_t longest = 0;
    std::string reply;
    {
        Client next(port_, "{\"cmd\":\"frame\",\"id\":2}");
        longest = poll_until(next.done);
        reply = next.reply;
    }
    EXPECT_EQ(reply, "{\"id\":2,\"ok\":true,\"frame\":12}\n");
    EXPECT_LT(longest, 1000);
    char byte;
    EXPECT_EQ(recv(silent, &byte, 1, 0), 0) << "the silent connection is closed";
    close(silent);
}

// A client that got the busy answer leaves its request behind: it still runs, in order, and its reply goes to
// nobody, whether the emulation thread had already taken it or not.
TEST_F(debug_server_io, a_late_reply_never_reaches_the_next_client) {
    debug_io_set_busy_after_ms(300);
    {
        // Taken and still running when its client gives up.
        char request[kDebugRequestMax + 1];
        Client first(port_, "{\"cmd\":\"frame\",\"id\":1}");
        while (!debug_io_take_request(request, sizeof request)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        first.join();
        EXPECT_EQ(first.reply, kBusy);
        Client second(port_, "{\"cmd\":\"frame\",\"id\":2}");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the second request waits at the hand-over
        size_t length = 0;
        const char* reply = debug_server_execute(request, &length);
        debug_io_reply_ready(reply, length);
        poll_until(second.done);
        EXPECT_NE(second.reply.find("\"id\":2,"), std::string::npos) << second.reply;
    }
    {
        // Never taken before its client gives up: it is not replaced by the next request.
        psx_write_word(0x80001000u, 0);
        std::string first_reply;
        {
            Client first(port_, "{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"0x80001000\",\"val\":\"0x5A\"}");
            first.join();
            first_reply = first.reply;
        }
        EXPECT_EQ(first_reply, kBusy);
        Client second(port_, "{\"cmd\":\"frame\",\"id\":4}");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        poll_until(second.done);
        EXPECT_NE(second.reply.find("\"id\":4,"), std::string::npos) << second.reply;
        EXPECT_EQ(psx_read_byte(0x80001000u), 0x5Au) << "the abandoned write still ran";
    }
}

}  // namespace
