#include "brushes/StrokeQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A session that draws a point as the 1x1 rectangle at its place and keeps
// a log of what it drew on the stroke lane and what landed here.
struct FakeSession {
    std::mutex mutex;
    std::vector<int> drawn;  // points' x, in the order the lane drew them
    std::vector<int> landed;  // landed rectangles' left edges and markers, in order
    std::vector<StrokeLanding> received;
    StrokeQueue queue{{[this](const PointerStep& p) {
                           std::lock_guard<std::mutex> lock(mutex);
                           drawn.push_back(int(p.x));
                           return PaintRect{int32_t(p.x), int32_t(p.y), int32_t(p.x) + 1, int32_t(p.y) + 1};
                       },
                       [](const std::vector<PaintRect>& rects) {
                           StrokeLanding landing;
                           for (const PaintRect& r : rects) landing.patches.push_back({r, {}});
                           return landing;
                       },
                       [this](std::deque<StrokeLanding>& l) {
                           for (StrokeLanding& one : l) {
                               for (const PaintPatch& p : one.patches) landed.push_back(p.rect.left);
                               if (one.strokeDone) landed.push_back(-1);
                               queue.CountLanded(one);
                               received.push_back(std::move(one));
                           }
                       }}};

    explicit FakeSession(bool threaded) {
        queue.SetThreaded(threaded);
        queue.Start();
    }
    // Lands a marker (a stroke, a write or a step complete) from the lane.
    void LandDone(int historyStep = 0, bool maskStroke = false) {
        StrokeLanding landing;
        landing.strokeDone = true;
        landing.historyStep = historyStep;
        landing.maskStroke = maskStroke;
        queue.Land(std::move(landing));
    }
    void Stroke(int from, int to, bool mask = false) {
        queue.OpenStroke(mask, [] {});
        for (int x = from; x < to; ++x) queue.AddPoint({float(x), float(x % 7), 1, 0, {}});
        queue.CloseStroke([this](bool maskStroke) { LandDone(0, maskStroke); });
    }
};

}  // namespace

// Points are drawn in the order the hand made them, a stroke after the one
// before it, and every rectangle a point changed lands before the stroke's
// end; inline, a point lands as it is added.
TEST(StrokeQueue, PointsDrawAndLandInOrderOnTheLaneAndInline) {
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "threaded" : "inline");
        FakeSession s(threaded);
        EXPECT_EQ(s.queue.Threaded(), threaded);
        s.queue.Run([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });  // points pile up
        s.Stroke(0, 40);
        s.Stroke(100, 120, true);
        EXPECT_EQ(s.queue.InFlight(), threaded ? 2 : 0);
        EXPECT_EQ(s.queue.MaskStrokesInFlight(), threaded ? 1 : 0);
        s.queue.Finish();
        EXPECT_EQ(s.queue.InFlight(), 0);
        EXPECT_EQ(s.queue.MaskStrokesInFlight(), 0);
        EXPECT_FALSE(s.queue.HoldsWork());

        std::vector<int> points;
        for (int x = 0; x < 40; ++x) points.push_back(x);
        for (int x = 100; x < 120; ++x) points.push_back(x);
        EXPECT_EQ(s.drawn, points);
        // Every point's rectangle landed (merged ones by their left edge),
        // each stroke's before its end marker, in order.
        std::vector<int> ends;
        for (size_t i = 0; i < s.landed.size(); ++i)
            if (s.landed[i] < 0) ends.push_back(int(i));
        ASSERT_EQ(ends.size(), 2u);
        int last = -1;
        for (int i = 0; i < ends[0]; ++i) {
            EXPECT_LT(s.landed[size_t(i)], 40);
            EXPECT_GT(s.landed[size_t(i)], last);
            last = s.landed[size_t(i)];
        }
        for (size_t i = size_t(ends[0]) + 1; i < size_t(ends[1]); ++i) EXPECT_GE(s.landed[i], 100);
        EXPECT_EQ(ends[1], int(s.landed.size()) - 1);
        EXPECT_TRUE(s.received.back().maskStroke);
    }
}

// Undos and Redos queued behind strokes in flight count what they leave to
// redo until they land; a stroke or a write queued after them leaves none.
TEST(StrokeQueue, UndoAndRedoQueuedBehindStrokesCountWhatIsLeftToRedo) {
    FakeSession s(true);
    std::mutex gate;
    std::unique_lock<std::mutex> hold(gate);
    s.queue.Run([&gate] { std::lock_guard<std::mutex> wait(gate); });  // the lane waits for the test
    s.Stroke(0, 3);
    s.Stroke(10, 13);
    s.queue.QueueHistoryStep(true, [&s] { s.LandDone(1); });
    s.queue.QueueHistoryStep(true, [&s] { s.LandDone(1); });
    s.queue.QueueHistoryStep(false, [&s] { s.LandDone(2); });
    EXPECT_EQ(s.queue.InFlight(), 5);
    EXPECT_EQ(s.queue.RedoAhead(), 1);
    hold.unlock();
    s.queue.Finish();
    EXPECT_EQ(s.queue.InFlight(), 0);
    EXPECT_EQ(s.queue.RedoAhead(), 0);
    EXPECT_FALSE(s.queue.HoldsWork());
    std::vector<int> steps;
    for (const StrokeLanding& l : s.received)
        if (l.strokeDone) steps.push_back(l.historyStep);
    EXPECT_EQ(steps, (std::vector<int>{0, 0, 1, 1, 2}));

    // A stroke or a write after queued Undos: nothing is left to redo.
    hold.lock();
    s.queue.Run([&gate] { std::lock_guard<std::mutex> wait(gate); });
    s.queue.QueueHistoryStep(true, [&s] { s.LandDone(1); });
    EXPECT_EQ(s.queue.RedoAhead(), 1);
    s.queue.QueueEdit([&s] { s.LandDone(); });
    EXPECT_EQ(s.queue.RedoAhead(), 0);
    s.queue.QueueHistoryStep(true, [&s] { s.LandDone(1); });
    s.Stroke(0, 2);
    EXPECT_EQ(s.queue.RedoAhead(), 0);
    hold.unlock();
    s.queue.Finish();
    EXPECT_EQ(s.queue.InFlight(), 0);
    EXPECT_EQ(s.queue.RedoAhead(), 0);
}

// A session that ends with work queued: the work runs to its end (nothing
// may write the buffers as they go), what it landed is dropped, and the
// queue starts over empty and inline until the next Start.
TEST(StrokeQueue, EndingWithWorkQueuedCompletesItAndDropsWhatLanded) {
    FakeSession s(true);
    bool ran = false;
    s.queue.Run([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });  // still busy at the end
    s.queue.OpenStroke(false, [] {});
    for (int x = 0; x < 10; ++x) s.queue.AddPoint({float(x), 0, 1, 0, {}});
    s.queue.QueueEdit([&] {
        ran = true;
        s.LandDone();
    });
    EXPECT_TRUE(s.queue.HoldsWork());
    s.queue.Reset();
    EXPECT_TRUE(ran);
    EXPECT_EQ(s.drawn.size(), 10u);
    EXPECT_TRUE(s.received.empty());
    EXPECT_FALSE(s.queue.HoldsWork());
    EXPECT_FALSE(s.queue.StrokeOpen());
    EXPECT_EQ(s.queue.InFlight(), 0);
    EXPECT_FALSE(s.queue.Threaded());
    s.queue.Finish();
    EXPECT_TRUE(s.received.empty());
    // Points after the end draw nothing: no stroke is open.
    s.queue.AddPoint({1, 1, 1, 0, {}});
    EXPECT_EQ(s.drawn.size(), 10u);
    s.queue.Start();
    EXPECT_TRUE(s.queue.Threaded());
    s.Stroke(5, 6);
    s.queue.Finish();
    EXPECT_EQ(s.drawn.back(), 5);
    EXPECT_EQ(s.received.size(), 2u);
}
