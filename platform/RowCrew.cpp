#include "platform/RowCrew.h"

#include "platform/WorkThreads.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
// Shares the rows of one dab out over helper threads. A smudge stroke stamps
// a large dab every pixel, thousands a second, so the fan-out must cost
// little per dab and must not wait on a thread the system has not run: the
// caller takes runs of rows itself, helpers join while there are runs left,
// and the caller waits only for helpers that joined. Between dabs the helpers
// asked to help spin for a short while (the next dab follows within
// microseconds while a stroke runs), then sleep. A second caller while one
// is busy (another session's stroke, a benchmark thread) does its rows alone.
class RowCrew {
public:
    using Body = RowCrewBody;

    static RowCrew& Get() {
        // Never destroyed: helper threads may still wait when the program exits.
        static RowCrew* crew = new RowCrew();
        return *crew;
    }

    // Calls body(context, i) for every i in [0, runs), on up to `threads`
    // threads counting the caller; returns when every call has returned.
    void Run(int runs, int threads, Body body, void* context) {
        std::unique_lock<std::mutex> alone(runMutex_, std::try_to_lock);
        if (!alone || threads <= 1 || runs <= 1) {
            for (int i = 0; i < runs; ++i) body(context, i);
            return;
        }
        int helpers = PickHelpers(std::min(threads - 1, kMaxHelpers));
        if (helpers > helperCount_) {
            std::lock_guard<std::mutex> lock(mutex_);
            try {
                for (; helperCount_ < helpers; ++helperCount_) {
                    const int index = helperCount_;
                    StartWorkThread(JobKind::DabRows, [this, index] { Help(index); }).Detach();
                }
            } catch (const std::system_error&) {
                // No more threads to be had: the dab is shared among those there are.
                helpers = helperCount_;
            }
        }
        const auto start = std::chrono::steady_clock::now();
        if (helpers == 0) {
            for (int i = 0; i < runs; ++i) body(context, i);
        } else {
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                body_ = body, context_ = context, runs_ = runs, slots_ = helpers + 1;
                for (int k = 0; k <= helpers; ++k) slot_[k].next.store(0, std::memory_order_relaxed);
                allowed_.store(helpers, std::memory_order_relaxed);
                working_.store(0, std::memory_order_relaxed);
                open_ = true;
                generation_.fetch_add(1, std::memory_order_release);
                wake = sleepers_ > 0;
            }
            if (wake) wake_.notify_all();
            Work(0, helpers + 1, runs, body, context);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                open_ = false;
            }
            // The caller spins rather than sleeps: on a busy machine a thread
            // that sleeps waits its turn again, far longer than a helper's
            // last rows take.
            for (int k = 0; working_.load(std::memory_order_acquire) != 0; ++k) {
                _mm_pause();
                if ((k & 255) == 255) std::this_thread::yield();
            }
        }
        const double perRun =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / runs;
        Record(helpers, perRun);
    }

private:
    static constexpr int kMaxHelpers = 63;
    static constexpr auto kSpin = std::chrono::microseconds(100);

    // On a machine with more work than cores, more helpers make a dab slower,
    // not faster (a helper stopped in the middle of its rows holds the dab
    // up, and the program's share of the machine is split more ways). So the
    // number of helpers follows what the dabs measure: the time per run of
    // rows is kept for each number tried (0, 1, 3, 7, ... helpers), one dab
    // in 16 tries the next fewer or more, and the fastest of the current
    // number and those two is used.
    static int Fewer(int h) { return h > 0 ? (h - 1) / 2 : 0; }
    static int More(int h, int most) { return std::min(most, h * 2 + 1); }
    int PickHelpers(int most) {
        if (current_ < 0 || current_ > most) current_ = most;
        most_ = most;
        if (++dabs_ % 16 != 0) return current_;
        return (dabs_ / 16) % 2 ? Fewer(current_) : More(current_, most);
    }
    void Record(int helpers, double perRun) {
        double& c = cost_[helpers];
        c = c == 0 ? perRun : 0.75 * c + 0.25 * perRun;
        for (int h : {Fewer(current_), More(current_, most_)})
            if (h != current_ && cost_[h] > 0 && cost_[h] < cost_[current_]) {
                current_ = h;
                break;
            }
    }

    // Run i belongs to slot i % slots; each thread works through its own
    // slot first (the same rows dab after dab, so they stay in its core's
    // cache), then takes what is left in the others, so rows a thread the
    // system has not run yet would have taken are done by those running.
    void Work(int own, int slots, int runs, Body body, void* context) {
        for (int k = 0; k < slots; ++k) {
            const int s = (own + k) % slots;
            for (int i; (i = s + slots * slot_[s].next.fetch_add(1, std::memory_order_relaxed)) < runs;)
                body(context, i);
        }
    }

    void Help(int index) {
        uint64_t seen = generation_.load(std::memory_order_acquire);
        for (;;) {
            // Only the helpers the last dab asked for wait hot for the next.
            if (index < allowed_.load(std::memory_order_relaxed)) {
                const auto start = std::chrono::steady_clock::now();
                for (int k = 0; generation_.load(std::memory_order_acquire) == seen; ++k) {
                    _mm_pause();
                    if ((k & 63) == 63 && std::chrono::steady_clock::now() - start > kSpin) break;
                }
            }
            std::unique_lock<std::mutex> lock(mutex_);
            if (generation_.load(std::memory_order_relaxed) == seen) {
                ++sleepers_;
                wake_.wait(lock, [&] { return generation_.load(std::memory_order_relaxed) != seen; });
                --sleepers_;
            }
            seen = generation_.load(std::memory_order_relaxed);
            if (!open_ || index >= allowed_.load(std::memory_order_relaxed)) continue;
            working_.fetch_add(1, std::memory_order_relaxed);
            const Body body = body_;
            void* const context = context_;
            const int runs = runs_, slots = slots_;
            lock.unlock();
            Work(index + 1, slots, runs, body, context);
            working_.fetch_sub(1, std::memory_order_release);
        }
    }

    std::mutex runMutex_;  // one caller at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> allowed_{0};  // helpers with a lower index take part
    std::atomic<int> working_{0};  // helpers inside the current dab's rows
    struct alignas(64) Slot {
        std::atomic<int> next{0};
    };
    Slot slot_[kMaxHelpers + 1];
    Body body_ = nullptr;
    void* context_ = nullptr;
    int runs_ = 0, slots_ = 1, sleepers_ = 0, helperCount_ = 0;
    bool open_ = false;
    // The callers' record (under runMutex_).
    int current_ = -1, most_ = 0;  // helpers per dab; -1: all asked for, until measured
    uint64_t dabs_ = 0;
    double cost_[kMaxHelpers + 1] = {};  // microseconds per run with that many helpers
};
}  // namespace

void RunOnRowCrew(int runs, int threads, RowCrewBody body, void* context) { RowCrew::Get().Run(runs, threads, body, context); }
