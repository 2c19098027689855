// The reference copy of the game's program text that lets native code for it run only while guest RAM still holds
// those bytes: taken from the local executable, else from the disc's boot executable.
#pragma once
#include <cstdint>

// Registers the text (everything after the 2 KiB PS-X EXE header) with the dirty-RAM guard; one log line on stdout
// either way. exe_path and disc_path may be empty.
void arm_text_image_guard(const char* exe_path, uint32_t text_address, const char* disc_path);

// Session start for a configured game: translated game code that carries the bytes it was translated from keeps
// those as the reference (native code must only run over the bytes it was made from, and a disc of another version
// must not pass for them); otherwise arm_text_image_guard. One log line either way.
void arm_session_text_guard(const char* exe_path, uint32_t text_address, const char* disc_path);
