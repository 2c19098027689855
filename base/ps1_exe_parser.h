// PS-X EXE header and parser: reads a PS1 executable, checks that it fits the 8 MiB main-RAM window and that its
// payload matches the header, and reads the optional analysis-guard marker our tools put in the header's tail.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Vexlan {

#pragma pack(push, 1)
struct PS1ExeHeader {
    char magic[8];            // "PS-X EXE"
    uint8_t reserved0[8];
    uint32_t entry_pc;
    uint32_t initial_gp;
    uint32_t load_address;
    uint32_t text_size;
    uint32_t data_address;
    uint32_t data_size;
    uint32_t bss_address;
    uint32_t bss_size;
    uint32_t stack_base;
    uint32_t stack_offset;
    uint8_t reserved1[20];
    char marker[1940];
    char guard_magic[8];      // "VXLNGRD1" when an analysis-guard marker is present
    uint32_t guard_length;
    uint8_t unused[20];
};
#pragma pack(pop)
static_assert(sizeof(PS1ExeHeader) == 2048);

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<uint8_t> payload;
    uint32_t analysis_guard_bytes = 0;

    // Header checks, then the payload length and the BSS checks.
    bool validate(std::string& error) const;
};

struct PS1ExeParser {
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& file, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
    // May return true with a warning in error (entry point outside the loaded range).
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t payload_size);
bool apply_static_analysis_bound(PS1Executable& executable, uint32_t text_size, std::string& error);

}  // namespace Vexlan
