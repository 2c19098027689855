// A state load under a hardware renderer, as the frontend performs it: picture A drawn through the GPU core and
// saved with the whole machine, picture B drawn over it (its triangle left batched on the GPU side), then the state
// loaded.
#ifndef VEXLAN_TESTS_RENDER_STATE_LOAD_SCENARIO_H
#define VEXLAN_TESTS_RENDER_STATE_LOAD_SCENARIO_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "runtime/mod_memory.h"
#include "runtime/psx_cycle_scale.h"
#include "runtime/snapshot/boot_state.h"
#include "tests/guest/gpu_draw/gpu_draw_cmds.h"

namespace vexlan_test {

// A red (A) or blue (B) 320 x 240 display with a triangle of another colour at a different place.
inline void draw_state_load_picture(bool a) {
    const uint32_t words[] = {a ? 0x020000F8u : 0x02F80000u, 0, 240u << 16 | 320u, a ? 0x2000F800u : 0x20F8F8F8u,
                              20u << 16 | 30u, 200u << 16 | 60u, a ? (120u << 16 | 280u) : (40u << 16 | 300u)};
    for (uint32_t word : words) gpu_write_gp0(word);
}

// Runs the scenario on `table`; returns A's VRAM words as saved. Afterwards CPU VRAM and the renderer hold what the
// load left.
inline std::vector<uint16_t> save_draw_load(const gpu_backend_ops* table, int kind) {
    CPUState cpu{};
    cpu.load_delay_reg = 32;
    psx_guest_cycle_scale_set(1);
    psx_mod_memory_begin_session(1);
    gr_set_backend_ops(table, kind);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gr_restage_after_state_load();  // the GPU images start from the fresh GPU's cleared VRAM
    for (uint32_t word : gpu_draw_setup_gp1) gpu_write_gp1(word);
    for (uint32_t word : gpu_draw_setup_gp0) gpu_write_gp0(word);
    draw_state_load_picture(true);
    uint8_t* data = nullptr;
    size_t length = 0;
    EXPECT_EQ(boot_state_save_buffer(&cpu, 1, 2, &data, &length), 1);
    std::vector<uint16_t> a(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    draw_state_load_picture(false);
    EXPECT_EQ(boot_state_load_buffer_quiet(data, length, 1, 2, &cpu), 1);
    std::free(data);
    return a;
}

// Words of `out` that differ from `want`, with the first one described.
inline int count_differing_words(const std::vector<uint16_t>& out, const std::vector<uint16_t>& want,
                                 std::string* first) {
    int differ = 0;
    for (size_t i = 0; i < out.size() && i < want.size(); i++)
        if (out[i] != want[i] && !differ++)
            *first = std::to_string(i % 1024) + "," + std::to_string(i / 1024) + ": " + std::to_string(out[i]) +
                     " want " + std::to_string(want[i]);
    return differ;
}

}  // namespace vexlan_test

#endif
