#include "host/korvi/korvi_runtime_settings.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilter[] = {"Nearest", "Linear"};
const char* const kFmvFilter[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

enum Limit { kFixed, kWindowScale, kResolutionScale, kStateSlot, kViewModes };

struct Entry {
    int bit;
    const char* key;
    const char* section;
    const char* label;
    int32_t kind, min, max, step;
    Limit limit;
    const char* const* labels;
    size_t count;
    const char* help;
};

// In the order chosen entries are placed.
const Entry kCatalogue[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", KORVI_UI_CHOICE, 0, 2, 1, kFixed, kFullscreen, 3,
     "Choose windowed or fullscreen output."},
    {1, "display.window_scale", "Display", "Window scale", KORVI_UI_RANGE, 1, 8, 1, kWindowScale, nullptr, 0,
     "Resize the window in native-size steps."},
    {2, "display.view_mode", "Display", "View mode", KORVI_UI_CHOICE, 0, 2, 1, kViewModes, nullptr, 0,
     "Native, fixed widescreen, or live window aspect."},
    {3, "display.widescreen_hud", "Display", "Edge HUD", KORVI_UI_TOGGLE, 0, 1, 1, kFixed, nullptr, 0,
     "Anchor status groups to widescreen edges."},
    {19, "display.menu_dim", "Display", "Game dimming", KORVI_UI_RANGE, 0, 100, 10, kFixed, nullptr, 0,
     "How dark the game gets behind a menu."},
    {19, "display.menu_opacity", "Display", "Menu opacity", KORVI_UI_RANGE, 0, 100, 10, kFixed, nullptr, 0,
     "How solid the menus' backgrounds are."},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", KORVI_UI_TOGGLE, 0, 1, 1, kFixed, nullptr, 0,
     "Snap output to whole native-pixel multiples."},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", KORVI_UI_TOGGLE, 0, 1, 1, kFixed, nullptr, 0,
     "Smooth the final game image."},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", KORVI_UI_CHOICE, 0, 1, 1, kFixed, kTextureFilter,
     2, "Choose nearest or linear sampling."},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", KORVI_UI_CHOICE, 0, 3, 1, kFixed, kFmvFilter, 4,
     "Choose how full-motion video is scaled up."},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", KORVI_UI_RANGE, 1, 8, 1, kResolutionScale,
     nullptr, 0, "Set the internal rendering resolution."},
    {8, "graphics.color_correction", "Graphics", "Color correction", KORVI_UI_TOGGLE, 0, 1, 1, kFixed, nullptr, 0,
     "Use display-aware handheld color correction."},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", KORVI_UI_TOGGLE, 0, 1, 1, kFixed, nullptr, 0,
     "Simulate the original LCD response."},
    {10, "audio.enabled", "Audio", "Audio", KORVI_UI_TOGGLE, 0, 1, 1, kFixed, nullptr, 0,
     "Enable or mute game audio output."},
    {11, "audio.volume", "Audio", "Volume", KORVI_UI_RANGE, 0, 100, 5, kFixed, nullptr, 0,
     "Set the in-game mixer volume."},
    {12, "system.resume", "System", "Resume game", KORVI_UI_ACTION, 0, 0, 0, kFixed, nullptr, 0,
     "Close settings and return to the game."},
    {21, "system.state_slot", "System", "State slot", KORVI_UI_RANGE, 1, 10, 1, kStateSlot, nullptr, 0,
     "The slot Save state and Load state use."},
    {13, "system.save_state", "System", "Save state", KORVI_UI_ACTION, 0, 0, 0, kFixed, nullptr, 0,
     "Save the current state."},
    {14, "system.load_state", "System", "Load state", KORVI_UI_ACTION, 0, 0, 0, kFixed, nullptr, 0,
     "Load the current state slot."},
    {20, "system.pause_in_menu", "System", "Pause in menu", KORVI_UI_TOGGLE, 0, 1, 1, kFixed, nullptr, 0,
     "Hold the game while a menu is open."},
    {15, "system.reset", "System", "Reset game", KORVI_UI_ACTION, 0, 0, 0, kFixed, nullptr, 0,
     "Reset the emulated machine."},
    {17, "system.return_to_launcher", "System", "Return to launcher", KORVI_UI_ACTION, 0, 0, 0, kFixed, nullptr, 0,
     "Close the game, open the launcher. Press twice."},
    {18, "system.quit", "System", "Quit game", KORVI_UI_ACTION, 0, 0, 0, kFixed, nullptr, 0,
     "Close the game. Press twice."},
};

const char* confirm_prompt(int bit) {
    return bit == 17 ? "Press again for the launcher" : bit == 18 ? "Press again to quit" : nullptr;
}

bool chosen(uint64_t features, int bit) { return (features >> bit) & 1; }

}  // namespace

extern "C" KorviRuntimeUi* korvi_runtime_ui_create_standard(const KorviRuntimeUiStandardConfig* config) {
    if (!config) return nullptr;
    const uint64_t f = config->features;
    size_t count = 0;
    for (const Entry& e : kCatalogue) count += chosen(f, e.bit);
    const size_t extras = config->extra_items ? config->extra_count : 0;
    count += extras;
    if (count == 0) return nullptr;

    auto* items = static_cast<KorviRuntimeUiItem*>(std::calloc(count, sizeof(KorviRuntimeUiItem)));
    const char** confirm = nullptr;
    const char** mode_labels = nullptr;
    int32_t* mode_values = nullptr;
    bool ok = items != nullptr;
    if (ok && (chosen(f, 17) || chosen(f, 18))) {
        confirm = static_cast<const char**>(std::calloc(count, sizeof(char*)));
        ok = confirm != nullptr;
    }
    size_t modes = 0;
    if (ok && chosen(f, 2)) {
        const char* labels[3] = {config->native_label ? config->native_label : "Native",
                                 config->fixed_label ? config->fixed_label : "16:9 fixed",
                                 config->adaptive_label ? config->adaptive_label : "Adaptive"};
        mode_labels = static_cast<const char**>(std::calloc(3, sizeof(char*)));
        mode_values = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
        ok = mode_labels && mode_values;
        for (int m = 0; ok && m < 3; m++) {
            if (m > 0 && !(config->view_modes & (1u << m))) continue;
            mode_labels[modes] = labels[m];
            mode_values[modes++] = m;
        }
    }
    KorviRuntimeUi* ui = nullptr;
    if (ok) {
        size_t n = 0;
        for (const Entry& e : kCatalogue) {
            if (!chosen(f, e.bit)) continue;
            KorviRuntimeUiItem& it = items[n];
            it.key = e.key;
            it.path = e.section;
            it.label = e.label;
            it.help = e.help;
            it.kind = e.kind;
            it.min = e.min;
            it.max = e.max;
            it.step = e.step;
            it.choice_labels = e.labels;
            it.choice_count = e.count;
            const auto or_default = [](int32_t v, int32_t d) { return v > 0 ? v : d; };
            if (e.limit == kWindowScale) it.max = or_default(config->window_scale_max, 8);
            if (e.limit == kResolutionScale) it.max = or_default(config->resolution_scale_max, 8);
            if (e.limit == kStateSlot) it.max = or_default(config->state_slot_max, 10);
            if (e.limit == kViewModes) {
                it.choice_labels = mode_labels;
                it.choice_values = mode_values;
                it.choice_count = modes;
            }
            if (confirm) confirm[n] = confirm_prompt(e.bit);
            n++;
        }
        for (size_t i = 0; i < extras; i++) items[n++] = config->extra_items[i];
        KorviRuntimeUiConfig c = config->base;
        c.items = items;
        c.item_count = n;
        ui = korvi_runtime_ui_create(&c);
    }
    if (!ui) {
        std::free(items);
        std::free(confirm);
        std::free(mode_labels);
        std::free(mode_values);
        return nullptr;
    }
    ui->owned_items = items;
    ui->owned_choice_labels = mode_labels;
    ui->owned_choice_values = mode_values;
    ui->confirm_texts = confirm;
    return ui;
}
