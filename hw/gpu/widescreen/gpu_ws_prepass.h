// The widescreen UI prepass: before a GPU DMA linked list executes, it walks the list in guest memory, keeps the
// 2D primitives of the topmost drawing layer (and the panels behind them), groups them into HUD blocks and gives
// each an anchor; every node is fingerprinted so that a list the game changes before it is drawn drops the prepass
// instead of squeezing the wrong primitive. Emulation thread only.
#pragma once
#include <cstdint>

struct WsUiPrepassItem {
    uint32_t key;  // family: texture, palette and 24-line band
    int32_t x, w, y, h;
    int32_t anchor_x;
    uint32_t root;
    uint32_t packet_key;  // the command's first word
    uint16_t rank;
    int32_t y2, h2;
    int32_t x_offset;
    uint8_t opcode, full_area, shared_copy, part;
    int32_t anchor_y;
    uint32_t words;
    uint64_t hash;
};

struct WsUiGroupBox {
    uint32_t key;
    int32_t x, w, y, h;
    int32_t anchor_x;
    uint32_t root;
};

// The prepass item of the executing command (auto-UI squash on, squeeze active, not a 4:3 frame), or null. A
// command whose words differ from its item's empties the prepass.
const WsUiPrepassItem* ws_auto_ui_item();
// One more primitive transformed by its item.
void ws_auto_ui_note_transform();
// Empties the prepass (the switch changed, GPU state restored).
void ws_ui_prepass_clear();
// The render-pass checkpoint: the used part of the prepass with its rank, flags and counters.
void ws_ui_prepass_checkpoint_save();
void ws_ui_prepass_checkpoint_restore();
int32_t ws_auto_ui_squash_enabled();
int32_t ws_auto_ui_in_place_enabled();
int32_t ws_auto_ui_proportional_enabled();

extern "C" {
void gpu_ws_set_auto_ui_squash(int32_t on);
void gpu_ws_set_auto_ui_in_place(int32_t on);
void gpu_ws_set_auto_ui_proportional(int32_t on);
// The prepass and its groups as a JSON fragment (no enclosing braces), cut short when buf runs out; the length.
int psx_ws_ui_groups_json(char* buf, int size);
// Assigns every box its group's anchor X and root (union-find over overlapping, adjacent and same-family boxes).
void ws_ui_group_assign(WsUiGroupBox* boxes, int32_t count, int32_t width, int32_t dense, int32_t in_place);

// The DMA engine's linked-list hooks.
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_set_gp0_linked_list_node(uint32_t address, uint32_t count);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t count);

// Diagnostics: item count, UI rank (-1 none), dense flag, the stale reasons 1..5 and the last stale key.
typedef struct GpuWsPrepassStats {
    int32_t items, nodes, rank, dense;
    uint32_t reject[9];  // opcode, not_axis, degenerate, too_big, cap, rank, stale, backing_panels, enclosed_parts
    uint32_t stale_why[5];
    uint32_t stale_addr;
    uint64_t candidates, transforms;
} GpuWsPrepassStats;
void gpu_ws_get_prepass_stats(GpuWsPrepassStats* out);
}
