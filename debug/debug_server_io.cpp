// The debug server's socket and I/O thread: accept one connection at a time on 127.0.0.1, read one request line,
// hand it to the emulation thread, wait for the reply and send it. The emulation thread never touches a socket and
// never waits for one: the reply is sent without the hand-over lock held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/phase_sampler.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr int kBacklog = 16;
constexpr int kWaitStepMs = 200;
constexpr int kBusyAfterMs = 30000;
// A client has this long to send its request line; a silent connection must not keep the next tool out.
constexpr int64_t kRequestDeadlineMs = 2000;
constexpr size_t kSendChunk = 1u << 20;
constexpr int64_t kSendBudgetMs = 15000;
constexpr size_t kDrainLimit = 1u << 20;

const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

// kPending: posted, not yet taken by the emulation thread; kRunning: taken; kReplied: the reply is being sent.
enum Handover { kIdle = 0, kPending = 1, kRunning = 2, kReplied = 3 };

struct DebugIo {
    int listen_fd = -1;
    int listen_port = 0;  // the bound port while listening (the system's choice when port 0 was asked)
    std::atomic<int> running{0};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable request_cv;  // the I/O thread: a reply was sent
    std::condition_variable reply_cv;    // the emulation thread: a reply is ready
    int state = kIdle;
    // The client of the posted request got the busy answer: its reply, when it comes, goes to nobody.
    bool orphaned = false;
    int busy_after_ms = kBusyAfterMs;
    char request[kDebugRequestMax + 1] = {};
    // The reply, owned by the dispatcher; valid while the state is kReplied.
    const char* reply = nullptr;
    size_t reply_len = 0;
    std::atomic<uint64_t> stall_ms{0};
};
DebugIo s_io;

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits until fd is readable; false when the server stops, on an error, or once the deadline (ms, 0 none) passes.
bool wait_readable(int fd, int64_t deadline = 0) {
    pollfd p = {fd, POLLIN, 0};
    while (s_io.running.load()) {
        int step = kWaitStepMs;
        if (deadline) {
            const int64_t left = deadline - now_ms();
            if (left <= 0) return false;
            if (left < step) step = int(left);
        }
        const int r = ::poll(&p, 1, step);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR && errno != EAGAIN) return false;
    }
    return false;
}

void send_all(int fd, const char* data, size_t len) {
    const int64_t start = now_ms();
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < len && now_ms() - start <= kSendBudgetMs) {
        const size_t chunk = len - sent < kSendChunk ? len - sent : kSendChunk;
        const ssize_t n = ::send(fd, data + sent, chunk, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
        starvation_watchdog_heartbeat();
    }
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
    s_io.stall_ms += uint64_t(now_ms() - start);
}

// Closes after a reply the client's unread bytes would otherwise turn into a reset that can discard the reply:
// stop sending, read and drop what is still coming (bounded), then close.
void close_after_reply(int fd) {
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    size_t drained = 0;
    pollfd p = {fd, POLLIN, 0};
    while (drained < kDrainLimit && ::poll(&p, 1, kWaitStepMs) > 0) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
        drained += size_t(n);
    }
    ::close(fd);
}

void send_error(int fd, const std::string& text) {
    char escaped[1024];
    json_escape_string(escaped, sizeof escaped, text.c_str());
    char line[1200];
    const int n = std::snprintf(line, sizeof line, "{\"id\":0,\"ok\":false,\"error\":\"%s\"}\n", escaped);
    send_all(fd, line, size_t(n));
}

// Reads one request line into line; false when the peer closed or failed before a complete line. *too_long is set
// when kDebugRequestMax bytes arrived without a newline.
bool read_line(int fd, char* line, bool* too_long) {
    size_t held = 0;
    *too_long = false;
    const int64_t deadline = now_ms() + kRequestDeadlineMs;
    for (;;) {
        if (!wait_readable(fd, deadline)) return false;
        const ssize_t n = ::recv(fd, line + held, kDebugRequestMax - held, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        held += size_t(n);
        line[held] = '\0';
        if (char* nl = static_cast<char*>(std::memchr(line, '\n', held))) {
            *nl = '\0';
            if (nl > line && nl[-1] == '\r') nl[-1] = '\0';
            return true;
        }
        if (held == kDebugRequestMax) {
            *too_long = true;
            return true;
        }
    }
}

void serve(int fd) {
    char line[kDebugRequestMax + 1];
    bool too_long = false;
    if (!read_line(fd, line, &too_long)) {
        ::close(fd);
        return;
    }
    if (too_long) {
        send_error(fd, "request line longer than " + std::to_string(kDebugRequestMax) + " bytes");
        close_after_reply(fd);
        return;
    }
    // Liveness without the emulation thread; the answer carries the request's id like any other reply.
    if (std::strstr(line, "\"ping\"")) {
        char pong[96];
        const int n = std::snprintf(pong, sizeof pong, "{\"id\":%d,\"ok\":true,\"pong\":true,\"io_thread\":true}\n",
                                    json_get_int(line, "id", 0));
        send_all(fd, pong, size_t(n));
        close_after_reply(fd);
        return;
    }
    std::string message;
    if (debug_io_malformed_request(line, &message)) {
        send_error(fd, message);
        close_after_reply(fd);
        return;
    }
    if (!line[0]) {
        ::close(fd);
        return;
    }
    std::unique_lock<std::mutex> lock(s_io.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_io.busy_after_ms);
    // A request whose client gave up still runs first; its reply must never reach this client.
    s_io.reply_cv.wait_until(lock, deadline, [] { return s_io.state == kIdle || !s_io.running.load(); });
    if (s_io.state != kIdle) {
        lock.unlock();
        send_all(fd, kBusy, sizeof kBusy - 1);
        close_after_reply(fd);
        return;
    }
    std::memcpy(s_io.request, line, sizeof line);
    s_io.state = kPending;
    s_io.orphaned = false;
    s_io.reply_cv.wait_until(lock, deadline, [] { return s_io.state == kReplied || !s_io.running.load(); });
    if (s_io.state == kReplied) {
        // Sent without the lock: the emulation thread only reads the state meanwhile, and the reply buffer stays
        // untouched until the next request, which cannot be posted before this send ends.
        const char* reply = s_io.reply;
        const size_t reply_len = s_io.reply_len;
        lock.unlock();
        if (reply_len) send_all(fd, reply, reply_len);
        lock.lock();
        s_io.state = kIdle;
        s_io.request_cv.notify_all();
        lock.unlock();
    } else {
        // The poll still runs the request (or is running it); its reply goes to nobody.
        s_io.orphaned = true;
        lock.unlock();
        send_all(fd, kBusy, sizeof kBusy - 1);
    }
    close_after_reply(fd);
}

void io_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    while (s_io.running.load()) {
        if (!wait_readable(s_io.listen_fd)) continue;
        const int fd = ::accept(s_io.listen_fd, nullptr, nullptr);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const int flags = fcntl(fd, F_GETFL, 0);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        serve(fd);
    }
}

}  // namespace

// A request that opens an object must be valid JSON; its parser's message names the problem.
bool debug_io_malformed_request(const char* line, std::string* message) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    if (*p != '{') return false;
    if (nlohmann::json::accept(p)) return false;
    try {
        const nlohmann::json parsed = nlohmann::json::parse(p);  // throws with the position and reason
        (void)parsed;
        *message = "malformed JSON request";
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number too large for a double
        *message = std::string("malformed JSON request: ") + e.what();
    }
    return true;
}

int debug_io_start(int port, int* last_error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *last_error = errno;
        std::printf("vexlan: debug server socket() FAILED\n");
        std::fflush(stdout);
        return 0;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // tools on this machine only
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        *last_error = errno;
        std::printf("vexlan: debug server bind(%d) FAILED\n", port);
        std::fflush(stdout);
        ::close(fd);
        return 0;
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    if (::listen(fd, kBacklog) < 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        *last_error = errno;
        ::close(fd);
        return 0;
    }
    sockaddr_in bound = {};
    socklen_t bound_len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) < 0) {
        *last_error = errno;
        ::close(fd);
        return 0;
    }
    *last_error = 0;
    s_io.listen_fd = fd;
    s_io.listen_port = ntohs(bound.sin_port);
    // Tools that start the product with port 0 read the port from this line.
    std::printf("vexlan: debug server LISTENING on 127.0.0.1:%d\n", s_io.listen_port);
    std::fflush(stdout);
    phase_sampler_start();
    {
        std::lock_guard<std::mutex> lock(s_io.mutex);
        s_io.state = kIdle;
    }
    s_io.running = 1;
    try {
        s_io.thread = std::thread(io_main);
    } catch (...) {
        s_io.running = 0;
        debug_io_stop();
        return 0;
    }
    return 1;
}

void debug_io_stop(void) {
    phase_sampler_stop();
    s_io.running = 0;
    if (s_io.thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s_io.mutex);
            s_io.reply_cv.notify_all();
        }
        s_io.thread.join();
    }
    if (s_io.listen_fd >= 0) ::close(s_io.listen_fd);
    s_io.listen_fd = -1;
    s_io.listen_port = 0;
    std::lock_guard<std::mutex> lock(s_io.mutex);
    s_io.state = kIdle;
    s_io.orphaned = false;
    s_io.reply = nullptr;
    s_io.reply_len = 0;
}

bool debug_io_listening(void) { return s_io.listen_fd >= 0; }

int debug_io_port(void) { return s_io.listen_port; }

bool debug_io_take_request(char* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(s_io.mutex);
    if (s_io.state != kPending) return false;
    std::snprintf(out, capacity, "%s", s_io.request);
    s_io.state = kRunning;
    return true;
}

void debug_io_reply_ready(const char* reply, size_t length) {
    std::lock_guard<std::mutex> lock(s_io.mutex);
    if (s_io.state != kRunning) return;
    if (s_io.orphaned) {
        s_io.orphaned = false;
        s_io.state = kIdle;
    } else {
        s_io.reply = reply;
        s_io.reply_len = length;
        s_io.state = kReplied;
    }
    s_io.reply_cv.notify_all();
}

void debug_io_set_busy_after_ms(int ms) {
    std::lock_guard<std::mutex> lock(s_io.mutex);
    s_io.busy_after_ms = ms > 0 ? ms : kBusyAfterMs;
}

void debug_io_wait_reply_sent(void) {
    std::unique_lock<std::mutex> lock(s_io.mutex);
    s_io.request_cv.wait_for(lock, std::chrono::milliseconds(kSendBudgetMs + 5000),
                             [] { return s_io.state != kReplied || !s_io.running.load(); });
}

uint64_t debug_io_stall_ms(void) { return s_io.stall_ms.load(); }
