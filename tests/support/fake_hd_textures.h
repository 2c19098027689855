// Control of the texture-replacement fake: tests switch a pack on and read the calls the module received.
#pragma once
#include <string>
#include <vector>

namespace vexlan_test {
extern int fake_hd_active;
extern int fake_hd_dump;
extern std::vector<std::string> fake_hd_calls;  // "invalidate 1 2 3 4", "begin_copy ...", ...
// Session control: the pack folder of the running session (empty: none), and the error the next configure or
// reload answers with (empty: success). Calls are noted as "configure FOLDER 1 0", "dump 1", "reload", "shutdown".
extern std::string fake_hd_root;
extern std::string fake_hd_error;
// What the upload listing answers (its JSON list text and count; calls noted as "uploads_at X Y"), and the movie
// replacement's diagnostic members.
extern std::string fake_hd_uploads;
extern int fake_hd_upload_count;
extern std::string fake_fmv_hd_json;
// The pack install check: a folder validates when it holds a file named "pack.ok"; every check is noted as
// "validate GAME FOLDER".
extern std::vector<std::string> fake_pack_checks;
}  // namespace vexlan_test
