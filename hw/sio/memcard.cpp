// Memory-card images and their files.
#include "hw/sio/memcard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crc32.h"
#include "base/file_write.h"

namespace {

constexpr uint32_t kTrailerMax = MEMCARD_IMAGE_BYTES;  // a longer trailer is never truncated by a publish

struct Slot {
    uint8_t image[MEMCARD_IMAGE_BYTES];
    char path[MEMCARD_PATH_MAX];
    int32_t present;
    int32_t dirty;
    uint8_t* ext;  // the file's trailer, or the codec's last output
    uint32_t ext_length;
    int32_t ext_read_error;
    int32_t codec_error;
    int32_t last_flush_result;
    uint32_t file_crc;  // of the image the file was last read or written with (file_known)
    int32_t file_known;
};

struct MemcardState {
    Slot slots[2];
    MemcardExtLoadFn codec_load;
    MemcardExtSaveFn codec_save;
    int32_t files_held;   // a rollback match: writes stay in memory until published
    uint32_t generation;  // changes with every image in memory
};
MemcardState s_mc;

bool slot_ok(int slot) { return slot == 0 || slot == 1; }

void drop_ext(Slot& s) {
    std::free(s.ext);
    s.ext = nullptr;
    s.ext_length = 0;
}

void copy_path(char (&dst)[MEMCARD_PATH_MAX], const char* src) {
    std::snprintf(dst, sizeof dst, "%s", src ? src : "");
}

void default_path(char (&dst)[MEMCARD_PATH_MAX], const char* dir, int slot) {
    std::snprintf(dst, sizeof dst, "%s/card%d.mcd", dir, slot + 1);
}

// Creates every directory on the way to path (errors ignored: they show up when the file is opened).
void ensure_dir(const char* path) {
    if (!path || !*path) return;
    char buf[MEMCARD_PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", path);
    size_t n = std::strlen(buf);
    while (n > 1 && (buf[n - 1] == '/' || buf[n - 1] == '\\')) buf[--n] = '\0';
    for (size_t i = 1; i < n; ++i) {
        if (buf[i] != '/' && buf[i] != '\\') continue;
        buf[i] = '\0';
        mkdir(buf, 0755);
        buf[i] = '/';
    }
    mkdir(buf, 0755);
}

void ensure_parent_dir(const char* path) {
    char buf[MEMCARD_PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", path);
    char* slash = std::strrchr(buf, '/');
    if (slash && slash != buf) {
        *slash = '\0';
        ensure_dir(buf);
    }
}

void set_sector(uint8_t* sector, const uint8_t* head, size_t head_length) {
    std::memset(sector, 0, MEMCARD_SECTOR_BYTES);
    std::memcpy(sector, head, head_length);
    sector[8] = sector[9] = 0xFF;
    uint8_t x = 0;
    for (uint32_t i = 0; i < MEMCARD_SECTOR_BYTES - 1; ++i) x ^= sector[i];
    sector[MEMCARD_SECTOR_BYTES - 1] = x;
}

// Reads the image and the trailer from an open file; -1 when the file cannot provide a whole image.
int load_card_image(int slot, FILE* f) {
    Slot& s = s_mc.slots[slot];
    drop_ext(s);
    s.ext_read_error = 0;
    s.codec_error = 0;
    const size_t got = std::fread(s.image, 1, MEMCARD_IMAGE_BYTES, f);
    if (got != MEMCARD_IMAGE_BYTES) {
        std::fprintf(stderr, "vexlan: memory card %s: %zu bytes, a card image needs %u; the slot stays empty and "
                     "the file is left unchanged\n", s.path, got, MEMCARD_IMAGE_BYTES);
        return -1;
    }
    const int first = std::fgetc(f);
    if (first == EOF) {
        if (std::ferror(f)) s.ext_read_error = 1;
    } else {
        uint8_t* buf = static_cast<uint8_t*>(std::malloc(kTrailerMax + 1));
        if (!buf) {
            s.ext_read_error = 1;
        } else {
            buf[0] = uint8_t(first);
            const size_t more = std::fread(buf + 1, 1, kTrailerMax, f);
            if (1 + more > kTrailerMax || std::ferror(f)) {
                std::free(buf);
                s.ext_read_error = 1;
            } else {
                s.ext = buf;
                s.ext_length = uint32_t(1 + more);
            }
        }
        if (s.ext_read_error)
            std::fprintf(stderr, "vexlan: memory card %s: the data after the card image is unreadable or longer than "
                         "%u bytes; the card is loaded but never written back to this file\n", s.path, kTrailerMax);
    }
    s.file_known = !s_mc.codec_load;  // a codec may rewrite the image from the trailer
    if (s.file_known) s.file_crc = crc32_compute(s.image, MEMCARD_IMAGE_BYTES);
    if (s_mc.codec_load) s.codec_error = s_mc.codec_load(slot, s.image, s.ext, s.ext_length) < 0;
    return 0;
}

// Publishes image and trailer whole (see base/file_write.h), so the card file is either the old one or the new one.
int publish_card(const char* path, const uint8_t* image, const uint8_t* trailer, uint32_t trailer_length) {
    std::string bytes(reinterpret_cast<const char*>(image), MEMCARD_IMAGE_BYTES);
    if (trailer_length) bytes.append(reinterpret_cast<const char*>(trailer), trailer_length);
    std::string why;
    if (psx_atomic_write_file(path, bytes, &why)) return MEMCARD_FLUSH_OK;
    std::fprintf(stderr, "vexlan: memory card %s: writing failed: %s; the file is unchanged\n", path, why.c_str());
    return MEMCARD_FLUSH_IO_ERROR;
}

void note_file(Slot& s, int result, const uint8_t* image) {
    s.file_known = result == MEMCARD_FLUSH_OK;
    if (s.file_known) s.file_crc = crc32_compute(image, MEMCARD_IMAGE_BYTES);
}

// Writes `image` (and the trailer) to the slot's bound file; the result is kept as the last flush result. The slot
// is clean afterwards only when the file now holds the image in memory.
void publish_from(int slot, const uint8_t* image) {
    Slot& s = s_mc.slots[slot];
    const bool live = image == s.image || std::memcmp(image, s.image, MEMCARD_IMAGE_BYTES) == 0;
    int result;
    if (s.ext_read_error || s.codec_error) {
        result = MEMCARD_FLUSH_REFUSED;
    } else if (!s_mc.codec_save) {
        result = publish_card(s.path, image, s.ext, s.ext_length);
        if (result == MEMCARD_FLUSH_OK) s.dirty = live ? 0 : 1;
        note_file(s, result, image);
    } else {
        uint8_t* out = static_cast<uint8_t*>(std::malloc(kTrailerMax));
        if (!out) {
            result = MEMCARD_FLUSH_IO_ERROR;
        } else {
            const int n = s_mc.codec_save(slot, image, out, kTrailerMax);
            if (n < 0 || uint32_t(n) > kTrailerMax) {
                std::free(out);
                result = MEMCARD_FLUSH_REFUSED;
            } else {
                result = publish_card(s.path, image, out, uint32_t(n));
                if (result != MEMCARD_FLUSH_OK) {
                    std::free(out);
                } else {
                    s.dirty = live ? 0 : 1;
                    drop_ext(s);
                    s.ext = out;
                    s.ext_length = uint32_t(n);
                }
                note_file(s, result, image);
            }
        }
    }
    s.last_flush_result = result;
}

void publish(int slot) { publish_from(slot, s_mc.slots[slot].image); }

void clear_loaded(Slot& s) {
    drop_ext(s);
    s.present = s.dirty = 0;
    s.ext_read_error = s.codec_error = 0;
}

}  // namespace

extern "C" {

void memcard_format(uint8_t* image) {
    std::memset(image, 0, 63 * MEMCARD_SECTOR_BYTES);
    std::memset(image + 64 * MEMCARD_SECTOR_BYTES, 0xFF, MEMCARD_IMAGE_BYTES - 64 * MEMCARD_SECTOR_BYTES);
    uint8_t* const header = image;
    header[0] = 'M';
    header[1] = 'C';
    header[MEMCARD_SECTOR_BYTES - 1] = 'M' ^ 'C';
    static const uint8_t kFree[] = {0xA0};
    static const uint8_t kBroken[] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (uint32_t n = 1; n <= 15; ++n) set_sector(image + n * MEMCARD_SECTOR_BYTES, kFree, sizeof kFree);
    for (uint32_t n = 16; n <= 35; ++n) set_sector(image + n * MEMCARD_SECTOR_BYTES, kBroken, sizeof kBroken);
    std::memcpy(image + 63 * MEMCARD_SECTOR_BYTES, header, MEMCARD_SECTOR_BYTES);
}

void memcard_init_slots(const char* dir, const MemcardSlotConfig* config) {
    s_mc.generation++;
    s_mc.files_held = 0;
    for (Slot& s : s_mc.slots) {
        drop_ext(s);
        std::memset(&s, 0, sizeof s);
    }
    if (dir && *dir) ensure_dir(dir);
    for (int slot = 0; slot < 2; ++slot) {
        Slot& s = s_mc.slots[slot];
        const char* configured = nullptr;
        if (config) {
            if (!(slot ? config->inserted2 : config->inserted1)) continue;
            configured = slot ? config->path2 : config->path1;
        }
        if (configured && *configured) copy_path(s.path, configured);
        else if (dir) default_path(s.path, dir, slot);
        else continue;

        if (FILE* f = std::fopen(s.path, "rb")) {
            s.present = load_card_image(slot, f) == 0;
            std::fclose(f);
            continue;
        }
        if (errno != ENOENT) {  // a card that exists but cannot be read is never replaced by a blank one
            std::fprintf(stderr, "vexlan: memory card %s: cannot open the card file: %s; the slot stays empty and "
                         "the file is left unchanged\n", s.path, std::strerror(errno));
            continue;
        }
        memcard_format(s.image);
        const int made = publish_card(s.path, s.image, nullptr, 0);
        if (made != MEMCARD_FLUSH_OK) continue;  // the slot stays empty
        note_file(s, made, s.image);
        s.present = 1;
        if (s_mc.codec_load) s.codec_error = s_mc.codec_load(slot, s.image, nullptr, 0) < 0;
    }
}

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

int memcard_is_present(int slot) { return slot_ok(slot) && s_mc.slots[slot].present ? 1 : 0; }

int memcard_read_sector(int slot, uint32_t sector, uint8_t* out) {
    if (!memcard_is_present(slot) || sector >= MEMCARD_SECTORS) return -1;
    std::memcpy(out, s_mc.slots[slot].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
    return 0;
}

int memcard_write_sector(int slot, uint32_t sector, const uint8_t* in) {
    if (!memcard_is_present(slot) || sector >= MEMCARD_SECTORS) return -1;
    std::memcpy(s_mc.slots[slot].image + sector * MEMCARD_SECTOR_BYTES, in, MEMCARD_SECTOR_BYTES);
    s_mc.slots[slot].dirty = 1;
    s_mc.generation++;
    return 0;
}

void memcard_flush(int slot) {
    if (!slot_ok(slot)) return;
    Slot& s = s_mc.slots[slot];
    if (s_mc.files_held) {
        // The write is kept in memory; what the guest hears must not depend on this machine's file system.
        s.last_flush_result = MEMCARD_FLUSH_OK;
        return;
    }
    if (s.dirty && s.path[0]) publish(slot);
}

void memcard_hold_files(int on) {
    if (on) {
        s_mc.files_held = 1;
        return;
    }
    if (!s_mc.files_held) return;
    s_mc.files_held = 0;
    memcard_flush_all();
}

int memcard_files_held(void) { return s_mc.files_held; }

int memcard_restore_image(int slot, const uint8_t* image) {
    if (!memcard_is_present(slot) || !image) return -1;
    Slot& s = s_mc.slots[slot];
    if (std::memcmp(s.image, image, MEMCARD_IMAGE_BYTES) == 0) return 0;
    std::memcpy(s.image, image, MEMCARD_IMAGE_BYTES);
    s.dirty = 1;
    s_mc.generation++;
    return 0;
}

int memcard_publish_image(int slot, const uint8_t* image) {
    if (!memcard_is_present(slot) || !image || !s_mc.slots[slot].path[0]) return -1;
    Slot& s = s_mc.slots[slot];
    if (s.file_known && crc32_compute(image, MEMCARD_IMAGE_BYTES) == s.file_crc) return 0;
    publish_from(slot, image);
    return s.last_flush_result == MEMCARD_FLUSH_OK ? 1 : s.last_flush_result;
}

uint32_t memcard_generation(void) { return s_mc.generation; }

void memcard_flush_all(void) {
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_last_flush_result(int slot) { return slot_ok(slot) ? s_mc.slots[slot].last_flush_result : -1; }

int memcard_export_raw(int slot, uint8_t* dst) {
    if (!memcard_is_present(slot) || !dst) return -1;
    std::memcpy(dst, s_mc.slots[slot].image, MEMCARD_IMAGE_BYTES);
    return 0;
}

int memcard_import_raw(int slot, const uint8_t* src) {
    if (!slot_ok(slot) || !src || !s_mc.slots[slot].path[0]) return -1;
    Slot& s = s_mc.slots[slot];
    std::memcpy(s.image, src, MEMCARD_IMAGE_BYTES);
    s_mc.generation++;
    drop_ext(s);
    s.ext_read_error = s.codec_error = 0;
    if (s_mc.codec_load) s.codec_error = s_mc.codec_load(slot, s.image, nullptr, 0) < 0;
    s.present = s.dirty = 1;
    publish(slot);
    return s.last_flush_result;
}

int memcard_rebind_dir(const char* dir) {
    if (!dir || !*dir) return -1;
    ensure_dir(dir);
    for (int slot = 0; slot < 2; ++slot) {
        Slot& s = s_mc.slots[slot];
        if (!s.present && !s.path[0]) continue;
        default_path(s.path, dir, slot);
        s.dirty = 1;
        publish(slot);
    }
    return 0;
}

int memcard_rebind_path(int slot, const char* path) {
    if (!slot_ok(slot)) return -1;
    Slot& s = s_mc.slots[slot];
    copy_path(s.path, path);
    s.file_known = 0;
    if (!s.path[0]) s.present = s.dirty = 0;
    else ensure_parent_dir(s.path);
    return 0;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
    const char* paths[2] = {path1, path2};
    for (int slot = 0; slot < 2; slot++) {
        if (!paths[slot] || !*paths[slot]) continue;
        copy_path(s_mc.slots[slot].path, paths[slot]);
        s_mc.slots[slot].file_known = 0;
    }
    return 0;
}

int memcard_reload_bound(void) {
    s_mc.generation++;
    for (int slot = 0; slot < 2; ++slot) {
        Slot& s = s_mc.slots[slot];
        FILE* f = s.path[0] ? std::fopen(s.path, "rb") : nullptr;
        if (!f) {
            clear_loaded(s);
            continue;
        }
        s.present = load_card_image(slot, f) == 0;
        s.dirty = 0;
        std::fclose(f);
    }
    return 0;
}

int memcard_summary_path(const char* path, MemcardSummary* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    out->total = 15;
    FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
    if (!f) return 0;
    out->exists = 1;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(MEMCARD_IMAGE_BYTES));
    if (!image) {
        std::fclose(f);
        return 0;
    }
    const size_t got = std::fread(image, 1, MEMCARD_IMAGE_BYTES, f);
    std::fclose(f);
    out->size = int64_t(got);
    if (got == MEMCARD_IMAGE_BYTES && image[0] == 'M' && image[1] == 'C') {
        out->valid = 1;
        for (int k = 1; k <= 15; ++k) {
            if ((image[k * MEMCARD_SECTOR_BYTES] >> 4) != 5) continue;  // 0x5X: a block in use
            out->in_use[k - 1] = 1;
            out->used++;
        }
    }
    std::free(image);
    struct stat st;
    if (stat(path, &st) == 0) {
        out->mtime = int64_t(st.st_mtime);
        out->size = int64_t(st.st_size);
    }
    return 0;
}

// A new card never replaces a file: the name is created exclusively, so picking an existing card's name leaves that
// card as it was. A card that could not be written whole is removed again rather than left half-written.
int memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(MEMCARD_IMAGE_BYTES));
    if (!image) return -1;
    memcard_format(image);
    const bool ok = psx_create_file_whole(path, image, MEMCARD_IMAGE_BYTES);
    std::free(image);
    return ok ? 0 : -1;
}

int zurazor_memcard_format_file(const char* path) { return memcard_format_file(path); }

void memcard_set_extension_codec(MemcardExtLoadFn load, MemcardExtSaveFn save) {
    if (load && save) {
        s_mc.codec_load = load;
        s_mc.codec_save = save;
        // An image loaded without the codec must not be published in the codec's form until reloaded or imported.
        for (Slot& s : s_mc.slots) s.codec_error = s.present;
    } else {
        s_mc.codec_load = nullptr;
        s_mc.codec_save = nullptr;
        for (Slot& s : s_mc.slots) s.codec_error = 0;
    }
}

int memcard_extension_codec_active(void) { return s_mc.codec_load && s_mc.codec_save ? 1 : 0; }

int memcard_debug_info(int slot, const char** path, uint8_t first2[2], int* present, int* dirty) {
    if (!slot_ok(slot)) return -1;
    const Slot& s = s_mc.slots[slot];
    if (path) *path = s.path;
    if (first2) {
        first2[0] = s.image[0];
        first2[1] = s.image[1];
    }
    if (present) *present = s.present;
    if (dirty) *dirty = s.dirty;
    return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* dst) {
    if (!memcard_is_present(slot) || !dst || !length || offset >= MEMCARD_IMAGE_BYTES) return 0;
    const uint32_t n = length < MEMCARD_IMAGE_BYTES - offset ? length : MEMCARD_IMAGE_BYTES - offset;
    std::memcpy(dst, s_mc.slots[slot].image + offset, n);
    return n;
}

}  // extern "C"
