#include "launch/netplay_disc_expect.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

VexlanV4::NetplayDiscExpect g_netplay_disc_expect;
std::map<std::string, std::string> g_disc_netplay_fps;

namespace {

std::string upper_stem(const std::string& path) {
    std::string stem = std::filesystem::path(path).stem().string();
    for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

}  // namespace

void netplay_disc_expect_configure(const VexlanV4::GameConfig& config) {
    g_netplay_disc_expect = VexlanV4::NetplayDiscExpect();
    g_netplay_disc_expect.require_cue = config.netplay_require_cue;
    g_netplay_disc_expect.required_tracks = config.netplay_required_tracks;
    g_netplay_disc_expect.has_required_leadout_lba = config.netplay_has_required_leadout_lba;
    g_netplay_disc_expect.required_leadout_lba = uint32_t(config.netplay_required_leadout_lba);
    g_netplay_disc_expect.required_disc_fp = config.netplay_required_disc_fp;
    g_disc_netplay_fps.clear();
    const size_t pairs = std::min(config.disc_paths.size(), config.netplay_required_disc_fps.size());
    for (size_t i = 0; i < pairs; i++)
        if (!config.netplay_required_disc_fps[i].empty())
            g_disc_netplay_fps[upper_stem(config.disc_paths[i].string())] = config.netplay_required_disc_fps[i];
}

VexlanV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path) {
    VexlanV4::NetplayDiscExpect expect = g_netplay_disc_expect;
    const auto found = g_disc_netplay_fps.find(upper_stem(disc_path));
    if (found != g_disc_netplay_fps.end()) expect.required_disc_fp = found->second;
    return expect;
}
