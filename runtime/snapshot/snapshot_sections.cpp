#include "runtime/snapshot/snapshot_sections.h"

#include <cstdio>

namespace {

uint32_t no_bytes(void) { return 0; }
void no_write(uint8_t*) {}
int refused(const uint8_t*, uint32_t) { return 0; }
constexpr SnapshotSection kAbsentSection{no_bytes, no_write, refused, refused, "no device owns this section",
                                         nullptr,  nullptr,  nullptr};

constexpr uint32_t kNumbers = 64;
constinit const SnapshotSection* s_sections[kNumbers] = {};
constinit SnapshotSection s_registered[kNumbers] = {};
constinit SnapshotSectionStart s_start[kNumbers] = {};

uint16_t* no_vram(void) { return nullptr; }
int none(void) { return 0; }
const uint64_t* no_mask(void) { return nullptr; }
void nothing(void) {}
void no_transfer_out(int, int, int, int, uint16_t*) {}
void no_transfer_in(int, int, int, int, const uint16_t*) {}
constexpr SnapshotVramLinks kAbsentVram{no_vram, none, none, no_mask, none, nothing, no_transfer_out, no_transfer_in,
                                        nothing};

uint32_t no_phase(void) { return 0; }
void no_reanchor(uint32_t) {}
uint8_t* no_ram(void) { return nullptr; }
constexpr SnapshotSoundLinks kAbsentSound{nothing, no_phase, no_phase, no_reanchor, no_ram, no_bytes};

int ready(void) { return 1; }
uint32_t no_cookie(void) { return 0; }
int cookie_is_none(uint32_t cookie) { return cookie == 0; }
int no_blob(uint8_t** blob, size_t* length) {
    *blob = nullptr;
    *length = 0;
    return 1;
}
int refuse_blob(const uint8_t*, size_t) { return 0; }
void ignore_blob(const uint8_t*, size_t) {}
int no_mismatch(const uint8_t*, size_t, char*, size_t) { return 0; }
constexpr SnapshotModLinks kAbsentMods{ready,     no_cookie,   cookie_is_none, no_blob,
                                       refuse_blob, ignore_blob, ignore_blob,   no_mismatch};

}  // namespace

extern "C" {

constinit SnapshotVramLinks g_snapshot_vram = kAbsentVram;
constinit SnapshotSoundLinks g_snapshot_sound = kAbsentSound;
constinit SnapshotModLinks g_snapshot_mods = kAbsentMods;

int snapshot_section_register(uint32_t number, const SnapshotSection* section) {
    if (number >= kNumbers) return 0;
    if (section) s_registered[number] = *section;
    s_sections[number] = section ? &s_registered[number] : nullptr;
    if (!section) s_start[number] = nullptr;
    return 1;
}

int snapshot_section_register_start(uint32_t number, SnapshotSectionStart start) {
    if (number >= kNumbers) return 0;
    s_start[number] = start;
    return 1;
}

SnapshotSectionStart snapshot_section_start(uint32_t number) { return number < kNumbers ? s_start[number] : nullptr; }

const SnapshotSection* snapshot_section(uint32_t number) {
    const SnapshotSection* section = number < kNumbers ? s_sections[number] : nullptr;
    return section ? section : &kAbsentSection;
}

const char* snapshot_section_problem(uint32_t number, const uint8_t* data, uint32_t length) {
    const SnapshotSection* section = snapshot_section(number);
    if (section->problem) return section->problem(data, length);
    if (section->validate(data, length)) return nullptr;
    if (!section->detail) return section->refusal;
    static char text[224];
    std::snprintf(text, sizeof text, "%s: %s", section->refusal, section->detail());
    return text;
}

void snapshot_vram_links_set(const SnapshotVramLinks* links) { g_snapshot_vram = links ? *links : kAbsentVram; }
void snapshot_sound_links_set(const SnapshotSoundLinks* links) { g_snapshot_sound = links ? *links : kAbsentSound; }
void snapshot_mod_links_set(const SnapshotModLinks* links) { g_snapshot_mods = links ? *links : kAbsentMods; }
}
