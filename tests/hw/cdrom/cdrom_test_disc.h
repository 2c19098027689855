// Small disc images built in the tests, and a driver for the CD-ROM controller's registers on a hand-run clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_spies.h"
#include "hw/cdrom/cdrom.h"
#include "test_support.h"

extern "C" {
extern uint64_t psx_cycle_count;
extern uint32_t i_stat;
extern uint64_t s_frame_count;
}

namespace cdrom_test {

using Bytes = std::vector<uint8_t>;

inline uint8_t bcd(int n) { return uint8_t((n / 10) * 16 + n % 10); }

// User byte i of the data sector at lba: distinct per sector and per position.
inline uint8_t user_byte(int32_t lba, int i) { return uint8_t(lba * 13 + i * 7 + (i >> 8)); }

// One raw Mode 2 sector: sync, BCD header of lba + 150, mode 2, the subheader twice, then 2328 payload bytes.
inline Bytes raw_sector(int32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding) {
    Bytes s(2352, 0);
    s[0] = 0x00;
    for (int i = 1; i <= 10; i++) s[i] = 0xFF;
    const int p = lba + 150;
    s[12] = bcd(p / 4500), s[13] = bcd((p % 4500) / 75), s[14] = bcd(p % 75), s[15] = 2;
    const uint8_t sub[4] = {file, channel, submode, coding};
    std::memcpy(&s[16], sub, 4);
    std::memcpy(&s[20], sub, 4);
    return s;
}

// A Form 1 data sector with user_byte() data and a recognisable error-correction tail.
inline Bytes data_sector(int32_t lba, uint8_t submode = 0x08) {
    Bytes s = raw_sector(lba, 0, 0, submode, 0);
    for (int i = 0; i < 2048; i++) s[24 + i] = user_byte(lba, i);
    for (int i = 2072; i < 2352; i++) s[i] = 0xEC;
    return s;
}

// A Mode 1 data sector: sync, BCD header of lba + 150, mode 1, user_byte() data at byte 16, then a recognisable
// error-correction tail.
inline Bytes mode1_sector(int32_t lba) {
    Bytes s(2352, 0xEC);
    s[0] = 0x00;
    for (int i = 1; i <= 10; i++) s[i] = 0xFF;
    s[11] = 0x00;
    const int p = lba + 150;
    s[12] = bcd(p / 4500), s[13] = bcd((p % 4500) / 75), s[14] = bcd(p % 75), s[15] = 1;
    for (int i = 0; i < 2048; i++) s[16 + i] = user_byte(lba, i);
    return s;
}

struct DiscImage {
    std::vector<Bytes> sectors;
    void put(int32_t lba, const Bytes& s) {
        if (sectors.size() <= size_t(lba)) sectors.resize(size_t(lba) + 1);
        sectors[size_t(lba)] = s;
    }
    // Data sectors 0..count-1.
    static DiscImage data(int32_t count) {
        DiscImage d;
        for (int32_t lba = 0; lba < count; lba++) d.put(lba, data_sector(lba));
        return d;
    }
    // Mode 1 data sectors 0..count-1.
    static DiscImage mode1(int32_t count) {
        DiscImage d;
        for (int32_t lba = 0; lba < count; lba++) d.put(lba, mode1_sector(lba));
        return d;
    }
    // A raw image file (2352-byte sectors).
    std::string write_raw(const std::filesystem::path& dir, const std::string& name) const {
        Bytes all;
        for (const Bytes& s : sectors) {
            if (s.empty()) all.insert(all.end(), 2352, 0);
            else all.insert(all.end(), s.begin(), s.end());
        }
        vexlan_test::write_file(dir / name, all);
        return (dir / name).string();
    }
    // A cooked image file: only the 2048 user bytes of each sector.
    std::string write_cooked(const std::filesystem::path& dir, const std::string& name) const {
        Bytes all;
        for (const Bytes& s : sectors) all.insert(all.end(), s.begin() + 24, s.begin() + 24 + 2048);
        vexlan_test::write_file(dir / name, all);
        return (dir / name).string();
    }
};

constexpr uint64_t kSpinUp = 33868800;  // the drive's start-up after power-on: one second

// Register access and a clock that the test moves by hand.
struct Drive {
    // Power-on with the start-up run through, as a BIOS leaves the drive: the shell-open report taken and the motor
    // at speed.
    void fresh(const std::string& image) {
        power_on(image);
        if (!cdrom_has_disc()) return;
        command(0x01);
        take();
        advance(kSpinUp);
        i_stat = 0;
        cdrom_write(0x1F801800, 0);
    }
    void power_on(const std::string& image) {
        psx_cycle_count = 1000;
        i_stat = 0;
        s_frame_count = 0;
        vexlan_fake::reset_spies();
        cdrom_set_game_speed(1);
        cdrom_set_instant_rate(32);
        cdrom_disc_roster_set(nullptr, 0, 0);
        // An image that cannot be opened leaves the drive empty.
        cdrom_init(image.empty() ? "/nonexistent/no-disc.bin" : image.c_str());
        // Identity volumes: cdrom_init keeps whatever a previous test left.
        volumes(0x80, 0, 0, 0x80);
        cdrom_write(0x1F801800, 0);
    }
    static void reg(uint32_t offset, uint8_t index, uint8_t value) {
        cdrom_write(0x1F801800, index);
        cdrom_write(0x1F801800 + offset, value);
    }
    void volumes(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr) {
        reg(2, 2, ll), reg(3, 2, lr), reg(1, 3, rr), reg(2, 3, rl), reg(3, 3, 0x20);
    }
    void command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        cdrom_write(0x1F801800, 0);
        for (uint8_t p : params) cdrom_write(0x1F801802, p);
        cdrom_write(0x1F801801, cmd);
    }
    static uint8_t flag() {
        cdrom_write(0x1F801800, 1);
        return cdrom_read(0x1F801803) & 0x1F;
    }
    static void ack() {
        cdrom_write(0x1F801800, 1);
        cdrom_write(0x1F801803, 0x1F);
    }
    static Bytes response() {
        Bytes out;
        while (cdrom_read(0x1F801800) & 0x20) out.push_back(cdrom_read(0x1F801801));
        return out;
    }
    // Reads the response and acknowledges; returns INT number followed by the bytes.
    static Bytes take() {
        Bytes out{flag()};
        Bytes r = response();
        out.insert(out.end(), r.begin(), r.end());
        ack();
        return out;
    }
    static void advance(uint64_t n) {
        while (n) {
            uint32_t step = n > 100000 ? 100000 : uint32_t(n);
            psx_cycle_count += step;
            cdrom_advance(step);
            n -= step;
        }
    }
    // Advances one cycle at a time (in coarse steps first) until an interrupt flag shows; cycles taken.
    static uint64_t until_flag(uint64_t limit) {
        uint64_t start = psx_cycle_count;
        while (!flag() && psx_cycle_count - start < limit) {
            const uint64_t left = limit - (psx_cycle_count - start);
            const uint32_t to = cdrom_cycles_to_irq(4);
            const uint32_t step = to == 0 ? 1 : uint32_t(to < left ? to : left);
            psx_cycle_count += step;
            cdrom_advance(step);
        }
        return psx_cycle_count - start;
    }
    static CdromDebugSnapshot snap() {
        CdromDebugSnapshot s;
        cdrom_debug_snapshot(&s);
        return s;
    }
};

}  // namespace cdrom_test
