// The kernel's pad, memory-card and file services as guest programs call them (guest_devices.S).
#ifndef VEXLAN_GUEST_DEVICES_H
#define VEXLAN_GUEST_DEVICES_H

#include "guest.h"

/* Pads: buffers of 0x22 bytes (status 0x00 or 0xFF, ID, data). */
u32 InitPAD(u8* buffer1, u32 size1, u8* buffer2, u32 size2);
u32 StartPAD(void);
u32 StopPAD(void);
u32 PAD_init2(u32 type, u32* button_dest, u32 unused1, u32 unused2);
u32 PAD_dr(void);

/* Memory cards: port 0x00 slot 1, 0x10 slot 2. */
#define SW_CARD 0xF4000001u
#define HW_CARD 0xF0000011u
#define EV_SPEC_IO_END 0x0004u
#define EV_SPEC_TIMEOUT 0x0100u
#define EV_SPEC_NEW_CARD 0x2000u
#define EV_SPEC_ERROR 0x8000u
u32 InitCARD(u32 pad_enable);
u32 StartCARD(void);
u32 StopCARD(void);
u32 _bu_init(void);
u32 _card_info(u32 port);
u32 _card_load(u32 port);
u32 _card_auto(u32 on);
u32 _card_clear(u32 port);
u32 _card_read(u32 port, u32 sector, void* dst);
u32 _card_write(u32 port, u32 sector, const void* src);
u32 _new_card(void);
u32 _card_chan(void);
u32 _card_status(u32 slot);
u32 _card_wait(u32 slot);
u32 set_card_find_mode(u32 mode);
u32 get_card_find_mode(void);

/* Files. */
#define O_RDONLY 0x0001u
#define O_WRONLY 0x0002u
#define O_RDWR 0x0003u
#define O_CREAT 0x0200u
#define O_NOWAIT 0x8000u
#define O_BLOCKS(n) ((u32)(n) << 16)
typedef struct {
    char name[20];
    u32 attr, size;
    u32 next;
    u32 sector;
    u32 reserved;
} DirEntry;
int open(const char* path, u32 mode);
int lseek(int fd, int offset, u32 whence);
int read(int fd, void* dst, u32 length);
int write(int fd, const void* src, u32 length);
int close(int fd);
int ioctl(int fd, u32 cmd, u32 arg);
int isatty(int fd);
int getc(int fd);
int putc(int ch, int fd);
u32 cd(const char* path);
u32 format(const char* device);
DirEntry* firstfile(const char* pattern, DirEntry* entry);
DirEntry* nextfile(DirEntry* entry);
u32 rename(const char* old_path, const char* new_path);
u32 erase(const char* path);
u32 undelete(const char* path);
u32 AddDrv(const u32* dcb);
u32 DelDrv(const char* name);
u32 _get_errno(void);
u32 _get_error(int fd);

#endif
