// What the machine snapshot asks of the devices and the mod runtime it does not include. A device with a section of
// its own registers the section's size, writer, check and reader under the section's number; the GPU registers its
// VRAM (the CPU image, its dirty rows, the renderer's copy), the sound chip its clock and sound RAM, and the mod
// runtime its blob, whose shapes are their own. The container writes every section in its fixed order
// (boot_state.cpp). Until a part is registered the snapshot sees it absent: an empty section that no load accepts,
// no VRAM, no sound RAM, no mod runtime. C linkage.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

#define SNAPSHOT_SECTION_GPU 7u
#define SNAPSHOT_SECTION_SPU 9u
#define SNAPSHOT_SECTION_CDROM 11u
#define SNAPSHOT_SECTION_SIO 13u
#define SNAPSHOT_SECTION_MDEC 15u
#define SNAPSHOT_SECTION_SPU_CD 21u
#define SNAPSHOT_SECTION_XLATE 24u  // the mods' text translation passes, written only while they apply
#define SNAPSHOT_SECTION_SIO1 25u   // the second serial port, written only once it left its start

struct SnapshotSection {
    uint32_t (*bytes)(void);
    void (*write)(uint8_t* out);
    int (*validate)(const uint8_t* data, uint32_t length);  // 0: refused
    int (*read)(const uint8_t* data, uint32_t length);      // 0: refused
    const char* refusal;                                    // what a load says of a refused payload
    const char* (*detail)(void);  // optional: the owner's account of its last refusal, after the refusal text
    // Optional: the owner's own check, null or why not, in place of validate and the refusal text.
    const char* (*problem)(const uint8_t* data, uint32_t length);
    // Optional: the payload as the device holds it, without bringing it to the present first (what a load keeps to
    // put back when it fails); without it, write.
    void (*write_held)(uint8_t* out);
};
// Registers a section under its number (null takes it back out); answers 1, so a static initializer can call it.
int snapshot_section_register(uint32_t number, const SnapshotSection* section);
const SnapshotSection* snapshot_section(uint32_t number);  // the absent section when none is registered
// A section that may be left out: `start` writes the payload its owner holds at the machine's start. While the owner
// holds it the container leaves the section out, and a load of a snapshot without it puts it back. Answers 1.
typedef void (*SnapshotSectionStart)(uint8_t* out);
int snapshot_section_register_start(uint32_t number, SnapshotSectionStart start);
SnapshotSectionStart snapshot_section_start(uint32_t number);  // null: the section is always written
// Null when the section's owner accepts the payload, else why not.
const char* snapshot_section_problem(uint32_t number, const uint8_t* data, uint32_t length);

struct SnapshotVramLinks {
    uint16_t* (*vram)(void);  // the CPU image (1024 x 512), or null when only the renderer holds VRAM
    int (*dirty_tracking)(void);
    int (*dirty_row_count)(void);
    const uint64_t* (*dirty_mask)(void);  // a bit per row
    int (*dirty_verify_enabled)(void);
    void (*dirty_clear)(void);
    void (*transfer_out)(int x, int y, int w, int h, uint16_t* dst);
    void (*transfer_in)(int x, int y, int w, int h, const uint16_t* src);
    void (*restage_after_load)(void);  // the renderer takes the loaded VRAM into its images
};

// The sound chip: its output brought to the present, its place in its output frame (now, and as the last section read
// left it) and the re-anchoring of that frame, and its sound RAM.
struct SnapshotSoundLinks {
    void (*catch_up)(void);
    uint32_t (*clock_phase)(void);
    uint32_t (*clock_loaded_phase)(void);
    void (*clock_reanchor)(uint32_t phase);
    uint8_t* (*ram)(void);
    uint32_t (*ram_bytes)(void);
};

struct SnapshotModLinks {
    int (*ready)(void);
    uint32_t (*layout_cookie)(void);
    int (*layout_cookie_matches)(uint32_t cookie);
    int (*capture)(uint8_t** blob, size_t* length);
    int (*validate)(const uint8_t* blob, size_t length);
    void (*read)(const uint8_t* blob, size_t length);
    void (*notify_loaded)(const uint8_t* snapshot, size_t length);
    int (*describe_mismatch)(const uint8_t* blob, size_t length, char* out, size_t out_size);
};

extern SnapshotVramLinks g_snapshot_vram;
extern SnapshotSoundLinks g_snapshot_sound;
extern SnapshotModLinks g_snapshot_mods;

// Null puts back the absent part.
void snapshot_vram_links_set(const SnapshotVramLinks* links);
void snapshot_sound_links_set(const SnapshotSoundLinks* links);
void snapshot_mod_links_set(const SnapshotModLinks* links);
}
