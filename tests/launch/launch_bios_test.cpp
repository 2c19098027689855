#include "launch/launch_bios.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/config_loader.h"
#include "host/host_globals.h"
#include "scoped_state.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using vexlan_test::force_crc32;

std::vector<uint8_t> bios_bytes(uint8_t fill, size_t size = kRetailBiosSize) { return std::vector<uint8_t>(size, fill); }

const uint32_t kScph1001Crc = psx_known_bios_images[0].crc32;

struct BiosFolder {
    fs::path dir = vexlan_test::temp_dir("launch_bios");
    PsxBiosImage retail_image = {};
    PsxBiosBackend retail = {};
    // The retail backend lives in this fixture: it leaves the registry (and the active slot) before it goes, and the
    // launch settings a case changes are put back.
    vexlan_test::BiosRegistryRestore registry;
    vexlan_test::Restore<int32_t> headless{g_headless};
    vexlan_test::Restore<std::string> argv0{g_lnch_argv0};
    vexlan_test::Restore<bool> can_regen{g_lnch_can_regen};
    const bool openbios_allowed = bios_openbios_allowed();
    BiosFolder() {
        g_headless = 1;
        g_lnch_argv0 = (dir / "game-exe").string();
        g_lnch_can_regen = false;
        bios_set_openbios_allowed(true);
    }
    ~BiosFolder() { bios_set_openbios_allowed(openbios_allowed); }
    fs::path put(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::create_directories((dir / name).parent_path());
        vexlan_test::write_file(dir / name, bytes);
        return dir / name;
    }
    // A retail backend linked into the build for the SCPH-1001 dump.
    void link_retail_backend() {
        retail_image.size = kRetailBiosSize;
        retail_image.crc32 = kScph1001Crc;
        retail_image.image_id = "SCPH-1001";
        retail.image = &retail_image;
        ASSERT_EQ(psx_bios_register(&retail), 1);
    }
    std::vector<uint8_t> scph1001() {
        std::vector<uint8_t> bytes = bios_bytes(0x5A);
        force_crc32(bytes, kScph1001Crc);
        return bytes;
    }
};

TEST(launch_bios, launcher_check_messages) {
    BiosFolder f;
    f.link_retail_backend();
    const fs::path good = f.put("bios/scph1001.bin", f.scph1001());
    const fs::path unknown = f.put("other.bin", bios_bytes(0x11));
    const fs::path long_file = f.put("long.bin", bios_bytes(0x11, kRetailBiosSize + 1));
    const fs::path folder = f.dir / "bios";
    char unknown_text[160];
    std::snprintf(unknown_text, sizeof unknown_text,
                  "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, "
                  "or clear the field for OpenBIOS.");
    struct Case {
        std::string path;
        int usable, mismatch, needs_rebuild;
        std::string message;
    } cases[] = {
        {"", 1, 0, 0, "Using bundled OpenBIOS."},
        {good.string(), 1, 0, 0, "SCPH1001.BIN (CRC OK)."},
        {(f.dir / "bios" / "SCPH1001.BIN").string(), 1, 0, 0, "SCPH1001.BIN (CRC OK)."},  // sibling lookup
        {(f.dir / "missing.bin").string(), 0, 0, 0, "BIOS file not found."},
        {folder.string(), 0, 0, 0, "BIOS file not found."},
        {long_file.string(), 0, 0, 0, "BIOS must be exactly 524288 bytes (got 524289). Use SCPH1001.BIN."},
        {unknown.string(), 0, 1, 0, unknown_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        KorviLauncherCBiosVerify r;
        std::memset(&r, 0x7F, sizeof r);
        ASSERT_EQ(ae_bios_verify(c.path.c_str(), &r), 1);
        EXPECT_EQ(r.usable, c.usable);
        EXPECT_EQ(r.mismatch, c.mismatch);
        EXPECT_EQ(r.needs_rebuild, c.needs_rebuild);
        EXPECT_EQ(r.host_managed, 0);
        EXPECT_STREQ(r.message, c.message.c_str());
    }
    // A build that can regenerate offers the rebuild for an unknown dump.
    g_lnch_can_regen = true;
    KorviLauncherCBiosVerify r;
    ae_bios_verify(unknown.c_str(), &r);
    EXPECT_EQ(r.needs_rebuild, 1);
    EXPECT_EQ(r.usable, 0);
    EXPECT_EQ(ae_bios_verify("", nullptr), 0);
}

TEST(launch_bios, openbios_only_build_refuses_any_file) {
    BiosFolder f;
    const fs::path file = f.put("scph1001.bin", f.scph1001());
    KorviLauncherCBiosVerify r;
    ASSERT_EQ(ae_bios_verify(file.c_str(), &r), 1);
    EXPECT_EQ(r.usable, 0);
    EXPECT_STREQ(r.message,
                 "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field "
                 "to play.");
    bios_set_openbios_allowed(false);
    ASSERT_EQ(ae_bios_verify("", &r), 1);
    EXPECT_EQ(r.usable, 0);
    EXPECT_STREQ(r.message, "PlayStation BIOS required (SCPH1001.BIN).");
}

TEST(launch_bios, identification_and_launch_validation) {
    BiosFolder f;
    f.link_retail_backend();
    const fs::path good = f.put("SCPH-1001.BIN", f.scph1001());
    const fs::path unknown = f.put("other.bin", bios_bytes(0x11));
    uint32_t crc = 0;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file(good, &crc, &size), &f.retail);
    EXPECT_EQ(crc, kScph1001Crc);
    EXPECT_EQ(size, kRetailBiosSize);
    EXPECT_EQ(bios_backend_for_file(unknown, &crc, &size), nullptr);
    EXPECT_EQ(bios_backend_for_file(f.dir / "none.bin", nullptr, nullptr), nullptr);

    EXPECT_TRUE(validate_bios_for_launch(good));
    EXPECT_EQ(psx_bios_active, &f.retail);
    EXPECT_FALSE(validate_bios_for_launch(unknown));
    EXPECT_EQ(psx_bios_active, &f.retail);  // a refused file changes nothing
    EXPECT_EQ(bios_accepted_images(), "SCPH-1001 (512 KB)");

    // Discovery finds the retail dump near the executable, never the built-in image.
    EXPECT_EQ(discover_retail_bios_near(g_lnch_argv0), fs::weakly_canonical(good));
}

// A disc image picked by mistake is refused by its length alone: no byte of it is read. The file is sparse and far
// larger than any buffer could hold, so reading it whole fails outright.
TEST(launch_bios, a_file_longer_than_a_bios_is_measured_not_read) {
    BiosFolder f;
    f.link_retail_backend();
    const fs::path disc = f.put("game.bin", {});
    constexpr uint64_t kLength = uint64_t(2) << 40;
    std::error_code ec;
    fs::resize_file(disc, kLength, ec);
    if (ec) GTEST_SKIP() << "this file system holds no sparse file of 2 TiB: " << ec.message();
    KorviLauncherCBiosVerify r;
    ASSERT_EQ(ae_bios_verify(disc.c_str(), &r), 1);
    EXPECT_EQ(r.usable, 0);
    EXPECT_STREQ(r.message, "BIOS must be exactly 524288 bytes (got 2199023255552). Use SCPH1001.BIN.");
    uint32_t crc = 0xDEADBEEFu;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file(disc, &crc, &size), nullptr);
    EXPECT_EQ(size, kLength);
    EXPECT_EQ(crc, 0xDEADBEEFu) << "no checksum of a file that was not read";
    fs::remove(disc);
}

TEST(launch_bios, session_choice_between_cli_bios_cfg_and_openbios) {
    BiosFolder f;
    const std::string program = std::string(VEXLAN_BINARY_DIR) + "/game-exe";
    const fs::path builtin = fs::path(VEXLAN_BINARY_DIR) / "bios" / "openbios.bin";
    // Only the built-in backend: it boots without looking further.
    EXPECT_EQ(resolve_bios_for_runtime("", program, true), builtin);

    f.link_retail_backend();
    const fs::path good = f.put("scph1001.bin", f.scph1001());
    EXPECT_EQ(resolve_bios_for_runtime(good.string(), program, true), good);
    EXPECT_EQ(psx_bios_active, &f.retail);
    // A refused command-line BIOS falls back to OpenBIOS while that is allowed, and to nothing otherwise.
    const fs::path unknown = f.put("other.bin", bios_bytes(0x11));
    EXPECT_EQ(resolve_bios_for_runtime(unknown.string(), program, true), builtin);
    bios_set_openbios_allowed(false);
    EXPECT_TRUE(resolve_bios_for_runtime(unknown.string(), program, true).empty());
    EXPECT_TRUE(resolve_bios_for_runtime("", program, true).empty());
}

TEST(launch_bios, model_token_and_sibling_dump_lookup) {
    BiosFolder f;
    const fs::path lower = f.put("bios/scph5501.bin", bios_bytes(1));
    EXPECT_EQ(VexlanV4::bios_model_token("dumps/x-scph1001.bin"), "SCPH1001");
    EXPECT_EQ(VexlanV4::resolve_bios_rom(f.dir / "bios" / "SCPH5501.BIN"), lower);
    EXPECT_EQ(VexlanV4::resolve_bios_rom(f.dir / "SCPH5501.BIN"), lower);  // found in bios/ beside it
    EXPECT_EQ(VexlanV4::resolve_bios_rom(f.dir / "SCPH9999.BIN"), f.dir / "SCPH9999.BIN");
    EXPECT_EQ(resolve_bios_path("", g_lnch_argv0), fs::path());
    EXPECT_EQ(resolve_bios_path((f.dir / "bios/SCPH5501.BIN").string(), g_lnch_argv0), lower);
}

}  // namespace
