// The "bu" device: files on a memory card in the standard on-card layout, so cards written by other tools read here
// and the other way round. 128 KiB: 16 blocks of 64 sectors (frames) of 128 bytes. Block 0 holds the header frame
// ("MC", XOR checksum), 15 directory frames (one per data block 1..15: allocation state, size, the next block of the
// file, the name; XOR checksum at 0x7F), the broken-sector list (frames 16..35) and its replacement frames (36..55).
// A file is a chain of blocks: state 0x51 on its first, 0x52 in the middle, 0x53 on the last; erased, the states
// become 0xA1..0xA3 and everything else stays, which is what undelete restores. Data is read and written in whole
// sectors at sector-aligned positions. The directory is cached per slot and read again when the card reports itself
// newly inserted (its flag, checked by reading the header frame before each directory operation).
#include "devices.h"
#include "fs.h"

#define BLOCKS 15u
#define FRAMES 64u
#define BLOCK_BYTES (FRAMES * CARD_SECTOR_BYTES)
#define BROKEN_MAX 20u
#define BROKEN_LIST_FRAME 16u
#define BROKEN_DATA_FRAME 36u
#define WRITE_TEST_FRAME 63u
#define NAME_BYTES 21u  /* 20 characters and the terminator, at 0x0A */
#define NO_BROKEN 0xFFFFFFFFu

#define STATE_FIRST 0x51u
#define STATE_MIDDLE 0x52u
#define STATE_LAST 0x53u
#define STATE_FREE 0xA0u
#define STATE_DELETED 0x50u  /* added to the three in-use states */
#define NO_NEXT 0xFFFFu

typedef struct {
    u32 loaded;
    u32 state[BLOCKS], size[BLOCKS];
    u16 next[BLOCKS];
    char name[BLOCKS][NAME_BYTES];
    u32 broken[BROKEN_MAX];
} CardDir;

static CardDir dirs[2];
static u32 search_port, search_at;
static char search_pattern[NAME_BYTES];

static CardDir* dir_of(u32 port) { return &dirs[(port >> 4) & 1u]; }
static u32 is_free(u32 state) { return state >= STATE_FREE && state <= STATE_FREE + 3; }

static u32 get32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
static void put32(u8* p, u32 v) {
    for (u32 i = 0; i < 4; i++) p[i] = (u8)(v >> (8 * i));
}

// Fills frame[127] with the XOR of the bytes before it.
static void seal(u8* frame) {
    u8 x = 0;
    for (u32 i = 0; i < CARD_SECTOR_BYTES - 1; i++) x ^= frame[i];
    frame[CARD_SECTOR_BYTES - 1] = x;
}

static u32 write_frame(u32 port, u32 sector, u8* frame) {
    u8 flag;
    seal(frame);
    return card_transfer(port, 'W', sector, frame, &flag);
}

// Writes directory entry i (block i + 1) from the cache; the size and name live in a file's first entry only.
static u32 write_entry(u32 port, u32 i) {
    CardDir* d = dir_of(port);
    u8 frame[CARD_SECTOR_BYTES];
    k_memset(frame, 0, sizeof frame);
    u32 state = d->state[i];
    put32(frame, state);
    if (state == STATE_FIRST || state == STATE_FIRST + STATE_DELETED) {
        put32(frame + 4, d->size[i]);
        k_memcpy(frame + 0x0A, d->name[i], NAME_BYTES);
    }
    frame[8] = (u8)d->next[i];
    frame[9] = (u8)(d->next[i] >> 8);
    return write_frame(port, i + 1, frame);
}

static u32 format_card(u32 port) {
    CardDir* d = dir_of(port);
    u8 frame[CARD_SECTOR_BYTES], flag;
    u32 result = CARD_OK;
    d->loaded = 0;
    for (u32 f = 0; f < FRAMES && result == CARD_OK; f++) {
        k_memset(frame, f >= BROKEN_DATA_FRAME && f < WRITE_TEST_FRAME ? 0xFF : 0, sizeof frame);
        if (f == 0 || f == WRITE_TEST_FRAME) {
            frame[0] = 'M', frame[1] = 'C';
        } else if (f <= BLOCKS) {
            put32(frame, STATE_FREE);
            frame[8] = frame[9] = 0xFF;
        } else if (f < BROKEN_DATA_FRAME) {
            put32(frame, NO_BROKEN);
        }
        if (f < BROKEN_DATA_FRAME || f == WRITE_TEST_FRAME) result = write_frame(port, f, frame);
        else result = card_transfer(port, 'W', f, frame, &flag);  // replacement and unused frames: plain 0xFF
    }
    if (result != CARD_OK) return result;
    for (u32 i = 0; i < BLOCKS; i++) {
        d->state[i] = STATE_FREE;
        d->size[i] = 0;
        d->next[i] = NO_NEXT;
        d->name[i][0] = 0;
    }
    for (u32 n = 0; n < BROKEN_MAX; n++) d->broken[n] = NO_BROKEN;
    d->loaded = 1;
    return CARD_OK;
}

void card_fs_forget(u32 port) { dir_of(port)->loaded = 0; }

u32 card_fs_load(u32 port) {
    CardDir* d = dir_of(port);
    u8 frame[CARD_SECTOR_BYTES], flag;
    u32 result = card_transfer(port, 'R', 0, frame, &flag);
    if (result != CARD_OK) return result;
    if (d->loaded && !(flag & CARD_FLAG_NEW)) return CARD_OK;
    d->loaded = 0;
    if (frame[0] != 'M' || frame[1] != 'C') return card_auto_format ? format_card(port) : CARD_UNFORMATTED;
    for (u32 i = 0; i < BLOCKS; i++) {
        if ((result = card_transfer(port, 'R', i + 1, frame, &flag)) != CARD_OK) return result;
        d->state[i] = frame[0];
        d->size[i] = get32(frame + 4);
        d->next[i] = (u16)(frame[8] | frame[9] << 8);
        k_memcpy(d->name[i], frame + 0x0A, NAME_BYTES - 1);
        d->name[i][NAME_BYTES - 1] = 0;
    }
    for (u32 n = 0; n < BROKEN_MAX; n++) {
        if ((result = card_transfer(port, 'R', BROKEN_LIST_FRAME + n, frame, &flag)) != CARD_OK) return result;
        d->broken[n] = get32(frame);
    }
    // A newly inserted card keeps saying so until written: the write resets the flag, so a later one means a swap.
    if (flag & CARD_FLAG_NEW) card_clear_flag(port);
    d->loaded = 1;
    return CARD_OK;
}

static u32 fail(u32* fcb, u32 error) {
    fcb[FCB_ERROR] = error;
    return 1;
}

// The cached directory of the FCB's card, read from the card when needed; 0 after setting the FCB's error.
static CardDir* ready_dir(u32* fcb) {
    u32 port = fcb[FCB_PORT];
    if (port & ~0x10u) {
        fail(fcb, FS_ENXIO);
        return 0;
    }
    if (card_fs_load(port) != CARD_OK) {
        fail(fcb, FS_EIO);
        return 0;
    }
    return dir_of(port);
}

static const char* bare_name(const char* path) {
    while (*path == '\\' || *path == '/') path++;
    return path;
}

// The first directory entry in the given state whose name matches, from entry `from` on; BLOCKS when none.
static u32 find(const CardDir* d, const char* pattern, u32 state, u32 from) {
    for (u32 i = from; i < BLOCKS; i++)
        if (d->state[i] == state && fs_name_matches(pattern, d->name[i], NAME_BYTES - 1)) return i;
    return BLOCKS;
}

// A name a new file may take: 1 to 20 characters, no wildcards.
static u32 valid_name(const char* name) {
    u32 n = 0;
    for (; name[n]; n++)
        if (n >= NAME_BYTES - 1 || name[n] == '?' || name[n] == '*') return 0;
    return n != 0;
}

// The size of the file starting at entry i: its recorded size, or its chain's when the record is off.
static u32 file_size(const CardDir* d, u32 i) {
    u32 n = 1, size = d->size[i];
    for (u32 at = i; d->next[at] < BLOCKS && n < BLOCKS; n++) at = d->next[at];
    return size && size <= n * BLOCK_BYTES ? size : n * BLOCK_BYTES;
}

static u32 create(u32* fcb, CardDir* d, const char* name, u32 blocks) {
    u32 port = fcb[FCB_PORT], chain[BLOCKS], count = 0;
    if (!valid_name(name)) return fail(fcb, FS_EINVAL);
    if (find(d, name, STATE_FIRST, 0) < BLOCKS) return fail(fcb, FS_EEXIST);
    if (!blocks) blocks = 1;
    for (u32 i = 0; i < BLOCKS && count < blocks; i++)
        if (is_free(d->state[i])) chain[count++] = i;
    if (count < blocks) return fail(fcb, FS_ENOSPC);
    for (u32 n = 0; n < blocks; n++) {
        u32 i = chain[n];
        d->state[i] = n == 0 ? STATE_FIRST : n + 1 == blocks ? STATE_LAST : STATE_MIDDLE;
        d->next[i] = n + 1 < blocks ? (u16)chain[n + 1] : NO_NEXT;
        d->size[i] = 0;
        d->name[i][0] = 0;
    }
    d->size[chain[0]] = blocks * BLOCK_BYTES;
    k_strcpy(d->name[chain[0]], name);
    // The first entry last: a write cut short leaves no half-made file in the listing.
    for (u32 n = blocks; n-- > 0;)
        if (write_entry(port, chain[n]) != CARD_OK) return fail(fcb, FS_EIO);
    fcb[FCB_SIZE] = blocks * BLOCK_BYTES;
    fcb[FCB_BLOCK] = chain[0] + 1;
    return 0;
}

// DCB open: a file by name, or a new one of (mode >> 16) blocks with MODE_CREATE.
static u32 card_open(u32* fcb, const char* path, u32 mode) {
    CardDir* d = ready_dir(fcb);
    if (!d) return 1;
    const char* name = bare_name(path);
    if (mode & MODE_CREATE) return create(fcb, d, name, mode >> 16);
    u32 i = find(d, name, STATE_FIRST, 0);
    if (i >= BLOCKS) return fail(fcb, FS_ENOENT);
    fcb[FCB_SIZE] = file_size(d, i);
    fcb[FCB_BLOCK] = i + 1;
    return 0;
}

static u32 card_close(u32* fcb) {
    (void)fcb;
    return 0;
}

// DCB read and write: whole sectors from the FCB's position, through the file's block chain and the broken-sector
// list. An asynchronous file also reports the end as a SwCARD event.
static int card_io(u32* fcb, u8* buffer, u32 length, u32 command) {
    u32 port = fcb[FCB_PORT], pos = fcb[FCB_POS], size = fcb[FCB_SIZE], done = 0, result = CARD_OK;
    CardDir* d = dir_of(port);
    if (((pos | length) & (CARD_SECTOR_BYTES - 1)) || pos >= size) return fail(fcb, FS_EINVAL), -1;
    if (length > size - pos) length = size - pos;
    while (done < length && result == CARD_OK) {
        u32 at = pos + done, entry = fcb[FCB_BLOCK] - 1;
        for (u32 n = at / BLOCK_BYTES; n && entry < BLOCKS; n--) entry = d->next[entry];
        if (entry >= BLOCKS) {
            result = CARD_FAILED;
            break;
        }
        u32 sector = (entry + 1) * FRAMES + at % BLOCK_BYTES / CARD_SECTOR_BYTES;
        for (u32 n = 0; n < BROKEN_MAX; n++)
            if (d->broken[n] == sector) sector = BROKEN_DATA_FRAME + n;
        u8 flag;
        result = card_transfer(port, command, sector, buffer + done, &flag);
        if (result == CARD_OK) done += CARD_SECTOR_BYTES;
    }
    fcb[FCB_POS] = pos + done;
    if (fcb[FCB_MODE] & MODE_ASYNC) deliver(CLASS_SW_CARD, result == CARD_OK ? SPEC_IO_END : SPEC_ERROR);
    if (result != CARD_OK) return fail(fcb, FS_EIO), -1;
    return (int)done;
}
static int card_read(u32* fcb, u8* dst, u32 length) { return card_io(fcb, dst, length, 'R'); }
static int card_write(u32* fcb, u8* src, u32 length) { return card_io(fcb, src, length, 'W'); }

// Fills a directory entry for the next match of the search; 0 when there is none.
static u8* next_match(u8* dirent) {
    CardDir* d = dir_of(search_port);
    u32 i = find(d, search_pattern, card_find_mode() ? STATE_FIRST + STATE_DELETED : STATE_FIRST, search_at);
    if (i >= BLOCKS) return 0;
    search_at = i + 1;
    k_memset(dirent, 0, DIRENT_BYTES);
    k_memcpy(dirent + DIRENT_NAME, d->name[i], DIRENT_NAME_MAX);
    put32(dirent + DIRENT_ATTR, d->state[i] & 0xF0u);
    put32(dirent + DIRENT_SIZE, file_size(d, i));
    put32(dirent + DIRENT_SECTOR, (i + 1) * FRAMES);
    return dirent;
}

static u8* card_firstfile(u32* fcb, const char* pattern, u8* dirent) {
    if (!ready_dir(fcb)) return 0;
    pattern = bare_name(pattern);
    if (!*pattern) pattern = "*";
    u32 n = 0;
    for (; pattern[n] && n < NAME_BYTES - 1; n++) search_pattern[n] = pattern[n];
    search_pattern[n] = 0;
    search_port = fcb[FCB_PORT];
    search_at = 0;
    return next_match(dirent);
}

static u8* card_nextfile(u32* fcb, u8* dirent) {
    (void)fcb;
    return next_match(dirent);
}

// Moves every block of the chain from entry i between the in-use and the erased states, and writes the entries.
static u32 mark_chain(u32* fcb, CardDir* d, u32 i, u32 to_deleted) {
    u32 from = to_deleted ? STATE_FIRST : STATE_FIRST + STATE_DELETED;
    for (u32 n = 0; n < BLOCKS && i < BLOCKS && d->state[i] - from < 3; n++, i = d->next[i]) {
        d->state[i] = to_deleted ? d->state[i] + STATE_DELETED : d->state[i] - STATE_DELETED;
        if (write_entry(fcb[FCB_PORT], i) != CARD_OK) return fail(fcb, FS_EIO);
    }
    return 0;
}

static u32 card_erase(u32* fcb, const char* path) {
    CardDir* d = ready_dir(fcb);
    if (!d) return 1;
    u32 i = find(d, bare_name(path), STATE_FIRST, 0);
    if (i >= BLOCKS) return fail(fcb, FS_ENOENT);
    return mark_chain(fcb, d, i, 1);
}

// Brings an erased file back when none of its blocks was taken since and no file has its name.
static u32 card_undelete(u32* fcb, const char* path) {
    CardDir* d = ready_dir(fcb);
    if (!d) return 1;
    u32 i = find(d, bare_name(path), STATE_FIRST + STATE_DELETED, 0);
    if (i >= BLOCKS) return fail(fcb, FS_ENOENT);
    if (find(d, d->name[i], STATE_FIRST, 0) < BLOCKS) return fail(fcb, FS_EEXIST);
    for (u32 at = i, n = 1; d->next[at] != NO_NEXT; n++) {
        at = d->next[at];
        if (at >= BLOCKS || n >= BLOCKS) return fail(fcb, FS_ENOENT);
        u32 want = d->next[at] == NO_NEXT ? STATE_LAST : STATE_MIDDLE;
        if (d->state[at] != want + STATE_DELETED) return fail(fcb, FS_ENOENT);
    }
    return mark_chain(fcb, d, i, 0);
}

static u32 card_format(u32* fcb) {
    u32 port = fcb[FCB_PORT];
    if (port & ~0x10u) return fail(fcb, FS_ENXIO);
    return format_card(port) == CARD_OK ? 0 : fail(fcb, FS_EIO);
}

static u32 card_rename(u32* fcb, const char* old_path, u32* fcb_new, const char* new_path) {
    (void)fcb_new;  // the file layer checked that both name the same card
    CardDir* d = ready_dir(fcb);
    if (!d) return 1;
    const char* name = bare_name(new_path);
    u32 i = find(d, bare_name(old_path), STATE_FIRST, 0);
    if (i >= BLOCKS) return fail(fcb, FS_ENOENT);
    if (!valid_name(name)) return fail(fcb, FS_EINVAL);
    if (find(d, name, STATE_FIRST, 0) < BLOCKS) return fail(fcb, FS_EEXIST);
    k_memset(d->name[i], 0, NAME_BYTES);
    k_strcpy(d->name[i], name);
    return write_entry(fcb[FCB_PORT], i) == CARD_OK ? 0 : fail(fcb, FS_EIO);
}

const u32 card_device[DCB_WORDS] = {
    [DCB_NAME] = (u32) "bu",
    [DCB_FLAGS] = 0x14,
    [DCB_SECTOR_SIZE] = CARD_SECTOR_BYTES,
    [DCB_DESCRIPTION] = (u32) "MEMORY CARD",
    [DCB_OPEN] = (u32)card_open,
    [DCB_CLOSE] = (u32)card_close,
    [DCB_READ] = (u32)card_read,
    [DCB_WRITE] = (u32)card_write,
    [DCB_ERASE] = (u32)card_erase,
    [DCB_UNDELETE] = (u32)card_undelete,
    [DCB_FIRSTFILE] = (u32)card_firstfile,
    [DCB_NEXTFILE] = (u32)card_nextfile,
    [DCB_FORMAT] = (u32)card_format,
    [DCB_RENAME] = (u32)card_rename,
};
