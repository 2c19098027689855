// The launcher window on SDL2: a window with SDL's 2-D renderer (accelerated when there is a display, software on
// the dummy video driver), SDL events translated into ImGui's input, and ImGui's triangle lists drawn with
// SDL_RenderGeometryRaw.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/sdl/psx_sdl.h"
#include "launcher/launcher_platform.h"

namespace {

bool s_quit_sdl = true;
Uint64 s_last_counter;
// RAZ_FORCE_DISPLAY_SCALE ("2"): the window stands for a display of that many pixels per UI unit, where the window
// system itself (X11) reports none. SDL's window coordinates are then pixels; the launcher keeps UI units.
int s_forced_scale = 1;

int forced_scale() {
    const char* v = std::getenv("RAZ_FORCE_DISPLAY_SCALE");
    const int scale = v ? std::atoi(v) : 1;
    return scale >= 1 && scale <= 4 ? scale : 1;
}

SDL_Window* window_of(LauncherPlatform* p) { return static_cast<SDL_Window*>(p->window); }
SDL_Renderer* renderer_of(LauncherPlatform* p) { return static_cast<SDL_Renderer*>(p->renderer); }

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

int imgui_button(Uint8 sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

void update_modifiers(ImGuiIO& io) {
    const SDL_Keymod mod = SDL_GetModState();
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
}

// The usable desktop area: RAZ_FORCE_USABLE_BOUNDS ("WxH") when it parses, else the primary display's usable bounds.
bool usable_area(int* uw, int* uh, int* ux, int* uy) {
    *ux = *uy = 0;
    if (const char* forced = std::getenv("RAZ_FORCE_USABLE_BOUNDS")) {
        int w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(forced, "%dx%d%c", &w, &h, &tail) == 2 && w > 0 && h > 0) {
            *uw = w, *uh = h;
            return true;
        }
    }
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) == 0 && r.w > 0 && r.h > 0) {
        *uw = r.w, *uh = r.h, *ux = r.x, *uy = r.y;
        return true;
    }
    return false;
}

}  // namespace

void launcher_platform_fit_size(int32_t width, int32_t height, int32_t usable_w, int32_t usable_h, int32_t* out_w,
                                int32_t* out_h) {
    *out_w = width, *out_h = height;
    if (width < 1 || height < 1) return;
    const int32_t uw = usable_w - 64, uh = usable_h - 64;
    if (uw <= 0 || uh <= 0 || (width <= uw && height <= uh)) return;
    // The proportional shrink in exact integer arithmetic, so 1280 x 800 into 736 x 536 is 736 x 460, not 459.
    const int64_t w = width, h = height;
    const bool width_limits = int64_t(uw) * h <= int64_t(uh) * w;
    const int32_t fw = width_limits ? uw : int32_t(w * uh / h);
    const int32_t fh = width_limits ? int32_t(h * uw / w) : uh;
    if (fw <= 819 && uw > 819) *out_w = 820;
    else *out_w = std::min(uw, fw) > 0 ? std::min(uw, fw) : width;
    if (uh > 599 && fh <= 599) *out_h = 600;
    else *out_h = std::min(uh, fh) > 0 ? std::min(uh, fh) : height;
}

void launcher_platform_set_quit_sdl(bool quit) { s_quit_sdl = quit; }

bool launcher_platform_usable_area(int32_t* width, int32_t* height) {
    int uw = 0, uh = 0, ux = 0, uy = 0;
    if (!usable_area(&uw, &uh, &ux, &uy)) return false;
    *width = uw;
    *height = uh;
    return true;
}

bool launcher_platform_open(LauncherPlatform* p, const char* title, int32_t width, int32_t height) {
    std::memset(p, 0, sizeof *p);
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            SDL_Log("launcher: SDL video could not start: %s", SDL_GetError());
            return false;
        }
        p->owns_sdl_video = true;
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (env_on("RAZ_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;
    // A remembered or default size larger than the desktop would cut off the header and the Play button: the
    // window is fitted to the usable area first and centred in it.
    int uw = 0, uh = 0, ux = 0, uy = 0;
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (width >= 1 && height >= 1 && usable_area(&uw, &uh, &ux, &uy)) {
        launcher_platform_fit_size(width, height, uw, uh, &width, &height);
        x = ux + std::max(0, (uw - width) / 2);
        y = uy + std::max(0, (uh - height) / 2);
    }
    s_forced_scale = forced_scale();
    SDL_Window* window = SDL_CreateWindow(title ? title : "Launcher", x, y, width * s_forced_scale,
                                          height * s_forced_scale, flags);
    if (!window) {
        SDL_Log("launcher: window could not open: %s", SDL_GetError());
        if (p->owns_sdl_video && s_quit_sdl) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        SDL_Log("launcher: no renderer for the window: %s", SDL_GetError());
        SDL_DestroyWindow(window);
        if (p->owns_sdl_video && s_quit_sdl) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    p->window = window;
    p->renderer = renderer;
    p->window_id = SDL_GetWindowID(window);
    SDL_StartTextInput();
    launcher_platform_refresh_metrics(p);
    return true;
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
    if (p) psx_set_window_icon_file(p->window, path);
}

void launcher_platform_close(LauncherPlatform* p) {
    if (p->renderer) SDL_DestroyRenderer(renderer_of(p));
    if (p->window) SDL_DestroyWindow(window_of(p));
    p->renderer = p->window = nullptr;
    if (p->owns_sdl_video && s_quit_sdl) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    p->owns_sdl_video = false;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p->window) return;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_of(p), &w, &h);
    if (SDL_GetRendererOutputSize(renderer_of(p), &pw, &ph) != 0) pw = w, ph = h;
    p->logical_w = w / s_forced_scale;
    p->logical_h = h / s_forced_scale;
    p->pixel_w = pw;
    p->pixel_h = ph;
    p->display_scale = p->logical_w > 0 ? float(pw) / float(p->logical_w) : 1.0f;
}

bool launcher_platform_set_size(LauncherPlatform* p, int32_t width, int32_t height) {
    if (!p->window || width <= 0 || height <= 0) return false;
    SDL_SetWindowSize(window_of(p), width * s_forced_scale, height * s_forced_scale);
    launcher_platform_refresh_metrics(p);
    return true;
}

void launcher_platform_imgui_init(LauncherPlatform* p) {
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "vexlan_sdl2";
    io.BackendRendererName = "vexlan_sdl_renderer";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    const struct {
        ImGuiKey key;
        SDL_Scancode code;
    } keys[] = {{ImGuiKey_Tab, SDL_SCANCODE_TAB},         {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
                {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
                {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},   {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
                {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
                {ImGuiKey_End, SDL_SCANCODE_END},          {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
                {ImGuiKey_Delete, SDL_SCANCODE_DELETE},    {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
                {ImGuiKey_Space, SDL_SCANCODE_SPACE},      {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
                {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},    {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
                {ImGuiKey_A, SDL_SCANCODE_A},              {ImGuiKey_C, SDL_SCANCODE_C},
                {ImGuiKey_V, SDL_SCANCODE_V},              {ImGuiKey_X, SDL_SCANCODE_X},
                {ImGuiKey_Y, SDL_SCANCODE_Y},              {ImGuiKey_Z, SDL_SCANCODE_Z}};
    for (const auto& k : keys) io.KeyMap[k.key] = k.code;
    launcher_platform_fonts_upload(p);
    s_last_counter = SDL_GetPerformanceCounter();
}

void launcher_platform_fonts_upload(LauncherPlatform* p) {
    ImGuiIO& io = ImGui::GetIO();
    if (p->font_texture) SDL_DestroyTexture(static_cast<SDL_Texture*>(p->font_texture));
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    SDL_Texture* texture =
        SDL_CreateTexture(renderer_of(p), SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
    if (texture) {
        SDL_UpdateTexture(texture, nullptr, pixels, width * 4);
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    }
    p->font_texture = texture;
    io.Fonts->SetTexID(texture);
}

void launcher_platform_imgui_shutdown(LauncherPlatform* p) {
    if (p->font_texture) SDL_DestroyTexture(static_cast<SDL_Texture*>(p->font_texture));
    p->font_texture = nullptr;
    ImGui::GetIO().Fonts->SetTexID(nullptr);
}

void launcher_platform_pump_events(LauncherPlatform* p, int32_t timeout_ms) {
    ImGuiIO& io = ImGui::GetIO();
    bool button_changed[5] = {};
    bool pad_button_changed[SDL_CONTROLLER_BUTTON_MAX] = {};
    static bool key_changed[512];
    std::memset(key_changed, 0, sizeof key_changed);
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0)
        SDL_WaitEventTimeout(nullptr, timeout_ms);
    for (;;) {
        SDL_Event e;
        SDL_PumpEvents();
        if (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) break;
        if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
            const int b = imgui_button(e.button.button);
            // The second change of one button waits for the next frame, so ImGui sees the press.
            if (b >= 0 && button_changed[b]) break;
            if (b >= 0) button_changed[b] = true;
        }
        if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP) {
            const int b = e.cbutton.button;
            if (b < SDL_CONTROLLER_BUTTON_MAX && pad_button_changed[b]) break;
            if (b < SDL_CONTROLLER_BUTTON_MAX) pad_button_changed[b] = true;
        }
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            const int code = e.key.keysym.scancode;
            if (code >= 0 && code < 512 && key_changed[code]) break;
            if (code >= 0 && code < 512) key_changed[code] = true;
        }
        SDL_PollEvent(&e);
        if (e.type != SDL_QUIT && e.type != SDL_WINDOWEVENT && p->event_filter &&
            p->event_filter(p->event_filter_user, &e))
            continue;
        switch (e.type) {
        case SDL_QUIT: p->quit = true; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) p->quit = true;
            if (e.window.event == SDL_WINDOWEVENT_LEAVE) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            break;
        case SDL_MOUSEMOTION: io.MousePos = ImVec2(float(e.motion.x) / s_forced_scale, float(e.motion.y) / s_forced_scale); break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const int b = imgui_button(e.button.button);
            io.MousePos = ImVec2(float(e.button.x) / s_forced_scale, float(e.button.y) / s_forced_scale);
            if (b >= 0) io.MouseDown[b] = e.type == SDL_MOUSEBUTTONDOWN;
            break;
        }
        case SDL_MOUSEWHEEL:
            io.MouseWheel += float(e.wheel.y);
            io.MouseWheelH += float(e.wheel.x);
            break;
        case SDL_TEXTINPUT: io.AddInputCharactersUTF8(e.text.text); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (e.key.keysym.scancode < 512) io.KeysDown[e.key.keysym.scancode] = e.type == SDL_KEYDOWN;
            update_modifiers(io);
            break;
        default: break;
        }
    }
}

void launcher_platform_new_frame(LauncherPlatform* p) {
    ImGuiIO& io = ImGui::GetIO();
    launcher_platform_refresh_metrics(p);
    io.DisplaySize = ImVec2(float(p->logical_w), float(p->logical_h));
    io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
    const Uint64 now = SDL_GetPerformanceCounter();
    const double dt = double(now - s_last_counter) / double(SDL_GetPerformanceFrequency());
    io.DeltaTime = dt > 0.0 ? float(dt) : 1.0f / 60.0f;
    s_last_counter = now;
}

void launcher_platform_render(LauncherPlatform* p, ImDrawData* dd, uint32_t clear_rgb) {
    SDL_Renderer* r = renderer_of(p);
    if (!r) return;
    SDL_RenderSetScale(r, p->display_scale, p->display_scale);
    SDL_SetRenderDrawColor(r, Uint8(clear_rgb >> 16), Uint8(clear_rgb >> 8), Uint8(clear_rgb), 255);
    SDL_RenderClear(r);
    if (!dd) return;
    for (int n = 0; n < dd->CmdListsCount; n++) {
        const ImDrawList* list = dd->CmdLists[n];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        for (int c = 0; c < list->CmdBuffer.Size; c++) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback) {
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
                continue;
            }
            const ImVec2 clip_min(cmd.ClipRect.x - dd->DisplayPos.x, cmd.ClipRect.y - dd->DisplayPos.y);
            const ImVec2 clip_max(cmd.ClipRect.z - dd->DisplayPos.x, cmd.ClipRect.w - dd->DisplayPos.y);
            if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) continue;
            const SDL_Rect clip = {int(clip_min.x), int(clip_min.y), int(clip_max.x - clip_min.x),
                                   int(clip_max.y - clip_min.y)};
            SDL_RenderSetClipRect(r, &clip);
            const ImDrawVert* v = vertices + cmd.VtxOffset;
            const int stride = int(sizeof(ImDrawVert));
            SDL_RenderGeometryRaw(r, static_cast<SDL_Texture*>(cmd.GetTexID()), &v->pos.x, stride,
                                  reinterpret_cast<const SDL_Color*>(&v->col), stride, &v->uv.x, stride,
                                  list->VtxBuffer.Size - int(cmd.VtxOffset), indices + cmd.IdxOffset,
                                  int(cmd.ElemCount), int(sizeof(ImDrawIdx)));
        }
    }
    SDL_RenderSetClipRect(r, nullptr);
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p->renderer) SDL_RenderPresent(renderer_of(p));
}

void launcher_platform_inject_click(LauncherPlatform* p, int32_t x, int32_t y) {
    x *= s_forced_scale;
    y *= s_forced_scale;
    SDL_WarpMouseInWindow(window_of(p), x, y);
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = p->window_id;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    for (const Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
        std::memset(&e, 0, sizeof e);
        e.type = type;
        e.button.windowID = p->window_id;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
}

bool launcher_platform_inject_key(LauncherPlatform* p, const char* name) {
    const SDL_Keycode key = !std::strcmp(name, "escape") ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) return false;
    for (const Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = type;
        e.key.windowID = p->window_id;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        SDL_PushEvent(&e);
    }
    return true;
}

// A text event holds 31 bytes: longer text goes out in pieces cut between UTF-8 sequences.
void launcher_platform_inject_text(LauncherPlatform* p, const char* text) {
    size_t at = 0;
    const size_t length = std::strlen(text);
    while (at < length) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = SDL_TEXTINPUT;
        e.text.windowID = p->window_id;
        size_t piece = std::min(length - at, sizeof e.text.text - 1);
        while (at + piece < length && piece > 0 && (Uint8(text[at + piece]) & 0xC0) == 0x80) piece--;
        std::memcpy(e.text.text, text + at, piece);
        SDL_PushEvent(&e);
        at += piece;
    }
}

void launcher_platform_inject_close(LauncherPlatform*) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

// Every other field of both events stays zero, the pressed flag included: the capture step reads the event type.
void launcher_platform_inject_pad_button(LauncherPlatform*, int32_t button) {
    for (const Uint32 type : {Uint32(SDL_CONTROLLERBUTTONDOWN), Uint32(SDL_CONTROLLERBUTTONUP)}) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = type;
        e.cbutton.which = SDL_JoystickID(kLauncherSyntheticPadId);
        e.cbutton.button = Uint8(button);
        SDL_PushEvent(&e);
    }
}

void launcher_platform_inject_pad_axis(LauncherPlatform*, int32_t axis, int32_t value) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = SDL_JoystickID(kLauncherSyntheticPadId);
    e.caxis.axis = Uint8(axis);
    e.caxis.value = Sint16(value);
    SDL_PushEvent(&e);
}

void* launcher_platform_texture_create(LauncherPlatform* p, const uint8_t* rgba, int32_t width, int32_t height) {
    if (!p->renderer || !rgba || width <= 0 || height <= 0) return nullptr;
    SDL_Texture* texture =
        SDL_CreateTexture(renderer_of(p), SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
    if (!texture) return nullptr;
    SDL_UpdateTexture(texture, nullptr, rgba, width * 4);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    return texture;
}

void launcher_platform_texture_free(void* texture) {
    if (texture) SDL_DestroyTexture(static_cast<SDL_Texture*>(texture));
}

bool launcher_platform_capture_rgb(LauncherPlatform* p, std::vector<uint8_t>* rgb, int32_t* width, int32_t* height) {
    if (!p->renderer) return false;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer_of(p), &w, &h) != 0 || w <= 0 || h <= 0) return false;
    rgb->assign(size_t(w) * size_t(h) * 3, 0);
    if (SDL_RenderReadPixels(renderer_of(p), nullptr, SDL_PIXELFORMAT_RGB24, rgb->data(), w * 3) != 0) return false;
    *width = w;
    *height = h;
    return true;
}

// Gamepads for the launcher's binding pages: the pads SDL lists, each opened once and matched by instance id.
namespace {

struct OpenPad {
    SDL_JoystickID id;
    SDL_GameController* pad;
    bool gyro_on;
};
OpenPad s_open[8];

OpenPad* open_pad(uint32_t id) {
    for (OpenPad& slot : s_open)
        if (slot.pad && uint32_t(slot.id) == id) return &slot;
    return nullptr;
}

void gyro_off(OpenPad& slot) {
    if (slot.gyro_on) SDL_GameControllerSetSensorEnabled(slot.pad, SDL_SENSOR_GYRO, SDL_FALSE);
    slot.gyro_on = false;
}

void close_pad(OpenPad& slot) {
    gyro_off(slot);
    SDL_GameControllerClose(slot.pad);
    slot.pad = nullptr;
}

// With the gyro wanted: switch on the sensor of a pad that has one and read its third component once it runs;
// without: switch it off.
void poll_gyro(OpenPad& slot, LauncherGamepadState& s, bool want) {
    if (!want) return gyro_off(slot);
    if (!slot.gyro_on) {
        slot.gyro_on = SDL_GameControllerHasSensor(slot.pad, SDL_SENSOR_GYRO) &&
                       SDL_GameControllerSetSensorEnabled(slot.pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0;
        return;
    }
    float rate[3] = {};
    if (SDL_GameControllerGetSensorData(slot.pad, SDL_SENSOR_GYRO, rate, 3) == 0) {
        s.gyro_valid = 1;
        s.gyro = rate[2];
    }
}

}  // namespace

int launcher_input_poll(LauncherGamepadState* states, int capacity, int want_gyro) {
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER) && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return 0;
    SDL_GameControllerUpdate();
    const int n = std::min(capacity, 8);
    int count = 0;
    bool present[8] = {};
    const int joysticks = SDL_NumJoysticks();
    for (int j = 0; j < joysticks && count < n; j++) {
        if (!SDL_IsGameController(j)) continue;
        LauncherGamepadState& s = states[count++];
        std::memset(&s, 0, sizeof s);
        s.id = uint32_t(SDL_JoystickGetDeviceInstanceID(j));
        const char* name = SDL_GameControllerNameForIndex(j);
        std::snprintf(s.name, sizeof s.name, "%s", name && name[0] ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(j), s.guid, sizeof s.guid);
        OpenPad* slot = open_pad(s.id);
        if (!slot) {
            for (OpenPad& free_slot : s_open)
                if (!free_slot.pad) {
                    slot = &free_slot;
                    break;
                }
            if (slot && (slot->pad = SDL_GameControllerOpen(j)) != nullptr) {
                slot->id = SDL_JoystickID(s.id);
                slot->gyro_on = false;
                char* mapping = SDL_GameControllerMapping(slot->pad);
                std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", s.id,
                             s.name, s.guid[0] ? s.guid : "unknown", mapping ? mapping : "");
                SDL_free(mapping);
            } else {
                slot = nullptr;
            }
        }
        if (slot) {
            present[slot - s_open] = true;
            poll_gyro(*slot, s, want_gyro != 0);
        }
    }
    for (int i = 0; i < 8; i++)
        if (s_open[i].pad && !present[i]) close_pad(s_open[i]);
    return count;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t id) {
    const OpenPad* slot = open_pad(id);
    if (!slot) return 0;
    uint32_t mask = 0;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++)
        if (SDL_GameControllerGetButton(slot->pad, SDL_GameControllerButton(b))) mask |= 1u << b;
    return mask;
}

bool launcher_input_gamepad_at_rest(uint32_t id) {
    const OpenPad* slot = open_pad(id);
    if (!slot) return true;
    if (launcher_input_gamepad_button_mask(id)) return false;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++) {
        const int v = SDL_GameControllerGetAxis(slot->pad, SDL_GameControllerAxis(a));
        if (v < -7999 || v > 7999) return false;
    }
    return true;
}

void launcher_input_shutdown() {
    for (OpenPad& slot : s_open)
        if (slot.pad) close_pad(slot);
}
