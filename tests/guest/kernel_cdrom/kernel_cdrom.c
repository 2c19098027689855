// The "cdrom:" file device on the disc the host built: files opened by path (letters in either case, the version
// optional, from the current directory after cd), read whole and a sector at a time after lseek, the short last
// sector; directories listed with firstfile/nextfile; the error numbers of a missing file, a write open, unaligned
// reads, what the device does not do and sectors the drive cannot read. Without a readable data disc, the first open
// fails and the program stops.
// Prints what it sees; the host checks it against the files it put on the disc.
#include "guest_devices.h"

#define SECTOR 2048
#define FILL 0xEEu

/* The files on the disc: their byte i is file_byte(number, i). */
enum { README = 1, BIG = 2, ONE = 3, SMALL = 4 };
#define BIG_BYTES 6644

static u8 buffer[4 * SECTOR];

static u8 file_byte(u32 file, u32 i) { return (u8)(i * 13 + file * 7 + (i >> 8)); }

// The bytes of buffer[0..n) that differ from the file's bytes from `from` on.
static u32 wrong(u32 file, u32 from, u32 n) {
    u32 bad = 0;
    for (u32 i = 0; i < n; i++) bad += buffer[i] != file_byte(file, from + i);
    return bad;
}

// The bytes of buffer[from..to) that a read changed.
static u32 touched(u32 from, u32 to) {
    u32 changed = 0;
    for (u32 i = from; i < to; i++) changed += buffer[i] != FILL;
    return changed;
}

// A read of `length` bytes at the position lseek(offset, whence) gives, checked against the file.
static void read_at(int fd, u32 file, int offset, u32 whence, u32 length) {
    bios_memset(buffer, FILL, sizeof buffer);
    int pos = lseek(fd, offset, whence);
    int n = read(fd, buffer, length);
    if (n < 0) {
        bios_printf("  at %d read %d: -1 error %x\n", pos, length, _get_error(fd));
        return;
    }
    bios_printf("  at %d read %d: %d, wrong %d, past it %d, now at %d\n", pos, length, n, wrong(file, pos, n),
                touched(n, sizeof buffer), lseek(fd, 0, 1));
}

static void list(const char* pattern) {
    DirEntry entry;
    bios_printf("list %s:", pattern);
    for (DirEntry* e = firstfile(pattern, &entry); e; e = nextfile(&entry))
        bios_printf(" %s %d%s", e->name, e->size, e->attr == 0 && e->sector >= 16 ? "" : " (bad attr or sector)");
    bios_printf("\n");
}

static void open_fails(const char* path, u32 mode) {
    int fd = open(path, mode);
    bios_printf("open %s mode %x: %d errno %x\n", path, mode, fd, _get_errno());
    if (fd >= 0) close(fd);
}

// The mode's write bit is not looked at: the file opens, and the write fails.
static void open_for_writing(const char* path, u32 mode) {
    int fd = open(path, mode);
    int wrote = fd >= 0 ? write(fd, buffer, SECTOR) : 0;
    bios_printf("open %s mode %x: %s, write %d error %x\n", path, mode, fd >= 0 ? "open" : "refused", wrote,
                fd >= 0 ? _get_error(fd) : _get_errno());
    if (fd >= 0) close(fd);
}

int main(void) {
    int fd = open("cdrom:\\README.TXT;1", O_RDONLY);
    if (fd < 0) {
        bios_printf("no data disc: open -1 errno %x\n", _get_errno());
        return 1;
    }
    bios_printf("README.TXT on fd %d\n", fd);
    read_at(fd, README, 0, 0, 2 * SECTOR);  // 3000 bytes: the second sector is partly past the end
    close(fd);

    fd = open("cdrom:\\DATA\\BIG.BIN;1", O_RDONLY);
    bios_printf("DATA\\BIG.BIN on fd %d\n", fd);
    read_at(fd, BIG, 0, 0, 4 * SECTOR);
    read_at(fd, BIG, 0, 1, SECTOR);      // at the end
    read_at(fd, BIG, SECTOR, 0, SECTOR);
    read_at(fd, BIG, -2 * SECTOR, 1, 2 * SECTOR);
    read_at(fd, BIG, 3 * SECTOR, 0, SECTOR);  // the short last sector
    read_at(fd, BIG, 100, 0, SECTOR);    // not at a sector's start
    read_at(fd, BIG, 0, 0, 100);         // not a whole sector
    read_at(fd, BIG, 0, 0, 0);
    read_at(fd, BIG, 4 * SECTOR, 0, SECTOR);  // past the end
    int bad_whence = lseek(fd, 0, 3);
    bios_printf("  lseek whence 3: %d error %x\n", bad_whence, _get_error(fd));
    int wrote = write(fd, buffer, SECTOR);
    bios_printf("  write: %d error %x\n", wrote, _get_error(fd));
    int control = ioctl(fd, 0, 0);
    bios_printf("  ioctl: %d error %x, isatty %d, close %d\n", control, _get_error(fd), isatty(fd), close(fd));

    fd = open("cdrom:\\data\\small.dat", O_RDONLY);
    bios_printf("data\\small.dat on fd %d\n", fd);
    read_at(fd, SMALL, 0, 0, SECTOR);
    close(fd);

    bios_printf("cd DATA: %d\n", cd("cdrom:\\DATA"));
    fd = open("cdrom:One.Dat;1", O_RDONLY);
    bios_printf("One.Dat on fd %d\n", fd);
    read_at(fd, ONE, 0, 0, 2 * SECTOR);
    close(fd);
    list("cdrom:*");
    list("cdrom:\\*");
    list("cdrom:\\DATA\\S*");
    list("cdrom:\\data\\?NE.DAT;1");
    list("cdrom:\\DATA\\X*");
    list("cdrom:\\NODIR\\*");
    bios_printf("cd NODIR: %d errno %x\n", cd("cdrom:\\NODIR"), _get_errno());
    bios_printf("cd root: %d\n", cd("cdrom:\\"));

    open_fails("cdrom:\\NOPE.BIN;1", O_RDONLY);
    open_fails("cdrom:ONE.DAT", O_RDONLY);  // the current directory is the root again
    open_fails("cdrom:\\DATA", O_RDONLY);
    open_for_writing("cdrom:\\DATA\\ONE.DAT;1", O_WRONLY);
    open_for_writing("cdrom:\\DATA\\ONE.DAT;1", O_RDWR);
    open_fails("cdrom:\\NEW.DAT;1", O_RDONLY | O_CREAT);

    // The host points these two records past the end of the disc: the sectors cannot be read.
    fd = open("cdrom:\\LOST.BIN;1", O_RDONLY);
    bios_printf("LOST.BIN on fd %d\n", fd);
    read_at(fd, BIG, 0, 0, SECTOR);
    close(fd);
    open_fails("cdrom:\\GONE\\ANY.BIN;1", O_RDONLY);
    return 0;
}
