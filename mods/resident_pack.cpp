#include "mods/resident_pack.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/file_write.h"
#include "base/sha256.h"

namespace fs = std::filesystem;

namespace VexlanV4::resident {
namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr uint64_t kHeader = 64;
constexpr uint64_t kFileRecord = 20, kDerivedRecord = 28, kBlobRecord = 48;
constexpr uint64_t kMaxFile = uint64_t(1) << 31;

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}

uint64_t tables_size(uint64_t files, uint64_t derived, uint64_t blobs) {
    return kFileRecord * files + kDerivedRecord * derived + kBlobRecord * blobs;
}

// Checks the header and tables (digest included) and fills the records; `data` is left to the caller.
std::unique_ptr<PSXResidentPack> read_tables(const uint8_t* head, uint64_t available, uint64_t file_size,
                                             const uint8_t key[32], uint32_t file_count, uint64_t& data_length) {
    if (available < kHeader || std::memcmp(head, kMagic, 8) != 0 || get32(head + 8) != 1) return nullptr;
    const uint32_t files = get32(head + 12), derived = get32(head + 16), blobs = get32(head + 20);
    if (files != file_count || std::memcmp(head + 24, key, 32) != 0) return nullptr;
    data_length = get64(head + 56);
    const uint64_t tables = tables_size(files, derived, blobs);
    if (file_size < 96 + tables || file_size - 96 - tables != data_length) return nullptr;
    if (available < kHeader + tables + 32) return nullptr;
    uint8_t digest[32];
    psx_sha256_compute(head, kHeader + tables, digest);
    if (std::memcmp(digest, head + kHeader + tables, 32) != 0) return nullptr;

    auto pack = std::make_unique<PSXResidentPack>();
    const uint8_t* at = head + kHeader;
    pack->files.resize(files);
    for (PSXResidentPack::FileRec& f : pack->files) {
        f = {get32(at), get32(at + 4), get32(at + 8), get32(at + 12), get32(at + 16)};
        at += kFileRecord;
    }
    pack->derived.resize(derived);
    for (PSXResidentPack::DerivedRec& d : pack->derived) {
        d.file = get32(at);
        d.tag = int32_t(get32(at + 4));
        std::memcpy(d.key, at + 8, 16);
        d.blob = get32(at + 24);
        at += kDerivedRecord;
    }
    pack->blobs.resize(blobs);
    for (PSXResidentPack::Blob& b : pack->blobs) {
        b.offset = get64(at);
        b.size = get32(at + 8);
        std::memcpy(b.digest, at + 16, 32);
        if (b.offset > data_length || data_length - b.offset < b.size) return nullptr;
        at += kBlobRecord;
    }
    for (const PSXResidentPack::FileRec& f : pack->files)
        if (f.blob >= blobs || pack->blobs[f.blob].size != f.bytes || f.bytes % 2048 != 0 || f.bytes < f.size ||
            f.bytes - f.size > 2047)
            return nullptr;
    for (const PSXResidentPack::DerivedRec& d : pack->derived)
        if (d.blob >= blobs || d.file >= files) return nullptr;
    return pack;
}

bool blobs_match(const PSXResidentPack& pack) {
    for (uint32_t i = 0; i < pack.blobs.size(); i++) {
        uint8_t digest[32];
        psx_sha256_compute(pack.blob_bytes(i), pack.blobs[i].size, digest);
        if (std::memcmp(digest, pack.blobs[i].digest, 32) != 0) return false;
    }
    return true;
}

}  // namespace

fs::path cache_dir(const std::string& title) {
    if (const char* own = std::getenv("PSX_RESIDENT_CACHE"); own && *own) return fs::path(own) / title;
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"))
        base = fs::path(home) / ".cache";
    if (base.empty()) throw std::runtime_error("no cache directory");
    return base / title / "seamless";
}

void index_lba(PSXResidentPack& pack) {
    pack.lba_index.resize(pack.files.size());
    for (uint32_t i = 0; i < pack.files.size(); i++) pack.lba_index[i] = i;
    std::sort(pack.lba_index.begin(), pack.lba_index.end(),
              [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified = int32_t(std::count_if(pack.files.begin(), pack.files.end(),
                                          [](const PSXResidentPack::FileRec& f) { return f.stock == 0; }));
}

std::unique_ptr<PSXResidentPack> parse(const uint8_t* bytes, uint64_t size, const uint8_t key[32], uint32_t file_count) {
    if (size < kHeader || size > kMaxFile) return nullptr;
    uint64_t data_length = 0;
    auto pack = read_tables(bytes, size, size, key, file_count, data_length);
    if (!pack) return nullptr;
    pack->data.assign(bytes + (size - data_length), bytes + size);
    if (!blobs_match(*pack)) return nullptr;
    index_lba(*pack);
    return pack;
}

std::unique_ptr<PSXResidentPack> load(const fs::path& path, const uint8_t key[32], uint32_t file_count) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec || size < kHeader || size > kMaxFile) return nullptr;
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> head(kHeader);
    if (!file.read(reinterpret_cast<char*>(head.data()), kHeader)) return nullptr;
    if (std::memcmp(head.data(), kMagic, 8) != 0 || get32(&head[8]) != 1 || get32(&head[12]) != file_count ||
        std::memcmp(&head[24], key, 32) != 0)
        return nullptr;
    const uint64_t tables = tables_size(get32(&head[12]), get32(&head[16]), get32(&head[20]));
    if (size < 96 + tables) return nullptr;
    head.resize(kHeader + tables + 32);
    if (!file.read(reinterpret_cast<char*>(head.data() + kHeader), std::streamsize(tables + 32))) return nullptr;
    uint64_t data_length = 0;
    auto pack = read_tables(head.data(), head.size(), size, key, file_count, data_length);
    if (!pack) return nullptr;
    pack->data.resize(data_length);
    if (!file.read(reinterpret_cast<char*>(pack->data.data()), std::streamsize(data_length))) return nullptr;
    if (!blobs_match(*pack)) return nullptr;
    index_lba(*pack);
    return pack;
}

void publish(const fs::path& path, const PSXResidentPack& pack, const uint8_t key[32]) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    const fs::path temporary = path.string() + "." + std::to_string(getpid()) + ".tmp";
    std::vector<uint8_t> head(kMagic, kMagic + 8);
    put32(head, 1);
    put32(head, uint32_t(pack.files.size()));
    put32(head, uint32_t(pack.derived.size()));
    put32(head, uint32_t(pack.blobs.size()));
    head.insert(head.end(), key, key + 32);
    put64(head, pack.data_length());
    for (const PSXResidentPack::FileRec& f : pack.files)
        for (uint32_t v : {f.lba, f.size, f.bytes, f.stock, f.blob}) put32(head, v);
    for (const PSXResidentPack::DerivedRec& d : pack.derived) {
        put32(head, d.file);
        put32(head, uint32_t(d.tag));
        head.insert(head.end(), d.key, d.key + 16);
        put32(head, d.blob);
    }
    for (const PSXResidentPack::Blob& b : pack.blobs) {
        put64(head, b.offset);
        put32(head, b.size);
        put32(head, 0);
        head.insert(head.end(), b.digest, b.digest + 32);
    }
    uint8_t digest[32];
    psx_sha256_compute(head.data(), head.size(), digest);
    head.insert(head.end(), digest, digest + 32);

    bool ok = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
            if (pack.owns_blobs) {
                static const char zeros[16] = {};
                uint64_t at = 0;
                for (uint32_t i = 0; i < pack.blobs.size() && out; i++) {
                    for (uint64_t gap = pack.blobs[i].offset - at; gap > 0;) {
                        const uint64_t step = std::min<uint64_t>(gap, sizeof zeros);
                        out.write(zeros, std::streamsize(step));
                        gap -= step;
                    }
                    out.write(reinterpret_cast<const char*>(pack.blob_bytes(i)), pack.blobs[i].size);
                    at = pack.blobs[i].offset + pack.blobs[i].size;
                }
            } else {
                out.write(reinterpret_cast<const char*>(pack.data.data()), std::streamsize(pack.data.size()));
            }
            out.close();
            ok = !out.fail();
        }
    }
    std::error_code ec;
    if (!ok) {
        fs::remove(temporary, ec);
        throw std::runtime_error("cannot write " + temporary.string());
    }
    if (std::string why; !psx_publish_temporary(temporary.string(), path.string(), &why))
        throw std::runtime_error("cannot publish " + path.string() + ": " + why);
}

namespace {

// A pack this format's cache wrote: "<format>-" and 32 lower-case hex digits, ".pack". Packs of a format whose name
// only begins with this one ("tex-hd" for "tex") are not its own.
bool own_pack_name(const std::string& name, const std::string& format) {
    const size_t digits = 32, size = format.size() + 1 + digits + 5;
    if (name.size() != size || name.compare(0, format.size(), format) != 0 || name[format.size()] != '-' ||
        name.compare(size - 5, 5, ".pack") != 0)
        return false;
    for (size_t i = format.size() + 1; i < size - 5; i++)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'a' || name[i] > 'f')) return false;
    return true;
}

}  // namespace

void prune(const fs::path& path, const std::string& format, uint32_t keep) {
    std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
    std::error_code ec;
    fs::directory_iterator it(path.parent_path(), ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw fs::filesystem_error("cannot list pack folder", path.parent_path(), ec);
        const fs::path& entry = it->path();
        if (entry == path || !own_pack_name(entry.filename().string(), format)) continue;
        std::error_code time_ec;
        fs::file_time_type time = fs::last_write_time(entry, time_ec);
        if (time_ec) time = fs::file_time_type::min();
        candidates.push_back({time, entry});
    }
    if (candidates.size() <= keep) return;
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = keep; i < candidates.size(); i++) fs::remove(candidates[i].second, ec);
}

}  // namespace VexlanV4::resident
