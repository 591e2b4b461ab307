#include "platform/BackgroundWork.h"
#include "platform/Reduce.h"
#include "tests/platform/PostBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void SpinUntil(const std::atomic<bool>& flag) {
    WaitUntil([&flag] { return flag.load(); });
}

TEST(BackgroundWork, WithoutAPosterJobsRunAtOnceOnTheCaller) {
    BackgroundWork work;
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    int finished = 0;
    work.Submit({JobKind::Thumbnail}, [&](const CancelFlag&) { ranOn = std::this_thread::get_id(); },
                [&](JobOutcome outcome) { finished += outcome != JobOutcome::Current ? 100 : 1; });
    EXPECT_EQ(ranOn, caller);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(work.PendingCount(), 0);
}

TEST(BackgroundWork, ANewerJobOfTheSameKeyCancelsTheOlderAndBothFinishInOrder) {
    BackgroundWork work;
    PostBox box;
    work.SetPoster(box.Poster());
    std::atomic<bool> started{false}, sawCancel{false};
    std::vector<std::string> finishes;
    const JobKey a{JobKind::Thumbnail, nullptr, "a"}, b{JobKind::Thumbnail, nullptr, "b"};
    work.Submit(
        a,
        [&](const CancelFlag& c) {
            started = true;
            while (!c.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawCancel = true;
        },
        [&](JobOutcome outcome) {
            finishes.push_back(outcome == JobOutcome::Cancelled ? "old cancelled" : "old taken");
        });
    SpinUntil(started);
    std::atomic<int> other{0};
    work.Submit(b, [&](const CancelFlag&) { ++other; }, nullptr);
    work.Submit(a, [](const CancelFlag&) {}, [&](JobOutcome outcome) {
        finishes.push_back(outcome == JobOutcome::Cancelled ? "new cancelled" : "new taken");
    });
    SpinUntil(sawCancel);
    EXPECT_TRUE(sawCancel);
    // A writer waits for every job of the kind; the superseded job is told
    // so, the current one delivers, the other key is untouched.
    work.WaitKind(JobKind::Thumbnail);
    EXPECT_EQ(finishes, (std::vector<std::string>{"old cancelled", "new taken"}));
    EXPECT_EQ(other.load(), 1);
    EXPECT_EQ(work.PendingCount(), 0);
    // The queued deliveries find their jobs finished already.
    box.Pump();
    EXPECT_EQ(finishes.size(), 2u);
    work.SetPoster(nullptr);
}

// The calling thread's scheduling policy and nice value.
std::pair<int, int> OwnScheduling() {
    return {sched_getscheduler(0), getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)))};
}

// A job runs as batch work at the priority of the thread that started the
// workers, and so does the team its loops are shared out over: below it, a
// busy program beside the editor would take nearly every core from them.
TEST(BackgroundWork, WorkersRunAsBatchWorkAtTheStartingPriority) {
    BackgroundWork work;
    PostBox box;
    work.SetPoster(box.Poster());
    const int nice = OwnScheduling().second;
    std::mutex m;
    std::vector<std::pair<int, int>> seen;
    std::atomic<bool> done{false};
    work.Submit({JobKind::Thumbnail}, [&](const CancelFlag&) {
#pragma omp parallel num_threads(3)
        {
            const auto own = OwnScheduling();
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(own);
        }
        done = true;
    }, nullptr);
    SpinUntil(done);
    work.WaitAll();
    ASSERT_FALSE(seen.empty());
    for (const auto& [policy, threadNice] : seen) {
        EXPECT_EQ(policy, SCHED_BATCH);
        EXPECT_EQ(threadNice, nice);
    }
    EXPECT_EQ(OwnScheduling(), std::make_pair(int(SCHED_OTHER), nice));
    work.SetPoster(nullptr);
}

TEST(BackgroundWork, ALabelledJobQueuedBehindOthersIsShownAsBusy) {
    // Both workers on unlabelled work: the export waits in the queue, and
    // the user waits for it as much as for a running one.
    BackgroundWork work;
    PostBox box;
    work.SetPoster(box.Poster());
    std::atomic<bool> release{false};
    std::atomic<int> running{0};
    for (const char* item : {"a", "b"})
        work.Submit({JobKind::Thumbnail, nullptr, item}, [&](const CancelFlag&) {
            ++running;
            SpinUntil(release);
        }, nullptr);
    WaitUntil([&running] { return running.load() >= 2; });
    work.Submit({JobKind::Export, nullptr, "x.png"}, [](const CancelFlag&) {}, nullptr, "Exporting x.png\u2026");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    double seconds = 0;
    EXPECT_EQ(work.BusyLabel(&seconds), "Exporting x.png\u2026");
    EXPECT_GE(seconds, 0.025);
    release = true;
    work.WaitAll();
    EXPECT_EQ(work.BusyLabel(), "");
    work.SetPoster(nullptr);
}

TEST(BackgroundWork, WaitFinishesARunningJobAndLeavesOtherKeys) {
    BackgroundWork work;
    PostBox box;
    work.SetPoster(box.Poster());
    std::atomic<bool> started{false}, release{false};
    bool finished = false, otherFinished = false;
    const JobKey exportKey{JobKind::Export, nullptr, "/tmp/a.png"};
    work.Submit(
        exportKey,
        [&](const CancelFlag&) {
            started = true;
            SpinUntil(release);
        },
        [&](JobOutcome outcome) { finished = outcome == JobOutcome::Current; });
    work.Submit({JobKind::Thumbnail, nullptr, "x"}, [](const CancelFlag&) {}, [&](JobOutcome) { otherFinished = true; });
    SpinUntil(started);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    work.Wait(exportKey);
    releaser.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(work.Pending(exportKey));
    // The other job is delivered through the interface thread's queue.
    WaitUntil([&] { return otherFinished; }, [&] { box.Pump(); });
    EXPECT_TRUE(otherFinished);
    work.SetPoster(nullptr);
}

// A bounded wait leaves a job that is still running to land as usual, and
// finishes one that lands within the bound exactly once.
TEST(BackgroundWork, WaitForGivesUpAfterItsBoundAndFinishesOnce) {
    BackgroundWork work;
    PostBox box;
    work.SetPoster(box.Poster());
    EXPECT_TRUE(work.WaitFor({JobKind::Open}, 0));  // nothing under that key
    std::atomic<bool> started{false}, release{false};
    int finishes = 0;
    work.Submit(
        {JobKind::Open},
        [&](const CancelFlag&) {
            started = true;
            SpinUntil(release);
        },
        [&](JobOutcome outcome) { finishes += outcome != JobOutcome::Current ? 100 : 1; });
    SpinUntil(started);
    EXPECT_FALSE(work.WaitFor({JobKind::Open}, 0.02));
    EXPECT_EQ(finishes, 0);
    EXPECT_TRUE(work.Pending({JobKind::Open}));
    release = true;
    EXPECT_TRUE(work.WaitFor({JobKind::Open}, kFaultBound.count()));
    EXPECT_EQ(finishes, 1);
    box.Pump();  // the posted delivery finds it finished
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(work.PendingCount(), 0);
    work.SetPoster(nullptr);
}

TEST(Reduce, BlocksAverageByAlphaAndEdgeBlocksAverageWhatTheyHold) {
    // 3 x 2 picture, factor 2: one full block and one cut by the right edge.
    const uint32_t px[6] = {0xFF0000FFu, 0x00FFFFFFu, 0x80402010u,  //
                            0xFF0000FFu, 0xFF00FF00u, 0xFF402010u};
    BitmapPtr r = ReduceBitmap(reinterpret_cast<const uint8_t*>(px), 3, 2, 12, 2);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Width(), 2);
    ASSERT_EQ(r->Height(), 1);
    // The clear white pixel lends no colour: blue twice and green once.
    const uint32_t a = r->Pixel(0, 0);
    EXPECT_EQ(a >> 24, (3u * 255 + 2) / 4);
    EXPECT_EQ(a & 0xFF, 170u);
    EXPECT_EQ((a >> 8) & 0xFF, 85u);
    EXPECT_EQ(r->Pixel(1, 0), ((128u + 255 + 1) / 2) << 24 | 0x402010u);
    EXPECT_EQ(ReduceFactorFor(6000, 4000, 180), 33);
    EXPECT_EQ(ReduceFactorFor(90, 40, 180), 1);

    const uint8_t plane[6] = {0, 255, 255, 255, 255, 0};
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    ASSERT_TRUE(ReducePlane(plane, 3, 2, 3, 2, out, w, h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{191, 128}));
}

}  // namespace
