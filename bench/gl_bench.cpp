// The OpenGL renderer on a fill-heavy guest scene (bench/fill_heavy_scene.h): milliseconds per frame at internal
// scales 1x, 4x and 8x, on an EGL surfaceless context (Mesa's llvmpipe on a machine without a GPU). Without EGL the
// benchmark reports that it was skipped.
#include "bench/fill_heavy_scene.h"

BENCHMARK(BM_gl_fill_heavy_frame)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
