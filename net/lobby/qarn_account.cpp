#include "net/lobby/qarn_account.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_write.h"
#include "base/sha256.h"
#include "net/transport/qarn_platform.h"

extern char** environ;

namespace {

enum Job { JOB_NONE = 0, JOB_SIGN_IN = 1, JOB_REFRESH = 2, JOB_HANDLE = 3, JOB_SIGN_OUT = 4 };

constexpr const char* kDefaultSecretFile = "netplay_secret";

// Everything the worker writes and the caller reads is under `mu`; the caller copies texts out under the lock, so it
// never sees one half-written.
struct Account {
    std::mutex mu;
    std::string host;
    int port = 8765;
    bool tls = false;
    std::atomic<int> state{QARN_ACCOUNT_SIGNED_OUT};
    std::atomic<bool> unavailable{false};
    std::atomic<bool> cancel{false};
    std::atomic<bool> job_running{false};
    int job = JOB_NONE;
    std::string secret, player_id;
    std::string session, handle, username, error;
    std::string code;
    std::string requested_handle;
    bool initialised = false;
    bool refresh_started = false;
    std::string secret_path;
};

Account& acct() {
    static Account* a = new Account;  // outlives detached workers at exit
    return *a;
}

void set_error(const char* text) {
    std::lock_guard<std::mutex> lock(acct().mu);
    acct().error = text ? text : "";
}

void fail(const char* text) {
    set_error(text);
    acct().state = QARN_ACCOUNT_ERROR;
}

bool wait_cancellable(int steps, int step_ms) {
    for (int i = 0; i < steps; i++) {
        if (acct().cancel) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    }
    return !acct().cancel;
}

// ---- the secret file ----------------------------------------------------------------------------------------------

std::string secret_path() {
    std::lock_guard<std::mutex> lock(acct().mu);
    return acct().secret_path.empty() ? kDefaultSecretFile : acct().secret_path;
}

bool read_secret_file(const std::string& path, std::string* id, std::string* secret) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[168] = {};
    const size_t n = std::fread(buf, 1, 167, f);
    std::fclose(f);
    buf[n] = 0;
    buf[std::strcspn(buf, "\r\n")] = 0;
    char* space = std::strchr(buf, ' ');
    if (!space) return false;
    *space = 0;
    *id = std::string(buf).substr(0, 63);
    *secret = std::string(space + 1).substr(0, 95);
    return !id->empty() && !secret->empty();
}

// Published whole and owner-only from its first byte (see base/file_write.h), so a crash never leaves a half-written
// credential and no other user can ever read it.
bool write_secret_file(const std::string& path, const std::string& id, const std::string& secret) {
    std::string why;
    if (psx_atomic_write_private(path, id + " " + secret + "\n", &why)) return true;
    std::fprintf(stderr, "qarn_account: could not save the sign-in to %s: %s\n", path.c_str(), why.c_str());
    return false;
}

void forget_secret() {
    std::remove(secret_path().c_str());
    std::lock_guard<std::mutex> lock(acct().mu);
    acct().secret.clear();
    acct().player_id.clear();
}

// ---- JSON ----------------------------------------------------------------------------------------------------------

// Control characters dropped, quote and backslash escaped; cut at `limit` characters without splitting a pair.
std::string json_escape(const std::string& value, size_t limit) {
    std::string out;
    for (unsigned char c : value) {
        if (c < 32) continue;
        const bool pair = c == '"' || c == '\\';
        if (out.size() + (pair ? 2 : 1) > limit) break;
        if (pair) out += '\\';
        out += char(c);
    }
    return out;
}

std::string json_field(const std::string& body, const char* key, size_t capacity) {
    const std::string quoted = std::string("\"") + key + "\"";
    const size_t at = body.find(quoted);
    if (at == std::string::npos) return {};
    size_t p = body.find(':', at + quoted.size());
    if (p == std::string::npos) return {};
    p++;
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t' || body[p] == '\r' || body[p] == '\n')) p++;
    if (p >= body.size() || body[p] != '"') return {};
    std::string out;
    for (p++; p < body.size() && body[p] != '"'; p++) {
        char c = body[p];
        if (c == '\\' && p + 1 < body.size()) {
            c = body[++p];
            c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        }
        if (out.size() < capacity) out += c;
    }
    return out;
}

// ---- HTTP ----------------------------------------------------------------------------------------------------------

SSL_CTX* tls_context() {
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (c) {
            SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
            SSL_CTX_set_default_verify_paths(c);
            SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        }
        return c;
    }();
    return ctx;
}

// The status, or -1 (the host does not resolve), -2 (no connection), -3 (sending failed), -4 (no answer).
int http_post(const char* path, const std::string& body, std::string* answer) {
    std::string host;
    int port = 0;
    bool tls = false;
    {
        std::lock_guard<std::mutex> lock(acct().mu);
        host = acct().host;
        port = acct().port;
        tls = acct().tls;
    }
    qarn_os_startup();
    // A bracketed IPv6 host is resolved without its brackets.
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(name.c_str(), service.c_str(), &hints, &list) != 0 || !list) return -1;
    // The TLS context (the system's certificates) is loaded before connecting, so a server never waits on an idle
    // connection while it loads.
    SSL_CTX* ctx = tls ? tls_context() : nullptr;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0) return -2;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    SSL* ssl = nullptr;
    if (tls) {
        ssl = ctx ? SSL_new(ctx) : nullptr;
        if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 ||
            SSL_set1_host(ssl, name.c_str()) != 1 || SSL_connect(ssl) != 1) {
            if (ssl) SSL_free(ssl);
            ::close(fd);
            ERR_clear_error();
            return -2;
        }
    }
    char head[512];
    std::snprintf(head, sizeof head,
                  "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                  "Connection: close\r\n\r\n",
                  path, host.c_str(), port, int(body.size()));
    std::string request = std::string(head) + body;
    if (request.size() > 2047) request.resize(2047);
    auto send_all = [&](const char* d, size_t n) {
        while (n) {
            const int sent = ssl ? SSL_write(ssl, d, int(n)) : int(::send(fd, d, n, MSG_NOSIGNAL));
            if (sent <= 0) return false;
            d += sent;
            n -= size_t(sent);
        }
        return true;
    };
    std::string response;
    int status = -3;
    if (send_all(request.data(), request.size())) {
        char buf[4096];
        while (response.size() < 4095) {
            const size_t want = 4095 - response.size();
            const int n = ssl ? SSL_read(ssl, buf, int(want)) : int(::recv(fd, buf, want, 0));
            if (n <= 0) break;
            response.append(buf, size_t(n));
        }
        if (response.size() < 12) {
            status = -4;
        } else {
            status = std::atoi(response.c_str() + 9);
            const size_t at = response.find("\r\n\r\n");
            *answer = at == std::string::npos ? std::string() : response.substr(at + 4);
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ERR_clear_error();
    }
    ::close(fd);
    return status;
}

// ---- jobs ----------------------------------------------------------------------------------------------------------

void credential(std::string* id, std::string* secret) {
    std::lock_guard<std::mutex> lock(acct().mu);
    *id = acct().player_id;
    *secret = acct().secret;
}

std::string hex(const uint8_t* d, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

// The challenge's nonce and the proof over it; the challenge's status (200 with a nonce, else what went wrong).
int challenge(const std::string& id, const std::string& secret, std::string* nonce, std::string* proof) {
    std::string answer;
    const int status = http_post("/auth/challenge", "{\"player_id\":\"" + json_escape(id, 126) + "\"}", &answer);
    if (status != 200) return status;
    *nonce = json_field(answer, "nonce", 127);
    uint8_t key_digest[32], mac[32];
    psx_sha256_compute(secret.data(), secret.size(), key_digest);
    const std::string key = hex(key_digest, 32);
    psx_hmac_sha256(key.data(), key.size(), nonce->data(), nonce->size(), mac);
    *proof = hex(mac, 32);
    return status;
}

std::string proof_body(const std::string& id, const std::string& nonce, const std::string& proof) {
    return "{\"player_id\":\"" + json_escape(id, 126) + "\",\"nonce\":\"" + json_escape(nonce, 158) +
           "\",\"proof\":\"" + proof + "\"";
}

void take_session(const std::string& answer) {
    std::lock_guard<std::mutex> lock(acct().mu);
    acct().session = json_field(answer, "session", 1023);
    acct().handle = json_field(answer, "handle", 63);
    acct().username = json_field(answer, "discord_username", 63);
}

void job_sign_in() {
    std::string answer;
    int status = http_post("/auth/discord/start", "{}", &answer);
    if (status == 503) {
        acct().unavailable = true;
        return fail("This lobby server does not offer Discord sign-in.");
    }
    const std::string url = json_field(answer, "url", 1023), code = json_field(answer, "code", 127);
    if (status != 200 || url.empty() || code.empty())
        return fail("Could not reach the lobby server to start the sign-in.");
    acct().unavailable = false;
    {
        std::lock_guard<std::mutex> lock(acct().mu);
        acct().code = code;
    }
    if (!qarn_open_url(url.c_str()))
        return fail("Could not launch a browser. Check your default browser setup, then press Retry.");
    const std::string body = "{\"code\":\"" + json_escape(code, 158) + "\"}";
    for (int attempt = 0; attempt < 150 && !acct().cancel; attempt++) {
        status = http_post("/auth/discord/poll", body, &answer);
        if (status == 200) {
            take_session(answer);
            const std::string secret = json_field(answer, "netplay_secret", 95);
            const std::string id = json_field(answer, "player_id", 63);
            if (!secret.empty() && !id.empty()) {
                write_secret_file(secret_path(), id, secret);
                std::lock_guard<std::mutex> lock(acct().mu);
                acct().secret = secret;
                acct().player_id = id;
            }
            acct().state = QARN_ACCOUNT_SIGNED_IN;
            return;
        }
        if (status == 202) {
            wait_cancellable(8, 250);
            continue;
        }
        std::fprintf(stderr, "qarn_account: poll ended with HTTP %d %s\n", status, answer.c_str());
        if (status == 403 && answer.find("expired") != std::string::npos)
            return fail("That sign-in expired before it finished. Press Retry to start a new one.");
        if (status < 0) return fail("Lost contact with the lobby server during sign-in. Press Retry.");
        return fail("Discord sign-in did not complete. Press Retry.");
    }
    if (!acct().cancel) fail("Discord did not answer in time. Press Retry.");
}

bool rejected(int status) { return status == 401 || status == 403 || status == 404; }

// 0 ok, 1 credential rejected, 2 transient.
int refresh_once() {
    std::string id, secret, nonce, proof, answer;
    credential(&id, &secret);
    if (id.empty() || secret.empty()) return 1;
    int status = challenge(id, secret, &nonce, &proof);
    if (status != 200) return rejected(status) ? 1 : 2;
    if (nonce.empty()) return 2;
    status = http_post("/auth/session", proof_body(id, nonce, proof) + "}", &answer);
    if (status != 200) return rejected(status) ? 1 : 2;
    take_session(answer);
    std::lock_guard<std::mutex> lock(acct().mu);
    return acct().session.empty() ? 2 : 0;
}

void job_refresh() {
    int result = refresh_once();
    for (int wait_ms : {250, 750}) {
        if (result != 2 || acct().cancel) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        if (acct().cancel) break;
        result = refresh_once();
    }
    if (result == 0) {
        acct().state = QARN_ACCOUNT_SIGNED_IN;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(acct().mu);
        acct().session.clear();
    }
    if (result == 1) {
        forget_secret();
        acct().state = QARN_ACCOUNT_SIGNED_OUT;
        return;
    }
    fail("Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
}

void job_handle() {
    std::string id, secret, nonce, proof, answer, wanted;
    credential(&id, &secret);
    if (id.empty() || secret.empty()) return set_error("Sign in before changing your name.");
    {
        std::lock_guard<std::mutex> lock(acct().mu);
        wanted = acct().requested_handle;
    }
    if (challenge(id, secret, &nonce, &proof) != 200 || nonce.empty())
        return set_error("Could not reach the lobby server.");
    const int status = http_post(
        "/auth/handle", proof_body(id, nonce, proof) + ",\"handle\":\"" + json_escape(wanted, 158) + "\"}", &answer);
    if (status != 200) return set_error("That name can't be used. Please pick another one.");
    std::lock_guard<std::mutex> lock(acct().mu);
    acct().handle = json_field(answer, "handle", 63);
}

void job_sign_out() {
    std::string id, secret, nonce, proof, answer;
    credential(&id, &secret);
    if (!id.empty() && !secret.empty() && challenge(id, secret, &nonce, &proof) == 200)
        http_post("/auth/secret/revoke", proof_body(id, nonce, proof) + "}", &answer);
    forget_secret();
    {
        std::lock_guard<std::mutex> lock(acct().mu);
        acct().session.clear();
        acct().handle.clear();
        acct().username.clear();
    }
    acct().state = QARN_ACCOUNT_SIGNED_OUT;
}

// The caller has set job_running; the worker clears it when it ends.
bool start_job(int job) {
    acct().job = job;
    try {
        std::thread([job] {
            // A server that drops the connection during the TLS handshake must not end the process: with SIGPIPE
            // blocked in this worker, OpenSSL's writes fail with EPIPE instead.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            switch (job) {
                case JOB_SIGN_IN: job_sign_in(); break;
                case JOB_REFRESH: job_refresh(); break;
                case JOB_HANDLE: job_handle(); break;
                case JOB_SIGN_OUT: job_sign_out(); break;
                default: break;
            }
            acct().job_running = false;
        }).detach();
    } catch (...) {
        acct().job_running = false;
        return false;
    }
    return true;
}

bool claim_job() {
    bool idle = false;
    return acct().job_running.compare_exchange_strong(idle, true);
}

const char* copy_out(const std::string& text) {
    thread_local std::string copies[4];
    thread_local int next = 0;
    std::string& slot = copies[next++ & 3];
    std::lock_guard<std::mutex> lock(acct().mu);
    slot = text;
    return slot.c_str();
}

// ---- browser openers -----------------------------------------------------------------------------------------------

// The environment an opener gets: inside a bundled build (AppImage and the like) the bundle's library and plugin paths
// would break the desktop's own programs, so they are removed and the host's library path is restored.
std::vector<std::string> opener_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++) env.emplace_back(*e);
    if (!std::getenv("APPIMAGE") && !std::getenv("APPDIR") && !std::getenv("KORVI_HOST_LD_LIBRARY_PATH")) return env;
    static const char* const kDrop[] = {
        "LD_LIBRARY_PATH=", "LD_PRELOAD=", "LD_AUDIT=", "GTK_PATH=", "GTK_EXE_PREFIX=", "GTK_DATA_PREFIX=",
        "GTK_IM_MODULE_FILE=", "GDK_PIXBUF_MODULE_FILE=", "GDK_PIXBUF_MODULEDIR=", "GIO_MODULE_DIR=",
        "GSETTINGS_SCHEMA_DIR=", "GST_PLUGIN_SYSTEM_PATH=", "GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_PLUGIN_PATH=",
        "QT_PLUGIN_PATH=", "QML2_IMPORT_PATH=", "QML_IMPORT_PATH=", "FONTCONFIG_FILE=", "FONTCONFIG_PATH=",
        "PYTHONHOME=", "PYTHONPATH=", "PERLLIB=", "PERL5LIB=", "APPDIR=", "APPIMAGE=", "ARGV0=", "OWD=",
        "KORVI_HOST_LD_LIBRARY_PATH="};
    std::vector<std::string> kept;
    for (const std::string& e : env) {
        bool drop = false;
        for (const char* prefix : kDrop) drop |= e.rfind(prefix, 0) == 0;
        if (!drop) kept.push_back(e);
    }
    const char* host_path = std::getenv("KORVI_HOST_LD_LIBRARY_PATH");
    if (host_path && *host_path) kept.push_back(std::string("LD_LIBRARY_PATH=") + host_path);
    return kept;
}

std::string find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (end > start) {
            const std::string candidate = dirs.substr(start, end - start) + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Runs the opener detached from this process (a grandchild, so it is never our child); true when it exited 0 or is
// still running after 2 s.
bool launch_opener(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> env_strings = opener_environment();
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        ::close(fds[0]);
        const pid_t middle = ::fork();
        if (middle != 0) _exit(middle < 0 ? 1 : 0);
        int result = -1;
        const pid_t opener = ::fork();
        if (opener == 0) {
            ::execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (opener > 0) {
            int status = 0;
            while (::waitpid(opener, &status, 0) < 0 && errno == EINTR) {
            }
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        ssize_t ignored = ::write(fds[1], &result, sizeof result);
        (void)ignored;
        _exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::close(fds[0]);
        return false;
    }
    pollfd p{fds[0], POLLIN, 0};
    bool ok = true;  // no answer within 2 s: the opener is still running
    if (::poll(&p, 1, 2000) > 0) {
        int result = -1;
        ok = ::read(fds[0], &result, sizeof result) == ssize_t(sizeof result) && result == 0;
    }
    ::close(fds[0]);
    return ok;
}

}  // namespace

void qarn_account_set_secret_path(const char* path) {
    std::lock_guard<std::mutex> lock(acct().mu);
    acct().secret_path = path ? std::string(path).substr(0, 511) : std::string();
}

void qarn_account_init(const char* lobby_url) {
    std::string url = lobby_url ? lobby_url : "";
    bool tls = false;
    if (url.rfind("wss://", 0) == 0) {
        url = url.substr(6);
        tls = true;
    } else if (url.rfind("ws://", 0) == 0) {
        url = url.substr(5);
    }
    std::string host = url.substr(0, url.find('/'));
    int port = 8765;
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        port = std::atoi(host.c_str() + colon + 1);
        host = host.substr(0, colon);
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(acct().mu);
        acct().host = host.substr(0, 191);
        acct().port = port;
        acct().tls = tls;
        first = !acct().initialised;
        acct().initialised = true;
    }
    if (!first) return;
    acct().state = QARN_ACCOUNT_SIGNED_OUT;
    const std::string path = secret_path();
    std::string id, secret;
    bool found = read_secret_file(path, &id, &secret);
    if (!found && path != kDefaultSecretFile && read_secret_file(kDefaultSecretFile, &id, &secret)) {
        found = true;
        write_secret_file(path, id, secret);  // moved beside the executable; the old file stays
    }
    if (found) {
        std::lock_guard<std::mutex> lock(acct().mu);
        acct().player_id = id;
        acct().secret = secret;
    }
}

void qarn_account_pump() {
    {
        std::lock_guard<std::mutex> lock(acct().mu);
        if (!acct().initialised || acct().refresh_started || acct().secret.empty() || acct().player_id.empty())
            return;
    }
    if (!claim_job()) return;
    acct().state = QARN_ACCOUNT_SIGNING_IN;
    {
        std::lock_guard<std::mutex> lock(acct().mu);
        acct().refresh_started = true;
    }
    start_job(JOB_REFRESH);
}

int qarn_account_available() { return acct().unavailable ? 0 : 1; }

int qarn_account_login_begin() {
    if (acct().job_running) {
        acct().cancel = true;
        for (int i = 0; i < 40 && acct().job_running; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!claim_job()) {
        set_error("Still finishing the last sign-in attempt. Try again in a moment.");
        return -1;
    }
    acct().cancel = false;
    acct().state = QARN_ACCOUNT_SIGNING_IN;
    set_error("");
    return start_job(JOB_SIGN_IN) ? 0 : -1;
}

int qarn_account_state() { return acct().state; }
const char* qarn_account_handle() { return copy_out(acct().handle); }
const char* qarn_account_username() { return copy_out(acct().username); }
const char* qarn_account_error() { return copy_out(acct().error); }
const char* qarn_account_session() { return copy_out(acct().session); }

int qarn_account_sign_out() {
    if (!claim_job()) return -1;
    return start_job(JOB_SIGN_OUT) ? 0 : -1;
}

int qarn_account_set_handle(const char* name) {
    if (!name || !*name) return -1;
    if (!claim_job()) return -1;
    {
        std::lock_guard<std::mutex> lock(acct().mu);
        acct().requested_handle = std::string(name).substr(0, 63);
        acct().error.clear();
    }
    if (!start_job(JOB_HANDLE)) return -1;
    for (int i = 0; i < 400 && acct().job_running; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(acct().mu);
    return acct().error.empty() ? 0 : -1;
}

int qarn_open_url(const char* url) {
    if (!url || (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) {
        std::fprintf(stderr, "qarn_account: refusing to open a non-http(s) URL\n");
        return 0;
    }
    std::vector<const char*> openers = {"xdg-open", "gio", "sensible-browser", "wslview"};
    if (std::getenv("WSL_INTEROP")) {
        const std::string wslview = find_on_path("wslview");
        if (!wslview.empty()) {
            if (launch_opener(wslview, {"wslview", url})) return 1;
            std::fprintf(stderr, "qarn_account: wslview failed; trying another browser opener\n");
        }
        openers.pop_back();
    }
    for (const char* name : openers) {
        const std::string program = find_on_path(name);
        if (program.empty()) continue;
        const std::vector<std::string> args = std::strcmp(name, "gio") == 0
                                                  ? std::vector<std::string>{name, "open", url}
                                                  : std::vector<std::string>{name, url};
        if (launch_opener(program, args)) return 1;
        std::fprintf(stderr, "qarn_account: %s failed; trying another browser opener\n", name);
    }
    std::fprintf(stderr, "qarn_account: could not launch a browser; visit:\n  %s\n", url);
    return 0;
}

int qarn_account_reset_for_tests() {
    acct().cancel = true;
    for (int i = 0; i < 100 && acct().job_running; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (acct().job_running) return -1;
    acct().cancel = false;
    acct().state = QARN_ACCOUNT_SIGNED_OUT;
    acct().unavailable = false;
    std::lock_guard<std::mutex> lock(acct().mu);
    Account& a = acct();
    a.secret.clear(), a.player_id.clear(), a.session.clear(), a.handle.clear(), a.username.clear();
    a.error.clear(), a.code.clear(), a.requested_handle.clear(), a.secret_path.clear();
    a.initialised = a.refresh_started = false;
    return 0;
}
