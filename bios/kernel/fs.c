// The file layer: open, lseek, read, write, close, ioctl, isatty, getc and putc on the 16 file control blocks;
// firstfile/nextfile, erase, undelete, rename, format, cd and testdevice through the drivers in the device control
// blocks; AddDrv and DelDrv; error numbers. The kernel's own drivers: the console ("tty", standard input and output
// on fd 0 and 1), the memory cards ("bu", card_fs.c) and the CD-ROM ("cdrom", cdrom_dev.c). See fs.h for what a
// driver provides.
#include "devices.h"
#include "fs.h"
#include "openbios_layout.h"

typedef u32 (*PathFn)(u32* fcb, const char* path);
typedef u32 (*OpenFn)(u32* fcb, const char* path, u32 mode);
typedef u32 (*FcbFn)(u32* fcb);
typedef int (*IoFn)(u32* fcb, void* buffer, u32 length);
typedef int (*InOutFn)(u32* fcb, u32 cmd);
typedef int (*IoctlFn)(u32* fcb, u32 cmd, u32 arg);
typedef void* (*FirstFn)(u32* fcb, const char* pattern, void* dirent);
typedef void* (*NextFn)(u32* fcb, void* dirent);
typedef u32 (*RenameFn)(u32* fcb, const char* old_path, u32* fcb_new, const char* new_path);

#define IN_OUT_READ 1u
#define IN_OUT_WRITE 2u

static u32 fcbs[FCB_COUNT][FCB_WORDS];
static u32 dcbs[DCB_COUNT][DCB_WORDS];
/* Blocks for the calls that name a file without opening it, so they never take a program's file handle. */
static u32 scratch_fcb[FCB_WORDS], rename_fcb[FCB_WORDS], search_fcb[FCB_WORDS];
static u32 last_error;

static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
static u32 is_digit(char c) { return c >= '0' && c <= '9'; }

u32 fs_name_matches(const char* pattern, const char* name, u32 name_max) {
    for (u32 i = 0; i < name_max; i++) {
        char p = pattern[i], c = name[i];
        if (p == '*') return 1;
        if (p == '?' ? !c : p != c) return 0;
        if (!p) return 1;
    }
    return !pattern[name_max] || pattern[name_max] == '*';
}

static u32* find_device(const char* name, u32 length) {
    for (u32 i = 0; i < DCB_COUNT; i++) {
        const char* known = (const char*)dcbs[i][DCB_NAME];
        if (!known) continue;
        u32 n = 0;
        while (n < length && known[n] && lower(name[n]) == known[n]) n++;
        if (n == length && !known[n]) return dcbs[i];
    }
    return 0;
}

static u32 set_error(u32 error) {
    last_error = error;
    return error;
}

// Takes the driver's error from a failed call into the FCB and the last error.
static void driver_failed(u32* fcb) {
    if (!fcb[FCB_ERROR]) fcb[FCB_ERROR] = FS_EIO;
    set_error(fcb[FCB_ERROR]);
}

// Fills fcb for the device a path names ("bu10:NAME": the "bu" driver, port 0x10) and returns the path after the
// ':', or 0 (error set) when no driver has the name.
static const char* parse(const char* path, u32* fcb) {
    u32 length = 0, at, port = 0;
    while (path[length] && path[length] != ':' && !is_digit(path[length])) length++;
    for (at = length; is_digit(path[at]); at++) port = port * 16 + (u32)(path[at] - '0');
    u32* dcb = path[at] == ':' ? find_device(path, length) : 0;
    if (!dcb) {
        set_error(FS_ENODEV);
        return 0;
    }
    fcb[FCB_PORT] = port;
    fcb[FCB_DCB] = (u32)dcb;
    fcb[FCB_FLAGS] = dcb[DCB_FLAGS];
    fcb[FCB_ERROR] = 0;
    return path + at + 1;
}

static u32* open_fcb(u32 fd) {
    if (fd < FCB_COUNT && fcbs[fd][FCB_MODE]) return fcbs[fd];
    set_error(FS_EBADF);
    return 0;
}

static u32 driver(const u32* fcb, u32 word) { return ((const u32*)fcb[FCB_DCB])[word]; }

/* ---- Handles ---- */

// A(00h), B(32h): the file handle, or -1.
static int fs_open(const char* path, u32 mode) {
    u32 fd = 0;
    while (fd < FCB_COUNT && fcbs[fd][FCB_MODE]) fd++;
    if (fd >= FCB_COUNT) return set_error(FS_EMFILE), -1;
    u32* fcb = fcbs[fd];
    const char* rest = parse(path, fcb);
    if (!rest) return -1;
    if (!mode) return set_error(FS_EINVAL), -1;
    fcb[FCB_MODE] = mode;
    fcb[FCB_POS] = fcb[FCB_SIZE] = fcb[FCB_BLOCK] = 0;
    fcb[FCB_INDEX] = fd;
    OpenFn open = (OpenFn)driver(fcb, DCB_OPEN);
    if (!open || open(fcb, rest, mode)) {
        driver_failed(fcb);
        fcb[FCB_MODE] = 0;
        return -1;
    }
    return (int)fd;
}

// A(01h), B(33h): from the start (0), the position (1) or the end (2); the new position, or -1.
static int fs_lseek(u32 fd, int offset, u32 whence) {
    u32* fcb = open_fcb(fd);
    if (!fcb) return -1;
    if (whence > 2) return fcb[FCB_ERROR] = set_error(FS_EINVAL), -1;
    u32 base = whence == 0 ? 0 : whence == 1 ? fcb[FCB_POS] : fcb[FCB_SIZE];
    fcb[FCB_POS] = base + (u32)offset;
    return (int)fcb[FCB_POS];
}

// Read and write through the driver's own function, or its console-style in_out.
static int transfer(u32 fd, void* buffer, u32 length, u32 io_word, u32 in_out_cmd) {
    u32* fcb = open_fcb(fd);
    if (!fcb) return -1;
    int moved;
    fcb[FCB_ERROR] = 0;
    if (driver(fcb, io_word)) {
        moved = ((IoFn)driver(fcb, io_word))(fcb, buffer, length);
    } else if (driver(fcb, DCB_IN_OUT)) {
        fcb[FCB_XFER_ADDR] = (u32)buffer;
        fcb[FCB_XFER_LEN] = length;
        moved = ((InOutFn)driver(fcb, DCB_IN_OUT))(fcb, in_out_cmd);
    } else {
        fcb[FCB_ERROR] = FS_EINVAL;
        moved = -1;
    }
    if (moved < 0) driver_failed(fcb);
    return moved < 0 ? -1 : moved;
}
static int fs_read(u32 fd, void* dst, u32 length) { return transfer(fd, dst, length, DCB_READ, IN_OUT_READ); }
static int fs_write(u32 fd, const void* src, u32 length) {
    return transfer(fd, (void*)src, length, DCB_WRITE, IN_OUT_WRITE);
}

// A(04h), B(36h): fd, or -1 for a handle that is not open. The handle is free afterwards either way.
static int fs_close(u32 fd) {
    u32* fcb = open_fcb(fd);
    if (!fcb) return -1;
    FcbFn close = (FcbFn)driver(fcb, DCB_CLOSE);
    u32 failed = close && close(fcb);
    if (failed) driver_failed(fcb);
    fcb[FCB_MODE] = 0;
    return failed ? -1 : (int)fd;
}

// A(05h), B(37h)
static int fs_ioctl(u32 fd, u32 cmd, u32 arg) {
    u32* fcb = open_fcb(fd);
    if (!fcb) return -1;
    IoctlFn ioctl = (IoctlFn)driver(fcb, DCB_IOCTL);
    if (!ioctl) return fcb[FCB_ERROR] = set_error(FS_EINVAL), -1;
    int result = ioctl(fcb, cmd, arg);
    if (result < 0) driver_failed(fcb);
    return result;
}

// A(07h), B(39h): bit 1 of the driver's flags, set only for an interactive console.
static int fs_isatty(u32 fd) {
    u32* fcb = open_fcb(fd);
    return fcb ? (int)((fcb[FCB_FLAGS] >> 1) & 1u) : -1;
}

// A(08h), B(3Ah): the byte sign-extended, or -1.
static int fs_getc(u32 fd) {
    signed char c;
    return fs_read(fd, &c, 1) == 1 ? c : -1;
}

// A(09h), B(3Bh): note the order (character, then handle); the bytes written, or -1.
static int fs_putc(int ch, u32 fd) {
    char c = (char)ch;
    return fs_write(fd, &c, 1);
}

/* ---- Names ---- */

// Calls the driver function at `word` of the device a path names with a scratch FCB; 1 on success, 0 on failure.
static u32 path_call(const char* path, u32 word) {
    const char* rest = parse(path, scratch_fcb);
    if (!rest) return 0;
    PathFn fn = (PathFn)driver(scratch_fcb, word);
    if (!fn || fn(scratch_fcb, rest)) {
        driver_failed(scratch_fcb);
        return 0;
    }
    return 1;
}
static u32 fs_cd(const char* path) { return path_call(path, DCB_CD); }
static u32 fs_erase(const char* path) { return path_call(path, DCB_ERASE); }
static u32 fs_undelete(const char* path) { return path_call(path, DCB_UNDELETE); }

// B(59h): 1 when a driver has the name (its own check, when it has one, runs as well).
static u32 fs_testdevice(const char* path) {
    const char* rest = parse(path, scratch_fcb);
    if (!rest) return 0;
    PathFn fn = (PathFn)driver(scratch_fcb, DCB_TESTDEVICE);
    if (fn) fn(scratch_fcb, rest);
    return 1;
}

// B(41h): "bu00:" and the like.
static u32 fs_format(const char* device) {
    if (!parse(device, scratch_fcb)) return 0;
    FcbFn fn = (FcbFn)driver(scratch_fcb, DCB_FORMAT);
    if (!fn || fn(scratch_fcb)) {
        driver_failed(scratch_fcb);
        return 0;
    }
    return 1;
}

// B(44h): both names on the same device and port.
static u32 fs_rename(const char* old_path, const char* new_path) {
    const char* old_rest = parse(old_path, scratch_fcb);
    const char* new_rest = old_rest ? parse(new_path, rename_fcb) : 0;
    if (!new_rest) return 0;
    if (scratch_fcb[FCB_DCB] != rename_fcb[FCB_DCB] || scratch_fcb[FCB_PORT] != rename_fcb[FCB_PORT]) {
        set_error(FS_EXDEV);
        return 0;
    }
    RenameFn fn = (RenameFn)driver(scratch_fcb, DCB_RENAME);
    if (!fn || fn(scratch_fcb, old_rest, rename_fcb, new_rest)) {
        driver_failed(scratch_fcb);
        return 0;
    }
    return 1;
}

// B(42h) and B(43h): the search continues on the device firstfile named. They leave the error number alone.
static void* fs_firstfile(const char* pattern, void* dirent) {
    u32 error = last_error;
    const char* rest = parse(pattern, search_fcb);
    last_error = error;
    if (!rest) {
        search_fcb[FCB_DCB] = 0;
        return 0;
    }
    FirstFn fn = (FirstFn)driver(search_fcb, DCB_FIRSTFILE);
    return fn ? fn(search_fcb, rest, dirent) : 0;
}
static void* fs_nextfile(void* dirent) {
    if (!search_fcb[FCB_DCB]) return 0;
    NextFn fn = (NextFn)driver(search_fcb, DCB_NEXTFILE);
    return fn ? fn(search_fcb, dirent) : 0;
}

/* ---- Drivers ---- */

// B(47h) AddDrv
u32 fs_add_device(const u32* dcb) {
    const char* name = (const char*)dcb[DCB_NAME];
    if (!name || find_device(name, k_strlen(name))) return 0;
    for (u32 i = 0; i < DCB_COUNT; i++) {
        if (dcbs[i][DCB_NAME]) continue;
        k_memcpy(dcbs[i], dcb, sizeof dcbs[i]);
        if (dcb[DCB_INIT]) ((u32(*)(void))dcb[DCB_INIT])();
        return 1;
    }
    return 0;
}

// B(48h) DelDrv(lower-case name)
static u32 fs_del_device(const char* name) {
    u32* dcb = find_device(name, k_strlen(name));
    if (!dcb) return 0;
    k_memset(dcb, 0, DCB_WORDS * 4);
    return 1;
}

// B(49h)
static u32 print_devices(void) {
    for (u32 i = 0; i < DCB_COUNT; i++)
        if (dcbs[i][DCB_NAME])
            k_printf("\t%s:\t%s\n", (const char*)dcbs[i][DCB_NAME], (const char*)dcbs[i][DCB_DESCRIPTION]);
    return 0;
}

// B(54h) and B(55h)
static u32 get_errno(void) { return last_error; }
static u32 get_error(u32 fd) { return fd < FCB_COUNT && fcbs[fd][FCB_MODE] ? fcbs[fd][FCB_ERROR] : 0xFFFFFFFFu; }

// A(6Fh): clears a card file's error word.
static u32 card_clear_error(u32* fcb) {
    fcb[FCB_ERROR] = 0;
    return 0;
}

// A(96h) AddCDROMDevice, A(97h) AddMemCardDevice
static u32 add_cdrom_device(void) { return fs_add_device(cdrom_device); }
static u32 add_card_device(void) { return fs_add_device(card_device); }

/* ---- The console: output to the TTY, no input ---- */

static u32 tty_init(void) { return 0; }
static u32 tty_open(u32* fcb, const char* path, u32 mode) {
    (void)fcb, (void)path, (void)mode;
    return 0;
}
static int tty_in_out(u32* fcb, u32 cmd) {
    if (cmd != IN_OUT_WRITE) return 0;
    const char* text = (const char*)fcb[FCB_XFER_ADDR];
    for (u32 i = 0; i < fcb[FCB_XFER_LEN]; i++) tty_putchar(text[i]);
    return (int)fcb[FCB_XFER_LEN];
}
static int tty_ioctl(u32* fcb, u32 cmd, u32 arg) {
    (void)fcb, (void)cmd, (void)arg;
    return 0;
}

static const u32 tty_device[DCB_WORDS] = {
    [DCB_NAME] = (u32) "tty",
    [DCB_FLAGS] = 0x01,
    [DCB_SECTOR_SIZE] = 1,
    [DCB_DESCRIPTION] = (u32) "CONSOLE",
    [DCB_INIT] = (u32)tty_init,
    [DCB_OPEN] = (u32)tty_open,
    [DCB_IN_OUT] = (u32)tty_in_out,
    [DCB_CLOSE] = (u32)tty_open,
    [DCB_IOCTL] = (u32)tty_ioctl,
};

void fs_install(void) {
    WORD(OPENBIOS_VAR_FCB_BASE) = (u32)fcbs;
    WORD(OPENBIOS_VAR_FCB_SIZE) = sizeof fcbs;
    WORD(OPENBIOS_VAR_DCB_BASE) = (u32)dcbs;
    WORD(OPENBIOS_VAR_DCB_SIZE) = sizeof dcbs;

    // The driver table: the console first, so fd 0 and 1 can name it.
    fs_add_device(tty_device);
    fs_add_device(card_device);
    fs_add_device(cdrom_device);
    for (u32 fd = 0; fd < 2; fd++) {
        fcbs[fd][FCB_MODE] = fd ? MODE_WRITE : MODE_READ;
        fcbs[fd][FCB_DCB] = (u32)dcbs[0];
        fcbs[fd][FCB_FLAGS] = dcbs[0][DCB_FLAGS];
        fcbs[fd][FCB_INDEX] = fd;
    }

    a0_table[0x00] = b0_table[0x32] = (u32)fs_open;
    a0_table[0x01] = b0_table[0x33] = (u32)fs_lseek;
    a0_table[0x02] = b0_table[0x34] = (u32)fs_read;
    a0_table[0x03] = b0_table[0x35] = (u32)fs_write;
    a0_table[0x04] = b0_table[0x36] = (u32)fs_close;
    a0_table[0x05] = b0_table[0x37] = (u32)fs_ioctl;
    a0_table[0x07] = b0_table[0x39] = (u32)fs_isatty;
    a0_table[0x08] = b0_table[0x3A] = (u32)fs_getc;
    a0_table[0x09] = b0_table[0x3B] = (u32)fs_putc;
    b0_table[0x40] = (u32)fs_cd;
    b0_table[0x41] = (u32)fs_format;
    b0_table[0x42] = (u32)fs_firstfile;
    b0_table[0x43] = (u32)fs_nextfile;
    b0_table[0x44] = (u32)fs_rename;
    b0_table[0x45] = (u32)fs_erase;
    b0_table[0x46] = (u32)fs_undelete;
    b0_table[0x47] = (u32)fs_add_device;
    b0_table[0x48] = (u32)fs_del_device;
    b0_table[0x49] = (u32)print_devices;
    b0_table[0x54] = (u32)get_errno;
    b0_table[0x55] = (u32)get_error;
    b0_table[0x59] = (u32)fs_testdevice;
    a0_table[0x5B] = (u32)tty_init;
    a0_table[0x5C] = (u32)tty_open;
    a0_table[0x5D] = (u32)tty_in_out;
    a0_table[0x5E] = (u32)tty_ioctl;
    static const u8 cdrom_entries[6] = {DCB_OPEN, DCB_READ, DCB_CLOSE, DCB_FIRSTFILE, DCB_NEXTFILE, DCB_CD};
    for (u32 i = 0; i < 6; i++) a0_table[0x5F + i] = cdrom_device[cdrom_entries[i]];  // A(5Fh..64h) dev_cd_*
    static const u8 card_entries[10] = {DCB_OPEN,     DCB_READ,  DCB_WRITE,    DCB_CLOSE,  DCB_FIRSTFILE,
                                        DCB_NEXTFILE, DCB_ERASE, DCB_UNDELETE, DCB_FORMAT, DCB_RENAME};
    for (u32 i = 0; i < 10; i++) a0_table[0x65 + i] = card_device[card_entries[i]];  // A(65h..6Eh) dev_card_*
    a0_table[0x6F] = (u32)card_clear_error;
    a0_table[0x96] = (u32)add_cdrom_device;
    a0_table[0x97] = (u32)add_card_device;
}

void devices_install(void) {
    pad_install();
    card_install();
    fs_install();
}
