// The build tools behind generate and rebuild: the system's own CMake, Python, Ninja and compilers, or a portable
// toolchain pack (cmake, clang with lld, optionally Python) kept in a shared per-user cache. Finds the active one,
// puts it into the process environment for the child processes, smoke-tests it, repairs broken caches and installs
// packs from a zip or from the release download, which must match the SHA-256 pinned at build time before it is
// unpacked. Process-wide state of the build host; one call at a time.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "launch/vexlan_codegen_host.h"

// Forgets the active toolchain, the native latch, the interpreter, cmake and the repair note.
void codegen_toolchain_reset();
// Clears both toolchain bin folders, the interpreter and cmake (the build host's set-up does this).
void codegen_toolchain_clear_found();
const char* codegen_toolchain_python();
const char* codegen_toolchain_cmake();
const char* codegen_toolchain_bin();
// The bin folder the generator reported as the one it used; searched first from then on.
void codegen_toolchain_set_cli_bin(const char* bin);
void codegen_toolchain_clear_note();
const char* codegen_toolchain_note();

// Native tools once found stay latched; otherwise the resolved pack is put into the environment.
void activate_toolchain();
// True when the native tools are present, else whether the resolved, activated pack is usable.
bool codegen_toolchain_usable();

std::vector<std::string> collect_toolchain_cache_bases();
std::string preferred_toolchain_cache_root();
std::string unwrap_toolchain_pack_root(const std::string& folder);
std::string resolve_toolchain_bin_under(const std::string& folder);
bool resolve_toolchain_bin(char* out, size_t cap);
bool toolchain_bin_is_healthy(const std::string& bin);
// Dotted version comparison: whether version is at least minimum (one leading 'v' ignored on either).
bool toolchain_version_meets(const char* version, const char* minimum);
bool active_toolchain_meets_min();
bool host_portable_cmake_ready();
void heal_broken_toolchain_pointers();
void discard_unhealthy_active_toolchain();
void migrate_legacy_vexlan_toolchain();
// Downloads url into a private temporary folder and installs it only when its SHA-256 (64 hex digits) matches.
int toolchain_download_verified(const char* url, const char* sha256_hex, KorviProgressFn progress, void* user,
                                char* err, size_t err_cap);
