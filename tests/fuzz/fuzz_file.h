// The one file a fuzz target hands to a reader that takes a path: the input's bytes, in a folder of the process's own.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// The folder <temp>/vexlan_<tag>_<pid>, made on the first call and removed when the run exits. A process fuzzes
// one target, so it makes one folder.
inline std::filesystem::path fuzz_folder(const char* tag) {
    static std::filesystem::path made;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vexlan_" + std::string(tag) + "_" + std::to_string(getpid()));
    if (made.empty()) {
        made = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
    }
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes the bytes to file, replacing what it held; a file that cannot be written stops the run.
inline void fuzz_write(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) std::abort();
    std::fwrite(data, 1, size, out);
    std::fclose(out);
}
