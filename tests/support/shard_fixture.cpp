#include "shard_fixture.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/crc32.h"
#include "runtime/overlays/overlay_loader.h"

extern "C" char** environ;

namespace vexlan_test {

const uint32_t kShardAddOne[3] = {0x24820001u, 0x03E00008u, 0x00000000u};

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool compile_shard(const std::string& source, const std::string& out) {
    const std::string src = out + ".c", include = std::string("-I") + VEXLAN_SOURCE_DIR;
    write_text(src, source);
    std::vector<std::string> args = {"cc", "-shared", "-fPIC", "-O1", include, "-o", out, src};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "cc", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    std::remove(src.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string shard_source(uint32_t entry, const ShardSpec& s) {
    char body[4096];
    std::snprintf(body, sizeof body,
                  "#include \"runtime/overlays/overlay_abi.h\"\n"
                  "static const PSXOverlayCallbacks* cb;\n"
                  "static uint32_t pending;\n"
                  "%s\n"
                  "uint32_t overlay_abi(void) { return %uu; }\n"
                  "void overlay_init(const PSXOverlayCallbacks* t) { cb = t; }\n"
                  "void overlay_flush_cycles(void) { if (pending) { cb->cpu_charge(pending); pending = 0; } }\n"
                  "%s%s%s\n"
                  "void func_%s%08X(CPUState* c) {\n"
                  "  %s\n"
                  "  %s\n"
                  "  pending += 3; c->gpr[2] = c->gpr[4] + %d; c->pc = c->gpr[31];\n"
                  "}\n",
                  s.extra, s.abi, s.pair ? "uint64_t overlay_pair_id(void) { return 0x" : "", s.pair ? s.pair : "",
                  s.pair ? "ull; }" : "", s.export_func ? "" : "other_", entry,
                  s.bad_entry ? "cb->bad_entry(c, 0, (int32_t)c->pc); return;" : "", s.body, s.add);
    return body;
}

uint32_t shard_code_crc() { return crc32_compute(kShardAddOne, sizeof kShardAddOne); }

std::string shard_manifest(uint32_t entry, uint32_t crc, const char* pair, const char* provenance) {
    char m[512];
    std::snprintf(m, sizeof m, "# test shard\n%s%s%s%s%sF %08X %08X\nR %08X 0000000C\n", pair ? "P " : "",
                  pair ? pair : "", pair ? "\n" : "", provenance ? "# vexlan overlay provenance " : "",
                  provenance ? (std::string(provenance) + "\n").c_str() : "", entry, crc, entry);
    return m;
}

std::string add_shard(const std::string& dir, uint32_t entry, const ShardSpec& spec, uint32_t crc) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08X_%08X.so", entry & 0x1FFFFFFFu, crc);
    const std::string so = dir + name;
    if (!compile_shard(shard_source(entry, spec), so)) std::fprintf(stderr, "shard %s did not compile\n", so.c_str());
    write_text(so.substr(0, so.size() - 3) + ".ranges", shard_manifest(entry, crc, spec.pair));
    return so;
}

std::string shard_tag_dir(const std::string& root, const char* tier, uint32_t config_hash) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg18_%08x_gc%08x_f0", overlay_loader_codegen_hash(), config_hash);
    const std::string dir = root + "/game/" + tier + "/linux-x64/" + tag;
    std::system(("mkdir -p -m 700 '" + dir + "'").c_str());
    return dir;
}

}  // namespace vexlan_test
