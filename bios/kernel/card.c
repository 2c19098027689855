// The memory-card services: sector reads and writes through the serial port (the read, write and acknowledge
// sequence every card speaks), the card status and channel queries, and the card events. Transfers run to the end
// inside the call; completion is still reported the standard ways (status, events) for programs that wait on them.
// A card that reports itself newly inserted (flag bit 3) is refused by _card_read/_card_write until _new_card says
// the caller knows, as programs expect from the standard services.
#include "devices.h"

/* _card_status values. */
#define STATUS_READY 0x01u
#define STATUS_TIMEOUT 0x11u
#define STATUS_ERROR 0x21u

#define CARD_ADDRESS 0x81u
#define WRITE_TEST_SECTOR 0x3Fu

u32 card_auto_format;
static u32 card_status_of[2];  // 0 until a first request: ready. The kernel's variables all live in the BSS.
static u32 last_port;
static u32 accept_new_card;  /* _new_card: the next transfer ignores the new-card flag */

static u32 slot_of(u32 port) { return (port >> 4) & 1u; }

// Ends a transfer with its answer bytes checked; 1 when they matched.
static u32 expect(u32 out, u32 answer) {
    u8 in;
    return sio_exchange(out, &in) && in == answer;
}

u32 card_transfer(u32 port, u32 command, u32 sector, u8* data, u8* flag) {
    u8 in;
    u32 result = CARD_FAILED, msb = (sector >> 8) & 0xFFu, lsb = sector & 0xFFu, sum = msb ^ lsb;
    u32 masked = WORD(I_MASK) & IRQ_SIO;  // the acknowledges are polled: no interrupt for them
    WORD(I_MASK) &= ~IRQ_SIO;
    sio_busy = 1;
    *flag = 0;
    sio_select(slot_of(port));
    if (!sio_exchange(CARD_ADDRESS + (port & 0x0Fu), &in)) {
        result = CARD_ABSENT;
        goto done;
    }
    if (!sio_exchange(command, flag) || !expect(0, 0x5A) || !expect(0, 0x5D) || !sio_exchange(msb, &in) ||
        !sio_exchange(lsb, &in))
        goto done;
    if (command == 'W') {
        for (u32 i = 0; i < CARD_SECTOR_BYTES; i++) {
            sum ^= data[i];
            if (!sio_exchange(data[i], &in)) goto done;
        }
        if (sio_exchange(sum, &in) && expect(0, 0x5C) && expect(0, 0x5D) && sio_exchange_last(0) == 'G')
            result = CARD_OK;
    } else {
        if (!expect(0, 0x5C) || !expect(0, 0x5D) || !expect(0, msb) || !expect(0, lsb)) goto done;
        for (u32 i = 0; i < CARD_SECTOR_BYTES; i++) {
            if (!sio_exchange(0, &data[i])) goto done;
            sum ^= data[i];
        }
        if (expect(0, sum) && sio_exchange_last(0) == 'G') result = CARD_OK;
    }
done:
    sio_deselect();
    sio_busy = 0;
    WORD(I_MASK) |= masked;
    return result;
}

u32 card_clear_flag(u32 port) {
    u8 data[CARD_SECTOR_BYTES], flag;
    u32 result = card_transfer(port, 'R', WRITE_TEST_SECTOR, data, &flag);
    if (result == CARD_OK) result = card_transfer(port, 'W', WRITE_TEST_SECTOR, data, &flag);
    return result;
}

// Records a finished request and tells whoever waits: both event classes, as programs wait on either.
static u32 finish(u32 port, u32 result, u32 flag) {
    u32 spec = SPEC_IO_END, status = STATUS_READY;
    if (result == CARD_ABSENT) spec = SPEC_TIMEOUT, status = STATUS_TIMEOUT;
    else if (result == CARD_UNFORMATTED) spec = SPEC_NEW_CARD, status = STATUS_ERROR;
    else if (result != CARD_OK) spec = SPEC_ERROR, status = STATUS_ERROR;
    else if (flag & CARD_FLAG_NEW) spec = SPEC_NEW_CARD, status = STATUS_ERROR;
    last_port = port;
    card_status_of[slot_of(port)] = status;
    deliver(CLASS_HW_CARD, spec);
    deliver(CLASS_SW_CARD, spec);
    return spec == SPEC_IO_END;
}

// B(4Eh) _card_write and B(4Fh) _card_read: 1 once the request was taken, 0 for a sector outside the card.
static u32 sector_request(u32 port, u32 sector, u8* data, u32 command) {
    if (sector >= CARD_SECTORS) return 0;
    u8 flag;
    u32 result = card_transfer(port, command, sector, data, &flag);
    if (accept_new_card) flag &= ~CARD_FLAG_NEW;
    accept_new_card = 0;
    finish(port, result, flag);
    return 1;
}
static u32 card_write(u32 port, u32 sector, u8* src) { return sector_request(port, sector, src, 'W'); }
static u32 card_read(u32 port, u32 sector, u8* dst) { return sector_request(port, sector, dst, 'R'); }

// A(ABh) _card_info and B(4Dh): whether a card answers, and whether it is new since the last write to it.
static u32 card_info(u32 port) {
    u8 data[CARD_SECTOR_BYTES], flag;
    finish(port, card_transfer(port, 'R', 0, data, &flag), flag);
    return 1;
}

// A(AFh) card_write_test, the library's _card_clear: accepts a new card by resetting its flag.
static u32 card_clear(u32 port) {
    finish(port, card_clear_flag(port), 0);
    return 1;
}

// A(ACh) _card_load: reads the card's directory into the kernel's cache.
static u32 card_load(u32 port) {
    card_fs_forget(port);
    finish(port, card_fs_load(port), 0);
    return 1;
}

// B(50h)
static u32 new_card(void) {
    accept_new_card = 1;
    return 1;
}

// B(5Ch) _card_status and B(5Dh) _card_wait: the slot's last request never stays busy.
static u32 card_status(u32 slot) { return card_status_of[slot & 1u] ? card_status_of[slot & 1u] : STATUS_READY; }

// B(58h) _card_chan: the port of the request the last event was about.
static u32 card_chan(void) { return last_port; }

// A(ADh)
static u32 card_auto(u32 on) {
    card_auto_format = on;
    return 1;
}

// A(55h), A(70h) _bu_init: cached directories go; auto format off.
static u32 bu_init(void) {
    card_fs_forget(0x00);
    card_fs_forget(0x10);
    card_auto_format = 0;
    return 1;
}

/* ---- B(4Ah..4Ch): the card half of the pad and card interrupt work ---- */

static u32 init_card(u32 pad_enable) {
    pad_enable_flag = pad_enable;
    return bu_init();
}
static u32 start_card(void) {
    pad_card_handler_start();
    return 1;
}
static u32 stop_card(void) { return 1; }

void card_install(void) {
    a0_table[0x55] = a0_table[0x70] = (u32)bu_init;
    a0_table[0xAB] = (u32)card_info;
    a0_table[0xAC] = (u32)card_load;
    a0_table[0xAD] = (u32)card_auto;
    a0_table[0xAF] = (u32)card_clear;
    b0_table[0x4A] = (u32)init_card;
    b0_table[0x4B] = (u32)start_card;
    b0_table[0x4C] = (u32)stop_card;
    b0_table[0x4D] = (u32)card_info;
    b0_table[0x4E] = (u32)card_write;
    b0_table[0x4F] = (u32)card_read;
    b0_table[0x50] = (u32)new_card;
    b0_table[0x58] = (u32)card_chan;
    b0_table[0x5C] = b0_table[0x5D] = (u32)card_status;
}
