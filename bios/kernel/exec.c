// Loading and starting PS-X EXEs from the disc (exec.h).
#include "exec.h"

#define RAM_BYTES 0x200000u
#define RAM_PHYS(address) ((address) & 0x1FFFFFFFu)
/* Below this physical address lie the kernel, its variables and its stacks. */
#define PROGRAM_RAM_LO 0x00010000u

// Whether [address, address + bytes) lies in the RAM a program may occupy.
static int in_program_ram(u32 address, u32 bytes) {
    u32 phys = RAM_PHYS(address);
    return phys >= PROGRAM_RAM_LO && phys <= RAM_BYTES && bytes <= RAM_BYTES - phys;
}

// Checks a PS-X EXE header against the file holding it; 1 when its text and BSS fit program RAM and the file.
static int exe_header_ok(const u8* h, const CdExtent* file, const char* name) {
    u32 text = cd_le32(h + 0x18), text_size = cd_le32(h + 0x1C), bss = cd_le32(h + 0x28), bss_size = cd_le32(h + 0x2C);
    if (k_memcmp(h, "PS-X EXE", 8)) {
        k_printf("BIOS: %s: offset 0x00: not a PS-X EXE\n", name);
    } else if (!in_program_ram(text, text_size)) {
        k_printf("BIOS: %s: offsets 0x18, 0x1C: text %x+%x lies outside program RAM\n", name, text, text_size);
    } else if (text_size > file->size - CD_SECTOR_BYTES) {
        k_printf("BIOS: %s: offset 0x1C: text of %u bytes, the file holds %u\n", name, text_size,
                 file->size - CD_SECTOR_BYTES);
    } else if (bss_size && !in_program_ram(bss, bss_size)) {
        k_printf("BIOS: %s: offsets 0x28, 0x2C: bss %x+%x lies outside program RAM\n", name, bss, bss_size);
    } else {
        return 1;
    }
    return 0;
}

// The header sector, then the text where the header puts it.
int exe_load(const CdExtent* root, const char* path, u32* file_header) {
    CdExtent file;
    if (!cd_find_path(root, path, &file)) {
        k_printf("BIOS: %s is not on the disc\n", path);
        return 0;
    }
    if (file.size < CD_SECTOR_BYTES) {
        k_printf("BIOS: %s: shorter than a PS-X EXE header\n", path);
        return 0;
    }
    if (!cd_read(file.lba, cd_sector, CD_SECTOR_BYTES) || !exe_header_ok(cd_sector, &file, path)) return 0;
    k_memcpy(file_header, cd_sector, EXE_FILE_HEADER_WORDS * 4);
    return cd_read(file.lba + 1, (void*)file_header[0x18 / 4], file_header[0x1C / 4]);
}

int exec_load(const char* path, u32* header) {
    u32 file_header[EXE_FILE_HEADER_WORDS];
    CdExtent root;
    if (!cd_drive_start()) return 0;
    int loaded = cd_root(&root) && exe_load(&root, path, file_header);
    cd_drive_stop();
    if (!loaded) return 0;
    k_memcpy(header, file_header + 0x10 / 4, EXEC_HEADER_WORDS * 4);
    flush_cache();
    return 1;
}

void exec_prepare(const u32* header) {
    if (header[EXEC_B_SIZE]) k_memset((void*)header[EXEC_B_ADDR], 0, header[EXEC_B_SIZE]);
    flush_cache();
}

// The header lives in this frame while the program runs: a program that loads another keeps its own.
int exec_load_and_run(const char* path, u32 stack_base, u32 stack_offset) {
    u32 header[EXEC_HEADER_WORDS];
    if (!exec_load(path, header)) return 0;
    header[EXEC_S_ADDR] = stack_base;
    header[EXEC_S_SIZE] = stack_offset;
    return exec_program(header, 1, 0);
}
