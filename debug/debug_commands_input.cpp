// Commands that play the game: hold or tap pad words on port 1 or 2, play a scripted route of pad words frame by
// frame, report both pads, and push a host pause. The server only stores overrides; the frontend reads them once per
// guest frame (debug_server_get_input_override and its port-2 twin) and drives the pads with them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "host/host_pause.h"
#include "hw/sio/sio.h"

namespace {

constexpr uint32_t kRouteSteps = 4096;

struct RouteStep {
    uint32_t frames;
    uint16_t buttons;
};

struct InputState {
    int port1 = -1, port1_frames = 0;
    int port2 = -1, port2_frames = 0;
    int pad_type = -1;
    int connected[2] = {-1, -1};
    int axes_on = 0;
    uint8_t axes[4] = {128, 128, 128, 128};
    int triggers_on = 0;
    uint8_t lt = 0, rt = 0;
    int host_layer = 0;
    uint16_t host_buttons = 0xFFFF;
    uint8_t host_axes[4] = {128, 128, 128, 128};
    uint8_t host_lt = 0, host_rt = 0;
    RouteStep route[kRouteSteps] = {};
    uint32_t route_steps = 0;
    int route_active = 0, route_waiting = 0;
    uint32_t route_port = 1, route_index = 0, route_remaining = 0;
    uint64_t route_start = 0;
    int pauses_held = 0;  // host pauses pushed by host_pause and not yet ended by it
};
InputState s_in;

// Pad words follow the address convention: hexadecimal in quotes (0xFFBF or FFBF), decimal when bare.
constexpr const char* kBadWord = "buttons must be a pad word: hexadecimal in quotes or a decimal number";

const char* truth(int v) { return v ? "true" : "false"; }
uint8_t axis(int v) { return v < 0 ? 128 : uint8_t(v > 255 ? 255 : v); }
uint8_t trigger(int v) { return v < 0 ? 0 : uint8_t(v > 255 ? 255 : v); }

// The route's word for port p this frame, advancing it; -2 when the route does not drive p.
int route_word(uint32_t p) {
    if (!s_in.route_active || s_in.route_port != p || s_in.route_index >= s_in.route_steps || s_in.route_waiting ||
        s_frame_count < s_in.route_start)
        return -2;
    const int word = s_in.route[s_in.route_index].buttons;
    if (s_in.route_remaining && --s_in.route_remaining == 0) {
        if (++s_in.route_index < s_in.route_steps) s_in.route_remaining = s_in.route[s_in.route_index].frames;
        else s_in.route_active = 0;
    }
    return word;
}

int plain_word(int& word, int& frames) {
    const int value = word;
    if (value < 0) return value;
    if (frames > 0 && --frames == 0) word = -1;
    return value;
}

void route_stop() {
    s_in.route_active = s_in.route_waiting = 0;
    s_in.route_remaining = 0;
}

void clear_port1() {
    s_in.port1 = -1;
    s_in.port1_frames = 0;
    s_in.axes_on = 0;
    s_in.pad_type = -1;
    s_in.connected[0] = -1;
    for (uint8_t& a : s_in.axes) a = 128;
    s_in.host_layer = 0;
    s_in.host_buttons = 0xFFFF;
    for (uint8_t& a : s_in.host_axes) a = 128;
    s_in.host_lt = s_in.host_rt = 0;
}

void clear_port2() {
    s_in.connected[1] = -1;
    s_in.port2 = -1;
    s_in.port2_frames = 0;
}

void set_axes(const char* request) {
    const char* keys[4] = {"lx", "ly", "rx", "ry"};
    int values[4];
    s_in.axes_on = 0;
    for (int i = 0; i < 4; i++) {
        values[i] = json_get_int(request, keys[i], -1);
        if (values[i] >= 0) s_in.axes_on = 1;
    }
    if (s_in.axes_on)
        for (int i = 0; i < 4; i++) s_in.axes[i] = axis(values[i]);
}

void cmd_set_input(int id, const char* request) {
    const int connected = json_get_int(request, "connected", -1);
    if (connected < -1 || connected > 1) return debug_reply_error(id, "connected must be -1 (automatic), 0, or 1");
    uint32_t buttons = 0;
    const DebugArg read = debug_word_arg(request, "buttons", &buttons);
    if (read == kArgBad) return debug_reply_error(id, kBadWord);
    const bool has_buttons = read == kArgOk;
    char layer[16];
    if (json_get_str(request, "layer", layer, sizeof layer) && !std::strcmp(layer, "host")) {
        s_in.host_buttons = has_buttons ? uint16_t(buttons) : 0xFFFF;
        const char* keys[4] = {"lx", "ly", "rx", "ry"};
        for (int i = 0; i < 4; i++) s_in.host_axes[i] = axis(json_get_int(request, keys[i], -1));
        s_in.host_lt = trigger(json_get_int(request, "lt", -1));
        s_in.host_rt = trigger(json_get_int(request, "rt", -1));
        s_in.host_layer = 1;
        return debug_reply_ok(id);
    }
    if (!has_buttons) return debug_reply_error(id, "missing buttons");
    const int pad_type = json_get_int(request, "pad_type", -1);
    if (pad_type < -1 || pad_type > 2) return debug_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
    if (json_get_int(request, "port", 1) == 2) {
        s_in.connected[1] = connected;
        s_in.port2 = int(buttons & 0xFFFF);
        s_in.port2_frames = 0;
        return debug_reply_ok(id);
    }
    s_in.pad_type = pad_type;
    s_in.connected[0] = connected;
    s_in.port1 = int(buttons);  // "FFFFFFFF" has bit 31 set: no override
    s_in.port1_frames = 0;
    set_axes(request);
    const int lt = json_get_int(request, "lt", -1), rt = json_get_int(request, "rt", -1);
    s_in.triggers_on = lt >= 0 || rt >= 0;
    if (s_in.triggers_on) {
        s_in.lt = trigger(lt);
        s_in.rt = trigger(rt);
    }
    debug_reply_ok(id);
}

void cmd_press(int id, const char* request) {
    const int connected = json_get_int(request, "connected", -1);
    if (connected < -1 || connected > 1) return debug_reply_error(id, "connected must be -1 (automatic), 0, or 1");
    uint32_t word = 0;
    const DebugArg read = debug_word_arg(request, "buttons", &word);
    if (read == kArgAbsent) return debug_reply_error(id, "missing buttons");
    if (read == kArgBad) return debug_reply_error(id, kBadWord);
    if (word > 0xFFFF) return debug_reply_error(id, "buttons must be a 16-bit pad word");
    const int buttons = int(word);
    const int pad_type = json_get_int(request, "pad_type", -1);
    if (pad_type < -1 || pad_type > 2) return debug_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
    const int frames = json_get_int(request, "frames", 2);
    if (json_get_int(request, "port", 1) == 2) {
        s_in.connected[1] = connected;
        s_in.port2 = buttons & 0xFFFF;
        s_in.port2_frames = frames;
        return debug_reply_ok(id);
    }
    s_in.pad_type = pad_type;
    s_in.connected[0] = connected;
    s_in.port1 = buttons;
    s_in.port1_frames = frames;
    set_axes(request);
    debug_reply_ok(id);
}

void cmd_clear_input(int id, const char* request) {
    const int port = json_get_int(request, "port", 0);
    if (port == 0) {
        route_stop();
        clear_port2();
        clear_port1();
        return debug_reply_ok(id);
    }
    if (uint32_t(port) == s_in.route_port) route_stop();
    if (port == 2) clear_port2();
    else clear_port1();
    debug_reply_ok(id);
}

void pad_slot(char* out, size_t size, int slot) {
    uint8_t sticks[4] = {}, negcon[3] = {};
    sio_get_pad_sticks(slot, sticks);
    sio_get_pad_negcon(slot, negcon);
    const int analog = sio_get_pad_analog(slot);
    std::snprintf(out, size,
                  "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                  "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                  unsigned(sio_get_pad_buttons_slot(slot)) & 0xFFFF, truth(sio_get_pad_connected(slot)), truth(analog),
                  analog, sticks[0], sticks[1], sticks[2], sticks[3], negcon[0], negcon[1], negcon[2],
                  truth(sio_get_pad_mode_locked(slot)));
}

void cmd_pad_status(int id, const char*) {
    char slot0[256], slot1[256];
    pad_slot(slot0, sizeof slot0, 0);
    pad_slot(slot1, sizeof slot1, 1);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
        "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
        "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],"
        "\"host_lt\":%u,\"host_rt\":%u}\n",
        id, unsigned(sio_get_pad_buttons_slot(0)) & 0xFFFF, slot0, slot1, s_in.port1, s_in.port1_frames,
        s_in.pad_type, s_in.port2, s_in.port2_frames, s_in.axes[0], s_in.axes[1], s_in.axes[2], s_in.axes[3],
        truth(s_in.axes_on), truth(s_in.host_layer), s_in.host_buttons, s_in.host_axes[0], s_in.host_axes[1],
        s_in.host_axes[2], s_in.host_axes[3], s_in.host_lt, s_in.host_rt);
}

void cmd_input_route_clear(int id, const char*) {
    route_stop();
    s_in.route_steps = s_in.route_index = 0;
    debug_reply_ok(id);
}

void cmd_input_route_append(int id, const char* request) {
    if (s_in.route_active) return debug_reply_error(id, "input route is active");
    const int frames = json_get_int(request, "frames", -1);
    if (frames <= 0) return debug_reply_error(id, "frames must be positive");
    uint32_t buttons = 0;
    if (debug_word_arg(request, "buttons", &buttons) != kArgOk || buttons > 0xFFFF)
        return debug_reply_error(id, "buttons must be a 16-bit pad word");
    if (s_in.route_steps >= kRouteSteps) return debug_reply_error(id, "input route is full");
    s_in.route[s_in.route_steps++] = {uint32_t(frames), uint16_t(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_in.route_steps);
}

void cmd_input_route_start(int id, const char* request) {
    if (!s_in.route_steps) return debug_reply_error(id, "input route is empty");
    const int port = json_get_int(request, "port", 1);
    if (port != 1 && port != 2) return debug_reply_error(id, "port must be 1 or 2");
    const int at_frame = json_get_int(request, "at_frame", 0), after_load = json_get_int(request, "after_load", 0);
    if ((after_load != 0 && after_load != 1) || (after_load == 1 && at_frame > 0))
        return debug_reply_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
    s_in.route_port = uint32_t(port);
    if (port == 2) {
        s_in.port2 = -1;
        s_in.port2_frames = 0;
    } else {
        s_in.port1 = -1;
        s_in.port1_frames = 0;
        s_in.axes_on = 0;
        s_in.pad_type = -1;
    }
    s_in.connected[port - 1] = -1;
    s_in.route_index = 0;
    s_in.route_remaining = s_in.route[0].frames;
    s_in.route_waiting = after_load;
    s_in.route_start = at_frame > 0 && uint64_t(at_frame) > s_frame_count ? uint64_t(at_frame) : 0;
    s_in.route_active = 1;
    const uint64_t shown = s_in.route_start ? s_in.route_start : s_in.route_waiting ? 0 : s_frame_count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,"
                          "\"start_frame\":%llu}\n",
                          id, s_in.route_steps, s_in.route_port, truth(s_in.route_waiting), (unsigned long long)shown);
}

void cmd_input_route_stop(int id, const char*) {
    route_stop();
    debug_reply_ok(id);
}

void cmd_input_route_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,"
                          "\"index\":%u,\"remaining\":%u}\n",
                          id, truth(s_in.route_active), s_in.route_steps, s_in.route_port, truth(s_in.route_waiting),
                          s_in.route_index, s_in.route_remaining);
}

// Ends only pauses a tool made: the player's own (a menu) stays until the player ends it.
void cmd_host_pause(int id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    if (on != 0 && on != 1) return debug_reply_error(id, "on must be 0 or 1");
    if (on == 1) {
        if (!psx_host_pause_push("debug")) return debug_reply_error(id, "the host refused the pause");
        s_in.pauses_held++;
    } else {
        if (s_in.pauses_held == 0 || !psx_host_pause_depth()) {
            s_in.pauses_held = 0;
            return debug_reply_error(id, "no pause of the debug server to end");
        }
        psx_host_pause_pop();
        s_in.pauses_held--;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"depth\":%d}", id, psx_host_pause_depth());
}

// The debug tool keys need tools this build does not have: every key answers "unavailable".
void cmd_debug_key(int id, const char* request) {
    const int key = json_get_int(request, "key", -1);
    const bool known = (key >= 0 && key <= 9) || (key >= 110 && key <= 112);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"state\":\"%s\"}", id,
                          known ? "unavailable (debug tools not built)" : "");
}

}  // namespace

void debug_input_apply_initial_pad_type(void) {
    const char* env = std::getenv("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!env || !env[0]) return;
    char* end = nullptr;
    const long type = std::strtol(env, &end, 0);
    if (*end || type < 0 || type > 2) {
        std::fprintf(stderr, "vexlan: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", env);
        return;
    }
    s_in.pad_type = int(type);
    s_in.port1 = 0xFFFF;
    s_in.port1_frames = 0;
    s_in.axes_on = 1;
    for (uint8_t& a : s_in.axes) a = 128;
    std::printf("vexlan: debug cold-boot pad type=%ld\n", type);
}

void debug_input_route_release_on_load(void) {
    if (!s_in.route_active || !s_in.route_waiting || !s_in.route_steps) return;
    s_in.route_waiting = 0;
    s_in.route_index = 0;
    s_in.route_remaining = s_in.route[0].frames;
    s_in.route_start = 0;
}

extern "C" {

int debug_server_get_input_override(void) {
    const int routed = route_word(1);
    return routed != -2 ? routed : plain_word(s_in.port1, s_in.port1_frames);
}

int debug_server_get_input_override_port2(void) {
    const int routed = route_word(2);
    return routed != -2 ? routed : plain_word(s_in.port2, s_in.port2_frames);
}

int debug_server_input_override_active(void) {
    if (s_in.port1 >= 0 || s_in.axes_on || s_in.host_layer) return 1;
    return s_in.route_active && s_in.route_port == 1 ? 1 : 0;
}

int debug_server_get_axis_override(uint32_t* axes) {
    if (!s_in.axes_on) return 0;
    if (axes)
        *axes = uint32_t(s_in.axes[0]) | uint32_t(s_in.axes[1]) << 8 | uint32_t(s_in.axes[2]) << 16 |
                uint32_t(s_in.axes[3]) << 24;
    return 1;
}

int debug_server_get_trigger_override(int* lt, int* rt) {
    if (!s_in.triggers_on) return 0;
    if (lt) *lt = s_in.lt;
    if (rt) *rt = s_in.rt;
    return 1;
}

int debug_server_get_host_pad(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt) {
    if (!s_in.host_layer) return 0;
    if (buttons) *buttons = s_in.host_buttons;
    if (axes)
        *axes = uint32_t(s_in.host_axes[0]) | uint32_t(s_in.host_axes[1]) << 8 | uint32_t(s_in.host_axes[2]) << 16 |
                uint32_t(s_in.host_axes[3]) << 24;
    if (lt) *lt = s_in.host_lt;
    if (rt) *rt = s_in.host_rt;
    return 1;
}

int debug_server_get_pad_type_override(void) { return s_in.pad_type; }

int debug_server_get_pad_connected_override(int index) {
    return index == 0 || index == 1 ? s_in.connected[index] : -1;
}

}  // extern "C"

const DebugCommand g_debug_input_commands[] = {
    {"debug_key", cmd_debug_key},
    {"host_pause", cmd_host_pause},
    {"set_input", cmd_set_input},
    {"press", cmd_press},
    {"pad_status", cmd_pad_status},
    {"clear_input", cmd_clear_input},
    {"input_route_clear", cmd_input_route_clear},
    {"input_route_append", cmd_input_route_append},
    {"input_route_start", cmd_input_route_start},
    {"input_route_stop", cmd_input_route_stop},
    {"input_route_status", cmd_input_route_status},
    {nullptr, nullptr},
};
