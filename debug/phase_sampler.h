// The phase sampler: a thread that looks, once per millisecond, at what the emulation thread is doing (interpreter,
// native overlay code, static code, the GPU, inside an exception) and counts it per second, with the hottest native
// and static function addresses. The profile commands read the counts.
#pragma once
#include <cstddef>
#include <cstdint>

// Starts the sampler thread (a call while it runs does nothing); it runs until phase_sampler_stop.
void phase_sampler_start();
// Ends the sampling thread (the server stopping); what it counted stays until phase_sampler_reset.
void phase_sampler_stop();

// One sample at monotonic second `second` with the phase and addresses given; the thread calls it every millisecond.
void phase_sampler_sample(uint64_t second, int32_t phase, uint32_t native_address, uint32_t static_address,
                          bool in_exception);

// The monotonic clock's current whole second, the one the sampler counts in.
uint64_t phase_sampler_now_second();

// The counts of the `window` whole seconds before `now_second` (window bounded to 1..62) as the members of a
// JSON object, without braces.
void phase_profile_json(char* out, size_t size, int window, uint64_t now_second);
// The `top` hottest addresses (1..64) of the static table when `set` begins with 's', else of the native table.
void phase_hot_json(char* out, size_t size, const char* set, int top);
// Clears every count (for tests).
void phase_sampler_reset();
