// This machine's IPv4 addresses as ranked candidates, free UDP ports, and rewriting the port of an endpoint text.
#pragma once

#include <cstddef>
#include <cstdint>

struct QarnIpv4Candidate {
    char address[16];  // dotted, terminated
    char iface[128];   // "Unnamed interface" when the system gives none
};

// One raw listed address (host byte order) and its interface name, as the ranking step takes them.
struct QarnIpv4RawEntry {
    uint32_t address;
    const char* iface;
};

// Lists and ranks this machine's IPv4 addresses; the number of distinct addresses (which may exceed `cap`) or -1.
int qarn_ipv4_enumerate(QarnIpv4Candidate* out, int cap);
// The ranking step: private, shared, public, link-local, loopback; the primary address (the default route's
// source, 0 for none) first; each address once.
int qarn_ipv4_normalize_candidates(const QarnIpv4RawEntry* entries, size_t count, uint32_t primary,
                                   QarnIpv4Candidate* out, int cap);
int qarn_udp_port_available(int port);
int qarn_udp_find_free_port(int first_port, int span);
int qarn_endpoint_set_port(char* text, size_t cap, int port);
