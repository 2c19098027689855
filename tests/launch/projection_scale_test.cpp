// The field-of-view scale given as text (PSX_GTE_FOV_SCALE): a decimal number above 0 and at most 8 with nothing
// after it but blanks; anything else is refused and leaves the value alone.
#include <gtest/gtest.h>

#include "config/projection_scale.h"

namespace {

TEST(projection_scale_parse, accepts_a_bounded_decimal_and_refuses_the_rest) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {" 2.5 \t\n", true, 2.5}, {"8", true, 8.0}, {"0.125", true, 0.125}, {"0", false, 0}, {"-1", false, 0},
        {"8.01", false, 0},       {"2x", false, 0}, {"2.5 wide", false, 0}, {"inf", false, 0}, {"nan", false, 0},
        {"1e400", false, 0},      {"", false, 0},   {"   ", false, 0},      {"0x2", false, 0},
    };
    for (const auto& c : cases) {
        double value = -7.0;
        EXPECT_EQ(psx_projection_scale_parse(c.text, &value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : -7.0) << '"' << c.text << '"';
    }
    double value = 1.0;
    EXPECT_FALSE(psx_projection_scale_parse(nullptr, &value));
    EXPECT_FALSE(psx_projection_scale_parse("2", nullptr));
}

}  // namespace
