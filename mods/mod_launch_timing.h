// Launch timings: how long each stage of starting a session took (mod commits, disc hashing, resource preparation,
// plugin activation...), measured by scoped timers into a process-wide ring of the last 256 records that the debug
// server reads. A scope opened inside another scope of the same ring on the same thread names it as its parent.
#pragma once
#include <cstdint>
#include <mutex>

namespace VexlanV4 {

enum class HostLaunchStage : uint32_t {
    provider_commit = 0,
    runtime_commit = 1,
    commit = 2,
    disc_hash = 3,
    prepare_resources = 4,
    media_provider = 5,
    resolve = 6,
    overlay_verify = 7,
    derived_disc = 8,
    save_state = 9,
    build_disc_index = 10,
    overlay_worker = 11,
    overlay_join = 12,
    plugin_activation = 13,
    plugin_callback = 14,
    provider_netplay_commit = 15,
};

struct HostLaunchTimingRecord {
    uint64_t seq;
    uint64_t scope_id;
    uint64_t parent_id;
    uint64_t start_us;
    uint64_t duration_us;
    uint32_t stage;
    uint32_t ok;
    uint32_t labels_truncated;
    char package[64];
    char feature[64];
};

struct HostLaunchTimingRing {
    static constexpr uint32_t kCapacity = 256;
    std::mutex lock;
    HostLaunchTimingRecord records[kCapacity] = {};
    uint64_t next_scope_id = 0;
    uint64_t written = 0;
};

HostLaunchTimingRing& host_launch_timing_ring();

class HostLaunchTimingScope {
public:
    HostLaunchTimingScope(HostLaunchStage stage, const char* package = nullptr, const char* feature = nullptr,
                          HostLaunchTimingRing& ring = host_launch_timing_ring());
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
    HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;
    // The measured work succeeded.
    void mark_ok() { record_.ok = 1; }

private:
    HostLaunchTimingRing& ring_;
    HostLaunchTimingRecord record_;
    const HostLaunchTimingRing* outer_ring_;
    uint64_t outer_id_;
};

// The newest min(written, 256, max) records, oldest first; *total and *overwritten whenever given.
uint32_t host_launch_timing_snapshot(HostLaunchTimingRecord* out, uint32_t max, uint64_t* total,
                                     uint64_t* overwritten, HostLaunchTimingRing& ring = host_launch_timing_ring());
const char* host_launch_timing_stage_name(uint32_t stage);

}  // namespace VexlanV4
