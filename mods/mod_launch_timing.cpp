#include "mods/mod_launch_timing.h"

#include <algorithm>
#include <cstring>

#include "base/mono_clock.h"

namespace VexlanV4 {
namespace {

struct CurrentScope {
    const HostLaunchTimingRing* ring = nullptr;
    uint64_t id = 0;
};
thread_local CurrentScope t_current;

bool copy_label(char (&field)[64], const char* label) {
    if (!label) return false;
    const size_t length = std::strlen(label);
    const size_t n = std::min<size_t>(length, 63);
    std::memcpy(field, label, n);
    return length >= 64;
}

}  // namespace

HostLaunchTimingRing& host_launch_timing_ring() {
    static HostLaunchTimingRing ring;
    return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature,
                                             HostLaunchTimingRing& ring)
    : ring_(ring), record_{}, outer_ring_(t_current.ring), outer_id_(t_current.id) {
    {
        std::lock_guard<std::mutex> lock(ring_.lock);
        record_.scope_id = ++ring_.next_scope_id;
    }
    record_.parent_id = outer_ring_ == &ring_ ? outer_id_ : 0;
    record_.stage = static_cast<uint32_t>(stage);
    const bool cut_package = copy_label(record_.package, package);
    const bool cut_feature = copy_label(record_.feature, feature);
    record_.labels_truncated = cut_package || cut_feature ? 1 : 0;
    record_.start_us = mono_clock_us();
    t_current = {&ring_, record_.scope_id};
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
    record_.duration_us = mono_clock_us() - record_.start_us;
    t_current = {outer_ring_, outer_id_};
    std::lock_guard<std::mutex> lock(ring_.lock);
    const uint64_t slot = ring_.written % HostLaunchTimingRing::kCapacity;
    record_.seq = ++ring_.written;
    ring_.records[slot] = record_;
}

uint32_t host_launch_timing_snapshot(HostLaunchTimingRecord* out, uint32_t max, uint64_t* total,
                                     uint64_t* overwritten, HostLaunchTimingRing& ring) {
    std::lock_guard<std::mutex> lock(ring.lock);
    const uint64_t written = ring.written;
    if (total) *total = written;
    if (overwritten) *overwritten = written > HostLaunchTimingRing::kCapacity ? written - HostLaunchTimingRing::kCapacity : 0;
    if (!out) return 0;
    const auto n = static_cast<uint32_t>(std::min<uint64_t>({written, HostLaunchTimingRing::kCapacity, max}));
    for (uint32_t i = 0; i < n; ++i) out[i] = ring.records[(written - n + i) % HostLaunchTimingRing::kCapacity];
    return n;
}

const char* host_launch_timing_stage_name(uint32_t stage) {
    static const char* const kNames[] = {"provider_commit", "runtime_commit", "commit", "disc_hash",
                                         "prepare_resources", "media_provider", "resolve", "overlay_verify",
                                         "derived_disc", "save_state", "build_disc_index", "overlay_worker",
                                         "overlay_join", "plugin_activation", "plugin_callback",
                                         "provider_netplay_commit"};
    return stage < sizeof kNames / sizeof kNames[0] ? kNames[stage] : "unknown";
}

}  // namespace VexlanV4
