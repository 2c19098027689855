// Reaching a lobby host from outside its home network: the port session opens the host's game port and asks the
// home router to forward it (UPnP IGD, then NAT-PMP), or learns at least the port's public mapping with STUN sent from
// the game port itself. Everything is non-blocking and advanced by a pump, except removing a UPnP mapping (at most
// 600 ms). While the session lives, its game socket answers reachability probes from guests.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

struct QarnHostRelay;

enum QarnHostPortStage : int32_t {
    QARN_HP_UPNP_DISCOVERY = 0,
    QARN_HP_UPNP_DESCRIPTION = 1,
    QARN_HP_UPNP_ADD_MAPPING = 2,
    QARN_HP_UPNP_EXTERNAL_IP = 3,
    QARN_HP_NATPMP_ADDRESS = 4,
    QARN_HP_NATPMP_MAPPING = 5,
    QARN_HP_STUN = 6,
    QARN_HP_DONE = 7,
};

struct QarnHostPort {
    int32_t game_socket;
    int32_t ssdp_socket;
    int32_t natpmp_socket;
    // One HTTP exchange with the router: 0 idle, 1 connecting, 2 sending, 3 receiving, 4 done, 5 failed.
    int32_t http_state;
    int32_t http_socket;
    char* http_request;
    size_t http_request_length;
    size_t http_sent;
    char* http_response;  // 65,536 bytes once allocated
    size_t http_received;
    size_t http_content_length;
    size_t http_header_length;
    uint64_t http_deadline;
    int32_t http_status;

    int32_t stage;
    int32_t router_allowed;
    uint64_t stage_deadline;
    uint64_t next_stun_send;
    int32_t stun_sent;
    uint8_t stun_txid[12];
    sockaddr_in stun_server;
    char stun_endpoint[128];
    char description_url[512];
    char control_url[512];
    char service_type[96];
    char local_address[48];
    char gateway_text[48];
    char natpmp_external[48];
    sockaddr_in gateway;
    uint16_t mapped_port;
    int32_t natpmp_mapped;

    int32_t done;
    char endpoint[64];
    char method[12];
    char stage_name[8];
    char message[200];
    uint16_t game_port;
    int32_t probes_answered;
};

struct QarnHostPortStatus {
    int32_t done;
    char endpoint[64];
    char method[12];
    char stage_name[8];
    char message[200];
    uint16_t game_port;
    int32_t probes_answered;
};

// 0, -1 when out of memory, -2 when no port could be bound. Port 0 takes the first free of 7777..7808; a null or
// empty STUN endpoint is the default STUN server.
int qarn_host_port_open(QarnHostRelay* relay, uint16_t game_port, const char* stun_endpoint, int allow_router);
void qarn_host_port_pump(QarnHostPort* session);
void qarn_host_port_status(const QarnHostPort* session, QarnHostPortStatus* out);
// Closes every socket and frees the session; any router mapping stays (the match uses it).
void qarn_host_port_release(QarnHostPort** session);
// Removes the router mapping when one was made, then frees the relay's session.
void qarn_host_port_unmap_release(QarnHostRelay* relay);

// Where the session looks for routers. Tests point these at stand-in responders on the loopback interface; null
// restores the real targets (the SSDP multicast group, and the default gateway read from the routing table).
void qarn_host_port_set_router_targets(const sockaddr_in* ssdp, const sockaddr_in* natpmp_gateway);

// The reachability probe's texts: a guest sends "VALDO_HOSTPROBE1 <nonce>", the host answers
// "VALDO_HOSTPROBE1_ACK <nonce>" to the sender.
constexpr const char* QARN_HOST_PROBE_PREFIX = "VALDO_HOSTPROBE1 ";
constexpr const char* QARN_HOST_PROBE_ANSWER_PREFIX = "VALDO_HOSTPROBE1_ACK ";

// Pieces of the router protocols, exported for tests and tools.
int qarn_hr_ssdp_location(const char* response, char* out, size_t capacity);
int qarn_hr_xml_text(const char* xml, const char* name, char* out, size_t capacity);
int qarn_hr_igd_control_url(const char* description, const char* base_url, char* control_url, size_t control_capacity,
                            char* service_type, size_t service_capacity);
int qarn_hr_default_gateway(char* out, size_t capacity);
int qarn_hr_gateway_from_route(const char* table, char* out, size_t capacity);
int qarn_hr_absolute_url(const char* url, const char* base, char* out, size_t capacity);
struct QarnSoapArg {
    const char* name;
    const char* value;
};
int qarn_hr_soap_body(const char* service_type, const char* action, const QarnSoapArg* args, int count, char* out,
                      size_t capacity);
void qarn_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime);
int qarn_hr_natpmp_parse_address(const uint8_t* datagram, size_t length, char* out, size_t capacity);
int qarn_hr_natpmp_parse_mapping(const uint8_t* datagram, size_t length, uint16_t* external_port,
                                 uint16_t* result_code);
int qarn_hr_http_split(const char* response, size_t length, int* status, const char** body, size_t* body_length);
