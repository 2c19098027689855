// The CD-ROM drive and the ISO9660 file system of its disc, for the boot and the program loader (cdrom_fs.h).
#include "cdrom_fs.h"

/* CD-ROM controller: four byte registers banked by the index in the low bits of the status register. */
#define CD_STATUS (*(volatile u8*)0xBF801800u)
#define CD_REG1 (*(volatile u8*)0xBF801801u)
#define CD_REG2 (*(volatile u8*)0xBF801802u)
#define CD_REG3 (*(volatile u8*)0xBF801803u)
#define CD_STATUS_RESPONSE 0x20u  /* unread response bytes */
#define CD_STAT_MOTOR 0x02u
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
#define I_VBLANK 0x01u
#define I_CDROM 0x04u

/* The drive answers every command; a poll this long means it stopped answering (the longest wait, a seek across the
 * disc with the motor starting, is a few seconds of guest time). */
#define CD_POLL_LIMIT 0x04000000u
/* The shell-open report after power-on clears once read; a shell still open after this many frames is an open lid
 * (or an empty drive). The motor then takes about a second to spin the disc up; after this many frames in all it
 * counts as not spinning up. */
#define SHELL_OPEN_FRAMES 30u
#define START_UP_FRAMES 180u
/* A frame is the vblank request in I_STAT (the kernel reads the disc with interrupts masked); should an interrupt
 * handler take the requests, this many polls stand in for one. */
#define FRAME_POLL_LIMIT 0x20000u
/* Tries of a seek and read before the disc counts as unreadable. */
#define CD_TRIES 4u

#define PVD_LBA 16u
#define DIR_MAX_SECTORS 32u

u8 cd_sector[CD_SECTOR_BYTES];
u32 cd_shell_opened, cd_failed_reads;
/* The directory sector cd_dir_next read into cd_sector last, so a listing reads each sector once; any other read
 * may take cd_sector over. */
#define NO_SECTOR 0xFFFFFFFFu
static u32 dir_sector_lba = NO_SECTOR;
static u8 response[16];
static u32 response_count;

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
    WORD(D3_BCR) = 0x00010000u | CD_SECTOR_BYTES / 4;  // one block of one sector's words
    WORD(D3_CHCR) = CHCR_TO_RAM_START;
    u32 n = 0;
    while ((WORD(D3_CHCR) & CHCR_BUSY) && ++n < CD_POLL_LIMIT) {
    }
    CD_REG3 = 0;
    return n < CD_POLL_LIMIT;
}

// Waits for the next frame.
static void wait_frame(void) {
    WORD(I_STAT) = ~I_VBLANK;
    for (u32 n = 0; n < FRAME_POLL_LIMIT && !(WORD(I_STAT) & I_VBLANK); n++) {
    }
}

// Polls GetStat until the drive reports a closed shell and a spinning motor; 1 when it did, else 0 after a message.
// An answer other than GetStat's (a sector of a read the program left running) is polled past.
static int cd_wait_ready(void) {
    for (u32 frame = 0; frame < START_UP_FRAMES; frame++) {
        int irq = cd_command(CD_GETSTAT, 0, 0);
        if (!irq) {
            k_puts("BIOS: the CD-ROM drive does not answer\n");
            return 0;
        }
        const int shell_open = irq == CD_INT_ACK && (response[0] & CD_STAT_SHELL_OPEN);
        cd_shell_opened += shell_open;
        if (irq == CD_INT_ACK && !shell_open && (response[0] & CD_STAT_MOTOR)) return 1;
        if (shell_open && frame >= SHELL_OPEN_FRAMES) {
            k_puts("BIOS: no disc in the CD-ROM drive\n");
            return 0;
        }
        wait_frame();
    }
    k_puts("BIOS: the disc in the CD-ROM drive does not spin up\n");
    return 0;
}

// Seeks to sector lba and starts reading there; 1 when the drive accepted it.
static int cd_stream_start(u32 lba) {
    u32 a = lba + 150;  // absolute time: the lead-in is two seconds
    const u8 loc[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
    return cd_command(CD_SETLOC, loc, 3) == CD_INT_ACK && cd_command_complete(CD_SEEKL, 0, 0) &&
           cd_command(CD_READN, 0, 0) == CD_INT_ACK;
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
        u32 take = bytes < CD_SECTOR_BYTES ? bytes : CD_SECTOR_BYTES;
        u8* target = take == CD_SECTOR_BYTES && !((u32)dest & 3) ? dest : cd_sector;
        if (!cd_stream_sector((u32*)target)) break;
        if (target != dest) k_memcpy(dest, cd_sector, take);
        dest += take, bytes -= take;
    }
    return bytes;
}

// Reads bytes from sector lba on into dest and leaves the drive paused; a seek or read that fails is tried again.
// 1 on success, else 0 after a message naming the first sector that could not be read.
int cd_read(u32 lba, void* dest, u32 bytes) {
    u32 failed = lba;
    dir_sector_lba = NO_SECTOR;
    if (!bytes) return 1;
    for (u32 attempt = 0; attempt < CD_TRIES; attempt++) {
        if (attempt) wait_frame();  // a drive that refused gets a moment
        if (!cd_stream_start(lba)) {
            cd_stream_stop();
            continue;
        }
        u32 left = cd_stream_read((u8*)dest, bytes);
        if (cd_stream_stop() && !left) return 1;
        failed = lba + (bytes - left) / CD_SECTOR_BYTES;
    }
    k_printf("BIOS: CD-ROM read error at sector %u\n", failed);
    cd_failed_reads++;
    return 0;
}

int cd_drive_start(void) {
    dir_sector_lba = NO_SECTOR;  // the disc may have been changed since
    CD_STATUS = 1;
    CD_REG3 = CD_ACK_ALL | CD_ACK_RESET_PARAMS;  // whatever was left flagged
    CD_REG2 = CD_ACK_ALL;                        // every response type flagged
    if (!cd_wait_ready()) return 0;
    const u8 mode = CD_MODE_DOUBLE_SPEED;
    if (!cd_command_complete(CD_INIT, 0, 0) || cd_command(CD_SETMODE, &mode, 1) != CD_INT_ACK) {
        k_puts("BIOS: the CD-ROM drive does not answer\n");
        return 0;
    }
    return 1;
}

void cd_drive_stop(void) {
    cd_command_complete(CD_PAUSE, 0, 0);
    WORD(I_STAT) = ~I_CDROM;
}

int cd_root(CdExtent* root) {
    if (!cd_read(PVD_LBA, cd_sector, CD_SECTOR_BYTES)) return 0;
    if (cd_sector[0] != 1 || k_memcmp(cd_sector + 1, "CD001", 5)) {
        k_puts("BIOS: not a PlayStation data disc (no ISO9660 volume descriptor at sector 16)\n");
        return 0;
    }
    root->lba = cd_le32(cd_sector + 156 + 2);
    root->size = cd_le32(cd_sector + 156 + 10);
    root->is_dir = 1;
    return 1;
}

/* ---- ISO9660 ---- */

u32 cd_bare_length(const char* id, u32 length) {
    u32 end = 0;
    while (end < length && id[end] != ';') end++;
    if (end && id[end - 1] == '.') end--;
    return end;
}

int cd_dir_next(const CdExtent* dir, u32* at, CdEntry* entry) {
    // A directory is searched this far at most: a damaged size would otherwise have the kernel read for hours.
    u32 size = dir->size < DIR_MAX_SECTORS * CD_SECTOR_BYTES ? dir->size : DIR_MAX_SECTORS * CD_SECTOR_BYTES;
    while (*at < size) {
        u32 lba = dir->lba + *at / CD_SECTOR_BYTES, offset = *at % CD_SECTOR_BYTES;
        if (lba != dir_sector_lba) {
            if (!cd_read(lba, cd_sector, CD_SECTOR_BYTES)) return 0;
            dir_sector_lba = lba;
        }
        const u8* record = cd_sector + offset;
        u32 record_length = offset + 33 < CD_SECTOR_BYTES ? record[0] : 0;
        // Records never straddle sectors: a zero length ends this sector's records.
        if (record_length < 34 || offset + record_length > CD_SECTOR_BYTES || 33 + record[32] > record_length) {
            *at = (*at / CD_SECTOR_BYTES + 1) * CD_SECTOR_BYTES;
            continue;
        }
        *at += record_length;
        u32 id_length = record[32];
        if (id_length == 1 && record[33] <= 1) continue;  // "." and ".."
        if (id_length > CD_NAME_MAX) id_length = CD_NAME_MAX;
        k_memcpy(entry->name, record + 33, id_length);
        entry->name[id_length] = 0;
        entry->extent.lba = cd_le32(record + 2);
        entry->extent.size = cd_le32(record + 10);
        entry->extent.is_dir = (record[25] & 2) != 0;
        return 1;
    }
    return 0;
}

// Whether an identifier names `name` (`length` characters), letters in either case, the versions aside.
static int names_match(const char* id, const char* name, u32 length) {
    u32 id_length = cd_bare_length(id, k_strlen(id));
    length = cd_bare_length(name, length);
    if (id_length != length) return 0;
    for (u32 i = 0; i < length; i++)
        if (cd_upper(id[i]) != cd_upper(name[i])) return 0;
    return 1;
}

int cd_find(const CdExtent* dir, const char* name, u32 length, CdExtent* found) {
    CdEntry entry;
    u32 at = 0;
    while (cd_dir_next(dir, &at, &entry))
        if (names_match(entry.name, name, length)) {
            *found = entry.extent;
            return 1;
        }
    return 0;
}

int cd_walk(const CdExtent* dir, const char* path, u32 length, CdExtent* found) {
    CdExtent at = *dir;
    for (u32 i = 0;;) {
        while (i < length && (path[i] == '\\' || path[i] == '/')) i++;
        if (i >= length || !path[i]) break;
        u32 part = 0;
        while (i + part < length && path[i + part] && path[i + part] != '\\' && path[i + part] != '/') part++;
        CdExtent next;
        if (!at.is_dir || !cd_find(&at, path + i, part, &next)) return 0;
        at = next;
        i += part;
    }
    *found = at;
    return 1;
}

int cd_find_path(const CdExtent* root, const char* path, CdExtent* found) {
    const char* p = path;
    if (cd_upper(p[0]) == 'C' && cd_upper(p[1]) == 'D' && cd_upper(p[2]) == 'R' && cd_upper(p[3]) == 'O' && cd_upper(p[4]) == 'M')
        p += 5;
    if (*p == ':') p++;
    return cd_walk(root, p, k_strlen(p), found) && !found->is_dir;
}
