// A Python stand-in of tests/ as a child process of a test: its first argument names the file it writes its port
// into once it listens, and it exits when our end of its stdin closes.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/transport/qarn_platform.h"
#include "test_support.h"

extern char** environ;

struct ScriptChild {
    pid_t pid = -1;
    int stdin_fd = -1;
    int port = 0;
    std::string port_file;
    // `script` is relative to the source tree; `args` follow the port file.
    ScriptChild(const std::string& script, const char* scratch, const std::vector<std::string>& args = {}) {
        namespace fs = std::filesystem;
        port_file = (vexlan_test::temp_dir(scratch) / "port").string();
        const std::string path = std::string(VEXLAN_SOURCE_DIR) + "/" + script;
        std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(path.c_str()),
                                   const_cast<char*>(port_file.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        stdin_fd = fds[1];
        if (rc != 0) {
            pid = -1;
            return;
        }
        const uint64_t give_up = qarn_os_monotonic_ms() + 20000;
        while (!fs::exists(port_file) && qarn_os_monotonic_ms() < give_up) qarn_os_sleep_micros(10000);
        std::ifstream(port_file) >> port;
    }
    // Closes its input and waits for it to end.
    void stop() {
        if (stdin_fd >= 0) ::close(stdin_fd);
        stdin_fd = -1;
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~ScriptChild() { stop(); }
    ScriptChild(const ScriptChild&) = delete;
    ScriptChild& operator=(const ScriptChild&) = delete;
};
