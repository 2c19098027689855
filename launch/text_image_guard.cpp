#include "launch/text_image_guard.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hw/disc/iso_reader.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"

namespace {

constexpr uint32_t kExeHeader = 2048;
constexpr uint32_t kPhysicalMask = 0x1FFFFFFFu;

// The text the guard compares against; the guard only points at it. A new session's text replaces it once the guard
// took the new one (an address outside RAM is not taken, and the guard keeps the old one).
std::vector<uint8_t> s_armed;

// Hands the text to the guard and logs where it came from.
void register_text(uint32_t address, std::vector<uint8_t>&& text, const std::string& source) {
    const uint32_t length = uint32_t(text.size());
    if ((address & kPhysicalMask) < g_psx_ram_size) {
        dirty_ram_register_text_image(address & kPhysicalMask, text.data(), length);
        s_armed = std::move(text);
    }
    std::printf("vexlan: text image guard armed (0x%08X..0x%08X, %s)\n", address, uint32_t(address + length),
                source.c_str());
    std::fflush(stdout);
}

bool arm_from_local(const char* exe_path, uint32_t address) {
    if (!exe_path || !exe_path[0]) return false;
    FILE* f = std::fopen(exe_path, "rb");
    if (!f) return false;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    if (length <= long(kExeHeader) || std::fseek(f, kExeHeader, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    std::vector<uint8_t> text(size_t(length - kExeHeader));
    const bool ok = std::fread(text.data(), 1, text.size(), f) == text.size();
    std::fclose(f);
    if (!ok) return false;
    register_text(address, std::move(text), "local EXE");
    return true;
}

std::string file_part(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The boot file SYSTEM.CNF names after "cdrom:", without its folders and version.
std::string boot_name_from_system_cnf(PS1::ISOReader& disc) {
    char cnf[2048] = {};
    const uint32_t n = disc.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf), sizeof cnf - 1);
    const std::string text(cnf, n);
    std::string lower = text;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return "";
    at += 6;
    while (at < text.size() && (text[at] == '\\' || text[at] == '/')) at++;
    std::string name;
    for (; at < text.size() && name.size() < 65; at++) {
        const char c = text[at];
        if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name += c;
    }
    return file_part(name);
}

bool arm_from_disc(const char* exe_path, uint32_t address, const char* disc_path) {
    if (!disc_path || !disc_path[0]) return false;
    PS1::ISOReader disc;
    if (!disc.Open(disc_path)) return false;
    PS1::ISOFileEntry entry;
    std::string candidate = file_part(exe_path ? exe_path : "");
    if (candidate.empty() || !disc.FindFile(candidate, &entry)) {
        const std::string boot = boot_name_from_system_cnf(disc);
        if (boot.empty() || !disc.FindFile(boot, &entry)) return false;
        candidate = boot;
    }
    if (entry.size <= kExeHeader) return false;
    std::vector<uint8_t> whole(entry.size);
    const uint32_t read = disc.ReadFile(candidate, whole.data(), entry.size);
    if (read <= kExeHeader) return false;
    register_text(address, std::vector<uint8_t>(whole.begin() + kExeHeader, whole.begin() + read),
                  "disc " + candidate);
    return true;
}

}  // namespace

void arm_text_image_guard(const char* exe_path, uint32_t text_address, const char* disc_path) {
    if (arm_from_local(exe_path, text_address) || arm_from_disc(exe_path, text_address, disc_path)) return;
    std::printf("vexlan: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text dispatch "
                "will be conservative\n");
    std::fflush(stdout);
}

void arm_session_text_guard(const char* exe_path, uint32_t text_address, const char* disc_path) {
    if (psx_game_text_registered()) {
        // An image an earlier session armed is another program's text, not this session's reference.
        dirty_ram_clear_text_image();
        s_armed.clear();
        s_armed.shrink_to_fit();
        std::printf("vexlan: text image guard uses the translated code's own text\n");
        std::fflush(stdout);
        return;
    }
    arm_text_image_guard(exe_path, text_address, disc_path);
}
