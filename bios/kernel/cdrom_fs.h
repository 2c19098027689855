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

/* A sector of scratch the reader takes partial sectors through; a caller may read into it between calls. */
extern u8 cd_sector[CD_SECTOR_BYTES];

/* Waits out the drive's start-up (the shell reported open once after power-on, the motor spinning the disc up), then
 * Init and 2048-byte sectors at double speed; 1 when a disc can be read. */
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

static inline u32 cd_le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
static inline char cd_upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

#endif
