// Runs arbitrary request lines through the debug server's dispatcher and argument readers, as the emulation thread
// does after the I/O thread handed a line over (at most 8191 characters, no newline). Commands act on a booted bus;
// a quit request is only noted (the poll, not the dispatcher, ends the process).
#include <cstddef>
#include <cstdint>
#include <string>

#include "bus_fixture.h"
#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (vexlan_test::boot_bus(), true);
    (void)booted;
    if (size > kDebugRequestMax) size = kDebugRequestMax;
    std::string line(reinterpret_cast<const char*>(data), size);
    line.resize(std::char_traits<char>::length(line.c_str()));  // the line ends at its first NUL, as a C string
    const size_t newline = line.find('\n');
    if (newline != std::string::npos) line.resize(newline);
    char out[64];
    uint32_t word = 0;
    json_get_int(line.c_str(), "id", 0);
    json_get_str(line.c_str(), "cmd", out, sizeof out);
    debug_hex_arg(line.c_str(), "addr", &word);
    json_escape_string(out, sizeof out, line.c_str());
    debug_bulk_write(line.c_str());
    size_t length = 0;
    debug_server_execute(line.c_str(), &length);
    return 0;
}
