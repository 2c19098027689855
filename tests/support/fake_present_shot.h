// The screenshot hand-over fake (fake_present_shot.cpp).
#pragma once
#include <string>

int present_shot_take(char* buffer, int size);
void present_shot_done(int ok);

namespace vexlan_fake {
extern std::string shot_path;  // the next request; taken (and cleared) by the presenting side
extern int shot_result;        // the last present_shot_done value, -1 before any
}  // namespace vexlan_fake
