#include "brushes/StrokeWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Tasks draw into their session's memory: the worker may go only once every
// task handed over has run, in order, and a worker with its thread started
// can go (and another start) at once after.
TEST(StrokeWorker, EndsOnlyAfterEveryTaskHandedOverRanInOrder) {
    for (int round = 0; round < 20; ++round) {
        std::vector<int> order;
        {
            StrokeWorker worker;
            for (int i = 0; i < 50; ++i)
                worker.Run([&order, i] {
                    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    order.push_back(i);
                });
        }
        ASSERT_EQ(order.size(), 50u);
        for (int i = 0; i < 50; ++i) ASSERT_EQ(order[size_t(i)], i);
    }
    StrokeWorker idle;  // never started: nothing to wait for
    EXPECT_FALSE(idle.Busy());
}
