// The post-load probe over 300 vblanks of made-up readings: which vblanks get a line, how a stall (a vblank without
// GP0 words) is reported when drawing resumes or the probe ends, and the eight-address tables.
#include "host/host_post_load_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs one armed probe; reading_at(i) fills the reading of probed vblank i (1-based) from the previous one.
std::string run_probe(const std::function<void(int, PostLoadProbeReading&)>& reading_at) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    PostLoadProbeReading r{};
    r.gp0_words = 1000;
    post_load_probe_start(r);
    for (int i = 1; i <= kPostLoadProbeFrames + 5; i++) {  // the probe ignores vblanks after its 300th
        reading_at(i, r);
        post_load_probe_step(r, 0, 1, out);
    }
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return found;
}

std::set<int> probed_line_numbers(const std::string& text) {
    std::set<int> numbers;
    for (const std::string& line : lines_starting(text, "post_load_probe #")) numbers.insert(std::atoi(line.c_str() + 17));
    return numbers;
}

TEST(post_load_probe, a_run_that_never_stalls_prints_the_first_32_every_15th_and_the_last) {
    const std::string out = run_probe([](int, PostLoadProbeReading& r) { r.gp0_words += 7; });
    std::set<int> want;
    for (int i = 1; i <= 32; i++) want.insert(i);
    for (int i = 15; i <= 300; i += 15) want.insert(i);
    EXPECT_EQ(probed_line_numbers(out), want);
    EXPECT_TRUE(lines_starting(out, "post_load_probe STALL_END").empty());
    const auto done = lines_starting(out, "post_load_probe DONE");
    ASSERT_EQ(done.size(), 1u) << out;
    EXPECT_EQ(done[0], "post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=2100");
    EXPECT_EQ(out.substr(out.size() - done[0].size() - 1), done[0] + "\n") << "DONE comes last";
    EXPECT_NE(lines_starting(out, "post_load_probe #1:")[0].find(" gp0=7 "), std::string::npos) << "growth, not total";
    EXPECT_EQ(post_load_probe_frames_left(), 0);
}

TEST(post_load_probe, stalls_are_reported_when_drawing_resumes_and_when_the_probe_ends_still_stalled) {
    const struct {
        const char* name;
        std::set<int> stalled;       // vblanks without GP0 words
        std::vector<std::string> want;  // whole lines that must appear
        std::vector<std::string> absent;
    } cases[] = {
        {"three vblanks mid-run",
         {40, 41, 42},
         {"post_load_probe STALL_END at #43 after 3 vblanks (irq_pc=0x00000000 resume=0x80010000 func=0x80020000 "
          "live=0x8003002B ra=0x80040000 unit=0 disp=0)",
          "post_load_probe stall_pcs (end): 0x80010000\xC3\x97" "3 0x80020000\xC3\x97" "3",
          "post_load_probe live_pcs (end): 0x80030028\xC3\x97" "1 0x80030029\xC3\x97" "1 0x8003002A\xC3\x97" "1"},
         {"done-still-stalled"}},
        {"the last two vblanks",
         {299, 300},
         {"post_load_probe stall_pcs (done-still-stalled): 0x80010000\xC3\x97" "2 0x80020000\xC3\x97" "2",
          "post_load_probe live_pcs (done-still-stalled): 0x8003012B\xC3\x97" "1 0x8003012C\xC3\x97" "1",
          "post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=298"},
         {"STALL_END"}},
        {"a ninth live address is not kept",
         {100, 101, 102, 103, 104, 105, 106, 107, 108},
         {"post_load_probe STALL_END at #109 after 9 vblanks (irq_pc=0x00000000 resume=0x80010000 func=0x80020000 "
          "live=0x8003006D ra=0x80040000 unit=0 disp=0)",
          "post_load_probe live_pcs (end): 0x80030064\xC3\x97" "1 0x80030065\xC3\x97" "1 0x80030066\xC3\x97"
          "1 0x80030067\xC3\x97" "1 0x80030068\xC3\x97" "1 0x80030069\xC3\x97" "1 0x8003006A\xC3\x97"
          "1 0x8003006B\xC3\x97" "1"},
         {}},
    };
    for (const auto& c : cases) {
        const std::string out = run_probe([&](int i, PostLoadProbeReading& r) {
            if (!c.stalled.count(i)) r.gp0_words++;
            r.resume_pc = 0x80010000;
            r.func = 0x80020000;
            r.live_pc = 0x80030000 + uint32_t(i);
            r.ra = 0x80040000;
        });
        for (const std::string& line : c.want) EXPECT_NE(out.find(line + "\n"), std::string::npos) << c.name << ": " << line;
        for (const std::string& text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << c.name << ": " << text;
        // Every stalled vblank has its line, whatever its number.
        const std::set<int> numbers = probed_line_numbers(out);
        for (int i : c.stalled) EXPECT_TRUE(numbers.count(i)) << c.name << ": vblank " << i;
    }
}

}  // namespace
