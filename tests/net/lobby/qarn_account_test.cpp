// Account sign-in against a stand-in lobby server on the loopback interface (the real one is not reachable from the
// tests): the browser sign-in and its poll, the stored credential and its proof, the session refresh, name changes,
// signing out, TLS for "wss://" lobbies, and SHA-256/HMAC against published vectors.
#include "net/lobby/qarn_account.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"

namespace fs = std::filesystem;

namespace {

std::string hex(const unsigned char* d, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) out += {digits[d[i] >> 4], digits[d[i] & 15]};
    return out;
}

std::string field(const std::string& body, const std::string& key) {
    const size_t at = body.find("\"" + key + "\":\"");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 4;
    return body.substr(start, body.find('"', start) - start);
}

// The lobby server's account endpoints, checking proofs with OpenSSL's own HMAC and SHA-256.
struct Lobby {
    int listener = -1;
    uint16_t port = 0;
    std::mutex mu;
    std::vector<std::string> paths;
    std::vector<std::string> raw;  // the first bytes of each connection
    std::map<std::string, std::string> secrets{{"p1", "s3cret"}};
    int start_status = 200;
    int polls_pending = 1;
    std::string poll_answer;  // empty: 200 with a new credential
    int poll_status = 200;
    std::atomic<bool> stop{false};
    std::thread thread;

    Lobby() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 16);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~Lobby() {
        stop = true;
        shutdown(listener, SHUT_RDWR);
        close(listener);
        thread.join();
    }
    std::string url(const char* scheme = "ws") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/lobby/ws";
    }
    bool proof_ok(const std::string& body) {
        const std::string id = field(body, "player_id"), nonce = field(body, "nonce"), proof = field(body, "proof");
        if (!secrets.count(id) || nonce != "n-" + id) return false;
        unsigned char digest[32], mac[32];
        unsigned int mac_len = 0;
        SHA256(reinterpret_cast<const unsigned char*>(secrets[id].data()), secrets[id].size(), digest);
        const std::string key = hex(digest, 32);
        HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(nonce.data()),
             nonce.size(), mac, &mac_len);
        return proof == hex(mac, 32);
    }
    std::pair<int, std::string> answer(const std::string& path, const std::string& body) {
        std::lock_guard<std::mutex> lock(mu);
        paths.push_back(path);
        if (path == "/auth/discord/start")
            return {start_status, "{\"url\": \"http://127.0.0.1/signin?c=abc\", \"code\":\"abc\"}"};
        if (path == "/auth/discord/poll") {
            if (polls_pending > 0) {
                polls_pending--;
                return {202, "{}"};
            }
            if (!poll_answer.empty()) return {poll_status, poll_answer};
            secrets["p9"] = "fresh";
            return {200, "{\"session\":\"tok-9\",\"handle\":\"Nine\",\"discord_username\":\"nine#1\","
                         "\"netplay_secret\":\"fresh\",\"player_id\":\"p9\"}"};
        }
        if (path == "/auth/challenge") {
            const std::string id = field(body, "player_id");
            return secrets.count(id) ? std::make_pair(200, "{\"nonce\":\"n-" + id + "\"}")
                                     : std::make_pair(404, std::string("{}"));
        }
        if (!proof_ok(body)) return {401, "{}"};
        if (path == "/auth/session")
            return {200, "{\"session\":\"tok-" + field(body, "player_id") + "\",\"handle\":\"H\","
                         "\"discord_username\":\"u\\tname\"}"};
        if (path == "/auth/handle") {
            const std::string h = field(body, "handle");
            return h == "bad" ? std::make_pair(409, std::string("{}")) : std::make_pair(200, "{\"handle\":\"" + h + "\"}");
        }
        if (path == "/auth/secret/revoke") {
            secrets.erase(field(body, "player_id"));
            return {200, "{}"};
        }
        return {404, "{}"};
    }
    void serve() {
        while (!stop) {
            const int c = accept(listener, nullptr, nullptr);
            if (c < 0) return;
            timeval tv{8, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string req;
            char buf[4096];
            for (;;) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, size_t(n));
                const size_t head = req.find("\r\n\r\n");
                if (head == std::string::npos) continue;
                const size_t cl = req.find("Content-Length: ");
                if (cl != std::string::npos && req.size() >= head + 4 + std::stoul(req.substr(cl + 16))) break;
            }
            {
                std::lock_guard<std::mutex> lock(mu);
                raw.push_back(req.substr(0, 8));
            }
            if (req.rfind("POST ", 0) == 0) {
                const std::string path = req.substr(5, req.find(' ', 5) - 5);
                const size_t head = req.find("\r\n\r\n");
                const auto [status, body] = answer(path, head == std::string::npos ? "" : req.substr(head + 4));
                const std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body;
                send(c, out.data(), out.size(), MSG_NOSIGNAL);
            }
            close(c);
        }
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mu);
        return paths;
    }
};

struct signin : ::testing::Test {
    fs::path dir;
    Lobby lobby;
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    void SetUp() override {
        ASSERT_EQ(qarn_account_reset_for_tests(), 0);
        dir = fs::temp_directory_path() / ("signin_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
        // A browser opener that only notes the URL it was given.
        std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\necho \"$1\" >> " << (dir / "opened").string() << "\n";
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        setenv("PATH", (dir / "bin").c_str(), 1);
        unsetenv("WSL_INTEROP");
        qarn_account_set_secret_path((dir / "secret").c_str());
    }
    void TearDown() override {
        qarn_account_reset_for_tests();
        setenv("PATH", old_path.c_str(), 1);
        fs::remove_all(dir);
    }
    void write_secret(const std::string& text) { std::ofstream(dir / "secret") << text; }
    std::string read_file(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int settle(int seconds = 10) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (qarn_account_state() == QARN_ACCOUNT_SIGNING_IN && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return qarn_account_state();
    }
};

TEST_F(signin, browser_sign_in_polls_and_saves_the_credential_owner_only) {
    qarn_account_init(lobby.url().c_str());
    ASSERT_EQ(qarn_account_login_begin(), 0);
    ASSERT_EQ(settle(), QARN_ACCOUNT_SIGNED_IN);
    EXPECT_STREQ(qarn_account_session(), "tok-9");
    EXPECT_STREQ(qarn_account_handle(), "Nine");
    EXPECT_STREQ(qarn_account_username(), "nine#1");
    EXPECT_EQ(read_file(dir / "opened"), "http://127.0.0.1/signin?c=abc\n");
    EXPECT_EQ(lobby.seen(),
              (std::vector<std::string>{"/auth/discord/start", "/auth/discord/poll", "/auth/discord/poll"}));
    EXPECT_EQ(read_file(dir / "secret"), "p9 fresh\n");
    struct stat st {};
    ASSERT_EQ(stat((dir / "secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(signin, sign_in_failures_tell_the_player) {
    struct Case {
        const char* what;
        std::function<void(Lobby&)> setup;
        const char* error;
        bool available;
    };
    const Case cases[] = {
        {"start refused", [](Lobby& l) { l.start_status = 500; },
         "Could not reach the lobby server to start the sign-in.", true},
        {"expired", [](Lobby& l) { l.poll_status = 403, l.poll_answer = "{\"error\":\"expired\"}"; },
         "That sign-in expired before it finished. Press Retry to start a new one.", true},
        {"denied", [](Lobby& l) { l.poll_status = 400, l.poll_answer = "{\"error\":\"denied\"}"; },
         "Discord sign-in did not complete. Press Retry.", true},
        {"no sign-in on this server", [](Lobby& l) { l.start_status = 503; },
         "This lobby server does not offer Discord sign-in.", false},
    };
    qarn_account_init(lobby.url().c_str());
    for (const Case& c : cases) {
        c.setup(lobby);
        lobby.polls_pending = 0;
        ASSERT_EQ(qarn_account_login_begin(), 0) << c.what;
        EXPECT_EQ(settle(), QARN_ACCOUNT_ERROR) << c.what;
        EXPECT_STREQ(qarn_account_error(), c.error) << c.what;
        EXPECT_EQ(qarn_account_available(), c.available ? 1 : 0) << c.what;
        lobby.start_status = 200, lobby.poll_answer.clear();
    }
    // No opener on PATH.
    setenv("PATH", "", 1);
    ASSERT_EQ(qarn_account_login_begin(), 0);
    EXPECT_EQ(settle(), QARN_ACCOUNT_ERROR);
    EXPECT_STREQ(qarn_account_error(), "Could not launch a browser. Check your default browser setup, then press Retry.");
    EXPECT_FALSE(fs::exists(dir / "secret"));
}

TEST_F(signin, stored_credential_buys_a_session_and_a_rejected_one_is_forgotten) {
    write_secret("p1 s3cret\r\n");
    qarn_account_init(lobby.url().c_str());
    EXPECT_EQ(qarn_account_state(), QARN_ACCOUNT_SIGNED_OUT);
    qarn_account_pump();
    ASSERT_EQ(settle(), QARN_ACCOUNT_SIGNED_IN);
    EXPECT_STREQ(qarn_account_session(), "tok-p1");  // the lobby checked the proof
    EXPECT_STREQ(qarn_account_username(), "u\tname");
    qarn_account_pump();  // once per process
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lobby.seen().size(), 2u);

    // Name changes.
    EXPECT_EQ(qarn_account_set_handle(""), -1);
    EXPECT_EQ(qarn_account_set_handle("Ace"), 0);
    EXPECT_STREQ(qarn_account_handle(), "Ace");
    EXPECT_EQ(qarn_account_set_handle("bad"), -1);
    EXPECT_STREQ(qarn_account_error(), "That name can't be used. Please pick another one.");
    EXPECT_STREQ(qarn_account_handle(), "Ace");

    // Signing out revokes the secret and deletes the file.
    ASSERT_EQ(qarn_account_sign_out(), 0);
    for (int i = 0; i < 500 && qarn_account_state() != QARN_ACCOUNT_SIGNED_OUT; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lobby.seen().back(), "/auth/secret/revoke");
    EXPECT_FALSE(fs::exists(dir / "secret"));
    EXPECT_STREQ(qarn_account_session(), "");
    EXPECT_EQ(qarn_account_set_handle("Ace"), -1);
    EXPECT_STREQ(qarn_account_error(), "Sign in before changing your name.");
}

TEST_F(signin, refresh_outcomes) {
    // A credential the server does not know is forgotten.
    write_secret("ghost s3cret\n");
    qarn_account_init(lobby.url().c_str());
    qarn_account_pump();
    EXPECT_EQ(settle(), QARN_ACCOUNT_SIGNED_OUT);
    EXPECT_FALSE(fs::exists(dir / "secret"));

    // An unreachable server keeps the credential and says so.
    ASSERT_EQ(qarn_account_reset_for_tests(), 0);
    qarn_account_set_secret_path((dir / "secret").c_str());
    write_secret("p1 s3cret\n");
    qarn_account_init("ws://127.0.0.1:1/lobby");
    qarn_account_pump();
    EXPECT_EQ(settle(), QARN_ACCOUNT_ERROR);
    EXPECT_STREQ(qarn_account_error(),
                 "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
    EXPECT_TRUE(fs::exists(dir / "secret"));

    // A file without a space holds no credential.
    ASSERT_EQ(qarn_account_reset_for_tests(), 0);
    qarn_account_set_secret_path((dir / "secret").c_str());
    write_secret("nospace\n");
    qarn_account_init(lobby.url().c_str());
    qarn_account_pump();
    EXPECT_EQ(qarn_account_state(), QARN_ACCOUNT_SIGNED_OUT);
}

TEST_F(signin, secure_lobby_is_reached_over_tls_only) {
    qarn_account_init(lobby.url("wss").c_str());
    ASSERT_EQ(qarn_account_login_begin(), 0);
    // Loading the system's certificates can take seconds in a sanitized build on a busy machine.
    EXPECT_EQ(settle(60), QARN_ACCOUNT_ERROR);  // the stand-in speaks no TLS
    EXPECT_STREQ(qarn_account_error(), "Could not reach the lobby server to start the sign-in.");
    // The stand-in notes the connection once the client has closed it, which may be a moment after the error.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> lock(lobby.mu);
            if (!lobby.raw.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(lobby.mu);
    ASSERT_FALSE(lobby.raw.empty());
    EXPECT_EQ(uint8_t(lobby.raw[0][0]), 0x16);  // a TLS handshake, never a request in the clear
    EXPECT_TRUE(lobby.paths.empty());
}

TEST(signin_opener, only_http_urls_and_openers_in_order) {
    const fs::path dir = fs::temp_directory_path() / ("opener_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    auto script = [&](const char* name, int code) {
        std::ofstream(dir / name) << "#!/bin/sh\necho " << name << " \"$@\" >> " << (dir / "log").string()
                                  << "\nexit " << code << "\n";
        fs::permissions(dir / name, fs::perms::owner_all);
    };
    script("xdg-open", 3);  // fails: the next opener is tried
    script("gio", 0);
    setenv("PATH", dir.c_str(), 1);
    setenv("WSL_INTEROP", "1", 1);  // no wslview here: the others are still tried
    EXPECT_EQ(qarn_open_url("file:///etc/passwd"), 0);
    EXPECT_EQ(qarn_open_url("javascript:alert(1)"), 0);
    EXPECT_EQ(qarn_open_url("https://example.org/a b"), 1);
    unsetenv("WSL_INTEROP");
    setenv("PATH", old_path.c_str(), 1);
    std::ifstream in(dir / "log");
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(log, "xdg-open https://example.org/a b\ngio open https://example.org/a b\n");
    fs::remove_all(dir);
}

TEST(signin_sha256, published_vectors) {
    uint8_t d[32];
    psx_sha256_compute("abc", 3, d);
    EXPECT_EQ(hex(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    psx_sha256_compute(two_blocks.data(), two_blocks.size(), d);
    EXPECT_EQ(hex(d, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    const std::string a(1000, 'a');
    for (int i = 0; i < 1000; i++) psx_sha256_update(&ctx, a.data(), a.size());
    psx_sha256_final(&ctx, d);
    EXPECT_EQ(hex(d, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    psx_hmac_sha256("Jefe", 4, "what do ya want for nothing?", 28, d);
    EXPECT_EQ(hex(d, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    const std::string long_key(131, '\xaa');
    const std::string text = "Test Using Larger Than Block-Size Key - Hash Key First";
    psx_hmac_sha256(long_key.data(), long_key.size(), text.data(), text.size(), d);
    EXPECT_EQ(hex(d, 32), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

}  // namespace
