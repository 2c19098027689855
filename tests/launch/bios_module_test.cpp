// Retail-BIOS modules: the cache path, the known-image check, the loader's refusals of modules built for something
// else, and the builder driver (one build, progress from its output lines, the cached module reused). The modules
// are small shared libraries compiled here; the dumps are built here too (never a retail image): zeros with four
// bytes chosen so the file has a known model's CRC-32, and this project's own BIOS image under a retail name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "launch/launch_bios.h"
#include "launch/psx_bios_module.h"
#include "runtime/overlays/overlay_loader.h"
#include "scoped_state.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// `bytes` with their last four bytes solved backwards through the CRC table so that the whole has the CRC-32 `crc`.
std::vector<uint8_t> with_crc(std::vector<uint8_t> bytes, uint32_t crc) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint32_t state = 0xFFFFFFFFu;
    for (size_t i = 0; i + 4 < bytes.size(); i++) state = (state >> 8) ^ table[(state ^ bytes[i]) & 0xFF];
    uint32_t want = crc ^ 0xFFFFFFFFu;
    uint8_t index[4];
    for (int i = 3; i >= 0; i--) {
        for (uint32_t j = 0; j < 256; j++)
            if ((table[j] >> 24) == (want >> 24)) index[i] = uint8_t(j);
        want = (want ^ table[index[i]]) << 8;
    }
    for (int i = 0; i < 4; i++) {
        bytes[bytes.size() - 4 + i] = uint8_t((state ^ index[i]) & 0xFF);
        state = (state >> 8) ^ table[index[i]];
    }
    return bytes;
}

// A dump of the retail size whose CRC-32 is `crc`: zeros and the four solved bytes.
std::vector<uint8_t> dump_with_crc(uint32_t crc) { return with_crc(std::vector<uint8_t>(kRetailBiosSize, 0), crc); }

const PsxKnownBiosImage& model(const char* stem) {
    for (const PsxKnownBiosImage& row : psx_known_bios_images)
        if (!std::strcmp(row.stem, stem)) return row;
    throw std::runtime_error(stem);
}

// A module library: the four exports, changed by the given -D options.
fs::path build_module(const fs::path& dir, const std::string& name, uint32_t crc, const std::string& defines = "") {
    const fs::path src = dir / (name + ".c"), lib = dir / (name + ".so");
    std::ofstream(src) << R"(#include "runtime/bios/bios_registry.h"
#ifndef ABI
#define ABI 2
#endif
#ifndef INIT_OK
#define INIT_OK 1
#endif
static void dispatch(CPUState* c, uint32_t pc) { (void)c; (void)pc; }
static void dispatch_call(CPUState* c, uint32_t pc, uint32_t r) { (void)c; (void)pc; (void)r; }
static const PsxBiosImage image = {.size = 524288, .crc32 = CRC, .image_id = "TEST-MODULE"};
#ifdef NO_DISPATCH
static const PsxBiosBackend backend = {.image = &image, .dispatch_call = dispatch_call};
#else
static const PsxBiosBackend backend = {.image = &image, .dispatch = dispatch, .dispatch_call = dispatch_call};
#endif
uint32_t psx_bios_module_abi(void) { return ABI; }
uint32_t psx_bios_module_codegen_hash(void) { return HASH; }
int psx_bios_module_init(const void* callbacks, const uint32_t* host) { (void)callbacks; return INIT_OK && host[0] == 192; }
#ifndef NO_BACKEND
const PsxBiosBackend* psx_bios_module_backend(void) { return &backend; }
#endif
)";
    char hash[16], crc_text[16];
    std::snprintf(hash, sizeof hash, "0x%08Xu", psx_bios_module_codegen_hash_expected());
    std::snprintf(crc_text, sizeof crc_text, "0x%08Xu", crc);
    const auto r = vexlan_test::run_command(std::string(VEXLAN_C_COMPILER) + " -shared -fPIC -I" + VEXLAN_SOURCE_DIR +
                                            " -DHASH=" + hash + " -DCRC=" + crc_text + " " + defines + " " +
                                            src.string() + " -o " + lib.string() + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return lib;
}

TEST(bios_module_cache, path_and_known_images) {
    char path[1400];
    ASSERT_EQ(psx_bios_module_cache_path("/game", "SCPH1001", 0x00ABCDEFu, path, sizeof path), 1);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", psx_bios_module_codegen_hash_expected());
    EXPECT_EQ(std::string(path), std::string("/game/cache/bios/") + overlay_loader_arch_abi() + "/bm2_" + hash +
                                     "_f0/SCPH1001_00ABCDEF.so");
    EXPECT_EQ(psx_bios_module_cache_path("", "SCPH1001", 1, path, sizeof path), 0);
    EXPECT_EQ(psx_bios_module_cache_path("/game", "SCPH1001", 1, path, 20), 0);
    for (const PsxKnownBiosImage& row : psx_known_bios_images) {
        EXPECT_STREQ(psx_bios_module_known_id(row.crc32, kRetailBiosSize), row.model);
        EXPECT_EQ(psx_bios_module_known_id(row.crc32, kRetailBiosSize + 1), nullptr);
    }
    EXPECT_EQ(psx_bios_module_known_id(0x12345678u, kRetailBiosSize), nullptr);
}

TEST(bios_module_load, refuses_modules_built_for_something_else) {
    const vexlan_test::BiosRegistryRestore registry;
    const fs::path dir = vexlan_test::temp_dir("bios_module_load");
    const uint32_t crc = model("SCPH5501").crc32;
    struct Case {
        const char* defines;
        const char* error;  // a regex
    };
    const Case cases[] = {
        {"-DNO_BACKEND", "^not a BIOS module \\(exports missing\\)$"},
        {"-DABI=3", "^ABI tag 00000003 != host 00000002$"},
        {"-UHASH -DHASH=0x64537B9Au", "^codegen hash 64537b9a != host [0-9a-f]{8}$"},
        {"-DINIT_OK=0", "^module init refused the callback tables$"},
        {"-DNO_DISPATCH", "^module descriptor incomplete$"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path lib = build_module(dir, "bad" + std::to_string(n++), crc, c.defines);
        char error[256] = "";
        EXPECT_EQ(psx_bios_module_load(lib.c_str(), error, sizeof error), nullptr) << c.defines;
        EXPECT_TRUE(std::regex_search(error, std::regex(c.error))) << c.defines << ": " << error;
    }
    char error[256] = "";
    EXPECT_EQ(psx_bios_module_load((dir / "none.so").c_str(), error, sizeof error), nullptr);
    EXPECT_STREQ(error, "module file missing");
    std::ofstream(dir / "junk.so") << "not a library";
    EXPECT_EQ(psx_bios_module_load((dir / "junk.so").c_str(), error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("junk.so"), std::string::npos) << error;

    const uint32_t before = psx_bios_registry_count;
    const PsxBiosBackend* good = psx_bios_module_load(build_module(dir, "good", crc).c_str(), error, sizeof error);
    ASSERT_NE(good, nullptr) << error;
    EXPECT_EQ(good->image->crc32, crc);
    EXPECT_EQ(psx_bios_registry_count, before + 1);
    EXPECT_EQ(psx_bios_registry[before], good);
    EXPECT_NE(std::string(psx_bios_module_last_message()).find("(TEST-MODULE, CRC "), std::string::npos);
}

// An executable folder with a builder toolchain beside it; the builder is a script that reports its phases, counts
// its runs and publishes the module given in BIOS_MODULE_TEST_LIB (or exits with BIOS_MODULE_TEST_EXIT).
struct Toolchain {
    // A module a case builds and loads leaves with the case, and so do its builder settings.
    vexlan_test::BiosRegistryRestore registry;
    vexlan_test::ScopedEnv lib{"BIOS_MODULE_TEST_LIB"}, exit_code{"BIOS_MODULE_TEST_EXIT"};
    vexlan_test::Restore<std::string> argv0{g_lnch_argv0};
    fs::path exe_dir = vexlan_test::temp_dir("bios_module_exe");
    fs::path root = exe_dir / "overlay_toolchain";
    Toolchain() {
        fs::create_directories(root / "python/bin");
        fs::create_symlink("/usr/bin/python3", root / "python/bin/python3");
        std::ofstream(root / "vexlan-bios") << "translator\n";
        std::ofstream(root / "bios_module_build.py") << R"(import os, shutil, sys
args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
with open(os.path.join(os.path.dirname(__file__), "runs.txt"), "a") as f:
    f.write(" ".join(sys.argv[1:]) + "\n")
print("dump: " + os.path.basename(args["--dump"]))
print("emit: 120 functions")
print("")
print("    compile: 1/3")
print("decode: opcode 0x2F unknown")
print("a plain line")
print("self-check: ok")
code = int(os.environ.get("BIOS_MODULE_TEST_EXIT", "0"))
if code == 0 and os.environ.get("BIOS_MODULE_TEST_LIB"):
    shutil.copy(os.environ["BIOS_MODULE_TEST_LIB"], args["--out"])
    print("PSX_BIOS_MODULE_PUBLISHED")
sys.exit(code)
)";
    }
    int runs() const {
        std::ifstream in(root / "runs.txt");
        int count = 0;
        for (std::string line; std::getline(in, line);) count++;
        return count;
    }
};

struct Progress {
    std::vector<std::pair<float, std::string>> reports;
    static void hook(void* self, float fraction, const char* text) {
        static_cast<Progress*>(self)->reports.push_back({fraction, text});
    }
};

TEST(bios_module_acquire, builds_once_reports_progress_and_reuses_the_module) {
    Toolchain tc;
    const PsxKnownBiosImage& row = model("SCPH5500");
    const fs::path dump = tc.exe_dir / "scph5500.bin";
    vexlan_test::write_file(dump, dump_with_crc(row.crc32));
    ASSERT_EQ(psx_bios_module_known_id(row.crc32, kRetailBiosSize), std::string("SCPH-5500"));
    EXPECT_EQ(psx_bios_module_supported(tc.exe_dir.c_str()), 1);
    EXPECT_EQ(psx_bios_module_is_cached(dump.c_str(), tc.exe_dir.c_str()), 0);

    char error[256] = "";
    EXPECT_EQ(psx_bios_module_acquire(dump.c_str(), tc.exe_dir.c_str(), 0, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "not built yet");

    setenv("BIOS_MODULE_TEST_EXIT", "5", 1);
    EXPECT_EQ(psx_bios_module_acquire(dump.c_str(), tc.exe_dir.c_str(), 1, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "bios_module_build.py exited 5 (see log above)");
    setenv("BIOS_MODULE_TEST_EXIT", "0", 1);
    unsetenv("BIOS_MODULE_TEST_LIB");
    EXPECT_EQ(psx_bios_module_acquire(dump.c_str(), tc.exe_dir.c_str(), 1, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "builder reported success but wrote no module");

    setenv("BIOS_MODULE_TEST_LIB", build_module(tc.exe_dir, "module", row.crc32).c_str(), 1);
    Progress progress;
    psx_bios_module_set_progress(Progress::hook, &progress);
    const PsxBiosBackend* built = psx_bios_module_acquire(dump.c_str(), tc.exe_dir.c_str(), 1, error, sizeof error);
    psx_bios_module_set_progress(nullptr, nullptr);
    ASSERT_NE(built, nullptr) << error;
    EXPECT_EQ(built->image->crc32, row.crc32);
    EXPECT_EQ(tc.runs(), 3);
    const std::vector<std::pair<float, std::string>> want = {
        {0.02f, "Starting the BIOS build…"},
        {0.05f, "dump: scph5500.bin"},
        {0.15f, "Rovivoiling your BIOS image…"},
        {0.30f, "Compiling the BIOS backend (this is the long step)…"},
        {-1.0f, "a plain line"},
        {0.90f, "Checking the built backend…"},
        {1.0f, "BIOS backend ready."},
    };
    EXPECT_EQ(progress.reports, want);
    // The builder was told the dump, the model's stem, the cache file and the compiler kind.
    std::ifstream runs(tc.root / "runs.txt");
    std::string line;
    std::getline(runs, line);
    char cache[1400];
    ASSERT_EQ(psx_bios_module_cache_path(tc.exe_dir.c_str(), "SCPH5500", row.crc32, cache, sizeof cache), 1);
    EXPECT_EQ(line, "--dump " + dump.string() + " --toolchain " + tc.root.string() + " --stem SCPH5500 --out " +
                        cache + " --flavor 0 --arch-abi " + overlay_loader_arch_abi() + " --compiler gcc");
    EXPECT_EQ(psx_bios_module_is_cached(dump.c_str(), tc.exe_dir.c_str()), 1);

    // Registered once: later requests get the same backend without building or a toolchain.
    fs::remove_all(tc.root);
    EXPECT_EQ(psx_bios_module_acquire(dump.c_str(), tc.exe_dir.c_str(), 0, error, sizeof error), built);
    EXPECT_EQ(psx_bios_module_supported(tc.exe_dir.c_str()), 0);
}

TEST(bios_module_acquire, a_stale_cached_module_is_rebuilt) {
    Toolchain tc;
    const PsxKnownBiosImage& row = model("SCPH5552");
    const fs::path dump = tc.exe_dir / "scph5552.bin";
    vexlan_test::write_file(dump, dump_with_crc(row.crc32));
    char cache[1400];
    ASSERT_EQ(psx_bios_module_cache_path(tc.exe_dir.c_str(), row.stem, row.crc32, cache, sizeof cache), 1);
    fs::create_directories(fs::path(cache).parent_path());
    fs::copy_file(build_module(tc.exe_dir, "stale", row.crc32, "-UHASH -DHASH=0x64537B9Au"), cache);
    setenv("BIOS_MODULE_TEST_LIB", build_module(tc.exe_dir, "fresh", row.crc32).c_str(), 1);
    unsetenv("BIOS_MODULE_TEST_EXIT");
    char error[256] = "";
    const PsxBiosBackend* b = psx_bios_module_acquire(dump.c_str(), tc.exe_dir.c_str(), 1, error, sizeof error);
    ASSERT_NE(b, nullptr) << error;
    EXPECT_EQ(tc.runs(), 1);
}

TEST(bios_module_prepare, the_launcher_job_prepares_a_dump_once) {
    Toolchain tc;
    const PsxKnownBiosImage& row = model("SCPH1001");
    fs::create_directories(tc.exe_dir / "bios");
    vexlan_test::write_file(tc.exe_dir / "bios/scph1001.bin", dump_with_crc(row.crc32));
    setenv("BIOS_MODULE_TEST_LIB", build_module(tc.exe_dir, "module", row.crc32).c_str(), 1);
    unsetenv("BIOS_MODULE_TEST_EXIT");
    g_lnch_argv0 = (tc.exe_dir / "game").string();
    char error[256] = "stale";
    EXPECT_EQ(ae_bios_prepare("", error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error, "No BIOS selected.");
    std::vector<std::pair<float, std::string>> reports;
    const auto hook = [](void* user, float fraction, const char* text) {
        static_cast<std::vector<std::pair<float, std::string>>*>(user)->push_back({fraction, text});
    };
    // A stored path in another letter case still finds the dump beside it.
    const std::string stored = (tc.exe_dir / "bios/SCPH1001.BIN").string();
    ASSERT_EQ(ae_bios_prepare(stored.c_str(), error, sizeof error, hook, &reports), 1) << error;
    EXPECT_STREQ(error, "");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), std::make_pair(0.02f, std::string("Starting the BIOS build…")));
    EXPECT_EQ(reports.back(), std::make_pair(1.0f, std::string("BIOS ready.")));
    EXPECT_EQ(tc.runs(), 1);
    ASSERT_EQ(ae_bios_prepare(stored.c_str(), error, sizeof error, nullptr, nullptr), 1);
    EXPECT_EQ(tc.runs(), 1);
}

TEST(bios_module_acquire, refuses_images_without_a_profile) {
    Toolchain tc;
    // This project's own BIOS image under a retail name: right size, but no model's CRC.
    const fs::path own = fs::path(VEXLAN_BINARY_DIR) / "bios/openbios.bin";
    if (!fs::exists(own)) GTEST_SKIP() << "no BIOS image in this tree (built without the guest toolchain)";
    fs::copy_file(own, tc.exe_dir / "SCPH1001.BIN");
    std::vector<uint8_t> longer = dump_with_crc(model("SCPH1001").crc32);
    longer.push_back(0);
    vexlan_test::write_file(tc.exe_dir / "long.bin", longer);
    struct Case {
        fs::path file;
        const char* error;
    };
    const Case cases[] = {
        {tc.exe_dir / "SCPH1001.BIN", "no shipped profile matches this image (size/CRC)"},
        {tc.exe_dir / "long.bin", "no shipped profile matches this image (size/CRC)"},
        {tc.exe_dir / "missing.bin", "cannot read the BIOS file"},
    };
    for (const Case& c : cases) {
        char error[256] = "";
        EXPECT_EQ(psx_bios_module_acquire(c.file.c_str(), tc.exe_dir.c_str(), 1, error, sizeof error), nullptr);
        EXPECT_STREQ(error, c.error) << c.file;
    }
    EXPECT_EQ(tc.runs(), 0);
}

// The launcher is offered the preparation only where a module can be built, and its job callback reports the
// builder's progress in the launcher's order (text, then fraction).
TEST(bios_module_prepare, the_launcher_is_offered_the_job_only_with_a_builder) {
    Toolchain tc;
    const PsxKnownBiosImage& row = model("SCPH5501");
    const fs::path dump = tc.exe_dir / "scph5501.bin";
    vexlan_test::write_file(dump, dump_with_crc(row.crc32));
    setenv("BIOS_MODULE_TEST_LIB", build_module(tc.exe_dir, "module", row.crc32).c_str(), 1);
    unsetenv("BIOS_MODULE_TEST_EXIT");
    g_lnch_argv0 = (vexlan_test::temp_dir("bios_module_no_builder") / "game").string();
    KorviLauncherCGameInfo game{};
    game.bios_prepare_fn = ae_bios_prepare_job;
    ae_offer_bios_prepare(&game);
    EXPECT_EQ(game.bios_prepare_fn, nullptr);

    g_lnch_argv0 = (tc.exe_dir / "game").string();
    ae_offer_bios_prepare(&game);
    ASSERT_EQ(game.bios_prepare_fn, ae_bios_prepare_job);
    std::vector<std::pair<std::string, float>> reports;
    const KorviProgressFn hook = [](void* user, const char* text, float fraction) {
        static_cast<std::vector<std::pair<std::string, float>>*>(user)->push_back({text, fraction});
    };
    char error[256] = "";
    ASSERT_EQ(game.bios_prepare_fn(dump.c_str(), error, sizeof error, hook, &reports), 1) << error;
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), std::make_pair(std::string("Starting the BIOS build\u2026"), 0.02f));
    EXPECT_EQ(reports.back(), std::make_pair(std::string("BIOS ready."), 1.0f));
    EXPECT_EQ(tc.runs(), 1);
}

// ---- the real builder ----------------------------------------------------------------------------------------

// An executable folder holding the product and the SDK's BIOS module toolchain, with a profile for
// SCPH1001 made from this project's own BIOS: its section map under that model's name and its host replacements.
struct RealToolchain {
    vexlan_test::BiosRegistryRestore registry;  // a module a case builds and loads leaves with the case
    fs::path sdk = fs::path(VEXLAN_BINARY_DIR) / "sdk/overlay_toolchain";
    fs::path exe_dir = vexlan_test::temp_dir("bios_module_real");
    fs::path root = exe_dir / "overlay_toolchain";
    fs::path dump = exe_dir / "bios/SCPH1001.BIN";
    explicit RealToolchain(bool with_profile) {
        fs::create_directories(root / "python/bin");
        fs::create_directories(root / "profiles");
        fs::create_directories(dump.parent_path());
        for (const char* file : {"bios_module_build.py", "vexlan-bios", "python/bin/python3"})
            fs::create_symlink(fs::canonical(sdk / file), root / file);
        // Unoptimised: the test needs the module working, not fast.
        write_text(root / "toolchain.json",
                   "{\"include_dirs\": [\"" + std::string(VEXLAN_SOURCE_DIR) + "\"], \"cflags\": [\"-O0\"]}\n");
        // The product finds its folder through /proc/self/exe: a hard link (else a copy) puts it in this one.
        std::error_code ec;
        fs::create_hard_link(VEXLAN_PRODUCT, exe_dir / "game", ec);
        if (ec) fs::copy_file(VEXLAN_PRODUCT, exe_dir / "game");
        fs::create_symlink(fs::path(VEXLAN_BINARY_DIR) / "bios/openbios.bin", exe_dir / "bios/openbios.bin");
        // The image under a retail name: padded to the retail size, the last four (unused) bytes set so that the
        // file has SCPH-1001's CRC-32.
        std::vector<uint8_t> image = vexlan_test::read_file(fs::path(VEXLAN_BINARY_DIR) / "bios/openbios.bin");
        EXPECT_LE(image.size(), kRetailBiosSize);
        image.resize(kRetailBiosSize, 0);
        EXPECT_EQ(image[kRetailBiosSize - 4] | image[kRetailBiosSize - 3] | image[kRetailBiosSize - 2] |
                      image[kRetailBiosSize - 1], 0);
        vexlan_test::write_file(dump, with_crc(image, model("SCPH1001").crc32));
        if (!with_profile) return;
        const std::regex image_line("(^|\n)image [^\n]*");
        write_text(root / "profiles/SCPH1001.map",
                   std::regex_replace(read_text(fs::path(VEXLAN_BINARY_DIR) / "bios/openbios.map"), image_line,
                                      "$1image SCPH-1001"));
        // The module's exit routine reports to the executable's hook, as the built-in BIOS does.
        const std::string host = std::regex_replace(read_text(fs::path(VEXLAN_SOURCE_DIR) / "bios/openbios_host.c"),
                                                    std::regex("OpenBIOS_func_"), "SCPH1001_func_");
        write_text(root / "profiles/SCPH1001_host.c",
                   std::regex_replace(host, std::regex("\nvoid \\(\\*g_openbios_exit_hook\\)"),
                                      "\nextern void (*g_openbios_exit_hook)"));
    }
    static std::string read_text(const fs::path& path) {
        const std::vector<uint8_t> bytes = vexlan_test::read_file(path);
        return std::string(bytes.begin(), bytes.end());
    }
    static void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
};

// A toolchain without a profile for the model: the builder names what is missing and publishes nothing.
TEST(bios_module_build, a_model_without_a_profile_is_refused_by_the_builder) {
    if (!fs::exists(fs::path(VEXLAN_BINARY_DIR) / "sdk/overlay_toolchain/vexlan-bios"))
        GTEST_SKIP() << "no BIOS module toolchain in this tree (built without the guest toolchain)";
    RealToolchain tc(false);
    char error[256] = "";
    EXPECT_EQ(psx_bios_module_acquire(tc.dump.c_str(), tc.exe_dir.c_str(), 1, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "bios_module_build.py exited 1 (see log above)");
    char cache[1400];
    ASSERT_EQ(psx_bios_module_cache_path(tc.exe_dir.c_str(), "SCPH1001", model("SCPH1001").crc32, cache, sizeof cache), 1);
    EXPECT_FALSE(fs::exists(cache));
}

// The product given the image under SCPH-1001's name on its command line, without a launcher, builds the module
// beside its own executable with the real builder: the image translated in module form, compiled and published at
// the cache path, then loaded in place of the built-in BIOS, which boots the disc's program to its exit.
TEST(bios_module_build, the_product_builds_a_module_from_the_projects_own_image_beside_its_executable) {
    if (!fs::exists(fs::path(VEXLAN_BINARY_DIR) / "sdk/overlay_toolchain/vexlan-bios"))
        GTEST_SKIP() << "no BIOS module toolchain in this tree (built without the guest toolchain)";
    RealToolchain tc(true);
    const fs::path disc = tc.exe_dir / "disc/test.cue";
    fs::create_directories(disc.parent_path());
    RealToolchain::write_text(disc.parent_path() / "SYSTEM.CNF", "BOOT = cdrom:\\HELLO.EXE;1\r\nSTACK = 801FFF00\r\n");
    const auto made = vexlan_test::run_command(std::string(VEXLAN_BINARY_DIR) + "/tools/make_disc --file SYSTEM.CNF=" +
                                               (disc.parent_path() / "SYSTEM.CNF").string() + " --file HELLO.EXE=" +
                                               vexlan_test::guest_dir().string() + "/hello.exe " + disc.string() +
                                               " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto run = vexlan_test::run_command("cd " + tc.exe_dir.string() + " && env -u PELLIDOR_KORVI_PROJECT_ROOT "
                                              "VEXLAN_NO_FORWARD=1 PSX_MAX_FRAMES=600 " + (tc.exe_dir / "game").string() +
                                              " --headless --bios " + tc.dump.string() + " --disc " + disc.string() +
                                              " 2>&1");
    for (const char* line : {"psx_bios_module: building SCPH1001 backend from ", "emit: SCPH1001_full.c ",
                             "self-check: the module exports its four entry points", "PSX_BIOS_MODULE_PUBLISHED"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    char cache[1400];
    ASSERT_EQ(psx_bios_module_cache_path(tc.exe_dir.c_str(), "SCPH1001", model("SCPH1001").crc32, cache, sizeof cache), 1);
    EXPECT_TRUE(fs::is_regular_file(cache)) << run.output;
    EXPECT_NE(run.output.find("psx_bios_module: loaded " + std::string(cache) + " (SCPH-1001, CRC "), std::string::npos)
        << run.output;
    for (const char* line : {"tty: BIOS: BOOT = cdrom:\\HELLO.EXE;1\n", "tty: hello from the guest\n",
                             "vexlan runtime: guest called exit(0)\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

}  // namespace
