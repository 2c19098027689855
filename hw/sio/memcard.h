/* The two memory-card slots: 128 KiB images (1024 sectors of 128 bytes) bound to .mcd files, created formatted when
 * missing, loaded whole and published atomically (temporary file, fsync, rename). A file may carry a trailer of at
 * most 128 KiB after the image; it is kept and written back unchanged unless an extension codec is installed.
 * Slots are numbered 0 and 1. C and C++. */
#ifndef VEXLAN_HW_MEMCARD_H
#define VEXLAN_HW_MEMCARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMCARD_SECTOR_BYTES 128u
#define MEMCARD_SECTORS 1024u
#define MEMCARD_IMAGE_BYTES (MEMCARD_SECTOR_BYTES * MEMCARD_SECTORS)
#define MEMCARD_PATH_MAX 512u

/* Results of the last publish attempt. */
#define MEMCARD_FLUSH_OK 0
#define MEMCARD_FLUSH_IO_ERROR (-1)
#define MEMCARD_FLUSH_REFUSED (-2) /* the trailer could not be kept, or the codec failed: the file is left alone */

typedef struct MemcardSlotConfig {
    const char* path1; /* null or empty: "<dir>/card1.mcd" */
    int32_t inserted1;
    const char* path2;
    int32_t inserted2;
} MemcardSlotConfig;

typedef struct MemcardSummary {
    int32_t exists;
    int32_t valid; /* exactly 131072 bytes starting "MC" */
    int32_t used;  /* directory entries in use */
    int32_t total; /* always 15 */
    uint8_t in_use[15];
    int64_t mtime;
    int64_t size;
} MemcardSummary;

/* Extension codec: load may rewrite the image from the trailer (negative = failure); save writes 0..capacity
 * trailer bytes to out and returns their count (anything else = failure). */
typedef int (*MemcardExtLoadFn)(int slot, uint8_t* image, const uint8_t* trailer, uint32_t trailer_length);
typedef int (*MemcardExtSaveFn)(int slot, const uint8_t* image, uint8_t* out, uint32_t capacity);

void memcard_init_slots(const char* dir, const MemcardSlotConfig* config);
void memcard_init(const char* dir);

int memcard_is_present(int slot);
int memcard_read_sector(int slot, uint32_t sector, uint8_t* out);      /* 0, or -1 (bad slot, no card, sector) */
int memcard_write_sector(int slot, uint32_t sector, const uint8_t* in); /* 0 and marks dirty, or -1 */

void memcard_flush(int slot);
void memcard_flush_all(void);
int memcard_last_flush_result(int slot);

/* Held files (a rollback match): every write stays in memory and a flush reports success, so what a guest hears never
 * depends on one machine's file system; the files change only through memcard_publish_image, and when holding ends
 * (every slot the file lags behind is published then). */
void memcard_hold_files(int on);
int memcard_files_held(void);
/* Puts a restored snapshot's image in memory; the file follows at the next publish. 0, or -1 (no card, no image). */
int memcard_restore_image(int slot, const uint8_t* image);
/* Writes `image` to the slot's file, leaving the image in memory as it is (the state the peers confirmed while the
 * files are held): 1 written, 0 the file already holds it, else a MEMCARD_FLUSH_ error (-1 also: no card or file). */
int memcard_publish_image(int slot, const uint8_t* image);
uint32_t memcard_generation(void); /* changes whenever an image in memory may have changed */

int memcard_export_raw(int slot, uint8_t* dst);
int memcard_import_raw(int slot, const uint8_t* src);
int memcard_rebind_dir(const char* dir);
int memcard_rebind_path(int slot, const char* path);
int memcard_rebind_paths(const char* path1, const char* path2);
int memcard_reload_bound(void);

int memcard_summary_path(const char* path, MemcardSummary* out);
/* A blank formatted card under a new name: 0, or -1 (an existing file is refused and left untouched). */
int memcard_format_file(const char* path);
int zurazor_memcard_format_file(const char* path); /* the same, under the launcher library's name */
void memcard_format(uint8_t* image); /* fills MEMCARD_IMAGE_BYTES with the empty-card layout */

void memcard_set_extension_codec(MemcardExtLoadFn load, MemcardExtSaveFn save);
int memcard_extension_codec_active(void);

/* Diagnostics: each output optional. */
int memcard_debug_info(int slot, const char** path, uint8_t first2[2], int* present, int* dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* dst);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
