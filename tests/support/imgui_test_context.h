// A Dear ImGui context for headless frames in tests: no ini file, the font atlas built, a 60 Hz frame step, and the
// display size when one is given.
#pragma once
#include <imgui.h>

inline ImGuiContext* imgui_test_context(float width = 0.0f, float height = 0.0f) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DeltaTime = 1.0f / 60.0f;
    if (width > 0.0f) io.DisplaySize = ImVec2(width, height);
    return ctx;
}
