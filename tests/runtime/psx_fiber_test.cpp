#include "runtime/psx_fiber.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

PsxFiber* g_main;
std::vector<int> g_order;
PsxFiber* g_seen_current;

// Keeps a stack frame with locals alive across switches, with a long jump inside the fiber's own stack on the way.
void worker(void* argument) {
    const int id = *static_cast<int*>(argument);
    g_seen_current = psx_fiber_current();
    volatile char local[4096];
    std::memset(const_cast<char*>(local), id, sizeof local);
    for (int round = 0; round < 3; round++) {
        jmp_buf landing;
        if (setjmp(landing) == 0) longjmp(landing, 1);
        g_order.push_back(id * 10 + round);
        psx_fiber_switch(g_main);
        EXPECT_EQ(local[0], id);
        EXPECT_EQ(local[sizeof local - 1], id);
    }
    psx_fiber_switch(g_main);
    ADD_FAILURE() << "resumed after its last round";
}

TEST(threads_fiber, alternating_fibers_keep_their_stacks) {
    g_main = psx_fiber_convert_thread();
    ASSERT_NE(g_main, nullptr);
    EXPECT_EQ(psx_fiber_convert_thread(), g_main);
    EXPECT_EQ(psx_fiber_current(), g_main);
    EXPECT_EQ(psx_fiber_stack_bytes(g_main), 0u);

    int ids[2] = {1, 2};
    PsxFiber* fibers[2] = {psx_fiber_create(64 * 1024, worker, &ids[0]), psx_fiber_create(4096, worker, &ids[1])};
    ASSERT_NE(fibers[0], nullptr);
    ASSERT_NE(fibers[1], nullptr);
    EXPECT_EQ(psx_fiber_stack_bytes(fibers[0]), 64u * 1024u);
    EXPECT_EQ(psx_fiber_stack_bytes(fibers[1]), 8192u);  // raised to the minimum

    psx_fiber_switch(fibers[0]);
    EXPECT_EQ(g_seen_current, fibers[0]);  // current before the swap
    EXPECT_EQ(psx_fiber_current(), g_main);
    for (int round = 0; round < 3; round++) {
        if (round) psx_fiber_switch(fibers[0]);
        psx_fiber_switch(fibers[1]);
    }
    EXPECT_EQ(g_order, (std::vector<int>{10, 20, 11, 21, 12, 22}));

    // Switching to the current fiber or to none is no switch.
    const unsigned long long switches = psx_fiber_switch_count();
    psx_fiber_switch(g_main);
    psx_fiber_switch(nullptr);
    EXPECT_EQ(psx_fiber_switch_count(), switches);

    psx_fiber_destroy(g_main);  // the running fiber is never freed
    EXPECT_EQ(psx_fiber_current(), g_main);
    psx_fiber_destroy(nullptr);
    for (PsxFiber* fiber : fibers) psx_fiber_destroy(fiber);
}

void returns(void*) {}

TEST(threads_fiber, an_entry_that_returns_aborts) {
    EXPECT_DEATH(
        {
            PsxFiber* fiber = psx_fiber_create(0, returns, nullptr);
            psx_fiber_switch(fiber);
        },
        "entry function returned");
}

}  // namespace
