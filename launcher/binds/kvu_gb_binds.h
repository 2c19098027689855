// The launcher's Game Boy (and Game Boy Color) bindings: two keys for each of the eight buttons, kept as lines
// keyboard.<action>.<slot> in the runner's preferences file among its other lines. One key never drives two
// buttons: loading settles duplicates, and binding a key takes it from every other button. Actions 0..7, slots 0..1.
// Every operation but init initialises the store with its path first when needed. Main thread only.
#pragma once
#include <cstdint>

constexpr int kGbActions = 8;

// Defaults, then the file when a path is given, then duplicates settled; writes nothing.
void kvu_gb_binds_init(const char* path);
int32_t kvu_gb_binds_get_slot(const char* path, int action, int slot);
int32_t kvu_gb_binds_get(const char* path, int action);
// Codes of 512 and above (mouse buttons) are refused. The file is written when the path is not null.
void kvu_gb_binds_set_slot(const char* path, int action, int slot, int32_t scancode);
void kvu_gb_binds_set(const char* path, int action, int32_t scancode);
void kvu_gb_binds_reset(const char* path);
