// The hardware event ring through its commands: records stamped with the machine's state, the newest kept.
#include "debug/event_ring.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bus_fixture.h"
#include "debug/debug_server.h"
#include "debug_request.h"
#include "runtime/bus/memory.h"
#include "test_support.h"

extern "C" uint32_t g_debug_last_store_pc;

namespace {

using nlohmann::json;

TEST(debug_server_event_ring, events_carry_the_machine_state_and_the_newest_are_listed) {
    const auto dir = vexlan_test::temp_dir("event_ring");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    vexlan_test::boot_bus();
    const int port = vexlan_test::start_debug_server();
    event_ring_clear();  // the devices of earlier cases recorded theirs

    i_stat = 0x4;
    i_mask = 0xD;
    g_debug_last_store_pc = 0x80010000u;
    event_ring_record_aux(EV_DMA_KICK, 2, 0x1234);
    event_ring_record(12, 0x1FF);  // no such kind; detail keeps 8 bits
    const json tail = debug_request(port, R"({"cmd":"event_ring_tail","n":2})");
    ASSERT_EQ(tail["ring"]["total"], 2);
    const json kick = tail["ring"]["events"][0];
    EXPECT_EQ(kick["kind"], "DMA_KICK");
    EXPECT_EQ(kick["mode"], "STATIC");
    EXPECT_EQ(kick["pc"], "0x80010000");
    EXPECT_EQ(kick["istat"], "0x00000004");
    EXPECT_EQ(kick["imask"], "0x0000000D");
    EXPECT_EQ(kick["detail"], 2);
    EXPECT_EQ(kick["aux"], "0x00001234");
    EXPECT_EQ(tail["ring"]["events"][1]["kind"], "NONE");
    EXPECT_EQ(tail["ring"]["events"][1]["detail"], 0xFF);

    for (int i = 0; i < 99998; i++) event_ring_record(EV_ENQ, 0);
    const size_t size = 300 * 256;
    std::unique_ptr<char[]> text(new char[size]);
    event_ring_dump_json(text.get(), int(size), 0);
    const json newest = json::parse(text.get());
    ASSERT_EQ(newest["events"].size(), 256u);
    EXPECT_EQ(newest["events"][0]["seq"], 99744);
    EXPECT_EQ(debug_request(port, R"({"cmd":"event_ring_tail","n":10000})")["ring"]["events"].size(), 4000u);

    const json dumped = debug_request(port, R"({"cmd":"event_ring_dump","path":"events.json"})");
    EXPECT_EQ(dumped["entries"], 65536);
    const auto bytes = vexlan_test::read_file(dir / "events.json");
    const json file = json::parse(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(file.size(), 65536u);
    EXPECT_EQ(file.back()["seq"], 99999);
    EXPECT_EQ(debug_request(port, R"({"cmd":"event_ring_dump","path":"no/such/dir/e.json"})")["error"],
              "event_ring file open failed");

    EXPECT_EQ(debug_request(port, R"({"cmd":"event_ring_clear"})")["cleared"], true);
    EXPECT_EQ(debug_request(port, R"({"cmd":"event_ring_tail"})")["ring"], json::parse(R"({"total":0,"events":[]})"));
    debug_server_shutdown();
}

}  // namespace
