// A booted bus with a running debug server on a free port, asked one request at a time; and the "seq" values of a
// reply's entries.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "debug/debug_server.h"
#include "debug_request.h"
#include "test_support.h"

class DebugServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        debug_server_set_cpu(&cpu);
        port = vexlan_test::start_debug_server();
    }
    void TearDown() override { debug_server_shutdown(); }
    nlohmann::json ask(const std::string& line) { return debug_request(port, line); }
    static std::vector<uint64_t> seqs(const nlohmann::json& reply) {
        std::vector<uint64_t> out;
        for (const nlohmann::json& e : reply["entries"]) out.push_back(e["seq"]);
        return out;
    }

    CPUState cpu = {};
    int port = 0;
};
