// One request to the in-process debug server (this thread polls while a client thread asks), parsed; a reply that
// is not JSON fails the calling test.
#pragma once
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "debug_client.h"

inline nlohmann::json debug_request(int port, const std::string& line) {
    const std::string reply = vexlan_test::polled_exchange(port, line + "\n");
    nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << line << " -> " << reply;
    return parsed;
}
