// Resident asset packs: chosen disc files (as the mod plan presents them) and blobs a title derives from them, held in
// memory and cached as "PSXRES01" files. This is the store: the pack value, its cache file, loading with full
// validation, atomic publishing and pruning.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct PSXResidentPack {
    struct FileRec {
        uint32_t lba = 0;
        uint32_t size = 0;
        uint32_t bytes = 0;  // size rounded up to whole 2048-byte sectors
        uint32_t stock = 0;
        uint32_t blob = 0;
    };
    struct DerivedRec {
        uint32_t file = 0;
        int32_t tag = 0;
        uint8_t key[16] = {};
        uint32_t blob = 0;
    };
    struct Blob {
        uint64_t offset = 0;
        uint32_t size = 0;
        uint8_t digest[32] = {};
    };

    std::vector<uint8_t> data;                     // a loaded pack's data section
    std::vector<std::vector<uint8_t>> owned_blobs;  // a built pack's blobs, one buffer each
    uint64_t owned_bytes = 0;
    bool owns_blobs = false;
    std::vector<FileRec> files;
    std::vector<DerivedRec> derived;
    std::vector<Blob> blobs;
    std::vector<uint32_t> lba_index;  // file indices by ascending lba
    int32_t modified = 0;             // files that are not stock

    const uint8_t* blob_bytes(uint32_t i) const {
        return owns_blobs ? owned_blobs[i].data() : data.data() + blobs[i].offset;
    }
    uint64_t data_length() const { return owns_blobs ? owned_bytes : data.size(); }
};

namespace VexlanV4::resident {

// "$PSX_RESIDENT_CACHE/<title>", else "<XDG_CACHE_HOME or HOME/.cache>/<title>/seamless"; throws
// std::runtime_error("no cache directory") without a base.
std::filesystem::path cache_dir(const std::string& title);
// The pack stored at `path` under `key` for `file_count` files, or null for any defect.
std::unique_ptr<PSXResidentPack> load(const std::filesystem::path& path, const uint8_t key[32], uint32_t file_count);
// The same from bytes in memory (the reader the file load uses).
std::unique_ptr<PSXResidentPack> parse(const uint8_t* bytes, uint64_t size, const uint8_t key[32], uint32_t file_count);
// Writes the pack to `path` through a temporary and a rename; throws with the reason.
void publish(const std::filesystem::path& path, const PSXResidentPack& pack, const uint8_t key[32]);
// Deletes older "<format>-*.pack" files beside `path`, keeping the `keep` newest besides `path` itself.
void prune(const std::filesystem::path& path, const std::string& format, uint32_t keep);
void index_lba(PSXResidentPack& pack);

}  // namespace VexlanV4::resident

// ---- Preparation and queries: the interface of title plugins ----

extern "C" {

typedef struct PSXResidentFileSpec {
    const char* name;             // ISO9660 path on the disc
    uint32_t expected_size;       // 0: any
    const char* expected_sha256;  // 64 lower-case hex digits, or null
} PSXResidentFileSpec;

struct PSXResidentSink;
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t byte_count,
                                   uint32_t stock, void* user);

typedef struct PSXResidentSpec {
    uint32_t struct_size;
    const char* title;
    const char* format;
    const PSXResidentFileSpec* files;
    uint32_t file_count;
    uint32_t require_stock;
    uint32_t max_file_bytes;  // 0: 737,280,000
    PSXResidentDeriveFn derive;
    void* user;
    uint32_t keep;  // older packs of the format kept; 0: 3
    // The derive callback's version: a pack whose blobs an older callback derived is not served from the cache.
    uint32_t derive_version;
} PSXResidentSpec;

// The pack for the request, from the cache or built now; owned by the runtime until the next call for the same title
// and format. Null when refused or failed.
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, int32_t tag, const uint8_t* key, const uint8_t* data,
                      uint32_t size);

uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t i, uint32_t* size, uint32_t* bytes);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t i);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t i);
int32_t psx_resident_modified_files(const PSXResidentPack* pack);
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t i, uint32_t* file, int32_t* tag,
                                    uint8_t* key, uint32_t* size);
// A guest address range [start, end).
typedef struct PSXResidentGuestRange {
    uint32_t start;
    uint32_t end;
} PSXResidentGuestRange;
// 1 when the SHA-256 of the guest bytes of the ranges, in order, is `hex` (64 lower-case digits).
int psx_resident_guest_ranges_match(const PSXResidentGuestRange* ranges, uint32_t count, const char* hex);
int psx_resident_status_json(char* buffer, uint32_t size);
// Title code notes each read a pack served (or let through); op must be a literal. The report holds the newest count
// events whose frame lies in [frame_lo, frame_hi], oldest first; 0 when it does not fit.
void psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);
int psx_resident_events_json(char* buffer, int size, uint64_t frame_lo, uint64_t frame_hi, uint32_t count);

}
