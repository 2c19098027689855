// Mouse steering that a title plugin offers: a click on the game window captures the mouse, its motion goes to the
// plugin as events, and the plugin turns it into stick values of player 1's pad; an optional hold control (right
// button or Left Alt) gives the plugin a second mode while held. LocalMousePolicy holds the rules of when the mouse
// may be captured, when it must be let go and which events are stale; it knows nothing of SDL. The host's three
// callbacks carry out capture, the suppression of a control's pad binding and the player's notices.
#pragma once
#include <cstdint>

extern "C" {
// One event for the plugin (32 bytes). Kinds: 0 released (also on every reset and refusal), 1 captured, 2 motion,
// 3 hold began, 4 hold ended. time_ns is 0 when there is none.
typedef struct DOZUreMouseEvent {
    uint32_t size;
    uint32_t kind;
    uint64_t time_ns;
    double dx, dy;
} DOZUreMouseEvent;

// The stick values the plugin fills when the pad is sampled (16 bytes; prefilled 16, 0, 128, 128).
typedef struct DOZUreMouseSample {
    uint32_t size;
    uint32_t valid;
    uint32_t x, y;
} DOZUreMouseSample;

// The plugin's policy record (32 bytes); all three callbacks are required. hold_mode: 0 none, 1 right button, 2 Left
// Alt. active receives player 1's button word (active low) and says whether the mouse may act in the game's state.
typedef struct DOZUreMousePolicy {
    uint32_t struct_size;
    uint32_t hold_mode;
    int (*active)(uint32_t pad_buttons);
    void (*event)(const DOZUreMouseEvent* event);
    void (*sample)(uint64_t time_ns, DOZUreMouseSample* sample);
} DOZUreMousePolicy;

// The plugin's calls: 1 done, 0 refused (a second policy, a malformed record, or a flag above 1).
int psx_mod_set_local_mouse_policy(const DOZUreMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(uint32_t on);
int psx_mod_set_local_mouse_capture_across_transitions(uint32_t on);
}

namespace psx {

// Controls the policy reacts to: mouse buttons 1 to 5 (left, middle, right, two side buttons), Escape, Left Alt.
enum MouseControl : uint32_t {
    kMouseLeft = 1,
    kMouseMiddle = 2,
    kMouseRight = 3,
    kMouseX1 = 4,
    kMouseX2 = 5,
    kMouseEscape = 6,
    kMouseLeftAlt = 7,
};

// What the host knows at an update: player 1's buttons (active low; 0xFFFF before the first pad sample), whether
// the frontend allows the mouse now, whether the game window has focus and is shown, player 1's pad state, and
// whether the hold control is also bound to one of player 1's buttons.
struct LocalMouseHost {
    uint32_t buttons = 0xFFFF;
    uint8_t enabled = 0, focused = 0, pad_valid = 0, analog = 0, stick_moved = 0, start_held = 0, hold_bound = 0;
};

class LocalMousePolicy {
public:
    struct HostCallbacks {
        void* user;
        bool (*capture)(void* user, bool on);  // relative mouse mode on or off; whether it took
        void (*suppress)(void* user, uint32_t control);
        void (*notice)(void* user, const char* text);
    };
    static constexpr uint64_t kStaleNs = 250000000;  // 250 ms

    explicit LocalMousePolicy(const HostCallbacks& host) : host_cb_(host) {}

    bool install(const DOZUreMousePolicy* policy);
    void clear();
    bool persistent_capture(bool on);
    bool capture_across_transitions(bool on);
    void reset();
    // Before every event and sample: the host's state at time now (ns).
    void update(uint64_t now, const LocalMouseHost& host);
    // A control pressed or released at event time t; true when the input is consumed (the game must not see it).
    bool control(uint64_t t, uint64_t now, uint32_t control, bool pressed, bool repeat);
    // The left button's real state, for a release missed while the window got no events.
    void sync_left(uint64_t now, bool left_down);
    void motion(uint64_t t, uint64_t now, double dx, double dy);
    // When the pad is sampled: the plugin's stick values replace x and y when it gives valid ones.
    void sample(uint64_t now, uint8_t* x, uint8_t* y);
    bool valid_time(uint64_t t, uint64_t now);
    uint32_t hold_control() const;
    bool allowed() const;          // the gate
    bool capture_allowed() const;  // the gate without Start and the plugin's active test
    void dispatch(uint32_t kind, uint64_t t, double dx, double dy);

    bool installed() const { return policy_.event != nullptr; }
    bool captured() const { return captured_; }
    bool suspended() const { return suspended_; }
    bool hold_active() const { return hold_active_; }

private:
    void release();
    void suspend_capture();
    bool timely(uint64_t t, uint64_t now) const;
    bool left_release_consumed(uint64_t t, uint64_t now);

    HostCallbacks host_cb_;
    DOZUreMousePolicy policy_{};
    LocalMouseHost host_{};
    uint64_t last_update_ = 0, last_event_ = 0, epoch_ = 0;
    bool host_seen_ = false, has_last_event_ = false, captured_ = false, hold_down_ = false, hold_latched_ = false;
    bool left_down_ = false, click_consumed_ = false, hold_active_ = false, bound_notice_shown_ = false;
    bool capture_fail_notice_shown_ = false, persistent_ = false, across_transitions_ = false, suspended_ = false;
};

}  // namespace psx
