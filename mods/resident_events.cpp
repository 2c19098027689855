// The resident packs' event ring: title code notes each read it served from a pack (or let through to the disc), and
// the debug server reports the newest events of a frame range. Plain memory on the emulation thread, never reset.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "mods/resident_pack.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kEventRing = 8192;

struct ResidentEvent {
    uint64_t seq, frame, cycle;
    const char* op;  // a literal: never copied
    int32_t file;
    uint32_t lba, bytes, served;
};

ResidentEvent g_events[kEventRing];
uint64_t g_event_total;

}  // namespace

namespace VexlanV4::resident {

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace VexlanV4::resident

extern "C" {

void psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served) {
    const uint64_t n = g_event_total++;
    g_events[n % kEventRing] =
        ResidentEvent{n, s_frame_count, psx_get_cycle_count(), op ? op : "?", file, lba, bytes, served ? 1u : 0u};
}

int psx_resident_events_json(char* buffer, int size, uint64_t frame_lo, uint64_t frame_hi, uint32_t count) {
    const uint64_t total = g_event_total;
    const uint64_t walk = total < kEventRing ? total : kEventRing;
    // Newest first until count are chosen; printed oldest first.
    std::vector<uint64_t> chosen;
    for (uint64_t back = 1; back <= walk && chosen.size() < count; back++) {
        const ResidentEvent& e = g_events[(total - back) % kEventRing];
        if (e.frame >= frame_lo && e.frame <= frame_hi) chosen.push_back(total - back);
    }
    char head[96];
    std::snprintf(head, sizeof head, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", (unsigned long long)total,
                  kEventRing);
    std::string text = head;
    for (size_t i = chosen.size(); i-- > 0;) {
        const ResidentEvent& e = g_events[chosen[i] % kEventRing];
        char rest[128];
        std::snprintf(rest, sizeof rest, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", e.file, e.lba,
                      e.bytes, e.served, i ? "," : "");
        text += "{\"seq\":" + std::to_string(e.seq) + ",\"frame\":" + std::to_string(e.frame) +
                ",\"cycle\":" + std::to_string(e.cycle) + ",\"op\":" + VexlanV4::resident::json_string(e.op) + rest;
    }
    text += "]}";
    if (!buffer || size <= 0 || text.size() >= size_t(size)) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

}  // extern "C"
