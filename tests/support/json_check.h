// A strict JSON checker for replies tests read: one complete value (RFC 8259 grammar, strings of well-formed UTF-8)
// and nothing after it but blanks.
#pragma once
#include <string_view>

namespace vexlan_test {

bool json_complete(std::string_view text);

}  // namespace vexlan_test
