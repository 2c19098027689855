// The demo disc's program: a textured cube turned by the geometry engine and drawn through ordering tables, a text
// overlay, a sound from the sound chip and music from the disc's audio track. The pad in port 1 changes what is drawn:
// Cross the cube's colour (saved on the memory card in slot 1 and loaded at the next start), Left and Right its spin,
// Circle plays the sound. The main loop runs once per vblank; the picture follows the vblank count, so it is the same
// however long a frame's work took.
#include "demo.h"

#define SAVE_PATH "bu00:BASLUS-00045VXDEMO"
#define SAVE_MAGIC 0x31445856u /* "VXD1" */
#define SECTOR_BYTES 128

static u8 pads[2][34];
static volatile u32 vblanks;
static Settings settings = {0, 2};
static FrameState state;

static void on_vblank(void) { vblanks++; }

// The buttons held on port 1, pressed = 1; none when no digital or analog pad answered.
static u32 pad_buttons(void) {
    const u8* p = pads[0];
    if (p[0] != 0x00 || (p[1] != 0x41 && p[1] != 0x73)) return 0;
    return ~(p[2] | p[3] << 8) & 0xFFFFu;
}

// The save's one sector: the usual title-frame start ("SC", icon flag, block count, title), the setting behind it.
static void put_save(u8* sector) {
    static const char title[] = "VEXLAN DEMO SETTINGS";
    bios_memset(sector, 0, SECTOR_BYTES);
    sector[0] = 'S';
    sector[1] = 'C';
    sector[2] = 0x11;
    sector[3] = 1;
    bios_memcpy(sector + 4, title, sizeof title - 1);
    u32* setting = (u32*)(sector + 0x50);
    setting[0] = SAVE_MAGIC;
    setting[1] = settings.colour;
    setting[2] = (u32)settings.speed;
}

static void load_settings(void) {
    static u32 sector[SECTOR_BYTES / 4];
    int fd = open(SAVE_PATH, O_RDONLY);
    if (fd < 0) {
        state.card = _get_errno() == 0x02 ? "NO SAVE YET" : "NO CARD";
        bios_printf("demo: no setting loaded (%s)\n", state.card);
        return;
    }
    int got = read(fd, sector, SECTOR_BYTES);
    close(fd);
    const u32* setting = sector + 0x50 / 4;
    if (got != SECTOR_BYTES || setting[0] != SAVE_MAGIC || setting[1] >= COLOUR_COUNT) {
        state.card = "SAVE DAMAGED";
        bios_printf("demo: the save on the card is damaged\n");
        return;
    }
    settings.colour = setting[1];
    settings.speed = (int)setting[2];
    if (settings.speed > SPEED_MAX || settings.speed < -SPEED_MAX) settings.speed = 2;
    state.card = "LOADED";
    bios_printf("demo: setting loaded from the card: colour %d, speed %d\n", settings.colour, settings.speed);
}

// The file is created with one block the first time; every save rewrites its first sector.
static void save_settings(void) {
    static u32 sector[SECTOR_BYTES / 4];
    put_save((u8*)sector);
    int fd = open(SAVE_PATH, O_WRONLY);
    if (fd < 0) fd = open(SAVE_PATH, O_CREAT | O_BLOCKS(1));
    int wrote = fd < 0 ? -1 : write(fd, sector, SECTOR_BYTES);
    if (fd >= 0) close(fd);
    state.card = wrote == SECTOR_BYTES ? "SAVED" : "SAVE FAILED";
    bios_printf("demo: colour %d %s\n", settings.colour, wrote == SECTOR_BYTES ? "saved to the card" : "not saved");
}

int main(void) {
    EnterCriticalSection();
    u32 vsync = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_CALL, on_vblank);
    EnableEvent(vsync);
    StartRCnt(RCNT_VBLANK);
    InitPAD(pads[0], sizeof pads[0], pads[1], sizeof pads[1]);
    StartPAD();
    InitCARD(1);
    StartCARD();
    _bu_init();
    ExitCriticalSection();
    // A vblank that came during the set-up was delivered as the critical section ended, part-way into its frame.
    vblanks = 0;

    // The program's timeline starts at the first vblank: the line below marks it for whoever watches the console.
    while (vblanks == 0) {
    }
    bios_printf("demo: vexlan demo disc\n");
    state.card = "";
    load_settings();
    draw_init();
    sound_init();
    sound_cd_start();
    sound_play(settings.colour);

    u32 seen = vblanks, held_before = 0;
    for (;;) {
        while (vblanks == seen) {
        }
        const u32 now = vblanks, elapsed = now - seen;
        seen = now;
        const u32 held = pad_buttons(), pressed = held & ~held_before;
        held_before = held;
        if (pressed & PAD_CROSS) {
            settings.colour = (settings.colour + 1) % COLOUR_COUNT;
            sound_play(settings.colour);
            save_settings();
        }
        if ((pressed & PAD_RIGHT) && settings.speed < SPEED_MAX) settings.speed++;
        if ((pressed & PAD_LEFT) && settings.speed > -SPEED_MAX) settings.speed--;
        if (pressed & PAD_CIRCLE) sound_play(settings.colour);
        sound_cd_poll();

        state.frame = now;
        state.angle = (state.angle + (u32)(settings.speed * 8 * (int)elapsed)) & (ANGLE_WRAP - 1);
        state.buttons = held;
        draw_frame(&settings, &state);
    }
    return 0;
}
