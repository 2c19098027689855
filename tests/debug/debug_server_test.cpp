// The debug server over its socket: an ephemeral loopback port, the test thread acting as the emulation thread that
// polls while a client thread sends one request line and reads the reply to the close; and the real executable
// serving a headless session.
#include "debug/debug_server.h"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bus_fixture.h"
#include "hw/audio_trace.h"
#include "debug_client.h"
#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "host/host_audio.h"
#include "hw/gpu/gpu.h"
#include "runtime/psx_video_timing.h"
#include "runtime/bus/interrupts.h"
#include "runtime/not_available.h"
#include "runtime/guest_tty.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/traps.h"
#include "test_support.h"

extern "C" char** environ;
extern "C" void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                                    uint32_t a3, uint32_t ra);

namespace {

using nlohmann::json;

using vexlan_test::connect_to;
using vexlan_test::exchange;

class DebugServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vexlan_test::boot_bus();
        port_ = vexlan_test::start_debug_server();
    }
    static void TearDownTestSuite() { debug_server_shutdown(); }

    // One request line; this thread polls as the emulation thread does until the client has its reply.
    static std::string raw(const std::string& bytes) { return vexlan_test::polled_exchange(port_, bytes); }
    static json request(const std::string& line) {
        const std::string reply = raw(line + "\n");
        json parsed = json::parse(reply, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << line << " -> " << reply;
        return parsed;
    }
    static std::string error_of(const std::string& line) {
        const json r = request(line);
        EXPECT_EQ(r.value("ok", true), false) << line << " -> " << r.dump();
        return r.value("error", std::string());
    }

    static int port_;
};
int DebugServer::port_;

TEST_F(DebugServer, debug_server_envelope_and_framing) {
    s_frame_count = 41;
    EXPECT_EQ(request(R"({"cmd":"frame","id":5})"), json::parse(R"({"id":5,"ok":true,"frame":41})"));
    EXPECT_EQ(request("frame"), json::parse(R"({"id":0,"ok":true,"frame":41})"));
    EXPECT_EQ(raw("{\"cmd\":\"frame\",\"id\":6}\r\n"), "{\"id\":6,\"ok\":true,\"frame\":41}\n");
    // A quoted "ping" anywhere is answered by the I/O thread itself, with the request's id; the plain line runs the
    // command.
    EXPECT_EQ(raw("{\"cmd\":\"ping\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    const json ping = request("ping");
    EXPECT_EQ(ping["frame"], 41);
    EXPECT_TRUE(ping.contains("dispatch_miss_total"));
    EXPECT_EQ(request(R"({"cmd":"no_such","id":3})"), json::parse(R"({"id":3,"ok":false,"error":"unknown command"})"));
    // Nothing to answer: an empty line and the one command without a reply.
    EXPECT_EQ(raw("\n"), "");
    EXPECT_EQ(raw("{\"cmd\":\"synth_recurse\"}\n"), "");
}

TEST_F(DebugServer, debug_server_refuses_malformed_and_oversized_requests) {
    for (const char* line : {R"({"cmd":"frame","id":5)", R"({"cmd":"write_bulk","addr":0123,"hex":"00"})",
                             R"({"cmd":"frame",})", R"({"cmd":"frame","id":1E400})"}) {
        const std::string error = error_of(line);
        EXPECT_EQ(error.rfind("malformed JSON request: ", 0), 0u) << line << " -> " << error;
    }
    // 10000 bytes without a newline: none of it runs, and the reply names the limit.
    const std::string huge = "{\"cmd\":\"write_ram\",\"addr\":\"80001000\",\"val\":\"AB\",\"pad\":\"" +
                             std::string(10000, 'x');
    psx_host_write_byte(0x80001000u, 0x11);
    const json r = json::parse(raw(huge), nullptr, false);
    EXPECT_EQ(r.value("error", std::string()), "request line longer than 8191 bytes");
    EXPECT_EQ(psx_read_byte(0x80001000u), 0x11u);
    // The server still serves the next client.
    EXPECT_EQ(request(R"({"cmd":"turbo_state","id":2})")["ok"], true);
}

TEST_F(DebugServer, debug_server_reads_and_writes_guest_memory) {
    EXPECT_EQ(request(R"({"cmd":"write_ram","addr":"1F800000","val":"5A"})")["ok"], true);
    // A value wider than the store is refused, not cut.
    EXPECT_EQ(error_of(R"({"cmd":"write_ram","addr":"0x1F800001","val":"0x1A5"})"), "val 0x1A5 does not fit in 1 byte");
    EXPECT_EQ(request(R"({"cmd":"write_ram","addr":"0x1F800001","val":"0xA5"})")["ok"], true);
    EXPECT_EQ(request(R"({"cmd":"read_ram","id":4,"addr":"1F800000","len":2})"),
              json::parse(R"({"id":4,"ok":true,"addr":"0x1F800000","len":2,"hex":"5aa5"})"));
    // Wider stores on request; every refusal leaves memory as it was.
    const struct {
        const char* request;
        const char* error;  // null: written
        const char* hex;    // the eight bytes at 0x1F800010 afterwards
    } stores[] = {
        {R"({"cmd":"write_ram","addr":"1F800010","val":"deadbeef"})", "val 0xDEADBEEF does not fit in 1 byte",
         "0000000000000000"},
        {R"({"cmd":"write_ram","addr":"1F800010","val":"deadbeef","width":4})", nullptr, "efbeadde00000000"},
        {R"({"cmd":"write_ram","addr":"1F800014","val":"0x1234","width":2})", nullptr, "efbeadde34120000"},
        {R"({"cmd":"write_ram","addr":"1F800016","val":"12345","width":2})", "val 0x12345 does not fit in 2 bytes",
         "efbeadde34120000"},
        {R"({"cmd":"write_ram","addr":"1F800015","val":"1","width":2})", "addr is not aligned to the width",
         "efbeadde34120000"},
        {R"({"cmd":"write_ram","addr":"1F800014","val":"1","width":3})", "width must be 1, 2 or 4", "efbeadde34120000"},
        {R"({"cmd":"write_ram","addr":"1F80001G","val":"1"})",
         "bad addr: hexadecimal in quotes or a decimal number expected", "efbeadde34120000"},
        {R"({"cmd":"write_ram","addr":-5,"val":"1"})", "bad addr: hexadecimal in quotes or a decimal number expected",
         "efbeadde34120000"},
        {R"({"cmd":"write_ram","addr":"1F800017","val":"0x"})",
         "bad val: hexadecimal in quotes or a decimal number expected", "efbeadde34120000"},
        {R"({"cmd":"write_ram","addr":528482327,"val":255})", nullptr, "efbeadde341200ff"},
    };
    for (size_t i = 0; i < 8; i++) psx_host_write_byte(0x1F800010u + uint32_t(i), 0);
    for (const auto& c : stores) {
        const json r = request(c.request);
        EXPECT_EQ(r.value("ok", false), c.error == nullptr) << c.request << " -> " << r.dump();
        if (c.error) {
            EXPECT_EQ(r.value("error", std::string()), c.error) << c.request;
        }
        EXPECT_EQ(request(R"({"cmd":"read_ram","addr":"1F800010","len":8})")["hex"], c.hex) << c.request;
    }
    EXPECT_EQ(error_of(R"({"cmd":"read_ram","addr":"scratch"})"),
              "bad addr: hexadecimal in quotes or a decimal number expected");
    // A bare decimal address is decimal: 2147487744 is 0x80001000.
    psx_host_write_byte(0x80001000u, 0xC3);
    EXPECT_EQ(request(R"({"cmd":"dump_ram","addr":2147487744})")["hex"], "c3");
    EXPECT_EQ(request(R"({"cmd":"read_ram","addr":"80001000","len":0})")["len"], 1);
    const json all = request(R"({"cmd":"read_ram","addr":"80000000","len":3000000})");
    EXPECT_EQ(all["len"], 2097152);
    EXPECT_EQ(all["hex"].get<std::string>().size(), 2u * 2097152u);
    psx_host_write_word(0x80044580u, 0xDEADBEEFu);
    const json words = request(R"({"cmd":"mem_words","addr":"80044580","count":1000})");
    EXPECT_EQ(words["words"].size(), 256u);
    EXPECT_EQ(words["words"][0], "0xDEADBEEF");
    for (const char* cmd : {"read_ram", "write_ram", "mem_words", "watch", "unwatch"})
        EXPECT_EQ(error_of(std::string("{\"cmd\":\"") + cmd + "\"}"), "missing addr") << cmd;
    EXPECT_EQ(error_of(R"({"cmd":"write_ram","addr":"80001000"})"), "missing val");
}

TEST_F(DebugServer, debug_server_bulk_write_checks_everything_before_writing) {
    EXPECT_EQ(request(R"({"cmd":"write_bulk","addr":"0x80002000","hex":"aBcD0f"})")["ok"], true);
    EXPECT_EQ(psx_read_byte(0x80002000u), 0xABu);
    EXPECT_EQ(psx_read_byte(0x80002001u), 0xCDu);
    EXPECT_EQ(psx_read_byte(0x80002002u), 0x0Fu);
    const struct {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"addr":"80002000"})", "missing or invalid hex string"},
        {R"({"addr":"80002000","hex":"a\"b"})", "missing or invalid hex string"},
        {R"({"hex":"00"})", "missing or invalid addr"},
        {R"({"addr":"0x","hex":"00"})", "bad addr"},
        {R"({"addr":"123456789","hex":"00"})", "bad addr"},
        {R"({"addr":0123,"hex":"00"})", "bad addr"},
        {R"({"addr":4294967296,"hex":"00"})", "bad addr"},
        {R"({"addr":"80002000","hex":"ABC"})", "hex must contain 1 to 1024 complete bytes"},
        {R"({"addr":"80800000","hex":"00"})", "write outside contiguous main RAM"},
        {R"({"addr":"801FFFFF","hex":"0000"})", "write outside contiguous main RAM"},
        {R"({"addr":"80002000","hex":"00zz"})", "bad hex"},
    };
    for (const auto& c : cases) {
        const char* error = debug_bulk_write(c.request);
        EXPECT_STREQ(error ? error : "(none)", c.error) << c.request;
    }
    EXPECT_EQ(psx_read_byte(0x80002000u), 0xABu);  // the refused "00zz" wrote nothing
    EXPECT_EQ(debug_bulk_write(R"({"addr":2147491840,"hex":"77"})"), nullptr);  // bare decimal 0x80002000
    EXPECT_EQ(psx_read_byte(0x80002000u), 0x77u);
    EXPECT_EQ(debug_bulk_write(("{\"addr\":\"801FFC00\",\"hex\":\"" + std::string(2048, 'e') + "\"}").c_str()), nullptr);
    EXPECT_STREQ(debug_bulk_write(("{\"addr\":\"80002000\",\"hex\":\"" + std::string(2050, 'e') + "\"}").c_str()),
                 "hex must contain 1 to 1024 complete bytes");
}

TEST_F(DebugServer, debug_server_registers_and_stepping_answers) {
    debug_cpu_ptr = nullptr;
    EXPECT_EQ(error_of(R"({"cmd":"get_registers"})"), "no cpu");
    static CPUState cpu = {};
    for (int i = 0; i < 32; i++) cpu.gpr[i] = 0x1000u + uint32_t(i);
    cpu.pc = 0x80010000u;
    cpu.cop0[12] = 0x40000401u;
    cpu.cop0[14] = 0x80020000u;
    debug_server_set_cpu(&cpu);
    i_mask = 0x0Du;
    const json r = request(R"({"cmd":"get_registers","id":8})");
    EXPECT_EQ(r["gpr"].size(), 32u);
    EXPECT_EQ(r["gpr"][31], "0x0000101F");
    EXPECT_EQ(r["pc"], "0x80010000");
    EXPECT_EQ(r["cop0_sr"], "0x40000401");
    EXPECT_EQ(r["cop0_epc"], "0x80020000");
    EXPECT_EQ(r["i_mask"], "0x0000000D");
    EXPECT_EQ(debug_guest_ra(), 0x101Fu);
    EXPECT_EQ(request(R"({"cmd":"irq_state"})")["BEV"], 0);
    EXPECT_EQ(request(R"({"cmd":"irq_state"})")["IM2"], 1);
    // The server never holds the emulation: the stepping commands point to the ring buffers.
    for (const char* cmd : {"pause", "continue", "step", "run_to_frame"})
        EXPECT_NE(error_of(std::string("{\"cmd\":\"") + cmd + "\"}").find(" is removed"), std::string::npos) << cmd;
}

TEST_F(DebugServer, debug_server_watch_slots_dirty_break_and_turbo) {
    for (int i = 0; i < 8; i++) EXPECT_EQ(request(R"({"cmd":"watch","addr":"80003000"})")["slot"], i);
    EXPECT_EQ(error_of(R"({"cmd":"watch","addr":"80003004"})"), "all watchpoint slots full (max 8)");
    EXPECT_EQ(request(R"({"cmd":"unwatch","addr":"80003000"})")["ok"], true);
    EXPECT_EQ(request(R"({"cmd":"watch","addr":"80003004"})")["slot"], 0);  // the lower slot was freed first
    EXPECT_EQ(error_of(R"({"cmd":"unwatch","addr":"80009999"})"), "watchpoint not found");

    EXPECT_EQ(error_of(R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010000"})"), "invalid range");
    EXPECT_EQ(error_of(R"({"cmd":"dirty_break_range","lo":"80010000"})"), "missing hi");
    EXPECT_EQ(request(R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010100"})")["active"], true);
    CPUState cpu = {};
    cpu.gpr[4] = 0xA0;
    cpu.gpr[31] = 0x80011111u;
    s_frame_count = 77;
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010100u, &cpu), 0);  // hi is outside
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010080u, &cpu), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010080u, &cpu), 0);  // one shot
    const json state = request(R"({"cmd":"dirty_break_state"})");
    EXPECT_EQ(state["active"], false);
    EXPECT_EQ(state["hits"], 1);
    EXPECT_EQ(state["target"], "0x80010080");
    EXPECT_EQ(state["a0"], "0x000000A0");
    EXPECT_EQ(state["ra"], "0x80011111");
    EXPECT_EQ(state["frame"], 77);
    // Re-arming clears the capture but keeps the hit count.
    request(R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010100"})");
    const json rearmed = request(R"({"cmd":"dirty_break_state"})");
    EXPECT_EQ(rearmed["hits"], 1);
    EXPECT_EQ(rearmed["target"], "0x00000000");

    EXPECT_EQ(request(R"({"cmd":"turbo","on":1})")["enabled"], 1);
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
    EXPECT_EQ(request(R"({"cmd":"turbo","enabled":0,"on":1})")["enabled"], 0);
    EXPECT_EQ(error_of(R"({"cmd":"turbo"})"), "missing enabled");
}

TEST_F(DebugServer, debug_server_pad_overrides_and_routes) {
    // A press is seen on the next two frames, then the host input again.
    ASSERT_EQ(request(R"({"cmd":"press","buttons":65519})")["ok"], true);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
    EXPECT_LT(debug_server_get_input_override(), 0);
    // Quoted, the word is hexadecimal, with or without 0x.
    const struct {
        const char* request;
        int frames;
    } presses[] = {{R"({"cmd":"press","buttons":"FFBF"})", 2}, {R"({"cmd":"press","buttons":"0xFFBF","frames":1})", 1}};
    for (const auto& p : presses) {
        ASSERT_EQ(request(p.request)["ok"], true) << p.request;
        for (int i = 0; i < p.frames; i++) EXPECT_EQ(debug_server_get_input_override(), 0xFFBF) << p.request;
        EXPECT_LT(debug_server_get_input_override(), 0) << p.request;
    }
    // A quoted word is hexadecimal and held until cleared; all ones means none.
    request(R"({"cmd":"set_input","buttons":"FFBF"})");
    for (int i = 0; i < 5; i++) EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    EXPECT_EQ(debug_server_input_override_active(), 1);
    request(R"({"cmd":"clear_input","port":1})");
    EXPECT_LT(debug_server_get_input_override(), 0);
    request(R"({"cmd":"set_input","buttons":"FFFFFFFF"})");
    EXPECT_LT(debug_server_get_input_override(), 0);
    request(R"({"cmd":"set_input","buttons":"FFFE","port":2,"connected":0})");
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFE);
    EXPECT_EQ(debug_server_get_pad_connected_override(1), 0);
    const struct {
        const char* request;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"set_input","buttons":"FFFF","connected":2})", "connected must be -1 (automatic), 0, or 1"},
        {R"({"cmd":"set_input"})", "missing buttons"},
        {R"({"cmd":"press","buttons":65535,"pad_type":3})", "pad_type must be -1 (automatic), 0, 1, or 2"},
        {R"({"cmd":"input_route_append","frames":0,"buttons":65535})", "frames must be positive"},
        {R"({"cmd":"input_route_append","frames":1,"buttons":65536})", "buttons must be a 16-bit pad word"},
        {R"({"cmd":"input_route_start"})", "input route is empty"},
        {R"({"cmd":"press"})", "missing buttons"},
        {R"({"cmd":"press","buttons":"FFBG"})", "buttons must be a pad word: hexadecimal in quotes or a decimal number"},
        {R"({"cmd":"press","buttons":"1FFBF"})", "buttons must be a 16-bit pad word"},
        {R"({"cmd":"press","buttons":-1})", "buttons must be a pad word: hexadecimal in quotes or a decimal number"},
        {R"({"cmd":"set_input","buttons":"pressed"})",
         "buttons must be a pad word: hexadecimal in quotes or a decimal number"},
        {R"({"cmd":"input_route_append","frames":1,"buttons":"FFBG"})", "buttons must be a 16-bit pad word"},
    };
    for (const auto& c : refusals) EXPECT_EQ(error_of(c.request), c.error) << c.request;

    request(R"({"cmd":"clear_input"})");
    request(R"({"cmd":"input_route_append","frames":10,"buttons":65535})");
    EXPECT_EQ(request(R"({"cmd":"input_route_append","frames":5,"buttons":"0xBFFF"})")["steps"], 2);
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","port":3})"), "port must be 1 or 2");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","after_load":1,"at_frame":5})"),
              "after_load must be 0 or 1 and cannot combine with at_frame");
    s_frame_count = 100;
    const json started = request(R"({"cmd":"input_route_start","port":1,"at_frame":50})");
    EXPECT_EQ(started["start_frame"], 100);  // a frame already passed starts at once
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","frames":1,"buttons":0})"), "input route is active");
    for (int i = 0; i < 10; i++) EXPECT_EQ(debug_server_get_input_override(), 0xFFFF) << i;
    for (int i = 0; i < 5; i++) EXPECT_EQ(debug_server_get_input_override(), 0xBFFF) << i;
    EXPECT_LT(debug_server_get_input_override(), 0);
    const json status = request(R"({"cmd":"input_route_status"})");
    EXPECT_EQ(status["active"], false);
    EXPECT_EQ(status["index"], 2);
    EXPECT_EQ(status["remaining"], 0);
    // A route on port 2 survives clearing port 1; one waiting for a load starts at the load.
    request(R"({"cmd":"input_route_start","port":2,"after_load":1})");
    EXPECT_LT(debug_server_get_input_override_port2(), 0);
    EXPECT_EQ(debug_server_note_savestate_loaded(), 0);
    request(R"({"cmd":"clear_input","port":1})");
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFF);
    const json pads = request(R"({"cmd":"pad_status"})");
    EXPECT_TRUE(pads.contains("slot0") && pads.contains("slot1"));
    EXPECT_EQ(request(R"({"cmd":"debug_key","key":5})")["state"], "unavailable (debug tools not built)");
    EXPECT_EQ(request(R"({"cmd":"debug_key","key":50})")["state"], "");
}

TEST_F(DebugServer, debug_server_frame_history_and_snapshots) {
    EXPECT_EQ(request(R"({"cmd":"history"})"), json::parse(R"({"id":0,"ok":true,"count":0,"oldest":0,"newest":0})"));
    EXPECT_EQ(error_of(R"({"cmd":"set_snapshot","slot":4,"addr":"80004000"})"), "invalid slot (0-3)");
    EXPECT_EQ(request(R"({"cmd":"set_snapshot","slot":1,"addr":"80004000"})")["addr"], "0x80004000");
    EXPECT_EQ(request(R"({"cmd":"get_snapshots"})")["snapshots"][1]["active"], 1);
    static CPUState cpu = {};
    cpu.gpr[2] = 0x22;
    debug_server_set_cpu(&cpu);
    for (int i = 0; i < 16; i++) psx_host_write_byte(0x80004000u + uint32_t(i), uint32_t(0xA0 + i));
    s_frame_count = 0;
    for (int f = 0; f < 3; f++) debug_server_record_frame();
    EXPECT_EQ(s_frame_count, 3u);
    EXPECT_EQ(request(R"({"cmd":"history"})"), json::parse(R"({"id":0,"ok":true,"count":3,"oldest":0,"newest":2})"));
    const json frame = request(R"({"cmd":"get_frame","frame":1})");
    EXPECT_EQ(frame["gpr"][2], "0x00000022");
    EXPECT_EQ(frame["verify_pass"], -1);
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","frame":3})"), "frame not in buffer");
    EXPECT_EQ(error_of(R"({"cmd":"get_frame"})"), "missing frame");
    EXPECT_EQ(request(R"({"cmd":"read_frame_ram","frame":2,"addr":"80004002","len":3})")["hex"], "a2a3a4");
    EXPECT_EQ(error_of(R"({"cmd":"read_frame_ram","frame":2,"addr":"8000407E","len":3})"),
              "address not in any snapshot region for this frame");
    EXPECT_EQ(error_of(R"({"cmd":"frame_range","start":10,"end":209})"), "max 200 frames per request");
    EXPECT_EQ(request(R"({"cmd":"frame_range","start":10,"end":208})")["frames"].size(), 199u);
    const json range = request(R"({"cmd":"frame_range","start":1,"end":4})");
    EXPECT_EQ(range["frames"].size(), 4u);
    EXPECT_EQ(range["frames"][0]["frame"], 1);
    EXPECT_EQ(range["frames"][3]["available"], false);
    EXPECT_TRUE(request(R"({"cmd":"frame_timeseries","start":2,"end":3})")["ts"][1].is_null());
    EXPECT_EQ(request(R"({"cmd":"first_failure"})")["message"], "no failures found");
    const json prints = request(R"({"cmd":"frame_fingerprint","frame_lo":2})");
    EXPECT_EQ(prints["total"], 3);
    ASSERT_EQ(prints["entries"].size(), 2u);
    EXPECT_EQ(prints["entries"][0]["frame"], 2);
    EXPECT_EQ(prints["entries"][0]["wr"], "0x14650fb0739d0383");
    EXPECT_EQ(request(R"({"cmd":"frame_fingerprint","reset_on_load":1})")["armed"], 1);
    EXPECT_EQ(debug_server_note_savestate_loaded(), 1);
    EXPECT_EQ(request(R"({"cmd":"frame_fingerprint"})")["available"], 0);
    // Save and load requests are checked, then handed to the save-state module, which has no slots configured here.
    const struct {
        const char* request;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"savestate","op":"save"})", "missing slot"},
        {R"({"cmd":"savestate","slot":12,"op":"save"})", "slot 12 out of range (0..11)"},
        {R"({"cmd":"savestate","slot":1})", "missing op"},
        {R"({"cmd":"savestate","slot":1,"op":"saved"})", "op must be save|load"},
        {R"({"cmd":"savestate","slot":1,"op":"load"})",
         "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)"},
    };
    for (const auto& c : refusals) EXPECT_EQ(error_of(c.request), c.error) << c.request;
    EXPECT_EQ(request(R"({"cmd":"savestate_status"})")["ok"], true);
    EXPECT_EQ(request(R"({"cmd":"rewind_status"})")["enabled"], false);
    EXPECT_EQ(request(R"({"cmd":"record_frame","frame":-5})")["armed_frame"], -1);
}

// The sound chip's memory and event ring, the audio trace's events and the movie decoder's trace.
TEST_F(DebugServer, debug_server_sound_and_movie_commands) {
    const json tail = request(R"({"cmd":"spu_ram","addr":524280,"len":64})");
    EXPECT_EQ(tail["addr"], "0x7FFF8");
    EXPECT_EQ(tail["len"], 8);
    EXPECT_EQ(tail["hex"], std::string(16, '0'));
    EXPECT_EQ(request(R"({"cmd":"spu_ram","addr":524288})")["len"], 0);
    EXPECT_EQ(request(R"({"cmd":"spu_ram"})")["hex"].get<std::string>().size(), 32u);

    psx_host_write_word(0x1F801D88u, 0x00000008u);  // key on voice 3
    psx_host_write_word(0x1F801D88u, 0x00000020u);  // and voice 5
    const json two = request(R"({"cmd":"spu_events","count":0})");
    EXPECT_EQ(two["total"], 2);
    ASSERT_EQ(two["events"].size(), 1u);  // a count of 0 asks for one
    EXPECT_EQ(two["events"][0]["kind"], "KEYON");
    EXPECT_EQ(two["events"][0]["v"], 5);
    EXPECT_EQ(request(R"({"cmd":"spu_events"})")["events"][0]["v"], 3);  // oldest first
    EXPECT_EQ(request(R"({"cmd":"spu_events_reset"})")["ok"], true);
    EXPECT_EQ(request(R"({"cmd":"spu_events"})"), json::parse(R"({"id":0,"ok":true,"total":0,"count":0,"events":[]})"));

    const uint64_t before = audio_trace_events_total();
    audio_trace_event(AUDIO_EV_UNDERRUN, 0x12, 0x34);
    const json audio = request(R"({"cmd":"audio_events","count":1})");
    EXPECT_EQ(audio["total"], before + 1);
    ASSERT_EQ(audio["events"].size(), 1u);
    EXPECT_EQ(audio["events"][0]["kind"], "UNDERRUN");
    EXPECT_EQ(audio["events"][0]["a"], "0x12");
    EXPECT_EQ(audio["events"][0]["b"], "0x34");
    EXPECT_EQ(request(R"({"cmd":"audio_wav"})")["err"], "missing path");
    EXPECT_EQ(request(R"({"cmd":"audio_wav","path":"/tmp/x.wav","tap":0})")["err"],
              "dump failed (bad tap/path or empty ring)");

    EXPECT_EQ(request(R"({"cmd":"turbo_audio_sink","n":1})")["enabled"], 1);
    EXPECT_EQ(request(R"({"cmd":"turbo_audio_sink","n":-1})")["enabled"], 1);  // only reports
    EXPECT_EQ(request(R"({"cmd":"turbo_audio_sink","n":0})")["enabled"], 0);

    EXPECT_EQ(request(R"({"cmd":"mdec_trace_clear"})")["ok"], true);
    EXPECT_EQ(request(R"({"cmd":"mdec_trace","seq_lo":"0x10"})"),
              json::parse(R"({"id":0,"ok":true,"total":0,"oldest":0,"seq_lo":16,"seq_hi":0,"entries":[],"emitted":0})"));
}

// The frontend's audio output reports to the trace the server reads: the opening's pump, a muted frame, the end of
// the mute eight frames on and the pump of that frame, in the events and in the statistics.
TEST_F(DebugServer, debug_server_reads_the_audio_output_trace) {
    host_audio_reset();
    host_audio_open_headless();  // starts the trace and pumps once
    sdl_audio_update(1, 0);
    for (int i = 0; i < 9; i++) sdl_audio_update(0, 0);
    const json reply = request(R"({"cmd":"audio_events","count":64})");
    std::vector<std::string> kinds;
    for (const json& e : reply["events"])
        if (e["kind"] != "REG") kinds.push_back(e["kind"].get<std::string>() + " " + e["a"].get<std::string>());
    EXPECT_EQ(kinds, (std::vector<std::string>{"RENDER 0x0", "MUTE 0x1", "UNMUTE 0x1", "RENDER 0x0"})) << reply.dump();
    const json stats = request(R"({"cmd":"audio_stats"})");
    EXPECT_EQ(stats["pump_calls"], 2);
    EXPECT_EQ(stats["mutes"], 1);
    EXPECT_EQ(stats["unmutes"], 1);
    EXPECT_EQ(stats["taps"][2]["name"], "host");
    EXPECT_EQ(stats["out"]["active"], 0);
    host_audio_reset();
}

TEST_F(DebugServer, debug_server_device_queries) {
    i_mask = 0;
    const json next = request(R"({"cmd":"cycles_to_next_event"})");
    for (const char* device : {"timers", "cdrom", "dma", "sio"}) EXPECT_EQ(next[device], 4294967295u) << device;
    const json timers = request(R"({"cmd":"timers_state"})");
    ASSERT_EQ(timers["timers"].size(), 3u);
    EXPECT_EQ(timers["timers"][2]["ch"], 2);
    psx_host_write_word(0x1F8010F0u, 0x07654321u);  // DPCR
    EXPECT_EQ(request(R"({"cmd":"dma_state"})")["dpcr"], "0x07654321");
    EXPECT_EQ(request(R"({"cmd":"dma_state"})")["channels"].size(), 7u);
    EXPECT_EQ(request(R"({"cmd":"dma_trace_clear"})")["ok"], true);
    EXPECT_EQ(request(R"({"cmd":"dma_trace_dump"})"),
              json::parse(R"({"id":0,"ok":true,"total":0,"oldest":0,"entries":[],"emitted":0})"));
    const json imask = request(R"({"cmd":"imask_trace","count":0})");
    EXPECT_TRUE(imask.contains("entries"));
    const json sio = request(R"({"cmd":"sio_state"})");
    EXPECT_EQ(sio["sio_stat"].get<std::string>().size(), 6u);
    EXPECT_TRUE(sio.contains("last_ctrl_on_tx"));
    const json cards = request(R"({"cmd":"mc_status"})");
    EXPECT_EQ(cards["slot0"]["present"], false);
    EXPECT_EQ(cards["slot1"]["path"], "");
    EXPECT_TRUE(request(R"({"cmd":"spu_status"})").contains("sweep_main"));
    const json voices = request(R"({"cmd":"spu_voices"})");
    ASSERT_EQ(voices["voices"].size(), 24u);
    EXPECT_EQ(voices["voices"][23]["v"], 23);
    EXPECT_EQ(request(R"({"cmd":"mdec_state"})")["trace_total"], 0);
    debug_cpu_ptr = nullptr;
    EXPECT_EQ(error_of(R"({"cmd":"gte_state"})"), "no cpu");
    static CPUState cpu = {};
    cpu.gte_ctrl[31] = 0x80000000u;
    cpu.gte_data[0] = 0x00010002u;
    debug_server_set_cpu(&cpu);
    const json gte = request(R"({"cmd":"gte_state"})");
    EXPECT_EQ(gte["gte_exec"], 0);
    ASSERT_EQ(gte["gte_ctrl"].size(), 32u);
    EXPECT_EQ(gte["gte_ctrl"][31], "0x80000000");
    EXPECT_EQ(gte["gte_data"][0], "0x00010002");
    // The newest of the rings, oldest first.
    for (uint32_t i = 0; i < 40; i++) psx_write_word(0x80079D44u, i);
    const json d44 = request(R"({"cmd":"d44_ring"})");
    EXPECT_EQ(d44["total"], 40);
    ASSERT_EQ(d44["entries"].size(), 32u);
    EXPECT_EQ(d44["entries"][0]["seq"], 8);
    EXPECT_EQ(d44["entries"][31]["new"], "0x00000027");
    for (uint32_t i = 0; i < 300; i++) {
        g_thread_ctx_ring[i % PSX_THREAD_CTX_RING_SIZE] = PsxThreadCtxEntry{i, 0, uint8_t(i & 1), 0, 0, 0, 0, 0, 0};
        g_thread_ctx_seq = i + 1;
    }
    const json ctx = request(R"({"cmd":"thread_ctx_ring","count":500})");
    EXPECT_EQ(ctx["total"], 300);
    ASSERT_EQ(ctx["entries"].size(), 256u);
    EXPECT_EQ(ctx["entries"][0]["seq"], 44);
    EXPECT_EQ(ctx["entries"][0]["op"], "save");
    const json rate = request(R"({"cmd":"vblank_rate"})");
    EXPECT_EQ(rate["video_standard"], psx_video_timing_is_pal() ? "PAL" : "NTSC");
    EXPECT_EQ(rate["vblank_cycles"], g_psx_vblank_cycles);
    EXPECT_EQ(rate["lines_per_frame"], g_psx_lines_per_frame);
    EXPECT_EQ(rate["cycle_paced_raise"], psx_vblank_raise_count());
    const json exc = request(R"({"cmd":"irq_exc_stats"})");
    PsxExceptionStats st = {};
    psx_exception_stats(&st);
    EXPECT_EQ(exc["exits"], st.exits);
    std::vector<std::string> sources;
    for (const auto& [name, v] : exc["src"].items()) sources.push_back(name);
    EXPECT_EQ(sources.size(), 12u);
    EXPECT_EQ(exc["src"]["sw"]["n"], st.src_exits[11]);
    EXPECT_EQ(exc["src"]["cdrom"]["cyc"], st.src_cycles[2]);
    const json irq = request(R"({"cmd":"irqctx_ring","frame_lo":10,"frame_hi":9})");
    EXPECT_EQ(irq["emitted"], 0);
    EXPECT_TRUE(request(R"({"cmd":"dma_hold_stats"})").contains("host_draw_words"));
    EXPECT_EQ(request(R"({"cmd":"dma_hold_ring"})")["ok"], true);
    const json cd = request(R"({"cmd":"cdrom_state"})");
    EXPECT_EQ(cd["has_disc"], 0);
    EXPECT_EQ(cd["read_msf"].size(), 3u);
    EXPECT_EQ(cd["pending"].size(), 4u);
    EXPECT_EQ(request(R"({"cmd":"cdrom_sector_dump","offset":-3,"len":0})")["offset"], 0);
    for (const char* cmd : {"cdrom_trace_clear", "cdrom_command_history_clear", "cdrom_sector_history_clear"})
        EXPECT_EQ(request(std::string("{\"cmd\":\"") + cmd + "\"}")["ok"], true) << cmd;
    EXPECT_EQ(request(R"({"cmd":"cdrom_state"})")["seq"], 0);
    EXPECT_EQ(request(R"({"cmd":"idle_skip","enable":2})")["ok"], true);
    EXPECT_EQ(request(R"({"cmd":"kernel_bless"})")["ok"], true);
}

// A feature this build lacks is named once however often it is asked for, and the server lists it.
TEST_F(DebugServer, debug_server_lists_features_not_available) {
    const size_t before = psx_not_available_count();
    psx_not_available("a \"quoted\" feature");
    psx_not_available("a \"quoted\" feature");
    EXPECT_EQ(psx_not_available_count(), before + 1);
    const json reply = request(R"({"cmd":"not_available"})");
    ASSERT_EQ(reply["features"].size(), before + 1);
    EXPECT_EQ(reply["features"][before], "a \"quoted\" feature");
}

TEST_F(DebugServer, debug_server_runtime_commands_refuse_bad_requests) {
    EXPECT_EQ(error_of(R"({"cmd":"resident_events","count":0})"), "count must be positive");
    EXPECT_EQ(error_of(R"({"cmd":"mod_cmd","args":"x"})"), "name required");
    EXPECT_EQ(error_of(R"({"cmd":"mod_cmd","name":"nobody_registered_this"})"), "unknown mod command");
}

TEST_F(DebugServer, debug_server_bios_and_console_queries) {
    for (const char c : std::string("boot\nhi\n")) psx_guest_tty_putchar(c);
    const json tty = request(R"({"cmd":"guest_tty_dump","tail":3})");
    EXPECT_EQ(tty["total"], 8);
    EXPECT_EQ(tty["hex"], "68690a");  // "hi\n"
    EXPECT_EQ(request(R"({"cmd":"guest_tty_dump","tail":-4})")["hex"], "");

    EXPECT_EQ(request(R"({"cmd":"bioscall_dump"})")["unique"], 0);
    EXPECT_EQ(request(R"({"cmd":"bioscall_dump","tail":10})")["tail"], 0);
    psx_bioscall_record(0xA0, 3, 0x1000, 1, 2, 3, 4, 0x80010000u);
    psx_bioscall_record(0xB0, 3, 0x2000, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xA0, 5, 0x3000, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xA0, 3, 0x1000, 0, 0, 0, 0, 0);
    const json counts = request(R"({"cmd":"bioscall_dump"})");
    EXPECT_EQ(counts["total"], 4);
    EXPECT_EQ(counts["unique"], 3);
    EXPECT_EQ(request(R"({"cmd":"bioscall_dump","index":3})")["counts"].size(), 2u);
    EXPECT_EQ(request(R"({"cmd":"bioscall_dump","table":"0xA0"})")["counts"].size(), 2u);
    const json a3 = request(R"({"cmd":"bioscall_dump","index":3,"table":"0xA0"})");
    ASSERT_EQ(a3["counts"].size(), 1u);
    EXPECT_EQ(a3["counts"][0]["count"], 2);
    const json entries = request(R"({"cmd":"bioscall_dump","tail":10})");
    ASSERT_EQ(entries["entries"].size(), 4u);
    EXPECT_EQ(entries["entries"][0]["ra"], "0x80010000");

    debug_cpu_ptr = nullptr;
    EXPECT_EQ(error_of(R"({"cmd":"evcb_snapshot"})"), "no cpu ptr");
    static CPUState cpu = {};
    debug_server_set_cpu(&cpu);
    psx_host_write_word(0x120, 0x80005000u);
    psx_host_write_word(0x5000 + 28, 0xF2000003u);  // block 1's class
    for (const auto& [bytes, entries_expected] : {std::pair{20u, 0u}, {56u, 2u}, {1000u, 32u}}) {
        psx_host_write_word(0x124, bytes);
        const json snap = request(R"({"cmd":"evcb_snapshot"})")["snapshot"];
        EXPECT_EQ(snap["entry_count"], entries_expected) << bytes;
        ASSERT_EQ(snap["entries"].size(), entries_expected) << bytes;
        if (entries_expected > 1) { EXPECT_EQ(snap["entries"][1]["class"], "0xF2000003"); }
    }
    // Nothing records kernel walks: the ring answers empty with its fixed sizes.
    const json walks = request(R"({"cmd":"evcb_walk_stats"})");
    EXPECT_EQ(walks["total"], 0);
    EXPECT_EQ(walks["ring_cap"], 4096);
    EXPECT_EQ(walks["max_entries"], 32);
    EXPECT_EQ(request(R"({"cmd":"evcb_walk_dump","count":0})"),
              json::parse(R"({"id":0,"ok":true,"total":0,"entry_count":0,"exit_count":0,"shown":0,"snapshots":[]})"));

    // The GPU's upload and read-back records name the rectangle and the first words.
    const int uploads = gpu_get_a0_count();
    for (const uint32_t w : {0xA0000000u, (5u << 16) | 3u, (1u << 16) | 2u, 0x11112222u}) gpu_write_gp0(w);
    const json a0 = request(R"({"cmd":"a0_history"})");
    EXPECT_EQ(a0["count"], uploads + 1);
    ASSERT_EQ(a0["uploads"].size(), size_t(uploads + 1));
    const json& up = a0["uploads"][uploads];
    EXPECT_EQ(up["i"], uploads);
    EXPECT_EQ(std::vector<int>({up["x"], up["y"], up["w"], up["h"]}), std::vector<int>({3, 5, 2, 1}));
    EXPECT_EQ(up["fw0"], "0x11112222");
    ASSERT_EQ(up["stk"].size(), 10u);
    const uint64_t reads = gpu_get_c0_total();
    for (const uint32_t w : {0xC0000000u, (5u << 16) | 3u, (1u << 16) | 2u}) gpu_write_gp0(w);
    (void)gpu_read_gpuread();
    const json c0 = request(R"({"cmd":"c0_history"})");
    EXPECT_EQ(c0["total"], reads + 1);
    ASSERT_EQ(c0["reads"].size(), size_t(c0["count"]));
    const json& rd = c0["reads"][c0["reads"].size() - 1];
    EXPECT_EQ(std::vector<int>({rd["x"], rd["y"], rd["w"], rd["h"]}), std::vector<int>({3, 5, 2, 1}));
    EXPECT_EQ(rd["fw0"], "0x11112222");
    EXPECT_TRUE(request(R"({"cmd":"bios_info"})").contains("match"));
    EXPECT_TRUE(request(R"({"cmd":"hle_dump"})").contains("backend"));
    EXPECT_EQ(request(R"({"cmd":"hle_dump","tail":5,"since":999999})")["entries"].size(), 0u);
}

TEST(debug_server_readers, keys_are_found_by_text_search) {
    const struct {
        const char* text;
        int value;
    } ints[] = {
        {R"({"cmd":"x","len":"12"})", 12}, {R"({"cmd":"x","len":12})", 12},   {R"({"cmd":"x","len":"0x10"})", 16},
        {R"({"cmd":"x","len":true})", -7}, {R"({"cmd":"x","len":+3})", -7},   {R"({"cmd":"x","len" : -4})", -4},
        {R"({"cmd":"x"})", -7},            {R"({"note":"len","len":5})", -7},
    };
    for (const auto& c : ints) EXPECT_EQ(json_get_int(c.text, "len", -7), c.value) << c.text;
    const struct {
        const char* text;
        const char* value;  // null: absent
    } strs[] = {
        {R"({"addr":2147487744})", "0x80001000"},   {R"({"addr":"80001000"})", "80001000"},
        {R"({"addr":,"x":1})", ""},                  {R"({"x":1})", nullptr},
        {R"({"addr":"a\"b"})", "a\\"},               {R"({"addr":"0123456789abcdef0123456789abcdefXX"})",
                                                      "0123456789abcdef0123456789abcde"},
    };
    for (const auto& c : strs) {
        char out[32];
        const char* got = json_get_str(c.text, "addr", out, sizeof out);
        if (!c.value) EXPECT_EQ(got, nullptr) << c.text;
        else EXPECT_STREQ(got ? got : "(null)", c.value) << c.text;
    }
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(debug_hex_arg(R"({"addr":2147487744})", "addr", &a));
    ASSERT_TRUE(debug_hex_arg(R"({"addr":"80001000"})", "addr", &b));
    EXPECT_EQ(a, 0x80001000u);
    EXPECT_EQ(a, b);
    ASSERT_TRUE(debug_hex_arg(R"({"addr":"-1"})", "addr", &a));
    EXPECT_EQ(a, 0u);
}

TEST(debug_server_readers, escaping_and_word_arrays_never_cut_a_piece) {
    char out[64];
    json_escape_string(out, sizeof out, "a\x1B\"b\\");
    EXPECT_STREQ(out, "a\\u001B\\\"b\\\\");
    char small[8];
    json_escape_string(small, sizeof small, "ab\x01");  // "ab" + 6 bytes of escape would need 9
    EXPECT_STREQ(small, "ab");
    json_escape_string(small, sizeof small, nullptr);
    EXPECT_STREQ(small, "");
    const uint32_t words[4] = {1, 0xFFFFFFFFu, 3, 4};
    char buffer[40];
    size_t pos = 0;
    append_word_array(buffer, sizeof buffer, &pos, words, 4);
    EXPECT_STREQ(buffer, "[\"0x00000001\",\"0xFFFFFFFF\"]");
    EXPECT_EQ(pos, std::strlen(buffer));
}

TEST(debug_server_activation, the_environment_overrides_the_request_and_a_busy_port_is_reported) {
    setenv("PSX_DEBUG_SERVER", "0", 1);
    debug_server_request(1);
    debug_server_apply_request(0);
    int running = -1, reported = -1, error = 0;
    debug_server_get_status(&running, &reported, &error);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(debug_server_port(), 0);
    // Port 0: the server binds a free port itself and reports the one it got, in the status and in its line.
    setenv("PSX_DEBUG_SERVER", "1", 1);
    debug_server_request(0);
    EXPECT_EQ(debug_server_requested(), 1);
    testing::internal::CaptureStdout();
    debug_server_apply_request(0);
    const std::string listening = testing::internal::GetCapturedStdout();
    debug_server_get_status(&running, &reported, nullptr);
    const int port = debug_server_port();
    EXPECT_EQ(running, 1);
    EXPECT_GT(port, 0);
    EXPECT_EQ(reported, port);
    EXPECT_EQ(vexlan_test::listening_port(listening), port) << listening;
    EXPECT_EQ(exchange(port, "{\"cmd\":\"ping\"}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    debug_server_shutdown();
    EXPECT_EQ(debug_server_port(), 0);
    unsetenv("PSX_DEBUG_SERVER");

    // Someone else holds the port: the server reports bind's error and the game runs on without it.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    listen(holder, 1);
    socklen_t addr_len = sizeof addr;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &addr_len), 0);
    const int held = ntohs(addr.sin_port);
    testing::internal::CaptureStdout();
    debug_server_init(held);
    const std::string out = testing::internal::GetCapturedStdout();
    debug_server_get_status(&running, nullptr, &error);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_NE(out.find("vexlan: debug server bind(" + std::to_string(held) + ") FAILED"), std::string::npos) << out;
    close(holder);
}

// The real executable serving a headless session of a guest that never exits, on the port its server picked.
struct ProductSession {
    std::filesystem::path dir;
    std::string log;
    pid_t pid = 0;
    int port = 0;

    std::string output() const {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // False (and the product killed) when it never names its port.
    bool start(const char* name) {
        dir = vexlan_test::temp_dir(name);
        log = (dir / "out.txt").string();
        const std::string command = "cd " + dir.string() + " && PSX_HEADLESS=1 PSX_DEBUG_SERVER=1 exec " +
                                    std::string(VEXLAN_PRODUCT) + " --debug-port 0 --disc " +
                                    (vexlan_test::guest_dir() / "spin.exe").string() + " >" + log + " 2>&1";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
        // The product may still be starting up.
        for (int attempt = 0; attempt < 600 && !port; attempt++) {
            port = vexlan_test::listening_port(output());
            if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!port) kill(pid, SIGKILL);
        return port > 0;
    }
    // One request line, its reply parsed; a reply slower than a second counts as none.
    json ask(const std::string& line) const {
        return json::parse(exchange(port, line + "\n", 1), nullptr, false);
    }
    // The exit status, -1 unless the process exited normally; -2 when it was still running after a minute (then it
    // is killed: a product that never ends fails its case instead of holding up the run).
    int wait_exit() {
        int status = -1;
        for (int waited_ms = 0; waited_ms < 60000; waited_ms += 10) {
            const pid_t waited = waitpid(pid, &status, WNOHANG);
            if (waited == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (waited < 0) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -2;
    }
    // A case that failed before the product ended leaves no process behind.
    ~ProductSession() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    json report() const {
        const auto bytes = vexlan_test::read_file(dir / "psx_last_run_report.json");
        return json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
    }
};

// The real executable: a headless session on a guest that never exits, served over the socket, ended by quit.
TEST(debug_server_session, a_tool_drives_a_headless_session_and_quits_it) {
    ProductSession session;
    ASSERT_TRUE(session.start("debug_session")) << session.output();
    const int port = session.port;
    const int fd = connect_to(port);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(exchange(port, "{\"cmd\":\"ping\"}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    const json first = json::parse(exchange(port, "{\"cmd\":\"frame\",\"id\":1}\n"), nullptr, false);
    const json second = json::parse(exchange(port, "{\"cmd\":\"frame\",\"id\":2}\n"), nullptr, false);
    ASSERT_FALSE(first.is_discarded() || second.is_discarded());
    EXPECT_GE(second["frame"].get<uint64_t>(), first["frame"].get<uint64_t>());
    const json regs = json::parse(exchange(port, "{\"cmd\":\"get_registers\"}\n"), nullptr, false);
    EXPECT_EQ(regs.value("ok", false), true) << regs.dump();
    EXPECT_EQ(exchange(port, "{\"cmd\":\"quit\",\"id\":4}\n"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(session.wait_exit(), 0);
    // The exit hook wrote the run report, naming who asked the process to end.
    const json report = session.report();
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["reason"], "atexit");
    EXPECT_EQ(report["exit_origin"], "tcp_quit");
    EXPECT_TRUE(report["cpu"].is_object());
}

// A tool pauses the game and everything it asks while the game is held is still answered within a second: the
// pause's end, both pings, the registers (with a program counter) and quit.
TEST(debug_server_host_pause, on_off_and_quit_are_answered_while_the_game_is_held) {
    ProductSession session;
    ASSERT_TRUE(session.start("debug_host_pause")) << session.output();
    EXPECT_EQ(session.ask(R"({"cmd":"host_pause","id":1})").value("error", ""), "on must be 0 or 1");
    EXPECT_EQ(session.ask(R"({"cmd":"host_pause","id":1,"on":0})").value("error", ""),
              "no pause of the debug server to end");
    const json on = session.ask(R"({"cmd":"host_pause","id":1,"on":1})");
    EXPECT_EQ(on, json::parse(R"({"id":1,"ok":true,"depth":1})")) << on.dump();
    // The pause holds from the next vblank on; a request may still be served before it, inside that frame.
    json held = session.ask(R"({"cmd":"frame","id":2})");
    for (int attempt = 0; attempt < 100; attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const json again = session.ask(R"({"cmd":"frame","id":2})");
        if (again == held) break;
        held = again;
    }
    ASSERT_TRUE(held.contains("frame")) << held.dump();
    EXPECT_EQ(session.ask(R"({"cmd":"ping","id":3})"), json::parse(R"({"id":3,"ok":true,"pong":true,"io_thread":true})"));
    const json ping = session.ask("ping");
    EXPECT_EQ(ping.value("ok", false), true) << ping.dump();
    const json regs = session.ask(R"({"cmd":"get_registers","id":4})");
    EXPECT_NE(regs.value("pc", std::string("0x00000000")), "0x00000000") << regs.dump();
    // Held: no frame passes.
    EXPECT_EQ(session.ask(R"({"cmd":"frame","id":5})").value("frame", 0ull), held["frame"].get<uint64_t>());
    EXPECT_EQ(session.ask(R"({"cmd":"host_pause","id":6,"on":0})"), json::parse(R"({"id":6,"ok":true,"depth":0})"));
    json later;
    for (int attempt = 0; attempt < 200; attempt++) {
        later = session.ask(R"({"cmd":"frame","id":7})");
        if (later.value("frame", 0ull) > held["frame"].get<uint64_t>()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(later.value("frame", 0ull), held["frame"].get<uint64_t>()) << later.dump();
    // Paused again, quit still ends the process.
    EXPECT_EQ(session.ask(R"({"cmd":"host_pause","id":8,"on":1})").value("depth", 0), 1);
    EXPECT_EQ(session.ask(R"({"cmd":"quit","id":9})"), json::parse(R"({"id":9,"ok":true})"));
    EXPECT_EQ(session.wait_exit(), 0);
}

// The spinning guest stores its counter on its stack: a dirty break over the stack names the store and its pc, and a
// watch on the address it names then reports the guest's stores there.
TEST(debug_server_watch_hits_session, the_guests_own_stores_are_reported_with_their_pc) {
    ProductSession session;
    ASSERT_TRUE(session.start("debug_watch_session")) << session.output();
    uint32_t sp = 0;
    for (int attempt = 0; attempt < 200 && (sp & 0x1FFFFFFFu) < 0x1000u; attempt++) {  // the program is running
        const json regs = session.ask(R"({"cmd":"get_registers"})");
        if (regs.contains("gpr")) sp = uint32_t(std::stoul(regs["gpr"][29].get<std::string>(), nullptr, 16));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char arm[128];
    std::snprintf(arm, sizeof arm, R"({"cmd":"dirty_break_range","lo":"%08X","hi":"%08X"})", sp - 0x100, sp + 0x100);
    const json armed = session.ask(arm);
    ASSERT_EQ(armed.value("ok", false), true) << arm << " -> " << armed.dump();
    json state;
    for (int attempt = 0; attempt < 500; attempt++) {  // a loaded machine runs the guest slowly
        state = session.ask(R"({"cmd":"dirty_break_state"})");
        if (state.value("kind", "") == "store") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(state.value("kind", ""), "store") << state.dump();
    EXPECT_EQ(state["active"], false);
    EXPECT_NE(state["pc"], "0x00000000");
    const std::string target = state["target"], pc = state["pc"];
    ASSERT_EQ(session.ask(R"({"cmd":"watch","addr":")" + target + R"("})").value("slot", -1), 0);
    json hits;
    for (int attempt = 0; attempt < 500; attempt++) {
        hits = session.ask(R"({"cmd":"watch_hits","count":4})");
        if (hits.value("total", 0) >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(hits.value("total", 0), 2) << hits.dump();
    EXPECT_EQ(hits["hits"][0]["pc"], pc) << "the loop stores its counter from one instruction";
    EXPECT_EQ(hits["hits"][0]["addr"], target);
    EXPECT_GE(hits["hits"][1]["frame"].get<uint64_t>(), hits["hits"][0]["frame"].get<uint64_t>());
    EXPECT_EQ(session.ask(R"({"cmd":"quit"})").value("ok", false), true);
    EXPECT_EQ(session.wait_exit(), 0);
}

// A stop signal while the server runs, here with the game held by a tool, ends the process cleanly. The game has run
// frames first: its frame loop has taken over ending the session, and the held frame must still end it.
TEST(debug_server_sigterm, a_session_held_by_a_tool_ends_with_status_0) {
    ProductSession session;
    ASSERT_TRUE(session.start("debug_sigterm")) << session.output();
    uint64_t frames = 0;
    for (int attempt = 0; attempt < 500 && frames < 2; attempt++) {
        const json reply = session.ask(R"({"cmd":"frame"})");
        if (reply.is_object()) frames = reply.value("frame", 0ull);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(frames, 2u) << session.output();
    EXPECT_EQ(session.ask(R"({"cmd":"host_pause","id":1,"on":1})").value("depth", 0), 1);
    kill(session.pid, SIGTERM);
    EXPECT_EQ(session.wait_exit(), 0) << session.output();
    const json report = session.report();
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["reason"], "atexit");
    EXPECT_EQ(report["exit_origin"], "signal_sigterm");
}

// A fatal condition writes the run report once; without the server the process ends with status 1 after one line
// naming the reason on stderr, with it the process keeps serving requests (here the quit that ends it) with the
// guest stopped.
TEST(debug_server_fatal_halt, the_report_keeps_the_fatal_reason_and_a_running_server_stays_live) {
    const auto dir = vexlan_test::temp_dir("debug_fatal");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    vexlan_test::boot_bus();
    debug_cpu_ptr = nullptr;
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            psx_fatal_halt("boom \"q\" \\ \n");
        },
        testing::ExitedWithCode(1), "FATAL: boom \"q\" \\\\ \n$");
    const auto bytes = vexlan_test::read_file(dir / "psx_last_run_report.json");
    const json report = json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << std::string(bytes.begin(), bytes.end());
    EXPECT_EQ(report["reason"], "boom \"q\" \\ ");  // the exit hook left the fatal report alone
    EXPECT_TRUE(report["cpu"].is_null());
    EXPECT_EQ(report["ram_peeks"]["ra"]["len"], 64);
    EXPECT_EQ(report["ram_peeks"]["jal_target"]["len"], 0);
    EXPECT_EQ(report["ram_peeks"]["scratchpad"]["len"], 1024);

    EXPECT_EXIT(
        {
            const int port = vexlan_test::start_debug_server();
            std::thread([port] { exchange(port, "{\"cmd\":\"quit\"}\n"); }).detach();
            psx_fatal_halt("second");
        },
        testing::ExitedWithCode(0),
        "FATAL: second \xE2\x80\x94 emulation halted; TCP debug server stays live on port [1-9][0-9]* ");

    uint8_t out[64];
    EXPECT_EQ(crash_peek_guest(0x1F8003F0u, out, 64), 16u);  // cut at the scratchpad's end
    EXPECT_EQ(crash_peek_guest(0x80800000u, out, 64), 0u);   // neither RAM nor scratchpad
    EXPECT_EQ(crash_peek_guest(0xA01FFFF8u, out, 64), 8u);   // cut at the end of 2 MiB of RAM
}

}  // namespace
