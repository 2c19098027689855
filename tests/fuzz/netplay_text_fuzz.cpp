// Texts that reach the netplay library from outside: a router's SSDP answer, device description and HTTP replies,
// NAT-PMP datagrams, ICE descriptions and candidate lines from a peer, and chat lines. Every parser either refuses or
// writes a terminated text inside its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/lobby/qarn_chat_filter.h"
#include "net/transport/qarn_host_port.h"
#include "net/transport/qarn_ice.h"

namespace {

void terminated(const char* text, size_t capacity) {
    if (std::memchr(text, 0, capacity) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    char out[600], type[96];
    if (qarn_hr_ssdp_location(text.c_str(), out, 64)) terminated(out, 64);
    if (qarn_hr_xml_text(text.c_str(), "NewExternalIPAddress", out, 64)) terminated(out, 64);
    if (qarn_hr_igd_control_url(text.c_str(), "http://192.168.1.1:5000/rootDesc.xml", out, sizeof out, type,
                                sizeof type)) {
        terminated(out, sizeof out);
        terminated(type, sizeof type);
    }
    if (qarn_hr_absolute_url(text.c_str(), "http://10.0.0.1/a/b.xml", out, sizeof out)) terminated(out, sizeof out);
    if (qarn_hr_gateway_from_route(text.c_str(), out, 48)) terminated(out, 48);
    int status = 0;
    const char* body = nullptr;
    size_t body_length = 0;
    if (qarn_hr_http_split(text.data(), text.size(), &status, &body, &body_length) &&
        (body < text.data() || body + body_length != text.data() + text.size()))
        std::abort();
    uint16_t port = 0, result = 0;
    qarn_hr_natpmp_parse_mapping(data, size, &port, &result);
    if (qarn_hr_natpmp_parse_address(data, size, out, 48)) terminated(out, 48);
    char description[4096];
    if (qarn_ice_strip_non_relay(text.c_str(), description, sizeof description) == 0)
        terminated(description, sizeof description);
    const int cls = qarn_ice_candidate_public(text.c_str());
    if (cls < -1 || cls > 1) std::abort();
    char line[256] = {};
    std::memcpy(line, data, size < 255 ? size : 255);
    qarn_chat_filter_apply(line, sizeof line);
    terminated(line, sizeof line);
    return 0;
}
