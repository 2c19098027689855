// Fake of the sound chip's register interface and its CD audio input until the real one lands: pushed CD audio
// frames are kept in the CD neighbour spy.
#include <cstdint>

#include "fake_spies.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint16_t spu_read(uint32_t) { return 0; }
VEXLAN_FAKE void spu_write(uint32_t, uint32_t, int32_t) {}
VEXLAN_FAKE void spu_cd_audio_reset(void) {
    vexlan_fake::cd.audio.clear();
    vexlan_fake::cd.audio_resets++;
}
VEXLAN_FAKE int spu_cd_audio_push(const int16_t* frames, int count) {
    if (!frames || count < 1) return 0;
    vexlan_fake::cd.audio.insert(vexlan_fake::cd.audio.end(), frames, frames + 2 * count);
    return count;
}
}
