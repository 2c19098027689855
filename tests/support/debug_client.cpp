#include "debug_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "debug/debug_server.h"

namespace vexlan_test {

int listening_port(const std::string& output) {
    static const char kLine[] = "vexlan: debug server LISTENING on 127.0.0.1:";
    const size_t at = output.find(kLine);
    if (at == std::string::npos) return 0;
    char* end = nullptr;
    const long port = std::strtol(output.c_str() + at + sizeof kLine - 1, &end, 10);
    return *end == '\n' ? int(port) : 0;  // a line still being written names no port yet
}

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string exchange(int port, const std::string& bytes, int timeout_s) {
    const int fd = connect_to(port);
    if (fd < 0) return "<no connection>";
    if (timeout_s > 0) {
        timeval tv = {timeout_s, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    std::string reply;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
    close(fd);
    return reply;
}

std::string polled_exchange(int port, const std::string& bytes) {
    std::atomic<bool> done{false};
    std::string reply;
    std::thread client([&] {
        reply = exchange(port, bytes);
        done = true;
    });
    while (!done) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.join();
    return reply;
}

}  // namespace vexlan_test
