#include "base/ps1_exe_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Vexlan {
namespace {

constexpr uint32_t kHeaderBytes = 2048;
constexpr uint32_t kMinFileBytes = kHeaderBytes + 4;
constexpr uint32_t kRamWindow = 0x800000;

uint32_t segment_of(uint32_t address) { return address & 0xE0000000u; }
uint32_t physical_of(uint32_t address) { return address & 0x1FFFFFFFu; }

bool in_main_ram(uint32_t address) {
    uint32_t seg = segment_of(address);
    return (seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u) && (address & 0x1F800000u) == 0;
}

const char* segment_name(uint32_t address) {
    switch (segment_of(address)) {
    case 0x80000000u: return "KSEG0";
    case 0xA0000000u: return "KSEG1";
    default: return "KUSEG";
    }
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'",
                            std::string(h.magic, strnlen(h.magic, 8)));
        return false;
    }
    if (!in_main_ram(h.load_address)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
                            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                            h.load_address);
        return false;
    }
    if (h.text_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.text_size > kRamWindow) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", h.text_size);
        return false;
    }
    if (uint64_t(physical_of(h.load_address)) + h.text_size > kRamWindow) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", h.load_address,
                            h.load_address + h.text_size, segment_of(h.load_address) + kRamWindow);
        return false;
    }
    if (!in_main_ram(h.entry_pc)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", h.entry_pc);
        return false;
    }
    if (segment_of(h.entry_pc) != segment_of(h.load_address)) {
        error = fmt::format("Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
                            "an image has one link segment",
                            h.entry_pc, segment_name(h.entry_pc), h.load_address, segment_name(h.load_address));
        return false;
    }
    uint32_t end = h.load_address + h.text_size;
    if (h.entry_pc < h.load_address || h.entry_pc >= end) {
        error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
                            "This may indicate overlay-based loading.",
                            h.entry_pc, h.load_address, end);
    }
    return true;
}

bool PS1Executable::validate(std::string& error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    if (header.text_size != payload.size()) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.text_size,
                            payload.size());
        return false;
    }
    if (header.bss_size == 0) return true;
    uint32_t code_end = header.load_address + header.text_size;
    uint32_t bss_end = header.bss_address + header.bss_size;
    uint32_t bss_phys = physical_of(header.bss_address);
    uint32_t load_phys = physical_of(header.load_address);
    if (bss_phys >= physical_of(code_end)) return true;
    if (bss_phys < load_phys) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                            header.bss_address, bss_end, header.load_address, code_end);
        return false;
    }
    size_t from = bss_phys - load_phys;
    bool all_zero = std::all_of(payload.begin() + std::ptrdiff_t(from), payload.end(), [](uint8_t b) { return b == 0; });
    if (!all_zero) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                            header.bss_address, bss_end, header.load_address, code_end);
        return false;
    }
    return true;
}

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t payload_size) {
    if (std::memcmp(header.guard_magic, "VXLNGRD1", 8) != 0) return 0;
    uint32_t length = header.guard_length;
    if (length < 1 || length > 4096 || length % 4 != 0) return 0;
    if (uint64_t(payload_size) < uint64_t(length) + 4) return 0;
    return length;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
    if (bytes.size() < kMinFileBytes) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(&exe.header, bytes.data(), kHeaderBytes);
    if (!validate_header(exe.header, error)) return std::nullopt;
    uint64_t expected = uint64_t(kHeaderBytes) + exe.header.text_size;
    if (bytes.size() != expected) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", expected,
                            exe.header.text_size, bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + kHeaderBytes, bytes.end());
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, exe.header.text_size);
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& file, std::string& error) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
        error = fmt::format("Failed to open file: {}", file.string());
        return std::nullopt;
    }
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < std::streamoff(kMinFileBytes)) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", static_cast<long long>(size));
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error) {
    PS1ExeHeader& h = exe.header;
    if (text_size == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (text_size % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
        return false;
    }
    if (uint64_t(physical_of(h.load_address)) + text_size > kRamWindow) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
        return false;
    }
    uint32_t covered = std::min(text_size, h.text_size);
    if (h.entry_pc < h.load_address || h.entry_pc - h.load_address >= covered) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, h.entry_pc);
        return false;
    }
    if (text_size > h.text_size) {
        uint32_t page_rounded = (h.text_size + 4095u) & ~4095u;
        if (text_size == page_rounded) return true;
        error = fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
                            "page-rounded reservation",
                            text_size, h.text_size);
        return false;
    }
    if (text_size == h.text_size) return true;
    if (text_size % 4096 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
        return false;
    }
    if (exe.payload.size() != h.text_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.payload.size(),
                            h.text_size);
        return false;
    }
    h.text_size = text_size;
    exe.payload.resize(text_size);
    exe.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Vexlan
