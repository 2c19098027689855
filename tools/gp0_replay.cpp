// gp0_replay: runs a script of GPU port words through a freshly reset GPU on the software rasterizer, then prints
// the SHA-256 of VRAM (1024 x 512 pixels, 16-bit little-endian, row-major) and optionally writes VRAM as a PNG.
//
//   gp0_replay [--png FILE] SCRIPT
//
// Script: one port per line, "gp0" or "gp1" followed by hexadecimal words (with or without 0x); "#" starts a
// comment; blank lines are ignored. Exit status 0, or 2 for bad input with the file and line named.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/gpu_sw_renderer.h"

namespace {

struct PortWord {
    bool gp1;
    uint32_t word;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "gp0_replay: %s\n", message.c_str());
    std::exit(2);
}

bool parse_word(const std::string& token, uint32_t* out) {
    std::string digits = token;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    *out = uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

std::vector<PortWord> read_script(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail(path + ": cannot open the script");
    std::vector<PortWord> words;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        std::istringstream tokens(line.substr(0, line.find('#')));
        std::string port, token;
        if (!(tokens >> port)) continue;
        if (port != "gp0" && port != "gp1") fail(where + "expected gp0 or gp1, found '" + port + "'");
        while (tokens >> token) {
            uint32_t word;
            if (!parse_word(token, &word)) fail(where + "bad word '" + token + "'");
            words.push_back({port == "gp1", word});
        }
    }
    if (in.bad()) fail(path + ": read error");
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    std::string script, png;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--png" && i + 1 < argc)
            png = argv[++i];
        else if (!arg.empty() && arg[0] == '-')
            fail("unknown option " + arg + "\nusage: gp0_replay [--png FILE] SCRIPT");
        else if (script.empty())
            script = arg;
        else
            fail("more than one script given");
    }
    if (script.empty()) fail("no script given\nusage: gp0_replay [--png FILE] SCRIPT");

    const std::vector<PortWord> words = read_script(script);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    for (const PortWord& w : words) {
        if (w.gp1)
            gpu_write_gp1(w.word);
        else
            gpu_write_gp0(w.word);
    }
    if (!png.empty() && sw_vram_write_png(gpu_get_vram(), png.c_str()) != 0) fail(png + ": cannot write the PNG");
    char sha256[65];
    sw_vram_sha256_hex(gpu_get_vram(), sha256);
    std::printf("%s\n", sha256);
    return 0;
}
