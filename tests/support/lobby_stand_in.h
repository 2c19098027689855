// The scripted lobby server stand-in (tests/net/lobby/lobby_stand_in.py) as a child process of a test; it exits when our
// end of its stdin closes.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "net/transport/qarn_platform.h"
#include "test_support.h"

extern char** environ;

struct LobbyStandIn {
    pid_t pid = -1;
    int stdin_fd = -1;
    int port = 0;
    LobbyStandIn() {
        namespace fs = std::filesystem;
        const fs::path dir = vexlan_test::temp_dir("lobby_stand_in");
        const std::string port_file = (dir / "port").string();
        const std::string script = std::string(VEXLAN_SOURCE_DIR) + "/tests/net/lobby/lobby_stand_in.py";
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(port_file.c_str()), nullptr};
        const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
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
    ~LobbyStandIn() {
        if (stdin_fd >= 0) ::close(stdin_fd);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    LobbyStandIn(const LobbyStandIn&) = delete;
    LobbyStandIn& operator=(const LobbyStandIn&) = delete;
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
};
