// The file layer's control blocks in the standard layout, and what a device driver provides. The kernel publishes
// the 16 file control blocks (fd n is block n) at 0x140 and the 10 device control blocks at 0x150.
//
// A driver is a device control block: its lower-case name ("bu", "cdrom", "tty"), flags, sector size, long name and
// the functions below, registered with AddDrv (B(47h)) or fs_add_device. The file functions find the driver from the
// name before the ':' of a path ("bu10:NAME": device "bu", port 0x10), give it a control block with the port, the
// access mode and the driver's flags filled in, and pass the rest of the path. Conventions:
//   open(fcb, path, mode), close(fcb), erase/undelete(fcb, path), format(fcb), cd(fcb, path),
//   rename(fcb1, path1, fcb2, path2), testdevice(fcb, path): 0 on success; on failure nonzero, with the error number
//   in fcb[FCB_ERROR] (the general error 0x10 when the driver left it 0).
//   read/write(fcb, buffer, length): the bytes moved, the position in fcb[FCB_POS] advanced; -1 on failure.
//   firstfile(fcb, pattern, direntry), nextfile(fcb, direntry): direntry when a file matched, else 0.
//   ioctl(fcb, cmd, arg): 0 or -1. in_out(fcb, cmd): console-style drivers without read/write; cmd 1 reads, 2
//   writes fcb[FCB_XFER_LEN] bytes at fcb[FCB_XFER_ADDR]; returns the bytes moved.
// A zero function refuses its operation.
#ifndef VEXLAN_BIOS_FS_H
#define VEXLAN_BIOS_FS_H

#include "kernel.h"

/* File control block words. */
enum {
    FCB_MODE,       /* the access mode; 0: free */
    FCB_PORT,       /* card: 0x00 slot 1, 0x10 slot 2; CD-ROM: the disc's identity */
    FCB_XFER_ADDR,  /* in_out transfers */
    FCB_XFER_LEN,
    FCB_POS,
    FCB_FLAGS,      /* the driver's flags */
    FCB_ERROR,
    FCB_DCB,
    FCB_SIZE,
    FCB_BLOCK,      /* where the file starts: the card block, the CD-ROM sector */
    FCB_INDEX,
    FCB_WORDS
};
#define FCB_COUNT 16u

/* Device control block words. */
enum {
    DCB_NAME,
    DCB_FLAGS,
    DCB_SECTOR_SIZE,
    DCB_DESCRIPTION,
    DCB_INIT,
    DCB_OPEN,
    DCB_IN_OUT,
    DCB_CLOSE,
    DCB_IOCTL,
    DCB_READ,
    DCB_WRITE,
    DCB_ERASE,
    DCB_UNDELETE,
    DCB_FIRSTFILE,
    DCB_NEXTFILE,
    DCB_FORMAT,
    DCB_CD,
    DCB_RENAME,
    DCB_REMOVE,
    DCB_TESTDEVICE,
    DCB_WORDS
};
#define DCB_COUNT 10u

/* Access mode bits. */
#define MODE_READ 0x0001u
#define MODE_WRITE 0x0002u
#define MODE_CREATE 0x0200u
#define MODE_ASYNC 0x8000u  /* card: completion is also reported as an event */

/* Error numbers (B(54h) _get_errno, B(55h) _get_error). */
#define FS_ENOENT 0x02u
#define FS_ENXIO 0x06u    /* bad device port */
#define FS_EBADF 0x09u
#define FS_EIO 0x10u      /* physical I/O error, unformatted card */
#define FS_EEXIST 0x11u
#define FS_EXDEV 0x12u
#define FS_ENODEV 0x13u
#define FS_EINVAL 0x16u   /* sector alignment, position past the end, unknown seek type or ioctl */
#define FS_EMFILE 0x18u
#define FS_ENOSPC 0x1Cu

/* Directory entry filled by firstfile/nextfile. */
enum { DIRENT_NAME = 0x00, DIRENT_ATTR = 0x14, DIRENT_SIZE = 0x18, DIRENT_NEXT = 0x1C, DIRENT_SECTOR = 0x20,
       DIRENT_BYTES = 0x28 };
#define DIRENT_NAME_MAX 20u

/* Copies a driver's 80-byte control block into a free slot (calling its init when it has one); 1, or 0 when the
 * table is full or the name is taken. */
u32 fs_add_device(const u32* dcb);

/* The character matching of file names: '?' stands for one character, '*' for the rest of the name. */
u32 fs_name_matches(const char* pattern, const char* name, u32 name_max);

#endif
