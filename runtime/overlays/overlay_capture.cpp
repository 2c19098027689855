// Overlay capture: the interpreter's evidence bitmaps turned into capture windows, written atomically with a
// content-addressed history, the per-frame autocapture, preservation of code a CD-ROM DMA is about to overwrite, and
// the table of raw CD-ROM DMA blocks.
#include "runtime/overlays/overlay_capture.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/mono_clock.h"
#include "runtime/overlays/code_provider.h"
#include "base/crc32.h"
#include "base/json_escape.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/bus/memory.h"
#include "runtime/overlays/overlay_loader.h"

extern "C" {
extern uint64_t s_frame_count;
extern uint32_t g_overlay_region_floor;
int cdrom_load_in_progress(void);
// The cache-check hook of the shard cache: a raw DMA block changed (nothing to do in this system).
__attribute__((weak)) void overlay_loader_check_cache(uint32_t, uint32_t) {}
}

namespace {

constexpr uint32_t kWordBitmapWords = DIRTY_RAM_EXEC_PC_WORDS;
constexpr size_t kWordBitmapBytes = kWordBitmapWords * sizeof(uint32_t);
constexpr uint32_t kDmaTableCap = 4096;
constexpr size_t kPathCap = 768;
constexpr uint32_t kSplitPage = 16;
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull, kFnvPrime = 0x100000001B3ull;

uint64_t (*s_now_ms)(void) = mono_clock_ms;

struct DmaBlock {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

struct CaptureSnapshot {
    std::vector<uint8_t> ram;
    std::vector<uint32_t> dispatch, seg, exec;  // dispatcher-entry, three segment planes, executed words
    std::vector<uint32_t> pages;                // executed-page set of this capture
    uint64_t sequence = 0;
    uint64_t signature = 0;
    uint32_t attempts = 0;
    uint64_t retry_frame = 0;
};
using SnapshotPtr = std::unique_ptr<CaptureSnapshot>;

std::atomic<uint64_t> s_sequence{0};

struct Capture {
    bool enabled = false;
    bool active = false;
    bool set_up = false;
    std::string path = "overlay_captures.json";
    std::mutex commit;
    uint64_t latest_committed = 0;
    std::vector<DmaBlock> dma;
} s_cap;

struct Preserve {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<SnapshotPtr> queue;
    bool stop = false;
    std::thread thread;
} s_pres;

struct History {
    std::mutex lock;  // the history sequence, the last signature and the addendum file
    bool enabled = false;
    std::string persist_dir, game = "UNKNOWN", session, addendum;
    uint32_t sequence = 0;
    uint64_t last_signature = 0;
    bool recorded = false;
} s_hist;

struct Autocapture {
    bool enabled = false;
    std::atomic<int> write_state{0};  // 0 idle, 1 writing, 2 written, waiting to be joined
    SnapshotPtr job;
    std::thread writer;
    bool job_waiting = false;  // the job failed and waits for its retry frame
    int gate = 0;
    bool sampled = false;
    uint64_t sample_frame = 0, sample_ms = 0, sample_dispatches = 0, sample_insns = 0;
    uint64_t delta_dispatches = 0, delta_insns = 0;
    uint64_t next_frame = 0, next_ms = 0;
    bool pending = false;
    uint64_t pending_signature = 0, pending_frame = 0;
    uint32_t pending_attempts = 0;
    uint32_t triggers = 0, futile = 0, backoff = 1;
    bool requested = false;
    uint64_t last_signature = 0;
    int32_t last_registered = -1;
} s_auto;

// ---- Evidence ----

uint32_t ram_offset(uint32_t address) { return address & g_psx_ram_mask & 0x7FFFFFu; }
bool bit(const uint32_t* map, uint32_t offset) { return (map[offset >> 7] >> ((offset >> 2) & 31)) & 1u; }
bool page_bit(const std::vector<uint32_t>& pages, uint32_t page) {
    return page / 32 < pages.size() && ((pages[page / 32] >> (page & 31)) & 1u);
}

bool page_executed(uint32_t page) {
    const uint32_t* words = g_dirty_ram_exec_pc_bitmap + page * 32;  // 1024 word bits per 4 KiB page
    for (int i = 0; i < 32; i++)
        if (words[i]) return true;
    return false;
}

// Pages of [start, end) with at least one executed word, into the snapshot's page set.
void mark_pages(std::vector<uint32_t>& pages, uint32_t start, uint32_t end) {
    end = std::min(end, g_psx_ram_size);
    if (end <= start) return;
    for (uint32_t page = start >> 12; page <= (end - 1) >> 12; page++)
        if (page / 32 < pages.size() && page_executed(page)) pages[page / 32] |= 1u << (page & 31);
}

SnapshotPtr build_snapshot(uint32_t start, uint32_t end, bool extend) {
    SnapshotPtr s(new (std::nothrow) CaptureSnapshot);
    if (!s || !g_psx_ram) return nullptr;
    try {
        s->ram.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
        s->dispatch.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + kWordBitmapWords);
        s->seg.assign(g_dirty_ram_dispatch_seg_bitmap, g_dirty_ram_dispatch_seg_bitmap + 3 * kWordBitmapWords);
        s->exec.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + kWordBitmapWords);
        s->pages.assign(dirty_ram_get_bitmap_word_count(), 0u);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (extend) {
        if (start >= 4096) start -= 4096;
        end = end + 4096 <= g_psx_ram_size ? end + 4096 : g_psx_ram_size;
    }
    mark_pages(s->pages, start, end);
    s->sequence = s_sequence.fetch_add(1) + 1;
    return s;
}

void clear_evidence(uint32_t first_page, uint32_t last_page) {
    for (uint32_t page = first_page; page <= last_page && page < 2048; page++) {
        const size_t at = size_t{page} * 32;
        std::memset(g_dirty_ram_exec_pc_bitmap + at, 0, 128);
        std::memset(g_dirty_ram_dispatch_pc_bitmap + at, 0, 128);
        for (int plane = 0; plane < 3; plane++)
            std::memset(g_dirty_ram_dispatch_seg_bitmap + plane * kWordBitmapWords + at, 0, 128);
        g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
    }
    dirty_ram_store_slow_refresh();
}

void clear_all_evidence() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, kWordBitmapBytes);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, kWordBitmapBytes);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, 3 * kWordBitmapBytes);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    dirty_ram_store_slow_refresh();
}

// ---- The capture file ----

void base64(std::string& out, const uint8_t* p, size_t n) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t{p[i]} << 16 | uint32_t{p[i + 1]} << 8 | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < n) {
        const uint32_t v = uint32_t{p[i]} << 16 | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0u);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

void pc_list(std::string& out, const uint32_t* map, uint32_t lo, uint32_t hi, uint32_t or_bits,
             const uint32_t* also = nullptr) {
    out += '[';
    bool first = true;
    for (uint32_t a = lo; a < hi; a += 4) {
        if (!bit(map, a) || (also && !bit(also, a))) continue;
        char buf[16];
        std::snprintf(buf, sizeof buf, "\"0x%08X\"", a | or_bits);
        if (!first) out += ", ";
        out += buf;
        first = false;
    }
    out += ']';
}

void window_object(std::string& out, const CaptureSnapshot& s, uint32_t lo, uint32_t hi) {
    const uint32_t size = (uint32_t)s.ram.size();
    const uint32_t guard = hi + 4 <= size ? 4u : 0u;
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\n    \"schema\": \"vexlan overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                  "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                  ram_offset(lo) | 0x80000000u, hi - lo + guard, (hi - lo + guard) % 256);
    out += head;
    base64(out, s.ram.data() + lo, hi - lo + guard);
    out += "\",\n    \"executed_pcs\": ";
    pc_list(out, s.exec.data(), lo, hi, 0x80000000u);
    out += ",\n    \"dispatch_entry_pcs\": ";
    pc_list(out, s.dispatch.data(), lo, hi, 0x80000000u);
    out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
    pc_list(out, s.dispatch.data(), lo, hi, 0u, s.seg.data());
    out += ", \"kseg0\": ";
    pc_list(out, s.dispatch.data(), lo, hi, 0x80000000u, s.seg.data() + kWordBitmapWords);
    out += ", \"kseg1\": ";
    pc_list(out, s.dispatch.data(), lo, hi, 0xA0000000u, s.seg.data() + 2 * kWordBitmapWords);
    out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
    pc_list(out, s.dispatch.data(), lo, hi, 0x80000000u);
    out += "\n}";
}

bool window_has_evidence(const CaptureSnapshot& s, uint32_t lo, uint32_t hi) {
    for (uint32_t a = lo; a < hi; a += 128)
        if (s.exec[a >> 7] || s.dispatch[a >> 7]) return true;
    return false;
}

std::string capture_json(const CaptureSnapshot& s) {
    std::string out = "[\n";
    const uint32_t pages = std::min<uint32_t>((uint32_t)s.pages.size() * 32, (uint32_t)(s.ram.size() >> 12));
    const uint32_t floor_page = g_overlay_region_floor >> 12;
    bool first = true;
    for (uint32_t page = 0; page < pages;) {
        if (!page_bit(s.pages, page)) {
            page++;
            continue;
        }
        uint32_t end = page + 1;
        while (end < pages && page_bit(s.pages, end) && end != kSplitPage && end != floor_page) end++;
        const uint32_t lo = page << 12, hi = end << 12;
        if (window_has_evidence(s, lo, hi)) {
            if (!first) out += ",\n";
            window_object(out, s, lo, hi);
            first = false;
        }
        page = end;
    }
    out += "\n]\n";
    return out;
}

bool write_synced(const std::string& path, const void* data, size_t n) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    while (n > 0 && ok) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) p += w, n -= (size_t)w;
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool read_file(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool copy_synced(const std::string& from, const std::string& tmp, const std::string& to) {
    std::string bytes;
    if (!read_file(from, &bytes) || !write_synced(tmp, bytes.data(), bytes.size()) ||
        std::rename(tmp.c_str(), to.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

std::string without_whitespace(const std::string& json) {
    std::string out;
    bool in_string = false, escaped = false;
    for (char c : json) {
        if (in_string) {
            out += c;
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            out += c;
        }
    }
    return out;
}

bool append_line(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string text;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text += '\n';
    }
    text += line + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == (ssize_t)text.size() && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

void record_history(const std::string& history_file, uint64_t signature, const char* reason) {
    std::lock_guard<std::mutex> hold(s_hist.lock);
    if (!s_hist.enabled || (s_hist.recorded && s_hist.last_signature == signature)) return;
    const uint32_t sequence = ++s_hist.sequence;
    char head[512];
    std::string snapshot;
    if (!s_hist.persist_dir.empty()) {
        char name[1024];
        std::snprintf(name, sizeof name, "%s/%s_%s_%04u_%016llX.json", s_hist.persist_dir.c_str(),
                      s_hist.game.c_str(), s_hist.session.c_str(), sequence, (unsigned long long)signature);
        char tmp[1100];
        std::snprintf(tmp, sizeof tmp, "%s.tmp-p%d", name, (int)getpid());
        if (copy_synced(history_file, tmp, name)) snapshot = name;
        else std::fprintf(stderr, "vexlan: failed to persist overlay capture snapshot %s\n", name);
    }
    std::string line;
    const char* schema = snapshot.empty() ? "v1" : "v2";
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"vexlan overlay capture addendum %s\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,"
                  "\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
                  schema, s_hist.game.c_str(), s_hist.session.c_str(), sequence, reason, (unsigned long long)signature);
    line = head;
    if (!snapshot.empty()) {
        line += "\"snapshot\":" + json_quoted(snapshot) + "}";
    } else {
        std::string captures;
        if (!read_file(history_file, &captures)) captures = "[]";
        line += "\"captures\":" + without_whitespace(captures) + "}";
    }
    if (!append_line(s_hist.addendum, line)) {
        std::fprintf(stderr, "vexlan: failed to append overlay capture history %s\n", s_hist.addendum.c_str());
        return;
    }
    // A persist copy that failed falls back to a v1 line that does not count as recorded.
    if (!s_hist.persist_dir.empty() && snapshot.empty()) return;
    s_hist.recorded = true;
    s_hist.last_signature = signature;
}

// The history name for a signature: an identical file, or the first free name. False when the directory is unusable.
bool history_name(const std::string& dir, uint64_t signature, const std::string& bytes, std::string* name,
                  bool* identical) {
    for (uint32_t n = 0; n < 100000; n++) {
        char buf[64];
        if (n == 0) std::snprintf(buf, sizeof buf, "/%016llX.json", (unsigned long long)signature);
        else std::snprintf(buf, sizeof buf, "/%016llX-%u.json", (unsigned long long)signature, n);
        *name = dir + buf;
        std::string there;
        struct stat st;
        if (::stat(name->c_str(), &st) != 0) {
            *identical = false;
            return true;
        }
        if (read_file(*name, &there) && there == bytes) {
            *identical = true;
            return true;
        }
    }
    return false;
}

// Writes the snapshot, commits it as the latest capture (unless a newer one is in place) and into the history.
// The signature, or 0 on failure.
uint64_t commit_snapshot(CaptureSnapshot& s, const char* reason) {
    std::string path;
    {
        std::lock_guard<std::mutex> hold(s_cap.commit);
        path = s_cap.path;
    }
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lu.%llu.tmp", (unsigned long)getpid(), (unsigned long long)s.sequence);
    const std::string tmp = path + suffix;
    const std::string json = capture_json(s);
    if (!write_synced(tmp, json.data(), json.size())) {
        std::remove(tmp.c_str());
        return 0;
    }
    const uint64_t signature = overlay_capture_file_signature(tmp.c_str());
    if (signature == 0) {
        std::remove(tmp.c_str());
        return 0;
    }
    bool history_ok = false;
    std::string history_file;
    {
        std::lock_guard<std::mutex> hold(s_cap.commit);
        const std::string dir = path + ".d";
        ::mkdir(dir.c_str(), 0755);
        bool identical = false;
        if (history_name(dir, signature, json, &history_file, &identical)) {
            history_ok = identical || copy_synced(tmp, history_file + suffix, history_file);
        }
        if (!history_ok)
            std::fprintf(stderr, "vexlan: ERROR: additive capture history write failed: %s\n", history_file.c_str());
        if (s.sequence < s_cap.latest_committed) {
            std::remove(tmp.c_str());
        } else if (std::rename(tmp.c_str(), path.c_str()) != 0) {
            std::remove(tmp.c_str());
            std::fprintf(stderr, "vexlan: ERROR: latest capture write failed: %s\n", path.c_str());
        } else {
            s_cap.latest_committed = s.sequence;
        }
    }
    if (!history_ok) return 0;
    record_history(history_file, signature, reason);
    s.signature = signature;
    return signature;
}

// ---- Writer threads ----

void lower_priority(const char* name) {
    char short_name[16];
    std::snprintf(short_name, sizeof short_name, "%.*s", int(sizeof short_name - 1), name);  // thread names hold 15 characters
    pthread_setname_np(pthread_self(), short_name);
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
}

void preserve_main() {
    lower_priority("overlay-preserve-write");
    std::unique_lock<std::mutex> hold(s_pres.lock);
    for (;;) {
        s_pres.wake.wait(hold, [] { return !s_pres.queue.empty() || s_pres.stop; });
        if (s_pres.queue.empty()) return;
        SnapshotPtr s = std::move(s_pres.queue.front());
        s_pres.queue.pop_front();
        hold.unlock();
        const bool ok = commit_snapshot(*s, "preserve-outgoing") != 0;
        hold.lock();
        if (ok) continue;
        s->attempts++;
        if (s_pres.stop && s->attempts >= 5) {
            std::fprintf(stderr, "vexlan: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            continue;
        }
        const uint32_t attempts = s->attempts;
        s_pres.queue.push_back(std::move(s));
        hold.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(attempts >= 4 ? 1000 : 100 * attempts));
        hold.lock();
    }
}

bool start_preserve_writer() {
    std::lock_guard<std::mutex> hold(s_pres.lock);
    if (s_pres.thread.joinable()) return true;
    s_pres.stop = false;
    try {
        s_pres.thread = std::thread(preserve_main);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool queue_preserve(SnapshotPtr& s) {
    if (!start_preserve_writer()) return false;
    std::lock_guard<std::mutex> hold(s_pres.lock);
    try {
        s_pres.queue.push_back(std::move(s));
    } catch (const std::bad_alloc&) {
        return false;
    }
    s_pres.wake.notify_one();
    return true;
}

bool start_autocapture_writer() {
    s_auto.write_state.store(1);
    try {
        s_auto.writer = std::thread([] {
            lower_priority("overlay-capture-write");
            commit_snapshot(*s_auto.job, "autocap");
            s_auto.write_state.store(2);
        });
    } catch (const std::system_error&) {
        s_auto.write_state.store(0);
        return false;
    }
    return true;
}

void schedule_job_retry() {
    s_auto.job->attempts++;
    s_auto.job->retry_frame = s_frame_count + std::min<uint64_t>(6ull * s_auto.job->attempts, 60);
    s_auto.job_waiting = true;
}

// ---- Autocapture's compile request ----

bool compiler_busy() {
    const PSXCodeProvider* p = code_provider_active();
    return p && p->busy && p->busy();
}

void try_compile_request() {
    if (!s_auto.pending || s_frame_count < s_auto.pending_frame || compiler_busy()) return;
    const int32_t registered = overlay_loader_registered_count();
    if (s_auto.requested && s_auto.pending_signature == s_auto.last_signature && registered == s_auto.last_registered) {
        s_auto.futile++;
        if (s_auto.backoff <= 63) s_auto.backoff *= 2;
        s_auto.next_frame = s_frame_count + 300ull * s_auto.backoff;
        s_auto.next_ms = s_now_ms() + 5000ull * s_auto.backoff;
        s_auto.pending = false;
        return;
    }
    const PSXCodeProvider* p = code_provider_active();
    if (p && p->request && p->request()) {
        s_auto.triggers++;
        s_auto.backoff = 1;
        s_auto.requested = true;
        s_auto.last_signature = s_auto.pending_signature;
        s_auto.last_registered = registered;
        s_auto.pending = false;
        return;
    }
    s_auto.pending_attempts++;
    s_auto.pending_frame = s_frame_count + std::min<uint64_t>(6ull * s_auto.pending_attempts, 60);
}

void ensure_set_up() {
    if (!s_cap.set_up) overlay_capture_set_path(nullptr);
}

std::string sanitized_game(const char* id) {
    std::string out;
    for (const char* p = id ? id : ""; *p; p++)
        out += (std::isalnum((unsigned char)*p) || *p == '-') ? *p : '_';
    return out.empty() ? "UNKNOWN" : out.substr(0, 63);
}

}  // namespace

extern "C" {

uint64_t overlay_capture_file_signature(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    uint64_t h = kFnvBasis;
    std::vector<unsigned char> buf(65536);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        for (size_t i = 0; i < n; i++) h = (h ^ buf[i]) * kFnvPrime;
    const bool bad = std::ferror(f);
    std::fclose(f);
    return bad ? 0 : h;
}

void overlay_capture_set_clock(uint64_t (*now_ms)(void)) { s_now_ms = now_ms ? now_ms : mono_clock_ms; }

int32_t overlay_capture_set_path(const char* path) {
    const size_t n = path ? std::strlen(path) : 0;
    if (n >= kPathCap) {
        std::fprintf(stderr, "vexlan: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(s_cap.commit);
        s_cap.path = n ? path : "overlay_captures.json";
        s_cap.set_up = true;
    }
    start_preserve_writer();
    return 1;
}

int32_t overlay_capture_init(const char* directory) {
    const std::string path = std::string(directory && *directory ? directory : ".") + "/overlay_captures.json";
    return overlay_capture_set_path(path.c_str());
}
int32_t overlay_capture_set_out_dir(const char* directory) { return overlay_capture_init(directory); }

void overlay_capture_set_enabled(int32_t flag) { s_cap.enabled = flag != 0; }
void overlay_autocapture_set_enabled(int32_t flag) { s_auto.enabled = flag != 0; }
int32_t overlay_capture_is_active(void) { return s_cap.active; }
const char* overlay_capture_path(void) { return s_cap.path.c_str(); }

void overlay_capture_configure_history(int32_t enabled, const char* persist_dir, const char* game_id) {
    std::lock_guard<std::mutex> hold(s_hist.lock);
    s_hist.enabled = enabled != 0;
    s_hist.persist_dir = persist_dir ? std::string(persist_dir).substr(0, 599) : std::string();
    s_hist.game = sanitized_game(game_id);
    s_hist.sequence = 0;
    s_hist.recorded = false;
    s_hist.last_signature = 0;
    const size_t slash = s_cap.path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : s_cap.path.substr(0, std::min<size_t>(slash, 511));
    s_hist.addendum = dir + "/overlay_captures.addendum.jsonl";
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    char session[64];
    std::snprintf(session, sizeof session, "%s-p%d", stamp, (int)getpid());
    s_hist.session = session;
    if (s_hist.enabled)
        std::printf("vexlan: durable overlay capture history enabled (%s%s%s)\n", s_hist.addendum.c_str(),
                    s_hist.persist_dir.empty() ? "" : "; immutable dir=", s_hist.persist_dir.c_str());
}

void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes) {
    if (!s_cap.enabled || length == 0 || !bytes) return;
    if (!fntrace_is_game_started()) return;
    s_cap.active = true;
    for (DmaBlock& b : s_cap.dma) {
        if (b.address != address) continue;
        if (b.bytes.size() == length && std::memcmp(b.bytes.data(), bytes, length) == 0) return;
        try {
            b.bytes.assign(bytes, bytes + length);
        } catch (const std::bad_alloc&) {
            return;
        }
        overlay_loader_check_cache(address, length);
        return;
    }
    if (s_cap.dma.size() >= kDmaTableCap) return;
    try {
        s_cap.dma.push_back(DmaBlock{address, std::vector<uint8_t>(bytes, bytes + length)});
    } catch (const std::bad_alloc&) {
        return;
    }
    overlay_loader_check_cache(address, length);
}

void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    if (!s_cap.enabled || !s_cap.active || length == 0 || !g_psx_ram) return;
    const uint32_t offset = ram_offset(address);
    if (offset >= g_psx_ram_size) return;
    uint32_t end = offset + length;
    if (end < offset || end > g_psx_ram_size) end = g_psx_ram_size;
    const uint32_t first = offset >> 12, last = (end - 1) >> 12;
    bool executed = false;
    for (uint32_t page = first; page <= last && !executed; page++) executed = page_executed(page);
    if (!executed) return;
    ensure_set_up();
    SnapshotPtr s = build_snapshot(first << 12, (last + 1) << 12, true);
    if (!s || !queue_preserve(s)) {
        // A snapshot that could not be queued is still ours: write it here.
        if (!s || commit_snapshot(*s, "preserve-sync-fallback") == 0)
            std::fprintf(stderr, "vexlan: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    clear_evidence(first, last);
}

void overlay_capture_write_json(void) {
    if (!s_cap.active) return;
    ensure_set_up();
    SnapshotPtr s = build_snapshot(0, g_psx_ram_size, false);
    if (s) commit_snapshot(*s, "shutdown-or-manual");
}

void overlay_autocapture_tick(void) {
    if (s_auto.write_state.load() == 2) {
        s_auto.gate = 1;
        s_auto.writer.join();
        s_auto.write_state.store(0);
        if (s_auto.job->signature != 0) {
            s_auto.pending = true;
            s_auto.pending_signature = s_auto.job->signature;
            s_auto.pending_frame = s_frame_count;
            s_auto.pending_attempts = 0;
            s_auto.job.reset();
            try_compile_request();
        } else {
            schedule_job_retry();
        }
        return;
    }
    if (s_auto.job_waiting) {
        s_auto.gate = 2;
        if (s_auto.write_state.load() == 0 && s_frame_count >= s_auto.job->retry_frame) {
            s_auto.job_waiting = false;
            if (!start_autocapture_writer()) schedule_job_retry();
        }
        return;
    }
    if (s_auto.pending) {
        s_auto.gate = 3;
        try_compile_request();
        return;
    }
    if (!s_auto.enabled || !s_cap.active) {
        s_auto.gate = 4;
        return;
    }
    if (s_auto.write_state.load() != 0) {
        s_auto.gate = 5;
        return;
    }
    const uint64_t now = s_now_ms();
    if (s_auto.sampled && s_frame_count - s_auto.sample_frame < 120 && now - s_auto.sample_ms <= 2000) {
        s_auto.gate = 6;
        return;
    }
    s_auto.gate = 0;
    s_auto.delta_dispatches = g_dirty_window_dispatches - s_auto.sample_dispatches;
    s_auto.delta_insns = g_dirty_ram_insns_run - s_auto.sample_insns;
    s_auto.sample_frame = s_frame_count;
    s_auto.sample_ms = now;
    s_auto.sample_dispatches = g_dirty_window_dispatches;
    s_auto.sample_insns = g_dirty_ram_insns_run;
    s_auto.sampled = true;
    if (!(s_auto.delta_dispatches > 127 || s_auto.delta_insns >= 100000)) return;
    if (cdrom_load_in_progress() || compiler_busy()) return;
    if (s_frame_count < s_auto.next_frame && now < s_auto.next_ms) return;
    s_auto.next_frame = s_frame_count + 300;
    s_auto.next_ms = now + 5000;
    ensure_set_up();
    s_auto.job = build_snapshot(0, g_psx_ram_size, false);
    if (!s_auto.job) return;
    if (start_autocapture_writer()) clear_all_evidence();
    else s_auto.job.reset();
}

void overlay_autocapture_shutdown(void) {
    if (s_auto.write_state.load() != 0 && s_auto.writer.joinable()) {
        s_auto.writer.join();
        s_auto.job.reset();
        s_auto.job_waiting = false;
    }
    s_auto.write_state.store(0);
}

void overlay_capture_wait_pending(void) {
    if (s_auto.job_waiting && s_auto.job) {
        s_auto.job_waiting = false;
        if (s_auto.job->signature == 0) {
            s_auto.job->attempts = 0;
            if (!queue_preserve(s_auto.job))
                std::fprintf(stderr, "vexlan: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
        }
        s_auto.job.reset();
    }
    std::thread writer;
    {
        std::lock_guard<std::mutex> hold(s_pres.lock);
        s_pres.stop = true;
        s_pres.wake.notify_all();
        writer = std::move(s_pres.thread);
    }
    if (writer.joinable()) writer.join();
}

uint32_t overlay_capture_count(void) { return (uint32_t)s_cap.dma.size(); }

uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size) {
    std::vector<uint8_t> buf;
    try {
        buf.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const DmaBlock& b : s_cap.dma) {
        if (b.address < address || b.address - address >= size) continue;
        const uint32_t at = b.address - address;
        const size_t n = std::min<size_t>(b.bytes.size(), size - at);
        std::memcpy(buf.data() + at, b.bytes.data(), n);
    }
    return crc32_compute(buf.data(), buf.size());
}

void overlay_autocapture_get_status(int32_t* enabled, uint32_t* triggers, uint64_t* last_pressure) {
    if (enabled) *enabled = s_auto.enabled;
    if (triggers) *triggers = s_auto.triggers;
    if (last_pressure) *last_pressure = s_auto.delta_dispatches;
}
uint64_t overlay_autocapture_last_insns_delta(void) { return s_auto.delta_insns; }
void overlay_autocapture_get_futility(uint32_t* backoff_mult, uint32_t* futile_skips) {
    if (backoff_mult) *backoff_mult = s_auto.backoff;
    if (futile_skips) *futile_skips = s_auto.futile;
}
uint64_t overlay_autocapture_ms_since_sample(void) { return s_auto.sampled ? s_now_ms() - s_auto.sample_ms : 0; }
void overlay_autocapture_get_gates(int32_t* capture_active, int32_t* write_state, int32_t* write_job_pending,
                                   uint32_t* write_job_attempts, int32_t* provider_pending,
                                   uint32_t* provider_attempts) {
    if (capture_active) *capture_active = s_cap.active;
    if (write_state) *write_state = s_auto.write_state.load();
    if (write_job_pending) *write_job_pending = s_auto.job_waiting;
    if (write_job_attempts) *write_job_attempts = s_auto.job ? s_auto.job->attempts : 0;
    if (provider_pending) *provider_pending = s_auto.pending;
    if (provider_attempts) *provider_attempts = s_auto.pending_attempts;
}
const char* overlay_autocapture_gate_name(void) {
    static const char* const kNames[] = {"none", "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    return s_auto.gate >= 0 && s_auto.gate < 7 ? kNames[s_auto.gate] : "none";
}

}  // extern "C"
