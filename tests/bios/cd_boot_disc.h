// Disc images for the tests of the BIOS's boot from the CD-ROM: ISO9660 file systems holding SYSTEM.CNF and guest
// programs, and a disc with no data track.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "test_support.h"

namespace vexlan_test {

inline std::vector<uint8_t> guest_program(const char* name) { return read_file(guest_dir() / name); }

inline std::vector<uint8_t> text_file(const std::string& text) { return {text.begin(), text.end()}; }

// The files as an ISO9660 image: 2048-byte sectors in `name`.iso, or raw Mode 2 sectors in `name`.bin.
inline std::string write_boot_disc(const std::filesystem::path& dir, const std::string& name,
                                   const std::vector<IsoFile>& files, bool raw = false) {
    const std::vector<uint8_t> cooked = build_iso(files, "BOOTDISC");
    const std::filesystem::path path = dir / (name + (raw ? ".bin" : ".iso"));
    write_file(path, raw ? cooked_to_raw(cooked) : cooked);
    return path.string();
}

// One audio track and nothing else: what a music CD looks like to the drive.
inline std::string write_audio_disc(const std::filesystem::path& dir) {
    write_file(dir / "music.bin", filler_sectors(300, 0x5A));
    write_text(dir / "music.cue", "FILE \"music.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    return (dir / "music.cue").string();
}

}  // namespace vexlan_test
