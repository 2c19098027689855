// Copying texts into the library's fixed-size records: always terminated, cut to fit, null reads as empty.
#pragma once

#include <cstddef>
#include <cstdio>

template <size_t N>
inline void qarn_put(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%.*s", int(N - 1), src ? src : "");
}
