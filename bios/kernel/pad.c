// The pad services: once started, every vblank reads the controllers in both ports through the serial port into
// the two buffers the program gave InitPAD: status (0x00 answered, 0xFF nothing or a broken answer), the
// controller's ID byte (0x41 digital, 0x73 analog, 0x80 multitap, ...), then its data as it sent it (buttons active
// low, sticks). A multitap answers with all four of its controllers (34 bytes) after a request in the previous
// access; the poll sends that request every time and reads twice, keeping the second answer, unless the first was
// that full answer.
#include "devices.h"

#define PAD_BUFFER_BYTES 0x22u
#define PAD_ID_MULTITAP 0x80u
#define MULTITAP_REQUEST 0x01u
#define PAD_INIT2_TYPE 0x20000000u

u32 pad_enable_flag;
static u8* pad_buffers[2];
static u32 pads_started;
static u8 own_buffers[2][PAD_BUFFER_BYTES];  // PAD_init2's buffers, read through PAD_dr
static u32* button_dest;
static IntRP pad_card_element;

// One access of the controller on a port: its answer after the address byte (ID, 0x5A, data) into reply; the byte
// count when it sent all its ID promised, else 0.
static u32 pad_access(u32 port, u8* reply) {
    u8 in;
    u32 count = 0;
    reply[0] = 0xFF;
    sio_select(port);
    if (sio_exchange(0x01, &in) && sio_exchange(0x42, &reply[0]) && sio_exchange(MULTITAP_REQUEST, &reply[1]) &&
        reply[1] == 0x5A) {
        u32 data = reply[0] & 0x0Fu ? (reply[0] & 0x0Fu) * 2 : 32;  // halfwords the ID announces; 0 means 16
        u32 i = 0;
        while (i + 1 < data && sio_exchange(0, &reply[2 + i])) i++;
        if (i + 1 == data) {
            reply[2 + i] = (u8)sio_exchange_last(0);
            count = 2 + data;
        }
    }
    sio_deselect();
    return count;
}

static void pad_poll(u32 port, u8* buffer) {
    u8 reply[PAD_BUFFER_BYTES];
    u32 count = pad_access(port, reply);
    // The request for the multitap's full answer takes effect in the next access: one more, unless this one
    // already was the full answer or nothing is plugged in.
    if (reply[0] != 0xFF && (!count || reply[0] != PAD_ID_MULTITAP)) count = pad_access(port, reply);
    if (!count) {
        buffer[0] = 0xFF;
        return;
    }
    buffer[0] = 0x00;
    buffer[1] = reply[0];
    k_memcpy(buffer + 2, reply + 2, count - 2);
}

// The pad's button halfword as PAD_dr reports it (first button byte high): digital pads as they are, NeGcons with
// the I and II twists folded into two buttons, anything else and an absent pad as no buttons.
static u32 pad_halfword(const u8* b) {
    if (b[0] != 0x00) return 0xFFFFu;
    u32 buttons = (u32)b[2] << 8 | b[3];
    if (b[1] == 0x41) return buttons;
    if (b[1] != 0x23) return 0xFFFFu;
    buttons |= 0x07C7u;
    if (b[5] > 0x10) buttons &= ~0x40u;
    if (b[6] > 0x10) buttons &= ~0x80u;
    return buttons;
}

// B(16h) PAD_dr: both pads of PAD_init2's buffers, pad 1 in the low half.
static u32 pad_dr(void) {
    u32 value = pad_halfword(own_buffers[0]) | pad_halfword(own_buffers[1]) << 16;
    if (button_dest) *button_dest = value;
    return value;
}

// The pad and card handler on priority 2: at an enabled vblank it reads the pads (once started, unless a card
// transfer owns the port), then with ChangeClearPad's flag acknowledges the vblank and ends the exception. It sees
// the vblank only because the start services turned the vblank handler's own acknowledge off.
static u32 pad_card_interrupt(void) {
    if (!(WORD(I_STAT) & WORD(I_MASK) & IRQ_VBLANK)) return 0;
    if (pads_started && pad_enable_flag && !sio_busy) {
        for (u32 port = 0; port < 2; port++)
            if (pad_buffers[port]) pad_poll(port, pad_buffers[port]);
        if (button_dest) pad_dr();
    }
    if (pad_clear_vblank) {
        WORD(I_STAT) = ~IRQ_VBLANK;
        return_from_exception();
    }
    return 0;
}

void pad_card_handler_start(void) {
    sys_enq_int_rp(PAD_CARD_PRIORITY, &pad_card_element);
    change_clear_rcnt(RCNT_VBLANK, 0);
    enable_interrupt_lines(IRQ_VBLANK);
}

// B(12h) InitPAD: the buffers are zeroed (status 0x00, all buttons down) until the first vblank fills them.
static u32 init_pad(u8* buffer1, u32 size1, u8* buffer2, u32 size2) {
    pad_buffers[0] = buffer1;
    pad_buffers[1] = buffer2;
    if (buffer1) k_memset(buffer1, 0, size1);
    if (buffer2) k_memset(buffer2, 0, size2);
    pad_enable_flag = 1;
    return 2;
}

// B(13h) StartPAD: the poll runs from now on, with the vblank interrupt and interrupts on.
static u32 start_pad(void) {
    pads_started = 1;
    pad_card_handler_start();
    return 1;
}

// B(14h)
static u32 stop_pad(void) {
    pads_started = 0;
    return 1;
}

// B(15h) PAD_init2(type, button_dest): the outdated start with the kernel's own buffers; 2, or 0 for another type.
static u32 pad_init2(u32 type, u32* dest) {
    if ((type & ~1u) != PAD_INIT2_TYPE) return 0;
    init_pad(own_buffers[0], PAD_BUFFER_BYTES, own_buffers[1], PAD_BUFFER_BYTES);
    start_pad();
    button_dest = dest;
    return 2;
}

void pad_install(void) {
    pad_card_element.func1 = pad_card_interrupt;
    pad_card_element.func2 = 0;
    b0_table[0x12] = (u32)init_pad;
    b0_table[0x13] = (u32)start_pad;
    b0_table[0x14] = (u32)stop_pad;
    b0_table[0x15] = (u32)pad_init2;
    b0_table[0x16] = (u32)pad_dr;
}
