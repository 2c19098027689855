#include "base/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Symbolic-link hops followed before giving up, as the kernel's own limit for a path lookup.
constexpr int kLinkHops = 40;
constexpr int kTempAttempts = 32;

std::atomic<unsigned> g_temp_seq{0};

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, const unsigned char* data, std::size_t length) {
    while (length) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// A folder's entry list reaches the disk only when the folder itself is synced; some file systems refuse the call
// on a folder, which then has nothing more to flush.
int sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP ? 0 : errno;
    ::close(fd);
    return result;
}

bool fail_with(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Writes the bytes to a fresh temporary beside target, created with create_mode (before the umask), and flushes
// it; mode (when not null) is given to it before any byte.
bool write_temporary(const std::string& target, const void* data, std::size_t length, mode_t create_mode,
                     const mode_t* mode, std::string* temp) {
    // The process id keeps two writers of the same file from sharing a temporary, the counter two threads, and
    // O_EXCL steps over one a killed run left behind.
    int fd = -1;
    for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
        *temp = target + "." + std::to_string(getpid()) + "." + std::to_string(++g_temp_seq) + ".tmp";
        fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return false;
    bool ok = !mode || ::fchmod(fd, *mode) == 0;
    ok = ok && write_all(fd, static_cast<const unsigned char*>(data), length);
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(temp->c_str());
    return ok;
}

bool finish(const std::string& target, std::string* error) {
    if (const int why = sync_folder(folder_of(target)))
        return fail_with(error, std::string("folder sync failed: ") + std::strerror(why));
    if (error) error->clear();
    return true;
}

bool rename_into_place(const std::string& temp, const std::string& target, std::string* error) {
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return fail_with(error, why);
    }
    return finish(target, error);
}

bool rewrite(const std::string& path, const void* data, std::size_t length, bool private_file, std::string* error) {
    if (path.empty() || path.back() == '/') return fail_with(error, "destination has no filename");
    const std::string target = psx_write_target(path);
    struct stat old;
    const bool replacing = !private_file && ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const mode_t mode = private_file ? mode_t(0600) : old.st_mode & 07777;
    std::string temp;
    if (!write_temporary(target, data, length, private_file ? 0600 : 0666, replacing || private_file ? &mode : nullptr,
                         &temp))
        return fail_with(error, "temporary write failed");
    return rename_into_place(temp, target, error);
}

}  // namespace

std::string psx_write_target(const std::string& path) {
    std::string target = path;
    for (int hop = 0; hop < kLinkHops; ++hop) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        link[n] = 0;
        target = link[0] == '/' ? std::string(link) : folder_of(target) + "/" + link;
    }
    return target;
}

bool psx_atomic_write_bytes(const std::string& path, const void* data, std::size_t length, std::string* error) {
    return rewrite(path, data, length, false, error);
}

bool psx_atomic_write_private(const std::string& path, const std::string& text, std::string* error) {
    return rewrite(path, text.data(), text.size(), true, error);
}

bool psx_publish_temporary(const std::string& temp, const std::string& path, std::string* error) {
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) {
        ::unlink(temp.c_str());
        return fail_with(error, "temporary write failed");
    }
    return rename_into_place(temp, path, error);
}

bool psx_create_file_whole(const std::string& path, const void* data, std::size_t length, std::string* error) {
    if (path.empty() || path.back() == '/') return fail_with(error, "destination has no filename");
    std::string temp;
    if (!write_temporary(path, data, length, 0666, nullptr, &temp)) return fail_with(error, "temporary write failed");
    // link() publishes the whole temporary under the new name, or fails when the name is taken.
    const int linked = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (linked) return fail_with(error, linked == EEXIST ? "file exists" : std::strerror(linked));
    return finish(path, error);
}

bool psx_atomic_write_file(const std::string& path, const std::string& text, std::string* error) {
    return psx_atomic_write_bytes(path, text.data(), text.size(), error);
}
