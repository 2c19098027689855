// Overlay shards built by the tests with the host C compiler, in a cache laid out like the runtime's own.
#pragma once
#include <cstdint>
#include <string>

namespace vexlan_test {

// addiu v0, a0, 1 ; jr ra ; nop
extern const uint32_t kShardAddOne[3];

struct ShardSpec {
    uint32_t abi = 35;
    int add = 1;                 // the native function returns a0 + add
    bool export_func = true;
    bool bad_entry = false;      // the function reports that it cannot run here
    const char* pair = nullptr;  // overlay_pair_id's value, when exported
    const char* extra = "";      // more C at file scope
    const char* body = "";       // C the native function runs first (CPUState* c)
};

void write_text(const std::string& path, const std::string& text);
// The C compiler as a child process with an argument vector; true on exit status 0.
bool compile_shard(const std::string& source, const std::string& out);
std::string shard_source(uint32_t entry, const ShardSpec& spec);
std::string shard_manifest(uint32_t entry, uint32_t crc, const char* pair = nullptr, const char* provenance = nullptr);
// Builds "<dir>/RRRRRRRR_CCCCCCCC.so" (R the entry's physical address) and its manifest; the library's path.
std::string add_shard(const std::string& dir, uint32_t entry, const ShardSpec& spec, uint32_t crc);
// The CRC of kShardAddOne, the bytes the shards say they were compiled from.
uint32_t shard_code_crc();
// "<root>/game/<tier>/linux-x64/<tag>" for a configuration hash, created with mode 0700.
std::string shard_tag_dir(const std::string& root, const char* tier, uint32_t config_hash);

}  // namespace vexlan_test
