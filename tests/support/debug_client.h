// A debug-server client for tests: a server on a port the system picks, a connection to it, and one request
// exchange.
#pragma once
#include <string>

#include "debug/debug_server.h"

namespace vexlan_test {

// Starts the in-process debug server on a free port it binds itself; that port (0 when it could not start). Inline:
// tests that start the product as a child link no debug server.
inline int start_debug_server() {
    debug_server_init(0);
    return debug_server_port();
}
// The port a product's output names in its debug server's LISTENING line (started with --debug-port 0), 0 when the
// line is not there (yet).
int listening_port(const std::string& output);
// A connected socket to 127.0.0.1:port, or -1.
int connect_to(int port);
// Sends bytes as they are and reads everything up to the server's close (at most timeout_s seconds of silence).
std::string exchange(int port, const std::string& bytes, int timeout_s = 0);
// exchange from a client thread while this thread polls the in-process server as the emulation thread does.
std::string polled_exchange(int port, const std::string& bytes);

}  // namespace vexlan_test
