// Which file to mount for the disc image the player chose: a usable cue sheet as chosen, a chosen image file
// through a usable cue sheet beside it that lists it (so CD audio tracks exist), and a bare image in place of a
// chosen cue sheet that cannot be used, with a note saying why. Inspects the file system only; never throws.
#pragma once
#include <filesystem>
#include <string>

namespace VexlanV4 {

struct DiscPathResolution {
    std::filesystem::path requested_path;  // the chosen path made absolute
    std::filesystem::path mount_path;      // what the disc image reader opens
    std::filesystem::path data_path;       // the file holding the data track
    bool via_cue = false;                  // mount_path is a usable cue sheet
    bool cue_preferred = false;            // the chosen image is mounted through a sheet that lists it
    bool image_fallback = false;           // the chosen sheet was unusable; a bare image is mounted
    std::string message;                   // a note or an error for the player; empty when nothing to say
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& chosen);

}  // namespace VexlanV4
