#include "net/transport/qarn_host_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "net/transport/qarn_host_relay.h"
#include "net/transport/qarn_platform.h"
#include "net/qarn_text.h"
#include "net/transport/qarn_stun.h"

namespace {

constexpr size_t kResponseSize = 65536;
constexpr uint64_t kSsdpMs = 2500;
constexpr uint64_t kHttpMs = 4000;
constexpr uint64_t kHttpStageMs = 4500;
constexpr uint64_t kNatpmpMs = 800;
constexpr uint64_t kStunIntervalMs = 500;
constexpr int kStunRequests = 3;
constexpr uint64_t kUnmapMs = 600;
constexpr uint16_t kNatpmpPort = 5351;
constexpr uint32_t kLeaseSeconds = 7200;
constexpr const char* kNoPublicAddress =
    "Could not find a public address for this machine: the lobby server will relay the match.";

enum HttpState : int32_t { HTTP_IDLE, HTTP_CONNECTING, HTTP_SENDING, HTTP_RECEIVING, HTTP_DONE, HTTP_FAILED };

bool g_ssdp_set = false, g_gateway_set = false;
sockaddr_in g_ssdp_target{}, g_gateway_target{};

void close_fd(int32_t* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

uint64_t now() { return qarn_os_monotonic_ms(); }

// ---- HTTP over a non-blocking TCP socket --------------------------------------------------------------------------

bool parse_http_url(const char* url, char* host, size_t host_cap, uint16_t* port, char* path, size_t path_cap) {
    if (!url || std::strncmp(url, "http://", 7) != 0) return false;
    const char* h = url + 7;
    const char* end = h + std::strcspn(h, ":/");
    const size_t host_len = size_t(end - h);
    if (host_len == 0 || host_len > 127 || host_len >= host_cap) return false;
    std::memcpy(host, h, host_len);
    host[host_len] = 0;
    unsigned long p = 80;
    const char* rest = end;
    if (*rest == ':') {
        char* after = nullptr;
        p = std::strtoul(rest + 1, &after, 10);
        if (after == rest + 1 || p == 0 || p > 65535) return false;
        rest = after;
    }
    if (*rest && *rest != '/') return false;
    const char* path_text = *rest ? rest : "/";
    if (std::strlen(path_text) > 511 || std::strlen(path_text) >= path_cap) return false;
    std::snprintf(path, path_cap, "%s", path_text);
    *port = uint16_t(p);
    return true;
}

void http_reset(QarnHostPort* s) {
    close_fd(&s->http_socket);
    std::free(s->http_request);
    s->http_request = nullptr;
    s->http_request_length = s->http_sent = 0;
    s->http_received = s->http_content_length = s->http_header_length = 0;
    s->http_status = 0;
    s->http_state = HTTP_IDLE;
}

// Starts a GET (no body) or a SOAP POST of `body` with `action` to `url`. false when it could not start.
bool http_start(QarnHostPort* s, const char* url, const char* action, const char* body, uint64_t timeout_ms) {
    http_reset(s);
    if (!s->http_response) {
        s->http_response = static_cast<char*>(std::malloc(kResponseSize));
        if (!s->http_response) return false;
    }
    char host[128], path[512];
    uint16_t port = 0;
    if (!parse_http_url(url, host, sizeof host, &port, path, sizeof path)) return false;
    sockaddr_in addr{};
    if (qarn_os_resolve_sockaddr(host, port, &addr) != 0) return false;
    std::string request;
    char head[1024];
    if (!body) {
        std::snprintf(head, sizeof head,
                      "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: korvi-net\r\nAccept: text/xml\r\n"
                      "Connection: close\r\n\r\n",
                      path, host, unsigned(port));
        request = head;
    } else {
        std::snprintf(head, sizeof head,
                      "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: korvi-net\r\n"
                      "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"%s#%s\"\r\nContent-Length: %u\r\n"
                      "Connection: close\r\n\r\n",
                      path, host, unsigned(port), s->service_type, action, unsigned(std::strlen(body)));
        request = std::string(head) + body;
    }
    s->http_request = static_cast<char*>(std::malloc(request.size() + 1));
    if (!s->http_request) return false;
    std::memcpy(s->http_request, request.c_str(), request.size() + 1);
    s->http_request_length = request.size();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    s->http_socket = fd;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        http_reset(s);
        return false;
    }
    s->http_deadline = now() + timeout_ms;
    s->http_state = HTTP_CONNECTING;
    return true;
}

void http_finish(QarnHostPort* s) {
    close_fd(&s->http_socket);
    s->http_response[s->http_received] = 0;
    int status = 0;
    const char* body = nullptr;
    size_t body_length = 0;
    if (qarn_hr_http_split(s->http_response, s->http_received, &status, &body, &body_length)) {
        s->http_status = status;
        s->http_state = HTTP_DONE;
    } else {
        s->http_state = HTTP_FAILED;
    }
}

size_t header_end(const char* text, size_t length) {
    for (size_t i = 0; i + 3 < length; i++)
        if (std::memcmp(text + i, "\r\n\r\n", 4) == 0) return i + 4;
    for (size_t i = 0; i + 1 < length; i++)
        if (text[i] == '\n' && text[i + 1] == '\n') return i + 2;
    return 0;
}

size_t content_length(const char* headers, size_t length) {
    static const char kName[] = "content-length:";
    for (size_t i = 0; i + sizeof kName - 1 <= length; i++) {
        if (strncasecmp(headers + i, kName, sizeof kName - 1) == 0)
            return size_t(std::strtoul(headers + i + sizeof kName - 1, nullptr, 10));
    }
    return 0;
}

void http_pump(QarnHostPort* s) {
    if (s->http_state < HTTP_CONNECTING || s->http_state > HTTP_RECEIVING) return;
    if (now() >= s->http_deadline) {
        if (s->http_state == HTTP_RECEIVING && s->http_header_length) {
            http_finish(s);
        } else {
            close_fd(&s->http_socket);
            s->http_state = HTTP_FAILED;
        }
        return;
    }
    if (s->http_state == HTTP_CONNECTING) {
        pollfd p{s->http_socket, POLLOUT, 0};
        if (::poll(&p, 1, 0) < 0) return;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            close_fd(&s->http_socket);
            s->http_state = HTTP_FAILED;
            return;
        }
        if (!(p.revents & POLLOUT)) return;
        s->http_state = HTTP_SENDING;
    }
    if (s->http_state == HTTP_SENDING) {
        while (s->http_sent < s->http_request_length) {
            const ssize_t n = ::send(s->http_socket, s->http_request + s->http_sent,
                                     s->http_request_length - s->http_sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                close_fd(&s->http_socket);
                s->http_state = HTTP_FAILED;
                return;
            }
            s->http_sent += size_t(n);
        }
        s->http_state = HTTP_RECEIVING;
    }
    while (s->http_received < kResponseSize - 1) {
        const ssize_t n = ::recv(s->http_socket, s->http_response + s->http_received,
                                 kResponseSize - 1 - s->http_received, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0) {
            if (s->http_header_length) {
                http_finish(s);
            } else {
                close_fd(&s->http_socket);
                s->http_state = HTTP_FAILED;
            }
            return;
        }
        if (n == 0) break;  // the router closed: the answer is complete
        s->http_received += size_t(n);
        if (!s->http_header_length) {
            s->http_header_length = header_end(s->http_response, s->http_received);
            if (s->http_header_length)
                s->http_content_length = content_length(s->http_response, s->http_header_length);
        }
        if (s->http_header_length && s->http_content_length &&
            s->http_received - s->http_header_length >= s->http_content_length)
            break;
    }
    http_finish(s);
}

// ---- stages ----------------------------------------------------------------------------------------------------

void finish(QarnHostPort* s, const char* endpoint, const char* method, const char* message) {
    qarn_put(s->endpoint, endpoint);
    qarn_put(s->method, method);
    qarn_put(s->message, message);
    qarn_put(s->stage_name, "done");
    s->done = 1;
    s->stage = QARN_HP_DONE;
    close_fd(&s->ssdp_socket);
    close_fd(&s->natpmp_socket);
    http_reset(s);
}

void start_stun(QarnHostPort* s) {
    close_fd(&s->ssdp_socket);
    close_fd(&s->natpmp_socket);
    http_reset(s);
    s->stage = QARN_HP_STUN;
    qarn_put(s->stage_name, "stun");
    s->stun_sent = 0;
    s->next_stun_send = now();
    char host[128];
    uint16_t port = 0;
    if (qarn_os_parse_hostport(s->stun_endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        qarn_os_resolve_sockaddr(host, port, &s->stun_server) != 0 ||
        qarn_os_random_bytes(s->stun_txid, sizeof s->stun_txid) != 0)
        finish(s, nullptr, nullptr, kNoPublicAddress);
}

bool find_gateway(QarnHostPort* s) {
    if (g_gateway_set) {
        s->gateway = g_gateway_target;
        inet_ntop(AF_INET, &s->gateway.sin_addr, s->gateway_text, sizeof s->gateway_text);
        return true;
    }
    if (!qarn_hr_default_gateway(s->gateway_text, sizeof s->gateway_text)) return false;
    return qarn_os_resolve_sockaddr(s->gateway_text, kNatpmpPort, &s->gateway) == 0;
}

void start_natpmp(QarnHostPort* s) {
    close_fd(&s->ssdp_socket);
    http_reset(s);
    if (!s->router_allowed || !find_gateway(s)) return start_stun(s);
    close_fd(&s->natpmp_socket);
    s->natpmp_socket = qarn_os_udp_open(0);
    const uint8_t request[2] = {0, 0};
    if (s->natpmp_socket < 0 || qarn_os_sendto(s->natpmp_socket, request, sizeof request, &s->gateway) < 0)
        return start_stun(s);
    s->stage = QARN_HP_NATPMP_ADDRESS;
    qarn_put(s->stage_name, "nat-pmp");
    s->stage_deadline = now() + kNatpmpMs;
}

void start_upnp(QarnHostPort* s) {
    if (!s->router_allowed) return start_stun(s);
    s->ssdp_socket = qarn_os_udp_open(0);
    sockaddr_in ssdp{};
    if (g_ssdp_set) {
        ssdp = g_ssdp_target;
    } else {
        qarn_os_resolve_sockaddr("239.255.255.250", 1900, &ssdp);
    }
    if (s->ssdp_socket < 0) return start_natpmp(s);
    static const char* const kTargets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                           "urn:schemas-upnp-org:service:WANIPConnection:1"};
    for (const char* st : kTargets) {
        char search[256];
        const int n = std::snprintf(search, sizeof search,
                                    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                                    "MX: 2\r\nST: %s\r\n\r\n",
                                    st);
        qarn_os_sendto(s->ssdp_socket, search, size_t(n), &ssdp);
    }
    s->stage = QARN_HP_UPNP_DISCOVERY;
    qarn_put(s->stage_name, "upnp");
    s->stage_deadline = now() + kSsdpMs;
}

void pump_discovery(QarnHostPort* s) {
    char answer[2048];
    for (;;) {
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(s->ssdp_socket, answer, sizeof answer - 1, &from, &would_block);
        if (n < 0) break;
        answer[n] = 0;
        if (!qarn_hr_ssdp_location(answer, s->description_url, sizeof s->description_url)) continue;
        close_fd(&s->ssdp_socket);
        if (!http_start(s, s->description_url, nullptr, nullptr, kHttpMs)) return start_natpmp(s);
        s->stage = QARN_HP_UPNP_DESCRIPTION;
        s->stage_deadline = now() + kHttpStageMs;
        return;
    }
    if (now() >= s->stage_deadline) start_natpmp(s);
}

// This host's address as the router sees it: the local end of a UDP socket connected towards the router.
bool local_address_towards(const char* control_url, char* out, size_t cap) {
    char host[128], path[512];
    uint16_t port = 0;
    if (!parse_http_url(control_url, host, sizeof host, &port, path, sizeof path)) return false;
    sockaddr_in router{};
    if (qarn_os_resolve_sockaddr(host, 9, &router) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&router), sizeof router) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
                    inet_ntop(AF_INET, &local.sin_addr, out, socklen_t(cap)) != nullptr;
    ::close(fd);
    return ok;
}

bool post_soap(QarnHostPort* s, const char* action, const QarnSoapArg* args, int count, size_t body_cap,
               uint64_t timeout_ms) {
    std::string body(body_cap + 1, '\0');
    if (!qarn_hr_soap_body(s->service_type, action, args, count, body.data(), body.size())) return false;
    return http_start(s, s->control_url, action, body.c_str(), timeout_ms);
}

void pump_http_stage(QarnHostPort* s) {
    http_pump(s);
    if (s->http_state != HTTP_DONE && s->http_state != HTTP_FAILED) {
        if (now() >= s->stage_deadline) start_natpmp(s);
        return;
    }
    if (s->http_state == HTTP_FAILED || s->http_status != 200) return start_natpmp(s);
    int status = 0;
    const char* body = nullptr;
    size_t body_length = 0;
    qarn_hr_http_split(s->http_response, s->http_received, &status, &body, &body_length);
    const std::string text(body ? body : "", body_length);
    char port_text[8];
    std::snprintf(port_text, sizeof port_text, "%u", unsigned(s->game_port));
    switch (s->stage) {
        case QARN_HP_UPNP_DESCRIPTION: {
            if (!qarn_hr_igd_control_url(text.c_str(), s->description_url, s->control_url, sizeof s->control_url,
                                         s->service_type, sizeof s->service_type) ||
                !local_address_towards(s->control_url, s->local_address, sizeof s->local_address))
                return start_natpmp(s);
            const QarnSoapArg args[] = {{"NewRemoteHost", ""},
                                        {"NewExternalPort", port_text},
                                        {"NewProtocol", "UDP"},
                                        {"NewInternalPort", port_text},
                                        {"NewInternalClient", s->local_address},
                                        {"NewEnabled", "1"},
                                        {"NewPortMappingDescription", "Valdo netplay host"},
                                        {"NewLeaseDuration", "7200"}};
            if (!post_soap(s, "AddPortMapping", args, 8, 2047, kHttpMs)) return start_natpmp(s);
            s->stage = QARN_HP_UPNP_ADD_MAPPING;
            s->stage_deadline = now() + kHttpStageMs;
            return;
        }
        case QARN_HP_UPNP_ADD_MAPPING:
            s->mapped_port = s->game_port;
            if (!post_soap(s, "GetExternalIPAddress", nullptr, 0, 1023, kHttpMs)) return start_natpmp(s);
            s->stage = QARN_HP_UPNP_EXTERNAL_IP;
            s->stage_deadline = now() + kHttpStageMs;
            return;
        case QARN_HP_UPNP_EXTERNAL_IP: {
            char address[64];
            if (!qarn_hr_xml_text(text.c_str(), "NewExternalIPAddress", address, sizeof address) || !*address ||
                std::strcmp(address, "0.0.0.0") == 0)
                return start_natpmp(s);
            char endpoint[80], message[200];
            std::snprintf(endpoint, sizeof endpoint, "%s:%u", address, unsigned(s->game_port));
            std::snprintf(message, sizeof message, "Your router forwards UDP port %u (UPnP).", unsigned(s->game_port));
            finish(s, endpoint, "upnp", message);
            return;
        }
        default: return;
    }
}

void pump_natpmp(QarnHostPort* s) {
    uint8_t answer[64];
    for (;;) {
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(s->natpmp_socket, answer, sizeof answer, &from, &would_block);
        if (n < 0) break;
        if (s->stage == QARN_HP_NATPMP_ADDRESS) {
            if (!qarn_hr_natpmp_parse_address(answer, size_t(n), s->natpmp_external, sizeof s->natpmp_external))
                continue;
            uint8_t request[12];
            qarn_hr_natpmp_mapping_request(request, s->game_port, s->game_port, kLeaseSeconds);
            qarn_os_sendto(s->natpmp_socket, request, sizeof request, &s->gateway);
            s->stage = QARN_HP_NATPMP_MAPPING;
            s->stage_deadline = now() + kNatpmpMs;
            continue;
        }
        uint16_t port = 0, result = 0;
        if (!qarn_hr_natpmp_parse_mapping(answer, size_t(n), &port, &result) || port == 0) return start_stun(s);
        s->mapped_port = port;
        s->natpmp_mapped = 1;
        char endpoint[80], message[200];
        std::snprintf(endpoint, sizeof endpoint, "%s:%u", s->natpmp_external, unsigned(port));
        std::snprintf(message, sizeof message, "Your router forwards UDP port %u (NAT-PMP).", unsigned(port));
        finish(s, endpoint, "nat-pmp", message);
        return;
    }
    if (now() >= s->stage_deadline) start_stun(s);
}

void pump_stun(QarnHostPort* s) {
    if (now() < s->next_stun_send) return;
    if (s->stun_sent >= kStunRequests) return finish(s, nullptr, nullptr, kNoPublicAddress);
    uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    std::memcpy(request + 8, s->stun_txid, 12);
    qarn_os_sendto(s->game_socket, request, sizeof request, &s->stun_server);
    s->stun_sent++;
    s->next_stun_send = now() + kStunIntervalMs;
}

void answer_probes(QarnHostPort* s) {
    if (s->game_socket < 0) return;
    uint8_t d[1500];
    const size_t prefix = std::strlen(QARN_HOST_PROBE_PREFIX);
    const size_t answer_prefix = std::strlen(QARN_HOST_PROBE_ANSWER_PREFIX);
    for (;;) {
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(s->game_socket, d, sizeof d, &from, &would_block);
        if (n < 0) return;
        if (size_t(n) > prefix && std::memcmp(d, QARN_HOST_PROBE_PREFIX, prefix) == 0) {
            const size_t rest = size_t(n) - prefix;
            if (answer_prefix + rest >= 256) continue;
            uint8_t answer[256];
            std::memcpy(answer, QARN_HOST_PROBE_ANSWER_PREFIX, answer_prefix);
            std::memcpy(answer + answer_prefix, d + prefix, rest);
            qarn_os_sendto(s->game_socket, answer, answer_prefix + rest, &from);
            s->probes_answered++;
            continue;
        }
        if (s->stage != QARN_HP_STUN) continue;
        uint32_t address = 0;
        uint16_t port = 0;
        if (qarn_stun_parse_binding_response_ex(d, size_t(n), s->stun_txid, &address, &port) != 0 || port == 0)
            continue;
        char endpoint[32], message[200];
        std::snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 255,
                      (address >> 8) & 255, address & 255, unsigned(port));
        std::snprintf(message, sizeof message,
                      "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this "
                      "machine; otherwise the lobby server relays the match.",
                      unsigned(s->game_port));
        finish(s, endpoint, "stun", message);
    }
}


void free_session(QarnHostPort* s) {
    close_fd(&s->game_socket);
    close_fd(&s->ssdp_socket);
    close_fd(&s->natpmp_socket);
    http_reset(s);
    std::free(s->http_response);
    delete s;
}

}  // namespace

int qarn_host_port_open(QarnHostRelay* relay, uint16_t game_port, const char* stun_endpoint, int allow_router) {
    if (!relay) return -1;
    auto* s = new (std::nothrow) QarnHostPort{};
    if (!s) return -1;
    s->game_socket = s->ssdp_socket = s->natpmp_socket = s->http_socket = -1;
    qarn_os_startup();
    if (game_port) {
        s->game_socket = qarn_os_udp_open(game_port);
        s->game_port = game_port;
    } else {
        for (uint16_t p = 7777; p <= 7808 && s->game_socket < 0; p++) {
            s->game_socket = qarn_os_udp_open(p);
            s->game_port = p;
        }
    }
    if (s->game_socket < 0) {
        free_session(s);
        return -2;
    }
    const char* no_router = std::getenv("QARN_HOST_RELAY_NO_ROUTER");
    s->router_allowed = allow_router && !(no_router && no_router[0] == '1');
    if (stun_endpoint && *stun_endpoint) {
        std::snprintf(s->stun_endpoint, sizeof s->stun_endpoint, "%s", stun_endpoint);
    } else {
        std::snprintf(s->stun_endpoint, sizeof s->stun_endpoint, "%s:19302", QARN_STUN_DEFAULT_HOST);
    }
    std::snprintf(s->message, sizeof s->message, "Opening UDP port %u...", unsigned(s->game_port));
    if (relay->port) qarn_host_port_release(&relay->port);
    relay->port = s;
    const char* override_endpoint = std::getenv("QARN_HOST_RELAY_ENDPOINT");
    if (override_endpoint && *override_endpoint) {
        finish(s, override_endpoint, "env", "Advertising QARN_HOST_RELAY_ENDPOINT (test override).");
        return 0;
    }
    start_upnp(s);
    return 0;
}

void qarn_host_port_pump(QarnHostPort* s) {
    if (!s) return;
    answer_probes(s);
    switch (s->stage) {
        case QARN_HP_UPNP_DISCOVERY: pump_discovery(s); break;
        case QARN_HP_UPNP_DESCRIPTION:
        case QARN_HP_UPNP_ADD_MAPPING:
        case QARN_HP_UPNP_EXTERNAL_IP: pump_http_stage(s); break;
        case QARN_HP_NATPMP_ADDRESS:
        case QARN_HP_NATPMP_MAPPING: pump_natpmp(s); break;
        case QARN_HP_STUN: pump_stun(s); break;
        default: break;
    }
}

void qarn_host_port_status(const QarnHostPort* s, QarnHostPortStatus* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!s) return;
    out->done = s->done;
    qarn_put(out->endpoint, s->endpoint);
    qarn_put(out->method, s->method);
    qarn_put(out->stage_name, s->stage_name);
    qarn_put(out->message, s->message);
    out->game_port = s->game_port;
    out->probes_answered = s->probes_answered;
}

void qarn_host_port_release(QarnHostPort** session) {
    if (!session || !*session) return;
    free_session(*session);
    *session = nullptr;
}

void qarn_host_port_unmap_release(QarnHostRelay* relay) {
    if (!relay || !relay->port) return;
    QarnHostPort* s = relay->port;
    if (s->mapped_port && s->control_url[0] && !s->natpmp_mapped) {
        char port_text[8];
        std::snprintf(port_text, sizeof port_text, "%u", unsigned(s->mapped_port));
        const QarnSoapArg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", port_text}, {"NewProtocol", "UDP"}};
        if (post_soap(s, "DeletePortMapping", args, 3, 1023, kUnmapMs)) {
            const uint64_t until = now() + kUnmapMs;
            while (s->http_state != HTTP_DONE && s->http_state != HTTP_FAILED && now() < until) {
                http_pump(s);
                if (s->http_state != HTTP_DONE && s->http_state != HTTP_FAILED) qarn_os_sleep_micros(10000);
            }
        }
    } else if (s->natpmp_mapped && s->gateway.sin_port && s->mapped_port) {
        int fd = qarn_os_udp_open(0);
        if (fd >= 0) {
            uint8_t request[12];
            qarn_hr_natpmp_mapping_request(request, s->game_port, 0, 0);
            qarn_os_sendto(fd, request, sizeof request, &s->gateway);
            qarn_os_socket_destroy(&fd);
        }
    }
    qarn_host_port_release(&relay->port);
}

void qarn_host_port_set_router_targets(const sockaddr_in* ssdp, const sockaddr_in* natpmp_gateway) {
    g_ssdp_set = ssdp != nullptr;
    if (ssdp) g_ssdp_target = *ssdp;
    g_gateway_set = natpmp_gateway != nullptr;
    if (natpmp_gateway) g_gateway_target = *natpmp_gateway;
}

// ---- protocol pieces -------------------------------------------------------------------------------------------

namespace {

void cut_copy(const char* src, size_t n, char* out, size_t capacity) {
    if (!capacity) return;
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(out, src, n);
    out[n] = 0;
}

}  // namespace

int qarn_hr_ssdp_location(const char* response, char* out, size_t capacity) {
    if (!response || !out || !capacity) return 0;
    for (const char* line = response; *line;) {
        const char* end = line + std::strcspn(line, "\n");
        if (end - line > 9 && strncasecmp(line, "location", 8) == 0 && line[8] == ':') {
            const char* v = line + 9;
            while (v < end && (*v == ' ' || *v == '\t')) v++;
            const char* e = end;
            while (e > v && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) e--;
            cut_copy(v, size_t(e - v), out, capacity);
            return 1;
        }
        line = *end ? end + 1 : end;
    }
    return 0;
}

int qarn_hr_xml_text(const char* xml, const char* name, char* out, size_t capacity) {
    if (!xml || !name || !*name || !out || !capacity) return 0;
    const size_t name_len = std::strlen(name);
    for (const char* p = std::strchr(xml, '<'); p; p = std::strchr(p + 1, '<')) {
        const char* tag = p + 1;
        if (*tag == '/') continue;
        const char* close = std::strchr(tag, '>');
        if (!close) return 0;
        const char* tag_name = tag;
        // A namespace prefix: no blank inside, ends in a colon.
        const char* colon = static_cast<const char*>(std::memchr(tag, ':', size_t(close - tag)));
        if (colon) {
            bool blank = false;
            for (const char* c = tag; c < colon; c++) blank |= (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n');
            if (!blank) tag_name = colon + 1;
        }
        if (size_t(close - tag_name) != name_len || std::strncmp(tag_name, name, name_len) != 0) continue;
        const char* text = close + 1;
        const char* end = std::strstr(text, "</");
        if (!end) return 0;
        cut_copy(text, size_t(end - text), out, capacity);
        return 1;
    }
    return 0;
}

int qarn_hr_igd_control_url(const char* description, const char* base_url, char* control_url,
                            size_t control_capacity, char* service_type, size_t service_capacity) {
    if (!description || !control_url || !control_capacity) return 0;
    static const char* const kTypes[] = {"urn:schemas-upnp-org:service:WANIPConnection:2",
                                         "urn:schemas-upnp-org:service:WANIPConnection:1",
                                         "urn:schemas-upnp-org:service:WANPPPConnection:1"};
    char url_base[512] = "";
    qarn_hr_xml_text(description, "URLBase", url_base, sizeof url_base);
    for (const char* type : kTypes) {
        for (const char* p = std::strstr(description, "<service>"); p; p = std::strstr(p + 1, "<service>")) {
            const char* end = std::strstr(p, "</service>");
            size_t length = end ? size_t(end - p) : std::strlen(p);
            if (length > 2047) length = 2047;
            const std::string block(p, length);
            char found_type[128], found_url[512];
            if (!qarn_hr_xml_text(block.c_str(), "serviceType", found_type, sizeof found_type) ||
                std::strcmp(found_type, type) != 0)
                continue;
            if (!qarn_hr_xml_text(block.c_str(), "controlURL", found_url, sizeof found_url) || !*found_url) continue;
            qarn_hr_absolute_url(found_url, url_base[0] ? url_base : base_url, control_url, control_capacity);
            if (service_type && service_capacity) cut_copy(type, std::strlen(type), service_type, service_capacity);
            return 1;
        }
    }
    return 0;
}

int qarn_hr_default_gateway(char* out, size_t capacity) {
    const int fd = ::open("/proc/net/route", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char table[16384];
    size_t got = 0;
    while (got < sizeof table - 1) {
        const ssize_t n = ::read(fd, table + got, sizeof table - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    table[got] = 0;
    return qarn_hr_gateway_from_route(table, out, capacity);
}

int qarn_hr_gateway_from_route(const char* table, char* out, size_t capacity) {
    if (!table || !out || !capacity) return 0;
    const char* line = std::strchr(table, '\n');
    while (line && *++line) {
        char iface[32], destination[32], gateway[32];
        if (std::sscanf(line, "%31s %31s %31s", iface, destination, gateway) == 3 &&
            std::strcmp(destination, "00000000") == 0 && std::strcmp(gateway, "00000000") != 0) {
            const unsigned long g = std::strtoul(gateway, nullptr, 16);
            std::snprintf(out, capacity, "%lu.%lu.%lu.%lu", g & 255, (g >> 8) & 255, (g >> 16) & 255,
                          (g >> 24) & 255);
            return 1;
        }
        line = std::strchr(line, '\n');
    }
    return 0;
}

int qarn_hr_absolute_url(const char* url, const char* base, char* out, size_t capacity) {
    if (!url || !out || !capacity) return 0;
    const char* scheme = base ? std::strstr(base, "://") : nullptr;
    if (std::strstr(url, "://") || !scheme) {
        cut_copy(url, std::strlen(url), out, capacity);
        return 1;
    }
    const char* path = std::strchr(scheme + 3, '/');
    size_t origin = path ? size_t(path - base) : std::strlen(base);
    if (origin > 255) origin = 255;
    std::string joined(base, origin);
    if (url[0] == '/') {
        joined += url;
    } else {
        const std::string base_path = path ? std::string(path, size_t(std::strrchr(path, '/') - path) + 1) : "/";
        joined += base_path + url;
    }
    cut_copy(joined.c_str(), joined.size(), out, capacity);
    return 1;
}

int qarn_hr_soap_body(const char* service_type, const char* action, const QarnSoapArg* args, int count, char* out,
                      size_t capacity) {
    if (!service_type || !action || !out || !capacity || count < 0 || (count && !args)) return 0;
    std::string body = "<?xml version=\"1.0\"?>\r\n"
                       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
    body += std::string(action) + " xmlns:u=\"" + service_type + "\">";
    for (int i = 0; i < count; i++) {
        const char* value = args[i].value ? args[i].value : "";
        body += std::string("<") + args[i].name + ">" + value + "</" + args[i].name + ">";
    }
    body += std::string("</u:") + action + "></s:Body></s:Envelope>\r\n";
    if (body.size() + 1 > capacity) return 0;
    std::memcpy(out, body.c_str(), body.size() + 1);
    return 1;
}

void qarn_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime) {
    out[0] = 0;
    out[1] = 1;
    out[2] = out[3] = 0;
    out[4] = uint8_t(internal_port >> 8);
    out[5] = uint8_t(internal_port);
    out[6] = uint8_t(external_port >> 8);
    out[7] = uint8_t(external_port);
    out[8] = uint8_t(lifetime >> 24);
    out[9] = uint8_t(lifetime >> 16);
    out[10] = uint8_t(lifetime >> 8);
    out[11] = uint8_t(lifetime);
}

int qarn_hr_natpmp_parse_address(const uint8_t* d, size_t length, char* out, size_t capacity) {
    if (!d || length < 12 || d[0] != 0 || d[1] != 128 || d[2] != 0 || d[3] != 0) return 0;
    if (out && capacity) std::snprintf(out, capacity, "%u.%u.%u.%u", d[8], d[9], d[10], d[11]);
    return 1;
}

int qarn_hr_natpmp_parse_mapping(const uint8_t* d, size_t length, uint16_t* external_port, uint16_t* result_code) {
    if (!d || length < 16 || d[0] != 0 || d[1] != 129) return 0;
    const uint16_t result = uint16_t(d[2] << 8 | d[3]);
    if (result_code) *result_code = result;
    if (result != 0) return 0;
    if (external_port) *external_port = uint16_t(d[10] << 8 | d[11]);
    return 1;
}

int qarn_hr_http_split(const char* response, size_t length, int* status, const char** body, size_t* body_length) {
    if (!response || length < 12 || std::strncmp(response, "HTTP/", 5) != 0) return 0;
    const char* blank = static_cast<const char*>(std::memchr(response, ' ', length));
    if (!blank || blank + 1 >= response + length || !std::isdigit(static_cast<unsigned char>(blank[1]))) return 0;
    if (status) *status = int(std::strtol(blank + 1, nullptr, 10));
    const std::string_view text(response, length);
    size_t at = text.find("\r\n\r\n");
    if (at != std::string_view::npos) {
        at += 4;
    } else {
        at = text.find("\n\n");
        at = at != std::string_view::npos ? at + 2 : length;
    }
    if (body) *body = response + at;
    if (body_length) *body_length = length - at;
    return 1;
}
