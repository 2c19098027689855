// Storage for the large tables of static duration that hold no pointers to allocated memory: trace and event rings,
// profiles, diagnostic records, lookup caches. They are mapped from the system at start-up instead of being placed
// in the executable's data, so pages never touched cost nothing, and the leak checker of the sanitized builds, which
// reads every byte of the executable's data at exit, does not read them. A guard page right after each table stops a
// run past its end.
//
//   Probes& s_pr = large_table<Probes>();
//   SregTraceRecord (&s_sreg)[kSregTraceSize] = large_table<SregTraceRecord[kSregTraceSize]>();
//
// The object starts zeroed (fresh pages), its members with initialisers are set once, and it is never destroyed.
// Only for tables whose users run after static initialisation; never for one that holds a pointer to the heap.
#pragma once
#include <cstddef>
#include <new>
#include <type_traits>

// `bytes` of zero-filled memory aligned to `align`, ending right before an inaccessible page; ends the process with a
// message when the system refuses the mapping.
void* large_table_map(size_t bytes, size_t align);

// Zeroes `bytes` at `table` (a large table or part of one): the whole pages go back to the system and read as zero
// when next touched, so a reset costs no more than the pages it clears.
void large_table_zero(void* table, size_t bytes);

template <typename T>
T& large_table() {
    static_assert(std::is_trivially_destructible_v<T>, "a large table is never destroyed");
    void* memory = large_table_map(sizeof(T), alignof(T));
    ::new (memory) T;  // default-initialised: the pages are zero already, only members with initialisers are written
    return *std::launder(static_cast<T*>(memory));
}
