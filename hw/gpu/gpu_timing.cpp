// How long the GPU takes to draw what it receives, in guest cycles, and the queue of received commands that GPUSTAT's
// ready bits report: a fill, copy or primitive occupies the GPU for a time from the pixels it covers (clipped to the
// drawing area) at the console's fill rates; commands received meanwhile wait behind it. The words of a CPU-to-VRAM
// transfer pass through the command FIFO one at a time: each is written to VRAM once it has arrived and the words
// before it are written, so the GPU is ready for a command again when the FIFO has drained, and ready for a DMA block
// (GPUSTAT bit 28) once the last word received has left the FIFO. A command's words leave the FIFO when the GPU starts
// on it, so they wait while anything received before them is drawn; the FIFO is full (bit 25 in the FIFO direction)
// while its 16 words have all arrived and none has left. The drawing itself happens at once; only the time is
// modelled.
#include <algorithm>
#include <cstdlib>

#include "hw/gpu/gpu_internal.h"
#include "runtime/psx_cycles.h"

namespace {

GpuState& g = g_gpu;

// Guest cycles per 1024 pixels, measured on the console with full-screen primitives.
constexpr uint64_t kFillRate = 85;           // GP0(02h), 16-pixel spans
constexpr uint64_t kOpaqueRate = 544;        // untextured rectangle
constexpr uint64_t kBlendRate = 818;         // untextured rectangle, semi-transparent (reads the frame buffer back)
constexpr uint64_t kPolygonExtra = 9;        // polygons: the edge walk on top of the rectangle's rate
constexpr uint64_t kClippedRate = 14;        // polygons: the part outside the drawing area is still walked
constexpr uint64_t kTexturedRate = 1082;     // 4- and 8-bit texture pages, blended or not
constexpr uint64_t kDirectTextureRate = 2860;  // 15-bit texture pages
constexpr uint64_t kCopyRate = 1370;         // GP0(80h), read and write per pixel
constexpr uint64_t kCommandCycles = 2;       // taking the command off the FIFO
// GP0(A0h): a word of pixels out of the FIFO into VRAM, in 1/32 cycles, fitted to which of the console's chopped and
// block transfers leave the GPU busy. DMA brings a word a cycle, so a long burst leaves words behind in the FIFO when
// the channel finishes; short windows with CPU time between them do not.
constexpr uint64_t kUploadWord32 = 34;

// While a DMA transfer hands its words over (all at once, at its start), when each reaches the FIFO: bursts of
// `burst` words a cycle apart, one every `period` cycles, from `start`. Outside a transfer a word arrives now.
struct DmaPacing {
    uint64_t start;
    uint32_t burst, period, index;
};
DmaPacing s_pacing;

uint64_t now() { return psx_cycle_count_now(); }
// Snapshots hold the times left from the committed count, the clock a snapshot restores (an open batch is not saved).

// Adds [from, until) to the full spans: those already over go, overlapping ones join; with no room for another the
// last one stretches over the gap to it (the FIFO reads full a little longer than it is).
void add_full_span(uint64_t from, uint64_t until) {
    const uint32_t last = g.fifo_full_spans - 1;
    if (g.fifo_full_spans && g.fifo_full_from[last] <= from && from <= g.fifo_full_until[last]) {
        g.fifo_full_until[last] = std::max(g.fifo_full_until[last], until);  // the span running on, as it mostly is
        return;
    }
    const uint64_t t = now();
    uint64_t span_from[GPU_FIFO_FULL_SPANS + 1], span_until[GPU_FIFO_FULL_SPANS + 1];
    uint32_t n = 0;
    bool placed = false;
    const auto put = [&](uint64_t f, uint64_t u) {
        if (n && f <= span_until[n - 1]) {
            span_until[n - 1] = std::max(span_until[n - 1], u);
        } else if (n == GPU_FIFO_FULL_SPANS) {
            span_until[n - 1] = std::max(span_until[n - 1], u);
        } else {
            span_from[n] = f;
            span_until[n++] = u;
        }
    };
    for (uint32_t i = 0; i < g.fifo_full_spans; i++) {
        if (g.fifo_full_until[i] <= t) continue;
        if (!placed && from < g.fifo_full_from[i]) put(from, until), placed = true;
        put(g.fifo_full_from[i], g.fifo_full_until[i]);
    }
    if (!placed) put(from, until);
    for (uint32_t i = 0; i < n; i++) g.fifo_full_from[i] = span_from[i], g.fifo_full_until[i] = span_until[i];
    g.fifo_full_spans = n;
}

// The span the last 16 words make full: from when the last of them has arrived until the first of them leaves.
void last_words_span(uint64_t* from, uint64_t* until) {
    *from = 0;
    *until = ~0ull;
    for (uint32_t i = 0; i < GPU_FIFO_WORDS; i++) {
        *from = std::max(*from, g.fifo_arrival[i]);
        *until = std::min(*until, g.fifo_leave[i]);
    }
}

void fifo_note(uint64_t arrival, uint64_t leave) {
    g.fifo_arrival[g.fifo_next] = arrival;
    g.fifo_leave[g.fifo_next] = leave;
    g.fifo_next = (g.fifo_next + 1) % GPU_FIFO_WORDS;
}

// Keeps the span the last 16 words make. A word that arrives as it is noted needs it kept only when words handed over
// ahead of their arrival follow it: until then the words after it leave no sooner and the last 16 tell. A word handed
// over so keeps the span it completes, as the words after it may push it out of the last 16 before the time comes.
void keep_last_words_span() {
    uint64_t from, until;
    last_words_span(&from, &until);
    if (from < until) add_full_span(from, until);
}

// Pixels of [x0, x1) x [y0, y1) inside the drawing area.
uint64_t clipped_area(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t left = std::max<int64_t>(x0, g.draw_area_left), right = std::min<int64_t>(x1, g.draw_area_right + 1);
    const int64_t top = std::max<int64_t>(y0, g.draw_area_top), bottom = std::min<int64_t>(y1, g.draw_area_bottom + 1);
    return (right > left && bottom > top) ? uint64_t(right - left) * uint64_t(bottom - top) : 0;
}

uint64_t rate_for(bool textured, bool blended, uint32_t page_colours, bool polygon = false) {
    if (textured) return page_colours >= 2 ? kDirectTextureRate : kTexturedRate;
    return (blended ? kBlendRate : kOpaqueRate) + (polygon ? kPolygonExtra : 0);
}

int64_t twice_triangle_area(const int* x, const int* y, int a, int b, int c) {
    return std::llabs(int64_t(x[b] - x[a]) * (y[c] - y[a]) - int64_t(x[c] - x[a]) * (y[b] - y[a]));
}

// A polygon's pixels: its area, scaled by the share of its bounding box inside the drawing area; the rest of its area
// costs a little too.
uint64_t polygon_cost(uint8_t opcode) {
    const bool textured = opcode & 0x04, gouraud = opcode & 0x10, quad = opcode & 0x08;
    const int count = quad ? 4 : 3, stride = 1 + int(textured) + int(gouraud);
    int x[4], y[4];
    for (int n = 0; n < count; ++n) {
        parse_vertex(g.gp0_cmd_buf[1 + stride * n], &x[n], &y[n]);
        x[n] += g.draw_offset_x;
        y[n] += g.draw_offset_y;
    }
    int64_t twice = twice_triangle_area(x, y, 0, 1, 2) + (quad ? twice_triangle_area(x, y, 1, 2, 3) : 0);
    const int x0 = *std::min_element(x, x + count), x1 = *std::max_element(x, x + count);
    const int y0 = *std::min_element(y, y + count), y1 = *std::max_element(y, y + count);
    const uint64_t box = uint64_t(x1 - x0) * uint64_t(y1 - y0);
    if (box == 0) return 0;
    const uint64_t inside = clipped_area(x0, y0, x1, y1);
    const uint64_t area = uint64_t(twice) / 2, pixels = area * inside / box;
    // The page attribute rides in the second vertex's texture word; bits 7-8 are its colour depth.
    const uint32_t colours = textured ? (g.gp0_cmd_buf[2 + stride] >> 23) & 3 : 0;
    return (pixels * rate_for(textured, opcode & 0x02, colours, true) + (area - pixels) * kClippedRate) / 1024;
}

uint64_t rectangle_cost(uint8_t opcode) {
    const bool textured = opcode & 0x04;
    int x, y;
    parse_vertex(g.gp0_cmd_buf[1], &x, &y);
    x += g.draw_offset_x;
    y += g.draw_offset_y;
    static const int kSizes[4] = {0, 1, 8, 16};
    int w = kSizes[(opcode >> 3) & 3], h = w;
    if (w == 0) {
        const uint32_t size = g.gp0_cmd_buf[textured ? 3 : 2];
        w = int(size & 0x3FF);
        h = int((size >> 16) & 0x1FF);
    }
    return clipped_area(x, y, int64_t(x) + w, int64_t(y) + h) * rate_for(textured, opcode & 0x02, g.texpage_colors) / 1024;
}

uint64_t segment_cost(int x0, int y0, int x1, int y1, bool blended) {
    const uint64_t pixels = uint64_t(std::max(std::abs(x1 - x0), std::abs(y1 - y0))) + 1;
    return pixels * rate_for(false, blended, 0) / 1024;
}

uint64_t line_cost(uint8_t opcode) {
    int x0, y0, x1, y1;
    const bool gouraud = opcode & 0x10;
    parse_vertex(g.gp0_cmd_buf[1], &x0, &y0);
    parse_vertex(g.gp0_cmd_buf[gouraud ? 3 : 2], &x1, &y1);
    return segment_cost(x0, y0, x1, y1, opcode & 0x02);
}

void queue_cost(uint64_t cost) {
    if (g_psx_render_pass_active || cost == 0) return;  // a render pass redraws the frame outside guest time
    const uint64_t start = std::max(now(), g.busy_until);
    g.queue_start = start;
    g.busy_until = start + kCommandCycles + cost;
}

uint64_t command_cost(uint8_t opcode) {
    const uint32_t* c = g.gp0_cmd_buf;
    if (opcode == 0x02) {
        const uint64_t w = ((c[2] & 0x3FF) + 15) & ~15u, h = (c[2] >> 16) & 0x1FF;
        return w * h * kFillRate / 1024;
    }
    if (opcode >= 0x20 && opcode < 0x40) return polygon_cost(opcode);
    if (opcode >= 0x40 && opcode < 0x60) return line_cost(opcode);
    if (opcode >= 0x60 && opcode < 0x80) return rectangle_cost(opcode);
    if (opcode >= 0x80 && opcode < 0xA0) {
        const uint64_t w = ((c[3] - 1) & 0x3FF) + 1, h = (((c[3] >> 16) - 1) & 0x1FF) + 1;
        return w * h * kCopyRate / 1024;
    }
    return 0;  // GP0(A0h) takes its time word by word (gpu_timing_upload_word)
}

}  // namespace

void gpu_timing_queue_command(uint8_t opcode) {
    if (!g_psx_render_pass_active) queue_cost(command_cost(opcode));
}

// A polyline's segments come one vertex at a time, each drawn at a line's rate.
void gpu_timing_queue_segment(int x0, int y0, int x1, int y1, bool blended) {
    queue_cost(segment_cost(x0, y0, x1, y1, blended));
}

void gpu_timing_upload_word(uint32_t index) {
    if (g_psx_render_pass_active) return;
    uint64_t arrival = now();
    if (s_pacing.burst) {
        const uint32_t n = s_pacing.index++;
        arrival = s_pacing.start + uint64_t(n / s_pacing.burst) * s_pacing.period + n % s_pacing.burst;
    }
    const uint64_t cost = ((uint64_t(index) + 1) * kUploadWord32 >> 5) - (uint64_t(index) * kUploadWord32 >> 5);
    // The word leaves the FIFO when its write begins: until then a word waits, as a command does behind a drawing,
    // and the GPU is not ready for a DMA block.
    g.queue_start = std::max(g.busy_until, arrival);
    g.busy_until = g.queue_start + cost;
    fifo_note(arrival, g.queue_start);
    if (s_pacing.burst) keep_last_words_span();
}

// A command's word arrives now and leaves once everything received before it has been drawn.
void gpu_timing_command_word() {
    if (!g_psx_render_pass_active) fifo_note(now(), std::max(now(), g.busy_until));
}

uint32_t gpu_timing_fifo_full_left() {
    const uint64_t t = now();
    for (uint32_t i = 0; i < g.fifo_full_spans; i++)
        if (g.fifo_full_from[i] <= t && t < g.fifo_full_until[i])
            return uint32_t(std::min<uint64_t>(g.fifo_full_until[i] - t, 0xFFFFFFFEu));
    uint64_t first_leave = ~0ull;
    for (uint32_t i = 0; i < GPU_FIFO_WORDS; i++) {
        if (g.fifo_arrival[i] > t || g.fifo_leave[i] <= t) return 0;
        first_leave = std::min(first_leave, g.fifo_leave[i]);
    }
    return uint32_t(std::min<uint64_t>(first_leave - t, 0xFFFFFFFEu));
}

void gpu_timing_fifo_save(uint32_t* arrival_left, uint32_t* leave_left) {
    const uint64_t t = psx_cycle_count;
    const auto left = [t](uint64_t at) { return at > t ? uint32_t(std::min<uint64_t>(at - t, 0xFFFFFFFFu)) : 0u; };
    for (uint32_t i = 0; i < GPU_FIFO_WORDS; i++) {
        const uint32_t n = (g.fifo_next + i) % GPU_FIFO_WORDS;
        leave_left[i] = left(g.fifo_leave[n]);
        arrival_left[i] = leave_left[i] ? left(g.fifo_arrival[n]) : 0u;  // a word gone is all the same
    }
}

void gpu_timing_fifo_restore(const uint32_t* arrival_left, const uint32_t* leave_left) {
    const uint64_t t = psx_cycle_count;
    for (uint32_t i = 0; i < GPU_FIFO_WORDS; i++) {
        g.fifo_arrival[i] = t + arrival_left[i];
        g.fifo_leave[i] = t + leave_left[i];
    }
    g.fifo_next = 0;
}

void gpu_timing_fifo_spans_save(uint32_t* from_left, uint32_t* until_left) {
    const uint64_t t = psx_cycle_count;
    uint32_t n = 0;
    for (uint32_t i = 0; i < g.fifo_full_spans; i++) {
        if (g.fifo_full_until[i] <= t) continue;
        const uint64_t from = std::max(g.fifo_full_from[i], t);
        from_left[n] = uint32_t(std::min<uint64_t>(from - t, 0xFFFFFFFFu));
        until_left[n++] = uint32_t(std::min<uint64_t>(g.fifo_full_until[i] - t, 0xFFFFFFFFu));
    }
    for (; n < GPU_FIFO_FULL_SPANS; n++) from_left[n] = until_left[n] = 0;
}

void gpu_timing_fifo_spans_restore(const uint32_t* from_left, const uint32_t* until_left) {
    const uint64_t t = psx_cycle_count;
    g.fifo_full_spans = 0;
    if (!until_left) return;
    for (uint32_t i = 0; i < GPU_FIFO_FULL_SPANS; i++)
        if (until_left[i] > from_left[i]) add_full_span(t + from_left[i], t + until_left[i]);
}

void gpu_set_dma_pacing(uint64_t start, uint32_t burst, uint32_t period) {
    if (burst && !g_psx_render_pass_active) keep_last_words_span();
    s_pacing = DmaPacing{start, burst, std::max(period, burst), 0};
}

void gpu_timing_reset() {
    g.busy_until = g.queue_start = 0;
    for (uint32_t i = 0; i < GPU_FIFO_WORDS; i++) g.fifo_arrival[i] = g.fifo_leave[i] = 0;
    g.fifo_next = 0;
    g.fifo_full_spans = 0;
    s_pacing = DmaPacing{};
}

bool gpu_busy_drawing() { return now() < g.busy_until; }
bool gpu_commands_waiting() { return now() < g.queue_start; }

uint32_t gpu_timing_busy_left() {
    const uint64_t t = psx_cycle_count;
    return t < g.busy_until ? uint32_t(std::min<uint64_t>(g.busy_until - t, 0xFFFFFFFFu)) : 0;
}

uint32_t gpu_timing_queue_left() {
    const uint64_t t = psx_cycle_count;
    return t < g.queue_start ? uint32_t(std::min<uint64_t>(g.queue_start - t, 0xFFFFFFFFu)) : 0;
}

void gpu_timing_restore(uint32_t busy_left, uint32_t queue_left) {
    const uint64_t t = psx_cycle_count;
    g.busy_until = busy_left ? t + busy_left : 0;
    g.queue_start = queue_left ? t + queue_left : 0;
}
