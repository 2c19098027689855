// The overlay compiler driver: the compile command in a child process of its own process group, a watcher thread
// on its output, the result line, retry back-off, the degraded reason and the status JSON.
#include "runtime/overlays/autocompile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mono_clock.h"
#include "runtime/overlays/overlay_loader.h"

namespace {

constexpr size_t kCommandCap = 8191;
constexpr size_t kOutputCap = 8192;
constexpr size_t kLineCap = 1023;
constexpr uint64_t kFirstDelayMs = 1000, kMaxDelayMs = 300000;
enum { kIdle = 0, kRunning = 1, kDone = 2 };

struct Driver {
    std::string command, working_dir, cache_dir, captures;
    // The child's argument vector when the command is run without a shell (empty: "/bin/sh -c command"), and its
    // whole environment: the process's own at configure time with the compile variables set.
    std::vector<std::string> argv, env;
    std::atomic<int> state{kIdle};
    std::atomic<int> exit_code{-1};
    std::thread watcher;
    // Guarded by lock: the output, the current line, the result and the child id.
    std::mutex lock;
    std::string output, line;
    bool line_overflow = false;
    bool result_seen = false;
    unsigned ok = 0, failed = 0, skipped = 0;
    unsigned parse_failures = 0, publish_drops = 0, publish_load_failures = 0;
    pid_t child = 0;
    uint32_t runs = 0, fails = 0, consecutive = 0, rescans = 0;
    uint64_t failed_total = 0;
    uint64_t retry_at = 0;
    std::string degraded;
    bool broken_printed = false;
    int compiler_found = -1;
    uint64_t (*now)(void) = mono_clock_ms;
} s_ac;

void set_degraded(const std::string& reason) {
    if (s_ac.degraded.empty()) s_ac.degraded = reason.substr(0, 599);
}

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" and nothing else but KEY=DIGITS tokens.
bool parse_result(const std::string& text, unsigned* ok, unsigned* failed, unsigned* skipped) {
    static const char kHead[] = "PSX_SHARD_RESULT";
    if (text.compare(0, sizeof kHead - 1, kHead) != 0) return false;
    size_t i = sizeof kHead - 1;
    auto blank = [&](size_t at) { return at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r'); };
    auto token = [&](std::string* key, unsigned long long* value) {
        if (!blank(i)) return false;
        while (blank(i)) i++;
        const size_t start = i;
        while (i < text.size() && (std::isalnum((unsigned char)text[i]) || text[i] == '_')) i++;
        if (i == start || i >= text.size() || text[i] != '=') return false;
        *key = text.substr(start, i - start);
        const size_t digits = ++i;
        unsigned long long v = 0;
        while (i < text.size() && std::isdigit((unsigned char)text[i])) v = v * 10 + (unsigned)(text[i++] - '0');
        if (i == digits || (i < text.size() && !blank(i))) return false;
        *value = v;
        return true;
    };
    const char* const kWanted[3] = {"ok", "failed", "skipped"};
    unsigned long long values[3];
    for (int k = 0; k < 3; k++) {
        std::string key;
        if (!token(&key, &values[k]) || key != kWanted[k] || values[k] > 0xFFFFFFFFull) return false;
    }
    while (i < text.size()) {
        while (blank(i)) i++;
        if (i >= text.size()) break;
        i--;  // token() wants the blank before it
        std::string key;
        unsigned long long v;
        if (!token(&key, &v)) return false;
    }
    *ok = (unsigned)values[0];
    *failed = (unsigned)values[1];
    *skipped = (unsigned)values[2];
    return true;
}

void print_broken_report() {
    if (s_ac.broken_printed || s_ac.consecutive < 3) return;
    s_ac.broken_printed = true;
    const int last = s_ac.exit_code.load();
    char reason[600];
    std::snprintf(reason, sizeof reason,
                  "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native "
                  "code, so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in "
                  "game.toml: every path in it must resolve from the process working directory.",
                  s_ac.consecutive, last);
    set_degraded(reason);
    std::string tail;
    {
        std::lock_guard<std::mutex> hold(s_ac.lock);
        tail = s_ac.output.size() > 8191 ? s_ac.output.substr(s_ac.output.size() - 8191) : s_ac.output;
    }
    std::printf("vexlan: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the rovivoiler and tools/compile_overlays.py it names must exist.\n"
                "  Last compiler output:\n",
                s_ac.consecutive, last);
    if (tail.empty()) std::printf("    (no output captured)\n");
    else std::printf("%s%s", tail.c_str(), tail.back() == '\n' ? "" : "\n");
    std::fflush(stdout);
}

void count_failure() {
    s_ac.fails++;
    if (s_ac.consecutive <= 30) s_ac.consecutive++;
    uint64_t delay = kFirstDelayMs << (s_ac.consecutive - 1 < 20 ? s_ac.consecutive - 1 : 20);
    if (delay > kMaxDelayMs) delay = kMaxDelayMs;
    s_ac.retry_at = s_ac.now() + delay;
    print_broken_report();
}

void take_line_locked() {
    if (s_ac.line_overflow) {
        s_ac.parse_failures++;
    } else {
        unsigned ok, failed, skipped;
        if (parse_result(s_ac.line, &ok, &failed, &skipped)) {
            s_ac.result_seen = true;
            s_ac.ok = ok;
            s_ac.failed = failed;
            s_ac.skipped = skipped;
        }
    }
    s_ac.line.clear();
    s_ac.line_overflow = false;
}

void watch(int fd, pid_t child) {
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> hold(s_ac.lock);
        s_ac.output.append(buf, (size_t)n);
        if (s_ac.output.size() > kOutputCap) s_ac.output.erase(0, s_ac.output.size() - kOutputCap);
        for (ssize_t i = 0; i < n; i++) {
            const char c = buf[i];
            if (c == '\r') continue;
            if (c == '\n') {
                take_line_locked();
            } else if (s_ac.line.size() < kLineCap) {
                s_ac.line += c;
            } else {
                s_ac.line_overflow = true;
            }
        }
    }
    ::close(fd);
    int status = 0;
    pid_t r;
    do r = ::waitpid(child, &status, 0);
    while (r < 0 && errno == EINTR);
    const int code = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    {
        std::lock_guard<std::mutex> hold(s_ac.lock);
        if (!s_ac.line.empty() || s_ac.line_overflow) s_ac.parse_failures++;  // a partial last line
        s_ac.child = 0;
    }
    s_ac.exit_code.store(code);
    s_ac.state.store(kDone);
}

void kill_group(pid_t child, int sig) {
    if (::kill(-child, sig) != 0) ::kill(child, sig);
}

bool executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string next_word(const std::string& c, size_t& i);

// The command's words with the shell's quoting undone (single and double quotes, backslashes); nothing is expanded
// and no other character is special.
std::vector<std::string> split_words(const std::string& c) {
    std::vector<std::string> words;
    size_t i = 0;
    for (;;) {
        while (i < c.size() && (c[i] == ' ' || c[i] == '\t')) i++;
        if (i >= c.size()) return words;
        words.push_back(next_word(c, i));
    }
}

// The program the shell will run: the command's first word with the shell's quoting undone.
std::string first_word(const std::string& c) {
    size_t i = 0;
    return next_word(c, i).substr(0, 1023);
}

// One word from i on, i left after it.
std::string next_word(const std::string& c, size_t& i) {
    std::string word;
    while (i < c.size() && c[i] != ' ' && c[i] != '\t') {
        const char q = c[i];
        if (q == '\'') {
            const size_t end = c.find('\'', i + 1);
            word += c.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? c.size() : end + 1;
        } else if (q == '"') {
            for (i++; i < c.size() && c[i] != '"'; i++) {
                if (c[i] == '\\' && i + 1 < c.size() && std::strchr("\"\\$`", c[i + 1])) i++;
                word += c[i];
            }
            i++;
        } else if (q == '\\' && i + 1 < c.size()) {
            word += c[i + 1];
            i += 2;
        } else {
            word += q;
            i++;
        }
    }
    return word;
}

void check_first_word() {
    const std::string word = first_word(s_ac.command);
    if (word.find('/') == std::string::npos) return;
    if (!executable_file(word)) {
        set_degraded("overlay autocompile interpreter \"" + word +
                     "\" is missing or not executable; every compile run will fail and overlay execution will stay "
                     "in the interpreter.");
        std::printf("vexlan: overlay autocompile interpreter '%s' is missing or not executable — every compile run "
                    "will fail.\n",
                    word.c_str());
    } else {
        std::printf("vexlan: overlay autocompile interpreter: %s\n", word.c_str());
    }
}

void json_escape(std::string& out, const std::string& text, size_t limit) {
    for (unsigned char c : text) {
        if (out.size() + 8 >= limit) break;
        if (c == '"' || c == '\\') out += '\\', out += (char)c;
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') continue;
        else if (c < 0x20 || c >= 0x80) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += (char)c;
    }
}

}  // namespace

std::string autocompile_shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

extern "C" {

void autocompile_set_clock(uint64_t (*now_ms)(void)) { s_ac.now = now_ms ? now_ms : mono_clock_ms; }

void autocompile_set_cache_paths(const char* cache_dir, const char* captures_path) {
    s_ac.cache_dir = cache_dir ? std::string(cache_dir).substr(0, 511) : std::string();
    s_ac.captures = captures_path ? std::string(captures_path).substr(0, 511) : std::string();
}

void autocompile_configure(const char* command, const char* working_dir) {
    const size_t n = command ? std::strlen(command) : 0;
    if (n > kCommandCap) {
        std::fprintf(stderr,
                     "vexlan: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
                     "Shorten the command (an @file for long --force-interior lists) instead of relying on "
                     "truncation.\n",
                     n, kCommandCap);
        s_ac.command.clear();
        return;
    }
    s_ac.command = command ? command : "";
    s_ac.argv.clear();
    s_ac.working_dir = working_dir ? std::string(working_dir).substr(0, 511) : std::string();
    // The compile variables go to the child only: the process environment is never written, so that no other thread
    // reading it races with this one.
    std::vector<std::pair<std::string, std::string>> set = {{"PSX_OVERLAY_LIVE_AUTOCOMPILE", "1"},
                                                            {"PSX_OVERLAY_FLAVOR", "0"},
                                                            {"PSX_OVERLAY_ARCH_ABI", "linux-x64"}};
    if (!s_ac.cache_dir.empty()) set.insert(set.begin(), {"PSX_OVERLAY_CACHE_DIR", s_ac.cache_dir});
    if (!s_ac.captures.empty()) set.insert(set.begin() + (s_ac.cache_dir.empty() ? 0 : 1), {"PSX_OVERLAY_CAPTURES", s_ac.captures});
    s_ac.env.clear();
    for (char** e = environ; e && *e; e++) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : set) replaced |= entry.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) s_ac.env.push_back(entry);
    }
    for (const auto& [name, value] : set) s_ac.env.push_back(name + "=" + value);
    if (!s_ac.command.empty()) check_first_word();
}

void autocompile_configure_words(const char* command, const char* working_dir) {
    autocompile_configure(command, working_dir);
    if (!s_ac.command.empty()) s_ac.argv = split_words(s_ac.command);
    if (s_ac.argv.empty()) {
        s_ac.command.clear();
        return;
    }
    // A program named without a directory is looked up in PATH here, so that the child only has to exec it.
    std::string& program = s_ac.argv[0];
    if (program.find('/') != std::string::npos) return;
    const char* path = std::getenv("PATH");
    for (std::string dirs = path ? path : ""; !dirs.empty();) {
        const size_t colon = dirs.find(':');
        const std::string dir = dirs.substr(0, colon);
        dirs = colon == std::string::npos ? "" : dirs.substr(colon + 1);
        if (!dir.empty() && executable_file(dir + "/" + program)) {
            program = dir + "/" + program;
            return;
        }
    }
}

int32_t autocompile_configured(void) { return s_ac.command.empty() ? 0 : 1; }
int32_t autocompile_busy(void) { return s_ac.state.load() != kIdle; }

int32_t autocompile_child_pid(void) {
    std::lock_guard<std::mutex> hold(s_ac.lock);
    return s_ac.child;
}

int32_t autocompile_request(void) {
    if (s_ac.command.empty() || s_ac.state.load() != kIdle || s_ac.now() < s_ac.retry_at) return 0;
    {
        std::lock_guard<std::mutex> hold(s_ac.lock);
        s_ac.output.clear();
        s_ac.line.clear();
        s_ac.line_overflow = false;
        s_ac.result_seen = false;
        s_ac.ok = s_ac.failed = s_ac.skipped = 0;
        s_ac.parse_failures = s_ac.publish_drops = s_ac.publish_load_failures = 0;
    }
    s_ac.exit_code.store(-1);
    int fds[2];
    pid_t child = -1;
    auto give_up = [&] {
        if (child > 0) {
            kill_group(child, SIGKILL);
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        s_ac.state.store(kIdle);
        count_failure();
        return 0;
    };
    // Everything the child needs is made here: after the fork it only calls async-signal-safe functions.
    std::vector<char*> argv, envp;
    for (std::string& a : s_ac.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : s_ac.env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::pipe2(fds, O_CLOEXEC) != 0) return give_up();
    const pid_t parent = ::getpid();
    child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return give_up();
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        (void)!::nice(10);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(125);
        if (!s_ac.working_dir.empty() && ::chdir(s_ac.working_dir.c_str()) != 0) ::_exit(126);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        if (s_ac.argv.empty()) {
            char* const shell[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), s_ac.command.data(), nullptr};
            ::execve("/bin/sh", shell, envp.data());
        } else {
            ::execve(argv[0], argv.data(), envp.data());
        }
        ::_exit(127);
    }
    ::setpgid(child, child);
    ::close(fds[1]);
    {
        std::lock_guard<std::mutex> hold(s_ac.lock);
        s_ac.child = child;
    }
    s_ac.state.store(kRunning);
    s_ac.runs++;
    try {
        s_ac.watcher = std::thread(watch, fds[0], child);
    } catch (const std::system_error&) {
        ::close(fds[0]);
        {
            std::lock_guard<std::mutex> hold(s_ac.lock);
            s_ac.child = 0;
        }
        return give_up();
    }
    return 1;
}

void autocompile_poll_main(void) {
    if (s_ac.command.empty() || s_ac.state.load() != kDone) return;
    if (s_ac.watcher.joinable()) s_ac.watcher.join();
    bool seen;
    unsigned failed;
    bool clean;
    {
        std::lock_guard<std::mutex> hold(s_ac.lock);
        if (!s_ac.result_seen) {
            const size_t at = s_ac.output.rfind("PSX_SHARD_RESULT");
            if (at != std::string::npos) {
                std::string text = s_ac.output.substr(at, 255);
                text = text.substr(0, text.find('\n'));
                unsigned ok, f, sk;
                if (parse_result(text, &ok, &f, &sk)) {
                    s_ac.result_seen = true;
                    s_ac.ok = ok;
                    s_ac.failed = f;
                    s_ac.skipped = sk;
                }
            }
        }
        seen = s_ac.result_seen;
        failed = s_ac.failed;
        clean = s_ac.parse_failures == 0 && s_ac.publish_drops == 0 && s_ac.publish_load_failures == 0;
    }
    if (seen) s_ac.failed_total += failed;
    s_ac.state.store(kIdle);
    overlay_loader_rescan();
    s_ac.rescans++;
    if (seen && failed == 0 && clean && s_ac.exit_code.load() == 0) {
        s_ac.consecutive = 0;
        s_ac.retry_at = 0;
    } else {
        count_failure();
    }
}

void autocompile_shutdown(void) {
    if (s_ac.command.empty()) return;
    pid_t child;
    {
        std::lock_guard<std::mutex> hold(s_ac.lock);
        child = s_ac.child;
    }
    if (child > 0 && s_ac.state.load() == kRunning) {
        kill_group(child, SIGTERM);
        for (int i = 0; i < 30 && s_ac.state.load() == kRunning; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (s_ac.state.load() == kRunning) {
            std::lock_guard<std::mutex> hold(s_ac.lock);
            if (s_ac.child > 0) kill_group(s_ac.child, SIGKILL);
        }
    }
    if (s_ac.watcher.joinable()) s_ac.watcher.join();
    s_ac.state.store(kIdle);
}

void autocompile_reset(void) {
    autocompile_shutdown();
    s_ac.command.clear();
    s_ac.working_dir.clear();
    s_ac.cache_dir.clear();
    s_ac.captures.clear();
    s_ac.argv.clear();
    s_ac.env.clear();
    s_ac.exit_code.store(-1);
    {
        std::lock_guard<std::mutex> hold(s_ac.lock);
        s_ac.output.clear();
        s_ac.line.clear();
        s_ac.line_overflow = s_ac.result_seen = false;
        s_ac.ok = s_ac.failed = s_ac.skipped = 0;
        s_ac.parse_failures = s_ac.publish_drops = s_ac.publish_load_failures = 0;
        s_ac.child = 0;
    }
    s_ac.runs = s_ac.fails = s_ac.consecutive = s_ac.rescans = 0;
    s_ac.failed_total = s_ac.retry_at = 0;
    s_ac.degraded.clear();
    s_ac.broken_printed = false;
    s_ac.compiler_found = -1;
    s_ac.now = mono_clock_ms;
}

int32_t autocompile_check_toolchain_hash(const char* toolchain_dir, uint32_t codegen_hash) {
    if (!toolchain_dir || !*toolchain_dir || codegen_hash == 0) return 1;
    const std::string path = std::string(toolchain_dir) + "/overlay_codegen_hash.h";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 1;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* at = std::strstr(buf, "PSX_OVERLAY_CODEGEN_HASH");
    if (!at) return 1;
    char* end = nullptr;
    const char* number = at + std::strlen("PSX_OVERLAY_CODEGEN_HASH");
    const unsigned long v = std::strtoul(number, &end, 0);
    if (end == number || v == codegen_hash) return 1;
    char reason[600];
    std::snprintf(reason, sizeof reason,
                  "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so "
                  "compiled shards would land in a cache directory the runtime never reads and every overlay would "
                  "stay interpreted. Restage overlay_toolchain/ from the framework this runtime was built against "
                  "(vexlan_cli.py rebuild, or tools/release_stage.py).",
                  path.c_str(), v, codegen_hash);
    set_degraded(reason);
    return 0;
}

int32_t autocompile_toolchain_available(void) {
    if (s_ac.compiler_found >= 0) return s_ac.compiler_found;
    s_ac.compiler_found = 0;
    const char* path = std::getenv("PATH");
    for (const char* p = path ? path : ""; *p && !s_ac.compiler_found;) {
        const char* colon = std::strchr(p, ':');
        const size_t len = colon ? (size_t)(colon - p) : std::strlen(p);
        if (len > 0 && len < 480) {
            for (const char* name : {"gcc", "cc", "clang"}) {
                char file[512];
                std::snprintf(file, sizeof file, "%.*s/%s", (int)len, p, name);
                if (FILE* f = std::fopen(file, "rb")) {
                    std::fclose(f);
                    s_ac.compiler_found = 1;
                    break;
                }
            }
        }
        p += len + (colon ? 1 : 0);
    }
    return s_ac.compiler_found;
}

const char* autocompile_degraded_reason(void) { return s_ac.degraded.empty() ? nullptr : s_ac.degraded.c_str(); }

int32_t autocompile_status_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    static const char* const kStates[3] = {"idle", "running", "done"};
    const uint64_t now = s_ac.now();
    std::string reason, tail;
    unsigned ok, failed, skipped;
    bool seen;
    {
        std::lock_guard<std::mutex> hold(s_ac.lock);
        tail = s_ac.output.size() > 900 ? s_ac.output.substr(s_ac.output.size() - 900) : s_ac.output;
        ok = s_ac.ok;
        failed = s_ac.failed;
        skipped = s_ac.skipped;
        seen = s_ac.result_seen;
    }
    json_escape(reason, s_ac.degraded, 1200);
    std::string escaped_tail;
    json_escape(escaped_tail, tail, 8000);
    const int n = std::snprintf(
        buffer, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,"
        "\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%llu,\"shard_result_seen\":%d,"
        "\"publish_ready\":0,\"publish_ready_highwater\":0,\"publish_preparing\":0,\"publish_prepare_count\":0,"
        "\"publish_prepare_fail\":0,\"publish_prepare_retry\":0,\"publish_prepare_giveup\":0,"
        "\"publish_prepare_total_us\":0,\"publish_prepare_max_us\":0,\"publish_prepare_last_us\":0,"
        "\"output_tail\":\"%s\"}",
        s_ac.degraded.empty() ? 0 : 1, reason.c_str(), autocompile_configured(), kStates[s_ac.state.load() % 3],
        s_ac.runs, s_ac.fails, s_ac.rescans, s_ac.exit_code.load(), s_ac.consecutive,
        (unsigned long long)(s_ac.retry_at > now ? s_ac.retry_at - now : 0), ok, failed, skipped,
        (unsigned long long)s_ac.failed_total, seen ? 1 : 0, escaped_tail.c_str());
    return n < 0 ? 0 : (int32_t)((size_t)n < size ? (size_t)n : size - 1);
}

}  // extern "C"
