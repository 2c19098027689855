// The primitive census as CSV, for tuning a game's cull sites. The debug server names the file; it is always
// written inside the diagnostics folder, so a request cannot reach any other path.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"

namespace fs = std::filesystem;

namespace {

// A bare file name: no folder part, no parent step, not empty.
bool plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int64_t gpu_ws_census_dump(uint32_t first, uint32_t last, const char* name) {
    if (!ws_census) return 0;  // never allocated: nothing to write, no file
    const std::string file = name ? name : "";
    if (!plain_file_name(file)) {
        std::fprintf(stderr, "vexlan: census dump: \"%s\" is not a plain file name inside diagnostics/\n",
                     file.c_str());
        return -1;
    }
    std::error_code ec;
    fs::create_directories("diagnostics", ec);
    const fs::path target = fs::path("diagnostics") / file;
    const fs::path temp = fs::path("diagnostics") / (file + ".tmp");
    FILE* f = std::fopen(temp.string().c_str(), "w");
    if (!f) return -1;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    const uint64_t n = ws_census_seq < kWsCensusRecords ? ws_census_seq : kWsCensusRecords;
    int64_t rows = 0;
    for (uint64_t s = ws_census_seq - n; s < ws_census_seq; s++) {
        const WsCensusRecord& r = ws_census[s & (kWsCensusRecords - 1)];
        if (r.frame < first || r.frame > last) continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, int16_t(r.cam_x),
                     int16_t(r.cam_y), r.x, r.y, r.xmin, r.xmax, r.base_x, r.opcode, r.tagged);
        rows++;
    }
    const bool written = std::fclose(f) == 0;
    fs::rename(temp, target, ec);
    if (!written || ec) {
        fs::remove(temp, ec);
        return -1;
    }
    return rows;
}
