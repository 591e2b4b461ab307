#include "platform/WorkParallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Sets the team size for one test and puts the old one back.
struct TeamSize {
    int saved = WorkThreads();
    explicit TeamSize(int n) { SetWorkThreads(n); }
    ~TeamSize() { SetWorkThreads(saved); }
};

// Which thread ran each index of [begin, end), one slot per index.
struct Visits {
    int begin;
    std::vector<std::atomic<int>> times;
    std::vector<std::thread::id> by;
    Visits(int b, int e) : begin(b), times(size_t(e > b ? e - b : 0)), by(times.size()) {}
    void Visit(int i) {
        times[size_t(i - begin)].fetch_add(1);
        by[size_t(i - begin)] = std::this_thread::get_id();
    }
    bool EachOnce() const {
        for (const auto& t : times)
            if (t.load() != 1) return false;
        return true;
    }
    // How many runs of consecutive indices one thread ran, and whether no
    // thread came back to indices after another thread's.
    int Blocks(bool& contiguous) const {
        std::map<std::thread::id, int> seen;
        int blocks = 0;
        contiguous = true;
        for (size_t k = 0; k < by.size(); ++k) {
            if (k > 0 && by[k] == by[k - 1]) continue;
            ++blocks;
            contiguous = contiguous && seen.count(by[k]) == 0;
            seen[by[k]] = 1;
        }
        return blocks;
    }
};

// Every split, every size (none, one, fewer than the team, many, not from 0):
// each index runs exactly once; Static gives each thread one contiguous
// block, the caller the first; a loop not worth threads, or one started
// inside another parallel loop, runs on the calling thread in order.
TEST(WorkParallel, ForRunsEachIndexOnceWithTheSplitAsked) {
    TeamSize four(4);
    const std::thread::id caller = std::this_thread::get_id();
    struct Range {
        int begin, end;
    };
    for (const Range r : {Range{0, 0}, Range{0, 1}, Range{0, 3}, Range{-7, 1000}, Range{5, 4}})
        for (const int split : {0, 1, 7}) {  // 0: Static, else Dynamic with this chunk
            for (const bool threads : {true, false}) {
                SCOPED_TRACE(testing::Message() << r.begin << ".." << r.end << " split " << split << " threads "
                                                << threads);
                Visits v(r.begin, r.end);
                std::vector<int> order;
                std::mutex m;
                auto fn = [&](int i) {
                    v.Visit(i);
                    std::lock_guard<std::mutex> lock(m);
                    order.push_back(i);
                };
                if (split == 0) ParallelFor(r.begin, r.end, Split::Static(threads), fn);
                else ParallelFor(r.begin, r.end, Split::Dynamic(split, threads), fn);
                EXPECT_TRUE(v.EachOnce());
                bool contiguous = false;
                const int blocks = v.Blocks(contiguous);
                if (!threads) {
                    for (const auto& id : v.by) EXPECT_EQ(id, caller);
                    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], r.begin + int(k));
                } else if (split == 0 && !v.by.empty()) {
                    EXPECT_TRUE(contiguous);
                    EXPECT_LE(blocks, 4);
                    EXPECT_EQ(v.by.front(), caller);
                    if (v.by.size() >= 1000) {
                        EXPECT_EQ(blocks, 4);  // every thread took its share
                    }
                }
            }
        }
    // Nested: the inner loop stays on the thread that runs the outer index.
    std::atomic<int> elsewhere{0}, inner{0};
    ParallelFor(0, 8, Split::Dynamic(), [&](int) {
        const std::thread::id outer = std::this_thread::get_id();
        EXPECT_TRUE(InParallelWork());
        ParallelFor(0, 50, Split::Static(), [&](int) {
            inner.fetch_add(1);
            if (std::this_thread::get_id() != outer) elsewhere.fetch_add(1);
        });
    });
    EXPECT_EQ(inner.load(), 8 * 50);
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_FALSE(InParallelWork());
}

// Pairs of ParallelFor2D and a region's For: every pair or index once, team
// indices within the team, the team the size asked for, ordered parts in
// index order.
TEST(WorkParallel, RegionAndPairsCoverEveryIndexOnce) {
    TeamSize four(4);
    std::vector<std::atomic<int>> pairs(13 * 9);
    ParallelFor2D(0, 13, 0, 9, Split::Dynamic(), [&](int i, int j) { pairs[size_t(i * 9 + j)].fetch_add(1); });
    ParallelFor2D(0, 13, 0, 9, Split::Static(false), [&](int i, int j) { pairs[size_t(i * 9 + j)].fetch_add(1); });
    for (const auto& p : pairs) EXPECT_EQ(p.load(), 2);

    for (const int count : {0, 3}) {
        Visits a(0, 101), b(0, 57);
        std::atomic<int> members{0}, badIndex{0}, size{0};
        std::vector<int> order;
        ParallelRegion(
            true,
            [&](const WorkTeam& team) {
                members.fetch_add(1);
                size = team.Count();
                if (team.Index() < 0 || team.Index() >= team.Count()) badIndex.fetch_add(1);
                team.For(0, 101, Split::Static(), [&](int i) { a.Visit(i); });
                team.For(0, 57, Split::Dynamic(4), [&](int i) { b.Visit(i); });
                team.ForInOrder(0, 40, [&](int i, const WorkTeam::InOrder& inOrder) {
                    inOrder([&] { order.push_back(i); });
                });
            },
            count);
        EXPECT_TRUE(a.EachOnce());
        EXPECT_TRUE(b.EachOnce());
        EXPECT_EQ(badIndex.load(), 0);
        EXPECT_EQ(members.load(), size.load());
        EXPECT_EQ(size.load(), count > 0 ? count : 4);
        ASSERT_EQ(order.size(), 40u);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(order[size_t(i)], i);
    }
    std::atomic<int> ran{0};
    ParallelRegion(false, [&](const WorkTeam& team) {
        ran.fetch_add(1);
        EXPECT_EQ(team.Count(), 1);
    });
    EXPECT_EQ(ran.load(), 1);

    std::thread::id first, second;
    ParallelBoth(false, [&] { first = std::this_thread::get_id(); }, [&] { second = std::this_thread::get_id(); });
    EXPECT_EQ(first, std::this_thread::get_id());
    EXPECT_EQ(second, std::this_thread::get_id());
    bool a = false, b = false;
    ParallelBoth(true, [&] { a = true; }, [&] { b = true; });
    EXPECT_TRUE(a && b);
}

// Reductions give what the plain loop gives: a bounding box exactly, with
// either split and with or without threads; a float sum split statically is
// the same bits on every run for a team size, and the plain loop's bits on
// one thread.
TEST(WorkParallel, ReduceJoinsEveryThreadsPart) {
    TeamSize four(4);
    const int W = 300, H = 211;
    auto set = [](int x, int y) { return (x * 7 + y * 13) % 97 == 0 && x > 20 && y > 30 && x < 290; };
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (set(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    const auto row = [&](int y, std::tuple<int, int, int, int>& box) {
        auto& [bx0, by0, bx1, by1] = box;
        for (int x = 0; x < W; ++x)
            if (set(x, y)) bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x), by1 = std::max(by1, y);
    };
    const std::tuple<int, int, int, int> none{W, H, -1, -1}, want{x0, y0, x1, y1};
    EXPECT_EQ(ParallelReduce(0, H, Split::Static(), none, row, JoinMinMax<2>()), want);
    EXPECT_EQ(ParallelReduce(0, H, Split::Dynamic(16), none, row, JoinMinMax<2>()), want);
    EXPECT_EQ(ParallelReduce(0, H, Split::Static(false), none, row, JoinMinMax<2>()), want);
    EXPECT_EQ(ParallelReduce(0, 0, Split::Static(), none, row, JoinMinMax<2>()), none);

    EXPECT_TRUE(ParallelReduce(0, 1000, Split::Static(), false, [](int i, bool& any) { any = any || i == 777; },
                               JoinAny()));
    EXPECT_FALSE(ParallelReduce(0, 1000, Split::Dynamic(3), false, [](int i, bool& any) { any = any || i == -1; },
                                JoinAny()));

    const auto term = [](int i, float& sum) { sum += 1.0f / float(1 + i % 1013) + std::sqrt(float(i)) * 1e-3f; };
    const auto add = [](float& into, float part) { into += part; };
    float serial = 0.0f;
    for (int i = 0; i < 100000; ++i) term(i, serial);
    const float once = ParallelReduce(0, 100000, Split::Static(), 0.0f, term, add);
    for (int run = 0; run < 5; ++run)
        EXPECT_EQ(ParallelReduce(0, 100000, Split::Static(), 0.0f, term, add), once);
    EXPECT_EQ(ParallelReduce(0, 100000, Split::Static(false), 0.0f, term, add), serial);
}

}  // namespace
