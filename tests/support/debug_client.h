// A debug-server client for tests: a free loopback port, a connection to it, and one request exchange.
#pragma once
#include <string>

namespace vexlan_test {

// A loopback port nothing listens on right now.
int free_port();
// A connected socket to 127.0.0.1:port, or -1.
int connect_to(int port);
// Sends bytes as they are and reads everything up to the server's close (at most timeout_s seconds of silence).
std::string exchange(int port, const std::string& bytes, int timeout_s = 0);
// exchange from a client thread while this thread polls the in-process server as the emulation thread does.
std::string polled_exchange(int port, const std::string& bytes);

}  // namespace vexlan_test
