// The built-in menu provider's drawing: its own Dear ImGui context over the host's OpenGL context, with no platform
// back end (all navigation arrives through the event filter), drawn after each frame while the menu is open.
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cfloat>
#include <chrono>

#include "host/psx_menu_provider.h"
#include "host/runtime_ui_imgui.h"

namespace kvu_psx {

extern KorviRuntimeUi* g_ui;

namespace {

ImGuiContext* g_ctx;
bool g_gl_ready;
uint64_t g_last_ns;

uint64_t now_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

void draw(int width, int height) {
    std::lock_guard<std::mutex> hold(lock());
    if (!g_ui || !korvi_runtime_ui_is_open(g_ui) || width <= 0 || height <= 0) return;
    ImGuiContext* caller = ImGui::GetCurrentContext();
    if (!g_ctx) {
        g_ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(g_ctx);
        ImGui::GetIO().IniFilename = nullptr;
    }
    ImGui::SetCurrentContext(g_ctx);
    if (!g_gl_ready && !(g_gl_ready = ImGui_ImplOpenGL3_Init(nullptr))) {
        ImGui::SetCurrentContext(caller);
        return;  // tried again at the next draw
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    const uint64_t now = now_ns();
    io.DeltaTime = g_last_ns && now > g_last_ns ? float(double(now - g_last_ns) / 1e9) : 1.0f / 60.0f;
    g_last_ns = now;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    korvi_runtime_ui_render_imgui(g_ui);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(caller);
}

void release_gl() {
    std::lock_guard<std::mutex> hold(lock());
    if (!g_ctx) return;
    ImGuiContext* caller = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(g_ctx);
    if (g_gl_ready) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(g_ctx);
    ImGui::SetCurrentContext(caller == g_ctx ? nullptr : caller);
    g_ctx = nullptr;
    g_gl_ready = false;
    g_last_ns = 0;
}

}  // namespace kvu_psx
