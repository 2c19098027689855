// A private X server (Xvfb) for tests that need a real window system, e.g. a Vulkan surface on lavapipe. Started
// once per process on a free display number and stopped at exit.
#pragma once
#include <string>

namespace vexlan_test {
// ":N" of the running server ("" when Xvfb cannot be started); DISPLAY is set to it at every call.
std::string private_x_display();
// Turns the Khronos validation layer on for Vulkan instances created from now on, when the layer is installed,
// logging to a file in a fresh folder; its path, or "" without the layer.
std::string enable_vulkan_validation();
}  // namespace vexlan_test
