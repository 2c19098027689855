// Fake of the frontend's screenshot hand-over for tests that present without the frontend: a test stages a path in
// vexlan_fake::shot_path, the presenting side takes it and reports into vexlan_fake::shot_result.
#include <cstdio>
#include <string>

#include "fake_present_shot.h"
#include "test_support.h"

namespace vexlan_fake {
std::string shot_path;
int shot_result = -1;
}  // namespace vexlan_fake

VEXLAN_FAKE int present_shot_take(char* buffer, int size) {
    if (vexlan_fake::shot_path.empty() || !buffer || size <= 0) return 0;
    std::snprintf(buffer, size_t(size), "%s", vexlan_fake::shot_path.c_str());
    vexlan_fake::shot_path.clear();
    return 1;
}

VEXLAN_FAKE void present_shot_done(int ok) { vexlan_fake::shot_result = ok; }
