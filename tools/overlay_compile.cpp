// overlay_compile: turns an overlay capture file into shards. Every window with dispatcher entries is translated by
// mips2c's shard mode and compiled by the host C compiler into RRRRRRRR_CCCCCCCC.so with its .ranges manifest.
//   overlay_compile --include DIR [--cc CC] [--captures FILE] [--out DIR]
// --captures and --out default to PSX_OVERLAY_CAPTURES and PSX_OVERLAY_CACHE_DIR (the tag directory shards go to);
// DIR holds runtime/overlays/overlay_abi.h and runtime/cpu_state.h. Ends with one line
// "PSX_SHARD_RESULT ok=N failed=N skipped=N"; exit status 0 when nothing failed.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mips2c_shard.h"

extern char** environ;

namespace {

struct Counts {
    unsigned ok = 0, failed = 0, skipped = 0;
};

bool decode_base64(const std::string& s, std::vector<uint8_t>* out) {
    out->clear();
    uint32_t acc = 0;
    int bits = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] != '='; i++) {
        const char c = s[i];
        const int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                      : c >= 'a' && c <= 'z' ? c - 'a' + 26
                      : c >= '0' && c <= '9' ? c - '0' + 52
                      : c == '+'             ? 62
                      : c == '/'             ? 63
                                             : -1;
        if (v < 0) return false;
        acc = acc << 6 | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back((uint8_t)(acc >> bits));
        }
    }
    for (; i < s.size(); i++)
        if (s[i] != '=') return false;
    return true;
}

uint32_t hex_address(const nlohmann::json& v) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    const unsigned long long a = std::strtoull(s.c_str(), &end, 16);
    if (s.size() != 10 || s.compare(0, 2, "0x") != 0 || *end != '\0' || a > 0xFFFFFFFFull)
        throw std::runtime_error("\"" + s + "\" is not an address of the form 0xXXXXXXXX");
    return (uint32_t)a;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o << text;
    o.flush();
    return (bool)o;
}

// The C compiler as a child with an argument vector: nothing in a path is ever read by a shell.
bool run_compiler(const std::string& cc, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cc.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, cc.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void compile_window(const nlohmann::json& w, size_t index, const std::string& captures, const std::string& out,
                    const std::string& cc, const std::string& include, Counts& n) {
    const std::string where = captures + ": window " + std::to_string(index);
    try {
        if (!w.is_object() || w.value("schema", "") != "vexlan overlay capture v3")
            throw std::runtime_error("not a \"vexlan overlay capture v3\" object");
        const uint32_t load = hex_address(w.at("load_addr"));
        const uint32_t size = w.at("size").get<uint32_t>(), guard = w.at("guard_bytes").get<uint32_t>();
        mips2c::Image img;
        img.file = where;
        img.base = img.key_base = load;
        if (!decode_base64(w.at("bytes_b64").get<std::string>(), &img.bytes) || img.bytes.size() != size ||
            guard > size)
            throw std::runtime_error("\"bytes_b64\" does not decode to \"size\" bytes");
        std::vector<uint32_t> seeds;
        for (const auto& pc : w.at("dispatch_entry_segments").at("kseg0")) seeds.push_back(hex_address(pc));
        for (uint32_t s : seeds)
            if (s < load || s - load >= size - guard) throw std::runtime_error("a dispatcher entry lies outside the window");
        if (seeds.empty()) {
            n.skipped++;
            return;
        }
        const mips2c::Shard shard = mips2c::translate_shard(img, seeds);
        const std::string so = out + "/" + shard.name + ".so", ranges = out + "/" + shard.name + ".ranges";
        struct stat st;
        if (stat(so.c_str(), &st) == 0 && stat(ranges.c_str(), &st) == 0) {
            n.skipped++;  // the same image is compiled already
            return;
        }
        const std::string tmp = out + "/." + shard.name + "." + std::to_string(getpid());
        const bool built = write_file(tmp + ".c", shard.c) &&
                           run_compiler(cc, {"-std=c11", "-O1", "-shared", "-fPIC", "-w", "-I", include, "-o",
                                             tmp + ".so", tmp + ".c"}) &&
                           write_file(tmp + ".ranges", shard.manifest) &&
                           // The loader opens no library that others may write, whatever the umask.
                           chmod((tmp + ".so").c_str(), 0755) == 0;
        // The manifest goes in first: the loader pairs a library with the manifest beside it.
        const bool published = built && std::rename((tmp + ".ranges").c_str(), ranges.c_str()) == 0 &&
                               std::rename((tmp + ".so").c_str(), so.c_str()) == 0;
        for (const char* ext : {".c", ".so", ".ranges"}) std::remove((tmp + ext).c_str());
        if (!published) {
            std::fprintf(stderr, "overlay_compile: %s: compiling %s failed\n", where.c_str(), so.c_str());
            n.failed++;
            return;
        }
        std::printf("overlay_compile: %s -> %s (%zu functions)\n", where.c_str(), so.c_str(), shard.entries.size());
        n.ok++;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "overlay_compile: %s: %s\n", where.c_str(), e.what());
        n.failed++;
    }
}

int usage() {
    std::fprintf(stderr, "usage: overlay_compile --include DIR [--cc CC] [--captures FILE] [--out DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cc = "cc", include, captures, out;
    if (const char* v = std::getenv("PSX_OVERLAY_CAPTURES")) captures = v;
    if (const char* v = std::getenv("PSX_OVERLAY_CACHE_DIR")) out = v;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--cc") cc = v;
        else if (a == "--include") include = v;
        else if (a == "--captures") captures = v;
        else if (a == "--out") out = v;
        else return usage();
    }
    if (include.empty() || captures.empty() || out.empty()) return usage();
    Counts n;
    std::ifstream in(captures, std::ios::binary);
    nlohmann::json windows;
    try {
        if (!in) throw std::runtime_error("cannot open");
        windows = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
        if (!windows.is_array()) throw std::runtime_error("not a JSON array of capture windows");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "overlay_compile: %s: damaged capture file: %s\n", captures.c_str(), e.what());
        n.failed++;
    }
    if (n.failed == 0) {
        struct stat st;
        if (stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "overlay_compile: %s: not a directory\n", out.c_str());
            n.failed++;
        } else {
            for (size_t i = 0; i < windows.size(); i++) compile_window(windows[i], i, captures, out, cc, include, n);
        }
    }
    std::printf("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u\n", n.ok, n.failed, n.skipped);
    return n.failed == 0 ? 0 : 1;
}
