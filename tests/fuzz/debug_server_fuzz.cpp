// Debug server request lines of any content, screened as the I/O thread screens them and run by the dispatcher as the
// poll runs them, against a booted bus and a CPU: no request may crash, leak, hang or trip a sanitizer, and the reply
// length the poll hands on matches its text.
// The seeds are written at start-up into the first corpus directory from the command table: for every command a bare
// request, one with typical arguments and one that also names an output file.
//
// Nothing is skipped by name. quit only marks the server to exit at the next poll, which this target never runs, and
// no command waits for frames (the stepping ones answer with an error). Commands that write a file or make a folder
// at "path", "dir" or "out" only run with a bare name. Every command runs inside a scratch directory that is the working directory while it runs and
// is emptied after, since the picture commands write under a default name when no path is given.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bus_fixture.h"
#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/dispatch_rings.h"
#include "debug/event_ring.h"
#include "debug/host_span_ring.h"
#include "debug/fn_rings.h"
#include "debug/io_traces.h"
#include "debug/probes.h"
#include "debug/write_traces.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "runtime/frame_trace.h"
#include "runtime/guest_cycle_profile.h"
#include "runtime/latency_ring.h"
#include "runtime/video_telemetry.h"

extern "C" void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                                    uint32_t a3, uint32_t ra);

namespace {

std::filesystem::path g_scratch;
CPUState g_cpu;

// One value for every argument some command reads; a command ignores the keys it does not know.
constexpr const char* kTypicalArguments =
    R"("addr":"80010000","len":16,"val":"5A","hex":"0011aabb","count":8,"n":8,"tail":4,"offset":0,"frame":1,)"
    R"("frames":2,"frame_lo":0,"frame_hi":100,"start":0,"end":10,"since":0,"from":0,"lo":"80010000",)"
    R"("hi":"80020000","slot":1,"op":"save","kind":0,"key":"pc","top":4,"table":"0xA0","index":1,"fn":1,"route":0,)"
    R"("src":0,"cyc_lo":"0","cyc_hi":"1000000","arm":1,"reset":1,"on":1,"enable":1,"enabled":1,"port":1,)"
    R"("buttons":65519,"lx":128,"ly":128,"rx":128,"ry":128,"lt":0,"rt":0,"pad_type":0,"connected":1,"layer":1,)"
    R"("at_frame":0,"after_load":0,"reset_on_load":0,"transitions":1,"only_b7c":0,"dir":"dump","out":"census.csv",)"
    R"("address":"80012340","value":1,"tag_rects":1,"num":16,"den":9,"space":"gpr","t":500,"m":-2,"pc":"80010000",)"
    R"("addr_lo":"80005000","addr_hi":"80006000","x0":0,"y0":0,"x1":100,"y1":100,"tolerance":"0.5",)"
    R"("geometry":1,"texture":1,"clear":1,"lazy":1,"window_ms":50,"window":8,"raw":1,"max":3,"format":"chrome",)"
    R"("recenter":1)";

void write_seeds(const std::filesystem::path& dir) {
    int id = 1;
    for (const DebugCommand* const* family = g_debug_command_families; *family; family++)
        for (const DebugCommand* c = *family; c->name; c++) {
            const std::string head = std::string(R"({"cmd":")") + c->name + R"(","id":)" + std::to_string(id++);
            const std::string variants[] = {head + "}", head + "," + kTypicalArguments + "}",
                                            head + "," + kTypicalArguments + R"(,"path":"out.txt"})"};
            for (int v = 0; v < 3; v++)
                std::ofstream(dir / ("seed_" + std::string(c->name) + "_" + std::to_string(v)), std::ios::trunc)
                    << variants[v] << '\n';
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vexlan_test::boot_bus();
    debug_server_set_cpu(&g_cpu);
    debug_input_apply_initial_pad_type();
    debug_history_reset_at_start();
    debug_exec_reset_at_start();
    debug_fn_rings_reset_at_start();
    debug_wtrace_reset_at_start();
    debug_iotrace_reset_at_start();
    debug_probes_reset_at_start();
    // A few records in the rings no guest fills here, so their listings have something to walk.
    for (uint32_t i = 0; i < 40; i++) {
        event_ring_record_aux(i % 8, i, i * 3);
        psx_unknown_dispatch_record(0x80010000u + 4 * (i % 5), 0x10000u + 4 * (i % 5), 0x80020000u, i, i + 1);
        psx_segment_miss_record(0x80030000u + 8 * (i % 3), 0x80030000u, 0x80020000u, 0x801FFF00u, i);
        psx_bioscall_record(0xA0 + 0x10 * (i % 3), i % 7, i % 0x40, i, 0, 0, 0, 0x80020000u);
        host_span_record(i % 4, 1000u * i, 100, i);
        guest_cycle_profile_record(uint64_t(i) * 1000, 10);
        g_wtrace.ring[i].seq = g_wtrace.boot[i].seq = i;
        g_wtrace.ring[i].addr = g_wtrace.boot[i].addr = 0x7000u + 4 * (i % 6);
        g_wtrace.boot[i].new_value = i % 3;
        g_iotrace.sreg[i].seq = i;
        g_iotrace.sreg[i].func = i % 4 ? 0x80040000u : 0x800223E0u;
        g_iotrace.reads[i].seq = i;
        g_iotrace.reads[i].addr = 0x1F801070u;
    }
    g_wtrace.ring_count = g_wtrace.ring_head = g_wtrace.boot_stored = 40;
    g_wtrace.boot_total = 40;
    g_iotrace.sreg_count = g_iotrace.read_count = g_iotrace.read_head = 40;
    // The precision engine armed, with triangles, stores and word misses in its rings.
    pgxp_set_enabled(1);
    for (uint32_t i = 0; i < 40; i++) {
        PgxpTriangleRecord t = {};
        t.frame = i / 4;
        t.decoded_x[0] = int16_t(i * 8);
        pgxp_note_triangle_detail(&t);
        psx_pgxp_store(&g_cpu, 0xAC080000u, 0x80005000u + 4 * (i % 8), int32_t(i));  // sw t0, 0(zero)
        int32_t x = 0, y = 0;
        uint16_t z = 0;
        pgxp_load_precise_word(0x80006000u + 4 * i, i, &x, &y, &z);
    }
    // Presents, latency frames and a switched-on frame trace with records, for the cadence and trace exports.
    for (uint64_t i = 0; i < 12; i++) {
        psx_video_telemetry_present_at(1, 1000000 + 16000 * i + (i % 3) * 900);
        latency_ring_frame_begin();
        latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
        latency_ring_mark(LATENCY_MARK_SWAP_END);
    }
    psx_frame_trace_set_enabled(1);
    for (uint32_t i = 0; i < 5; i++) {
        psx_frame_trace_open();
        psx_frame_trace_add(int(i) * 3, 100 + i);
        psx_frame_trace_note("a \"note\"\n");
        psx_frame_trace_result(int(i & 1), i, int(i) - 2, i & 1 ? nullptr : "failed");
        psx_frame_trace_commit();
    }
    // The first argument that is not a flag is the corpus directory new inputs go to.
    for (int i = 1; i < *argc; i++) {
        const char* arg = (*argv)[i];
        if (arg[0] == '-') continue;
        if (std::filesystem::is_directory(arg)) write_seeds(std::filesystem::absolute(arg));
        break;
    }
    g_scratch = std::filesystem::temp_directory_path() / ("vexlan_debug_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_scratch);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_scratch, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The I/O thread's reading: the line ends at the first newline (here also at the end of the input), a carriage
    // return before it is dropped, a NUL ends the text, and a line of kDebugRequestMax bytes without an end is refused.
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    size_t length = newline ? size_t(newline - data) : size;
    if (length >= kDebugRequestMax) return 0;
    static char line[kDebugRequestMax + 1];
    std::memcpy(line, data, length);
    line[length] = '\0';
    if (length && line[length - 1] == '\r') line[length - 1] = '\0';
    // Lines the I/O thread answers itself or drops never reach the dispatcher.
    std::string message;
    if (!line[0] || std::strstr(line, "\"ping\"") || debug_io_malformed_request(line, &message)) return 0;

    // Every key a command takes a file or folder name from.
    for (const char* key : {"path", "dir", "out"}) {
        char path[512];
        if (json_get_str(line, key, path, sizeof path) && path[0] && std::strchr(path, '/')) return 0;
    }
    // libFuzzer names its corpus and artifacts relative to the working directory, so it is only borrowed.
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(g_scratch);
    size_t reply_length = 0;
    const char* reply = debug_server_execute(line, &reply_length);
    if (std::strlen(reply) != reply_length) std::abort();
    std::filesystem::current_path(home);
    for (const auto& entry : std::filesystem::directory_iterator(g_scratch)) std::filesystem::remove_all(entry);
    // Then a guest frame's worth of the other side: the frontend reads the pad overrides (input routes advance) and
    // the frame is recorded through the hook for linked code, so the history commands find frames.
    (void)debug_server_get_input_override();
    (void)debug_server_get_input_override_port2();
    debug_server_record_frame();
    return 0;
}
