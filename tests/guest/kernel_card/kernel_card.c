// The memory-card services and the "bu00:" file system. The card in slot 1 is asked for its state (a new card is
// accepted the usual way: _new_card, _card_clear), its header sector read, its directory listed. A save the program
// wrote on an earlier run is read back and checked, then erased, undeleted and renamed there and back; without one,
// the save is created and written. A file another tool put on the card (BESCES-00000EXTERN) is read whole and
// summed. Error numbers of the failing calls follow, then the console on fd 1 and a driver the program adds itself;
// a card in slot 2 without the header gets formatted last. The host checks the output and the card files.
#include "guest_devices.h"

#define SAVE "bu00:BASLUS-00000VEXLAN"
#define RENAMED "bu00:BASLUS-00000RENAMED"
#define EXTERNAL "bu00:BESCES-00000EXTERN"
#define SAVE_BYTES 8192
#define EXTERNAL_MAX (2 * 8192)

static const char* const outcome[5] = {"done", "error", "timeout", "new card", "no event"};
static u32 sw[4], hw[4];
static u8 data[EXTERNAL_MAX];

static u8 pattern(u32 i) { return (u8)(i * 7 + i / 128); }

// Events left ready by an earlier request: the waits below must see only the next one's.
static void clear_events(void) {
    for (int i = 0; i < 4; i++) TestEvent(sw[i]), TestEvent(hw[i]);
}

// Which of the four events (done, error, timeout, new card) a request ended with.
static const char* ended(const u32* events) {
    for (int spin = 0; spin < 100000; spin++)
        for (int i = 0; i < 4; i++)
            if (TestEvent(events[i])) return outcome[i];
    return outcome[4];
}

static void open_events(u32* events, u32 event_class) {
    static const u32 specs[4] = {EV_SPEC_IO_END, EV_SPEC_ERROR, EV_SPEC_TIMEOUT, EV_SPEC_NEW_CARD};
    for (int i = 0; i < 4; i++) {
        events[i] = OpenEvent(event_class, specs[i], EV_MODE_MARK, 0);
        EnableEvent(events[i]);
    }
}

static void info(u32 port) {
    clear_events();
    _card_info(port);
    const char* software = ended(sw);
    const char* hardware = ended(hw);
    bios_printf("card_info %02x: %s (hw %s), status %02x, chan %02x\n", port, software, hardware,
                _card_status(port >> 4), _card_chan());
}

static void list(void) {
    DirEntry entry;
    int files = 0;
    for (DirEntry* e = firstfile("bu00:*", &entry); e; e = nextfile(&entry), files++)
        bios_printf("  %s size %x attr %02x sector %x\n", e->name, e->size, e->attr, e->sector);
    bios_printf("  %d files\n", files);
}

static int check_save(int fd) {
    bios_memset(data, 0, SAVE_BYTES);
    int got = read(fd, data, SAVE_BYTES), bad = 0;
    for (int i = 0; i < SAVE_BYTES; i++) bad += data[i] != pattern(i);
    bios_printf("save read %d bytes, %d differ\n", got, bad);
    return got;
}

static void write_save(void) {
    int fd = open(SAVE, O_CREAT | O_BLOCKS(1));
    bios_printf("create: fd %d", fd);
    if (fd < 0) {
        bios_printf(", errno %x\n", _get_errno());
        return;
    }
    for (int i = 0; i < SAVE_BYTES; i++) data[i] = pattern(i);
    int first = write(fd, data, 128);
    int rest = write(fd, data + 128, SAVE_BYTES - 128);
    int past_end = write(fd, data, 128);
    u32 error = _get_error(fd);
    bios_printf(", wrote %d + %d, past the end %d errno %x, close %d\n", first, rest, past_end, error, close(fd));
}

// The save there and back: erased (listed only in the deleted mode), undeleted, renamed and renamed back.
static void move_save(void) {
    DirEntry entry;
    u32 erased = erase(SAVE);
    int after = open(SAVE, O_RDONLY);
    bios_printf("erase %d, open after %d errno %x", erased, after, _get_errno());
    set_card_find_mode(1);
    DirEntry* e = firstfile("bu00:BASLUS*", &entry);
    bios_printf(", deleted listing %s attr %02x", e ? e->name : "-", e ? e->attr : 0);
    set_card_find_mode(0);
    bios_printf(", undelete %d\n", undelete(SAVE));
    u32 renamed = rename(SAVE, RENAMED);
    int old_name = open(SAVE, O_RDONLY);
    bios_printf("rename %d, old name %d errno %x", renamed, old_name, _get_errno());
    int fd = open(RENAMED, O_RDONLY);
    close(fd);
    bios_printf(", new name fd %d, back %d\n", fd, rename(RENAMED, SAVE));
}

static void read_external(void) {
    DirEntry entry;
    DirEntry* e = firstfile(EXTERNAL, &entry);
    int fd = open(EXTERNAL, O_RDONLY);
    if (!e || fd < 0) {
        bios_printf("external: none\n");
        return;
    }
    int got = read(fd, data, e->size <= EXTERNAL_MAX ? e->size : EXTERNAL_MAX);
    u32 sum = 0;
    for (int i = 0; i < got; i++) sum = sum * 31 + data[i];
    bios_printf("external: %d bytes, title %c%c, sum %08x\n", got, data[0], data[1], sum);
    close(fd);
}

// A driver of the program's own, added with AddDrv: "ram:HELLO" reads "hello".
static const char ram_text[] = "hello";
static u32 ram_open(u32* fcb, const char* path, u32 mode) {
    if (bios_strcmp(path, "HELLO")) {
        fcb[6] = 0x02;  // the error word: no such file
        return 1;
    }
    fcb[8] = 5;  // the size
    return 0;
}
static int ram_read(u32* fcb, u8* dst, u32 length) {
    u32 pos = fcb[4], n = 0;
    for (; n < length && pos + n < 5; n++) dst[n] = ram_text[pos + n];
    fcb[4] = pos + n;
    return (int)n;
}
static u32 ram_close(u32* fcb) { return 0; }
static const u32 ram_device[20] = {
    [0] = (u32) "ram", [1] = 0x14, [2] = 1, [3] = (u32) "RAM DISK", [5] = (u32)ram_open, [7] = (u32)ram_close,
    [9] = (u32)ram_read,
};

static void devices(void) {
    int wrote = write(1, "on fd 1\n", 8);
    bios_printf("console: wrote %d, isatty %d\n", wrote, isatty(1));
    u32 added = AddDrv(ram_device);
    u32 again = AddDrv(ram_device);
    int fd = open("ram:HELLO", O_RDONLY);
    char text[8] = {0};
    int got = read(fd, text, sizeof text);
    lseek(fd, 1, 0);
    int c = getc(fd);
    close(fd);
    int missing = open("ram:OTHER", O_RDONLY);
    u32 missing_errno = _get_errno();
    u32 removed = DelDrv("ram");
    int gone = open("ram:HELLO", O_RDONLY);
    bios_printf("ram device: add %d then %d, fd %d read %d %s, getc %c, missing %d errno %x, removed %d, open %d "
                "errno %x\n",
                added, again, fd, got, text, c, missing, missing_errno, removed, gone, _get_errno());
}

int main(void) {
    EnterCriticalSection();
    open_events(sw, SW_CARD);
    open_events(hw, HW_CARD);
    InitCARD(1);
    StartCARD();
    _bu_init();
    ExitCriticalSection();

    info(0x00);
    _new_card();
    clear_events();
    _card_clear(0x00);
    bios_printf("card_clear: %s\n", ended(hw));
    info(0x00);
    clear_events();
    u32 taken = _card_read(0x00, 0, data);
    const char* read_end = ended(hw);
    u32 header = data[0] << 16 | data[1] << 8 | data[127];
    u32 refused = _card_read(0x00, 0x400, data);
    bios_printf("card_read sector 0: %d %s, header %06x, sector 400: %d\n", taken, read_end, header, refused);

    bios_printf("directory:\n");
    list();
    int fd = open(SAVE, O_RDONLY);
    if (fd >= 0) {
        bios_printf("save found: fd %d\n", fd);
        check_save(fd);
        close(fd);
        move_save();
    } else {
        bios_printf("no save: errno %x\n", _get_errno());
        write_save();
    }
    read_external();
    bios_printf("directory:\n");
    list();

    fd = open(SAVE, O_RDONLY);
    int exists = open(SAVE, O_CREAT | O_BLOCKS(1));
    u32 exists_errno = _get_errno();
    int position = lseek(fd, 1, 0);
    int unaligned = read(fd, data, 128);
    u32 unaligned_errno = _get_error(fd);
    int byte = getc(fd);
    close(fd);
    int closed = read(fd, data, 128);
    bios_printf("errors: create existing %d errno %x, lseek %d, unaligned read %d errno %x, getc %d, closed fd read "
                "%d errno %x\n",
                exists, exists_errno, position, unaligned, unaligned_errno, byte, closed, _get_errno());
    int missing = open("bu00:NO-SUCH-FILE", O_RDONLY);
    u32 missing_errno = _get_errno();
    int unknown = open("zz00:FILE", O_RDONLY);
    bios_printf("missing %d errno %x, unknown device %d errno %x\n", missing, missing_errno, unknown, _get_errno());
    devices();

    // Slot 2: formatted when it holds a card without the header.
    _new_card();
    clear_events();
    _card_read(0x10, 0, data);
    const char* slot2 = ended(hw);
    if (slot2 == outcome[0] && (data[0] != 'M' || data[1] != 'C')) {
        u32 formatted = format("bu10:");
        bios_printf("slot 2: format %d\n", formatted);
    } else {
        bios_printf("slot 2: %s, %s\n", slot2, slot2 == outcome[0] ? "formatted" : "no card");
    }
    return 0;
}
