#include "sio_driver.h"

#include "hw/sio/memcard.h"
#include "hw/sio/sio.h"

namespace vexlan_test {

void sio_select(int port) {
    sio_write(SIO_CTRL, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ | (port ? SIO_CTRL_PORT2 : 0));
}

void sio_deselect() { sio_write(SIO_CTRL, 0); }

SioReply sio_exchange(uint8_t byte) {
    sio_write(SIO_DATA, byte);
    sio_advance(SIO_SHIFT_CYCLES + SIO_ACK_DELAY_CYCLES);
    const bool ack = sio_peek_stat() & SIO_STAT_ACK;
    const uint8_t rx = uint8_t(sio_read(SIO_DATA));
    sio_write(SIO_CTRL, sio_peek_ctrl() | SIO_CTRL_ACK);
    return {rx, ack};
}

std::vector<SioReply> sio_transfer(int port, const std::vector<uint8_t>& bytes) {
    sio_select(port);
    std::vector<SioReply> replies;
    for (uint8_t b : bytes) replies.push_back(sio_exchange(b));
    sio_deselect();
    return replies;
}

void sio_begin_card_read(const std::filesystem::path& dir) {
    sio_init();
    memcard_init(dir.c_str());
    sio_select(0);
    sio_exchange(0x81);
    sio_exchange(0x52);
}

}  // namespace vexlan_test
