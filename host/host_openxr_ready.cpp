#include "host/host_openxr_ready.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_deadline.h"
#include "host/host_files.h"
#include "render/psx_openxr.h"

uint32_t g_openxr_ready_execution_generation;

namespace {

// The load request staged at session start.
struct LoadRequest {
    uint32_t sequence;
    uint32_t execution_generation;
    uint32_t status_generation;
    int32_t slot;
    std::string error;
};
LoadRequest g_openxr_ready_load_request;

struct ReadyState {
    bool configured, on;
    std::string path;
    bool load_configured;  // PSX_LOAD_SLOT asks for a load
    int32_t load_slot;
    // publication of this session
    bool published;
    uint64_t retry_at_ms, submission_floor;
    uint64_t observed_session;
    uint32_t observed_execution;
    // the load of this execution
    bool load_expected, request_seen, done, ok;
    uint32_t seen_sequence, status_generation_at_request;
    int32_t slot;
    std::string error;
};
ReadyState s_ready;

uint32_t next_nonzero(uint32_t v) { return v + 1 ? v + 1 : 1; }

void reset_publication(const OpenXrReadyView& v) {
    s_ready.published = false;
    s_ready.submission_floor = v.submitted;
}

void adopt_request() {
    const LoadRequest& r = g_openxr_ready_load_request;
    if (!s_ready.load_expected || !r.sequence || r.execution_generation != s_ready.observed_execution ||
        r.sequence == s_ready.seen_sequence)
        return;
    s_ready.seen_sequence = r.sequence;
    s_ready.request_seen = true;
    s_ready.status_generation_at_request = r.status_generation;
    s_ready.slot = r.slot;
    s_ready.error = r.error;
    if (!r.error.empty()) {
        s_ready.done = true;
        s_ready.ok = false;
    }
}

void reset_load() {
    s_ready.load_expected = s_ready.load_configured;
    s_ready.request_seen = false;
    s_ready.done = !s_ready.load_expected;
    s_ready.ok = false;
    s_ready.seen_sequence = 0;
    s_ready.slot = s_ready.load_slot;
    s_ready.error.clear();
    adopt_request();
}

void publish(const OpenXrReadyView& v, bool ready, const std::string& error) {
    char line[2048];
    std::snprintf(line, sizeof line,
                  "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
                  "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,"
                  "\"empty\":%llu,\"failures\":%llu},\"savestate\":{%.511s}}\n",
                  ready ? 1 : 0, error.c_str(), (unsigned long long)v.frame, (unsigned long long)v.session_generation,
                  (unsigned long long)v.submitted_session_generation, v.running, v.tracking,
                  (unsigned long long)v.submitted, (unsigned long long)v.empty, (unsigned long long)v.failures,
                  v.savestate_json ? v.savestate_json : "");
    std::string why;
    if (psx_atomic_write_file(s_ready.path, line, &why)) {
        s_ready.published = true;
        return;
    }
    std::fprintf(stderr, "vexlan: cannot publish OpenXR startup receipt '%s': %s\n", s_ready.path.c_str(),
                 why.c_str());
    s_ready.retry_at_ms = v.now_ms + 1000;
}

}  // namespace

void openxr_ready_session_started(void) {
    g_openxr_ready_execution_generation = next_nonzero(g_openxr_ready_execution_generation);
}

void openxr_ready_record_load_request(int32_t slot, const char* error) {
    LoadRequest& r = g_openxr_ready_load_request;
    r.sequence = next_nonzero(r.sequence);
    r.execution_generation = g_openxr_ready_execution_generation;
    SavestateStatus st{};
    savestate_get_status(&st);
    r.status_generation = st.generation;
    r.slot = slot;
    r.error = error ? error : "";
}

int openxr_ready_configure(const char* path, const char* load_slot) {
    s_ready = ReadyState{};
    s_ready.configured = true;
    if (!path || !*path) return 0;
    struct stat info;
    errno = 0;
    const int found = ::stat(path, &info);
    if (found == 0 || errno != ENOENT) {
        std::fprintf(stderr, "vexlan: refusing %s OpenXR readiness path '%s'\n", found == 0 ? "existing" : "unreadable",
                     path);
        return 0;
    }
    s_ready.on = true;
    s_ready.path = path;
    if (load_slot && *load_slot) {
        s_ready.load_configured = true;
        char* end = nullptr;
        errno = 0;
        const long slot = std::strtol(load_slot, &end, 10);
        if (*end || errno || slot < 0 || slot > 11) openxr_ready_record_load_request(-1, "state_load_request_invalid");
        else s_ready.load_slot = int32_t(slot);
    }
    return 1;
}

void openxr_ready_step(const OpenXrReadyView& v) {
    if (!s_ready.on) return;
    if (s_ready.observed_execution != g_openxr_ready_execution_generation) {
        s_ready.observed_execution = g_openxr_ready_execution_generation;
        s_ready.observed_session = 0;
        reset_load();
        reset_publication(v);
    }
    adopt_request();
    if (v.session_generation && v.session_generation != s_ready.observed_session) {
        if (s_ready.observed_session) reset_load();
        s_ready.observed_session = v.session_generation;
        reset_publication(v);
    }
    const SavestateStatus& st = v.savestate;
    if (s_ready.load_expected && s_ready.request_seen && !s_ready.done && !st.pending &&
        st.generation > s_ready.status_generation_at_request && st.last_op == 1 &&
        int32_t(st.last_slot) == s_ready.slot) {
        s_ready.done = true;
        s_ready.ok = st.last_ok != 0;
        s_ready.submission_floor = v.submitted;
    }
    if (s_ready.published || v.now_ms < s_ready.retry_at_ms) return;
    if (s_ready.load_expected && s_ready.done && !s_ready.ok)
        return publish(v, false, s_ready.error.empty() ? "state_load_failed" : s_ready.error);
    const bool load_ready = !s_ready.load_expected || (s_ready.done && s_ready.ok);
    if (load_ready && v.session_generation && v.session_generation == v.submitted_session_generation && v.session &&
        v.running && v.submitted > s_ready.submission_floor)
        publish(v, true, "");
}

void openxr_ready_report_tick(uint64_t frame) {
    if (!s_ready.configured) openxr_ready_configure(std::getenv("PSX_OPENXR_READY_FILE"), std::getenv("PSX_LOAD_SLOT"));
    if (!s_ready.on) return;
    OpenXrReadyView v{};
    v.frame = frame;
    v.now_ms = psx_host_mono_ms();
    PsxOpenXrStats xr{};
    psx_openxr_stats(&xr);
    v.session_generation = xr.session_generation;
    v.submitted_session_generation = xr.submitted_session_generation;
    v.session = xr.enabled;
    v.running = xr.running;
    v.tracking = xr.tracking;
    v.submitted = xr.submitted;
    v.empty = xr.empty;
    v.failures = xr.failures;
    savestate_get_status(&v.savestate);
    char json[512];
    savestate_status_json(json, sizeof json);
    v.savestate_json = json;
    openxr_ready_step(v);
}

void openxr_ready_reset(void) {
    s_ready = ReadyState{};
    g_openxr_ready_load_request = LoadRequest{};
}
