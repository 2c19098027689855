// Boot from the CD-ROM: when no loader placed a program in RAM, the kernel drives the CD-ROM controller through its
// registers (commands polled with the CD interrupt masked, sectors taken by DMA channel 3), reads the ISO9660 primary
// volume descriptor and root directory, takes the boot file from SYSTEM.CNF (or PSX.EXE on a disc without one),
// loads its PS-X EXE header and text into RAM and hands the header to the kernel's program start. Every way this can
// fail ends with one "BIOS: " line on the console, never with a silent hang.
#include "kernel.h"
#include "openbios_layout.h"

typedef unsigned char u8;

/* CD-ROM controller: four byte registers banked by the index in the low bits of the status register. */
#define CD_STATUS (*(volatile u8*)0xBF801800u)
#define CD_REG1 (*(volatile u8*)0xBF801801u)
#define CD_REG2 (*(volatile u8*)0xBF801802u)
#define CD_REG3 (*(volatile u8*)0xBF801803u)
#define CD_STATUS_RESPONSE 0x20u  /* unread response bytes */
#define CD_STAT_ERROR 0x01u
#define CD_STAT_SHELL_OPEN 0x10u
#define CD_WANT_DATA 0x80u        /* request register: load the next sector into the data FIFO */
#define CD_ACK_ALL 0x1Fu
#define CD_ACK_RESET_PARAMS 0x40u

enum { CD_INT_DATA = 1, CD_INT_COMPLETE = 2, CD_INT_ACK = 3, CD_INT_ERROR = 5 };
enum { CD_GETSTAT = 0x01, CD_SETLOC = 0x02, CD_READN = 0x06, CD_PAUSE = 0x09, CD_INIT = 0x0A, CD_SETMODE = 0x0E,
       CD_SEEKL = 0x15 };
#define CD_MODE_DOUBLE_SPEED 0x80u  /* and 2048-byte sectors */

/* DMA channel 3 (CD-ROM to RAM). */
#define D3_MADR 0xBF8010B0u
#define D3_BCR 0xBF8010B4u
#define D3_CHCR 0xBF8010B8u
#define DPCR 0xBF8010F0u
#define DPCR_CDROM_ENABLE 0x8000u
#define CHCR_BUSY 0x01000000u
#define CHCR_TO_RAM_START 0x11000000u  /* start and trigger, device to RAM */
#define I_CDROM 0x04u

/* The drive answers every command; a poll this long means it stopped answering (the longest wait, a seek across the
 * disc with the motor starting, is a few seconds of guest time). */
#define CD_POLL_LIMIT 0x04000000u

#define SECTOR_BYTES 2048u
#define PVD_LBA 16u
#define RAM_BYTES 0x200000u
#define RAM_PHYS(address) ((address) & 0x1FFFFFFFu)
/* Below this physical address lie the kernel, its variables and the stack this code runs on. */
#define PROGRAM_RAM_LO 0x00010000u
#define DEFAULT_STACK 0x801FFF00u
#define CNF_MAX_NAME 64
/* A directory is searched this far at most: a damaged size would otherwise have the boot read sectors for hours. */
#define DIR_MAX_SECTORS 32u

static u8 sector[SECTOR_BYTES];
static u8 response[16];
static u32 response_count;
static u32 exe_header[16];  // the 64 bytes of a PS-X EXE header that the program start reads

static u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

static char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

/* ---- Controller ---- */

// Waits until the controller flags a response; the interrupt type, 0 when it never came.
static int cd_wait_flag(void) {
    CD_STATUS = 1;
    for (u32 n = 0; n < CD_POLL_LIMIT; n++) {
        int irq = CD_REG3 & 7;
        if (irq) return irq;
    }
    return 0;
}

// Reads the flagged response and acknowledges it, so the controller can present the next one.
static void cd_take_response(void) {
    CD_STATUS = 0;
    response_count = 0;
    while ((CD_STATUS & CD_STATUS_RESPONSE) && response_count < sizeof response) response[response_count++] = CD_REG1;
    CD_STATUS = 1;
    CD_REG3 = CD_ACK_ALL;
    CD_STATUS = 0;
}

static int cd_next_response(void) {
    int irq = cd_wait_flag();
    if (irq) cd_take_response();
    return irq;
}

// Sends a command and returns the type of its first response (INT3 when accepted); 0 when nothing answered.
static int cd_command(u8 command, const u8* params, u32 count) {
    CD_STATUS = 0;
    for (u32 i = 0; i < count; i++) CD_REG2 = params[i];
    CD_REG1 = command;
    return cd_next_response();
}

// A command with a second response: 1 once both arrived as INT3 then INT2.
static int cd_command_complete(u8 command, const u8* params, u32 count) {
    return cd_command(command, params, count) == CD_INT_ACK && cd_next_response() == CD_INT_COMPLETE;
}

static u8 bcd(u32 n) { return (u8)(n / 10 * 16 + n % 10); }

// Takes the sector the controller has just flagged into RAM by DMA channel 3; 1 when the transfer finished.
static int cd_take_sector(u32* target) {
    CD_STATUS = 0;
    CD_REG3 = CD_WANT_DATA;
    WORD(DPCR) |= DPCR_CDROM_ENABLE;
    WORD(D3_MADR) = (u32)target;
    WORD(D3_BCR) = 0x00010000u | SECTOR_BYTES / 4;  // one block of one sector's words
    WORD(D3_CHCR) = CHCR_TO_RAM_START;
    u32 n = 0;
    while ((WORD(D3_CHCR) & CHCR_BUSY) && ++n < CD_POLL_LIMIT) {
    }
    CD_REG3 = 0;
    return n < CD_POLL_LIMIT;
}

static int read_error(u32 lba) {
    k_printf("BIOS: CD-ROM read error at sector %u\n", lba);
    return 0;
}

// Seeks to sector lba and starts reading there; 1 when the drive accepted it.
static int cd_stream_start(u32 lba) {
    u32 a = lba + 150;  // absolute time: the lead-in is two seconds
    const u8 loc[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
    if (cd_command(CD_SETLOC, loc, 3) == CD_INT_ACK && cd_command_complete(CD_SEEKL, 0, 0) &&
        cd_command(CD_READN, 0, 0) == CD_INT_ACK)
        return 1;
    return read_error(lba);
}

// Waits for the stream's next sector and takes it into target (word-aligned, a whole sector of room); 1 on success.
static int cd_stream_sector(u32* target) {
    int irq = cd_wait_flag();
    if (irq != CD_INT_DATA) {
        if (irq) cd_take_response();
        return 0;
    }
    int taken = cd_take_sector(target);
    cd_take_response();
    return taken;
}

// Pauses the drive; the pause's second response is not waited for: the next command discards it.
static int cd_stream_stop(void) { return cd_command(CD_PAUSE, 0, 0) == CD_INT_ACK; }

// Takes the running stream's next sectors into dest: whole sectors straight into place by DMA, a last partial sector
// (or an unaligned destination) through the sector buffer. The bytes it could not read: 0 on success.
static u32 cd_stream_read(u8* dest, u32 bytes) {
    while (bytes) {
        u32 take = bytes < SECTOR_BYTES ? bytes : SECTOR_BYTES;
        u8* target = take == SECTOR_BYTES && !((u32)dest & 3) ? dest : sector;
        if (!cd_stream_sector((u32*)target)) break;
        if (target != dest) k_memcpy(dest, sector, take);
        dest += take, bytes -= take;
    }
    return bytes;
}

// Pauses the stream that started at sector lba to read `bytes`; 1 when none were `left` unread and the drive paused.
static int cd_stream_end(u32 lba, u32 bytes, u32 left) {
    if (!cd_stream_stop() || left) return read_error(lba + (bytes - left) / SECTOR_BYTES);
    return 1;
}

// Reads bytes from sector lba on into dest and leaves the drive paused; 1 on success.
static int cd_read(u32 lba, u8* dest, u32 bytes) {
    return cd_stream_start(lba) && cd_stream_end(lba, bytes, cd_stream_read(dest, bytes));
}

/* ---- ISO9660 ---- */

typedef struct {
    u32 lba, size, is_dir;
} Extent;

// The length of a file identifier without its ";1" version and the "." of a name without extension.
static u32 bare_length(const char* id, u32 length) {
    u32 end = 0;
    while (end < length && id[end] != ';') end++;
    if (end && id[end - 1] == '.') end--;
    return end;
}

// Whether a directory record's identifier names `name` (`length` characters), letters in either case.
static int record_names(const u8* record, const char* name, u32 length) {
    const char* id = (const char*)record + 33;
    u32 id_length = bare_length(id, record[32]);
    length = bare_length(name, length);
    if (id_length != length) return 0;
    for (u32 i = 0; i < length; i++)
        if (upper(id[i]) != upper(name[i])) return 0;
    return 1;
}

// Looks `name` up in the directory at dir, read as one stream; 1 with the entry's extent, 0 when absent or
// unreadable (reported).
static int find_entry(const Extent* dir, const char* name, u32 length, Extent* found) {
    u32 sectors = dir->size / SECTOR_BYTES + (dir->size % SECTOR_BYTES != 0), hit = 0, n = 0;
    if (sectors > DIR_MAX_SECTORS) sectors = DIR_MAX_SECTORS;
    if (!cd_stream_start(dir->lba)) return 0;
    for (; n < sectors && !hit; n++) {
        if (!cd_stream_sector((u32*)sector)) break;
        for (u32 at = 0; at + 33 < SECTOR_BYTES;) {
            const u8* record = sector + at;
            u32 record_length = record[0];
            // Records never straddle sectors: a zero length ends this sector's records.
            if (record_length < 34 || at + record_length > SECTOR_BYTES || 33 + record[32] > record_length) break;
            if (record_names(record, name, length)) {
                found->lba = le32(record + 2);
                found->size = le32(record + 10);
                found->is_dir = (record[25] & 2) != 0;
                hit = 1;
                break;
            }
            at += record_length;
        }
    }
    if (!cd_stream_stop() || (!hit && n < sectors)) return read_error(dir->lba + n);
    return hit;
}

// Walks a "cdrom:\DIR\NAME.EXE;1" path (the device and leading separators optional) from the root directory.
static int find_path(const Extent* root, const char* path, Extent* found) {
    const char* p = path;
    if (upper(p[0]) == 'C' && upper(p[1]) == 'D' && upper(p[2]) == 'R' && upper(p[3]) == 'O' && upper(p[4]) == 'M')
        p += 5;
    if (*p == ':') p++;
    Extent dir = *root;
    for (;;) {
        while (*p == '\\' || *p == '/') p++;
        u32 length = 0;
        while (p[length] && p[length] != '\\' && p[length] != '/') length++;
        if (!length || !find_entry(&dir, p, length, found)) return 0;
        p += length;
        if (!*p) return !found->is_dir;
        if (!found->is_dir) return 0;
        dir = *found;
    }
}

/* ---- SYSTEM.CNF ---- */

typedef struct {
    char boot[CNF_MAX_NAME + 1];
    u32 tcb, event, stack;  // 0: not given
} BootConfig;

static int is_space(char c) { return c == ' ' || c == '\t'; }

static u32 parse_hex(const char* p) {
    u32 value = 0;
    for (;; p++) {
        char c = upper(*p);
        if (c >= '0' && c <= '9') value = value * 16 + (u32)(c - '0');
        else if (c >= 'A' && c <= 'F') value = value * 16 + (u32)(c - 'A' + 10);
        else return value;
    }
}

// "KEY = VALUE" lines, CR LF or LF; unknown keys are skipped. The boot path ends at the first blank (what follows
// it is the program's argument text).
static void parse_system_cnf(const char* text, u32 length, BootConfig* config) {
    for (u32 at = 0; at < length;) {
        u32 end = at;
        while (end < length && text[end] != '\n' && text[end] != '\r' && text[end]) end++;
        u32 key = at;
        while (key < end && is_space(text[key])) key++;
        u32 key_end = key;
        while (key_end < end && !is_space(text[key_end]) && text[key_end] != '=') key_end++;
        u32 value = key_end;
        while (value < end && (is_space(text[value]) || text[value] == '=')) value++;
        u32 value_end = value;
        while (value_end < end && !is_space(text[value_end])) value_end++;
        u32 key_length = key_end - key, value_length = value_end - value;
        const char* k = text + key;
        if (value_length) {
            if (key_length == 4 && upper(k[0]) == 'B' && upper(k[1]) == 'O' && upper(k[2]) == 'O' && upper(k[3]) == 'T') {
                if (value_length > CNF_MAX_NAME) value_length = CNF_MAX_NAME;
                k_memcpy(config->boot, text + value, value_length);
                config->boot[value_length] = 0;
            } else if (key_length == 3 && upper(k[0]) == 'T' && upper(k[1]) == 'C' && upper(k[2]) == 'B') {
                config->tcb = parse_hex(text + value);
            } else if (key_length == 5 && upper(k[0]) == 'E' && upper(k[1]) == 'V' && upper(k[2]) == 'E' &&
                       upper(k[3]) == 'N' && upper(k[4]) == 'T') {
                config->event = parse_hex(text + value);
            } else if (key_length == 5 && upper(k[0]) == 'S' && upper(k[1]) == 'T' && upper(k[2]) == 'A' &&
                       upper(k[3]) == 'C' && upper(k[4]) == 'K') {
                config->stack = parse_hex(text + value);
            }
        }
        at = end + 1;
    }
}

/* ---- The boot ---- */

// Whether [address, address + bytes) lies in the RAM a program may occupy.
static int in_program_ram(u32 address, u32 bytes) {
    u32 phys = RAM_PHYS(address);
    return phys >= PROGRAM_RAM_LO && phys <= RAM_BYTES && bytes <= RAM_BYTES - phys;
}

// Checks a PS-X EXE header against the file holding it; 1 when its text and BSS fit program RAM and the file.
static int exe_header_ok(const u8* h, const Extent* file, const char* name) {
    u32 text = le32(h + 0x18), text_size = le32(h + 0x1C), bss = le32(h + 0x28), bss_size = le32(h + 0x2C);
    if (k_memcmp(h, "PS-X EXE", 8)) {
        k_printf("BIOS: %s: offset 0x00: not a PS-X EXE\n", name);
    } else if (!in_program_ram(text, text_size)) {
        k_printf("BIOS: %s: offsets 0x18, 0x1C: text %x+%x lies outside program RAM\n", name, text, text_size);
    } else if (text_size > file->size - SECTOR_BYTES) {
        k_printf("BIOS: %s: offset 0x1C: text of %u bytes, the file holds %u\n", name, text_size,
                 file->size - SECTOR_BYTES);
    } else if (bss_size && !in_program_ram(bss, bss_size)) {
        k_printf("BIOS: %s: offsets 0x28, 0x2C: bss %x+%x lies outside program RAM\n", name, bss, bss_size);
    } else {
        return 1;
    }
    return 0;
}

// Loads the boot file's PS-X EXE into RAM in one stream, header sector then text; the address of its header copy,
// or 0 after a message.
static u32 load_exe(const Extent* file, const char* name, const BootConfig* config) {
    if (file->size < SECTOR_BYTES) {
        k_printf("BIOS: %s: shorter than a PS-X EXE header\n", name);
        return 0;
    }
    if (!cd_stream_start(file->lba)) return 0;
    u32 left = cd_stream_read(sector, SECTOR_BYTES), text_size = 0;
    if (!left && exe_header_ok(sector, file, name)) {
        k_memcpy(exe_header, sector, sizeof exe_header);
        text_size = exe_header[0x1C / 4];
        left = cd_stream_read((u8*)exe_header[0x18 / 4], text_size);
    } else if (!left) {
        cd_stream_stop();
        return 0;
    }
    if (!cd_stream_end(file->lba, SECTOR_BYTES + text_size, left)) return 0;
    if (config->stack) {  // STACK in SYSTEM.CNF replaces the header's stack
        exe_header[0x30 / 4] = config->stack;
        exe_header[0x34 / 4] = 0;
    }
    return (u32)exe_header;
}

// The boot from the disc in the drive: the header of the loaded program, or 0 when there is none to start.
u32 cd_boot(void) {
    CD_STATUS = 1;
    CD_REG3 = CD_ACK_ALL | CD_ACK_RESET_PARAMS;  // whatever was left flagged
    CD_REG2 = CD_ACK_ALL;                        // every response type flagged
    if (cd_command(CD_GETSTAT, 0, 0) != CD_INT_ACK || (response[0] & CD_STAT_SHELL_OPEN)) {
        k_puts("BIOS: no disc in the CD-ROM drive\n");
        return 0;
    }
    const u8 mode = CD_MODE_DOUBLE_SPEED;
    if (!cd_command_complete(CD_INIT, 0, 0) || cd_command(CD_SETMODE, &mode, 1) != CD_INT_ACK) {
        k_puts("BIOS: the CD-ROM drive does not answer\n");
        return 0;
    }
    k_puts("BIOS: booting from the CD-ROM\n");

    u32 header = 0;
    if (cd_read(PVD_LBA, sector, SECTOR_BYTES)) {
        if (sector[0] != 1 || k_memcmp(sector + 1, "CD001", 5)) {
            k_puts("BIOS: not a PlayStation data disc (no ISO9660 volume descriptor at sector 16)\n");
        } else {
            Extent root = {le32(sector + 156 + 2), le32(sector + 156 + 10), 1}, file;
            BootConfig config;
            k_memset(&config, 0, sizeof config);
            if (find_entry(&root, "SYSTEM.CNF", 10, &file) && !file.is_dir) {
                u32 length = file.size < SECTOR_BYTES ? file.size : SECTOR_BYTES;
                if (cd_read(file.lba, sector, length)) {
                    parse_system_cnf((const char*)sector, length, &config);
                    if (!config.boot[0]) k_puts("BIOS: SYSTEM.CNF names no BOOT file\n");
                }
            } else {
                k_strcpy(config.boot, "cdrom:\\PSX.EXE;1");
            }
            if (config.boot[0]) {
                k_printf("BIOS: BOOT = %s\n", config.boot);
                if (!find_path(&root, config.boot, &file)) k_printf("BIOS: %s is not on the disc\n", config.boot);
                else header = load_exe(&file, config.boot, &config);
            }
            if (header && (config.tcb || config.event)) kernel_set_conf(config.event, config.tcb);
        }
    }
    cd_command_complete(CD_PAUSE, 0, 0);  // leave the drive paused and quiet for the program
    WORD(I_STAT) = ~I_CDROM;
    return header;
}
