// The tests build their disc images with the project's own image writer.
#pragma once
#include "tools/disc_image.h"

namespace vexlan_test {
using namespace disc_image;
}
