// Every command of the debug server, once, over the socket: one request with valid arguments against a machine state
// set up first, and a check of the values its reply carries. A command without a row fails the coverage test.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/event_ring.h"
#include "debug/fn_rings.h"
#include "debug/gpu_timeline.h"
#include "debug/io_traces.h"
#include "debug/write_traces.h"
#include "debug_request.h"
#include "host/host_osd.h"
#include "host/host_present_rings.h"
#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_bg2d.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "runtime/psx_video_timing.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_session.h"
#include "hw/sio/sio.h"
#include "host/mods/mod_interface.h"
#include "mods/mod_launch_timing.h"
#include "mods/mod_plugin_services.h"
#include "mods/mod_runtime.h"
#include "mods/resident_pack.h"
#include "render/gpu_gl_renderer.h"
#include "render/render_pass.h"
#include "png_read.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/traps.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/guest_tty.h"
#include "runtime/not_available.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/psx_cycles.h"
#include "test_support.h"

extern "C" void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                                    uint32_t a3, uint32_t ra);

namespace {

using nlohmann::json;

struct Row {
    const char* cmd;
    std::string request;
    std::function<void(const json&)> check;
};

int g_port;
json ask(const std::string& line) { return debug_request(g_port, line); }

void expect_removed(const json& r) {
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r.value("error", "").find(" is removed"), std::string::npos) << r.dump();
}

// The rows run in this order: a later row may read what an earlier one changed.
std::vector<Row> rows() {
    return {
        {"ping", "ping", [](const json& r) { EXPECT_EQ(r["frame"], 3); EXPECT_EQ(r["dispatch_miss_total"], 0); }},
        {"frame", R"({"cmd":"frame","id":7})", [](const json& r) { EXPECT_EQ(r, json::parse(R"({"id":7,"ok":true,"frame":3})")); }},
        {"get_registers", R"({"cmd":"get_registers"})",
         [](const json& r) {
             ASSERT_EQ(r["gpr"].size(), 32u);
             EXPECT_EQ(r["gpr"][5], "0x00000105");
             EXPECT_EQ(r["hi"], "0x0000ABCD");
             EXPECT_EQ(r["lo"], "0x00001234");
             EXPECT_EQ(r["pc"], "0x80010000");
             EXPECT_EQ(r["cop0_sr"], "0x40000401");
             EXPECT_EQ(r["i_mask"], "0x0000000D");
             EXPECT_EQ(r["frame"], 3);
         }},
        {"write_ram", R"({"cmd":"write_ram","addr":"80005000","val":"0x7E"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(psx_read_byte(0x80005000u), 0x7Eu); }},
        {"write_bulk", R"({"cmd":"write_bulk","addr":"80005001","hex":"c0ffee"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(psx_read_word(0x80005000u), 0xEEFFC07Eu); }},
        {"read_ram", R"({"cmd":"read_ram","addr":"80005000","len":4})",
         [](const json& r) { EXPECT_EQ(r["hex"], "7ec0ffee"); EXPECT_EQ(r["len"], 4); EXPECT_EQ(r["addr"], "0x80005000"); }},
        {"dump_ram", R"({"cmd":"dump_ram","addr":"80004003","len":2})", [](const json& r) { EXPECT_EQ(r["hex"], "a3a4"); }},
        {"mem_words", R"({"cmd":"mem_words","addr":"80005000","count":2})",
         [](const json& r) { EXPECT_EQ(r["words"], json::parse(R"(["0xEEFFC07E","0x00000000"])")); }},
        {"watch", R"({"cmd":"watch","addr":"80005000"})", [](const json& r) { EXPECT_EQ(r["slot"], 0); EXPECT_EQ(r["addr"], "0x80005000"); }},
        {"unwatch", R"({"cmd":"unwatch","addr":"80005000"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        // No guest store ran while the watch was armed (debug_commands_exec_test.cpp drives them).
        {"watch_hits", R"({"cmd":"watch_hits"})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["hits"], json::array()); }},
        {"turbo", R"({"cmd":"turbo","enabled":1})",
         [](const json& r) { EXPECT_EQ(r["enabled"], 1); EXPECT_EQ(debug_server_turbo_enabled(), 1); }},
        {"turbo_state", R"({"cmd":"turbo_state"})", [](const json& r) { EXPECT_EQ(r["enabled"], 1); }},
        {"pause", R"({"cmd":"pause"})", expect_removed},
        {"continue", R"({"cmd":"continue"})", expect_removed},
        {"step", R"({"cmd":"step"})", expect_removed},
        {"run_to_frame", R"({"cmd":"run_to_frame","frame":9})", expect_removed},
        {"synth_recurse", R"({"cmd":"synth_recurse"})", [](const json& r) { EXPECT_TRUE(r.is_discarded()); }},
        {"dirty_break_range", R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010100"})",
         [](const json& r) {
             EXPECT_EQ(r["lo"], "0x80010000");
             EXPECT_EQ(r["hi"], "0x80010100");
             static CPUState caller = {};
             caller.gpr[4] = 0x44;
             EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010u, &caller), 1);
         }},
        {"dirty_break_state", R"({"cmd":"dirty_break_state"})",
         [](const json& r) {
             EXPECT_EQ(r["hits"], 1);
             EXPECT_EQ(r["target"], "0x80010010");
             EXPECT_EQ(r["a0"], "0x00000044");
             EXPECT_EQ(r["frame"], 3);
         }},
        {"dirty_break_clear", R"({"cmd":"dirty_break_clear"})",
         [](const json& r) {
             EXPECT_EQ(r["ok"], true);
             EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010u, nullptr), 0);
         }},

        // History: three frames were recorded with snapshot slot 1 on 0x80004000.
        {"history", R"({"cmd":"history"})", [](const json& r) { EXPECT_EQ(r["count"], 3); EXPECT_EQ(r["newest"], 2); }},
        {"get_frame", R"({"cmd":"get_frame","frame":1})",
         [](const json& r) { EXPECT_EQ(r["frame"], 1); EXPECT_EQ(r["gpr"][5], "0x00000105"); }},
        {"frame_range", R"({"cmd":"frame_range","start":1,"end":3})",
         [](const json& r) {
             ASSERT_EQ(r["frames"].size(), 3u);
             EXPECT_EQ(r["frames"][1]["frame"], 2);
             EXPECT_EQ(r["frames"][2]["available"], false);
         }},
        {"frame_timeseries", R"({"cmd":"frame_timeseries","start":2,"end":3})",
         [](const json& r) {
             ASSERT_EQ(r["ts"].size(), 2u);
             EXPECT_FALSE(r["ts"][0].is_null());
             EXPECT_TRUE(r["ts"][1].is_null());
         }},
        {"read_frame_ram", R"({"cmd":"read_frame_ram","frame":0,"addr":"80004001","len":2})",
         [](const json& r) { EXPECT_EQ(r["hex"], "a1a2"); }},
        {"first_failure", R"({"cmd":"first_failure"})", [](const json& r) { EXPECT_EQ(r["frame"], -1); }},
        {"frame_fingerprint", R"({"cmd":"frame_fingerprint","frame_lo":1})",
         [](const json& r) {
             EXPECT_EQ(r["total"], 3);
             ASSERT_EQ(r["entries"].size(), 3u);
             EXPECT_EQ(r["entries"][0]["frame"], 1);
         }},
        {"set_snapshot", R"({"cmd":"set_snapshot","slot":3,"addr":"80006000"})",
         [](const json& r) { EXPECT_EQ(r["slot"], 3); EXPECT_EQ(r["addr"], "0x80006000"); }},
        {"get_snapshots", R"({"cmd":"get_snapshots"})",
         [](const json& r) {
             EXPECT_EQ(r["snapshots"][1], json::parse(R"({"slot":1,"addr":"0x80004000","active":1})"));
             EXPECT_EQ(r["snapshots"][3], json::parse(R"({"slot":3,"addr":"0x80006000","active":1})"));
             EXPECT_EQ(r["snapshots"][0]["active"], 0);
         }},
        {"record_frame", R"({"cmd":"record_frame","frame":9})",
         [](const json& r) { EXPECT_EQ(r["armed_frame"], 9); EXPECT_EQ(r["cur_frame"], 3); }},
        {"record_frame_dump", R"({"cmd":"record_frame_dump"})",
         [](const json& r) { EXPECT_EQ(r["frame"], 9); EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["entries"].size(), 0u); }},
        {"record_reads_dump", R"({"cmd":"record_reads_dump"})",
         [](const json& r) { EXPECT_EQ(r["frame"], 9); EXPECT_EQ(r["total"], 0); }},
        {"capture_freeze", R"({"cmd":"capture_freeze","frame":2})",
         [](const json& r) { EXPECT_EQ(r, json::parse(R"({"id":0,"ok":true,"freeze_frame":2,"cur_frame":3,"frozen":1})")); }},
        {"rewind_status", R"({"cmd":"rewind_status"})", [](const json& r) { EXPECT_EQ(r["enabled"], false); EXPECT_EQ(r["snaps"], 0); }},
        {"savestate", R"({"cmd":"savestate","slot":1,"op":"load"})",
         [](const json& r) {
             EXPECT_EQ(r["ok"], false);
             EXPECT_NE(r.value("error", "").find("savestate request refused"), std::string::npos);
         }},
        {"savestate_status", R"({"cmd":"savestate_status"})",
         [](const json& r) { EXPECT_EQ(r["pending"], 0); EXPECT_EQ(r["last_slot"], -1); }},
        {"snapshot_status", R"({"cmd":"snapshot_status"})",
         [](const json& r) { EXPECT_EQ(r["callback_active"], false); EXPECT_EQ(r["safe"], true); }},

        // Input.
        {"set_input", R"({"cmd":"set_input","buttons":"FFBF"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(debug_server_get_input_override(), 0xFFBF); }},
        {"pad_status", R"({"cmd":"pad_status"})",
         [](const json& r) { EXPECT_EQ(r["override"], 0xFFBF); EXPECT_EQ(r["override_p2"], -1); }},
        {"clear_input", R"({"cmd":"clear_input"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_LT(debug_server_get_input_override(), 0); }},
        {"press", R"({"cmd":"press","buttons":65519})",
         [](const json& r) {
             EXPECT_EQ(r["ok"], true);
             EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
             EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
             EXPECT_LT(debug_server_get_input_override(), 0);
         }},
        {"input_route_append", R"({"cmd":"input_route_append","frames":2,"buttons":"0xBFFF"})",
         [](const json& r) { EXPECT_EQ(r["steps"], 1); }},
        {"input_route_start", R"({"cmd":"input_route_start","port":2})",
         [](const json& r) {
             EXPECT_EQ(r["start_frame"], 3);
             EXPECT_EQ(debug_server_get_input_override_port2(), 0xBFFF);
         }},
        {"input_route_status", R"({"cmd":"input_route_status"})",
         [](const json& r) {
             EXPECT_EQ(r["active"], true);
             EXPECT_EQ(r["port"], 2);
             EXPECT_EQ(r["steps"], 1);
             EXPECT_EQ(r["remaining"], 1);
         }},
        {"input_route_stop", R"({"cmd":"input_route_stop"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_LT(debug_server_get_input_override_port2(), 0); }},
        {"input_route_clear", R"({"cmd":"input_route_clear"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"input_route_status"})")["steps"], 0); }},
        {"host_pause", R"({"cmd":"host_pause","on":1})", [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(r["depth"], 1); }},
        {"debug_key", R"({"cmd":"debug_key","key":110})",
         [](const json& r) { EXPECT_EQ(r["state"], "unavailable (debug tools not built)"); }},

        // Runtime switches.
        {"idle_skip", R"({"cmd":"idle_skip","enable":0})", [](const json& r) { EXPECT_EQ(r["enabled"], 0); EXPECT_EQ(r["skips"], 0); }},
        {"kernel_bless", R"({"cmd":"kernel_bless"})", [](const json& r) { EXPECT_EQ(r["entries"], 0); EXPECT_EQ(r["mismatch"], 0); }},
        {"lockstep", R"({"cmd":"lockstep","lo":3,"hi":9,"record_only":1})", [](const json& r) {
             EXPECT_EQ(r["lockstep"]["found"], 0);
             EXPECT_EQ(r["lockstep"]["kind"], "none");
             EXPECT_EQ(r["lockstep"]["window"], json::array({3, 9}));
             EXPECT_TRUE(r["lockstep"]["trace"].empty());
         }},
        {"netplay_status", R"({"cmd":"netplay_status"})", [](const json& r) {
             EXPECT_EQ(r["active"], 0);
             EXPECT_EQ(r["stall"], "inactive");
             EXPECT_EQ(r["resolved_through"], 0);
             EXPECT_EQ(r["desync"], 0);
             EXPECT_EQ(r["core_peer_hash"], 0);
         }},
        {"lockstep_func", R"({"cmd":"lockstep_func","lo":2})", [](const json& r) {
             EXPECT_EQ(r["lockstep_func"]["window"], json::array({0, 0})) << "one bound alone leaves the window";
             EXPECT_EQ(r["lockstep_func"]["segments_checked"], 0);
         }},
        {"not_available", R"({"cmd":"not_available"})",
         [](const json& r) { EXPECT_EQ(r["features"].back(), "a feature the table asks for"); }},
        {"xlate", R"({"cmd":"xlate"})",
         [](const json& r) { EXPECT_EQ(r["xlate"]["table_entries"], 0); EXPECT_EQ(r["xlate"]["apply"], false); }},

        // Devices: registers written through the bus before the rows run.
        {"irq_state", R"({"cmd":"irq_state"})",
         [](const json& r) { EXPECT_EQ(r["i_mask"], "0x0000000D"); EXPECT_EQ(r["IM2"], 1); EXPECT_EQ(r["dpcr"], "0x07654321"); }},
        {"cycles_to_next_event", R"({"cmd":"cycles_to_next_event"})",
         [](const json& r) { EXPECT_EQ(r["i_mask"], "0x0000000D"); EXPECT_EQ(r["dma"], 4294967295u); }},
        {"timers_state", R"({"cmd":"timers_state"})",
         [](const json& r) { EXPECT_EQ(r["timers"][2]["target"], 1234); EXPECT_EQ(r["timers"][1]["target"], 0); }},
        {"dma_state", R"({"cmd":"dma_state"})",
         [](const json& r) {
             EXPECT_EQ(r["dpcr"], "0x07654321");
             EXPECT_EQ(r["channels"][2]["madr"], "0x00123450");
             // The ordering-table members; their values are checked in debug_commands_devices_test.cpp.
             EXPECT_TRUE(r["gpu_ot"].is_object() && r["gpu_ot_chcr"].is_object() && r["gpu_ot_cancels"].is_array())
                 << r.dump();
         }},
        {"dma_trace_clear", R"({"cmd":"dma_trace_clear"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"dma_trace_dump", R"({"cmd":"dma_trace_dump"})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["entries"].size(), 0u); }},
        {"imask_trace", R"({"cmd":"imask_trace"})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["entries"].size(), 0u); }},
        {"d44_ring", R"({"cmd":"d44_ring"})",
         [](const json& r) {
             EXPECT_EQ(r["total"], 3);
             ASSERT_EQ(r["entries"].size(), 3u);
             EXPECT_EQ(r["entries"][2]["new"], "0x00000002");
         }},
        {"thread_ctx_ring", R"({"cmd":"thread_ctx_ring","count":2})",
         [](const json& r) {
             EXPECT_EQ(r["total"], 5);
             ASSERT_EQ(r["entries"].size(), 2u);
             EXPECT_EQ(r["entries"][1]["seq"], 4);
         }},
        {"thread_trace", R"({"cmd":"thread_trace","tcb":"0x100"})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["emitted"], 0); EXPECT_EQ(r["oldest_seq"], 0); }},
        {"thread_trace_clear", R"({"cmd":"thread_trace_clear"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"restore_trace", R"({"cmd":"restore_trace"})", [](const json& r) { EXPECT_EQ(r["available"], 0); EXPECT_EQ(r["entries"], json::array()); }},
        {"restore_trace_window", R"({"cmd":"restore_trace_window","byte_seq":5})", [](const json& r) { EXPECT_EQ(r["emitted"], 0); }},
        {"restore_trace_clear", R"({"cmd":"restore_trace_clear"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"freeze_check", R"({"cmd":"freeze_check","window":2})",
         [](const json& r) {
             EXPECT_EQ(r["i_mask"], "0x0000000D");
             EXPECT_EQ(r["frame_count"], 3);
             EXPECT_EQ(r["fn_entry_total"], 3);
             EXPECT_EQ(r["recent_total"], 2);
             EXPECT_EQ(r["hist"], json::parse(R"([{"func":"0x80020001","count":1},{"func":"0x80020002","count":1}])"));
         }},
        {"irqctx_ring", R"({"cmd":"irqctx_ring"})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["emitted"], 0); }},
        {"dma_hold_stats", R"({"cmd":"dma_hold_stats"})", [](const json& r) { EXPECT_EQ(r["count"], 0); EXPECT_EQ(r["frame"], 3); }},
        {"dma_hold_ring", R"({"cmd":"dma_hold_ring"})", [](const json& r) { EXPECT_EQ(r["total"], 0); }},
        {"cdrom_state", R"({"cmd":"cdrom_state"})",
         [](const json& r) { EXPECT_EQ(r["has_disc"], 0); EXPECT_EQ(r["reading"], 0); EXPECT_EQ(r["read_msf"], json::parse("[0,0,0]")); }},
        {"cdrom_sector_dump", R"({"cmd":"cdrom_sector_dump","offset":0,"len":16})",
         [](const json& r) { EXPECT_EQ(r["last"]["lba"], -1); EXPECT_EQ(r["len"], 0); EXPECT_EQ(r["hex"], ""); }},
        {"cdrom_trace_clear", R"({"cmd":"cdrom_trace_clear"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"cdrom_command_history_clear", R"({"cmd":"cdrom_command_history_clear"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"cdrom_sector_history_clear", R"({"cmd":"cdrom_sector_history_clear"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"cdrom_state"})")["seq"], 0); }},
        {"cdrom_sector_history", R"({"cmd":"cdrom_sector_history","count":9999})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["emitted"], 0); EXPECT_EQ(r["entries"], json::array()); }},
        {"cdrom_command_history", R"({"cmd":"cdrom_command_history","frame_lo":1})",
         [](const json& r) { EXPECT_EQ(r["oldest"], 0); EXPECT_EQ(r["emitted"], 0); }},
        {"cdrom_trace_dump", R"({"cmd":"cdrom_trace_dump","count":0})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["emitted"], 0); }},
        {"cdrom_timing_dump", R"({"cmd":"cdrom_timing_dump","tail":0})", [](const json& r) { EXPECT_EQ(r["entries"], json::array()); }},
        {"cdrom_timing", R"({"cmd":"cdrom_timing","reset":2})", [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_GT(r.size(), 2u); }},
        {"cdrom_instant_rate", R"({"cmd":"cdrom_instant_rate","n":9999})",
         [](const json& r) { EXPECT_EQ(r["instant_max_per_frame"], 4096); }},
        {"cdrom_bursts", R"({"cmd":"cdrom_bursts","count":500})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["instant_max_per_frame"], 4096); EXPECT_EQ(r["bursts"], json::array()); }},
        {"cd_read_log", R"({"cmd":"cd_read_log","tail":-1})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["count"], 0); }},
        {"cd_overwrite", R"({"cmd":"cd_overwrite"})",
         [](const json& r) { EXPECT_EQ(r["overwrites"], 0); EXPECT_EQ(r["first"], json::parse(R"({"prev_int":0,"new_int":0,"frame":0})")); }},
        {"turbo_loads", R"({"cmd":"turbo_loads","n":7})",
         [](const json& r) { EXPECT_EQ(r["load_active"], 0); EXPECT_EQ(r["turbo_frames"], 0); EXPECT_EQ(r["enabled"], 0); }},
        {"load_transitions", R"({"cmd":"load_transitions","count":0})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["edges"], json::array()); }},
        {"dma_cdrom_history", R"({"cmd":"dma_cdrom_history","newest":1,"count":10})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["emitted"], 0); }},

        // BIOS and console.
        {"guest_tty_dump", R"({"cmd":"guest_tty_dump","tail":3})",
         [](const json& r) { EXPECT_EQ(r["total"], 8); EXPECT_EQ(r["hex"], "68690a"); }},
        {"bioscall_dump", R"({"cmd":"bioscall_dump","table":"0xA0"})",
         [](const json& r) {
             EXPECT_EQ(r["total"], 3);
             EXPECT_EQ(r["unique"], 2);
             EXPECT_EQ(r["counts"].size(), 1u);
         }},
        {"bios_info", R"({"cmd":"bios_info"})", [](const json& r) { EXPECT_EQ(r["match"], 0); EXPECT_EQ(r["bundled"], 0); }},
        {"hle_dump", R"({"cmd":"hle_dump"})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["boot_skip"], 0); }},
        {"evcb_snapshot", R"({"cmd":"evcb_snapshot"})",
         [](const json& r) {
             EXPECT_EQ(r["snapshot"]["entry_count"], 2);
             EXPECT_EQ(r["snapshot"]["entries"][1]["class"], "0xF2000003");
         }},

        // Peripherals.
        {"sio_state", R"({"cmd":"sio_state"})", [](const json& r) { EXPECT_EQ(r["mc_cmds"], 0); EXPECT_EQ(r["tx_writes"], 0); }},
        {"mc_status", R"({"cmd":"mc_status"})", [](const json& r) { EXPECT_EQ(r["slot1"]["present"], false); EXPECT_EQ(r["slot0"]["path"], ""); }},
        {"card_buffer_dump", R"({"cmd":"card_buffer_dump","slot":1})", [](const json& r) { EXPECT_EQ(r["error"], "slot empty or read failed"); }},
        {"sio_arm_audit", R"({"cmd":"sio_arm_audit"})",
         [](const json& r) { EXPECT_EQ(r["by_device"]["pad"]["tx_total"], 0); EXPECT_EQ(r["by_device"]["none"]["ctrl_last"], "0x0000"); }},
        {"sio_burst_stats", R"({"cmd":"sio_burst_stats"})", [](const json& r) { EXPECT_EQ(r["calls"], 0); EXPECT_EQ(r["last_break_reason"], "n/a"); }},
        {"pace_state", R"({"cmd":"pace_state"})",
         [](const json& r) { EXPECT_EQ(r["sio_model"], "cycle_paced"); EXPECT_EQ(r["sio_quantum_cycles"], 64); EXPECT_EQ(r["bus_owner"], "none"); }},
        {"chain_trace", R"({"cmd":"chain_trace","count":5})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["entries"], json::array()); }},
        {"sio_trace", R"({"cmd":"sio_trace"})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["count"], 0); }},
        {"sio_trace_window", R"({"cmd":"sio_trace_window","seq":7})",
         [](const json& r) { EXPECT_EQ(r["oldest"], 0); EXPECT_EQ(r["seq"], 7); EXPECT_EQ(r["emitted"], 0); }},
        {"sio_pc_trace", R"({"cmd":"sio_pc_trace","addr_lo":"0x80000000"})", [](const json& r) { EXPECT_EQ(r["available"], 0); }},
        {"sio_pc_window", R"({"cmd":"sio_pc_window","byte_seq":-1})", [](const json& r) { EXPECT_EQ(r["error"], "missing byte_seq"); }},
        {"sio_ctrl_reg_trace", R"({"cmd":"sio_ctrl_reg_trace","count":-5})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["available"], 0); EXPECT_EQ(r["entries"], json::array()); }},
        {"sio_ctrl_reg_window", R"({"cmd":"sio_ctrl_reg_window","byte_seq":3})", [](const json& r) { EXPECT_EQ(r["byte_seq"], 3); EXPECT_EQ(r["emitted"], 0); }},
        {"sio_ctrl_reg_clear", R"({"cmd":"sio_ctrl_reg_clear"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"card_trace_dump", R"({"cmd":"card_trace_dump","count":70000,"addr_hi":16})",
         [](const json& r) { EXPECT_EQ(r["count"], 65536); EXPECT_EQ(r["filtered"], 1); EXPECT_EQ(r["total"], 0); }},
        {"card_txn_dump", R"({"cmd":"card_txn_dump"})",
         [](const json& r) { EXPECT_EQ(r["total_closed"], 0); EXPECT_EQ(r["open"], false); EXPECT_EQ(r["slot_filter"], -1); }},
        {"card_read_summary", R"({"cmd":"card_read_summary"})", [](const json& r) { EXPECT_EQ(r["count"], 0); EXPECT_EQ(r["cap"], 32); }},
        {"card_read_summary_reset", R"({"cmd":"card_read_summary_reset"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"card_data_writes", R"({"cmd":"card_data_writes"})", [](const json& r) { EXPECT_EQ(r["total_seq"], 0); EXPECT_EQ(r["count"], 0); }},
        {"card_data_writes_reset", R"({"cmd":"card_data_writes_reset"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"sio_irq_dump", R"({"cmd":"sio_irq_dump","src":1})", [](const json& r) { EXPECT_EQ(r["src_filter"], 1); EXPECT_EQ(r["shown"], 0); }},
        {"sio_irq_window", R"({"cmd":"sio_irq_window"})", [](const json& r) { EXPECT_EQ(r["error"], "missing byte_seq"); }},
        {"card_handoff", R"({"cmd":"card_handoff","count":-1})", [](const json& r) { EXPECT_EQ(r["count"], 0); EXPECT_EQ(r["armed"], 0); }},
        {"card_mgr_trace", R"({"cmd":"card_mgr_trace","newest":1})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["oldest"], 0); }},
        {"card_mgr_clear", R"({"cmd":"card_mgr_clear"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"spu_status", R"({"cmd":"spu_status"})", [](const json& r) { EXPECT_EQ(r["ctrl"], "0xC000"); }},
        {"spu_voices", R"({"cmd":"spu_voices"})",
         [](const json& r) {
             EXPECT_EQ(r["ctrl"], "0xC000");
             ASSERT_EQ(r["voices"].size(), 24u);
             EXPECT_EQ(r["voices"][23]["pitch"], "0x1000");
             EXPECT_EQ(r["voices"][22]["pitch"], "0x0000");
         }},
        {"mdec_state", R"({"cmd":"mdec_state"})", [](const json& r) { EXPECT_EQ(r["busy"], 0); EXPECT_EQ(r["decode_blocks"], 0); }},
        {"spu_ram", R"({"cmd":"spu_ram","addr":524280,"len":64})", [](const json& r) { EXPECT_EQ(r["len"], 8); EXPECT_EQ(r["hex"].get<std::string>().size(), 16u); }},
        {"spu_events", R"({"cmd":"spu_events","count":1})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["events"], json::array()); }},
        {"spu_events_reset", R"({"cmd":"spu_events_reset"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"audio_events", R"({"cmd":"audio_events","count":1})", [](const json& r) { EXPECT_EQ(r["count"], r["total"] == 0 ? 0 : 1); }},
        {"audio_wav", R"({"cmd":"audio_wav","path":"x.wav"})", [](const json& r) { EXPECT_EQ(r["err"], "dump failed (bad tap/path or empty ring)"); }},
        {"audio_stats", R"({"cmd":"audio_stats"})",
         [](const json& r) {
             ASSERT_EQ(r["taps"].size(), 3u);
             EXPECT_EQ(r["taps"][1]["name"], "cd_in");
             EXPECT_EQ(r["out"]["active"], 0);  // no audio device in this test
             EXPECT_EQ(r["out"]["host_rate"], 0);   // the device's real rate: none without a device
         }},
        {"turbo_audio_sink", R"({"cmd":"turbo_audio_sink","n":7})", [](const json& r) { EXPECT_EQ(r["enabled"], 0); EXPECT_EQ(r["active"], 0); }},
        {"fmv_state", R"({"cmd":"fmv_state"})", [](const json& r) { EXPECT_EQ(r["config_path"], "(null)"); EXPECT_EQ(r["cd_irq_delivered"], 0); }},
        {"mdec_trace", R"({"cmd":"mdec_trace"})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["emitted"], 0); }},
        {"mdec_trace_clear", R"({"cmd":"mdec_trace_clear"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"gte_state", R"({"cmd":"gte_state"})",
         [](const json& r) { EXPECT_EQ(r["gte_ctrl"][31], "0x80000000"); EXPECT_EQ(r["gte_data"][0], "0x00010002"); }},

        // Dispatch.
        {"dispatch_stats", R"({"cmd":"dispatch_stats"})", [](const json& r) { EXPECT_EQ(r["miss_total"], 0); }},
        {"dispatch_tail", R"({"cmd":"dispatch_tail"})", [](const json& r) { EXPECT_EQ(r["count"], r["addrs"].size()); }},
        {"segment_misses", R"({"cmd":"segment_misses"})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["summary"].size(), 0u); }},
        {"unknown_dispatch_log", R"({"cmd":"unknown_dispatch_log"})", [](const json& r) { EXPECT_EQ(r["unique"], 0); }},
        {"dispatch_check", R"({"cmd":"dispatch_check","addr":"0x80165000"})",
         [](const json& r) { EXPECT_EQ(r["found"], false); EXPECT_EQ(r["addr"], "0x80165000"); }},
        {"disp_ring", R"({"cmd":"disp_ring","count":2})",
         [](const json& r) {
             EXPECT_EQ(r["total"], 3);
             ASSERT_EQ(r["entries"].size(), 2u);
             EXPECT_EQ(r["entries"][0], json::parse(R"({"seq":1,"cycle":101,"target":"0x80010010","ra":"0x80001004","sp":"0x801FFF00"})"));
         }},
        {"sp_ring", R"({"cmd":"sp_ring","count":0})",
         [](const json& r) {
             EXPECT_EQ(r["total"], 2);
             EXPECT_EQ(r["entries"], json::parse(R"([{"seq":1,"cycle":9,"frame":3,"prev_sp":"0x801FFF00","new_sp":"0x1F800100","target":"0x80010010","ra":"0x80001004","tcb":"0x00000108"}])"));
         }},
        {"fn_filter", R"({"cmd":"fn_filter","lo":"80010000","hi":"80020000"})",
         [](const json& r) { EXPECT_EQ(r["lo"], "0x80010000"); EXPECT_EQ(r["hi"], "0x80020000"); EXPECT_EQ(r["active"], 1); }},
        {"fn_stats", R"({"cmd":"fn_stats"})",
         [](const json& r) {
             EXPECT_EQ(r["entry_total"], 3);
             EXPECT_EQ(r["exit_total"], 1);
             EXPECT_EQ(r["entry_capacity"], 262144);
             EXPECT_EQ(r["filter_lo"], "0x80010000");
             EXPECT_EQ(r["active"], 1);
         }},
        {"fn_disable", R"({"cmd":"fn_disable"})",
         [](const json& r) { EXPECT_EQ(r["active"], 0); EXPECT_EQ(ask(R"({"cmd":"fn_stats"})")["active"], 0); }},
        {"fn_entry_dump", R"({"cmd":"fn_entry_dump","addr_lo":"80020002"})",
         [](const json& r) {
             EXPECT_EQ(r["emitted"], 1);
             EXPECT_EQ(r["entries"][0]["func"], "0x80020002");
             EXPECT_EQ(r["entries"][0]["exit_seq"], 9);
         }},
        {"fn_entry_tail", R"({"cmd":"fn_entry_tail","count":2})",
         [](const json& r) { ASSERT_EQ(r["entries"].size(), 2u); EXPECT_EQ(r["entries"][1]["func"], "0x80020002"); }},
        {"fn_exit_dump", R"({"cmd":"fn_exit_dump"})",
         [](const json& r) { ASSERT_EQ(r["entries"].size(), 1u); EXPECT_EQ(r["entries"][0]["v0"], "0x0000002A"); }},
        {"fn_clear", R"({"cmd":"fn_clear"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"fn_stats"})")["entry_total"], 0); }},
        {"fntrace_arm", R"({"cmd":"fntrace_arm","target":"80030000"})",
         [](const json& r) { EXPECT_EQ(r["target"], "0x80030000"); EXPECT_EQ(r["armed"], 1); }},
        {"fntrace_armed", R"({"cmd":"fntrace_armed"})",
         [](const json& r) { EXPECT_EQ(r["count"], 1); EXPECT_EQ(r["targets"], json::parse(R"(["0x80030000"])")); }},
        {"fntrace_dump", R"({"cmd":"fntrace_dump","target_lo":"80030000"})",
         [](const json& r) {
             EXPECT_EQ(r["armed"], 1);
             ASSERT_EQ(r["emitted"], 2);
             EXPECT_EQ(r["entries"][0], json::parse(R"({"seq":2,"target":"0x80040000","ra":"0x80001000","a0":"0x00000001",
                 "a1":"0x00000000","a2":"0x00000000","a3":"0x00000000","s3":"0x00000000","sp":"0x801FFF00","frame":2})"));
         }},
        {"fntrace_arm_clear", R"({"cmd":"fntrace_arm_clear"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"fntrace_armed"})")["count"], 0); }},
        {"fntrace_clear", R"({"cmd":"fntrace_clear"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(g_fntrace_seq, 0u); }},
        {"dirty_ram_stats", R"({"cmd":"dirty_ram_stats","lo":"80010000","hi":"80020000"})",
         [](const json& r) {
             EXPECT_EQ(r["per_pc_matching"], 1);
             ASSERT_EQ(r["per_pc"].size(), 1u);
             EXPECT_EQ(r["per_pc"][0], json::parse(R"({"pc":"0x80010000","hits":3,"insns":30,"entries":2,"occ_crc":"0x0000CAFE","occ_ok":1,"ext_ra":"0x80001000"})"));
             EXPECT_EQ(r["dirty_bitmap_words"].size(), dirty_ram_get_bitmap_word_count());
             EXPECT_EQ(r["text_diverged_bitmap_words"].size(), dirty_ram_get_bitmap_word_count());
         }},
        {"dirty_ram_unsupported", R"({"cmd":"dirty_ram_unsupported"})",
         [](const json& r) { EXPECT_EQ(r["last_pc"], "0x80010010"); EXPECT_EQ(r["reason"], "a \"quoted\" reason"); }},
        {"dirty_block_log", R"({"cmd":"dirty_block_log"})",
         [](const json& r) {
             EXPECT_EQ(r["total"], 1);
             ASSERT_EQ(r["emitted"], 1);
             EXPECT_EQ(r["entries"][0]["target"], "0x80010000");
             EXPECT_EQ(r["entries"][0]["a0"], "0x00000104");
             EXPECT_EQ(r["entries"][0]["frame"], 3);
         }},
        {"dirty_flow_log", R"({"cmd":"dirty_flow_log"})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["available"], 0); EXPECT_EQ(r["entries"].size(), 0u); }},
        {"dirty_insn_log", R"({"cmd":"dirty_insn_log","pc_lo":"80010020"})",
         [](const json& r) {
             ASSERT_EQ(r["emitted"], 1);
             EXPECT_EQ(r["entries"][0]["target"], "0x80010040");
             EXPECT_EQ(r["entries"][0]["transferred"], 1);
         }},
        {"dirty_insn_dump_file", R"({"cmd":"dirty_insn_dump_file","path":"insn.json"})",
         [](const json& r) {
             EXPECT_EQ(r["entries"], 1);
             EXPECT_EQ(json::parse(vexlan_test::read_file("insn.json"))[0]["pc"], "0x80010020");
         }},
        {"dirty_block_dump_file", R"({"cmd":"dirty_block_dump_file"})",
         [](const json& r) {
             EXPECT_EQ(r["file"], "dirty_block_log.json");
             EXPECT_EQ(json::parse(vexlan_test::read_file("dirty_block_log.json"))[0]["sp"], "0x0000011D");
         }},
        // Write traces: one record in each store, put there before the rows run.
        {"wtrace_ranges", R"({"cmd":"wtrace_ranges"})",
         [](const json& r) {
             EXPECT_EQ(r["count"], 22);
             ASSERT_EQ(r["ranges"].size(), 22u);
             EXPECT_EQ(r["ranges"][21], json::parse(R"({"slot":21,"lo":"0x00007260","hi":"0x00007270"})"));
         }},
        {"wtrace_add", R"({"cmd":"wtrace_add","lo":"A0001000","hi":"1010"})",
         [](const json& r) { EXPECT_EQ(r["slot"], 22); EXPECT_EQ(r["lo"], "0x00001000"); EXPECT_EQ(r["hi"], "0x00001010"); }},
        {"wtrace_arm", R"({"cmd":"wtrace_arm","lo":"2000","hi":"2010"})", [](const json& r) { EXPECT_EQ(r["slot"], 23); }},
        {"wtrace_del", R"({"cmd":"wtrace_del","slot":0})",
         [](const json& r) {
             EXPECT_EQ(r["ok"], true);
             const json listed = ask(R"({"cmd":"wtrace_ranges"})");
             EXPECT_EQ(listed["count"], 23);
             EXPECT_EQ(listed["ranges"][0]["lo"], "0x00079DF0");
         }},
        {"wtrace_disarm", R"({"cmd":"wtrace_disarm","slot":23})", [](const json& r) { EXPECT_EQ(r["error"], "invalid slot"); }},
        {"wtrace_stats", R"({"cmd":"wtrace_stats"})",
         [](const json& r) {
             EXPECT_EQ(r, json::parse(R"({"id":0,"ok":true,"total":1,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":23})"));
         }},
        {"wtrace_range", R"({"cmd":"wtrace_range","lo":"3000","hi":"3000"})",
         [](const json& r) { EXPECT_EQ(r["lo"], "0x00003000"); EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges"})")["count"], 0); }},
        {"wtrace_disarm_all", R"({"cmd":"wtrace_disarm_all"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["ranges"], 0); }},
        {"wtrace_dump", R"({"cmd":"wtrace_dump","pc_lo":"80010000"})",
         [](const json& r) {
             EXPECT_EQ(r["pc_lo"], "0x80010000");
             EXPECT_EQ(r["pc_hi"], "0xFFFFFFFF");
             ASSERT_EQ(r["emitted"], 1);
             EXPECT_EQ(r["entries"][0]["new"], "0x0000BEEF");
             EXPECT_EQ(r["entries"][0]["dma_ch"], -1);
         }},
        {"wtrace_reset", R"({"cmd":"wtrace_reset"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"wtrace_dump"})")["total"], 0); }},
        {"wtrace_clear", R"({"cmd":"wtrace_clear"})", [](const json& r) { EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["total"], 0); }},
        {"wtrace_boot_dump", R"({"cmd":"wtrace_boot_dump","newest":1})",
         [](const json& r) {
             EXPECT_EQ(r["stored"], 2);
             ASSERT_EQ(r["emitted"], 2);
             EXPECT_EQ(r["entries"][0]["new"], "0x00000007");
             EXPECT_FALSE(r["entries"][0].contains("s0"));
         }},
        {"wtrace_boot_summary", R"({"cmd":"wtrace_boot_summary"})",
         [](const json& r) {
             EXPECT_EQ(r["distinct"], 1);
             ASSERT_EQ(r["entries"].size(), 1u);
             EXPECT_EQ(r["entries"][0]["writes"], 2);
             EXPECT_EQ(r["entries"][0]["transitions"], json::parse(R"(["0x00000000","0x00000007"])"));
         }},
        {"wtrace_boot_stats", R"({"cmd":"wtrace_boot_stats"})",
         [](const json& r) {
             EXPECT_EQ(r["stored"], 2);
             EXPECT_EQ(r["total"], 2);
             EXPECT_EQ(r["full"], false);
             EXPECT_EQ(r["ranges"], 1);
             EXPECT_EQ(r["env_error"], "");
         }},
        {"wtrace_boot_reset", R"({"cmd":"wtrace_boot_reset"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_stats"})")["stored"], 0); }},
        {"wtrace_all_dump", R"({"cmd":"wtrace_all_dump","addr_lo":"80005000"})",
         [](const json& r) {
             EXPECT_EQ(r["available"], 1);
             EXPECT_EQ(r["entries"], json::parse(R"([{"seq":0,"addr":"0x00005000","new":"0x00000011","pc":"0x80010000","ra":"0x00000000","frame":3,"w":4}])"));
         }},
        {"wtrace_all_stats", R"({"cmd":"wtrace_all_stats"})",
         [](const json& r) { EXPECT_EQ(r["total"], 1); EXPECT_EQ(r["capacity"], 4194304); }},
        {"wtrace_all_reset", R"({"cmd":"wtrace_all_reset"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"wtrace_all_stats"})")["total"], 0); }},
        {"wtrace_trans_dump", R"({"cmd":"wtrace_trans_dump","seq_lo":"0"})",
         [](const json& r) { ASSERT_EQ(r["emitted"], 1); EXPECT_EQ(r["entries"][0]["stk40"], "0x00000040"); }},
        {"wtrace_trans_stats", R"({"cmd":"wtrace_trans_stats"})",
         [](const json& r) { EXPECT_EQ(r["total"], 1); EXPECT_EQ(r["ranges"], 1); EXPECT_EQ(r["env_ranges"], 0); }},
        {"wtrace_trans_reset", R"({"cmd":"wtrace_trans_reset"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"wtrace_trans_stats"})")["total"], 0); }},
        {"call_focus_dump", R"({"cmd":"call_focus_dump","func":"80030000"})",
         [](const json& r) {
             ASSERT_EQ(r["emitted"], 1);
             EXPECT_EQ(r["entries"][0]["objea"], 9);
             EXPECT_EQ(r["entries"][0]["obj3c"], "0x0000003C");
             EXPECT_EQ(ask(R"({"cmd":"call_focus_dump","func":"80030004"})")["emitted"], 0);
         }},
        {"call_focus_stats", R"({"cmd":"call_focus_stats"})",
         [](const json& r) { EXPECT_EQ(r["total"], 1); EXPECT_EQ(r["newest_seq"], 0); }},
        {"call_focus_reset", R"({"cmd":"call_focus_reset"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"call_focus_stats"})")["total"], 0); }},
        // Register and I/O traces.
        {"sreg_trace_stats", R"({"cmd":"sreg_trace_stats"})",
         [](const json& r) { EXPECT_EQ(r, json::parse(R"({"id":0,"ok":true,"total":3,"available":3,"capacity":262144})")); }},
        {"sreg_trace_find", R"({"cmd":"sreg_trace_find","window":1})",
         [](const json& r) {
             EXPECT_EQ(r["found"], true);
             EXPECT_EQ(r["match_seq"], 1);
             EXPECT_EQ(r["match_frame"], 5);
             ASSERT_EQ(r["entries"].size(), 3u);
             EXPECT_EQ(r["entries"][1]["func"], "0x800223E0");
         }},
        {"sreg_trace_dump", R"({"cmd":"sreg_trace_dump","tcb":"100"})",
         [](const json& r) {
             ASSERT_EQ(r["emitted"], 2);
             EXPECT_EQ(r["entries"][1]["seq"], 2);
             EXPECT_EQ(r["entries"][1]["s7"], "0x00000077");
         }},
        {"sreg_trace_clear", R"({"cmd":"sreg_trace_clear"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"sreg_trace_stats"})")["total"], 0); }},
        {"rtrace_ranges", R"({"cmd":"rtrace_ranges"})",
         [](const json& r) {
             EXPECT_EQ(r["count"], 2);
             EXPECT_EQ(r["ranges"][1], json::parse(R"({"slot":1,"lo":"0x1F801070","hi":"0x1F801078"})"));
         }},
        {"rtrace_arm", R"({"cmd":"rtrace_arm","lo":"9F801810","hi":"1F801818"})",
         [](const json& r) { EXPECT_EQ(r["slot"], 2); EXPECT_EQ(r["lo"], "0x1F801810"); }},
        {"rtrace_stats", R"({"cmd":"rtrace_stats"})",
         [](const json& r) { EXPECT_EQ(r["ranges"], 3); EXPECT_EQ(r["total"], 2); EXPECT_EQ(r["newest_seq"], 1); }},
        {"rtrace_dump", R"({"cmd":"rtrace_dump","addr":"1F801070"})",
         [](const json& r) {
             EXPECT_EQ(r["available"], 2);
             ASSERT_EQ(r["emitted"], 1);
             EXPECT_EQ(r["entries"][0]["i_mask"], "0x0000000D");
         }},
        {"rtrace_clear", R"({"cmd":"rtrace_clear"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"rtrace_stats"})")["total"], 0); }},
        {"mmio_dump", R"({"cmd":"mmio_dump","frame_lo":3,"frame_hi":3})",
         [](const json& r) { ASSERT_EQ(r["emitted"], 1); EXPECT_EQ(r["entries"][0]["val"], "0x00000004"); }},
        {"mmio_clear", R"({"cmd":"mmio_clear"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"mmio_dump"})")["total"], 0); }},
        // Probes, watches and instruction freezes.
        {"cyc_watch", R"({"cmd":"cyc_watch","pc":"80010000","n":0})",
         [](const json& r) {
             EXPECT_EQ(r["anchor_phys"], "0x00010000");
             EXPECT_EQ(r["region"], 0);
             EXPECT_EQ(r["max_hits"], 1);
             debug_server_dirty_break_maybe_pause(0xA0010000u, nullptr);  // the anchor through KSEG1
         }},
        {"cyc_watch_dump", R"({"cmd":"cyc_watch_dump"})",
         [](const json& r) {
             EXPECT_EQ(r["hits"], 1);
             EXPECT_EQ(r["armed"], 0) << "the limit of one hit was reached";
             ASSERT_EQ(r["entries"].size(), 1u);
             EXPECT_EQ(r["entries"][0]["pc"], "0x00010000");
         }},
        {"cyc_watch_clear", R"({"cmd":"cyc_watch_clear"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"cyc_watch_dump"})")["hits"], 0); }},
        {"pc_probe_arm", R"({"cmd":"pc_probe_arm","pcs":"0x80010000,0xA0010000 0x80020000"})",
         [](const json& r) { EXPECT_EQ(r["n_pcs"], 2); EXPECT_EQ(r["sample_max"], 32); }},
        {"pc_probe_dump", R"({"cmd":"pc_probe_dump"})",
         [](const json& r) {
             EXPECT_EQ(r["armed"], 1);
             ASSERT_EQ(r["slots"].size(), 2u);
             EXPECT_EQ(r["slots"][1]["pc"], "0x00020000");
             EXPECT_EQ(r["samples"].size(), 0u);
         }},
        {"pc_probe_clear", R"({"cmd":"pc_probe_clear"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(ask(R"({"cmd":"pc_probe_dump"})")["n_pcs"], 0); }},
        {"probe_trace", R"({"cmd":"probe_trace","count":-5})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["entries"].size(), 0u); }},
        {"probe_clear", R"({"cmd":"probe_clear"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"insn_freeze", R"({"cmd":"insn_freeze","addr":"80010000","nth":3})",
         [](const json& r) { EXPECT_EQ(r["freeze_addr"], "0x00010000"); EXPECT_EQ(r["nth"], 3); EXPECT_EQ(g_insn_freeze_nth, 3u); }},
        {"insn_freeze_status", R"({"cmd":"insn_freeze_status"})",
         [](const json& r) {
             EXPECT_EQ(r["nth"], 3);
             EXPECT_EQ(r["frozen"], 0);
             EXPECT_EQ(r["insn_log_seq"], g_dirty_ram_insn_log_seq);
         }},
        {"insn_freeze_target", R"({"cmd":"insn_freeze_target","target":"80020000"})",
         [](const json& r) { EXPECT_EQ(r["freeze_on_target"], "0x80020000"); }},
        {"insn_freeze_snapshot", R"({"cmd":"insn_freeze_snapshot"})",
         [](const json& r) {
             EXPECT_EQ(r["valid"], 0);
             EXPECT_EQ(r["target"], "0x80020000");
             EXPECT_EQ(r["regs"].size(), 32u);
             EXPECT_EQ(r["regs"]["fp"], "0x00000000");
         }},
        {"s3_smear_watch", R"({"cmd":"s3_smear_watch","lo":"100"})",
         [](const json& r) { EXPECT_EQ(r["armed"], false); EXPECT_EQ(r["lo"], "0x00000100"); EXPECT_EQ(r["hi"], "0x00000000"); }},
        {"ra_load_watch", R"({"cmd":"ra_load_watch","value":"80010000"})",
         [](const json& r) { EXPECT_EQ(r["watch"], "0x80010000"); EXPECT_EQ(r["valid"], 0); EXPECT_EQ(r["regs"].size(), 32u); }},
        {"dirty_insn_gate", R"({"cmd":"dirty_insn_gate","lo":"1000","hi":"2000"})",
         [](const json& r) { EXPECT_EQ(r["gate_lo"], "0x00001000"); EXPECT_EQ(r["gate_hi"], "0x00002000"); }},
        {"callret_watch", R"({"cmd":"callret_watch","lo":"80010000","hi":"80010100"})",
         [](const json& r) {
             EXPECT_EQ(r["armed"], true);
             EXPECT_EQ(callret_armed(), 1);
             EXPECT_EQ(ask(R"({"cmd":"callret_watch"})")["total"], 0);
             EXPECT_EQ(ask(R"({"cmd":"callret_watch","disarm":true})")["armed"], false);
             EXPECT_EQ(callret_armed(), 0);
         }},
        {"xprobe", R"({"cmd":"xprobe"})", [](const json& r) { EXPECT_TRUE(r["xprobe"].is_object()) << r.dump(); }},
        {"xprobe_arm", R"({"cmd":"xprobe_arm","frame_trip":5})",
         [](const json& r) { EXPECT_EQ(r["frame_trip"], 5); EXPECT_EQ(r["warmup"], 0); }},
        {"xprobe_watch", R"({"cmd":"xprobe_watch","targets":"0x80010000;0x80020000"})",
         [](const json& r) {
             EXPECT_EQ(r["count"], 2);
             EXPECT_EQ(r["watching"][1], "0x00020000");
             EXPECT_FALSE(r.contains("note"));
         }},
        {"ce_profile", R"({"cmd":"ce_profile"})", [](const json& r) { EXPECT_EQ(r["ce"]["frames"].size(), 0u); }},
        {"event_ring_tail", R"({"cmd":"event_ring_tail","n":2})",
         [](const json& r) { EXPECT_EQ(r["ring"]["total"], 3); EXPECT_EQ(r["ring"]["events"].size(), 2u); }},
        {"event_ring_dump", R"({"cmd":"event_ring_dump","path":"ring.json"})",
         [](const json& r) {
             EXPECT_EQ(r["file"], "ring.json");
             EXPECT_EQ(r["entries"], 3);
             EXPECT_FALSE(vexlan_test::read_file("ring.json").empty());
         }},
        {"event_ring_clear", R"({"cmd":"event_ring_clear"})",
         [](const json& r) { EXPECT_EQ(r["cleared"], true); EXPECT_EQ(event_ring_total(), 0u); }},

        // Performance and traces.
        {"host_profile", R"({"cmd":"host_profile"})", [](const json& r) { EXPECT_EQ(r["samples"], 0); }},
        {"host_span_ring", R"({"cmd":"host_span_ring"})", [](const json& r) { EXPECT_EQ(r["total"], r["events"].size()); }},
        {"frame_wall_ring", R"({"cmd":"frame_wall_ring"})",
         [](const json& r) { EXPECT_EQ(r["stride"].get<int>() * r["total"].get<int>(), r["f"].size()); }},
        {"parity_ctl", R"({"cmd":"parity_ctl","arm":1})", [](const json& r) { EXPECT_EQ(r["armed"], 1); EXPECT_EQ(r["total"], 0); }},
        {"parity_dump", R"({"cmd":"parity_dump"})",
         [](const json& r) { EXPECT_EQ(r["armed"], 1); EXPECT_EQ(r["count"], r["entries"].size()); }},
        {"devtrace_ctl", R"({"cmd":"devtrace_ctl","arm":1})", [](const json& r) { EXPECT_EQ(r["armed"], 1); }},
        {"devtrace_dump", R"({"cmd":"devtrace_dump"})",
         [](const json& r) { EXPECT_EQ(r["armed"], 1); EXPECT_EQ(r["count"], r["events"].size()); }},

        // Profiles.
        {"gcp_ring", R"({"cmd":"gcp_ring"})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["period"], 4096); }},
        {"starv_ring", R"({"cmd":"starv_ring"})", [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["returned"], 0); }},
        {"phase_profile", R"({"cmd":"phase_profile","window":100})", [](const json& r) { EXPECT_EQ(r["window_s"], 62); }},
        {"phase_hot", R"({"cmd":"phase_hot","set":"s","top":0})", [](const json& r) { EXPECT_EQ(r["set"], "static"); EXPECT_LE(r["top"].size(), 1u); }},
        {"stack_profile", R"({"cmd":"stack_profile"})",
         [](const json& r) {
             EXPECT_EQ(r["sp"]["now"]["f"], 3);
             EXPECT_EQ(r["sp"]["stride"], 128);
             EXPECT_EQ(r["sp"]["count"], r["sp"]["samples"].size());
         }},

        // GPU, display and pictures (the display is off after boot; debug_commands_gpu_test draws one).
        {"gpu_state", R"({"cmd":"gpu_state"})",
         [](const json& r) {
             EXPECT_EQ(std::stoul(r["gpustat"].get<std::string>(), nullptr, 16) >> 23 & 1, r["disabled"].get<unsigned>());
             EXPECT_EQ(r["depth"], r["depth24"] == 1 ? 24 : 15);
             EXPECT_TRUE(r["ws"].is_object());
         }},
        {"gpu_opcodes", R"({"cmd":"gpu_opcodes"})",
         [](const json& r) {
             for (const auto& [op, n] : r["opcodes"].items())
                 EXPECT_EQ(n, gpu_get_opcode_count(std::stoul(op, nullptr, 16))) << op;
         }},
        {"gpu_ring_stats", R"({"cmd":"gpu_ring_stats"})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["capacity"], 0); EXPECT_EQ(r["max_words"], 12); }},
        {"gpu_frame_dump", R"({"cmd":"gpu_frame_dump","frame":2})",
         [](const json& r) { EXPECT_EQ(r["frame"], 2); EXPECT_EQ(r["count"], 0); EXPECT_EQ(r["entries"].size(), 0u); }},
        {"gp1_dump", R"({"cmd":"gp1_dump","newest":1})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["emitted"], 0); }},
        {"gpu_timeline", R"({"cmd":"gpu_timeline","to":1})",
         [](const json& r) {
             EXPECT_EQ(r["truncated"], false);
             for (const json& e : r["events"]) EXPECT_LE(e[2], 1);
             EXPECT_EQ(r["total"], gpu_timeline_total());
         }},
        {"capture_quads", R"({"cmd":"capture_quads"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"get_quads", R"({"cmd":"get_quads"})", [](const json& r) { EXPECT_EQ(r["count"], 0); EXPECT_EQ(r["quads"].size(), 0u); }},
        {"vram_peek", R"({"cmd":"vram_peek","x":1,"y":2,"w":2,"h":2})",
         [](const json& r) {
             char hex[20];
             std::snprintf(hex, sizeof hex, "%04x%04x%04x%04x", gpu_vram_peek(1, 2), gpu_vram_peek(2, 2),
                           gpu_vram_peek(1, 3), gpu_vram_peek(2, 3));
             EXPECT_EQ(r["hex"], hex);
             EXPECT_EQ(r["h"], 2);
         }},
        {"video_info", R"({"cmd":"video_info"})",
         [](const json& r) {
             EXPECT_EQ(r["backend"], "software");
             EXPECT_EQ(r["alloc_scale"], 0);
             EXPECT_EQ(r["internal_lines"], std::max(1, r["effective_scale"].get<int>()) * r["display_h"].get<int>());
             EXPECT_EQ(r["hires_window_mib"], 0);
         }},
        {"video_set", R"({"cmd":"video_set","internal_resolution":-2,"supersample":1500})",
         [](const json& r) {
             EXPECT_EQ(r["internal_resolution"], -2);
             EXPECT_EQ(r["supersample"], 1500);
             EXPECT_EQ(r["live_capable"], 0) << "no OpenGL renderer in this test";
         }},
        {"display_timing", R"({"cmd":"display_timing"})", [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_GT(r.size(), 2u); }},
        {"display_aspect", R"({"cmd":"display_aspect","num":16,"den":9})",
         [](const json& r) { EXPECT_EQ(r["num"], 16); EXPECT_EQ(r["den"], 9); EXPECT_EQ(r["adaptive"], 0); }},
        {"window_size", R"({"cmd":"window_size","w":640,"h":480})",
         [](const json& r) { EXPECT_EQ(r["error"], "need a window and 64<=w,h<=16384"); }},
        {"dynres", R"({"cmd":"dynres"})",
         [](const json& r) {
             ASSERT_EQ(r["ok"], true) << r.dump();
             EXPECT_EQ(r["enabled"], 0) << "no OpenGL renderer in this test";
             EXPECT_EQ(r["floor"], 0);
             EXPECT_TRUE(r["up_blocked"].is_object()) << r.dump();
         }},
        {"dynres_force", R"({"cmd":"dynres_force","scale":2})", [](const json& r) { EXPECT_EQ(r["error"], "dynamic resolution is not on"); }},
        {"dynres_check", R"({"cmd":"dynres_check","seq":"2"})",
         [](const json& r) { EXPECT_EQ(r["error"], "runtime scale steps are not available"); }},
        {"screenshot", R"({"cmd":"screenshot","path":"s.png"})",
         [](const json& r) {
             ASSERT_EQ(r["ok"], true) << r.dump();
             const vexlan_test::PngImage img = vexlan_test::png_read_rgb24(vexlan_test::read_file("s.png"));
             EXPECT_EQ(img.error, "");
             EXPECT_EQ(img.width, r["width"]);
             EXPECT_EQ(img.height, r["height"]);
         }},
        {"screenshot_file", R"({"cmd":"screenshot_file"})",
         [](const json& r) {
             EXPECT_EQ(r["path"], "psx_screenshot.png");
             EXPECT_EQ(vexlan_test::read_file("psx_screenshot.png"), vexlan_test::read_file("s.png"));
         }},
        {"screenshot_hires", R"({"cmd":"screenshot_hires"})",
         [](const json& r) {
             if (r["ok"] == true) EXPECT_EQ(r["scale"], 1);  // the test backend may draw nothing at all
             else EXPECT_EQ(r["error"], "no display surface");
         }},
        {"screenshot_wide_hires", R"({"cmd":"screenshot_wide_hires"})",
         [](const json& r) { EXPECT_EQ(r["error"], "no wide surface (native-wide not engaged?)"); }},
        {"wide_shot", R"({"cmd":"wide_shot"})",
         [](const json& r) { EXPECT_EQ(r["error"], "native-wide not engaged (extra=0; need a wide game frame)"); }},
        {"wide_full", R"({"cmd":"wide_full","alpha":1})",
         [](const json& r) { EXPECT_EQ(r["error"], "no wide surface (SW backend? native-wide engaged?)"); }},
        {"dump_buffer", R"({"cmd":"dump_buffer","y":16})",
         [](const json& r) {
             EXPECT_EQ(r["path"], "psx_buffer.png");
             EXPECT_EQ(r["y"], 16);
             EXPECT_FALSE(vexlan_test::read_file("psx_buffer.png").empty());
         }},
        {"present_shot", R"({"cmd":"present_shot","path":"next.png"})",
         [](const json& r) { EXPECT_EQ(r["staged"], true); EXPECT_EQ(r["path"], "next.png"); EXPECT_EQ(r["seq"], 0); }},
        {"present_shot_seq", R"({"cmd":"present_shot_seq"})", [](const json& r) { EXPECT_EQ(r["seq"], 0); EXPECT_EQ(r["wrote"], 0); }},
        // An earlier row's refusal is still on screen (the test's clock stands still): its text is written.
        {"host_osd_shot", R"({"cmd":"host_osd_shot","path":"osd.png"})",
         [](const json& r) {
             EXPECT_EQ(r["ok"], true) << r.dump();
             EXPECT_GT(r.value("width", 0), 0);
             EXPECT_FALSE(vexlan_test::read_file("osd.png").empty());
         }},
        {"overlay_image", R"({"cmd":"overlay_image","panel":"save_states","path":"o.png"})",
         [](const json& r) { EXPECT_EQ(r["error"], "overlay is not open"); }},
        {"display_ring_stats", R"({"cmd":"display_ring_stats"})",
         [](const json& r) {
             EXPECT_EQ(r["capacity"], 64);
             EXPECT_EQ(r["valid"], 3);
             EXPECT_EQ(r["oldest_frame"], 0);
             EXPECT_EQ(r["newest_frame"], 2);
         }},
        {"display_ring_get", R"({"cmd":"display_ring_get","frame":1,"path":"d.png"})",
         [](const json& r) {
             EXPECT_EQ(r["frame"], 1);
             EXPECT_EQ(r["depth24"], 0);
             EXPECT_EQ(vexlan_test::png_read_rgb24(vexlan_test::read_file("d.png")).width, r["width"]);
         }},
        {"display_ring_aux", R"({"cmd":"display_ring_aux","frame":1,"path":"d.vram"})",
         [](const json& r) { EXPECT_EQ(r["vram_words"], 524288); EXPECT_EQ(vexlan_test::read_file("d.vram").size(), 1048576u); }},
        {"present_image_ring_stats", R"({"cmd":"present_image_ring_stats"})",
         [](const json& r) { EXPECT_EQ(r["count"], 0); EXPECT_EQ(r["capacity"], 600); EXPECT_EQ(r["height"], 120); }},
        {"present_image_ring_get", R"({"cmd":"present_image_ring_get","frame":1,"path":"p.png"})",
         [](const json& r) { EXPECT_EQ(r["error"], "image not in presented-image ring"); }},
        // Renderer settings and OpenGL diagnostics (no OpenGL context here: the settings are stored, the GL reads refuse).
        {"post_aa", R"({"cmd":"post_aa","mode":1})",
         [](const json& r) { EXPECT_EQ(r["mode"], gl_renderer_post_aa()); EXPECT_EQ(r["passes"], 0); }},
        {"upscaler", R"({"cmd":"upscaler","sharpness":3})",
         [](const json& r) { EXPECT_EQ(r["mode"], gl_renderer_upscaler()); EXPECT_EQ(r["engaged"], 0); }},
        {"post_shader", R"({"cmd":"post_shader"})", [](const json& r) { EXPECT_EQ(r["loaded"], 0); EXPECT_EQ(r["path"], ""); }},
        {"bloom", R"({"cmd":"bloom","strength":"1.5","threshold":"0.25"})",
         [](const json& r) { EXPECT_EQ(r["strength"], 1.5); EXPECT_EQ(r["threshold"], 0.25); EXPECT_EQ(r["passes"], 0); }},
        {"scanline", R"({"cmd":"scanline","on":5,"pct":150})",
         [](const json& r) {
             EXPECT_EQ(r["scanlines"], 1);
             float strength = 0;
             gl_renderer_get_scanlines(&strength);
             EXPECT_EQ(r["strength_pct"], int(std::lround(strength * 100)));
         }},
        {"texture_filter", R"({"cmd":"texture_filter","mode":1})", [](const json& r) { EXPECT_EQ(r["mode"], gr_texture_filter()); }},
        {"texture_lod", R"({"cmd":"texture_lod","aniso":8})",
         [](const json& r) { EXPECT_EQ(r["aniso"], 8); EXPECT_EQ(r["mode"], 0); }},
        {"accurate_blending", R"({"cmd":"accurate_blending","on":1})", [](const json& r) { EXPECT_EQ(r["on"], gl_renderer_accurate_blending()); }},
        {"dithering", R"({"cmd":"dithering","mode":2})", [](const json& r) { EXPECT_EQ(r["mode"], gl_renderer_dithering()); }},
        {"fmv_chroma", R"({"cmd":"fmv_chroma"})", [](const json& r) { EXPECT_EQ(r["frames"], 0); }},
        {"gl_ws_ablate", R"({"cmd":"gl_ws_ablate","mode":2})",
         [](const json& r) { EXPECT_EQ(r["mode"], 2); EXPECT_EQ(gl_renderer_get_ws_ablate(), 2u) << "switched in the renderer"; }},
        {"gl_wide_fast", R"({"cmd":"gl_wide_fast","on":0})",
         [](const json& r) { EXPECT_EQ(r["on"], 0); EXPECT_EQ(gl_renderer_wide_fast(), 0) << "switched in the renderer"; }},
        {"gl_texwin_batch", R"({"cmd":"gl_texwin_batch","on":0})",
         [](const json& r) { EXPECT_EQ(r["on"], gl_renderer_get_texture_window_batching()); }},
        {"hd_textures", R"({"cmd":"hd_textures"})",
         [](const json& r) { EXPECT_EQ(r["root"], ""); EXPECT_EQ(r["backend"], "software"); EXPECT_EQ(r["applied_draws"], 0); }},
        {"hd_uploads", R"({"cmd":"hd_uploads","x":3,"y":4})",
         [](const json& r) { EXPECT_EQ(r["count"], 0); EXPECT_EQ(r["uploads"].size(), 0u); }},
        {"fmv_hd", R"({"cmd":"fmv_hd"})", [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_EQ(r["init"], 0); }},
        {"render_thread", R"({"cmd":"render_thread"})", [](const json& r) { EXPECT_EQ(r.value("active", 0), 0); }},
        {"frame_gen", R"({"cmd":"frame_gen"})",
         [](const json& r) { EXPECT_EQ(r["enabled"], 0); EXPECT_EQ(r["generated"], 0); EXPECT_EQ(r["reject_why"], ""); }},
        {"gl_interp", R"({"cmd":"gl_interp"})",
         [](const json& r) {
             EXPECT_EQ(r["enabled"], 0);
             EXPECT_EQ(r["source"], "vblank");
             EXPECT_EQ(r["flip_period"], 1);
             EXPECT_EQ(r["swaps"], 0);
         }},
        {"gl_fbo_peek", R"({"cmd":"gl_fbo_peek","w":4})",
         [](const json& r) { EXPECT_EQ(r["error"], "GL pipeline inactive or rect out of range"); }},
        {"gl_vram_diff", R"({"cmd":"gl_vram_diff"})", [](const json& r) { EXPECT_EQ(r["error"], "GL pipeline inactive"); }},
        {"gl_coh_ring", R"({"cmd":"gl_coh_ring","n":0})",
         [](const json& r) { EXPECT_EQ(r["total"], gl_renderer_coh_total()); EXPECT_LE(r["events"].size(), 1u); }},
        {"gl_present_ring", R"({"cmd":"gl_present_ring"})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["events"].size(), 0u); EXPECT_TRUE(r["now_ms"].is_number()); }},
        {"present_ring", R"({"cmd":"present_ring","n":2})",
         [](const json& r) { EXPECT_EQ(r["total"], present_ring_total()); EXPECT_LE(r["events"].size(), 2u); }},
        {"batch_sites", R"({"cmd":"batch_sites"})", [](const json& r) { EXPECT_TRUE(r["tex"].is_array()); EXPECT_TRUE(r["flat"].is_array()); }},
        {"nclip_stats", R"({"cmd":"nclip_stats"})",
         [](const json& r) { EXPECT_EQ(r["exact"], 1); EXPECT_TRUE(r["sites"].is_array()); EXPECT_TRUE(r["funcs"].is_array()); }},
        {"capture_mark", R"({"cmd":"capture_mark"})",
         [](const json& r) {
             EXPECT_EQ(r["frozen"], 0);
             EXPECT_EQ(r["count"], 0);
             EXPECT_EQ(r["frame"], 3);
             EXPECT_EQ(r["display_ring"], json::parse("[0,2]"));
         }},

        // Overlays and native code (debug_commands_overlays_test checks the lists with records in them).
        {"overlay_rescan", R"({"cmd":"overlay_rescan"})", [](const json& r) { EXPECT_EQ(r["ok"], true); }},
        {"autocompile_run", R"({"cmd":"autocompile_run"})",
         [](const json& r) { EXPECT_EQ(r["started"], 0); EXPECT_TRUE(r["backend"].is_string()); }},
        {"overlay_capture_dump", R"({"cmd":"overlay_capture_dump"})", [](const json& r) { EXPECT_EQ(r["capture_entries"], 0); }},
        {"overlay_native_on", R"({"cmd":"overlay_native_on"})",
         [](const json& r) { EXPECT_EQ(r["native_exec"], 1); EXPECT_EQ(overlay_loader_get_native_exec(), 1); }},
        {"overlay_native_ring", R"({"cmd":"overlay_native_ring"})",
         [](const json& r) { EXPECT_EQ(r["ring"]["native_exec"], 1); EXPECT_EQ(r["ring"]["recent"], json::array()); }},
        {"overlay_native_off", R"({"cmd":"overlay_native_off"})",
         [](const json& r) { EXPECT_EQ(r["native_exec"], 0); EXPECT_EQ(overlay_loader_get_native_exec(), 0); }},
        {"overlay_diff_on", R"({"cmd":"overlay_diff_on"})", [](const json& r) { EXPECT_EQ(r["diff_mode"], 1); }},
        {"overlay_shadow_dump", R"({"cmd":"overlay_shadow_dump"})",
         [](const json& r) { EXPECT_EQ(r["shadow"]["diff_mode"], 1); EXPECT_EQ(r["shadow"]["records"], json::array()); }},
        {"overlay_diff_off", R"({"cmd":"overlay_diff_off"})",
         [](const json& r) {
             EXPECT_EQ(r["diff_mode"], 0);
             EXPECT_EQ(ask(R"({"cmd":"overlay_shadow_dump"})")["shadow"]["diff_mode"], 0);
         }},
        {"overlay_shadow_detail", R"({"cmd":"overlay_shadow_detail"})",
         [](const json& r) { EXPECT_EQ(r["detail"]["captured"], 0); EXPECT_EQ(r["detail"]["regs"], json::array()); }},
        {"overlay_irq_suppress_on", R"({"cmd":"overlay_irq_suppress_on"})", [](const json& r) { EXPECT_EQ(r["irq_suppress"], 1); }},
        {"overlay_irq_ratelimit", R"({"cmd":"overlay_irq_ratelimit","n":0})",
         [](const json& r) {
             EXPECT_EQ(r["ratelimit"], 1);
             int32_t flag = 0, rate = 0;
             uint64_t suppressed = 0;
             overlay_loader_get_irq_suppress(&flag, &rate, &suppressed);
             EXPECT_EQ(flag, 1);
             EXPECT_EQ(rate, 1);
         }},
        {"overlay_irq_suppress_off", R"({"cmd":"overlay_irq_suppress_off"})",
         [](const json& r) { EXPECT_EQ(r, json::parse(R"({"id":0,"ok":true,"irq_suppress":0,"was_suppressed":0})")); }},
        {"overlay_native_event_granularity", R"({"cmd":"overlay_native_event_granularity","mode":"Conservative"})",
         [](const json& r) { EXPECT_EQ(r["event_granularity"], "normal"); EXPECT_EQ(g_event_step_conservative, 0); }},
        {"overlay_static_entries", R"({"cmd":"overlay_static_entries"})",
         [](const json& r) { EXPECT_EQ(r["error"], "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)"); }},
        {"overlay_fp_dump", R"({"cmd":"overlay_fp_dump","path":"fp.json"})",
         [](const json& r) {
             EXPECT_EQ(r["file"], "fp.json");
             EXPECT_EQ(r["entries"], 0);
             EXPECT_EQ(json::parse(vexlan_test::read_file("fp.json")), json::array());
         }},
        {"overlay_candidates", R"({"cmd":"overlay_candidates","lazy":1})", [](const json& r) { EXPECT_EQ(r["candidates"], json::array()); }},
        {"overlay_status", R"({"cmd":"overlay_status"})",
         [](const json& r) {
             EXPECT_EQ(r["save_menu_open"], false);
             EXPECT_EQ(r["rewind_open"], false);
             EXPECT_TRUE(r["save_slot"].is_number_integer());
         }},
        {"overlay_native_block", R"({"cmd":"overlay_native_block","clear":1,"addr":"0x80030000"})",
         [](const json& r) { EXPECT_EQ(r["count"], 1); EXPECT_EQ(r["hits"], 0); EXPECT_EQ(r["blocked"], json::parse(R"(["0x00030000"])")); }},
        {"overlay_cps_probe", R"({"cmd":"overlay_cps_probe","addr":"0x80030000"})",
         [](const json& r) {
             EXPECT_EQ(r["probe_pc"], "0x00030000");
             EXPECT_EQ(r["count"], 0);
             EXPECT_EQ(r["ci"], -2) << "armed, not yet dispatched";
             EXPECT_EQ(r["outcome"], -1);
         }},
        {"autocompile_status", R"({"cmd":"autocompile_status"})",
         [](const json& r) {
             EXPECT_EQ(r["autocapture_enabled"], 0);
             EXPECT_EQ(r["autocapture"]["wedged"], 0);
             EXPECT_EQ(r["compile"]["state"], "idle");
         }},
        {"func_override", R"({"cmd":"func_override"})",
         [](const json& r) { EXPECT_EQ(r["count"], func_override_count()); EXPECT_EQ(r["overrides"].size(), func_override_count()); }},
        {"overlay_loader_status", R"({"cmd":"overlay_loader_status"})",
         [](const json& r) {
             EXPECT_EQ(r["active"], 0);
             EXPECT_EQ(r["registered"], 0);
             EXPECT_FALSE(r.contains("checked"));
             EXPECT_EQ(r["dispatch_native"], 0);
             EXPECT_EQ(r["image_warm_pending"], 0);
             EXPECT_EQ(r["call_unit_depth"], 0);
         }},
        {"overlay_dump", R"({"cmd":"overlay_dump","dir":"ov/a","lo":"0x1FF000"})",
         [](const json& r) {
             EXPECT_TRUE(r["regions"].is_array());
             EXPECT_TRUE(std::filesystem::is_directory("ov/a"));
         }},

        // Precision (PGXP) and the geometry engine (debug_commands_pgxp_test fills the rings).
        {"geom_correction", R"({"cmd":"geom_correction"})",
         [](const json& r) {
             EXPECT_EQ(r["geometry_correction"], gte_geometry_correction_enabled());
             EXPECT_EQ(r["pgxp"]["enabled"], pgxp_enabled());
             EXPECT_EQ(r["pgxp"]["word"].size(), 6u);
             EXPECT_EQ(r["pgxp"]["nclip_corrected"], 0);
             EXPECT_EQ(r["texcorr"].size(), 5u);
         }},
        {"pgxp_store_ring", R"({"cmd":"pgxp_store_ring"})",
         [](const json& r) { EXPECT_EQ(r["error"], "pgxp store ring not allocated (engine never armed)"); }},
        {"pgxp", R"({"cmd":"pgxp","culling":1,"tolerance":"0.5"})",
         [](const json& r) {
             EXPECT_EQ(r["culling"], 1);
             EXPECT_EQ(r["tolerance"], 0.5);
             EXPECT_EQ(pgxp_culling(), 1);
             EXPECT_EQ(r["depth_clear_reasons"]["present"], 0);
         }},
        {"pgxp_tri_ring", R"({"cmd":"pgxp_tri_ring","x1":100})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["tris"], json::array()); }},
        {"pgxp_shadow", R"({"cmd":"pgxp_shadow","space":"gpr","index":30,"count":10})",
         [](const json& r) {
             ASSERT_EQ(r["slots"].size(), 4u);
             EXPECT_EQ(r["slots"][3]["key"], "0x00000021");
         }},
        {"pgxp_miss_ring", R"({"cmd":"pgxp_miss_ring","count":-1})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["entries"], json::array()); }},
        {"gte_ring_dump", R"({"cmd":"gte_ring_dump","count":99999,"render":1})",
         [](const json& r) { EXPECT_EQ(r, json::parse(R"({"id":0,"ok":true,"total":0,"emitted":0,"entries":[]})")); }},
        {"gte_intpl_dump", R"({"cmd":"gte_intpl_dump","offset":-4})",
         [](const json& r) { EXPECT_EQ(r["offset"], 0); EXPECT_EQ(r["entries"], json::array()); }},
        {"gte_frame_stats", R"({"cmd":"gte_frame_stats"})",
         [](const json& r) { EXPECT_EQ(r["emitted"], 0); EXPECT_EQ(r["frames"], json::array()); }},
        {"gte_latch_dump", R"({"cmd":"gte_latch_dump"})",
         [](const json& r) { EXPECT_EQ(r["latch_total"], 0); EXPECT_EQ(r["entries"], json::array()); }},

        {"vk_perf", R"({"cmd":"vk_perf","count":500})", [](const json& r) { EXPECT_EQ(r["vk_perf"], json::array()); }},

        // Widescreen (debug_commands_widescreen_test has the tables).
        {"ws_aspect_cone_site", R"({"cmd":"ws_aspect_cone_site"})", [](const json& r) { EXPECT_EQ(r["error"], "missing address"); }},
        {"ws_margin", R"({"cmd":"ws_margin","value":-1})",
         [](const json& r) { EXPECT_EQ(r["override"], -1); EXPECT_EQ(r["active"], 0); EXPECT_EQ(r["activation_margin"], 0); }},
        {"ws_hud_mode", R"({"cmd":"ws_hud_mode"})", [](const json& r) { EXPECT_EQ(r["error"], "missing tag_rects (0|1)"); }},
        {"ws_tag_stats", R"({"cmd":"ws_tag_stats"})",
         [](const json& r) { EXPECT_EQ(r["hud"]["tag_calls"], 0); EXPECT_EQ(r["hud_roles"]["hit"], 0); }},
        {"ws_aspect", R"({"cmd":"ws_aspect","num":4,"den":3})", [](const json& r) { EXPECT_EQ(r["num"], 4); EXPECT_EQ(r["den"], 3); }},
        {"ws_nw", R"({"cmd":"ws_nw","on":1})",
         [](const json& r) {
             EXPECT_EQ(r["native_wide"], 1);
             EXPECT_EQ(psx_ws_get_native_wide(), 1);
             EXPECT_EQ(r["nw_extra"], 0);  // widescreen is off
             psx_ws_set_native_wide(0);
         }},
        {"ws_backdrop_ring", R"({"cmd":"ws_backdrop_ring"})",
         [](const json& r) { EXPECT_EQ(r["seq"], 0); EXPECT_EQ(r["n"], 0); EXPECT_EQ(r["ents"], json::array()); }},
        {"ws_ui_groups", R"({"cmd":"ws_ui_groups"})",
         [](const json& r) { EXPECT_EQ(r["n"], 0); EXPECT_EQ(r["items"], json::array()); }},
        {"ws_backdrop_margin", R"({"cmd":"ws_backdrop_margin","m":12})",
         [](const json& r) { EXPECT_EQ(r["margin"], 12); EXPECT_EQ(r["mode"], "widen-cols"); g_ws_bd_margin = 0; }},
        {"ws_backdrop_stretch", R"({"cmd":"ws_backdrop_stretch","pct":120,"thresh":-1,"mode":0})",
         [](const json& r) {
             EXPECT_EQ(r["pct"], 120);
             EXPECT_EQ(r["thresh"], 24);  // a negative value leaves the knob alone
             EXPECT_EQ(r["mode"], 0);
             EXPECT_EQ(r["dbg"]["bd_lo"].get<std::string>().size(), 8u);
             g_ws_bd_stretch_pct = 0, g_ws_bd_phase_mode = 1;
         }},
        {"ws_dbg_stretch", R"({"cmd":"ws_dbg_stretch","mode":2,"lo":"0x80012345","hi":"fffffff0","clut":"17f40"})",
         [](const json& r) {
             EXPECT_EQ(r["mode"], 2);
             EXPECT_EQ(r["on"], 1);
             EXPECT_EQ(r["lo"], "00012345");  // the low 29 bits
             EXPECT_EQ(r["hi"], "1ffffff0");
             EXPECT_EQ(r["clut"], "7f40");
             EXPECT_EQ(g_ws_bd_phase_mode, 1);
             g_dbg_mode = 0;
         }},
        {"ws_far_threshold", R"({"cmd":"ws_far_threshold","t":700})",
         [](const json& r) { EXPECT_EQ(r["threshold"], 700); EXPECT_EQ(r["sz_n"], 0); EXPECT_EQ(r["sz_min"], 0); }},
        {"ws_dome", R"({"cmd":"ws_dome","num":4,"den":3})",
         [](const json& r) { EXPECT_EQ(r, json::parse(R"({"id":0,"ok":true,"on":1,"num":4,"den":3})")); }},
        {"ws_dome_probe", R"({"cmd":"ws_dome_probe","on":1,"thr":100})",
         [](const json& r) { EXPECT_EQ(r["n"], 0); EXPECT_EQ(r["funcs"], json::array()); }},
        {"ws_census", R"({"cmd":"ws_census","action":"off","start":5})",
         [](const json& r) { EXPECT_EQ(r["on"], 0); EXPECT_EQ(r["seq"], gpu_ws_census_seq()); }},
        {"tulb_freshfix", R"({"cmd":"tulb_freshfix","on":0})",
         [](const json& r) {
             EXPECT_EQ(r, json::parse(R"({"id":0,"ok":true,"freshfix":0,"last_refill_cols":0,"validate_total":0,"validate_bad":-1})"));
             gpu_ws_tulb_set_freshfix(1);
         }},
        // Cadence, latency, frame trace and render passes (no present, no frame and no pass has run here).
        {"perf", R"({"cmd":"perf"})",
         [](const json& r) { EXPECT_EQ(r["valid"], true); EXPECT_EQ(r["swaps"], 0); EXPECT_EQ(r["measurement"], "host_api_completion"); }},
        {"latency", R"({"cmd":"latency","raw":1})",
         [](const json& r) { EXPECT_EQ(r["summary"]["frames"], 0); EXPECT_EQ(r["summary"]["frame_period"]["n"], 0); EXPECT_EQ(r["frames"], json::array()); }},
        {"frame_perf", R"({"cmd":"frame_perf"})",
         [](const json& r) { EXPECT_EQ(r["error"], "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)"); }},
        {"frame_trace", R"({"cmd":"frame_trace","format":"chrome"})",
         [](const json& r) { EXPECT_EQ(r["count"], 0); EXPECT_EQ(r["format"], "chrome"); EXPECT_EQ(r["trace"], json::parse(R"({"traceEvents":[]})")); }},
        {"openxr_stats", R"({"cmd":"openxr_stats"})", [](const json& r) { EXPECT_EQ(r["error"], "OpenXR is not available in this build"); }},
        {"openxr_views", R"({"cmd":"openxr_views"})", [](const json& r) { EXPECT_EQ(r["error"], "OpenXR is not available in this build"); }},
        {"openxr_control", R"({"cmd":"openxr_control","enable":1})", [](const json& r) { EXPECT_EQ(r["error"], "OpenXR is not available in this build"); }},
        {"openxr_input", R"({"cmd":"openxr_input"})", [](const json& r) { EXPECT_EQ(r["error"], "OpenXR is not available in this build"); }},
        {"openxr_hands", R"({"cmd":"openxr_hands"})", [](const json& r) { EXPECT_EQ(r["error"], "OpenXR is not available in this build"); }},
        {"render_pass_stats", R"({"cmd":"render_pass_stats"})",
         [](const json& r) {
             EXPECT_EQ(r["pass_attempts"], 1);
             EXPECT_EQ(r["argument_refused"], 1);
             EXPECT_EQ(r["last_failure"]["reason"], "arguments");
             EXPECT_EQ(r["last_failure"]["struct_size"], 16);
             EXPECT_EQ(r["last_failure"]["rect"], json::parse(R"({"x":3,"y":4,"w":0,"h":2})"));
             EXPECT_EQ(r["dropped"].size(), 6u);
             EXPECT_EQ(r["span_fail"]["pc"], "0x00000000");
         }},
        {"render_pass_dump", R"({"cmd":"render_pass_dump","count":500})", [](const json& r) { EXPECT_EQ(r["error"], "missing path"); }},
        // Accepting passes again leaves the renderer as it was; render_pass_commands_test.cpp drives a live renderer.
        {"render_pass_refuse", R"({"cmd":"render_pass_refuse","on":0})",
         [](const json& r) { EXPECT_EQ(r["on"], 0); EXPECT_TRUE(r["status"].is_number()); }},
        {"stereo_stats", R"({"cmd":"stereo_stats"})",
         [](const json& r) {
             EXPECT_EQ(r["attempts"], 0);
             EXPECT_EQ(r["eye_hashes"], json::parse(R"(["0000000000000000","0000000000000000"])"));
             EXPECT_EQ(r["eye_view"], json::parse("[[0,0,0],[0,0,0]]"));
             EXPECT_EQ(r["last_failure"], "");
         }},
        {"stereo_dump", R"({"cmd":"stereo_dump","path":"pairs","count":101})", [](const json& r) { EXPECT_EQ(r["error"], "count must be 1..100"); }},
        // Host input, the menus and the disc tray (the events reaching SDL are checked in debug_commands_host_test).
        {"host_key", R"({"cmd":"host_key","name":"NoSuchKey","down":1})", [](const json& r) { EXPECT_EQ(r, json::parse(R"({"id":0,"ok":false})")); }},
        {"host_button", R"({"cmd":"host_button","name":"bogus"})", [](const json& r) { EXPECT_EQ(r, json::parse(R"({"id":0,"ok":false})")); }},
        {"host_mouse", R"({"cmd":"host_mouse","x":1,"y":2})", [](const json& r) { EXPECT_TRUE(r["ok"].is_boolean()); EXPECT_EQ(r.size(), 2u); }},
        {"menu_host", R"({"cmd":"menu_host"})",
         [](const json& r) { EXPECT_EQ(r["ok"], true); EXPECT_TRUE(r["provider"].is_string()); EXPECT_EQ(r["disc_count"], 0); EXPECT_EQ(r["open"], 0); }},
        {"runtime_menu", R"({"cmd":"runtime_menu","op":"open"})",
         [](const json& r) { EXPECT_EQ(r, json::parse(R"({"id":0,"ok":false,"open":false,"selected":0,"mounted":0,"tray_events":0,"last_result":0})")); }},
        {"disc_select", R"({"cmd":"disc_select","n":2})", [](const json& r) { EXPECT_EQ(r["error"], "no multi-disc roster registered"); }},
        {"cd_reinsert", R"({"cmd":"cd_reinsert"})", [](const json& r) { EXPECT_EQ(r, json::parse(R"({"id":0,"ok":true,"has_disc":false})")); }},
        {"disc_tray_log", R"({"cmd":"disc_tray_log"})",
         [](const json& r) {
             EXPECT_EQ(r["total"], 1);
             ASSERT_EQ(r["events"].size(), 1u);
             EXPECT_EQ(r["events"][0]["origin"], "debug_reinsert");
             EXPECT_EQ(r["events"][0]["result"], "ok");
         }},
        {"game_options", R"({"cmd":"game_options"})", [](const json& r) { EXPECT_TRUE(r["go"].contains("count")); EXPECT_TRUE(r["go"].contains("fields")); }},
        {"vblank_rate", R"({"cmd":"vblank_rate"})",
         [](const json& r) { EXPECT_EQ(r["vblank_cycles"], g_psx_vblank_cycles); EXPECT_EQ(r["video_standard_changes"], psx_video_timing_generation()); }},
        {"irq_exc_stats", R"({"cmd":"irq_exc_stats"})",
         [](const json& r) { EXPECT_EQ(r["frame"], 3); EXPECT_EQ(r["src"].size(), 12u); EXPECT_TRUE(r["src"]["lightpen"].contains("cyc")); }},
        {"evcb_walk_stats", R"({"cmd":"evcb_walk_stats"})",
         [](const json& r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["ring_cap"], 4096); EXPECT_EQ(r["pending_active"], 0); }},
        {"evcb_walk_dump", R"({"cmd":"evcb_walk_dump","count":9999})",
         [](const json& r) { EXPECT_EQ(r["shown"], 0); EXPECT_EQ(r["snapshots"], json::array()); }},
        {"a0_history", R"({"cmd":"a0_history"})",
         [](const json& r) { EXPECT_EQ(r["count"], gpu_get_a0_count()); EXPECT_EQ(r["uploads"].size(), size_t(gpu_get_a0_count())); }},
        {"c0_history", R"({"cmd":"c0_history"})",
         [](const json& r) { EXPECT_EQ(r["total"], gpu_get_c0_total()); EXPECT_EQ(r["reads"].size(), size_t(gpu_get_c0_count())); }},
        {"data_shards", R"({"cmd":"data_shards","enable":1})", [](const json& r) { EXPECT_EQ(r["enabled"], 1); EXPECT_EQ(r["shards"], 0); }},
        {"vsync_query_hle", R"({"cmd":"vsync_query_hle","enable":1,"horizon":0,"extra":7})",
         [](const json& r) { EXPECT_EQ(r["enabled"], 1); EXPECT_EQ(r["horizon_enabled"], 0); EXPECT_EQ(r["calls"], 0); }},
        {"warm_cd_route", R"({"cmd":"warm_cd_route","enable":1})",
         [](const json& r) { EXPECT_EQ(r["enabled"], 1); EXPECT_EQ(r["routes"], 0); EXPECT_EQ(r["active_route"], -1); }},
        {"mod_cmd", R"({"cmd":"mod_cmd","name":"table_echo","args":"x"})",
         [](const json& r) { EXPECT_EQ(r["result"], 5); EXPECT_EQ(r["reply"], "said \"x\"\\\nend"); }},
        {"host_launch_timings", R"({"cmd":"host_launch_timings","count":1000})",
         [](const json& r) {
             EXPECT_EQ(r["capacity"], 256);
             ASSERT_EQ(r["entries"].size(), 1u);
             EXPECT_EQ(r["entries"][0]["stage"], "disc_hash");
             EXPECT_EQ(r["entries"][0]["package"], "a \"pack\"");
         }},
        {"resident_status", R"({"cmd":"resident_status"})", [](const json& r) { EXPECT_EQ(r["packs"], json::array()); }},
        {"resident_events", R"({"cmd":"resident_events","frame_lo":-7,"count":2})",
         [](const json& r) {
             EXPECT_EQ(r["total"], 3);
             EXPECT_EQ(r["capacity"], 8192);
             ASSERT_EQ(r["entries"].size(), 2u);  // the newest two, oldest first
             EXPECT_EQ(r["entries"][0]["seq"], 1);
             EXPECT_EQ(r["entries"][1]["op"], "miss\u0001");
             EXPECT_EQ(r["entries"][1]["served"], 0);
         }},

        {"mod_counters", R"({"cmd":"mod_counters"})",
         [](const json& r) {
             EXPECT_EQ(r["frame"], 3);
             EXPECT_EQ(r["overflow"], 0);
             EXPECT_EQ(r["counters"], json::parse(R"([{"name":"a quotedcounter","count":7,"last_frame":0}])"));
         }},
    };
}

std::set<std::string> all_commands() {
    std::set<std::string> names;
    for (const DebugCommand* const* family = g_debug_command_families; *family; family++)
        for (const DebugCommand* c = *family; c->name; c++) names.insert(c->name);
    return names;
}

// Allowed missing for now: quit ends the process (its reply and exit status are checked by the session test).
const std::set<std::string> kAllowedMissing = {"quit"};

TEST(debug_server_commands, every_command_has_a_row) {
    std::set<std::string> covered(kAllowedMissing);
    for (const Row& row : rows()) EXPECT_TRUE(covered.insert(row.cmd).second) << "two rows for " << row.cmd;
    for (const std::string& name : all_commands()) EXPECT_TRUE(covered.count(name)) << "no row for " << name;
    for (const std::string& name : covered) EXPECT_TRUE(all_commands().count(name)) << "row for unknown " << name;
}

// The README lists every command between its markers, in the dispatcher's order: a command added, renamed or dropped
// on one side only shows here by name.
TEST(debug_server_readme, the_command_list_is_the_dispatchers) {
    const auto bytes = vexlan_test::read_file(std::filesystem::path(VEXLAN_SOURCE_DIR) / "README.md");
    const std::string readme(bytes.begin(), bytes.end());
    const size_t begin = readme.find("<!-- debug-commands:begin -->"), end = readme.find("<!-- debug-commands:end -->");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::vector<std::string> listed;
    for (size_t at = readme.find('`', begin); at < end; at = readme.find('`', at + 1)) {
        const size_t close = readme.find('`', at + 1);
        ASSERT_LT(close, end) << "an open quote in the list";
        listed.push_back(readme.substr(at + 1, close - at - 1));
        at = close;
    }
    std::vector<std::string> code;
    for (const DebugCommand* const* family = g_debug_command_families; *family; family++)
        for (const DebugCommand* c = *family; c->name; c++) code.push_back(c->name);
    const std::set<std::string> listed_set(listed.begin(), listed.end()), code_set(code.begin(), code.end());
    for (const std::string& name : code) EXPECT_TRUE(listed_set.count(name)) << name << " is not in the README";
    for (const std::string& name : listed) EXPECT_TRUE(code_set.count(name)) << name << " is in the README only";
    EXPECT_EQ(listed_set.size(), listed.size()) << "a name listed twice";
    if (listed_set == code_set) {
        EXPECT_EQ(listed, code) << "the README's order is not the dispatcher's";
    }
}

// Every row, once, against the machine set up first.
void every_command_once() {
    const auto dir = vexlan_test::temp_dir("debug_commands");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    vexlan_test::boot_bus();
    // The devices as a session starts them, whatever earlier cases ran on them; the display on, as a game turns it.
    gpu_init();
    gpu_write_gp1(0x03000000u);
    sio_init();
    cdrom_init(nullptr);
    psx_pgxp_session_reset();
    gpu_timeline_reset();
    static CPUState cpu = {};
    for (int i = 0; i < 32; i++) cpu.gpr[i] = 0x100u + uint32_t(i);
    cpu.hi = 0xABCD;
    cpu.lo = 0x1234;
    cpu.pc = 0x80010000u;
    cpu.cop0[12] = 0x40000401u;
    cpu.gte_ctrl[31] = 0x80000000u;
    cpu.gte_data[0] = 0x00010002u;
    debug_server_set_cpu(&cpu);
    g_port = vexlan_test::start_debug_server();

    i_mask = 0x0Du;
    for (int i = 0; i < 16; i++) psx_host_write_byte(0x80004000u + uint32_t(i), uint32_t(0xA0 + i));
    ASSERT_EQ(ask(R"({"cmd":"set_snapshot","slot":1,"addr":"80004000"})")["ok"], true);
    s_frame_count = 0;
    for (int f = 0; f < 3; f++) debug_server_record_frame();
    psx_host_write_word(0x1F8010F0u, 0x07654321u);  // DPCR
    psx_host_write_word(0x1F8010A0u, 0x00123450u);  // DMA2 MADR
    psx_host_write_half(0x1F801128u, 1234);         // timer 2 target
    psx_host_write_half(0x1F801DAAu, 0xC000);       // SPUCNT
    psx_host_write_half(0x1F801C00u + 23 * 16 + 4, 0x1000);  // voice 23 pitch
    for (uint32_t i = 0; i < 3; i++) psx_write_word(0x80079D44u, i);
    for (uint32_t i = 0; i < 5; i++) {
        g_thread_ctx_ring[i] = PsxThreadCtxEntry{i, 0, 0, 0, 0, 0, 0, 0, 0};
        g_thread_ctx_seq = i + 1;
    }
    for (const char c : std::string("boot\nhi\n")) psx_guest_tty_putchar(c);
    psx_bioscall_record(0xA0, 3, 0x1000, 1, 2, 3, 4, 0x80010000u);
    psx_bioscall_record(0xB0, 3, 0x2000, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xA0, 3, 0x1000, 0, 0, 0, 0, 0);
    psx_host_write_word(0x120, 0x80005100u);        // event control blocks: two of 28 bytes
    psx_host_write_word(0x124, 56);
    psx_host_write_word(0x5100 + 28, 0xF2000003u);  // block 1's class
    event_ring_clear();
    for (uint32_t i = 0; i < 3; i++) event_ring_record(1, i);
    psx_not_available("a feature the table asks for");
    for (uint32_t i = 0; i < 3; i++) g_disp_tail[i] = FnTraceDispTail{100 + i, 0x80010000u + 16 * i, 0x80001004u, 0x801FFF00u};
    g_disp_tail_seq = 3;
    for (uint32_t i = 0; i < 2; i++)
        g_spdom_ring[i] = FnTraceSpDom{i, 8 + i, 0x801FFF00u, 0x1F800100u, 0x80010000u + 16 * i, 0x80001004u, 0x108, 3};
    g_spdom_seq = 2;
    static FnTraceEntry traced[3];
    for (uint32_t i = 0; i < 3; i++) traced[i] = FnTraceEntry{i, 0x80020000u + 0x10000u * i, 0x80001000u, i / 2, 0, 0, 0, 0, 0x801FFF00u};
    g_fntrace_ring = traced;
    g_fntrace_seq = 3;
    for (uint32_t i = 0; i < 3; i++) {
        FnEntryRecord& e = g_fn_rings.entries[i];
        e = FnEntryRecord{};
        e.seq = i;
        e.exit_seq = 7 + i;
        e.func = 0x80020000u + i;
    }
    g_fn_rings.entry_total = 3;
    g_fn_rings.exits[0] = FnExitRecord{};
    g_fn_rings.exits[0].func = 0x80020000u;
    g_fn_rings.exits[0].v0 = 42;
    g_fn_rings.exit_total = 1;
    g_dirty_ram_pc_table[7] = DirtyRamPcEntry{0x80010000u, 3, 30, 2, 0xCAFE, 1, 0x80001000u};
    g_dirty_ram_last_unsupported_pc = 0x80010010u;
    g_dirty_ram_last_unsupported_reason = "a \"quoted\" reason";
    dirty_ram_block_log_note(&cpu, 0x80010000u);
    dirty_ram_log_marker(0x80010020u, 0x80010040u, 0x39);
    g_wtrace.ring[0] = WriteTraceRecord{};
    g_wtrace.ring[0].addr = 0x5000;
    g_wtrace.ring[0].new_value = 0xBEEF;
    g_wtrace.ring[0].pc = 0x80010004u;
    g_wtrace.ring[0].dma_ch = -1;
    g_wtrace.ring_count = g_wtrace.ring_head = 1;
    for (uint32_t i = 0; i < 2; i++) {
        g_wtrace.boot[i] = WriteTraceRecord{};
        g_wtrace.boot[i].seq = i;
        g_wtrace.boot[i].addr = 0x5004;
        g_wtrace.boot[i].new_value = 7 * i;
    }
    g_wtrace.boot_stored = 2;
    g_wtrace.boot_total = 2;
    g_wtrace.all[0] = WriteAllRecord{0, 0x5000, 0x11, 0x80010000u, 0, 3, 4};
    g_wtrace.all_count = g_wtrace.all_head = 1;
    g_wtrace.trans[0] = WriteTransitionRecord{};
    g_wtrace.trans[0].addr = 0x5008;
    g_wtrace.trans[0].stk40 = 0x40;
    g_wtrace.trans_count = 1;
    g_wtrace.focus[0] = CallFocusRecord{};
    g_wtrace.focus[0].func = 0x80030000u;
    g_wtrace.focus[0].obj3c = 0x3C;
    g_wtrace.focus[0].objea = 9;
    g_wtrace.focus_count = 1;
    for (uint32_t i = 0; i < 3; i++) {
        SregTraceRecord& r = g_iotrace.sreg[i];
        r = SregTraceRecord{};
        r.seq = i;
        r.tcb = i == 0 ? 0x200 : 0x100;
        r.func = i == 1 ? 0x800223E0u : 0x80040000u;
        r.s7 = 0x77;
        r.frame = 4 + i;
    }
    g_iotrace.sreg_count = 3;
    for (uint32_t i = 0; i < 2; i++) {
        g_iotrace.reads[i] = IoTraceRecord{};
        g_iotrace.reads[i].seq = i;
        g_iotrace.reads[i].addr = i == 0 ? 0x9F801070u : 0x1F801070u;  // KSEG0 first: not the same address
        g_iotrace.reads[i].i_mask = 0xD;
    }
    g_iotrace.read_count = g_iotrace.read_head = 2;
    g_iotrace.writes[0] = IoTraceRecord{};
    g_iotrace.writes[0].val = 4;
    g_iotrace.writes[0].frame = 3;
    g_iotrace.write_count = g_iotrace.write_head = 1;
    psx_mod_register_command("table_echo", [](const char* args, char* reply, uint32_t size) {
        std::snprintf(reply, size, "said \"%s\"\\\n\x01" "end", args);  // a backslash, a newline, a control byte
        return 5;
    });
    psx_resident_record("hit", 0, 100, 2048, 1);
    psx_resident_record("hit", 1, 200, 4096, 7);
    psx_resident_record("miss\x01", -1, 300, 2048, 0);
    { VexlanV4::HostLaunchTimingScope scope(VexlanV4::HostLaunchStage::disc_hash, "a \"pack\"", "f"); }
    psx_mod_counter_add("a \"quoted\"\\counter\n", 5);
    psx_mod_counter_add("a \"quoted\"\\counter\n", 2);
    const RenderPassRequest no_width = {16, 0, 3, 4, 0, 2};  // refused: a pass needs a width
    EXPECT_EQ(render_transaction(&cpu, &no_width, nullptr, nullptr, 0), 0);

    // On-screen messages expire by the wall clock; here they stay until cleared.
    g_host_osd_clock_ms = [] { return uint32_t(1000); };
    host_osd_reset();
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.request);
        const std::string reply = vexlan_test::polled_exchange(g_port, row.request + "\n");
        const json parsed = json::parse(reply, nullptr, false);
        if (std::string(row.cmd) != "synth_recurse") {
            ASSERT_FALSE(parsed.is_discarded()) << reply;
            const json sent = json::parse(row.request, nullptr, false);
            EXPECT_EQ(parsed["id"], sent.is_object() ? sent.value("id", 0) : 0) << reply;
        }
        row.check(parsed);
    }
    host_osd_reset();
    EXPECT_NE(vexlan_test::polled_exchange(g_port, "{\"cmd\":\"host_osd_shot\",\"path\":\"osd.png\"}\n")
                  .find("no host OSD text image"),
              std::string::npos);
    g_host_osd_clock_ms = nullptr;
    debug_server_shutdown();
    g_fntrace_ring = nullptr;  // the rows' trace lives in this test
}

// The rows read the machine a fresh process starts with (the precision engine never armed, no disc tray event, every
// debug ring empty) and fill the rings of a dozen modules by hand, so the case runs in a freshly started child of its
// own: it neither sees what the cases before it left nor leaves its rings to the cases after it.
TEST(debug_server_commands, each_reply_carries_the_machine_state) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            every_command_once();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
