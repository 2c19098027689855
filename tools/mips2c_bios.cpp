// The BIOS outputs: each section of the ROM is translated as its own image (run addresses where the BIOS runs it,
// resume keys in the ROM's KSEG1 form), and the entries are keyed the way the dispatcher folds guest addresses: the
// kernel by its RAM address, the ROM routines and the shell by their ROM address.
#include "mips2c_bios.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "mips2c.h"
#include "base/crc32.h"
#include "base/sha256.h"

namespace mips2c {
namespace {

constexpr uint32_t kPhys = 0x1FFFFFFFu;
constexpr uint32_t kRomKseg1 = 0xBFC00000u;
constexpr uint32_t kRomPhys = 0x1FC00000u;
// Kernel functions of at most this many instructions keep their registers in locals.
constexpr size_t kKernelLocalsUpTo = 32;

enum class Kind { Rom, Kernel, Shell };

struct Section {
    Kind kind;
    uint32_t run, rom_off, size;
    std::vector<uint32_t> seeds;
};

struct Map {
    std::string image_id = "OPENBIOS";
    std::vector<Section> sections;
    std::set<uint32_t> replaced;
    std::vector<std::pair<uint32_t, uint32_t>> patches;  // physical RAM
    uint32_t shell_entry = 0, deliver_event_ret = 0;
};

Map parse_map(const std::string& file, const std::string& text, size_t rom_size) {
    Map map;
    std::istringstream in(text);
    std::string line;
    std::vector<std::pair<uint32_t, int>> seeds;  // address, line
    for (int number = 1; std::getline(in, line); number++) {
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        auto fail = [&](const std::string& why) {
            return Error(fmt("%s: line %d: %s", file.c_str(), number, why.c_str()));
        };
        auto num = [&](size_t i) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(w[i].c_str(), &end, 0);
            if (*end != '\0' || v > 0xFFFFFFFFull) throw fail("'" + w[i] + "' is not a 32-bit number");
            return uint32_t(v);
        };
        auto expect = [&](size_t n) {
            if (w.size() != n) throw fail(fmt("'%s' takes %zu values, %zu given", w[0].c_str(), n - 1, w.size() - 1));
        };
        if (w[0] == "image") {
            expect(2);
            map.image_id = w[1];
        } else if (w[0] == "section") {
            expect(5);
            Section s;
            if (w[1] == "rom") s.kind = Kind::Rom;
            else if (w[1] == "kernel") s.kind = Kind::Kernel;
            else if (w[1] == "shell") s.kind = Kind::Shell;
            else throw fail("unknown section kind '" + w[1] + "' (rom, kernel or shell)");
            s.run = num(2), s.rom_off = num(3), s.size = num(4);
            if (((s.run | s.rom_off | s.size) & 3u) || s.size == 0)
                throw fail("section addresses and sizes must be non-zero multiples of 4");
            if (uint64_t{s.rom_off} + s.size > rom_size)
                throw fail(fmt("section [0x%X,+0x%X) lies outside the 0x%zX-byte ROM", s.rom_off, s.size, rom_size));
            if (s.kind == Kind::Rom && (s.run & kPhys) != kRomPhys + s.rom_off)
                throw fail("a rom section runs at its ROM address");
            for (const Section& o : map.sections) {
                if (o.kind == s.kind && s.kind != Kind::Rom) throw fail("a second " + w[1] + " section");
                if ((s.run & kPhys) < (o.run & kPhys) + o.size && (o.run & kPhys) < (s.run & kPhys) + s.size)
                    throw fail("section overlaps an earlier one");
            }
            map.sections.push_back(s);
        } else if (w[0] == "seed") {
            expect(2);
            seeds.push_back({num(1), number});
        } else if (w[0] == "replace") {
            expect(2);
            seeds.push_back({num(1), number});  // a replaced function is a function all the same
            map.replaced.insert(num(1));
        } else if (w[0] == "patch") {
            expect(3);
            if (num(1) >= num(2)) throw fail("empty patch range");
            map.patches.push_back({num(1) & kPhys, num(2) & kPhys});
        } else if (w[0] == "shell_entry") {
            expect(2);
            map.shell_entry = num(1);
        } else if (w[0] == "deliver_event_ret") {
            expect(2);
            map.deliver_event_ret = num(1);
        } else {
            throw fail("unknown item '" + w[0] + "'");
        }
    }
    if (map.sections.empty()) throw Error(file + ": no section");
    for (const auto& [address, number] : seeds) {
        Section* home = nullptr;
        for (Section& s : map.sections)
            if (address - s.run < s.size) home = &s;
        if (!home) throw Error(fmt("%s: line %d: function 0x%08X lies in no section", file.c_str(), number, address));
        home->seeds.push_back(address);
    }
    std::sort(map.patches.begin(), map.patches.end());
    for (size_t i = 1; i < map.patches.size(); i++)
        if (map.patches[i].first < map.patches[i - 1].second) throw Error(file + ": patch ranges overlap");
    return map;
}

const Section* find_kind(const Map& map, Kind kind) {
    for (const Section& s : map.sections)
        if (s.kind == kind) return &s;
    return nullptr;
}

}  // namespace

uint32_t bios_module_codegen_hash() { return VEXLAN_CODEGEN_HASH; }

BiosOutputs translate_bios(const std::string& rom_file, const std::vector<uint8_t>& rom, const std::string& map_file,
                           const std::string& map_text, const std::string& prefix, bool module) {
    if (rom.empty() || (rom.size() & 3u))
        throw Error(fmt("%s: offset 0x%zX: a ROM image is a non-empty whole number of words", rom_file.c_str(),
                        rom.size()));
    const Map map = parse_map(map_file, map_text, rom.size());
    const char* p = prefix.c_str();

    BiosOutputs out;
    std::string decls, code, prelude;
    std::map<uint32_t, std::string> table;  // dispatch key -> entry point
    std::vector<std::array<uint32_t, 3>> bodies;
    for (const Section& s : map.sections) {
        Image image;
        image.file = rom_file;
        image.base = s.run;
        image.key_base = kRomKseg1 + s.rom_off;
        image.bytes.assign(rom.begin() + s.rom_off, rom.begin() + s.rom_off + s.size);
        Options options;
        options.prefix = prefix;
        options.seeds = s.seeds;
        options.direct_stores = !module;  // a module keeps every store on the callbacks its host hands it
        // The ROM routines (the boot's copy loop reads the ROM word by word) keep their registers in locals and read
        // the ROM directly; the kernel and the shell keep the record form, which compiles several times faster, but
        // for the kernel's short functions (the library calls behind the A0/B0/C0 tables, the event calls), which
        // programs call in their loops.
        options.registers_in_locals = !module && s.kind == Kind::Rom;
        if (!module && s.kind == Kind::Kernel) options.locals_up_to = kKernelLocalsUpTo;
        options.rom_reads = options.registers_in_locals;
        // Like the instruction cache, the device clock is the programs' parity with the interpreter: the BIOS's own
        // code, which psx_run and a product run alike, keeps making its accesses at the block's clock.
        options.device_clock = false;
        for (uint32_t r : map.replaced)
            if (r - s.run < s.size) options.replaced.insert(r);
        if (s.kind == Kind::Kernel)
            for (const auto& [lo, hi] : map.patches)
                options.no_cont_ranges.push_back({(s.run & ~kPhys) | lo, (s.run & ~kPhys) | hi});
        Unit unit = translate_unit(image, options);
        prelude = unit.prelude;
        decls += unit.decls;
        code += unit.code;
        for (const EntryPoint& e : unit.entries) {
            const uint32_t key = (s.kind == Kind::Kernel ? e.run : e.key) & kPhys;
            if (!table.emplace(key, e.name).second)
                throw Error(fmt("%s: offset 0x%X: two entry points share the dispatch key 0x%08X", rom_file.c_str(),
                                s.rom_off + (e.run - s.run), key));
            if (s.kind == Kind::Kernel) bodies.push_back({key, e.body_lo & kPhys, e.body_hi & kPhys});
        }
    }
    std::sort(bodies.begin(), bodies.end());
    // A module's code reaches the runtime through the executable's exported symbols, never as hidden ones.
    const std::string shared = module ? "#define PSX_GEN_SHARED_MODULE 1\n" : "";
    out.functions = shared + prelude + decls + "\n" + code;

    const Section* kernel = find_kind(map, Kind::Kernel);
    const Section* shell = find_kind(map, Kind::Shell);
    uint32_t wordsum = 0;
    for (size_t i = 0; i < rom.size(); i += 4)
        wordsum += uint32_t(rom[i]) | uint32_t(rom[i + 1]) << 8 | uint32_t(rom[i + 2]) << 16 |
                   uint32_t(rom[i + 3]) << 24;
    uint8_t digest[32];
    psx_sha256_compute(rom.data(), rom.size(), digest);
    std::string sha;
    for (uint8_t b : digest) sha += fmt("%02x", b);

    std::string& d = out.dispatch;
    d += shared;
    d += fmt("/* Dispatch table, kernel bodies and backend record of the BIOS image %s, produced by mips2c from %s.\n"
             " * Do not edit. */\n#include <stdint.h>\n\n#include \"runtime/bios/bios_registry.h\"\n"
             "#include \"runtime/exec/dispatch.h\"\n\n",
             map.image_id.c_str(), rom_file.substr(rom_file.find_last_of('/') + 1).c_str());
    for (const auto& [key, name] : table) d += fmt("void %s(CPUState* cpu);\n", name.c_str());
    d += fmt("\nstatic const PsxDispatchEntry %s_dispatch_table[] = {\n", p);
    for (const auto& [key, name] : table) d += fmt("    {0x%08Xu, %s},\n", key, name.c_str());
    d += "};\n";
    if (!bodies.empty()) {
        d += fmt("\n/* Per kernel entry point: its key and the body of the function that contains it. */\n"
                 "static const PsxKernelBody %s_kernel_bodies[] = {\n", p);
        for (const auto& b : bodies) d += fmt("    {0x%08Xu, 0x%08Xu, 0x%08Xu},\n", b[0], b[1], b[2]);
        d += "};\n";
    }
    if (!map.patches.empty()) {
        d += fmt("\nstatic const PsxKernelPatchRange %s_kernel_patch_ranges[] = {\n", p);
        for (const auto& [lo, hi] : map.patches) d += fmt("    {0x%08Xu, 0x%08Xu},\n", lo, hi);
        d += "};\n";
    }
    const uint32_t k_lo = kernel ? kernel->run & kPhys : 0, k_hi = kernel ? k_lo + kernel->size : 0;
    d += fmt("\nconst PsxBiosImage %s_image = {\n    0x%08Xu, 0x%08Xu, 0x%05Xu, 0x%08Xu, 0x%08Xu, 0x%05zXu,\n"
             "    0x%08Xu, 0x%08Xu, \"%s\", \"%s\", %d,\n};\n\n",
             p, k_lo, k_hi, kernel ? kernel->rom_off : 0u, map.shell_entry & kPhys, map.deliver_event_ret, rom.size(),
             crc32_compute(rom.data(), rom.size()), wordsum, sha.c_str(), map.image_id.c_str(), module ? 0 : 1);
    d += fmt("void %s_psx_dispatch(CPUState* cpu, uint32_t pc);\n"
             "void %s_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);\n\n", p, p);
    d += fmt("const PsxBiosBackend %s_psx_bios_backend = {\n    &%s_image,\n    %s_psx_dispatch,\n"
             "    %s_psx_dispatch_call,\n", p, p, p, p);
    d += bodies.empty() ? "    0,\n    0u,\n" : fmt("    %s_kernel_bodies,\n    %zuu,\n", p, bodies.size());
    d += map.patches.empty() ? "    0,\n    0u,\n"
                             : fmt("    %s_kernel_patch_ranges,\n    %zuu,\n", p, map.patches.size());
    d += fmt("    %s_dispatch_table,\n    %zuu,\n", p, table.size());
    d += fmt("    0x%08Xu,\n    0x%08Xu,\n    0x%08Xu,\n};\n\n", shell ? shell->run & kPhys : 0u,
             shell ? (shell->run & kPhys) + shell->size : 0u, shell ? kRomPhys + shell->rom_off : 0u);
    d += fmt("void %s_psx_dispatch(CPUState* cpu, uint32_t pc) {\n"
             "    psx_table_dispatch(&%s_psx_bios_backend, cpu, pc, 0u);\n}\n\n"
             "void %s_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {\n"
             "    psx_table_dispatch(&%s_psx_bios_backend, cpu, pc, ret);\n}\n",
             p, p, p, p);
    if (module) {
        // Built with hidden visibility, a module exports only these; its own functions never bind to the
        // executable's built-in BIOS.
        d += "\n/* Entry points of the BIOS module: ABI tag, generated-code identity, the host's tables (accepted when\n"
             " * the host table has the layout this code was written for) and the backend record. */\n"
             "#define PSX_BIOS_MODULE_EXPORT __attribute__((visibility(\"default\")))\n"
             "PSX_BIOS_MODULE_EXPORT uint32_t psx_bios_module_abi(void) { return 2u; }\n";
        d += fmt("PSX_BIOS_MODULE_EXPORT uint32_t psx_bios_module_codegen_hash(void) { return 0x%08Xu; }\n",
                 bios_module_codegen_hash());
        d += "PSX_BIOS_MODULE_EXPORT int psx_bios_module_init(const void* callbacks, const uint32_t* host) {\n"
             "    return callbacks && host && host[0] == 192u;\n}\n";
        d += fmt("PSX_BIOS_MODULE_EXPORT const PsxBiosBackend* psx_bios_module_backend(void) {\n"
                 "    return &%s_psx_bios_backend;\n}\n", p);
    }
    return out;
}

}  // namespace mips2c
