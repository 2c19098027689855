// The thin operating-system layer under the netplay library: sockets, clocks, random bytes and endpoint texts. The
// rest of the library never calls the socket interface directly. IPv4 only; nothing here keeps state between calls
// except the test hooks (clock and datagrams).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

void qarn_os_startup(void);
int qarn_os_socket_valid(int fd);
int qarn_os_socket_create_dgram(void);
void qarn_os_socket_destroy(int* fd);
void qarn_os_setsockopt_reuseaddr(int fd, int value);
void qarn_os_setsockopt_broadcast(int fd, int flag);
void qarn_os_setsockopt_recvbuf(int fd, int bytes);
int qarn_os_bind(int fd, const sockaddr_in* addr);
int qarn_os_set_nonblocking(int fd);
// A non-blocking UDP socket bound to the wildcard address and `port` (0: any free port; no address reuse), or -1.
int qarn_os_udp_open(uint16_t port);
// The local port a socket is bound to (host order), 0 when it has none.
uint16_t qarn_os_local_port(int fd);
// One datagram, or -1 (with *would_block = 1 when the socket simply had nothing).
int qarn_os_recvfrom(int fd, void* buf, size_t cap, sockaddr_in* from, int* would_block);
int qarn_os_sendto(int fd, const void* data, size_t length, const sockaddr_in* to);
int64_t qarn_os_wall_ms(void);
// The only clock the library's timers use.
uint64_t qarn_os_monotonic_ms(void);
void qarn_os_sleep_micros(uint32_t micros);
int qarn_os_poll_recv(int fd, int timeout_ms);
int qarn_os_last_error(void);
int qarn_os_random_bytes(void* buf, size_t count);
// "host:port" split at the last colon; an empty host is "0.0.0.0". Port 0 parses.
int qarn_os_parse_hostport(const char* text, char* host, size_t host_cap, uint16_t* port);
int qarn_os_resolve_sockaddr(const char* host, uint16_t port, sockaddr_in* out);

// Tests replace the monotonic clock so that timers run without real waiting; null restores the system clock.
void qarn_os_set_monotonic_source(uint64_t (*source)(void));

// Tests carry datagrams between the process's own sockets in memory, so that a run on the test clock repeats
// exactly on a loaded machine. A hook answers QARN_OS_NOT_HOOKED for a datagram or socket it leaves to the system;
// `bound` is told of every socket bound and `closing` of every socket about to close. Null restores the system.
constexpr int QARN_OS_NOT_HOOKED = -2;
struct QarnOsDatagramHooks {
    void (*bound)(int fd);
    void (*closing)(int fd);
    int (*sendto)(int fd, const void* data, size_t length, const sockaddr_in* to);
    int (*recvfrom)(int fd, void* buf, size_t cap, sockaddr_in* from, int* would_block);
    int (*poll_recv)(int fd);  // 1 when a datagram waits in memory
};
void qarn_os_set_datagram_hooks(const QarnOsDatagramHooks* hooks);
