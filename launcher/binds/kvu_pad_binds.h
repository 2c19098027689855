// Gamepad binding profiles of one console layout in an INI file (normally input.ini): a base mapping for every
// controller and up to 16 per-controller profiles keyed by the device key (the SDL joystick GUID text), each with its
// own mapping, display name and deadzone, plus the list of controllers used before. The store owns the sections
// [gamepads], [mapping] and [mapping.<key>] and keeps every other line of the file. A binding value (a source) is an
// SDL gamepad source name in lower case ("a", "dpup", "leftx-"); empty means unbound and is written "none".
// Main thread only.
#pragma once
#include <cstdint>

struct PadBindSpec {
    const char* const* key_names;
    const char* const* default_sources;
    int32_t button_count;  // only the first 24 are used
    int32_t cardinal_count;
    uint32_t default_deadzone;
    int32_t key_width;  // 0 or less: automatic
    const char* header;
    const char* const* legacy_probe;  // null-terminated line prefixes, or null
    int32_t cardinal_start;
};

struct PadProfile {
    char id[40];
    char name[64];
    uint32_t name_custom;
    int32_t deadzone;
    char mapping[24][48];
    uint32_t used;
};

struct PadBindStore {
    const PadBindSpec* spec;
    char base[24][48];
    PadProfile profiles[16];
    uint32_t initialised;
    char path[1024];
};

constexpr int KVU_PAD_MAX_STORES = 4;

extern const PadBindSpec kPsxPadSpec;
extern const PadBindSpec kSnesPadSpec;
extern const PadBindSpec kN64PadSpec;

// Every operation first finds the store of that pad layout and loads it when needed (a null path means
// "input.ini"), so any of them may create or rewrite the file.
void kvu_pad_binds_init(const PadBindSpec* spec, const char* path);
void kvu_pad_binds_remember(const PadBindSpec* spec, const char* path, const char* key, const char* name, int deadzone);
void kvu_pad_binds_save_profile(const PadBindSpec* spec, const char* path, const char* key, const char* name,
                                int name_custom, int deadzone);
void kvu_pad_binds_rename(const PadBindSpec* spec, const char* path, const char* key, const char* name);
void kvu_pad_binds_delete(const PadBindSpec* spec, const char* path, const char* key);
void kvu_pad_binds_label(const PadBindSpec* spec, const char* path, const char* key, int index, char* out, int size);
// kind 1: an SDL gamepad button; kind 2: an SDL gamepad axis pushed in the direction's sign; other kinds unbind.
void kvu_pad_binds_set(const PadBindSpec* spec, const char* path, const char* key, int index, int kind, int code,
                       int direction);
void kvu_pad_binds_reset(const PadBindSpec* spec, const char* path, const char* key);
int kvu_pad_binds_known_count(const PadBindSpec* spec, const char* path);
int kvu_pad_binds_known_at(const PadBindSpec* spec, const char* path, int index, char* key_out, int key_size,
                           char* name_out, int name_size);
void kvu_pad_binds_name(const PadBindSpec* spec, const char* path, const char* key, char* out, int size);
int kvu_pad_binds_name_is_custom(const PadBindSpec* spec, const char* path, const char* key);
int kvu_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* key);

// The folder part of base_path (up to and including its last '/') followed by file_name.
void kvu_pad_binds_sibling_path(const char* base_path, const char* file_name, char* out, int size);

// One family per layout: the generic operations with that layout's spec filled in (the N64 family names its label
// operation kvu_n64_pad_binds_source).
#define KVU_PAD_BINDS_FAMILY(prefix, label_name)                                                                    \
    void prefix##init(const char* path);                                                                           \
    void prefix##label_name(const char* path, const char* key, int index, char* out, int size);                   \
    void prefix##set(const char* path, const char* key, int index, int kind, int code, int direction);             \
    void prefix##reset(const char* path, const char* key);                                                         \
    void prefix##remember(const char* path, const char* key, const char* name, int deadzone);                      \
    void prefix##save_profile(const char* path, const char* key, const char* name, int name_custom, int deadzone); \
    void prefix##rename(const char* path, const char* key, const char* name);                                      \
    void prefix##delete(const char* path, const char* key);                                                        \
    int prefix##known_count(const char* path);                                                                     \
    int prefix##known_at(const char* path, int index, char* key_out, int key_size, char* name_out, int name_size); \
    void prefix##name(const char* path, const char* key, char* out, int size);                                     \
    int prefix##name_is_custom(const char* path, const char* key);                                                 \
    int prefix##deadzone(const char* path, const char* key);
KVU_PAD_BINDS_FAMILY(kvu_psx_pad_binds_, label)
KVU_PAD_BINDS_FAMILY(kvu_snes_pad_binds_, label)
KVU_PAD_BINDS_FAMILY(kvu_n64_pad_binds_, source)

// Older SNES binding tokens ("dpadup", "lb") to source names; null when unknown.
const char* kvu_snes_pad_binds_legacy_token(const char* text);
// The SNES binding grid's order (up, down, left, right, a, b, x, y, l, r, start, select) to the store's; -1 outside.
int kvu_snes_pad_binds_index_from_ui(int ui_index);
void kvu_n64_pad_binds_path(const char* base_path, char* out, int size);
