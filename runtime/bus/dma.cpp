#include "runtime/bus/dma.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/bus/dma_internal.h"
#include "runtime/bus/dma_services.h"
#include "runtime/psx_deadline_moves.h"
#include "runtime/large_table.h"
#include "runtime/exec/psx_gen_gate.h"

namespace {

constexpr uint32_t kDpcrReset = 0x07654321u;
constexpr uint32_t kDicrStoredBits = 0x00FF803Fu;  // bits 0-5, 15 (force) and 16-23 (enables, master)
constexpr uint32_t kDicrForce = 1u << 15;
constexpr uint32_t kDicrMaster = 1u << 23;
constexpr uint32_t kDicrFlags = 0x7F000000u;
constexpr uint32_t kTop256k = 0x1C0000u;  // CD data landing in the top 256 KiB of RAM is not logged or captured
constexpr uint32_t kSpuCyclesPerWord = 48;
constexpr uint32_t kMadrBits = 0x00FFFFFFu;
constexpr uint32_t kChcrChopping = 1u << 8;
// Between two blocks of a block-mode transfer: the device's request, and a longer wait for the GPU's FIFO to drain the
// bigger the blocks.
constexpr uint32_t kBlockGapCycles = 10;
constexpr uint32_t kBlockGapWordsPerCycle = 16;
constexpr uint32_t kChunkCycles = 6;      // a chopped transfer takes the bus back for each window
// The words of an all-at-once GPU transfer reach the GPU's FIFO this long after the channel reads them (fitted to
// which of the console's chopped transfers leave the GPU busy when the CPU gets the bus back).
constexpr uint32_t kBurstFifoLatency = 32;
constexpr uint32_t kReadBackCycles2 = 3;  // GPU to RAM: cycles per two words
// CHCR bits that hold what is written: direction, step, chopping enable, sync mode, the two chopping windows,
// start/busy, trigger and the two bits with no known use (29, 30). The rest read 0.
constexpr uint32_t kChcrStoredBits = 0x71770703u;
// The OTC channel keeps only start/busy, trigger and bit 30; it always steps back towards lower addresses.
constexpr uint32_t kOtcChcrStoredBits = 0x51000000u;
constexpr uint32_t kOtcChcrFixedBits = DMA_CHCR_STEP_BACK;

enum TraceKind : uint32_t { kTraceStart = 0x53, kTraceComplete = 0x43, kTraceDicrWrite = 0x57 };
enum EventKind : uint32_t { kEvKick = 5, kEvDone = 6, kEvScheduled = 8, kEvEnqueue = 9, kEvDequeue = 10 };

struct AsyncTransfer {
    uint8_t active;
    uint8_t start_hook_run;
    uint32_t total;
    uint32_t remaining;
    uint32_t accumulated;
    uint32_t start_address;
};

struct DelayedCompletion {
    uint8_t active;
    uint32_t words;
    uint32_t cycles_left;
};

struct CdLogEntry {
    int32_t lba;
    uint32_t address;
    uint32_t bytes;
};

// The controller's whole state; snapshot section 12 is written from these fields (see dma_snapshot_write).
struct DmaState {
    DmaChannelRegs ch[DMA_CHANNELS];
    uint32_t dpcr;
    uint32_t dicr;
    AsyncTransfer mdec_async[2];
    AsyncTransfer cdrom_async;
    DelayedCompletion delayed[DMA_CHANNELS];
    uint32_t ch_initiator_pc[DMA_CHANNELS];
    uint64_t open_bus;

    DmaTraceRecord trace[DMA_TRACE_RING];
    uint64_t trace_seq;
    CdromDmaHistoryRecord cd_history[DMA_CDROM_HISTORY_RING];
    uint64_t cd_history_seq;
    CdromDmaHistoryRecord cd_history_open;
    bool cd_history_active;
    CdLogEntry cd_log[DMA_CD_LOG_ENTRIES];
    uint16_t cd_log_head;
    uint32_t cd_log_total;
};

DmaState& s = large_table<DmaState>();

// Whether a transfer moves or a completion counts down: the idle step's only question. Every writer of the flags it
// sums (the transfers' `active`, the walker's) calls dma_internal_transfers_changed after the write.
bool in_flight = false;

uint32_t ram_addr(uint32_t address) { return address & g_psx_ram_mask & 0x7FFFFCu; }

void ram_store(uint32_t address, uint32_t value) {
    uint32_t a = ram_addr(address);
    std::memcpy(g_psx_ram + a, &value, 4);
}

uint32_t ram_load(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + ram_addr(address), 4);
    return v;
}

uint32_t dicr_read_form(uint32_t dicr) {
    bool irq = (dicr & kDicrForce) || ((dicr & kDicrMaster) && (dicr & kDicrFlags));
    return dicr | (irq ? 0x80000000u : 0u);
}

int32_t step_of(uint32_t chcr) { return (chcr & DMA_CHCR_STEP_BACK) ? -4 : 4; }
uint32_t sync_of(uint32_t chcr) { return (chcr >> DMA_CHCR_SYNC_SHIFT) & 3; }

uint32_t word_count(int channel) {
    const DmaChannelRegs& r = s.ch[channel];
    uint32_t size = r.bcr & 0xFFFF;
    uint32_t count = r.bcr >> 16;
    if (sync_of(r.chcr) == 1) return (size ? size : 0x10000u) * (count ? count : 1u);
    if (channel == DMA_CH_CDROM && size == 0) return cdrom_dma_sector_word_count();
    return size ? size : 0x10000u;
}

void trace(uint32_t kind, int32_t channel, uint32_t words, uint32_t dicr_before, uint32_t istat_before,
           uint32_t write_address = 0, uint32_t write_value = 0, uint32_t write_mask = 0) {
    DmaTraceRecord& t = s.trace[s.trace_seq % DMA_TRACE_RING];
    t = DmaTraceRecord{};
    t.seq = s.trace_seq++;
    t.frame = uint32_t(s_frame_count);
    t.kind = kind;
    t.channel = channel;
    t.words = words;
    t.write_address = write_address;
    t.write_value = write_value;
    t.write_mask = write_mask;
    if (channel >= 0) {
        t.madr = s.ch[channel].madr;
        t.bcr = s.ch[channel].bcr;
        t.chcr = s.ch[channel].chcr;
    }
    t.dpcr = s.dpcr;
    t.dicr_before = dicr_before;
    t.dicr_after = dicr_read_form(s.dicr);
    t.istat_before = istat_before;
    t.istat_after = i_stat;
    t.guest_func = g_debug_current_func_addr;
    t.store_pc = g_debug_last_store_pc;
}

// Execution context for the duration of transfer code that writes guest memory. Plain enter/leave calls rather
// than a scope object: a long jump out of a device callback must not skip a destructor.
void exec_enter(int channel) {
    g_dma_exec_depth++;
    psx_gen_gate_refresh();
    g_dma_cur_ch = channel;
    g_dma_cur_madr = s.ch[channel].madr;
    g_dma_cur_bcr = s.ch[channel].bcr;
    g_dma_initiator_pc = s.ch_initiator_pc[channel];
}

void exec_leave() {
    g_dma_exec_depth--;
    psx_gen_gate_refresh();
    g_dma_cur_ch = -1;
}

// --- CD-ROM history ---------------------------------------------------------------------------------------------

void cd_history_open(uint32_t start, uint32_t words) {
    CdromDmaHistoryRecord& h = s.cd_history_open;
    h = CdromDmaHistoryRecord{};
    h.seq = s.cd_history_seq;
    h.frame_start = uint32_t(s_frame_count);
    h.start_address = start;
    h.requested_words = words;
    h.bcr = s.ch[DMA_CH_CDROM].bcr;
    h.chcr = s.ch[DMA_CH_CDROM].chcr;
    h.dpcr = s.dpcr;
    h.dicr_start = dicr_read_form(s.dicr);
    h.istat_start = i_stat;
    h.guest_func = g_debug_current_func_addr;
    h.store_pc = g_debug_last_store_pc;
    int32_t at[4];
    cdrom_dma_debug_position(at);
    h.cd_debug_start[0] = uint32_t(at[2]);
    h.cd_debug_start[1] = uint32_t(at[3]) & 1u;
    s.cd_history_active = true;
}

void cd_history_add_word(uint32_t word) {
    if (!s.cd_history_active) return;
    CdromDmaHistoryRecord& h = s.cd_history_open;
    if (h.first_count < 16) h.first_words[h.first_count++] = word;
    if (h.last_count < 16) {
        h.last_words[h.last_count++] = word;
    } else {
        std::memmove(h.last_words, h.last_words + 1, 15 * sizeof(uint32_t));
        h.last_words[15] = word;
    }
    h.moved_words++;
}

void cd_history_close(uint32_t final_address, bool completed) {
    if (!s.cd_history_active) return;
    CdromDmaHistoryRecord& h = s.cd_history_open;
    h.final_address = final_address & g_psx_ram_mask;
    h.frame_end = uint32_t(s_frame_count);
    h.dicr_end = dicr_read_form(s.dicr);
    h.istat_end = i_stat;
    h.completed = completed ? 1 : 0;
    int32_t at[4];
    cdrom_dma_debug_position(at);
    for (int i = 0; i < 4; i++) h.cd_debug_end[i] = uint32_t(at[i]);
    s.cd_history[s.cd_history_seq % DMA_CDROM_HISTORY_RING] = h;
    s.cd_history_seq++;
    s.cd_history_active = false;
}

void cd_log_append(int32_t lba, uint32_t address, uint32_t bytes) {
    s.cd_log[s.cd_log_head] = CdLogEntry{lba, address, bytes};
    s.cd_log_head = uint16_t(s.cd_log_head + 1);
    s.cd_log_total++;
}

// --- cancel, delayed completion ---------------------------------------------------------------------------------

void cancel_async_transfer(int channel) {
    if (channel == DMA_CH_MDEC_IN || channel == DMA_CH_MDEC_OUT) s.mdec_async[channel] = AsyncTransfer{};
    if (channel == DMA_CH_CDROM) {
        cd_history_close(s.ch[DMA_CH_CDROM].madr, false);
        s.cdrom_async = AsyncTransfer{};
    }
    if (channel == DMA_CH_GPU) dma_gpu_ll_channel_cancel(s.ch[DMA_CH_GPU].chcr);
    s.delayed[channel] = DelayedCompletion{};
    dma_internal_transfers_changed();
}

void schedule_completion(int channel, uint32_t words, uint32_t cycles) {
    if (g_psx_render_pass_active) {
        dma_internal_complete(channel);
        return;
    }
    s.delayed[channel] = DelayedCompletion{1, words, cycles};
    dma_internal_transfers_changed();
    event_ring_record_aux(kEvScheduled, uint32_t(channel), s.ch[channel].chcr);
}

// --- start ------------------------------------------------------------------------------------------------------

// A chopped transfer's DMA window in words and CPU window in cycles (the console caps that at 32 cycles a word of the
// DMA window).
uint32_t chop_dma_window(const DmaChannelRegs& r) { return 1u << ((r.chcr >> 16) & 7); }
uint32_t chop_cpu_window(const DmaChannelRegs& r) {
    return std::min(1u << ((r.chcr >> 20) & 7), 32u * chop_dma_window(r));
}
// Cycles from the end of one DMA window to the start of the next: the bus handed back and forth, and the CPU window.
// With a one-word DMA window and a two-cycle CPU window, or the other way round, the console takes a cycle more (its
// period is ten cycles there, as with two words and two cycles).
uint32_t chop_gap_cycles(const DmaChannelRegs& r) {
    const uint32_t dma_window = chop_dma_window(r), cpu_window = chop_cpu_window(r);
    return kChunkCycles + cpu_window + (dma_window + cpu_window == 3 ? 1 : 0);
}

// Guest cycles of a GPU block or all-at-once transfer: a cycle a word (one and a half reading VRAM back), a gap between
// blocks, and with chopping a CPU window after each DMA window.
uint32_t gpu_transfer_cycles(const DmaChannelRegs& r, uint32_t words) {
    // Reading VRAM back, the GPU fetches each word's two pixels before it can send it.
    uint64_t cycles = (r.chcr & DMA_CHCR_FROM_RAM) ? words : uint64_t(words) * kReadBackCycles2 / 2;
    if (sync_of(r.chcr) == 1) {
        const uint32_t size = (r.bcr & 0xFFFF) ? (r.bcr & 0xFFFF) : 0x10000u;
        const uint64_t blocks = (words + size - 1) / size;
        cycles += (blocks ? blocks - 1 : 0) * (kBlockGapCycles + size / kBlockGapWordsPerCycle);
    } else if (sync_of(r.chcr) == 0 && (r.chcr & kChcrChopping) && words) {
        const uint32_t dma_window = chop_dma_window(r), gap = chop_gap_cycles(r);
        const uint64_t chunks = (words + dma_window - 1) / dma_window;
        cycles += kChunkCycles + (chunks - 1) * gap;
    }
    return cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles);
}

// When the words of that transfer reach the GPU: bursts of `burst` words a cycle apart, one every `period` cycles.
void gpu_transfer_pacing(const DmaChannelRegs& r, uint32_t words, uint32_t* burst, uint32_t* period) {
    *burst = *period = words ? words : 1;
    if (sync_of(r.chcr) == 1) {
        const uint32_t size = (r.bcr & 0xFFFF) ? (r.bcr & 0xFFFF) : 0x10000u;
        *burst = size;
        *period = size + kBlockGapCycles + size / kBlockGapWordsPerCycle;
    } else if (sync_of(r.chcr) == 0 && (r.chcr & kChcrChopping)) {
        *burst = chop_dma_window(r);
        *period = *burst + chop_gap_cycles(r);
    }
}

// Where a transfer leaves MADR: after its last word, but at its start when it went all at once without chopping.
void set_end_address(DmaChannelRegs& r, uint32_t address) {
    if (sync_of(r.chcr) == 0 && !(r.chcr & kChcrChopping)) return;
    r.madr = address & g_psx_ram_mask & 0x7FFFFFu;
}

// `wait`: cycles until the GPU's request lets an all-at-once transfer begin.
void start_gpu(uint32_t words, uint32_t wait) {
    DmaChannelRegs& r = s.ch[DMA_CH_GPU];
    uint32_t sync = sync_of(r.chcr);
    bool from_ram = r.chcr & DMA_CHCR_FROM_RAM;
    if ((r.chcr & 0x601u) == 0x401u) {
        dma_gpu_ll_channel_start(r.chcr);
        return;
    }
    int32_t step = step_of(r.chcr);
    uint32_t address = r.madr;
    if (!from_ram && sync == 1) {
        for (uint32_t i = 0; i < words; i++, address += uint32_t(step)) ram_store(address, gpu_read_gpuread());
    } else if (from_ram) {
        uint32_t burst = 0, period = 0;
        gpu_transfer_pacing(r, words, &burst, &period);
        gpu_set_dma_pacing(psx_cycle_count_now() + wait + (sync == 0 ? kBurstFifoLatency : 0), burst, period);
        for (uint32_t i = 0; i < words; i++, address += uint32_t(step)) {
            uint32_t a = ram_addr(address);
            gpu_set_gp0_source(a);
            gpu_write_gp0(ram_load(a));
        }
        gpu_set_dma_pacing(0, 0, 0);
    } else {
        dma_internal_complete(DMA_CH_GPU);  // to RAM outside block mode moves nothing
        return;
    }
    set_end_address(r, address);
    const uint64_t cycles = uint64_t(wait) + gpu_transfer_cycles(r, words);
    schedule_completion(DMA_CH_GPU, words, uint32_t(std::min<uint64_t>(cycles, 0xFFFFFFFFu)));
}

void start_spu(uint32_t words) {
    DmaChannelRegs& r = s.ch[DMA_CH_SPU];
    int32_t step = step_of(r.chcr);
    uint32_t address = r.madr;
    bool from_ram = r.chcr & DMA_CHCR_FROM_RAM;
    audio_trace_event(from_ram ? 8u : 11u, words, ram_addr(address));
    for (uint32_t i = 0; i < words; i++, address += uint32_t(step)) {
        if (from_ram) spu_dma_write(ram_load(address));
        else ram_store(address, spu_dma_read());
    }
    set_end_address(r, address);
    uint64_t cycles = uint64_t(words) * kSpuCyclesPerWord;
    schedule_completion(DMA_CH_SPU, words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles));
}

void start_pio(uint32_t words) {
    DmaChannelRegs& r = s.ch[DMA_CH_PIO];
    int32_t step = step_of(r.chcr);
    uint32_t address = r.madr;
    bool from_ram = r.chcr & DMA_CHCR_FROM_RAM;
    for (uint32_t i = 0; i < words; i++, address += uint32_t(step)) {
        if (from_ram) (void)ram_load(address);
        else ram_store(address, 0);
    }
    set_end_address(r, address);
    dma_internal_complete(DMA_CH_PIO);
}

void start_otc() {
    DmaChannelRegs& r = s.ch[DMA_CH_OTC];
    uint32_t count = r.bcr & 0xFFFF;
    if (count == 0) count = 0x10000;
    uint32_t address = ram_addr(r.madr);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t value = (i + 1 == count) ? 0x00FFFFFFu : ((address - 4) & 0xFFFFFFu);
        ram_store(address, value);
        address = ram_addr(address - 4);
    }
    dma_internal_complete(DMA_CH_OTC);
}

void start_cdrom(uint32_t words) {
    DmaChannelRegs& r = s.ch[DMA_CH_CDROM];
    if (r.chcr & DMA_CHCR_FROM_RAM) {  // the drive cannot take data: refused without completion
        r.chcr &= ~(DMA_CHCR_START | DMA_CHCR_TRIGGER);
        return;
    }
    if (s.cdrom_async.active) return;
    s.cdrom_async = AsyncTransfer{1, 0, words, words, 0, ram_addr(r.madr)};
    cd_history_open(s.cdrom_async.start_address, words);
    if (words == 0) {
        cd_history_close(r.madr, true);
        s.cdrom_async = AsyncTransfer{};
        s.delayed[DMA_CH_CDROM] = DelayedCompletion{};
        dma_internal_complete(DMA_CH_CDROM);
    }
    dma_internal_transfers_changed();
}

uint32_t chcr_stored(int channel, uint32_t value) {
    if (channel == DMA_CH_OTC) return (value & kOtcChcrStoredBits) | kOtcChcrFixedBits;
    return value & kChcrStoredBits;
}

// An all-at-once transfer starts on its trigger bit, or without it on the device's request: the GPU's, GPUSTAT bit 25,
// which rises by itself once what waits in its FIFO has gone on (the ordering-table channel has none and waits for the
// trigger). The other modes run on the request line. The cycles until the start, or kNoStart.
constexpr uint32_t kNoStart = 0xFFFFFFFFu;
uint32_t burst_start_wait(int channel, uint32_t chcr) {
    if (chcr & DMA_CHCR_TRIGGER) return 0;
    return channel == DMA_CH_GPU ? gpu_dma_request_wait() : kNoStart;
}

void try_execute(int channel) {
    DmaChannelRegs& r = s.ch[channel];
    if (!(r.chcr & DMA_CHCR_START) || !dma_internal_channel_enabled(channel)) return;
    const uint32_t wait = sync_of(r.chcr) == 0 ? burst_start_wait(channel, r.chcr) : 0;
    if (wait == kNoStart) return;
    r.chcr &= ~DMA_CHCR_TRIGGER;
    uint32_t words = word_count(channel);
    trace(kTraceStart, channel, words, dicr_read_form(s.dicr), i_stat);
    event_ring_record_aux(kEvKick, uint32_t(channel), r.chcr);
    event_ring_record_aux(kEvEnqueue, uint32_t(channel + 1), words);
    bool block_mode = sync_of(r.chcr) == 1;
    bool cd_sector = channel == DMA_CH_CDROM && (r.bcr & 0xFFFF) == 0;
    if ((block_mode || cd_sector) && words > DMA_MAX_BLOCK_WORDS) {
        char reason[160];
        std::snprintf(reason, sizeof reason, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                      channel, words, r.madr, r.bcr, r.chcr);
        psx_fatal_halt(reason);
    }
    s.ch_initiator_pc[channel] = g_debug_last_store_pc;
    exec_enter(channel);
    switch (channel) {
    case DMA_CH_MDEC_IN:
    case DMA_CH_MDEC_OUT: {
        AsyncTransfer& a = s.mdec_async[channel];
        if (a.active) break;
        a = AsyncTransfer{1, 0, words, words, 0, 0};
        dma_internal_transfers_changed();
        if (channel == DMA_CH_MDEC_IN) mdec_debug_dma_in_start(ram_addr(r.madr));
        else mdec_debug_dma_out_start(ram_addr(r.madr));
        a.start_hook_run = 1;
        break;
    }
    case DMA_CH_GPU: start_gpu(words, wait); break;
    case DMA_CH_CDROM: start_cdrom(words); break;
    case DMA_CH_SPU: start_spu(words); break;
    case DMA_CH_PIO: start_pio(words); break;
    case DMA_CH_OTC: start_otc(); break;
    }
    exec_leave();
}

// --- advance ----------------------------------------------------------------------------------------------------

void mdec_end(int channel, uint32_t address) {
    AsyncTransfer& a = s.mdec_async[channel];
    if (channel == DMA_CH_MDEC_OUT) mdec_debug_dma_out_end(address);
    else mdec_debug_dma_in_end(a.total);
    cancel_async_transfer(channel);
    dma_internal_complete(channel);
}

bool mdec_ready(int channel) { return channel == DMA_CH_MDEC_IN ? mdec_dma_write_ready() : mdec_dma_read_ready(); }

// Moves what the channel's time and the decoder allow; returns the words moved.
uint32_t mdec_step(int channel, uint32_t cycles) {
    AsyncTransfer& a = s.mdec_async[channel];
    DmaChannelRegs& r = s.ch[channel];
    if (!(r.chcr & DMA_CHCR_START) || !dma_internal_channel_enabled(channel)) return 0;
    bool from_ram = r.chcr & DMA_CHCR_FROM_RAM;
    if ((channel == DMA_CH_MDEC_IN) != from_ram) {
        mdec_end(channel, ram_addr(r.madr));
        return 0;
    }
    uint32_t cost = channel == DMA_CH_MDEC_IN ? 1 : 14;
    if (!mdec_ready(channel)) return 0;
    bool unlimited = uint64_t(a.accumulated) + cycles > 0xFFFFFFFFu;
    a.accumulated = unlimited ? 0xFFFFFFFFu : a.accumulated + cycles;
    uint32_t affordable = unlimited ? 0xFFFFFFFFu : a.accumulated / cost;
    uint32_t burst = a.remaining < 32 ? a.remaining : 32;
    if (affordable < burst) return 0;

    int32_t step = step_of(r.chcr);
    uint32_t address = ram_addr(r.madr);
    uint32_t moved = 0;
    if (channel == DMA_CH_MDEC_OUT) {
        while (a.remaining && moved < affordable && mdec_dma_read_ready()) {
            // Colour output arrives block by block; each word lands at its place in the macroblock's rows.
            const uint32_t place = ram_addr(address + uint32_t(step * mdec_dma_out_offset()));
            ram_store(place, mdec_dma_read_word());
            a.remaining--;
            moved++;
            address = ram_addr(address + uint32_t(step));
        }
    } else if (step < 0) {
        while (a.remaining && moved < affordable && mdec_dma_write_ready()) {
            mdec_dma_write_word(ram_load(address));
            a.remaining--;
            moved++;
            address = ram_addr(address - 4);
        }
    } else {
        while (a.remaining && moved < affordable) {
            uint32_t to_end = (g_psx_ram_size - address) / 4;
            uint32_t want = affordable - moved;
            if (want > a.remaining) want = a.remaining;
            if (want > to_end) want = to_end;
            const uint32_t* run = reinterpret_cast<const uint32_t*>(g_psx_ram + address);
            uint32_t took = mdec_dma_write_words(run, want);
            if (took == 0) break;
            a.remaining -= took;
            moved += took;
            address = ram_addr(address + 4 * took);
        }
    }
    if (moved) {
        r.madr = address;
        a.accumulated = unlimited ? 0xFFFFFFFFu : a.accumulated - cost * moved;
    }
    if (a.remaining == 0) mdec_end(channel, address);
    return moved;
}

// Channels 0 and 1 run side by side: the decoder takes input only while its output is read, so a step of one may let
// the other move on. They take turns until neither moves; each counts the step's time once, from when it is ready.
void mdec_pair_step(uint32_t cycles) {
    bool credited[2] = {false, false};
    for (;;) {
        uint32_t moved = 0;
        for (int c = 0; c < 2; c++) {
            if (!s.mdec_async[c].active) continue;
            const bool ready = mdec_ready(c);
            moved += mdec_step(c, ready && !credited[c] ? cycles : 0);
            credited[c] = credited[c] || ready;
        }
        if (!moved) return;
    }
}

bool cdrom_may_run() {
    const DmaChannelRegs& r = s.ch[DMA_CH_CDROM];
    return (r.chcr & DMA_CHCR_START) && (s.dpcr & (1u << 15)) && !(r.chcr & DMA_CHCR_FROM_RAM);
}

void cdrom_step(uint32_t cycles) {
    AsyncTransfer& a = s.cdrom_async;
    DmaChannelRegs& r = s.ch[DMA_CH_CDROM];
    if (!cdrom_may_run() || !cdrom_dma_ready()) return;
    a.accumulated = uint64_t(a.accumulated) + cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : a.accumulated + cycles;
    uint32_t budget = a.accumulated;
    uint32_t address = ram_addr(r.madr);
    if (a.remaining == a.total && a.total && a.start_address < kTop256k) {
        uint64_t length = uint64_t(a.total) * 4;
        uint32_t room = g_psx_ram_size - a.start_address;
        overlay_capture_before_dma(a.start_address, length < room ? uint32_t(length) : room);
    }
    int32_t step = step_of(r.chcr);
    uint32_t moved = 0;
    while (a.remaining && moved < budget && cdrom_dma_ready()) {
        uint32_t word = cdrom_dma_read();
        ram_store(address, word);
        cd_history_add_word(word);
        dirty_ram_mark_executable_range(address, 4);
        address = ram_addr(address + uint32_t(step));
        a.remaining--;
        moved++;
    }
    a.accumulated -= moved;
    r.madr = address;
    if (a.remaining) return;
    cd_history_close(address, true);
    if (step > 0 && a.total && a.start_address < kTop256k) {
        uint64_t length = uint64_t(a.total) * 4;
        uint32_t room = g_psx_ram_size - a.start_address;
        uint32_t bytes = length < room ? uint32_t(length) : room;
        int32_t lba = cdrom_get_setloc_lba();
        if (lba >= 0) cd_log_append(lba, a.start_address, bytes);
        overlay_capture_on_dma(a.start_address, bytes, g_psx_ram + a.start_address);
    }
    s.cdrom_async = AsyncTransfer{};
    dma_internal_transfers_changed();
    dma_internal_complete(DMA_CH_CDROM);
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

uint32_t sources_to_irq(bool deliverable_only) {
    auto allowed = [&](int channel) {
        return !deliverable_only || ((s.dicr & kDicrMaster) && (s.dicr & (1u << (16 + channel))));
    };
    uint32_t best = 0xFFFFFFFFu;
    auto async_left = [](const AsyncTransfer& a) { return a.accumulated > a.remaining ? 0u : a.remaining - a.accumulated; };
    for (int c = 0; c < 2; c++)
        if (s.mdec_async[c].active && s.mdec_async[c].remaining && allowed(c)) best = min_u32(best, async_left(s.mdec_async[c]));
    if (s.cdrom_async.active && s.cdrom_async.remaining && allowed(DMA_CH_CDROM))
        best = min_u32(best, async_left(s.cdrom_async));
    if (dma_gpu_ll_state()->active && allowed(DMA_CH_GPU)) best = min_u32(best, dma_gpu_ll_cycles_to_event(dma_gpu_ll_state()));
    for (int c = 0; c < DMA_CHANNELS; c++)
        if (s.delayed[c].active && allowed(c)) best = min_u32(best, s.delayed[c].cycles_left);
    return best;
}

bool gpu_walk_may_run() {
    return (s.ch[DMA_CH_GPU].chcr & DMA_CHCR_START) && (s.dpcr & (1u << 11));
}

// Whether dma_advance has anything to move or count down (and so whether an internal event can come), from the
// flags themselves; `in_flight` keeps the answer for the clock's steps.
bool transfer_in_flight() {
    uint32_t any = uint32_t(s.mdec_async[0].active) | uint32_t(s.mdec_async[1].active) |
                   uint32_t(s.cdrom_async.active) | uint32_t(dma_gpu_ll_state()->active);
    for (int c = 0; c < DMA_CHANNELS; c++) any |= uint32_t(s.delayed[c].active);
    return any != 0;
}

#ifndef NDEBUG
// A writer that forgot dma_internal_transfers_changed shows here in any Debug run.
void verify_in_flight(const char* where) {
    if (in_flight == transfer_in_flight()) return;
    std::fprintf(stderr, "vexlan: DMA in-flight flag out of step at %s: %d, the transfers say %d\n", where,
                 int(in_flight), int(!in_flight));
    std::abort();
}
#endif

// Moves the transfers in flight and counts down the delayed completions. Kept out of line so that an idle step sets
// up no frame.
__attribute__((noinline)) void advance_transfers(uint32_t cycles) {
    psx_deadline_moved();
    g_dma_exec_depth++;
    psx_gen_gate_refresh();
    if (s.mdec_async[0].active || s.mdec_async[1].active) mdec_pair_step(cycles);
    if (dma_gpu_ll_state()->active && gpu_walk_may_run()) dma_gpu_ll_channel_advance(cycles);
    if (s.cdrom_async.active) cdrom_step(cycles);
    for (int c = 0; c < DMA_CHANNELS; c++) {
        DelayedCompletion& d = s.delayed[c];
        if (!d.active) continue;
        if (cycles >= d.cycles_left) {
            d = DelayedCompletion{};
            dma_internal_transfers_changed();
            dma_internal_complete(c);
        } else {
            d.cycles_left -= cycles;
        }
    }
    g_dma_exec_depth--;
    psx_gen_gate_refresh();
    g_dma_cur_ch = -1;
}

}  // namespace

// --- internal interface to the walker -----------------------------------------------------------------------------

DmaChannelRegs* dma_internal_channel(int channel) { return &s.ch[channel]; }
uint32_t dma_internal_dpcr() { return s.dpcr; }
bool dma_internal_channel_enabled(int channel) { return s.dpcr & (1u << (4 * channel + 3)); }

void dma_internal_transfers_changed() { in_flight = transfer_in_flight(); }

void dma_internal_complete(int channel) {
    uint32_t dicr_before = dicr_read_form(s.dicr);
    uint32_t istat_before = i_stat;
    DmaChannelRegs& r = s.ch[channel];
    r.chcr &= ~(DMA_CHCR_START | DMA_CHCR_TRIGGER);
    if ((s.dicr & (1u << (16 + channel))) && (s.dicr & kDicrMaster)) {
        bool quiet_before = !(s.dicr & kDicrFlags) && !(s.dicr & kDicrForce);
        s.dicr |= 1u << (24 + channel);
        if (quiet_before) psx_irq_raise(3, int32_t((s.dicr >> 24) & 0x7F));
    }
    trace(kTraceComplete, channel, 0, dicr_before, istat_before);
    event_ring_record_aux(kEvDone, uint32_t(channel), r.chcr);
    event_ring_record_aux(kEvDequeue, uint32_t(channel + 1), r.chcr);
}

extern "C" {

int32_t g_dma_exec_depth;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;

int dma_init(void) {
    psx_deadline_moved();
    std::memset(&s, 0, sizeof s);
    s.dpcr = kDpcrReset;
    s.ch[DMA_CH_OTC].chcr = kOtcChcrFixedBits;
    g_dma_exec_depth = 0;
    psx_gen_gate_refresh();
    g_dma_cur_ch = -1;
    dma_gpu_ll_reset();
    dma_internal_transfers_changed();
    return 0;
}

uint32_t dma_read(uint32_t address) {
    uint32_t p = address & 0x1FFFFFFFu;
    if (p == 0x1F8010F0u) return s.dpcr;
    if (p == 0x1F8010F4u) return dicr_read_form(s.dicr);
    if (p >= 0x1F801080u && p < 0x1F8010F0u) {
        uint32_t channel = (p - 0x1F801080u) >> 4, reg = p & 0xC;
        if (reg == 0) return s.ch[channel].madr;
        if (reg == 4) return s.ch[channel].bcr;
        if (reg == 8) {
            if (channel == DMA_CH_GPU) dma_gpu_ll_note_chcr_read();
            return s.ch[channel].chcr;
        }
        return 0;
    }
    s.open_bus++;
    return 0;
}

void dma_write(uint32_t address, uint32_t value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
    uint32_t p = address & 0x1FFFFFFFu;
    auto merge = [&](uint32_t old) { return (value & mask) | (old & ~mask); };
    if (p == 0x1F8010F0u) {
        s.dpcr = merge(s.dpcr);
        return;
    }
    if (p == 0x1F8010F4u) {
        uint32_t before = dicr_read_form(s.dicr);
        uint32_t istat_before = i_stat;
        uint32_t taken = kDicrStoredBits & mask;
        uint32_t updated = (s.dicr & ~taken) | (value & taken);
        updated &= ~(value & mask & kDicrFlags);  // writing 1 to a flag acknowledges it
        s.dicr = updated & 0x7FFFFFFFu;
        uint32_t after = dicr_read_form(s.dicr);
        if (!(before & 0x80000000u) && (after & 0x80000000u)) psx_irq_raise(3, int32_t((s.dicr >> 24) & 0x7F));
        trace(kTraceDicrWrite, -1, 0, before, istat_before, address, value, mask);
        return;
    }
    if (p >= 0x1F801080u && p < 0x1F8010F0u) {
        uint32_t channel = (p - 0x1F801080u) >> 4, reg = p & 0xC;
        DmaChannelRegs& r = s.ch[channel];
        if (reg == 0) r.madr = merge(r.madr) & kMadrBits;
        else if (reg == 4) r.bcr = merge(r.bcr);
        else if (reg == 8) {
            r.chcr = chcr_stored(int(channel), merge(r.chcr));
            if (!(mask & DMA_CHCR_START)) return;
            if (r.chcr & DMA_CHCR_START) try_execute(int(channel));
            else cancel_async_transfer(int(channel));
        }
        return;
    }
    s.open_bus++;
}

void dma_advance(uint32_t cycles) {
    if (cycles == 0) return;
    if (!in_flight) {  // what the walk would leave: no current channel; the gate is already in step
#ifndef NDEBUG
        psx_gen_gate_verify("dma_advance");
        verify_in_flight("dma_advance");
#endif
        g_dma_cur_ch = -1;
        return;
    }
    advance_transfers(cycles);
}

// The next internal event of the transfers in flight. Out of line so that the idle answer sets up no frame.
__attribute__((noinline)) static uint32_t transfers_to_event() {
    uint32_t best = 0xFFFFFFFFu;
    for (int c = 0; c < 2; c++) {
        const AsyncTransfer& a = s.mdec_async[c];
        const DmaChannelRegs& r = s.ch[c];
        if (!a.active || !a.remaining || !(r.chcr & DMA_CHCR_START) || !dma_internal_channel_enabled(c)) continue;
        bool wrong_direction = (c == DMA_CH_MDEC_IN) != bool(r.chcr & DMA_CHCR_FROM_RAM);
        if (wrong_direction) {
            best = 1;
            continue;
        }
        bool ready = c == DMA_CH_MDEC_IN ? mdec_dma_write_ready() : mdec_dma_read_ready();
        if (!ready) continue;
        uint64_t cost = c == DMA_CH_MDEC_IN ? 1 : 14;
        uint64_t need = uint64_t(a.remaining < 32 ? a.remaining : 32) * cost;
        uint64_t left = need > a.accumulated ? need - a.accumulated : 1;
        best = min_u32(best, uint32_t(left < 1 ? 1 : left));
    }
    const DmaChannelRegs& cd = s.ch[DMA_CH_CDROM];
    if (s.cdrom_async.active && s.cdrom_async.remaining && (cd.chcr & DMA_CHCR_START) && (s.dpcr & (1u << 15)) &&
        ((cd.chcr & DMA_CHCR_FROM_RAM) || cdrom_dma_ready()))
        best = 1;
    if (dma_gpu_ll_state()->active && gpu_walk_may_run())
        best = min_u32(best, dma_gpu_ll_cycles_to_event(dma_gpu_ll_state()));
    for (int c = 0; c < DMA_CHANNELS; c++)
        if (s.delayed[c].active) best = min_u32(best, s.delayed[c].cycles_left);
    return best;
}

uint32_t dma_cycles_to_internal_event(void) {
#ifndef NDEBUG
    verify_in_flight("dma_cycles_to_internal_event");
#endif
    return in_flight ? transfers_to_event() : 0xFFFFFFFFu;
}

uint32_t dma_cycles_to_irq(uint32_t mask) { return (mask & (1u << 3)) ? sources_to_irq(false) : 0xFFFFFFFFu; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask) {
    return (mask & (1u << 3)) ? sources_to_irq(true) : 0xFFFFFFFFu;
}

uint32_t dma_get_dpcr(void) { return s.dpcr; }
uint32_t dma_get_dicr(void) { return dicr_read_form(s.dicr); }

int32_t dma_cdrom_transfer_active(void) { return s.cdrom_async.active && cdrom_may_run() ? 1 : 0; }
int32_t dma_gpu_linked_list_active(void) { return dma_gpu_ll_state()->active ? 1 : 0; }
int32_t dma_transfer_in_flight(void) { return in_flight ? 1 : 0; }

// The CPU stands from the store that starts the transfer until it ends. With chopping the console gives the CPU the
// gaps between the DMA windows; here they pass with the CPU standing too, so that the CPU sees the end as soon as the
// last window is done whatever it ran in the gaps (and where in a block the translated code charged its cycles). A
// transfer that waits for the GPU's request holds the CPU through the wait as well.
uint32_t dma_cpu_bus_wait(void) {
    const DelayedCompletion& d = s.delayed[DMA_CH_GPU];
    const DmaChannelRegs& r = s.ch[DMA_CH_GPU];
    if (!d.active || sync_of(r.chcr) != 0 || !(r.chcr & DMA_CHCR_FROM_RAM)) return 0;
    return d.cycles_left;
}

int32_t dma_host_cdrom_write(uint32_t address, const void* data, uint32_t bytes, int32_t lba) {
    psx_deadline_moved();
    if ((address & 3) || (bytes & 3)) return 0;
    if (bytes == 0) return 1;
    if (!data) return 0;
    uint32_t start = ram_addr(address);
    if (uint64_t(start) + bytes > g_psx_ram_size) return 0;
    int32_t saved_ch = g_dma_cur_ch;
    g_dma_cur_ch = DMA_CH_CDROM;
    g_dma_exec_depth++;
    psx_gen_gate_refresh();
    bool low = start < kTop256k;
    if (low) overlay_capture_before_dma(address, bytes);
    const uint8_t* bytes_in = static_cast<const uint8_t*>(data);
    for (uint32_t off = 0; off < bytes; off += 4) {
        uint32_t word;
        std::memcpy(&word, bytes_in + off, 4);
        psx_write_word(address + off, word);
    }
    dirty_ram_mark_executable_range(start, bytes);
    if (low) {
        if (lba >= 0) cd_log_append(lba, address, bytes);
        overlay_capture_on_dma(address, bytes, g_psx_ram + start);
    }
    g_dma_exec_depth--;
    psx_gen_gate_refresh();
    g_dma_cur_ch = saved_ch;
    return 1;
}

uint32_t cd_dma_log_get_total(void) { return s.cd_log_total; }

void cd_dma_log_get_entry(uint32_t n, int32_t* out_lba, uint32_t* out_address, uint32_t* out_bytes) {
    bool valid = n < s.cd_log_total && s.cd_log_total - n <= DMA_CD_LOG_ENTRIES;
    CdLogEntry e = valid ? s.cd_log[n % DMA_CD_LOG_ENTRIES] : CdLogEntry{-1, 0, 0};
    if (out_lba) *out_lba = e.lba;
    if (out_address) *out_address = e.address;
    if (out_bytes) *out_bytes = e.bytes;
}

void dma_debug_get_state(DmaDebugState* out) {
    out->dpcr = s.dpcr;
    out->dicr = dicr_read_form(s.dicr);
    for (int c = 0; c < DMA_CHANNELS; c++) {
        DmaChannelDebug& d = out->ch[c];
        d.madr = s.ch[c].madr;
        d.bcr = s.ch[c].bcr;
        d.chcr = s.ch[c].chcr;
        const AsyncTransfer* a = c < 2 ? &s.mdec_async[c] : c == DMA_CH_CDROM ? &s.cdrom_async : nullptr;
        const GpuLinkedList* ll = dma_gpu_ll_state();
        if (a && a->active) {
            d.inflight_active = 1;
            d.inflight_words = a->remaining;
            d.inflight_cycles = a->accumulated;
        } else if (c == DMA_CH_GPU && ll->active) {
            d.inflight_active = 1;
            d.inflight_words = ll->node_word_count - ll->word_index;
            d.inflight_cycles = ll->cycles_to_next_event;
        } else {
            d.inflight_active = s.delayed[c].active;
            d.inflight_words = s.delayed[c].words;
            d.inflight_cycles = s.delayed[c].cycles_left;
        }
    }
}

uint64_t dma_debug_get_trace(const DmaTraceRecord** out_ring) {
    if (out_ring) *out_ring = s.trace;
    return s.trace_seq;
}
void dma_debug_clear_trace(void) {
    std::memset(s.trace, 0, sizeof s.trace);
    s.trace_seq = 0;
}
uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryRecord** out_ring) {
    if (out_ring) *out_ring = s.cd_history;
    return s.cd_history_seq;
}
void dma_debug_clear_cdrom_history(void) {
    std::memset(s.cd_history, 0, sizeof s.cd_history);
    s.cd_history_seq = 0;
}
uint64_t dma_debug_open_bus_count(void) { return s.open_bus; }

}  // extern "C"

// --- snapshot section 12 ------------------------------------------------------------------------------------------

namespace {

struct Writer {
    uint8_t* p;
    void u8(uint8_t v) { *p++ = v; }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) *p++ = uint8_t(v >> (8 * i));
    }
};

struct Reader {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= uint32_t(*p++) << (8 * i);
        return v;
    }
};

void write_async(Writer& w, const AsyncTransfer& a) {
    w.u8(a.active);
    w.u8(a.start_hook_run);
    w.u32(a.total);
    w.u32(a.remaining);
    w.u32(a.accumulated);
    w.u32(a.start_address);
}

AsyncTransfer read_async(Reader& r) {
    AsyncTransfer a;
    a.active = r.u8();
    a.start_hook_run = r.u8();
    a.total = r.u32();
    a.remaining = r.u32();
    a.accumulated = r.u32();
    a.start_address = r.u32();
    return a;
}

struct SectionImage {
    DmaChannelRegs ch[DMA_CHANNELS];
    uint32_t dpcr, dicr;
    AsyncTransfer mdec[2], cdrom;
    GpuLinkedList walker;
    DelayedCompletion delayed[DMA_CHANNELS];
};

// Decodes and checks a section without touching the machine.
bool decode_section(const uint8_t* buffer, size_t length, SectionImage& img) {
    if (!buffer || length != DMA_SNAPSHOT_BYTES) return false;
    Reader r{buffer};
    for (auto& c : img.ch) {
        c.madr = r.u32();
        c.bcr = r.u32();
        c.chcr = r.u32();
    }
    img.dpcr = r.u32();
    img.dicr = r.u32();
    img.mdec[0] = read_async(r);
    img.mdec[1] = read_async(r);
    img.cdrom = read_async(r);
    GpuLinkedList& w = img.walker;
    w.active = r.u8();
    w.phase = r.u8();
    w.emit = r.u8();
    w.truncated = r.u8();
    w.start_address = r.u32();
    w.current_node = r.u32();
    w.next_node = r.u32();
    w.node_word_count = r.u32();
    w.word_index = r.u32();
    w.cycles_to_next_event = r.u32();
    w.nodes_visited = r.u32();
    w.node_limit = r.u32();
    w.steps = r.u32();
    w.ot_rank = int32_t(r.u32());
    for (auto& d : img.delayed) {
        d.active = r.u8();
        d.words = r.u32();
        d.cycles_left = r.u32();
    }
    if (w.phase > GPU_LL_PHASE_EMIT || w.word_index > w.node_word_count) return false;
    return size_t(r.p - buffer) == DMA_SNAPSHOT_BYTES;
}

}  // namespace

extern "C" {

size_t dma_snapshot_bytes(void) { return DMA_SNAPSHOT_BYTES; }

void dma_snapshot_write(uint8_t* buffer) {
    Writer w{buffer};
    for (const auto& c : s.ch) {
        w.u32(c.madr);
        w.u32(c.bcr);
        w.u32(c.chcr);
    }
    w.u32(s.dpcr);
    w.u32(s.dicr);
    write_async(w, s.mdec_async[0]);
    write_async(w, s.mdec_async[1]);
    write_async(w, s.cdrom_async);
    const GpuLinkedList& ll = *dma_gpu_ll_state();
    w.u8(ll.active);
    w.u8(ll.phase);
    w.u8(ll.emit);
    w.u8(ll.truncated);
    for (uint32_t v : {ll.start_address, ll.current_node, ll.next_node, ll.node_word_count, ll.word_index,
                       ll.cycles_to_next_event, ll.nodes_visited, ll.node_limit, ll.steps, uint32_t(ll.ot_rank)})
        w.u32(v);
    for (const auto& d : s.delayed) {
        w.u8(d.active);
        w.u32(d.words);
        w.u32(d.cycles_left);
    }
}

int32_t dma_snapshot_validate(const uint8_t* buffer, size_t length) {
    SectionImage img;
    return decode_section(buffer, length, img) ? 1 : 0;
}

int32_t dma_snapshot_read(const uint8_t* buffer, size_t length) {
    psx_deadline_moved();
    SectionImage img;
    if (!decode_section(buffer, length, img)) return 0;
    bool was_active = dma_gpu_ll_state()->active;
    std::memcpy(s.ch, img.ch, sizeof s.ch);
    s.dpcr = img.dpcr;
    s.dicr = img.dicr & 0x7FFFFFFFu;
    s.mdec_async[0] = img.mdec[0];
    s.mdec_async[1] = img.mdec[1];
    s.cdrom_async = img.cdrom;
    std::memcpy(s.delayed, img.delayed, sizeof s.delayed);
    *dma_gpu_ll_state() = img.walker;
    dma_internal_transfers_changed();
    dma_gpu_ll_snapshot_loaded(was_active);
    return 1;
}

}  // extern "C"
