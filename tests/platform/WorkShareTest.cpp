#include "platform/WorkShare.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

// A sequence that awaits each job before reading its result and shares out
// a step after each one, as a frame's bones are drawn: every job is made
// once, every shared item is done once, each awaited result is there, and
// no job is left unmade when Run returns (the last ones are never awaited).
void RunSequence(int threads, bool insideParallel) {
    constexpr int kJobs = 24, kItems = 97;
    std::vector<int> results(kJobs, 0);
    std::vector<std::atomic<int>> madeTimes(kJobs);
    std::vector<std::atomic<int>> itemTimes(kItems);
    std::atomic<int> helperItems{0};
    bool seen = true;
    auto body = [&] {
        WorkShare share;
        share.SetJobs(kJobs, [&](int k) {
            madeTimes[size_t(k)].fetch_add(1);
            results[size_t(k)] = k * 3 + 1;
        });
        share.Run([&] {
            for (int k = 0; k < kJobs - 4; ++k) {
                share.Await(k);
                seen = seen && results[size_t(k)] == k * 3 + 1;
                share.Share(kItems, [&](int i, int thread) {
                    itemTimes[size_t(i)].fetch_add(1);
                    if (thread != 0) helperItems.fetch_add(1);
                    EXPECT_LT(thread, share.Threads());
                });
            }
        });
        EXPECT_EQ(share.Threads(), 1);  // outside Run
    };
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    if (insideParallel) {
#pragma omp parallel num_threads(2)
        {
            if (omp_get_thread_num() == 0) body();
        }
    } else {
        body();
    }
    omp_set_num_threads(saved);
    EXPECT_TRUE(seen);
    for (int k = 0; k < kJobs; ++k) {
        EXPECT_EQ(madeTimes[size_t(k)].load(), 1) << "job " << k;
        EXPECT_EQ(results[size_t(k)], k * 3 + 1);
    }
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(itemTimes[size_t(i)].load(), kJobs - 4) << "item " << i;
    if (threads == 1 || insideParallel) {
        EXPECT_EQ(helperItems.load(), 0);
    }
}

}  // namespace

TEST(WorkShare, JobsAndSharedStepsAreEachDoneOnceInEveryTeam) {
    struct Case {
        int threads;
        bool insideParallel;
    } cases[] = {{1, false}, {2, false}, {4, false}, {4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads" << (c.insideParallel ? ", nested" : ""));
        RunSequence(c.threads, c.insideParallel);
    }
}

TEST(WorkShare, AFailingSequenceThrowsOnceEveryJobIsMade) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(3);
    std::vector<std::atomic<int>> made(8);
    WorkShare share;
    share.SetJobs(8, [&](int k) {
        made[size_t(k)].fetch_add(1);
        if (k == 5) throw std::runtime_error("job");  // kept inside the team
    });
    EXPECT_THROW(share.Run([&] {
        share.Await(1);
        throw std::runtime_error("step");
    }),
                 std::runtime_error);
    omp_set_num_threads(saved);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(made[size_t(k)].load(), 1) << "job " << k;
}
