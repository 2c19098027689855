#include "net/transport/qarn_platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mono_clock.h"

namespace {
std::atomic<uint64_t (*)(void)> g_monotonic_source{nullptr};
std::atomic<const QarnOsDatagramHooks*> g_datagram_hooks{nullptr};
}

void qarn_os_startup(void) {}

int qarn_os_socket_valid(int fd) { return fd >= 0 ? 1 : 0; }

int qarn_os_socket_create_dgram(void) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd >= 0 ? fd : -1;
}

void qarn_os_socket_destroy(int* fd) {
    if (!fd || *fd < 0) return;
    if (const QarnOsDatagramHooks* h = g_datagram_hooks.load(); h && h->closing) h->closing(*fd);
    ::close(*fd);
    *fd = -1;
}

void qarn_os_setsockopt_reuseaddr(int fd, int value) {
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
}

void qarn_os_setsockopt_broadcast(int fd, int flag) {
    const int value = flag ? 1 : 0;
    (void)::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
}

void qarn_os_setsockopt_recvbuf(int fd, int bytes) {
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int qarn_os_bind(int fd, const sockaddr_in* addr) {
    if (fd < 0 || !addr) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(addr), sizeof *addr) != 0) return -1;
    if (const QarnOsDatagramHooks* h = g_datagram_hooks.load(); h && h->bound) h->bound(fd);
    return 0;
}

int qarn_os_set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int qarn_os_udp_open(uint16_t port) {
    int fd = qarn_os_socket_create_dgram();
    if (fd < 0) return -1;
    sockaddr_in any{};
    qarn_os_resolve_sockaddr(nullptr, port, &any);
    if (qarn_os_bind(fd, &any) != 0 || qarn_os_set_nonblocking(fd) != 0) {
        qarn_os_socket_destroy(&fd);
        return -1;
    }
    return fd;
}

uint16_t qarn_os_local_port(int fd) {
    if (fd < 0) return 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    return ntohs(local.sin_port);
}

int qarn_os_recvfrom(int fd, void* buf, size_t cap, sockaddr_in* from, int* would_block) {
    if (would_block) *would_block = 0;
    if (const QarnOsDatagramHooks* h = g_datagram_hooks.load(); h && h->recvfrom) {
        const int n = h->recvfrom(fd, buf, cap, from, would_block);
        if (n != QARN_OS_NOT_HOOKED) return n;
    }
    socklen_t len = sizeof(sockaddr_in);
    const ssize_t n = ::recvfrom(fd, buf, cap, 0, reinterpret_cast<sockaddr*>(from), from ? &len : nullptr);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    return int(n);
}

int qarn_os_sendto(int fd, const void* data, size_t length, const sockaddr_in* to) {
    if (!to) return -1;
    if (const QarnOsDatagramHooks* h = g_datagram_hooks.load(); h && h->sendto) {
        const int n = h->sendto(fd, data, length, to);
        if (n != QARN_OS_NOT_HOOKED) return n;
    }
    const ssize_t n =
        ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    return n < 0 ? -1 : int(n);
}

int64_t qarn_os_wall_ms(void) {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t qarn_os_monotonic_ms(void) {
    if (auto source = g_monotonic_source.load()) return source();
    return mono_clock_ms();
}

void qarn_os_set_monotonic_source(uint64_t (*source)(void)) { g_monotonic_source.store(source); }

void qarn_os_set_datagram_hooks(const QarnOsDatagramHooks* hooks) { g_datagram_hooks.store(hooks); }

void qarn_os_sleep_micros(uint32_t micros) {
    if (micros) ::usleep(micros);
}

int qarn_os_poll_recv(int fd, int timeout_ms) {
    if (fd < 0) return -1;
    if (const QarnOsDatagramHooks* h = g_datagram_hooks.load(); h && h->poll_recv && h->poll_recv(fd) == 1) return 1;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return -1;
    return (r > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP))) ? 1 : 0;
}

int qarn_os_last_error(void) { return errno; }

int qarn_os_random_bytes(void* buf, size_t count) {
    if (!buf && count) return -1;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, static_cast<uint8_t*>(buf) + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        got += size_t(n);
    }
    ::close(fd);
    return 0;
}

int qarn_os_parse_hostport(const char* text, char* host, size_t host_cap, uint16_t* port) {
    if (!text || !port) return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return -1;
    if (host && host_cap > 0) {
        const size_t host_len = size_t(colon - text);
        if (host_len >= host_cap) return -1;
        if (host_len == 0) {
            if (host_cap < 8) return -1;
            std::strcpy(host, "0.0.0.0");
        } else {
            std::memcpy(host, text, host_len);
            host[host_len] = 0;
        }
    }
    const char* digits = colon + 1;
    if (!*digits) return -1;
    char* stop = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(digits, &stop, 10);
    if (errno || stop == digits || *stop || value > 65535 || std::strchr(digits, '-')) return -1;
    *port = uint16_t(value);
    return 0;
}

int qarn_os_resolve_sockaddr(const char* host, uint16_t port, sockaddr_in* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) return 0;
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo* found = nullptr;
    if (getaddrinfo(host, service, &hints, &found) != 0) return -1;
    int result = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(out, a->ai_addr, sizeof *out);
            result = 0;
            break;
        }
    }
    freeaddrinfo(found);
    return result;
}
