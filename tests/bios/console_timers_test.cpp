// The root counters against the console: our guest program prints the tables that the console's timer test
// printed (testdata console/timers/psx.log), in the interpreter and translated. Cycle counts agree within 1%, flags
// exactly, and every sync-mode row has the console's shape: where the counter pauses, resets or waits. And the
// vblank reaches an SDK-style handler in every display mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "psx_run_driver.h"

namespace {

struct Row {
    std::string section;  // the "Testing ..." header above a sync-mode row, else empty
    std::string label;
    std::vector<int> values;
};

struct Table {
    std::vector<std::string> order;
    std::map<std::string, Row> rows;  // by section and label; a repeated header gets its occurrence appended
    std::vector<std::string> lines;   // every line, for the rows that are text
};

Table parse(const std::string& text) {
    static const std::regex row_re(R"(^(.*?)((?:\s*-?\d+,)+)\s*$)");
    Table t;
    std::map<std::string, int> headers;
    std::string section;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        t.lines.push_back(line);
        if (line.rfind("Testing ", 0) == 0) {
            section = line + "#" + std::to_string(headers[line]++);
            continue;
        }
        if (line.empty() || line.rfind("Check ", 0) == 0) {
            if (line.rfind("Check ", 0) == 0) section.clear();
            continue;
        }
        std::smatch m;
        if (line.rfind("counter ==", 0) == 0 || !std::regex_match(line, m, row_re)) continue;
        Row r;
        r.section = line.rfind("Timer", 0) == 0 ? "" : section;
        r.label = m[1].str();
        while (!r.label.empty() && r.label.back() == ' ') r.label.pop_back();
        std::istringstream values(m[2].str());
        for (std::string v; std::getline(values, v, ',');)
            if (v.find_first_of("0123456789") != std::string::npos) r.values.push_back(std::atoi(v.c_str()));
        const std::string key = r.section + "|" + r.label;
        t.order.push_back(key);
        t.rows[key] = r;
    }
    return t;
}

double median(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool within(double value, double reference, double slack) {
    return std::fabs(value - reference) <= std::max(reference * 0.01, slack);
}

// A sync-mode row as steps between samples: the free-running step, and where the counter held, fell or stayed 0.
struct Shape {
    double step = 0;       // the median of the rising steps
    bool all_zero = true;  // never counted
    int falls = 0;         // drops (resets)
    int holds = 0;         // equal nonzero neighbours (pauses)
    int leading_zeros = 0;
    bool rises_after_fall_from_zero = true;  // after a drop the counter reads 0 (mode 2) or counts on (mode 1)
};

Shape shape(const std::vector<int>& v) {
    Shape s;
    std::vector<int> rises;
    while (s.leading_zeros < int(v.size()) && v[s.leading_zeros] == 0) s.leading_zeros++;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i]) s.all_zero = false;
        if (!i) continue;
        if (v[i] < v[i - 1]) s.falls++;
        if (v[i] == v[i - 1] && v[i]) s.holds++;
        if (v[i] > v[i - 1]) rises.push_back(v[i] - v[i - 1]);
    }
    s.step = median(rises);
    return s;
}

class console_timers : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        std::ifstream log(vexlan_test::testdata_dir() / "console" / "timers" / "psx.log");
        std::stringstream text;
        text << log.rdbuf();
        console_ = new Table(parse(text.str()));
    }
    static void TearDownTestSuite() {
        delete console_;
        console_ = nullptr;
    }

    // One run per runner, shared by the cases.
    Table run() {
        static std::map<int, std::string> outputs;
        if (!outputs.count(GetParam())) {
            const std::string runner = vexlan_test::guest_runners("console_timers")[GetParam()];
            const auto r = vexlan_test::run_command(runner + " --max-frames 600 " +
                                                    vexlan_test::guest_exe("console_timers.exe") + " 2>&1");
            EXPECT_EQ(r.status, 0) << r.output;
            outputs[GetParam()] = vexlan_test::tty_text(r.output);
        }
        output_ = outputs[GetParam()];
        return parse(output_);
    }

    static Table* console_;
    std::string output_;
};
Table* console_timers::console_ = nullptr;

// Every table row of the console's log is there, with its ten samples; the program ends (no wait hangs).
TEST_P(console_timers, prints_every_row_of_the_console_log) {
    ASSERT_EQ(console_->order.size(), 74u) << "console log not read whole";
    const Table ours = run();
    EXPECT_EQ(ours.order, console_->order) << output_;
    for (const auto& [key, row] : ours.rows) EXPECT_EQ(row.values.size(), 10u) << key;
    EXPECT_NE(output_.find("\nDone.\n"), std::string::npos) << output_;
}

// Fixed delays and whole frames with each clock source: the typical sample within 1% of the console's (a frame,
// which measures the video timing rather than the program's code, within 0.1%; its scan lines exact), the samples
// repeating as the console's do, and the first frame sample no longer than the others.
TEST_P(console_timers, delays_and_frames_match_each_clock_source) {
    const Table ours = run();
    for (const std::string& key : console_->order) {
        const Row& want = console_->rows.at(key);
        if (!want.section.empty()) continue;
        auto it = ours.rows.find(key);
        ASSERT_NE(it, ours.rows.end()) << key << "\n" << output_;
        const std::vector<int>& got = it->second.values;
        ASSERT_EQ(got.size(), 10u) << key;
        const bool frame = key.find("frame delay") != std::string::npos;
        const bool lines = key.find("Hblank") != std::string::npos;
        // The console's first frame sample starts mid-frame; the others each span one frame.
        std::vector<int> want_typical(want.values.begin() + (frame ? 1 : 0), want.values.end());
        std::vector<int> got_typical(got.begin() + (frame ? 1 : 0), got.end());
        const double reference = median(want_typical), measured = median(got_typical);
        if (frame && lines) {
            EXPECT_EQ(measured, reference) << key << ": scan lines per frame";
        } else if (frame) {
            EXPECT_LE(std::fabs(measured - reference), reference * 0.001) << key << ": " << measured << " vs console "
                                                                           << reference;
        } else {
            EXPECT_TRUE(within(measured, reference, 1.0)) << key << ": " << measured << " vs console " << reference;
        }
        int repeats = 0;
        for (int v : got_typical) repeats += within(v, measured, 1.0);
        EXPECT_GE(repeats, int(got_typical.size()) - 1) << key << ": samples do not repeat\n" << output_;
        if (frame) { EXPECT_LE(got[0], measured * 1.01 + 1) << key; }
    }
}

// The sync modes, row by row: the mode's shape, and the step between samples where the counter runs. The step is
// the program's own loop (a call of 100 cycles and two register reads), so the steps are held against our
// free-running counter 2's step in the same run: the same on the system clock, and 11/7 of it over the dot clock
// divider on the dot clock.
TEST_P(console_timers, sync_modes_pause_reset_and_wait_as_the_console) {
    const Table ours = run();
    const std::string free_run = "Testing Timer2 sync modes (clock source = System clock, 100 delay cycles, not "
                                 "resetted between runs)#0|1 = Free Run";
    ASSERT_TRUE(ours.rows.count(free_run)) << output_;
    const double cycle_step = shape(ours.rows.at(free_run).values).step;
    EXPECT_GT(cycle_step, 100.0);
    // The loop takes the console's cycles within 1%, interpreted and translated: its two counter reads cost what
    // the interpreter charges a device-register load both ways.
    const double console_step = shape(console_->rows.at(free_run).values).step;
    EXPECT_TRUE(within(cycle_step, console_step, 0)) << cycle_step << " vs console " << console_step;
    for (const std::string& key : console_->order) {
        const Row& want = console_->rows.at(key);
        if (want.section.empty()) continue;
        auto it = ours.rows.find(key);
        ASSERT_NE(it, ours.rows.end()) << key << "\n" << output_;
        const std::vector<int>& v = it->second.values;
        const Shape c = shape(want.values), g = shape(v);
        const int mode = want.label[0] - '0';
        const int timer = want.section[13] - '0';  // "Testing Timer<n>"
        const bool dots = want.section.find("Dot clock") != std::string::npos;
        const bool lines = want.section.find("= Hblank") != std::string::npos;
        const std::string where = key + ": " + ::testing::PrintToString(v);
        int rises = 0;
        for (size_t i = 1; i < v.size(); ++i) rises += v[i] > v[i - 1];
        const int divider = want.section.find("256x") != std::string::npos   ? 10
                            : want.section.find("320x") != std::string::npos ? 8
                            : want.section.find("368x") != std::string::npos ? 7
                            : want.section.find("512x") != std::string::npos ? 5
                                                                            : 4;
        const double per_cycle = dots ? 11.0 / 7 / divider : 1.0;  // ticks per cycle
        if (rises >= 3 && !lines) {
            const double step = cycle_step * per_cycle;
            EXPECT_LE(std::fabs(g.step - step), 1.5) << where << ": step " << g.step << ", expected " << step;
        }
        if (timer == 2 || (timer == 1 && (mode == 2 || mode == 3))) {
            // Counter 2 stops in modes 0 and 3 and runs free in 1 and 2; counter 1 sees no vblank this short.
            EXPECT_EQ(g.all_zero, c.all_zero) << where;
            EXPECT_EQ(g.falls, 0) << where;
            EXPECT_EQ(g.holds, 0) << where;
            continue;
        }
        if (timer == 1) {  // pause or reset at a vblank: none this short, so the counter runs free
            EXPECT_EQ(g.falls, 0) << where;
            if (lines) {
                EXPECT_LE(*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end()), 1) << where;
            } else {
                EXPECT_EQ(g.holds, 0) << where;
            }
            continue;
        }
        switch (mode) {
        case 0:  // pauses during the hblank, never resets
            EXPECT_EQ(g.falls, 0) << where;
            EXPECT_LE(g.holds, 5) << where << ": a pause longer than a hblank";
            break;
        case 1:  // resets at the hblank, never pauses
            EXPECT_LE(g.falls, 1) << where;
            EXPECT_EQ(g.holds, 0) << where;
            break;
        case 2:  // counts only inside the hblank (543 cycles), from 0, and reads 0 outside
            EXPECT_LE(g.falls, 1) << where;
            EXPECT_EQ(g.holds, 0) << where;
            for (size_t i = 1; i < v.size(); ++i)
                if (v[i] < v[i - 1]) { EXPECT_EQ(v[i], 0) << where; }
            EXPECT_LE(*std::max_element(v.begin(), v.end()), 543 * per_cycle + 1) << where << ": longer than a hblank";
            break;
        case 3:  // waits for the first hblank, then runs free
            EXPECT_EQ(g.falls, 0) << where;
            EXPECT_EQ(g.holds, 0) << where;
            break;
        }
    }
}

// Counter 2 counting to its target with reset: the target value shows, 0 shows twice as long, target + 1 never.
TEST_P(console_timers, counter_shows_its_target_before_the_reset) {
    const Table ours = run();
    auto text_from = [](const Table& t) {
        std::vector<std::string> rows;
        bool on = false;
        for (const std::string& line : t.lines) {
            if (line.rfind("Check when", 0) == 0) on = true;
            if (on && line.rfind("Reached", 0) == 0) rows.push_back(line);
            if (on && line.rfind("Counter reset", 0) == 0) rows.push_back(line);
            if (on && line.rfind("Target + 1", 0) == 0) rows.push_back(line);
        }
        return rows;
    };
    EXPECT_EQ(text_from(ours), text_from(*console_)) << output_;
    auto ticks = [](const Table& t) {
        std::vector<int> v;
        for (const std::string& line : t.lines) {
            int n = 0, count = 0;
            if (std::sscanf(line.c_str(), "counter == %d, %d ticks", &n, &count) == 2) v.push_back(count);
        }
        return v;
    };
    const std::vector<int> got = ticks(ours), want = ticks(*console_);
    ASSERT_EQ(got.size(), want.size()) << output_;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(within(got[i], want[i], 2.0)) << "counter == " << i << ": " << got[i] << " vs console " << want[i];
}

// VSync through our own handler, on the BIOS's chain and then as its custom exit, across GP1(08) changes (NTSC and
// PAL, every width, interlaced): every frame reaches the handler, no wait times out, and a frame lasts the standard's
// scan lines. Interlaced at 240 lines every second field is a line shorter, and GPUSTAT bit 31, which the wait then
// also waits on, reads 0 in the vblank and changes every line after it: a wait that read it 0 before the vblank ends
// on the first line after the vblank that reads 1, a wait that read 1 ends at the vblank, so frames are measured
// alternately that many lines short and long, and two frames last two fields' lines.
TEST_P(console_timers, vsync_reaches_the_chain_in_every_display_mode) {
    const std::string runner = vexlan_test::guest_runners("vsync_modes")[GetParam()];
    const auto r = vexlan_test::run_command(runner + " --max-frames 600 " + vexlan_test::guest_exe("vsync_modes.exe") +
                                            " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    struct Mode {
        const char* gp1;
        const char* chain_lines;  // each frame's scan lines, in the pass on the chain and in the exit's pass
        const char* exit_lines;
    } modes[] = {{"01", "263 263 263 263", "263 263 263 263"}, {"00", "263 263 263 263", "263 263 263 263"},
                 {"09", "314 314 314 314", "314 314 314 314"}, {"03", "263 263 263 263", "263 263 263 263"},
                 {"0b", "314 314 314 314", "314 314 314 314"}, {"40", "263 263 263 263", "263 263 263 263"},
                 {"21", "238 287 238 287", "240 285 240 285"}, {"29", "287 340 287 340", "287 340 287 340"},
                 {"01", "263 263 263 263", "263 263 263 263"}};
    std::string want;
    for (const char* pass : {"", "exit "})
        for (const Mode& m : modes)
            want += std::string(pass) + "mode " + m.gp1 + ": frames 4, lines " + (*pass ? m.exit_lines : m.chain_lines) +
                    ", timeouts 0\n";
    EXPECT_EQ(vexlan_test::tty_text(r.output), want);
}

// A target interrupt set by a mode write arrives as the count reaches the target, however near or far, while the
// program waits touching no device: the handler reads the count the same number of cycles past every target (the
// way from the interrupt to the handler; the first a little later, its code not yet cached).
TEST_P(console_timers, target_interrupt_arrives_as_the_count_reaches_the_target) {
    const std::string runner = vexlan_test::guest_runners("timer_irq")[GetParam()];
    const auto r = vexlan_test::run_command(runner + " --max-frames 60 " + vexlan_test::guest_exe("timer_irq.exe") +
                                            " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string text = vexlan_test::tty_text(r.output);
    std::vector<int> late;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        int target = 0, cycles = 0;
        if (std::sscanf(line.c_str(), "target %d: handler %d cycles later", &target, &cycles) == 2)
            late.push_back(cycles);
    }
    ASSERT_EQ(late.size(), 6u) << text;
    const int fastest = *std::min_element(late.begin(), late.end());
    EXPECT_GT(fastest, 0) << text;
    EXPECT_LT(fastest, 200) << text;
    for (int cycles : late) EXPECT_LE(cycles - fastest, 32) << text;
    EXPECT_NE(text.find("Done.\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(runners, console_timers, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param ? "translated" : "interpreted");
                         });

}  // namespace
