// A small blocking STUN client (RFC 5389 Binding request over UDP, IPv4): the public address and port a NAT maps this
// host to. The response parser is shared with the non-blocking reachability step.
#pragma once

#include <cstddef>
#include <cstdint>

struct QarnExternalIpv4Config {
    const char* stun_host;  // empty or missing: the default STUN server
    uint16_t stun_port;     // 0: 19302
    int32_t timeout_ms;     // 0 or less: 750; capped at 1000
};

constexpr const char* QARN_STUN_DEFAULT_HOST = "stun.l.google.com";

void qarn_external_ipv4_config_init(QarnExternalIpv4Config* config);
// The endpoint form binds the given local endpoint (port 0: any free port) and names the mapped address and port.
// 0, or -1 bad local endpoint / output, -2 unresolvable, -3 socket failure, -4 no answer, -5 only malformed answers,
// -6 no random bytes, -7 bind failed.
int qarn_external_ipv4_discover(const QarnExternalIpv4Config* config, char* out, size_t cap);
int qarn_external_udp_endpoint_discover(const QarnExternalIpv4Config* config, const char* local_endpoint, char* out,
                                        size_t cap);
// 0 with the mapping (address in host order), 1 for another transaction, -1 when not an acceptable response.
int qarn_stun_parse_binding_response_ex(const uint8_t* d, size_t length, const uint8_t txid[12], uint32_t* address,
                                        uint16_t* port);
int qarn_stun_parse_binding_response(const uint8_t* d, size_t length, const uint8_t txid[12], uint32_t* address);
