// The regional catalog: regional-launch.toml lists a package's game executables ("backends"), each with the exact
// disc image it belongs to. At start-up it decides whether this executable is the backend for the chosen disc and
// remembers the pick in europe-selection.toml; the launcher's disc check asks it whether a newly chosen disc belongs
// to this executable or another one. Without the file nothing here has any effect.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VexlanV4::regional {

struct Profile {
    std::string id;      // the disc's boot serial as disc identification reports it
    std::string sha256;  // of the disc's data file, 64 hexadecimal digits
    int64_t size = 0;    // of the disc's data file
    std::filesystem::path backend;  // canonical path of the executable for this disc
};

extern std::vector<Profile> profiles;  // file order; empty without a catalog
extern std::filesystem::path root;     // the folder holding regional-launch.toml
extern std::filesystem::path self;     // this executable
extern bool disc_selection_locked;
extern std::string selected_disc;      // the start-up disc when this executable is its backend
// A disc the launcher picked that belongs to another backend; nothing in this program starts that backend.
extern Profile pending_profile;
extern std::filesystem::path pending_disc;

// The first step of the process: -1 to go on with the normal start, else the status to end with (0 or 1).
int startup(int argc, char** argv);
// Finds and reads the catalog near argv0; throws on a bad catalog. Nothing found leaves `profiles` empty.
void load(const char* argv0);
// The profile whose serial, data-file size and SHA-256 match the disc (and whose backend exists, when asked); null.
const Profile* identify(const std::filesystem::path& disc, bool require_backend);
// 0 nothing to say (no catalog, or the disc is this executable's and was remembered), 1 another backend's disc,
// -1 no profile matches or the lookup failed.
int picked(const std::filesystem::path& disc);
// Writes europe-selection.toml (through a temporary and a rename); throws "Cannot save regional selection".
void remember(const Profile& profile, const std::filesystem::path& disc);
// Forgets everything loaded (tests).
void reset();

}  // namespace VexlanV4::regional
