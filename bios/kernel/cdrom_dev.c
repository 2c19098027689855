// The "cdrom" device: the files of the ISO9660 disc in the drive, read only, through the reader of cdrom_fs.c.
// Paths are "cdrom:\DIR\NAME.EXT;1", the version optional, letters in either case; a path without the leading '\'
// starts from the directory cd chose (the root until then). Every call starts the drive, which waits out a spinning
// up disc, and leaves it paused: the program may have driven the drive itself in between. The count of shell-open
// reports when a file was opened is its disc's identity (FCB_PORT): a file of a disc taken out reads no more.
#include "cdrom_fs.h"
#include "devices.h"
#include "fs.h"

#define NO_DISC 0xFFFFFFFFu

/* The current directory and the disc it is on. */
static CdExtent current_dir;
static u32 current_disc = NO_DISC;

/* firstfile's search, continued by nextfile: the directory, the byte of its next record, the name pattern. */
static CdExtent search_dir;
static u32 search_at, search_disc = NO_DISC;
static char search_pattern[DIRENT_NAME_MAX + 1];

static u32 fail(u32* fcb, u32 error) {
    fcb[FCB_ERROR] = error;
    return 1;
}

// Starts the drive and reads the disc's root; 0 after setting the general error when no data disc can be read.
static u32 disc_ready(u32* fcb, CdExtent* root) {
    if (!cd_drive_start()) return fail(fcb, FS_EIO), 0;
    if (cd_root(root)) return 1;
    cd_drive_stop();
    return fail(fcb, FS_EIO), 0;
}

// Where a path starts: the root after a separator, else the current directory while its disc is in the drive.
static const CdExtent* start_dir(const CdExtent* root, const char* path) {
    return *path == '\\' || *path == '/' || current_disc != cd_shell_opened ? root : &current_dir;
}

// Looks up `length` characters of path; 1 when it names a directory (want_dir) or a file, else 0 with the error
// set: the file is missing, or the disc could not be read on the way.
static u32 look_up(u32* fcb, const CdExtent* root, const char* path, u32 length, u32 want_dir, CdExtent* found) {
    u32 failed_reads = cd_failed_reads;
    if (cd_walk(start_dir(root, path), path, length, found) && found->is_dir == want_dir) return 1;
    fail(fcb, cd_failed_reads != failed_reads ? FS_EIO : FS_ENOENT);
    return 0;
}

// DCB open. The mode is not looked at, as the standard driver does not look at it: a program that asks for writing
// or creating on the disc gets the file it names for reading, and every write fails.
static u32 cdrom_open(u32* fcb, const char* path, u32 mode) {
    (void)mode;
    CdExtent root, file;
    if (!disc_ready(fcb, &root)) return 1;
    u32 found = look_up(fcb, &root, path, k_strlen(path), 0, &file);
    cd_drive_stop();
    if (!found) return 1;
    fcb[FCB_PORT] = cd_shell_opened;
    fcb[FCB_SIZE] = file.size;
    fcb[FCB_BLOCK] = file.lba;
    return 0;
}

static u32 cdrom_close(u32* fcb) {
    (void)fcb;
    return 0;
}

// DCB read: whole 2048-byte sectors from a sector-aligned position, as the standard driver takes them; any other
// length or position, and a position at or past the end, is error 0x16. A file's last sector mostly lies partly
// past its end: only the file's bytes of it are moved and counted, the rest of the buffer is left as it was, and the
// position stops at the end of the file.
static int cdrom_read(u32* fcb, u8* dst, u32 length) {
    u32 pos = fcb[FCB_POS], size = fcb[FCB_SIZE];
    if (!length || ((pos | length) & (CD_SECTOR_BYTES - 1)) || pos >= size) return fail(fcb, FS_EINVAL), -1;
    if (length > size - pos) length = size - pos;
    if (!cd_drive_start()) return fail(fcb, FS_EIO), -1;
    int read = fcb[FCB_PORT] == cd_shell_opened && cd_read(fcb[FCB_BLOCK] + pos / CD_SECTOR_BYTES, dst, length);
    cd_drive_stop();
    if (!read) return fail(fcb, FS_EIO), -1;
    fcb[FCB_POS] = pos + length;
    return (int)length;
}

// Fills a directory entry for the next record of the search whose name matches; 0 when none is left.
static u8* next_match(u8* dirent) {
    CdEntry entry;
    while (cd_dir_next(&search_dir, &search_at, &entry)) {
        char bare[DIRENT_NAME_MAX + 1];
        u32 length = cd_bare_length(entry.name, k_strlen(entry.name));
        if (length > DIRENT_NAME_MAX) continue;  // no pattern of the entry's size could name it
        for (u32 i = 0; i < length; i++) bare[i] = cd_upper(entry.name[i]);
        bare[length] = 0;
        if (!fs_name_matches(search_pattern, bare, DIRENT_NAME_MAX)) continue;
        u32 name_length = k_strlen(entry.name);
        k_memset(dirent, 0, DIRENT_BYTES);
        k_memcpy(dirent + DIRENT_NAME, entry.name, name_length < DIRENT_NAME_MAX ? name_length : DIRENT_NAME_MAX - 1);
        // The attribute word stays 0 on the disc, directories included.
        k_memcpy(dirent + DIRENT_SIZE, &entry.extent.size, 4);
        k_memcpy(dirent + DIRENT_SECTOR, &entry.extent.lba, 4);
        return dirent;
    }
    return 0;
}

// DCB firstfile: "\DIR\PATTERN" ('?' one character, '*' the rest; letters in either case, the version optional).
// The entry's name is the identifier as the disc has it, "NAME.EXT;1".
static u8* cdrom_firstfile(u32* fcb, const char* pattern, u8* dirent) {
    CdExtent root;
    search_disc = NO_DISC;
    if (!disc_ready(fcb, &root)) return 0;
    u32 name_at = 0;
    for (u32 i = 0; pattern[i]; i++)
        if (pattern[i] == '\\' || pattern[i] == '/') name_at = i + 1;
    u8* found = 0;
    if (look_up(fcb, &root, pattern, name_at, 1, &search_dir)) {
        const char* name = pattern + name_at;
        u32 n = 0;
        for (; name[n] && name[n] != ';' && n < DIRENT_NAME_MAX; n++) search_pattern[n] = cd_upper(name[n]);
        if (!n) search_pattern[n++] = '*';
        search_pattern[n] = 0;
        search_at = 0;
        search_disc = cd_shell_opened;
        found = next_match(dirent);
    }
    cd_drive_stop();
    return found;
}

static u8* cdrom_nextfile(u32* fcb, u8* dirent) {
    (void)fcb;
    if (search_disc == NO_DISC || !cd_drive_start()) return 0;
    u8* found = search_disc == cd_shell_opened ? next_match(dirent) : 0;
    cd_drive_stop();
    return found;
}

// DCB cd: the directory must exist on the disc in the drive.
static u32 cdrom_cd(u32* fcb, const char* path) {
    CdExtent root, dir;
    if (!disc_ready(fcb, &root)) return 1;
    u32 found = look_up(fcb, &root, path, k_strlen(path), 1, &dir);
    cd_drive_stop();
    if (!found) return 1;
    current_dir = dir;
    current_disc = cd_shell_opened;
    return 0;
}

const u32 cdrom_device[DCB_WORDS] = {
    [DCB_NAME] = (u32) "cdrom",
    [DCB_FLAGS] = 0x14,
    [DCB_SECTOR_SIZE] = CD_SECTOR_BYTES,
    [DCB_DESCRIPTION] = (u32) "CD-ROM",
    [DCB_OPEN] = (u32)cdrom_open,
    [DCB_CLOSE] = (u32)cdrom_close,
    [DCB_READ] = (u32)cdrom_read,
    [DCB_FIRSTFILE] = (u32)cdrom_firstfile,
    [DCB_NEXTFILE] = (u32)cdrom_nextfile,
    [DCB_CD] = (u32)cdrom_cd,
};
