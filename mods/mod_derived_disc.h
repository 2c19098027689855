// Derived discs (a whole disc image built from the player's stock disc and a VCDIFF delta by the external xdelta3
// decoder, cached per plan), digests of stock-image byte ranges, the measured disc digest and resource preparation.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_packages.h"

namespace VexlanV4 {

struct RuntimeMods;

// Builds (or finds in the cache) the plan's first derived disc; `output` is empty when the plan has none. A cached
// image is digested again on its first use in a process (and whenever it changed since), and rebuilt when its
// digest is not the plan's.
bool materialize_derived_disc(RuntimeMods& mods, const ModResolution& plan, std::filesystem::path& output,
                              std::string* error);
// Forgets which cached images this process has digested, as a new process starts.
void derived_disc_cache_reset();
// The file holding the disc's raw sectors: the first FILE of a cue sheet, else the disc itself. Empty on failure.
std::filesystem::path raw_image_path(const std::filesystem::path& disc, std::string* error);
// Lower-case hex SHA-256 of `length` bytes at `offset` of the stock image in the target's byte space.
bool sha256_disc_range(const std::filesystem::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& hex, std::string* error);
bool measured_disc_digest(const std::filesystem::path& disc, std::string& hex, std::string* error);
// Prepares the selection's resources for `disc` (measuring it first when asked and not measured yet).
bool prepare_resources(const std::filesystem::path& disc, std::string* error, bool measure_disc);
bool mod_runtime_prepare_resources(const std::filesystem::path& disc, std::string* error);
// "vexlan/imports" in the user's cache folder (the system's temporary folder without one).
std::filesystem::path mod_imports_folder();

}  // namespace VexlanV4
