/* The second serial port, SIO1 at 0x1F801050..0x1F80105F, with nothing attached to it: the registers a program
 * reads back. No remote end drives CTS or DSR, so a byte written to the data register waits in the transmit buffer
 * and nothing is ever received. Status bits 11..25 are the baud timer, counting down at the CPU clock from half the
 * baud register's value while the mode names a reload factor. The transmitter always reads ready, so with control
 * bit 10 set the port requests interrupt 8 (status bit 9) until acknowledged, and again after each acknowledge.
 * C and C++. */
#ifndef VEXLAN_HW_SIO1_H
#define VEXLAN_HW_SIO1_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIO1_BASE 0x1F801050u
#define SIO1_END 0x1F801060u /* exclusive */
#define SIO1_DATA 0x1F801050u
#define SIO1_STAT 0x1F801054u
#define SIO1_MODE 0x1F801058u
#define SIO1_CTRL 0x1F80105Au
#define SIO1_MISC 0x1F80105Cu /* undocumented: reads 0xC0C0 on the console, whatever was stored */
#define SIO1_BAUD 0x1F80105Eu

#define SIO1_STAT_TX_READY 0x0001u /* the transmit buffer is free */
#define SIO1_STAT_TX_IDLE 0x0004u  /* nothing shifts out */
#define SIO1_CTRL_RESET 0x0040u

#define SIO1_SNAPSHOT_BYTES 18u
#define SIO1_SNAPSHOT_BYTES_BEFORE_TIMER 8u /* a state saved before the timer: loads with it reloaded at cycle 0 */

void sio1_reset(void);

/* Bus access at a register's address (the data register's word, else the halfword register); a byte access reaches
 * the register's low byte. A word reaches the addressed register only. */
uint32_t sio1_read(uint32_t address);
void sio1_write(uint32_t address, uint32_t value);

/* Snapshot section (little-endian): mode, control, baud (16 bits each), the waiting byte, flags (bit 0 a byte waits,
 * bit 1 the interrupt request), the timer held while stopped (16 bits) and, while it runs, the guest cycle it last
 * held its reload value (64 bits). */
uint32_t sio1_snapshot_bytes(void);
void sio1_snapshot_write(uint8_t* buffer);
void sio1_snapshot_start(uint8_t* buffer); /* the section as reset leaves the port */
int sio1_snapshot_validate(const uint8_t* buffer, uint32_t length);
int sio1_snapshot_read(const uint8_t* buffer, uint32_t length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
