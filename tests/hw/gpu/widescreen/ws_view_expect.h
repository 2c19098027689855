// Compares a widescreen view window field by field, naming the case on failure.
#pragma once
#include <gtest/gtest.h>

#include "hw/gpu/widescreen/gpu_ws_view.h"

inline void expect_window(const WsViewWindow& w, const WsViewWindow& want, const char* what) {
    EXPECT_EQ(w.left, want.left) << what;
    EXPECT_EQ(w.right, want.right) << what;
    EXPECT_EQ(w.shift, want.shift) << what;
    EXPECT_EQ(w.padding_left, want.padding_left) << what;
    EXPECT_EQ(w.padding_right, want.padding_right) << what;
}
