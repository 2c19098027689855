// Resident pack preparation (a cached pack when one matches the request, the plan and the disc layout, else one built
// from the disc as the plan presents it) and the read-only queries of title plugins.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "base/json_escape.h"
#include "base/sha256.h"
#include "mods/mod_disc.h"
#include "mods/mod_runtime.h"
#include "mods/resident_pack.h"

namespace fs = std::filesystem;
using Digest = std::array<uint8_t, 32>;

struct PSXResidentSink {
    PSXResidentPack* pack = nullptr;
    std::map<Digest, uint32_t> digests;
    uint32_t file_count = 0;
    std::string error;
};

namespace VexlanV4::resident {
namespace {

constexpr uint32_t kMaxFileBytes = 737280000;
constexpr uint64_t kPackLimit = uint64_t(1) << 31;

struct Record {
    std::string title, format, state, error, path;
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0;
};
std::vector<std::unique_ptr<Record>>& records() {
    static std::vector<std::unique_ptr<Record>> all;
    return all;
}

std::string hex(const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; i++) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

bool valid_request(const PSXResidentSpec* spec) {
    if (!spec || spec->struct_size < 72 || !spec->title || !*spec->title || !spec->format || !*spec->format ||
        !spec->files || spec->file_count == 0 || spec->require_stock > 1)
        return false;
    for (const char* c = spec->format; *c; c++)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-' && *c != '.') return false;
    if (std::strpbrk(spec->title, "./:\\")) return false;
    for (uint32_t i = 0; i < spec->file_count; i++) {
        const PSXResidentFileSpec& f = spec->files[i];
        if (!f.name || !*f.name || (f.expected_sha256 && std::strlen(f.expected_sha256) != 64)) return false;
    }
    return true;
}

void cache_key(const PSXResidentSpec& spec, uint8_t key[32]) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    auto text = [&](const std::string& t) { psx_sha256_update(&ctx, t.c_str(), t.size() + 1); };
    text("PSXRES01");
    text(mod_runtime_fingerprint());
    text(spec.title);
    text(spec.format);
    text(std::to_string(spec.require_stock) + "/" + std::to_string(spec.max_file_bytes));
    text("derive/" + std::to_string(spec.derive_version));
    for (uint32_t i = 0; i < spec.file_count; i++) {
        text(spec.files[i].name);
        text(std::to_string(spec.files[i].expected_size));
        text(spec.files[i].expected_sha256 ? spec.files[i].expected_sha256 : "");
    }
    psx_sha256_final(&ctx, key);
}

uint32_t add_blob(PSXResidentSink& sink, const uint8_t* data, uint32_t size, const Digest* given,
                  std::vector<uint8_t>* take) {
    Digest digest;
    if (given)
        digest = *given;
    else
        psx_sha256_compute(data, size, digest.data());
    if (const auto found = sink.digests.find(digest); found != sink.digests.end()) return found->second;
    PSXResidentPack& pack = *sink.pack;
    PSXResidentPack::Blob blob;
    blob.size = size;
    std::memcpy(blob.digest, digest.data(), 32);
    if (pack.owns_blobs) {
        blob.offset = (pack.owned_bytes + 15) / 16 * 16;
        if (blob.offset + size > kPackLimit) throw std::runtime_error("pack size limit");
        if (take)
            pack.owned_blobs.push_back(std::move(*take));
        else
            pack.owned_blobs.emplace_back(data, data + size);
        if (size == 0) pack.owned_blobs.back().assign(1, 0);  // never a null data pointer
        pack.owned_bytes = blob.offset + size;
    } else {
        blob.offset = (pack.data.size() + 15) / 16 * 16;
        if (blob.offset + size > kPackLimit) throw std::runtime_error("pack size limit");
        pack.data.resize(blob.offset);
        pack.data.insert(pack.data.end(), data, data + size);
    }
    pack.blobs.push_back(blob);
    const uint32_t index = uint32_t(pack.blobs.size() - 1);
    sink.digests[digest] = index;
    return index;
}

std::unique_ptr<PSXResidentPack> build(const PSXResidentSpec& spec, std::string& error) {
    auto pack = std::make_unique<PSXResidentPack>();
    pack->owns_blobs = true;
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.file_count = spec.file_count;
    const uint32_t limit = spec.max_file_bytes ? spec.max_file_bytes : kMaxFileBytes;
    for (uint32_t i = 0; i < spec.file_count; i++) {
        const PSXResidentFileSpec& f = spec.files[i];
        std::vector<uint8_t> bytes;
        uint32_t lba = 0, size = 0;
        if (!mod_runtime_read_disc_file_sectors(f.name, limit, bytes, lba, size, &error)) return nullptr;
        Digest digest;
        psx_sha256_compute(bytes.data(), bytes.size(), digest.data());
        const bool stock = f.expected_sha256 && (f.expected_size == 0 || f.expected_size == size) &&
                           hex(digest.data(), 32) == f.expected_sha256;
        if (!stock && spec.require_stock && f.expected_sha256) {
            error = std::string(f.name) + ": differs from the original disc";
            return nullptr;
        }
        const uint32_t stored = uint32_t(bytes.size());
        const uint32_t blob = add_blob(sink, bytes.data(), stored, &digest, &bytes);
        pack->files.push_back({lba, size, stored, stock ? 1u : 0u, blob});
        if (!spec.derive) continue;
        const size_t before = pack->derived.size();
        if (!spec.derive(&sink, i, pack->blob_bytes(blob), stored, stock ? 1 : 0, spec.user)) {
            error = !sink.error.empty() ? sink.error : std::string(f.name) + ": derive failed";
            return nullptr;
        }
        for (size_t d = before; d < pack->derived.size(); d++)
            if (pack->derived[d].file != i) {
                error = std::string(f.name) + ": derived blob names another file";
                return nullptr;
            }
    }
    index_lba(*pack);
    return pack;
}

// Every requested file still starts at the recorded sector with the recorded size on the mounted disc.
bool extents_agree(const PSXResidentSpec& spec, const PSXResidentPack& pack) {
    for (uint32_t i = 0; i < spec.file_count; i++) {
        uint32_t lba = 0, size = 0;
        if (!psx_mod_disc_file_extent(spec.files[i].name, &lba, &size) || lba != pack.files[i].lba ||
            size != pack.files[i].size)
            return false;
    }
    return true;
}

}  // namespace
}  // namespace VexlanV4::resident

using namespace VexlanV4::resident;

extern "C" {

PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
    if (!valid_request(spec)) {
        psx_mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    VexlanV4::ModDiscReadSession session;
    auto& all = records();
    auto found = std::find_if(all.begin(), all.end(), [&](const auto& r) {
        return r->title == spec->title && r->format == spec->format;
    });
    if (found == all.end()) {
        all.push_back(std::make_unique<Record>());
        all.back()->title = spec->title;
        all.back()->format = spec->format;
        found = all.end() - 1;
    }
    Record& entry = **found;
    entry.pack.reset();
    entry.error.clear();
    entry.path.clear();
    const auto started = std::chrono::steady_clock::now();
    try {
        uint8_t key[32];
        cache_key(*spec, key);
        const bool planned = !VexlanV4::mod_runtime_fingerprint().empty();
        std::string memory_only;
        fs::path path;
        if (planned) {
            try {
                path = cache_dir(spec->title) / (std::string(spec->format) + "-" + hex(key, 16) + ".pack");
                entry.path = path.string();
            } catch (const std::exception& e) {
                memory_only = e.what();
            }
        }
        const uint32_t keep = spec->keep ? spec->keep : 3;
        if (!path.empty()) {
            if (auto cached = load(path, key, spec->file_count); cached && extents_agree(*spec, *cached)) {
                std::error_code ec;
                fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
                prune(path, spec->format, keep);
                psx_mod_counter_add("resident.verified", 1);
                entry.state = "verified";
                entry.pack = std::move(cached);
            } else {
                std::error_code ec;
                if (fs::exists(fs::symlink_status(path, ec))) psx_mod_counter_add("resident.cache_rejected", 1);
            }
        }
        if (!entry.pack) {
            auto built = build(*spec, entry.error);
            if (!built) throw std::runtime_error(entry.error);
            if (!path.empty()) {
                try {
                    publish(path, *built, key);
                    prune(path, spec->format, keep);
                } catch (const std::exception& e) {
                    memory_only = e.what();
                }
            }
            if (!memory_only.empty()) {
                entry.state = "prepared (memory only: " + memory_only + ")";
                psx_mod_counter_add("resident.cache_write_failed", 1);
            } else {
                entry.state = planned ? "prepared" : "prepared (uncached: no mod plan)";
            }
            psx_mod_counter_add("resident.prepared", 1);
            entry.pack = std::move(built);
        }
    } catch (const std::exception& e) {
        entry.pack.reset();
        entry.state = "failed";
        if (entry.error.empty()) entry.error = e.what();
        psx_mod_counter_add("resident.prepare_failed", 1);
    }
    entry.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return entry.pack.get();
}

int psx_resident_emit(PSXResidentSink* sink, uint32_t file, int32_t tag, const uint8_t* key, const uint8_t* data,
                      uint32_t size) {
    if (!sink || file >= sink->file_count || (!data && size != 0)) return 0;
    static const uint8_t empty = 0;
    try {
        PSXResidentPack::DerivedRec record;
        record.blob = add_blob(*sink, data ? data : &empty, size, nullptr, nullptr);
        record.file = file;
        record.tag = tag;
        if (key) std::memcpy(record.key, key, 16);
        sink->pack->derived.push_back(record);
        return 1;
    } catch (const std::exception& e) {
        sink->error = e.what();
        return 0;
    }
}

uint32_t psx_resident_file_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->files.size()) : 0; }

const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t i, uint32_t* size, uint32_t* bytes) {
    if (!pack || i >= pack->files.size()) return nullptr;
    if (size) *size = pack->files[i].size;
    if (bytes) *bytes = pack->files[i].bytes;
    return pack->blob_bytes(pack->files[i].blob);
}

uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t i) {
    return pack && i < pack->files.size() ? pack->files[i].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t i) {
    return pack && i < pack->files.size() ? pack->files[i].stock : 0;
}

int32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified : 0; }

const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file) {
    if (!pack || pack->files.empty()) return nullptr;
    const auto after = std::upper_bound(pack->lba_index.begin(), pack->lba_index.end(), lba,
                                        [&](uint32_t value, uint32_t i) { return value < pack->files[i].lba; });
    if (after == pack->lba_index.begin()) return nullptr;
    const uint32_t index = *(after - 1);
    const PSXResidentPack::FileRec& f = pack->files[index];
    const uint64_t offset = uint64_t(lba - f.lba) * 2048;
    if (offset > f.bytes || f.bytes - offset < bytes) return nullptr;
    if (file) *file = index;
    return pack->blob_bytes(f.blob) + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->derived.size()) : 0; }

const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t i, uint32_t* file, int32_t* tag,
                                    uint8_t* key, uint32_t* size) {
    if (!pack || i >= pack->derived.size()) return nullptr;
    const PSXResidentPack::DerivedRec& d = pack->derived[i];
    if (file) *file = d.file;
    if (tag) *tag = d.tag;
    if (key) std::memcpy(key, d.key, 16);
    if (size) *size = pack->blobs[d.blob].size;
    return pack->blob_bytes(d.blob);
}

int psx_resident_status_json(char* buffer, uint32_t size) {
    std::string text = "[";
    for (const auto& r : records()) {
        if (text.size() > 1) text += ",";
        text += "{\"title\":" + json_quoted(r->title) + ",\"format\":" + json_quoted(r->format) + ",\"state\":" +
                json_quoted(r->state) + ",\"error\":" + json_quoted(r->error) + ",\"path\":" + json_quoted(r->path);
        const PSXResidentPack* p = r->pack.get();
        char numbers[200];
        std::snprintf(numbers, sizeof numbers,
                      ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                      p ? unsigned(p->files.size()) : 0u, p ? unsigned(p->modified) : 0u,
                      p ? unsigned(p->derived.size()) : 0u, p ? unsigned(p->blobs.size()) : 0u,
                      p ? (unsigned long long)p->data_length() : 0ull, r->ms);
        text += numbers;
    }
    text += "]";
    if (!buffer || text.size() >= size) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

}  // extern "C"
