// Two copies of the executable play one match headless on loopback: the guest program folds both pads into its
// state every frame, each side plays its own scripted pad route (through its debug server), and the link simulator
// loses and delays datagrams. Both machines must show the same state at every frame they ran, a peer that dies ends
// the other's match with its reason, and different content never starts a match.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string guest(const char* name) { return (vexlan_test::guest_dir() / (std::string(name) + ".exe")).string(); }

struct Peer {
    fs::path dir, log;
    pid_t pid = -1;
    int debug_port = 0;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the peer's process has ended (it stays waitable: wait_peer still reads its status).
bool peer_ended(const Peer& p) {
    siginfo_t info{};
    return waitid(P_PID, id_t(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == p.pid;
}

// Polls the peer's log (every 100 ms, two minutes at most, until the peer ends) for a number that read() finds in it;
// 0 when none came.
template <typename Read>
int wait_for_number(const Peer& p, Read read) {
    for (int i = 0; i < 1200; i++) {
        const bool ended = peer_ended(p);
        if (const int n = read(slurp(p.log))) return n;
        if (ended) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// Starts the executable in its own folder with its output in dir/run.log. Its debug server binds a free port itself
// and names it in the log, where the peer's debug_port is read from.
Peer start_peer(const fs::path& root, const char* name, const std::string& env, const std::string& args) {
    Peer p;
    p.dir = root / name;
    fs::create_directories(p.dir / "state");
    p.log = p.dir / "run.log";
    const std::string command = "cd " + p.dir.string() + " && exec env ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 " +
                                "PSX_DEBUG_SERVER=1 PSX_RB_CD_BISECT=1-4000000000 PSX_START_CONSUMER=1 " + env + " " +
                                std::string(VEXLAN_PRODUCT) + " --headless --memcard-dir " + (p.dir / "state").string() +
                                " --debug-port 0 " + args + " > " + p.log.string() + " 2>&1";
    p.pid = fork();
    if (p.pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    p.debug_port = wait_for_number(p, vexlan_test::listening_port);
    return p;
}

// The UDP port the host's match socket took (it binds port 0), from its start line. A host that never names it is
// killed, so that the test can end there.
int host_match_port(const Peer& host) {
    const int port = wait_for_number(host, [](const std::string& log) {
        static const std::regex line("psx_netplay: started transport=lan [^\n]* udp_port=([0-9]+)\n");
        std::smatch m;
        return std::regex_search(log, m, line) ? std::stoi(m[1]) : 0;
    });
    if (port == 0 && !peer_ended(host)) kill(host.pid, SIGKILL);
    return port;
}

// The peer's exit status. A peer is killed when its log has not grown for two minutes (it is stuck: a running match
// prints every frame) or after fifteen minutes in all (longer for a long run: a second for every eight frames); a
// slow but running peer on a loaded machine is left to end its match itself.
int wait_peer(const Peer& p, unsigned frames = 0) {
    int status = 0;
    std::error_code error;
    uintmax_t last_size = 0;
    int still = 0;
    const int limit = std::max(9000, int(frames / 8 * 10));
    for (int i = 0; i < limit && still < 1200; i++) {
        if (waitpid(p.pid, &status, WNOHANG) == p.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uintmax_t size = fs::file_size(p.log, error);
        still = !error && size != last_size ? 0 : still + 1;
        if (!error) last_size = size;
    }
    kill(p.pid, SIGKILL);
    waitpid(p.pid, &status, 0);
    return 128 + SIGKILL;
}

// One debug request, sent again until the peer's server listens (it opens a moment after the process starts); a
// peer that has ended gets no more tries.
std::string request(const Peer& p, const std::string& line) {
    for (int attempt = 0; attempt < 1200 && !peer_ended(p); attempt++) {
        const std::string reply = vexlan_test::exchange(p.debug_port, line + "\n", 120);
        if (!reply.empty() && reply != "<no connection>") return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

// Sends a pad route to port 1 of a running peer: each step holds a word for some frames; the steps repeat until
// the route covers `frames` frames (once when 0).
void play_route(const Peer& p, const std::vector<std::pair<int, int>>& steps, unsigned frames = 0) {
    unsigned covered = 0;
    do {
        for (const auto& [length, buttons] : steps) {
            request(p, "{\"cmd\":\"input_route_append\",\"frames\":" + std::to_string(length) +
                           ",\"buttons\":" + std::to_string(buttons) + "}");
            covered += unsigned(length);
        }
    } while (covered < frames && !peer_ended(p));
    request(p, "{\"cmd\":\"input_route_start\",\"port\":1}");
}

// The per-frame state lines of a log by frame ("sim=N ..." without the prefix), and the pads each slot was given.
std::map<unsigned, std::string> frame_states(const std::string& log) {
    std::map<unsigned, std::string> out;
    static const std::regex line("vexlan: rb cd-bisect sim=([0-9]+) (.*)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        out[unsigned(std::stoul((*it)[1]))] = (*it)[2];
    return out;
}

std::map<std::pair<unsigned, int>, std::string> applied_pads(const std::string& log) {
    std::map<std::pair<unsigned, int>, std::string> out;
    static const std::regex line("start-consumer n=[0-9]+ mode=online sim=([0-9]+) slot=([0-9]) start=[01] edge=\\S+ "
                                 "buttons=([0-9a-f]{4})");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        out[{unsigned(std::stoul((*it)[1])), std::stoi((*it)[2])}] = (*it)[3];
    return out;
}

std::string tail(const std::string& log) { return log.substr(log.size() > 3000 ? log.size() - 3000 : 0); }

// The lines of a log that hold the text, one under the other.
std::string lines_with(const std::string& log, const std::string& text) {
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) out += line + "\n";
    return out;
}

// Both sides bind port 0. The host has no peer: it learns the guest's address from the guest's first datagram of the
// session. The guest is given the host's port, read from the host's log.
std::string match_args(int slot, int delay, const std::string& exe, int host_port = 0) {
    std::string args = "--disc " + exe + " --netplay --net-slot " + std::to_string(slot) + " --net-delay " +
                       std::to_string(delay) + " --net-bind 127.0.0.1:0";
    if (slot != 0) args += " --net-peer 127.0.0.1:" + std::to_string(host_port);
    return args;
}

// Frames per run: the sanitized interpreter runs this program at about 10 frames a second on a loaded machine.
// VEXLAN_NETPLAY_MATCH_FRAMES asks the delay-sync match for a longer run (10000 in a Release build is the long
// acceptance run; the routes then repeat to its end).
unsigned match_frames() {
    const char* v = std::getenv("VEXLAN_NETPLAY_MATCH_FRAMES");
    const unsigned long n = v ? std::strtoul(v, nullptr, 10) : 0;
    return n > 120 && n <= 1000000 ? unsigned(n) : 120;
}

TEST(netplay_match, both_peers_run_the_same_frames_under_loss_and_jitter) {
    const unsigned kFrames = match_frames();
    const fs::path root = vexlan_test::temp_dir("netplay_match");
    const std::string env = "PSX_MAX_FRAMES=" + std::to_string(kFrames) +
                            " QARN_SIM_LATENCY_MS=100 QARN_SIM_JITTER_MS=100 QARN_SIM_LOSS_PCT=10";
    Peer a = start_peer(root, "host", env, match_args(0, 20, guest("net_pads")));
    const int host_port = host_match_port(a);
    ASSERT_GT(host_port, 0) << tail(slurp(a.log));
    Peer b = start_peer(root, "guest", env, match_args(1, 20, guest("net_pads"), host_port));
    const unsigned route_frames = kFrames > 120 ? kFrames : 0;
    std::thread route_a(
        [&] { play_route(a, {{20, 0xFFF7}, {15, 0xBFFF}, {30, 0x7FFF}, {10, 0xFFFF}, {40, 0xEFFF}}, route_frames); });
    std::thread route_b([&] { play_route(b, {{15, 0xFFBF}, {20, 0xFFFF}, {10, 0xDFFF}, {40, 0xFF7F}}, route_frames); });
    route_a.join();
    route_b.join();
    const int status_a = wait_peer(a, kFrames), status_b = wait_peer(b, kFrames);
    const std::string log_a = slurp(a.log), log_b = slurp(b.log);
    // Each peer stops on its own at the frame limit. The first to stop says goodbye and that its run reached its end;
    // the other, when it is a frame or two short, ends the match for the same reason. Both exit cleanly.
    const char* const kPlannedEnd = "vexlan: leaving the netplay match (netplay_match_over)";
    ASSERT_EQ(status_a, 0) << tail(log_a);
    ASSERT_EQ(status_b, 0) << tail(log_b);
    EXPECT_NE(log_a.find(kPlannedEnd), std::string::npos) << tail(log_a);
    EXPECT_NE(log_b.find(kPlannedEnd), std::string::npos) << tail(log_b);

    const auto states_a = frame_states(log_a), states_b = frame_states(log_b);
    ASSERT_GE(states_a.size(), kFrames - 10);
    ASSERT_GE(states_b.size(), kFrames - 10);
    size_t compared = 0;
    for (const auto& [sim, state] : states_a) {
        const auto other = states_b.find(sim);
        if (other == states_b.end()) continue;
        ASSERT_EQ(state, other->second) << "frame " << sim;
        compared++;
    }
    EXPECT_GE(compared, kFrames - 10);

    // Each side's route reached both machines at the same frames.
    const auto pads_a = applied_pads(log_a), pads_b = applied_pads(log_b);
    std::set<std::string> seen[2];
    for (const auto& [key, buttons] : pads_a) {
        const auto other = pads_b.find(key);
        if (other != pads_b.end()) {
            ASSERT_EQ(buttons, other->second) << "frame " << key.first << " slot " << key.second;
        }
        seen[key.second & 1].insert(buttons);
    }
    std::string words;
    for (const auto& set : seen)
        for (const auto& w : set) words += w + " ";
    EXPECT_TRUE(seen[0].count("fff7") && seen[0].count("efff")) << "the host's route never reached the pads: " << words;
    EXPECT_TRUE(seen[1].count("ffbf") && seen[1].count("ff7f")) << "the guest's route never reached the pads: " << words;
    EXPECT_NE(log_a.find("psx_netplay: started transport=lan slot=0"), std::string::npos);
    EXPECT_NE(log_b.find("vexlan: netplay guest sandbox -> "), std::string::npos);
    // Both wait for the match's first admission, then run it in lockstep.
    for (const std::string* log : {&log_a, &log_b}) {
        const size_t waiting = log->find("vexlan: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
        EXPECT_NE(waiting, std::string::npos) << tail(*log);
        EXPECT_NE(log->find("vexlan: netplay lockstep armed (sim_tick=", waiting), std::string::npos) << tail(*log);
    }
}

// The guest dies mid-match: the host's match ends with the reason's text and a failing status; the guest's own
// memory card, which the match never bound, is unchanged.
TEST(netplay_session, a_peer_that_dies_ends_the_others_match_with_its_reason) {
    const fs::path root = vexlan_test::temp_dir("netplay_session_kill");
    fs::create_directories(root / "guest" / "state");
    std::string card(131072, '\0');
    card[0] = 'M', card[1] = 'C';
    for (size_t i = 0x2000; i < card.size(); i++) card[i] = char(i * 7);
    std::ofstream(root / "guest" / "state" / "card1.mcd", std::ios::binary) << card;
    Peer a = start_peer(root, "host", "", match_args(0, 2, guest("net_pads")));
    const int host_port = host_match_port(a);
    ASSERT_GT(host_port, 0) << tail(slurp(a.log));
    Peer b = start_peer(root, "guest", "", match_args(1, 2, guest("net_pads"), host_port));
    // A route of 60 frames that has run out means the match is past its first frames, where peer silence is not yet
    // counted.
    play_route(b, {{60, 0xFFFF}});
    for (int i = 0; i < 1200 && !peer_ended(b) &&
                    request(b, "{\"cmd\":\"input_route_status\"}").find("\"active\":false") == std::string::npos;
         i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(b.pid, SIGKILL);
    wait_peer(b);
    const int status_a = wait_peer(a);
    const std::string log_a = slurp(a.log);
    EXPECT_EQ(status_a, 1) << log_a.substr(log_a.size() > 4000 ? log_a.size() - 4000 : 0);
    EXPECT_NE(log_a.find("vexlan: netplay match ended (netplay_peer_disconnect): The match ended: the other player "
                         "left or stopped responding."),
              std::string::npos)
        << tail(log_a);
    EXPECT_TRUE(slurp(b.dir / "state" / "card1.mcd") == card) << "the guest's own card changed";
}

// Polls a peer's log until the text appears (the peer runs on its own; a minute is far beyond any healthy wait).
bool wait_for_line(const Peer& p, const std::string& text) {
    for (int i = 0; i < 1200; i++) {
        if (slurp(p.log).find(text) != std::string::npos) return true;
        if (peer_ended(p)) return slurp(p.log).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A failed assertion returns from the test while its peers still play: they are killed when the test ends, so that
// they do not go on running beside the tests after it.
struct KillPeersAtEnd {
    std::vector<const Peer*> peers;
    ~KillPeersAtEnd() {
        for (const Peer* p : peers)
            if (!peer_ended(*p)) {
                kill(p->pid, SIGKILL);
                waitpid(p->pid, nullptr, 0);
            }
    }
};

std::vector<fs::path> slot_files(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec))
        if (it->path().extension() == ".pst") out.push_back(it->path());
    return out;
}

std::string card_image(int seed) {
    std::string card(131072, '\0');
    card[0] = 'M', card[1] = 'C';
    for (size_t i = 0x2000; i < card.size(); i++) card[i] = char(i * seed);
    return card;
}

// The host saves and then loads a slot during the match. The save is written on both machines at the same frame
// (equal files, no transfer); the guest's copy is then spoilt, so the load sends the host's file over, and both
// machines run the same frames from the loaded state. With the guest's card in the match, both play on the host's
// card 1 and the guest's card 1 as card 2, kept in match folders: no player's own card file is written. The link's
// jitter is wide enough that copies of the host's save request arrive after the save has ended.
TEST(netplay_barrier, save_and_load_keep_both_machines_identical) {
    const fs::path root = vexlan_test::temp_dir("netplay_barrier");
    const std::string host_card = card_image(3), guest_card = card_image(7);
    for (const auto& [name, card] : {std::pair{"host", host_card}, std::pair{"guest", guest_card}}) {
        fs::create_directories(root / name / "state");
        std::ofstream(root / name / "state" / "card1.mcd", std::ios::binary) << card;
    }
    const std::string env = "QARN_SIM_LATENCY_MS=40 QARN_SIM_JITTER_MS=35 QARN_SIM_LOSS_PCT=10 PSX_NET_GUEST_MEMCARD=1";
    Peer a = start_peer(root, "host", env, match_args(0, 2, guest("net_pads")));
    const int host_port = host_match_port(a);
    ASSERT_GT(host_port, 0) << tail(slurp(a.log));
    Peer b = start_peer(root, "guest", env, match_args(1, 2, guest("net_pads"), host_port));
    const KillPeersAtEnd end{{&a, &b}};
    play_route(a, {{40, 0xFFF7}, {40, 0xBFFF}, {400, 0xEFFF}});
    play_route(b, {{30, 0xFFBF}, {50, 0xFFFF}, {400, 0xFF7F}});
    ASSERT_TRUE(wait_for_line(a, "cd-bisect sim=20 ")) << tail(slurp(a.log));

    EXPECT_NE(request(a, "{\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":3}").find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(wait_for_line(a, "vexlan: netplay save slot=3 — hashes match, skip transfer")) << tail(slurp(a.log));
    ASSERT_TRUE(wait_for_line(b, "vexlan: netplay guest save slot=3 — hashes match, skip transfer"))
        << tail(slurp(b.log));
    const auto host_slots = slot_files(a.dir / "state"), guest_slots = slot_files(b.dir / "state" / "netplay");
    ASSERT_EQ(host_slots.size(), 1u);
    ASSERT_EQ(guest_slots.size(), 1u) << "the guest's slot file is not in its match folder";
    EXPECT_EQ(slot_files(b.dir / "state").size(), 1u) << "the guest wrote a slot file outside its match folder";
    const std::string saved = slurp(host_slots[0]);
    ASSERT_TRUE(saved == slurp(guest_slots[0]))
        << "the machines wrote different states\nhost:\n" << lines_with(slurp(a.log), "save slot=") << "guest:\n"
        << lines_with(slurp(b.log), "save slot=");

    std::string spoilt = saved;
    spoilt[spoilt.size() / 2] ^= 0x5A;
    std::ofstream(guest_slots[0], std::ios::binary | std::ios::trunc) << spoilt;
    EXPECT_NE(request(a, "{\"cmd\":\"savestate\",\"op\":\"load\",\"slot\":3}").find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(wait_for_line(b, "vexlan: netplay guest load slot=3 — hash miss, waiting for transfer…"))
        << tail(slurp(b.log));
    ASSERT_TRUE(wait_for_line(a, "vexlan: netplay load slot=3 — peer ready, resuming lockstep")) << tail(slurp(a.log));
    ASSERT_TRUE(wait_for_line(b, "vexlan: netplay load slot=3 — peer ready, resuming lockstep")) << tail(slurp(b.log));
    EXPECT_EQ(slurp(guest_slots[0]), saved) << "the guest's slot does not hold the host's file after the load";

    // Frames after the load: the session counts from 0 again.
    const std::string resumed = "resuming lockstep";
    auto after_load = [&](const Peer& p) {
        const std::string log = slurp(p.log);
        return frame_states(log.substr(log.find(resumed)));
    };
    for (int i = 0; i < 1200 && !peer_ended(a) && !peer_ended(b) &&
                    (after_load(a).size() < 40 || after_load(b).size() < 40);
         i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    request(b, "{\"cmd\":\"quit\"}");
    const int status_b = wait_peer(b);
    wait_peer(a);
    const auto states_a = after_load(a), states_b = after_load(b);
    size_t compared = 0;
    for (const auto& [sim, state] : states_b) {
        const auto other = states_a.find(sim);
        if (other == states_a.end()) continue;
        ASSERT_EQ(state, other->second) << "frame " << sim << " after the load";
        compared++;
    }
    EXPECT_GE(compared, 30u);
    EXPECT_EQ(status_b, 0) << tail(slurp(b.log));
    // Both machines played with the host's card 1 and the guest's card 1 as card 2, each in its match folder.
    EXPECT_TRUE(slurp(b.dir / "state" / "card1.mcd") == guest_card) << "the guest's own card changed";
    EXPECT_TRUE(slurp(b.dir / "state" / "netplay" / "card1.mcd") == host_card) << "the guest's card 1";
    EXPECT_TRUE(slurp(b.dir / "state" / "netplay" / "card2.mcd") == guest_card) << "the guest's card 2";
    EXPECT_TRUE(slurp(a.dir / "state" / "netplay" / "guest_card2.mcd") == guest_card) << "the host's card 2";
    EXPECT_TRUE(slurp(a.dir / "state" / "card1.mcd") == host_card) << "the host's own card changed";
}

// Peers that run different programs never start: each names the program as what differs and ends with the text
// that says so. The guest asked for Vulkan, which a match does not use: both simulate on the software renderer.
TEST(netplay_session, different_content_ends_the_start_on_both_sides) {
    const fs::path root = vexlan_test::temp_dir("netplay_session_mismatch");
    // The renderer each side asked for is a developer's line.
    Peer a = start_peer(root, "host", "PSX_SESSION_DIAG=1", match_args(0, 2, guest("net_pads")));
    const int host_port = host_match_port(a);
    ASSERT_GT(host_port, 0) << tail(slurp(a.log));
    Peer b = start_peer(root, "guest", "PSX_SESSION_DIAG=1",
                        "--renderer vulkan " + match_args(1, 2, guest("spin"), host_port));
    const int status_a = wait_peer(a), status_b = wait_peer(b);
    EXPECT_NE(slurp(b.log).find("vexlan: netplay — Vulkan present not yet CPU-auth; using software window (was "
                                "vulkan)\n"),
              std::string::npos);
    for (const Peer* p : {&a, &b}) {
        const std::string log = slurp(p->log);
        EXPECT_NE(log.find("vexlan: renderer backend requested: software (netplay sim)\n"), std::string::npos) << log;
        EXPECT_NE(log.find("vexlan: LAN content differs between peers"), std::string::npos) << log;
        const std::string named = std::string("vexlan: netplay content differs from the peer in slot ") +
                                  (p == &a ? "1" : "0") + ": program (here ";
        EXPECT_NE(log.find(named), std::string::npos) << log;
        EXPECT_NE(log.find("vexlan: netplay match ended (netplay_content_mismatch): The match ended: the players' "
                           "mods or program differ."),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("cd-bisect sim="), std::string::npos) << "a frame ran before the content was agreed";
    }
    EXPECT_EQ(status_a, 1);
    EXPECT_EQ(status_b, 1);
}

// The rollback engine's own lines of a log (the per-frame trace left out), the last ones first cut.
std::string rb_lines(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if ((line.rfind("vexlan: rb ", 0) == 0 && line.find("cd-bisect") == std::string::npos) ||
            line.find("match ended") != std::string::npos)
            out += line + "\n";
    return out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
}

// The temporary folder goes when the test ends: on a failure the peers' logs are copied to a folder that stays, and
// the test names it.
struct KeepLogsOnFailure {
    fs::path root;
    ~KeepLogsOnFailure() {
        if (!::testing::Test::HasFailure()) return;
        const fs::path kept = root.parent_path() / (root.filename().string() + "_failed");
        std::error_code error;
        fs::remove_all(kept, error);
        for (const char* name : {"host", "guest"}) {
            fs::create_directories(kept / name, error);
            fs::copy_file(root / name / "run.log", kept / name / "run.log", error);
        }
        std::printf("the peers' logs are kept in %s\n", kept.c_str());
    }
};

// Rollback play: a short input delay under the same loss and jitter, so remote inputs arrive after the frames that
// needed them. Each side runs ahead on predictions and repairs them with rollback episodes; the last run of every
// frame must be the same on both machines (the trace prints a frame again when it re-runs after a load), and the
// repairs must have happened.
// VEXLAN_ROLLBACK_MATCH_FRAMES asks the rollback match for a longer run (10000 in a Release build is the long
// acceptance run; the routes then repeat to its end).
unsigned rollback_match_frames() {
    const char* v = std::getenv("VEXLAN_ROLLBACK_MATCH_FRAMES");
    const unsigned long n = v ? std::strtoul(v, nullptr, 10) : 0;
    return n > 60 && n <= 1000000 ? unsigned(n) : 60;  // fewer than the delay-sync runs: every frame takes a snapshot
}

TEST(rollback_match, two_processes_repair_late_inputs_and_agree_on_every_frame) {
    const unsigned kRbFrames = rollback_match_frames();
    // Late inputs always start episodes. Whether one commits is not certain: each step of an episode waits at most
    // five seconds (wall clock) for the peer, and on a heavily loaded machine a peer's replay can take longer, so the
    // episode is aborted (a handled outcome: the peers cool down and carry on). Started episodes are required,
    // commits only reported.
    const auto count = [](const std::string& log, const char* pattern) {
        const std::regex line(pattern);
        return unsigned(std::distance(std::sregex_iterator(log.begin(), log.end(), line), {}));
    };
    std::string log_a, log_b;
    unsigned started = 0, replays = 0;
    // The last match's logs are kept on a failure anywhere in the test, the comparisons after the loop included.
    std::optional<KeepLogsOnFailure> keep;
    // Whether a remote input comes too late for its frame is up to the simulated link and the speed of the peers: on
    // a loaded machine five frames of input delay outlast the link's delay. A match in which every prediction held
    // repairs nothing and shows nothing, and is played again on a slower link (three matches at most).
    for (int match = 0; match < 3 && started == 0; ++match) {
        const std::string link_ms = std::to_string(100 * (1 + 2 * match));
        keep.reset();  // before the folder is made afresh: a failed match's logs are copied while they are there
        const fs::path root = vexlan_test::temp_dir("rollback_match");
        keep.emplace(root);
        // A replay of many frames with a snapshot each takes seconds in the sanitized build, and the replaying side is
        // silent meanwhile: the peer-silence limit is raised so that it does not end the match.
        // The run plays twice the frames asked for (the frame limit counts game frames, re-runs not included).
        // The admission scheduler invents a late input as soon as its rules allow (no grace waits) and up to eight
        // ticks ahead, so that predictions go wrong within the short run.
        const std::string env = "PSX_NET_MODE=rollback PSX_NET_LIVENESS_MS=60000 PSX_NET_PREDICTION=8 "
                                "RBE_RB_INVENT_GRACE_MS=0 RBE_RB_GAP1_GRACE_MS=0 PSX_MAX_FRAMES=" +
                                std::to_string(2 * kRbFrames) + " QARN_SIM_LATENCY_MS=" + link_ms +
                                " QARN_SIM_JITTER_MS=" + link_ms + " QARN_SIM_LOSS_PCT=10";
        Peer a = start_peer(root, "host", env, match_args(0, 2, guest("net_pads")));
        const int host_port = host_match_port(a);
        ASSERT_GT(host_port, 0) << tail(slurp(a.log));
        Peer b = start_peer(root, "guest", env, match_args(1, 2, guest("net_pads"), host_port));
        // The remote words are predicted by holding the last one known, and the scheduler invents only a few ticks
        // a match: a route whose words held for tens of frames made most invented words right, and a match could end
        // with every one of them right. The routes change their words every one to three frames, so that almost every
        // invented word is wrong.
        const unsigned route_frames = 2 * kRbFrames + 30;
        std::thread route_a([&] {
            play_route(a, {{1, 0xFFF7}, {2, 0xBFFF}, {1, 0x7FFF}, {3, 0xFFFF}, {1, 0xEFFF}}, route_frames);
        });
        std::thread route_b(
            [&] { play_route(b, {{2, 0xFFBF}, {1, 0xFFFF}, {1, 0xDFFF}, {3, 0xFF7F}}, route_frames); });
        route_a.join();
        route_b.join();
        const int status_a = wait_peer(a, 2 * kRbFrames), status_b = wait_peer(b, 2 * kRbFrames);
        log_a = slurp(a.log);
        log_b = slurp(b.log);
        // A peer runs ahead of the other by a few frames and reaches the frame limit first: the other then ends its
        // match for want of a partner.
        const auto ended_well = [](int status, const std::string& log, int other) {
            return status == 0 || (other == 0 && log.find("(netplay_peer_disconnect)") != std::string::npos);
        };
        EXPECT_TRUE(ended_well(status_a, log_a, status_b)) << status_a << "\n" << rb_lines(log_a);
        EXPECT_TRUE(ended_well(status_b, log_b, status_a)) << status_b << "\n" << rb_lines(log_b);
        if (!ended_well(status_a, log_a, status_b) || !ended_well(status_b, log_b, status_a)) return;

        started = count(log_a, "vexlan: rb (begin|follow) epoch=") + count(log_b, "vexlan: rb (begin|follow) epoch=");
        replays = count(log_a, "vexlan: rb replay load=") + count(log_b, "vexlan: rb replay load=");
    }
    // The last line of a frame is its last run. The last frames of a run may have been played on predictions that
    // the end of the run left unrepaired: the comparison stops well before the last frame both sides ran.
    const auto states_a = frame_states(log_a), states_b = frame_states(log_b);
    ASSERT_FALSE(states_a.empty());
    ASSERT_FALSE(states_b.empty());
    EXPECT_GT(started, 0u) << rb_lines(log_a) << rb_lines(log_b);
    std::printf("rollback_match: episodes started %u, replays %u, commits %u / %u\n", started, replays,
                count(log_a, "vexlan: rb episode commit through="), count(log_b, "vexlan: rb episode commit through="));
    const unsigned last = std::min(states_a.rbegin()->first, states_b.rbegin()->first);
    const unsigned through = last > 16 ? last - 16 : 0;
    size_t compared = 0;
    for (const auto& [sim, state] : states_a) {
        if (sim > through) break;
        const auto other = states_b.find(sim);
        if (other == states_b.end()) continue;
        ASSERT_EQ(state, other->second) << "frame " << sim;
        compared++;
    }
    EXPECT_GE(compared, size_t(through) * 9 / 10);
    EXPECT_GE(through, kRbFrames / 2) << rb_lines(log_a) << rb_lines(log_b);
    // A replay's run of a frame whose inputs, and those of every frame before it since the load, are the ones its
    // earlier run had, from the same state, must end exactly as that run did: a load must give back everything that
    // steers the next frames, cycle counts and interrupt points included. The inputs each run put on the pads are in
    // its trace (buttons, pad kind and stick bytes); the episode's mismatch tick does not bound the equal frames from
    // below (a follower's own predictions, and rows still unconfirmed when the episode began, may change below it),
    // but from it on the inputs differ, so the comparison stops there. An earlier run of a frame counts only if it went
    // on from the run of the frame before that the replay also went on from.
    static const std::regex event("vexlan: rb cd-bisect sim=([0-9]+) (.*)|rb replay load=([0-9]+)|start-consumer "
                                  "n=[0-9]+ mode=online sim=([0-9]+) slot=([0-9]) start=[01] edge=\\S+ "
                                  "buttons=([0-9a-f]{4} kind=[0-9] sticks=[0-9a-f]{8})|rb (?:begin|follow) epoch=[0-9]+ "
                                  "mismatch=([0-9]+)");
    struct Run {
        std::string state, pads;
        size_t line = 0, from = 0;  // this run's trace line, and that of the run of the frame before it went on from
    };
    size_t rerun = 0;
    for (const std::string* log : {&log_a, &log_b}) {
        std::map<unsigned, std::string> pads;  // the words last put on the pads for each tick, slot by slot
        std::map<unsigned, Run> last_run;      // each frame's latest run, with the inputs it had
        std::map<unsigned, Run> before;        // the runs as they stood at the current replay's load
        unsigned next = 0;                     // the frame the current replay may compare next; 0: none
        unsigned mismatch = ~0u;               // the first tick whose inputs the current episode found changed
        size_t line = 0, from = 0;
        for (std::sregex_iterator it(log->begin(), log->end(), event), end; it != end; ++it) {
            if ((*it)[7].matched) {
                mismatch = unsigned(std::stoul((*it)[7]));
            } else if ((*it)[3].matched) {
                const unsigned load = unsigned(std::stoul((*it)[3]));
                before = last_run;
                next = load + 1;
                from = last_run.count(load) ? last_run[load].line : 0;
            } else if ((*it)[4].matched) {
                std::string& word = pads[unsigned(std::stoul((*it)[4]))];
                const std::string pad = (*it)[6].str();  // one width for every slot
                const size_t at = size_t(std::stoi((*it)[5])) * pad.size();
                if (word.size() < at + pad.size()) word.resize(at + pad.size(), '?');
                word.replace(at, pad.size(), pad);
            } else {
                const unsigned f = unsigned(std::stoul((*it)[1]));
                const Run run{(*it)[2].str(), pads[f], ++line, from};
                from = run.line;
                const auto earlier = before.find(f), previous = before.find(f - 1);
                if (next != 0 && f == next && f < mismatch && earlier != before.end() && previous != before.end() &&
                    earlier->second.from == previous->second.line && earlier->second.pads == run.pads &&
                    run.pads.find('?') == std::string::npos) {
                    EXPECT_EQ(earlier->second.state, run.state) << "frame " << f << " ran again with the same inputs "
                                                                << run.pads;
                    rerun++;
                    next++;
                } else {
                    next = 0;  // other inputs or another start from here on (or a frame without an earlier run)
                }
                last_run[f] = run;
            }
        }
    }
    // A replay whose first frame already has corrected inputs compares nothing; with a few replays all of them may
    // start so (a match whose routes began before its first frame predicts every remote word wrongly from frame 1).
    std::printf("rollback_match: frames compared with their earlier run %zu\n", rerun);
    if (replays >= 4) {
        EXPECT_GT(rerun, 0u) << "no frame ran again with the inputs it had";
    }
    EXPECT_EQ(log_a.find("POST diverge"), std::string::npos) << tail(log_a);
    EXPECT_EQ(log_b.find("POST diverge"), std::string::npos) << tail(log_b);
}


// Without a window or a debug route, PSX_HOLD_PADS plays each peer's own seat: held for some frames, released for as
// many, so the other side's predictions keep going wrong under a link slower than the input delay and rollback repairs
// them. Each side's log says the mode it runs in, and the match ends with one line of frames, rollbacks and desyncs.
// The scheduler predicts a late word by holding the last one and invents only a few a match: the holds last one and
// two frames, so that almost every invented word is wrong, and it invents as soon as its rules allow (no grace waits,
// up to eight ticks ahead). On a loaded machine the input delay's five frames outlast the link's latency: a tenth of
// the datagrams is lost, so that inputs still come late there.
TEST(netplay_scripted_input, held_pads_play_a_rollback_match_that_ends_with_its_summary) {
    const unsigned kFrames = rollback_match_frames();
    unsigned rollbacks = 0;
    std::string log_a, log_b;
    // Whether an input comes too late is up to the simulated link and the speed of the peers: a match in which every
    // prediction held repairs nothing, and is played again on a slower link (three matches at most).
    for (int match = 0; match < 3 && rollbacks == 0; ++match) {
        const fs::path root = vexlan_test::temp_dir("netplay_scripted_input");
        KeepLogsOnFailure keep{root};
        const std::string env = "PSX_NET_MODE=rollback PSX_NET_LIVENESS_MS=60000 PSX_NET_PREDICTION=8 "
                                "RBE_RB_INVENT_GRACE_MS=0 RBE_RB_GAP1_GRACE_MS=0 PSX_MAX_FRAMES=" +
                                std::to_string(2 * kFrames) + " QARN_SIM_LATENCY_MS=" +
                                std::to_string(120 * (1 + 2 * match)) + " QARN_SIM_JITTER_MS=" +
                                std::to_string(40 * (1 + 2 * match)) + " QARN_SIM_LOSS_PCT=10";
        Peer a = start_peer(root, "host", env + " PSX_HOLD_PADS=FFF7/1", match_args(0, 2, guest("net_pads")));
        KillPeersAtEnd kill_a{{&a}};
        const int host_port = host_match_port(a);
        ASSERT_GT(host_port, 0) << tail(slurp(a.log));
        Peer b = start_peer(root, "guest", env + " PSX_HOLD_PADS=FFBF/2",
                            match_args(1, 2, guest("net_pads"), host_port));
        KillPeersAtEnd kill_b{{&b}};
        const int status_a = wait_peer(a, 2 * kFrames), status_b = wait_peer(b, 2 * kFrames);
        log_a = slurp(a.log);
        log_b = slurp(b.log);
        const auto ended_well = [](int status, const std::string& log, int other) {
            return status == 0 || (other == 0 && log.find("(netplay_peer_disconnect)") != std::string::npos);
        };
        ASSERT_TRUE(ended_well(status_a, log_a, status_b)) << status_a << "\n" << tail(log_a);
        ASSERT_TRUE(ended_well(status_b, log_b, status_a)) << status_b << "\n" << tail(log_b);

        // Each hold reached both machines' pads, on its own seat.
        const auto pads_a = applied_pads(log_a), pads_b = applied_pads(log_b);
        std::set<std::string> seat[2];
        for (const auto* pads : {&pads_a, &pads_b})
            for (const auto& [key, buttons] : *pads) seat[key.second & 1].insert(buttons);
        EXPECT_TRUE(seat[0].count("fff7") && seat[0].count("ffff")) << "the host's hold never reached seat 0";
        EXPECT_TRUE(seat[1].count("ffbf") && seat[1].count("ffff")) << "the guest's hold never reached seat 1";

        static const std::regex summary("vexlan: netplay match summary: mode=rollback frames=([0-9]+) "
                                        "rollbacks=([0-9]+) "
                                        "\\([0-9]+ frames re-run, [0-9]+ inputs mispredicted\\) desyncs=(\\S+)");
        for (const std::string* log : {&log_a, &log_b}) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(*log, m, summary)) << tail(*log);
            EXPECT_GE(std::stoul(m[1]), kFrames / 2) << m[0];
            EXPECT_EQ(m[3], "none") << m[0];
            std::printf("netplay_scripted_input: %s\n", m[0].str().c_str());
            rollbacks += unsigned(std::stoul(m[2]));
            // The lines about the mode agree with it.
            EXPECT_NE(log->find("vexlan: rollback mode raises the input delay 2 -> 5 frames"), std::string::npos);
            EXPECT_NE(log->find("mode=rollback slot="), std::string::npos) << lines_with(*log, "netplay transport=");
            EXPECT_NE(log->find(" delay=5 "), std::string::npos) << lines_with(*log, "netplay transport=");
            EXPECT_NE(log->find("vexlan: netplay rollback armed (sim_tick="), std::string::npos);
            EXPECT_EQ(log->find("lockstep armed"), std::string::npos);
        }
    }
    EXPECT_GT(rollbacks, 0u) << rb_lines(log_a) << rb_lines(log_b);
}

// A save state loaded by both machines in the middle of a rollback match: the load sync starts the session's ticks
// at 0 again, so the rollback engine starts its timeline over with it on both sides. Late inputs after the load are
// still repaired by rollback episodes where they come, and every frame of the new timeline ends the same on both
// machines.
TEST(rollback_match, a_coordinated_load_starts_the_timeline_over_on_both_peers) {
    const auto count_after = [](const std::string& log, size_t from, const char* pattern) {
        const std::regex line(pattern);
        return unsigned(std::distance(std::sregex_iterator(log.begin() + long(from), log.end(), line), {}));
    };
    const fs::path root = vexlan_test::temp_dir("rollback_load");
    KeepLogsOnFailure keep{root};
    const std::string env = "PSX_NET_MODE=rollback PSX_NET_LIVENESS_MS=60000 QARN_SIM_LATENCY_MS=100 "
                            "QARN_SIM_JITTER_MS=100 QARN_SIM_LOSS_PCT=10";
    Peer a = start_peer(root, "host", env, match_args(0, 2, guest("net_pads")));
    const int host_port = host_match_port(a);
    ASSERT_GT(host_port, 0) << tail(slurp(a.log));
    Peer b = start_peer(root, "guest", env, match_args(1, 2, guest("net_pads"), host_port));
    const KillPeersAtEnd end{{&a, &b}};
    std::thread route_a([&] { play_route(a, {{20, 0xFFF7}, {15, 0xBFFF}, {30, 0x7FFF}, {10, 0xFFFF}, {40, 0xEFFF}}, 600); });
    std::thread route_b([&] { play_route(b, {{15, 0xFFBF}, {20, 0xFFFF}, {10, 0xDFFF}, {40, 0xFF7F}}, 600); });
    route_a.join();
    route_b.join();
    ASSERT_TRUE(wait_for_line(a, "cd-bisect sim=30 ")) << rb_lines(slurp(a.log));

    EXPECT_NE(request(a, "{\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":3}").find("\"ok\":true"), std::string::npos);
    // A request while the save's barrier is still open is ignored: the load waits for both sides to finish the save.
    // The host saves a frame it may have run on predicted inputs, so the guest's file may differ and be sent over.
    const auto saved = [](const Peer& p, const char* same, const char* sent) {
        for (int i = 0; i < 1200 && !peer_ended(p); i++) {
            const std::string log = slurp(p.log);
            if (log.find(same) != std::string::npos || log.find(sent) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    ASSERT_TRUE(saved(a, "vexlan: netplay save slot=3 — hashes match, skip transfer",
                      "vexlan: netplay save slot=3 — transfer complete"))
        << tail(slurp(a.log));
    ASSERT_TRUE(saved(b, "vexlan: netplay guest save slot=3 — hashes match, skip transfer",
                      "vexlan: netplay guest save slot=3 — synced"))
        << tail(slurp(b.log));
    EXPECT_NE(request(a, "{\"cmd\":\"savestate\",\"op\":\"load\",\"slot\":3}").find("\"ok\":true"), std::string::npos);
    const std::string restart = "vexlan: rb timeline restarts at tick 0 (netplay load sync)";
    ASSERT_TRUE(wait_for_line(a, restart)) << tail(slurp(a.log));
    ASSERT_TRUE(wait_for_line(b, restart)) << tail(slurp(b.log));

    // The new timeline's frames, from the last restart on (the frames before it belong to the old timeline).
    const auto after_load = [&](const std::string& log) { return log.substr(log.rfind(restart)); };
    for (int i = 0; i < 1800 && !peer_ended(a) && !peer_ended(b) &&
                    (frame_states(after_load(slurp(a.log))).size() < 200 ||
                     frame_states(after_load(slurp(b.log))).size() < 200);
         i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    request(b, "{\"cmd\":\"quit\"}");
    request(a, "{\"cmd\":\"quit\"}");
    wait_peer(b);
    wait_peer(a);
    const std::string log_a = slurp(a.log), log_b = slurp(b.log);
    const auto states_a = frame_states(after_load(log_a)), states_b = frame_states(after_load(log_b));
    ASSERT_GE(states_a.size(), 200u) << rb_lines(log_a);
    ASSERT_GE(states_b.size(), 200u) << rb_lines(log_b);
    // The frames near the end may have run on predictions the quit left unrepaired.
    const unsigned through = std::min(states_a.rbegin()->first, states_b.rbegin()->first) - 16;
    size_t compared = 0;
    for (const auto& [sim, state] : states_a) {
        if (sim > through) break;
        const auto other = states_b.find(sim);
        if (other == states_b.end()) continue;
        ASSERT_EQ(state, other->second) << "frame " << sim << " after the load\n" << rb_lines(log_a) << rb_lines(log_b);
        compared++;
    }
    EXPECT_GE(compared, size_t(through) * 9 / 10);
    const size_t from_a = log_a.rfind(restart), from_b = log_b.rfind(restart);
    const unsigned started = count_after(log_a, from_a, "vexlan: rb (begin|follow) epoch=") +
                             count_after(log_b, from_b, "vexlan: rb (begin|follow) epoch=");
    // Whether a remote input comes too late after the load is up to the simulated link: episodes are reported, not
    // required (without the restart the match does not get this far: the tick-0 digests differ and it ends).
    std::printf("rollback_load: after the load %zu frames compared, episodes started %u, commits %u / %u\n", compared,
                started, count_after(log_a, from_a, "vexlan: rb episode commit through="),
                count_after(log_b, from_b, "vexlan: rb episode commit through="));
    for (const std::string* log : {&log_a, &log_b}) {
        EXPECT_EQ(log->find("POST diverge"), std::string::npos) << tail(*log);
        EXPECT_EQ(log->find("match ended (netplay_state_desync)"), std::string::npos) << tail(*log);
    }
}

// The demo disc, whose program saves the cube's colour to the memory card each time Cross is pressed on port 1.
std::string demo_disc() { return std::string(VEXLAN_BINARY_DIR) + "/demo/demo.cue"; }

// A relay on loopback between the guest and the host (bench/udp_relay.py): each way, a share of the datagrams is lost
// and each of the others held for a latency plus a uniform jitter, order kept. The guest is pointed at relay.port;
// the relay ends by itself after ten minutes.
struct Relay {
    Peer proc;
    int port = 0;
};

Relay start_relay(const fs::path& root, int host_port, int loss_pct, int latency_ms, int jitter_ms) {
    Relay r;
    r.proc.dir = root / "relay";
    fs::create_directories(r.proc.dir);
    r.proc.log = r.proc.dir / "relay.log";
    const std::string command = "exec python3 " + std::string(VEXLAN_SOURCE_DIR) + "/bench/udp_relay.py --host-port " +
                                std::to_string(host_port) + " --loss " + std::to_string(loss_pct) + " --latency " +
                                std::to_string(latency_ms) + " --jitter " + std::to_string(jitter_ms) +
                                " --seconds 600 > " + r.proc.log.string() + " 2>&1";
    r.proc.pid = fork();
    if (r.proc.pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    r.port = wait_for_number(r.proc, [](const std::string& log) {
        static const std::regex line("udp_relay: port=([0-9]+)\n");
        std::smatch m;
        return std::regex_search(log, m, line) ? std::stoi(m[1]) : 0;
    });
    return r;
}

// The last snapshot each tick took (its line of the snapshot audit: every section's CRC, the small ones whole), by
// tick: a replay's snapshot of a tick replaces the earlier one.
std::map<unsigned, std::string> last_snapshots(const fs::path& audit) {
    std::map<unsigned, std::string> out;
    std::istringstream in(slurp(audit));
    for (std::string line; std::getline(in, line);) {
        const size_t tick_at = line.find(' '), body_at = line.find(' ', tick_at + 1);
        if (tick_at == std::string::npos || body_at == std::string::npos) continue;
        out[unsigned(std::stoul(line.substr(tick_at + 1, body_at - tick_at - 1)))] = line.substr(body_at + 1);
    }
    return out;
}

// Frames, rollbacks and frames re-run of a log's match summary; all 0 when it has none.
struct Summary {
    unsigned frames = 0, rollbacks = 0, rerun = 0;
    std::string desyncs;
};
Summary match_summary(const std::string& log) {
    static const std::regex line("vexlan: netplay match summary: mode=\\S+ frames=([0-9]+)(?: rollbacks=([0-9]+) "
                                 "\\(([0-9]+) frames re-run[^)]*\\))? desyncs=(\\S+)");
    std::smatch m;
    Summary s;
    if (!std::regex_search(log, m, line)) return s;
    s.frames = unsigned(std::stoul(m[1]));
    s.rollbacks = m[2].matched ? unsigned(std::stoul(m[2])) : 0;
    s.rerun = m[3].matched ? unsigned(std::stoul(m[3])) : 0;
    s.desyncs = m[4];
    return s;
}

std::string end_state(const std::string& log) {
    static const std::regex line("vexlan: netplay end state (sim=.*)");
    std::smatch m;
    return std::regex_search(log, m, line) ? m[1].str() : std::string();
}

// One match of 600 game frames on the demo disc through the relay at 10% loss and 100 ms +-50 each way. The host
// holds Cross for 40 frames of every 80, so the program saves to the card every 80 frames; the guest's pad changes
// every 25 frames, so in rollback the host's predictions of it go wrong. Both sides end at the planned end with
// status 0, the game frames counted without a rollback's re-runs, and the whole machine the same on both: in
// rollback the last snapshot of every tick both ran near the end (RAM, VRAM, sound RAM, the cards, CPU and devices),
// in lockstep the end state's digests. The rollback match keeps the delay it starts with: the delay the measured
// round trip asks for, or the one the engine raises after late arrivals, covers the link's latency, and predictions
// would seldom go wrong, so nothing would be repaired.
// The rollbacks both peers made go to *rollbacks_out.
void play_impaired_match(const char* mode, int latency_ms, unsigned* rollbacks_out) {
    constexpr unsigned kFrames = 600, kAuditFrom = 360;
    const bool rollback = std::string(mode) == "rollback";
    const fs::path root = vexlan_test::temp_dir(std::string("netplay_impaired_") + mode);
    KeepLogsOnFailure keep{root};
    const std::string env = std::string("PSX_NET_MODE=") + mode + " PSX_NET_LIVENESS_MS=60000 PSX_MAX_FRAMES=" +
                            std::to_string(kFrames) + (rollback ? " PSX_RB_SNAP_AUDIT=. PSX_RB_SNAP_AUDIT_FROM=" + std::to_string(kAuditFrom) + " PSX_NET_DELAY_FROM_RTT=0 RBE_RB_AUTO_DELAY=0" : "");
    Peer a = start_peer(root, "host", env + " PSX_HOLD_PADS=BFFF/40", match_args(0, 2, demo_disc()));
    KillPeersAtEnd kill_a{{&a}};
    const int host_port = host_match_port(a);
    ASSERT_GT(host_port, 0) << tail(slurp(a.log));
    Relay relay = start_relay(root, host_port, 10, latency_ms, latency_ms / 2);
    KillPeersAtEnd kill_relay{{&relay.proc}};
    ASSERT_GT(relay.port, 0) << slurp(relay.proc.log);
    Peer b = start_peer(root, "guest", env + " PSX_HOLD_PADS=FFBF/25", match_args(1, 2, demo_disc(), relay.port));
    KillPeersAtEnd kill_b{{&b}};
    const int status_a = wait_peer(a, kFrames), status_b = wait_peer(b, kFrames);
    kill(relay.proc.pid, SIGTERM);
    waitpid(relay.proc.pid, nullptr, 0);
    const std::string log_a = slurp(a.log), log_b = slurp(b.log);
    std::printf("netplay_impaired: %s", lines_with(slurp(relay.proc.log), "passed=").c_str());
    ASSERT_EQ(status_a, 0) << rb_lines(log_a);
    ASSERT_EQ(status_b, 0) << rb_lines(log_b);
    unsigned& rollbacks = *rollbacks_out;
    rollbacks = 0;
    for (const std::string* log : {&log_a, &log_b}) {
        EXPECT_NE(log->find("vexlan: leaving the netplay match (netplay_match_over)"), std::string::npos) << tail(*log);
        EXPECT_EQ(log->find("match ended ("), std::string::npos) << tail(*log);
        std::istringstream saves(lines_with(*log, "tty: demo: colour "));
        unsigned saved = 0;
        for (std::string line; std::getline(saves, line);) saved += line.find("saved to the card") != std::string::npos;
        EXPECT_GE(saved, 5u) << "the program saved to the card too seldom\n" << lines_with(*log, "tty: demo:");
        const Summary s = match_summary(*log);
        EXPECT_EQ(s.desyncs, "none") << tail(*log);
        // The frame limit counts the frames the game moved on by: a rollback's re-runs come on top.
        if (log->find("vexlan: stopping after 600 frames (PSX_MAX_FRAMES)") != std::string::npos) {
            EXPECT_GE(s.frames - s.rerun, kFrames) << lines_with(*log, "match summary");
            EXPECT_LE(s.frames - s.rerun, kFrames + 10) << lines_with(*log, "match summary");
        }
        rollbacks += s.rollbacks;
        // Each side's held pad reached both machines, on its own seat.
        std::set<std::string> seat[2];
        for (const auto& [key, buttons] : applied_pads(*log)) seat[key.second & 1].insert(buttons);
        EXPECT_TRUE(seat[0].count("bfff") && seat[0].count("ffff")) << "the host's hold never reached seat 0";
        EXPECT_TRUE(seat[1].count("ffbf") && seat[1].count("ffff")) << "the guest's hold never reached seat 1";
    }
    std::printf("netplay_impaired: %s%s", lines_with(log_a, "match summary").c_str(),
                lines_with(log_b, "match summary").c_str());
    if (!rollback) {
        const std::string end_a = end_state(log_a), end_b = end_state(log_b);
        ASSERT_FALSE(end_a.empty()) << tail(log_a);
        EXPECT_EQ(end_a, end_b);
        EXPECT_NE(end_a.find("sim=" + std::to_string(kFrames) + " "), std::string::npos) << end_a;
        return;
    }
    // The snapshots are audited from tick 360 on (every snapshot costs a checksum of the whole machine). The last
    // ticks may have run on predictions the end left unrepaired: the comparison stops 16 ticks before the last tick
    // both ran.
    const auto snaps_a = last_snapshots(a.dir / "snap-audit-p-1.txt"), snaps_b = last_snapshots(b.dir / "snap-audit-p-1.txt");
    ASSERT_FALSE(snaps_a.empty() || snaps_b.empty()) << "no snapshot audit";
    const unsigned last = std::min(snaps_a.rbegin()->first, snaps_b.rbegin()->first);
    const unsigned through = last > 16 ? last - 16 : 0;
    // The peer that reaches the frame limit ends the match for both: on a slow link the other is then some way
    // behind (tens of ticks once the round trip nears two seconds, or on a loaded machine). At least 30 audited ticks
    // are compared.
    std::printf("netplay_impaired: the last audited ticks: %u and %u\n", snaps_a.rbegin()->first,
                snaps_b.rbegin()->first);
    ASSERT_GE(through, kAuditFrom + 30);
    size_t compared = 0;
    for (const auto& [tick, sections] : snaps_a) {
        if (tick > through) break;
        const auto other = snaps_b.find(tick);
        if (other == snaps_b.end()) continue;
        ASSERT_EQ(sections.substr(0, 400), other->second.substr(0, 400)) << "tick " << tick;
        ASSERT_EQ(sections, other->second) << "tick " << tick;
        compared++;
    }
    EXPECT_GE(compared, size_t(through - kAuditFrom) * 9 / 10);
}

// Whether an input comes too late for its frame is up to the link and the speed of the peers: on a loaded machine the
// input delay's frames outlast the link's latency, every prediction holds and nothing is repaired. Such a match is
// played again on a slower link (three matches at most).
TEST(netplay_impaired, a_rollback_match_with_card_saves_ends_in_sync) {
    unsigned rollbacks = 0;
    for (const int latency_ms : {100, 250, 500}) {
        play_impaired_match("rollback", latency_ms, &rollbacks);
        if (rollbacks > 0 || HasFailure()) break;
        std::printf("netplay_impaired: no prediction went wrong with %d ms on the link\n", latency_ms);
    }
    EXPECT_GT(rollbacks, 0u) << "no prediction went wrong in any match: nothing was repaired";
}

TEST(netplay_impaired, a_lockstep_match_with_card_saves_ends_in_sync) {
    unsigned rollbacks = 0;
    play_impaired_match("delay", 100, &rollbacks);
}

// A stop signal to the host in the middle of a match: it ends its session the ordinary way (its card written, a
// goodbye to the guest) and exits 0; the guest, told so, ends its match with the reason that the other player left
// and exits 0 too. Neither writes a crash report.
TEST(netplay_sigterm, a_player_stopped_by_a_signal_says_goodbye_and_writes_its_card) {
    const fs::path root = vexlan_test::temp_dir("netplay_sigterm_match");
    KeepLogsOnFailure keep{root};
    const std::string env = "PSX_NET_MODE=rollback PSX_NET_LIVENESS_MS=60000 PSX_MAX_FRAMES=100000";
    Peer a = start_peer(root, "host", env + " PSX_HOLD_PADS=BFFF/20", match_args(0, 2, demo_disc()));
    KillPeersAtEnd kill_a{{&a}};
    const int host_port = host_match_port(a);
    ASSERT_GT(host_port, 0) << tail(slurp(a.log));
    Peer b = start_peer(root, "guest", env + " PSX_HOLD_PADS=FFBF/15", match_args(1, 2, demo_disc(), host_port));
    KillPeersAtEnd kill_b{{&b}};
    ASSERT_TRUE(wait_for_line(a, "tty: demo: colour 2 saved to the card")) << tail(slurp(a.log));
    kill(a.pid, SIGTERM);
    const int status_a = wait_peer(a), status_b = wait_peer(b);
    const std::string log_a = slurp(a.log), log_b = slurp(b.log);
    EXPECT_TRUE(status_a == 0 || status_a == 128 + SIGTERM) << status_a << "\n" << tail(log_a);
    EXPECT_NE(log_a.find("(stop signal)"), std::string::npos) << tail(log_a);
    EXPECT_EQ(status_b, 0) << tail(log_b);
    EXPECT_NE(log_b.find("vexlan: The match ended: the other player left.\n"), std::string::npos) << tail(log_b);
    EXPECT_NE(log_b.find("vexlan: leaving the netplay match (netplay_peer_left)"), std::string::npos) << tail(log_b);
    for (const Peer* p : {&a, &b}) {
        const std::string report = slurp(p->dir / "psx_last_run_report.json");
        EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report.substr(0, 600);
    }
    // The host plays on its own card 1: the colours saved before the signal are in it.
    const std::string card = slurp(a.dir / "state" / "card1.mcd");
    const size_t record = card.find("VXD1");
    ASSERT_NE(record, std::string::npos) << "the card holds no save";
    ASSERT_GT(card.size(), record + 4);
    EXPECT_GE(int(card[record + 4]), 1) << "the card holds the save from before the first Cross";
}

}  // namespace
