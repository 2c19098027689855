#include "base/file_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

bool psx_atomic_write_file(const std::string& path, const std::string& text, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (path.empty() || path.back() == '/') return fail("destination has no filename");
    // The process id keeps two writers of the same file from sharing a temporary.
    const std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return fail("temporary write failed");
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(temp.c_str());
        return fail("temporary write failed");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temp.c_str());
        return fail(why);
    }
    if (error) error->clear();
    return true;
}
