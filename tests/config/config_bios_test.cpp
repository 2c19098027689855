#include <gtest/gtest.h>

#include <fstream>
#include <toml.hpp>

#include "config/config_loader.h"
#include "test_support.h"

using namespace VexlanV4;
namespace fs = std::filesystem;

namespace {

const char* const kProfile = R"([program]
name = "OpenBIOS"
rom = "roms/scph1001.bin"
load_address = "0xBFC00000"
text_size = "80000"
[rovivoiler]
seeds = "seeds.txt"
)";

struct Profile {
    fs::path dir = vexlan_test::temp_dir("bios_profile");
    fs::path file = dir / "bios.toml";
    Profile() { fs::create_directory(dir / ".git"); }
    BiosConfig load(const std::string& text) {
        std::ofstream(file) << text;
        return load_bios_config(file);
    }
    std::string error(const std::string& text) {
        try {
            load(text);
        } catch (const std::exception& e) {
            std::string message = e.what();
            for (size_t at; (at = message.find(file.string())) != std::string::npos;)
                message.replace(at, file.string().size(), "{P}");
            return message;
        }
        return "(loaded)";
    }
};

}  // namespace

TEST(bios_profile, reads_record_and_defaults) {
    Profile p;
    BiosConfig b = p.load(std::string(kProfile) + R"([[rovivoiler.bios_vectors]]
ram_addr = "A0"
index_reg = 9
table_rom_addr = "0xBFC10000"
table_count = 16
[[rovivoiler.install_slots]]
ram_addr = "0x80001000"
[[rovivoiler.install_slots]]
ram_addr = "0x80002000"
len = "10"
resume = "none"
[rovivoiler.address_model]
normalize_mask = "0x1fffffff"
[[rovivoiler.address_model.copy]]
name = "kernel"
rom_lo = "0xBFC10000"
rom_hi = "0xBFC20000"
ram_lo = "0x500"
runtime_base = "0"
dispatch_key = "ram"
[rovivoiler.runtime_exports]
shell_entry_phys = "0x30000"
[game]
name = "ignored"
)");
    EXPECT_EQ(b.name, "OpenBIOS");
    EXPECT_EQ(b.project_root, p.dir);
    EXPECT_EQ(b.entry_pc, 0xBFC00000u);
    EXPECT_EQ(b.text_size, 0x80000u);
    EXPECT_EQ(b.out_stem, "scph1001");
    EXPECT_TRUE(b.strict);
    EXPECT_FALSE(b.redistributable);
    EXPECT_EQ(b.rom_path, p.dir / "roms/scph1001.bin");
    ASSERT_EQ(b.vector_tables.size(), 1u);
    EXPECT_EQ(b.vector_tables[0].ram_addr, 0xA0u);
    ASSERT_EQ(b.install_slots.size(), 2u);
    EXPECT_EQ(b.install_slots[0].len, 0x10u);
    EXPECT_EQ(b.install_slots[0].resume, InstallResume::jalr);
    EXPECT_EQ(b.install_slots[1].len, 0x10u);
    EXPECT_EQ(b.install_slots[1].resume, InstallResume::none);
    ASSERT_EQ(b.copies.size(), 1u);
    EXPECT_TRUE(b.copies[0].dispatch_ram);
    EXPECT_FALSE(b.copies[0].kernel_bless);
    EXPECT_EQ(b.shell_entry_phys, 0x30000u);

    // A missing image is found by its model token beside it, or in a bios folder beside it.
    fs::create_directories(p.dir / "roms" / "bios");
    std::ofstream(p.dir / "roms" / "bios" / "openbios-SCPH1001.ROM") << "x";
    EXPECT_EQ(p.load(kProfile).rom_path, p.dir / "roms" / "bios" / "openbios-SCPH1001.ROM");
    std::ofstream(p.dir / "roms" / "Scph1001.BIN") << "x";
    EXPECT_EQ(p.load(kProfile).rom_path, p.dir / "roms" / "Scph1001.BIN");
}

TEST(bios_profile, refusals) {
    Profile p;
    const std::string base = kProfile;
    const std::pair<std::string, std::string> cases[] = {
        {base + "[runtime]\n",
         "{P}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
         "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
         "[rovivoiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
         "kernel-call HLE tier.)"},
        {"[rovivoiler]\nseeds='s'\n", "{P}: missing [program] (or [game]) block"},
        {"[game]\nname='x'\n", "{P}: [program] missing 'rom' or 'exe' field"},
        {"[game]\nname='x'\nexe='a'\nload_address='0'\ntext_size='0'\n", "{P}: missing [rovivoiler] block"},
        {"[game]\nname='x'\nexe='a'\nload_address='0'\ntext_size='0'\n[rovivoiler]\n", "{P}: [rovivoiler] missing 'seeds' field"},
        {base + "[rovivoiler.address_model]\nnormalize_mask='0xFFFFFFFF'\n",
         "{P}: address_model.normalize_mask must be 0x1FFFFFFF"},
        {base + "[[rovivoiler.address_model.copy]]\nname='k'\nrom_lo='0'\nrom_hi='0'\nram_lo='0'\nruntime_base='0'\ndispatch_key='RAM'\n",
         "{P}: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {base + "[[rovivoiler.install_slots]]\nram_addr='0x80001000'\nresume='jump'\n",
         "{P}: install_slots 0x80001000: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"},
        {base + "[[rovivoiler.bios_aliases]]\nram_addr='x'\ntarget_key='1'\n",
         "config field 'bios_aliases.ram_addr': expected hex string, got 'x' (stoul)"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(p.error(text), message) << text;
    EXPECT_THROW(p.load(base + "[[rovivoiler.bios_vectors]]\nram_addr='0'\nindex_reg='9'\ntable_rom_addr='0'\ntable_count=1\n"),
                 toml::type_error);
    fs::remove(p.file);
    fs::remove(p.file);
    try {
        load_bios_config(p.file);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + p.file.string());
    }
}
