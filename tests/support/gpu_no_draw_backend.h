// The software backend with every drawing slot empty, shared with the benchmarks.
#pragma once
#include "bench/bench_support.h"

namespace vexlan_test {
using bench::gpu_no_draw_backend;
}
