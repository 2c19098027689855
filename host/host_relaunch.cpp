#include "host/host_relaunch.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool needs_quotes(const char* a) {
    if (!*a) return true;
    for (; *a; a++)
        if (*a == ' ' || *a == '\t' || *a == '\n' || *a == '\v' || *a == '"') return true;
    return false;
}

// The quoted form of one argument.
std::string quoted(const char* a) {
    if (!a) a = "";
    if (!needs_quotes(a)) return a;
    std::string out = "\"";
    size_t backslashes = 0;
    for (; *a; a++) {
        if (*a == '\\') {
            backslashes++;
            continue;
        }
        out.append(*a == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += *a;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

}  // namespace

extern "C" void psx_relaunch_self(int, char** argv) {
    if (!argv || !argv[0]) return;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    // The new image inherits interval timers and the signal mask: neither may fire or stay blocked there.
    const itimerval off = {};
    for (int which : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) setitimer(which, &off, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::fflush(nullptr);
    execv(self[0] ? self : argv[0], argv);
}

extern "C" size_t psx_win_cmdline_quote(const char* argument, char* destination, size_t capacity) {
    const std::string q = quoted(argument);
    if (destination && capacity) {
        const size_t kept = q.size() < capacity ? q.size() : capacity - 1;
        std::memcpy(destination, q.data(), kept);
        destination[kept] = 0;
    }
    return q.size();
}

extern "C" char* psx_win_cmdline_join(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; i++) {
        if (i) line += ' ';
        line += quoted(argv ? argv[i] : nullptr);
    }
    char* out = static_cast<char*>(std::malloc(line.size() + 1));
    if (out) std::memcpy(out, line.c_str(), line.size() + 1);
    return out;
}
