// The disc in the CD-ROM drive as the kernel reads it: the controller through its registers (commands polled with
// the CD interrupt masked, sectors by DMA channel 3) and the ISO9660 file system on the disc. The boot from the disc
// and the program loader share it. Every failure is reported with a "BIOS: " line on the console, never a silent
// hang.
#ifndef VEXLAN_BIOS_CDROM_FS_H
#define VEXLAN_BIOS_CDROM_FS_H

#include "kernel.h"

typedef unsigned char u8;

#define CD_SECTOR_BYTES 2048u

/* A file or directory on the disc. */
typedef struct CdExtent {
    u32 lba, size, is_dir;
} CdExtent;

/* A directory record: the extent and the identifier as the disc has it ("NAME.EXT;1"). */
#define CD_NAME_MAX 31u
typedef struct CdEntry {
    CdExtent extent;
    char name[CD_NAME_MAX + 1];
} CdEntry;

/* A sector of scratch the reader takes partial sectors through; a caller may read into it between calls. */
extern u8 cd_sector[CD_SECTOR_BYTES];
/* Counts the drive's reports of an open shell: a different count means the disc may have been changed. */
extern u32 cd_shell_opened;
/* Counts the reads that failed after every try: a caller tells a missing file from an unreadable disc by it. */
extern u32 cd_failed_reads;

/* Waits out the drive's start-up (the shell reported open once after power-on, the motor spinning the disc up), then
 * Init and 2048-byte sectors at double speed; 1 when a disc can be read. Forgets the directory sector it kept. */
int cd_drive_start(void);
/* Leaves the drive paused and quiet, no CD-ROM interrupt pending, for the program. */
void cd_drive_stop(void);
/* Reads bytes from sector lba on into dest, the drive paused after; a failed seek or read is tried again. 1 on
 * success. */
int cd_read(u32 lba, void* dest, u32 bytes);
/* The root directory the primary volume descriptor names. */
int cd_root(CdExtent* root);
/* A "cdrom:\DIR\NAME.EXT;1" path (the device and leading separators optional, letters in either case) from the
 * root; 1 when it names a file. Not finding it is no error: nothing is printed then. */
int cd_find_path(const CdExtent* root, const char* path, CdExtent* found);
/* An entry of one directory; `name` is `length` characters. */
int cd_find(const CdExtent* dir, const char* name, u32 length, CdExtent* found);
/* What the first `length` characters of path name from dir on ("DIR\NAME.EXT;1", '\' or '/' between the parts,
 * the version optional, letters in either case); an empty path names dir itself. 1 when it exists. */
int cd_walk(const CdExtent* dir, const char* path, u32 length, CdExtent* found);
/* The directory's next record from byte *at on ("." and ".." skipped), *at moved past it: 1, or 0 at the end or when
 * a sector could not be read (cd_failed_reads tells). The sector stays in cd_sector until the next read. */
int cd_dir_next(const CdExtent* dir, u32* at, CdEntry* entry);
/* The length of an identifier without its ";1" version and the "." of a name without extension. */
u32 cd_bare_length(const char* id, u32 length);

static inline u32 cd_le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
static inline char cd_upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

#endif
