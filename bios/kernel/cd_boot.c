// Boot from the CD-ROM: when no loader placed a program in RAM, the kernel reads the disc in the drive (cdrom_fs.c),
// takes the boot file from SYSTEM.CNF (or PSX.EXE on a disc without one) with the thread and event block counts and
// the stack it asks for, loads the PS-X EXE (exec.c) and hands its header to the kernel's program start. Every way
// this can fail ends with one "BIOS: " line on the console, never with a silent hang.
#include "exec.h"

#define CNF_MAX_NAME 64

/* ---- SYSTEM.CNF ---- */

typedef struct {
    char boot[CNF_MAX_NAME + 1];
    u32 tcb, event, stack;  // 0: not given
} BootConfig;

static int is_space(char c) { return c == ' ' || c == '\t'; }

static u32 parse_hex(const char* p) {
    u32 value = 0;
    for (;; p++) {
        char c = cd_upper(*p);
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
            if (key_length == 4 && cd_upper(k[0]) == 'B' && cd_upper(k[1]) == 'O' && cd_upper(k[2]) == 'O' && cd_upper(k[3]) == 'T') {
                if (value_length > CNF_MAX_NAME) value_length = CNF_MAX_NAME;
                k_memcpy(config->boot, text + value, value_length);
                config->boot[value_length] = 0;
            } else if (key_length == 3 && cd_upper(k[0]) == 'T' && cd_upper(k[1]) == 'C' && cd_upper(k[2]) == 'B') {
                config->tcb = parse_hex(text + value);
            } else if (key_length == 5 && cd_upper(k[0]) == 'E' && cd_upper(k[1]) == 'V' && cd_upper(k[2]) == 'E' &&
                       cd_upper(k[3]) == 'N' && cd_upper(k[4]) == 'T') {
                config->event = parse_hex(text + value);
            } else if (key_length == 5 && cd_upper(k[0]) == 'S' && cd_upper(k[1]) == 'T' && cd_upper(k[2]) == 'A' &&
                       cd_upper(k[3]) == 'C' && cd_upper(k[4]) == 'K') {
                config->stack = parse_hex(text + value);
            }
        }
        at = end + 1;
    }
}

/* ---- The boot ---- */

// The boot from the disc in the drive: the header of the loaded program, or 0 when there is none to start.
u32 cd_boot(void) {
    static u32 exe_header[EXE_FILE_HEADER_WORDS];
    if (!cd_drive_start()) return 0;
    k_puts("BIOS: booting from the CD-ROM\n");

    u32 header = 0;
    CdExtent root, file;
    if (cd_root(&root)) {
        BootConfig config;
        k_memset(&config, 0, sizeof config);
        if (cd_find(&root, "SYSTEM.CNF", 10, &file) && !file.is_dir) {
            u32 length = file.size < CD_SECTOR_BYTES ? file.size : CD_SECTOR_BYTES;
            if (cd_read(file.lba, cd_sector, length)) {
                parse_system_cnf((const char*)cd_sector, length, &config);
                if (!config.boot[0]) k_puts("BIOS: SYSTEM.CNF names no BOOT file\n");
            }
        } else {
            k_strcpy(config.boot, "cdrom:\\PSX.EXE;1");
        }
        if (config.boot[0]) {
            k_printf("BIOS: BOOT = %s\n", config.boot);
            if (exe_load(&root, config.boot, exe_header)) header = (u32)exe_header;
        }
        if (header && config.stack) {  // STACK in SYSTEM.CNF replaces the header's stack
            exe_header[0x30 / 4] = config.stack;
            exe_header[0x34 / 4] = 0;
        }
        if (header && (config.tcb || config.event)) kernel_set_conf(config.event, config.tcb);
    }
    cd_drive_stop();
    return header;
}
