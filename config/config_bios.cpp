// BIOS profiles: a TOML file that describes one BIOS image to the code generator. Read for tools; keeps no state.
#include <cctype>

#include "config/config_loader.h"
#include "config/config_toml.h"

namespace VexlanV4 {

using namespace cfg;

// The model token of a BIOS file name: its stem, after the last "-" when it holds one, upper-cased.
std::string bios_model_token(const fs::path& path) {
    std::string stem = path.stem().string();
    const size_t hyphen = stem.rfind('-');
    if (hyphen != std::string::npos) stem = stem.substr(hyphen + 1);
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

// The first .bin or .rom file (any case) in dir whose model token is token; an empty token matches nothing.
fs::path scan_bios_dir_for_token(const fs::path& dir, const std::string& token) {
    std::error_code ec;
    if (dir.empty() || token.empty() || !fs::is_directory(dir, ec)) return {};
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((ext == ".bin" || ext == ".rom") && bios_model_token(it->path()) == token) return it->path();
    }
    return {};
}

namespace {

// The image named by the profile, or, when that is missing or a directory, a file with the same model token beside
// it or in a "bios" folder beside it.
fs::path resolve_rom(const fs::path& resolved) {
    std::error_code ec;
    if (resolved.empty() || (fs::exists(resolved, ec) && !fs::is_directory(resolved, ec))) return resolved;
    const std::string token = bios_model_token(resolved);
    const fs::path parent = resolved.parent_path();
    fs::path hit = scan_bios_dir_for_token(parent, token);
    if (hit.empty()) hit = scan_bios_dir_for_token(parent / "bios", token);
    return hit.empty() ? resolved : hit;
}

}  // namespace

BiosConfig load_bios_config(const fs::path& profile) {
    BiosConfig b;
    b.config_path = profile.has_root_directory() ? profile : fs::current_path() / profile;
    const std::string prefix = b.config_path.string();
    if (!fs::exists(b.config_path)) fail("config file not found: {}", prefix);
    b.project_root = find_project_root(b.config_path);
    const Value root = parse_toml_file(b.config_path);
    if (has(root, "runtime"))
        fail("{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
             "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[rovivoiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
             "kernel-call HLE tier.)",
             prefix);
    const char* table = has(root, "program") ? "program" : has(root, "game") ? "game" : nullptr;
    if (!table) fail("{}: missing [program] (or [game]) block", prefix);
    const Value& program = toml::find(root, table);
    b.name = toml::find<std::string>(program, "name");
    b.id = get_or<std::string>(program, "id", "");
    const char* image_key = has(program, "rom") ? "rom" : has(program, "exe") ? "exe" : nullptr;
    if (!image_key) fail("{}: [program] missing 'rom' or 'exe' field", prefix);
    const std::string image = toml::find<std::string>(program, image_key);
    b.rom_path = resolve_rom(host_resolve(b.project_root, image));
    b.load_address = hex_at(program, "load_address", "program.load_address");
    b.entry_pc = hex_or(program, "entry_pc", "program.entry_pc", b.load_address);
    b.text_size = hex_at(program, "text_size", "program.text_size");
    if (has(program, "image")) {
        const Value& img = toml::find(program, "image");
        b.image_sha256 = get_or<std::string>(img, "sha256", "");
        b.redistributable = get_or<bool>(img, "redistributable", false);
    }

    if (!has(root, "rovivoiler")) fail("{}: missing [rovivoiler] block", prefix);
    const Value& rov = toml::find(root, "rovivoiler");
    if (!has(rov, "seeds")) fail("{}: [rovivoiler] missing 'seeds' field", prefix);
    b.seeds_path = host_resolve(b.project_root, toml::find<std::string>(rov, "seeds"));
    b.out_dir = host_resolve(b.project_root, get_or<std::string>(rov, "out_dir", "generated"));
    b.strict = get_or<bool>(rov, "strict", true);
    b.out_stem = has(rov, "out_stem") ? toml::find<std::string>(rov, "out_stem")
                                      : derive_out_stem(fs::path(image).filename().string());
    auto each = [&](const Value& t, const char* key, auto fn) {
        if (!has(t, key)) return;
        for (const auto& e : toml::find(t, key).as_array()) fn(e);
    };
    each(rov, "bios_vectors", [&](const Value& e) {
        BiosVectorTable v;
        v.ram_addr = hex_at(e, "ram_addr", "bios_vectors.ram_addr");
        v.index_reg = static_cast<uint32_t>(toml::find<int64_t>(e, "index_reg"));
        v.table_rom_addr = hex_at(e, "table_rom_addr", "bios_vectors.table_rom_addr");
        v.table_count = static_cast<uint32_t>(toml::find<int64_t>(e, "table_count"));
        v.table_ram_addr = hex_or(e, "table_ram_addr", "bios_vectors.table_ram_addr", 0);
        b.vector_tables.push_back(v);
    });
    each(rov, "bios_aliases", [&](const Value& e) {
        b.aliases.push_back({hex_at(e, "ram_addr", "bios_aliases.ram_addr"), hex_at(e, "target_key", "bios_aliases.target_key")});
    });
    if (has(rov, "address_model")) {
        const Value& model = toml::find(rov, "address_model");
        if (has(model, "normalize_mask") &&
            hex_at(model, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            fail("{}: address_model.normalize_mask must be 0x1FFFFFFF", prefix);
        each(model, "copy", [&](const Value& e) {
            BiosAddrCopy copy;
            copy.name = toml::find<std::string>(e, "name");
            copy.rom_lo = hex_at(e, "rom_lo", "address_model.copy.rom_lo");
            copy.rom_hi = hex_at(e, "rom_hi", "address_model.copy.rom_hi");
            copy.ram_lo = hex_at(e, "ram_lo", "address_model.copy.ram_lo");
            copy.runtime_base = hex_at(e, "runtime_base", "address_model.copy.runtime_base");
            const std::string key = toml::find<std::string>(e, "dispatch_key");
            if (key != "ram" && key != "rom")
                fail("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", prefix, copy.name, key);
            copy.dispatch_ram = key == "ram";
            copy.kernel_bless = get_or<bool>(e, "kernel_bless", false);
            b.copies.push_back(std::move(copy));
        });
    }
    each(rov, "install_slots", [&](const Value& e) {
        BiosInstallSlot slot;
        slot.ram_addr = hex_at(e, "ram_addr", "install_slots.ram_addr");
        slot.len = hex_or(e, "len", "install_slots.len", 0x10);
        const std::string resume = get_or<std::string>(e, "resume", "jalr");
        if (resume == "jalr")
            slot.resume = InstallResume::jalr;
        else if (resume == "fallthrough")
            slot.resume = InstallResume::fallthrough;
        else if (resume == "none")
            slot.resume = InstallResume::none;
        else
            fail("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'", prefix,
                 slot.ram_addr, resume);
        b.install_slots.push_back(slot);
    });
    if (has(rov, "runtime_exports")) {
        const Value& exports = toml::find(rov, "runtime_exports");
        b.shell_entry_phys = hex_or(exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", 0);
        b.deliver_event_ret = hex_or(exports, "deliver_event_ret", "runtime_exports.deliver_event_ret", 0);
    }
    return b;
}

}  // namespace VexlanV4
