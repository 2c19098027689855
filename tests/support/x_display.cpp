#include "x_display.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace vexlan_test {

namespace {
pid_t s_xvfb = -1;
pid_t s_owner = -1;  // the process that started the server: a forked child that exits must leave it running
std::string s_display;
void stop_xvfb() {
    if (s_xvfb <= 0 || getpid() != s_owner) return;
    kill(s_xvfb, SIGTERM);
    waitpid(s_xvfb, nullptr, 0);
    s_xvfb = -1;
}
}  // namespace

std::string private_x_display() {
    if (!s_display.empty()) {
        setenv("DISPLAY", s_display.c_str(), 1);  // again: a case may have put its own value back since
        return s_display;
    }
    int fds[2];
    if (pipe(fds) != 0) return "";
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the test even when the test is killed
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // -noreset: by default the server resets when its last client leaves and refuses connections meanwhile,
        // so a test that opens the display a second time right after closing it could find no server.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               "-nolisten", "unix", "-listen", "unix", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return "";
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        waitpid(pid, nullptr, 0);
        return "";
    }
    s_xvfb = pid;
    s_owner = getpid();
    std::atexit(stop_xvfb);
    s_display = ":" + number;
    setenv("DISPLAY", s_display.c_str(), 1);
    return s_display;
}

std::string enable_vulkan_validation() {
    if (access("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json", R_OK) != 0) return "";
    const auto dir = temp_dir("vk_validation");
    const std::string log = (dir / "validation.log").string();
    std::ofstream(dir / "vk_layer_settings.txt") << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                                                 << "khronos_validation.report_flags = error,warn\n"
                                                 << "khronos_validation.log_filename = " << log << "\n";
    std::ofstream(log) << "";
    setenv("VK_LAYER_SETTINGS_PATH", dir.c_str(), 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    return log;
}

}  // namespace vexlan_test

// SDL's D-Bus connection, opened with the window system, lives until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
