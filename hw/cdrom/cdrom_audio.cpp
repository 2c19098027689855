// CD-ROM audio: XA-ADPCM sectors decoded and resampled to 44100 Hz, CD-DA playback with report and end-of-track
// interrupts, both through the CD volume matrix into the sound chip's CD audio input.
#include <cstring>

#include "hw/cdrom/cdrom_internal.h"
#include "hw/cdrom/cdrom_services.h"

namespace {

const int32_t kXaK0[4] = {0, 60, 115, 98};
const int32_t kXaK1[4] = {0, 0, -52, -55};

constexpr int kXaGroups = 18;
constexpr int kXaMaxOut = 9408;  // an 18900 Hz mono sector
constexpr int kCddaFrames = 588;

int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

uint8_t bcd(int32_t n) { return uint8_t((n / 10) * 16 + n % 10); }

// One sound unit of 28 samples; hist[0] is the last sample, hist[1] the one before.
void decode_unit(const uint8_t* group, int unit, int32_t hist[2], int16_t* out, int stride) {
    const uint8_t param = group[4 + unit];
    const int range = param & 15, filter = (param >> 4) & 3;
    const int shift = range > 12 ? 0 : 12 - range;
    for (int i = 0; i < 28; i++) {
        const uint8_t b = group[16 + i * 4 + unit / 2];
        int32_t nibble = (unit & 1) ? (b >> 4) : (b & 15);
        nibble = (nibble ^ 8) - 8;
        int32_t s = (nibble * (1 << shift)) + ((kXaK0[filter] * hist[0] + kXaK1[filter] * hist[1] + 32) >> 6);
        const int16_t v = clamp16(s);
        hist[1] = hist[0];
        hist[0] = v;
        out[i * stride] = v;
    }
}

// Reports silent stretches longer than 63 frames to the audio trace.
void report_silence(const int16_t* frames, int count, int32_t lba, uint32_t tag) {
    int run_start = -1;
    for (int i = 0; i <= count; i++) {
        const bool zero = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (zero && run_start < 0) run_start = i;
        if (!zero && run_start >= 0) {
            const int len = i - run_start;
            if (len > 63) audio_trace_event(9, uint32_t(lba), tag | uint32_t(len > 16383 ? 16383 : len) << 14 | uint32_t(run_start));
            run_start = -1;
        }
    }
}

void push(int16_t* frames, int count) {
    cdrom_apply_volume(frames, count);
    spu_cd_audio_push(frames, count);
}

void cdda_stop_at_end() {
    g_cd.cdda_playing = g_cd.cdda_track = g_cd.cdda_delay = 0;
    g_cd.stat_reg &= 0x7F;
    g_cd.cdda_data_end_pending = 1;
    if (!g_cd.irq_flag) {
        cdrom_latch_stat(4);
        g_cd.cdda_data_end_pending = 0;
    }
}

void cdda_report(const int16_t* frames) {
    void* iso = g_cd.iso_handle;
    const int32_t p = g_cd.cdda_lba + 150 < 0 ? 0 : g_cd.cdda_lba + 150;
    if ((p % 75) % 10) return;
    int32_t peak = 0;
    for (int i = 0; i < kCddaFrames; i++) {
        int32_t v = frames[2 * i];
        if (v < 0) v = -v;
        if (v > peak) peak = v;
    }
    if (peak > 0x7FFF) peak = 0x7FFF;
    const uint32_t track_start = iso_cdda_track_start_lba(iso, g_cd.cdda_track);
    uint8_t pos[3];
    if (((p % 75) / 10) & 1) {
        int64_t rel = int64_t(g_cd.cdda_lba) - int64_t(track_start);
        if (rel < 0) rel = -rel;
        pos[0] = bcd(int32_t((rel / 4500) % 100));
        pos[1] = uint8_t(bcd(int32_t((rel % 4500) / 75)) | 0x80);
        pos[2] = bcd(int32_t(rel % 75));
    } else {
        pos[0] = bcd((p / 4500) % 100);
        pos[1] = bcd((p % 4500) / 75);
        pos[2] = bcd(p % 75);
    }
    const uint8_t bytes[8] = {g_cd.stat_reg,
                              bcd(g_cd.cdda_track % 100),
                              uint8_t(g_cd.cdda_lba >= 0 && uint32_t(g_cd.cdda_lba) >= track_start ? 1 : 0),
                              pos[0],
                              pos[1],
                              pos[2],
                              uint8_t(peak & 0xFF),
                              uint8_t(peak >> 8)};
    cdrom_latch(1, bytes, 8);
}

}  // namespace

void cdrom_reset_xa(void) {
    g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
    g_cd.xa_stream_file = g_cd.xa_stream_channel = g_cd.xa_stream_coding = 0xFF;
    g_cd.xa_stream_active = 0;
}

void cdrom_apply_volume(int16_t* frames, int count) {
    const uint8_t* v = g_cd.cd_decode_vol;
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    for (int i = 0; i < count; i++) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        frames[2 * i] = clamp16(((l * v[0]) >> 7) + ((r * v[2]) >> 7));
        frames[2 * i + 1] = clamp16(((l * v[1]) >> 7) + ((r * v[3]) >> 7));
    }
}

int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, CdromSectorInfo* info) {
    if (!(g_cd.mode_reg & kModeXa) || g_cd.cd_muted || info->raw_mode != 2) return 0;
    if ((info->xa_submode & 0x44) != 0x44) return 0;
    const uint8_t file = info->xa_file, channel = info->xa_channel, coding = info->xa_coding;
    if ((g_cd.mode_reg & kModeFilter) && (file != g_cd.filter_file || channel != g_cd.filter_channel)) {
        cdrom_trace('a', 0, uint32_t(file) << 16 | uint32_t(channel) << 8 | coding, 0);
        return 0;
    }
    const int rate_code = (coding >> 2) & 3;
    if (rate_code > 1 || ((coding >> 4) & 3)) {
        cdrom_trace('X', 0, uint32_t(file) << 16 | uint32_t(channel) << 8 | coding, 0);
        return 0;
    }
    const int rate = rate_code == 0 ? 37800 : 18900;
    const bool stereo = coding & 1;
    if (!(g_cd.xa_stream_active && g_cd.xa_stream_file == file && g_cd.xa_stream_channel == channel &&
          g_cd.xa_stream_coding == coding)) {
        g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
        g_cd.xa_stream_active = 1;
        g_cd.xa_stream_file = file;
        g_cd.xa_stream_channel = channel;
        g_cd.xa_stream_coding = coding;
    }

    static int16_t decoded[2 * 4032];  // interleaved frames at the sector's own rate
    int in_frames = 0;
    for (int g = 0; g < kXaGroups; g++) {
        const uint8_t* group = raw + 24 + g * 128;
        if (stereo) {
            for (int k = 0; k < 4; k++) {
                int16_t* base = decoded + 2 * (in_frames + k * 28);
                decode_unit(group, 2 * k, g_cd.xa_hist_l, base, 2);
                decode_unit(group, 2 * k + 1, g_cd.xa_hist_r, base + 1, 2);
            }
            in_frames += 112;
        } else {
            int16_t mono[224];
            for (int u = 0; u < 8; u++) decode_unit(group, u, g_cd.xa_hist_l, mono + u * 28, 1);
            for (int i = 0; i < 224; i++) decoded[2 * (in_frames + i)] = decoded[2 * (in_frames + i) + 1] = mono[i];
            in_frames += 224;
        }
    }
    if (!stereo) std::memcpy(g_cd.xa_hist_r, g_cd.xa_hist_l, sizeof g_cd.xa_hist_r);
    report_silence(decoded, in_frames, lba, 0);

    static int16_t out[2 * kXaMaxOut];
    int n = 0, i = 0;
    int32_t phase = 0;
    while (n < kXaMaxOut && i < in_frames) {
        const int next = i + 1 < in_frames ? i + 1 : i;
        for (int c = 0; c < 2; c++) {
            const int32_t a = decoded[2 * i + c], b = decoded[2 * next + c];
            out[2 * n + c] = int16_t(a + (b - a) * phase / 44100);
        }
        n++;
        phase += rate;
        if (phase >= 44100) {
            phase -= 44100;
            i++;
        }
    }
    cdrom_apply_volume(out, n);
    report_silence(out, n, lba, 0x10000000u);
    spu_cd_audio_push(out, n);
    cdrom_trace('A', 0, uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 | uint32_t((n / 32) & 0xFF), 0);
    return 1;
}

int cdrom_xa_stream_active(void) { return g_cd.xa_stream_active; }

int cdrom_fmv_stream_pending(void) {
    return g_cd.xa_stream_active || (g_cd.reading && (g_cd.mode_reg & (kModeXa | kModeWholeSector | kModeFilter))) ? 1 : 0;
}

// The sectors whose time has come, out of line: most steps of the drive only count the delay down.
static __attribute__((noinline)) void play_due_sectors() {
    void* iso = g_cd.iso_handle;
    for (int produced = 0; g_cd.cdda_delay <= 0 && g_cd.cdda_playing; produced++) {
        if (produced == 16) {
            g_cd.cdda_delay = kPeriodSingle;  // the backlog is dropped
            break;
        }
        uint8_t sector[2352] = {};
        if (!iso || !iso_read_cdda_sector(iso, uint32_t(g_cd.cdda_lba), sector, sizeof sector))
            std::memset(sector, 0, sizeof sector);
        int16_t frames[2 * kCddaFrames];
        for (int i = 0; i < 2 * kCddaFrames; i++) frames[i] = int16_t(sector[2 * i] | sector[2 * i + 1] << 8);
        if ((g_cd.mode_reg & kModeReport) && !g_cd.irq_flag) cdda_report(frames);
        if (g_cd.cd_muted) std::memset(frames, 0, sizeof frames);
        push(frames, kCddaFrames);
        g_cd.cdda_sectors_played++;
        cdrom_trace('d', 0, uint32_t(g_cd.cdda_lba), uint8_t(g_cd.cdda_track));
        g_cd.cdda_delay += kPeriodSingle;
        g_cd.cdda_lba++;

        const int32_t t = g_cd.cdda_track;
        uint32_t end = 0;
        if (iso) {
            const int count = iso_cdda_track_count(iso);
            end = t > 0 && t < count ? iso_cdda_track_pregap_lba(iso, t + 1) : iso_cdda_sector_count(iso);
        }
        if (end && g_cd.cdda_lba >= 0 && uint32_t(g_cd.cdda_lba) < end) continue;
        if ((g_cd.mode_reg & kModeAutoPause) || !iso || t + 1 > iso_cdda_track_count(iso) ||
            !iso_cdda_track_is_audio(iso, t + 1)) {
            cdda_stop_at_end();
            break;
        }
        g_cd.cdda_track = t + 1;
    }
}

void process_cdda_stream(uint32_t n) {
    if (g_cd.cdda_playing) {
        g_cd.cdda_delay = cdrom_delay_minus(g_cd.cdda_delay, n);
        if (g_cd.cdda_delay <= 0) play_due_sectors();
    }
    if (g_cd.cdda_data_end_pending && !g_cd.irq_flag) {
        g_cd.cdda_data_end_pending = 0;
        cdrom_latch_stat(4);
    }
}
