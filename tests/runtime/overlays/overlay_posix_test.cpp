// The overlay library layer and the backend choice: shard names, cache listings, shards under another tag, canonical
// paths, libraries that fail to open, and gcc/tcc from the configuration, PSX_OVERLAY_BACKEND and the toolchain.
#include "runtime/overlays/overlay_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(overlay_backend, resolve_from_configuration_environment_and_toolchain) {
    const struct {
        const char* configured;
        const char* env;  // null: unset
        int32_t gcc_toolchain;
        int32_t effective;
    } cases[] = {
        {"tcc", "gcc", 0, 1},         {"gcc", "bogus", 0, 1},   {nullptr, nullptr, 0, 3}, {nullptr, nullptr, 1, 1},
        {"auto-no-gcc", nullptr, 1, 3}, {"gcc", "auto", 0, 3},  {"gcc", "auto-no-gcc", 1, 3}, {"tcc", "", 1, 3},
        {"bogus", nullptr, 1, 1},     {"tcc", "bogus", 1, 3},
    };
    for (const auto& c : cases) {
        if (c.env) setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(c.configured, c.gcc_toolchain), c.effective)
            << (c.configured ? c.configured : "(none)") << " env " << (c.env ? c.env : "(unset)");
        EXPECT_EQ(overlay_backend_active(), c.effective);
    }
    unsetenv("PSX_OVERLAY_BACKEND");
    const std::string names[] = {"auto", "gcc", "auto", "tcc", "auto-no-gcc", "auto"};
    for (int32_t code = 0; code < 6; code++) EXPECT_EQ(overlay_backend_name(code), names[code]) << code;
}

TEST(overlay_posix, shard_names) {
    const struct {
        const char* name;
        int32_t ok;
        uint32_t region, identity;
    } cases[] = {
        {"00140000_DEADBEEF.so", 1, 0x140000u, 0xDEADBEEFu},
        {"00140000_deadbeef_0123abcd.so", 1, 0x140000u, 0xDEADBEEFu},
        {"00140000_DEADBEEF.ranges", 0, 0, 0},
        {"0014000_DEADBEEF0.so", 0, 0, 0},
        {"00140000-DEADBEEF.so", 0, 0, 0},
        {"00140000_DEADBEEG.so", 0, 0, 0},
        {"00140000_DEADBEEF-0123abcd.so", 0, 0, 0},
        {"00140000_DEADBEEF_0123abcg.so", 0, 0, 0},
        {"00140000_DEADBEEF.sox", 0, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t region = 0, identity = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &identity), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(region, c.region) << c.name;
            EXPECT_EQ(identity, c.identity) << c.name;
        }
    }
    EXPECT_EQ(psx_overlay_cache_name_parse("00140000_DEADBEEF.so", nullptr, nullptr), 1);
}

TEST(overlay_posix, cache_listing_other_tags_and_paths) {
    const std::string arch = vexlan_test::temp_dir("overlay_posix");
    const std::string own = arch + "/cg18_00000001_gc00000000_f0", other = arch + "/cg18_00000002_gc00000000_f0";
    const std::string empty_cg = arch + "/cg17_empty", not_cg = arch + "/xx_shards";
    for (const std::string& d : {own, other, empty_cg, not_cg}) fs::create_directories(d);
    for (const char* n : {"/00100000_00000001.so", "/00100000_00000002.so", "/notashard.so"})
        std::ofstream(own + n) << "x";
    fs::create_directory(own + "/00100000_00000003.so");  // a directory with a shard's name is not a shard
    std::ofstream(empty_cg + "/readme.txt") << "x";
    std::ofstream(not_cg + "/00100000_00000004.so") << "x";

    EXPECT_EQ(psx_overlay_posix_scan_cache_dir(own.c_str(), nullptr, nullptr), 2);
    std::set<std::string> seen;
    auto collect = [](const PsxOverlayCacheFile* f, void* ctx) -> int32_t {
        static_cast<std::set<std::string>*>(ctx)->insert(f->path);
        return 0;
    };
    EXPECT_EQ(psx_overlay_posix_scan_cache_dir(own.c_str(), collect, &seen), 2);
    EXPECT_EQ(seen, (std::set<std::string>{own + "/00100000_00000001.so", own + "/00100000_00000002.so"}));
    auto stop = [](const PsxOverlayCacheFile*, void*) -> int32_t { return 1; };
    EXPECT_EQ(psx_overlay_posix_scan_cache_dir(own.c_str(), stop, nullptr), 1) << "the callback stops the listing";
    EXPECT_EQ(psx_overlay_posix_scan_cache_dir((arch + "/missing").c_str(), nullptr, nullptr), 0);

    char tag[64] = "";
    const std::string own_tag = fs::path(own).filename(), other_tag = fs::path(other).filename();
    EXPECT_EQ(psx_overlay_posix_find_other_cache_tag(arch.c_str(), own_tag.c_str(), tag, sizeof tag), 0)
        << "its own tag, an empty cg directory and a non-cg directory do not count";
    std::ofstream(other + "/00200000_00000001.so") << "x";
    EXPECT_EQ(psx_overlay_posix_find_other_cache_tag(arch.c_str(), own_tag.c_str(), tag, sizeof tag), 1);
    EXPECT_EQ(std::string(tag), other_tag);

    char out[4096] = "unchanged";
    EXPECT_EQ(overlay_path_canonicalize((own + "/../" + own_tag + "/./00100000_00000001.so").c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), fs::canonical(own + "/00100000_00000001.so").string());
    std::strcpy(out, "unchanged");
    EXPECT_EQ(overlay_path_canonicalize((arch + "/nothing-here").c_str(), out, sizeof out), 0);
    EXPECT_EQ(overlay_path_canonicalize(own.c_str(), out, 1), 0);
    EXPECT_EQ(overlay_path_canonicalize("", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), "unchanged");

    // A file that is not a library: refused with the loader's reason, never a crash.
    char error[256] = "";
    EXPECT_EQ(psx_overlay_posix_library_open((own + "/00100000_00000001.so").c_str(), error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("00100000_00000001.so"), std::string::npos) << error;
    EXPECT_EQ(psx_overlay_posix_library_symbol(nullptr, "overlay_abi"), nullptr);
    fs::remove_all(arch);
}

}  // namespace
