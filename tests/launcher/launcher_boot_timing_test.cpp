#include "launcher/launcher_boot_timing.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Each case marks in a child of its own, from an undecided choice, and reads its stderr.
std::string marks_in_child(const char* launcher_var, const char* raz_var) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        if (launcher_var) setenv("PSX_LAUNCHER_BOOT_TIMING", launcher_var, 1);
        else unsetenv("PSX_LAUNCHER_BOOT_TIMING");
        if (raz_var) setenv("RAZ_BOOT_TIMING", raz_var, 1);
        else unsetenv("RAZ_BOOT_TIMING");
        launcher_boot_timing_reset();  // the parent may have decided already
        launcher_boot_timing_mark("kvu:first");
        launcher_boot_timing_mark(nullptr);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST(launcher_boot_timing, the_first_non_empty_variable_decides_and_marks_print_both_times) {
    struct Case {
        const char* launcher_var;
        const char* raz_var;
        bool on;
    };
    const Case cases[] = {
        {"0", "1", false},     {"", "1", true},       {nullptr, "1", true}, {nullptr, nullptr, false},
        {"1", nullptr, true},  {"0x", nullptr, false}, {nullptr, "", false}, {"yes", "0", true},
    };
    for (const Case& c : cases) {
        const std::string out = marks_in_child(c.launcher_var, c.raz_var);
        SCOPED_TRACE(std::string(c.launcher_var ? c.launcher_var : "(unset)") + " / " + (c.raz_var ? c.raz_var : "(unset)"));
        if (!c.on) {
            EXPECT_EQ(out, "");
            continue;
        }
        const size_t second = out.find('\n') + 1;
        EXPECT_EQ(out.substr(0, second), "[boot-timing] +    0.0 ms  total     0.0 ms  kvu:first\n");
        const std::string next = out.substr(second);
        EXPECT_EQ(next.rfind("[boot-timing] +", 0), 0u) << next;
        EXPECT_NE(next.find(" ms  total "), std::string::npos) << next;
        ASSERT_GE(next.size(), 4u);
        EXPECT_EQ(next.substr(next.size() - 4), "  ?\n");  // a mark without a label
    }
}

TEST(launcher_boot_timing, the_text_hook_is_english_and_gives_the_text_back) {
    EXPECT_STREQ(launcher_i18n_language(), "en");
    const char* text = "Play";
    EXPECT_EQ(launcher_i18n_text(text), text);
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
}

}  // namespace
