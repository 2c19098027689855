// The kernel's pad services, checked by the guest program kernel_pad run interpreted and translated: the buffers
// given to InitPAD fill at the first vblank after StartPAD and at every one after it (never between), with what the
// controller in each port answered through the serial port; StopPAD stops that; PAD_init2 stores PAD_dr's word.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "psx_run_driver.h"

namespace {

struct PadCase {
    const char* name;
    const char* options;  // psx_run's controller options
    const char* env;
    const char* pad1;     // the first buffer as printed: status, ID, data
    const char* pad_dr;   // PAD_dr's word: pad 1's digital buttons, first byte high
};

const PadCase kCases[] = {
    {"digital", "--pad FFBE", "", "00 41 be ff", "ffffbeff"},
    {"digital_answered_at_once", "--pad 7FFE", "PSX_SIO_PAD_SYNC_RX=1", "00 41 fe 7f", "fffffe7f"},
    {"analog", "--pad FFBE --analog", "", "00 73 be ff 80 80 80 80", "ffffffff"},
    {"multitap", "--pad FFBE --multitap", "",
     "00 80 41 5a be ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff",
     "ffffffff"},
    {"no_controller", "", "", "ff", "ffffffff"},
};

void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

class bios_kernel_pad : public ::testing::TestWithParam<PadCase> {};

TEST_P(bios_kernel_pad, buffers_fill_at_each_vblank_with_the_controller_answer) {
    const PadCase& c = GetParam();
    const std::string expected = std::string("after InitPAD: 00 00\npad1 ") + c.pad1 +
                                 "\npad2 ff\n"
                                 "refilled 10 of 10 vblanks, changed between vblanks 0, same answer 1\n"
                                 "after StopPAD: aa\n"
                                 "PAD_init2 bad type 0, good type 2\n"
                                 "PAD_dr " + c.pad_dr + ", stored " + c.pad_dr + "\n";
    for (const std::string& runner : vexlan_test::guest_runners("kernel_pad")) {
        const auto r = vexlan_test::run_command(std::string(c.env) + " " + runner + " --max-frames 300 " + c.options +
                                                " " + vexlan_test::guest_exe("kernel_pad.exe") + " 2>&1");
        EXPECT_EQ(r.status, 0) << runner << "\n" << r.output;
        EXPECT_EQ(vexlan_test::tty_text(r.output), expected) << runner;
    }
}

INSTANTIATE_TEST_SUITE_P(controllers, bios_kernel_pad, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PadCase>& info) { return std::string(info.param.name); });

}  // namespace
