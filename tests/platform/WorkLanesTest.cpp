#include "brushes/StrokeWorker.h"
#include "platform/BackgroundWork.h"
#include "platform/WorkThreads.h"
#include "tests/platform/PostBox.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <map>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

namespace {

// A job of the kind that runs until released or cancelled; its outcome is
// kept under the kind's name.
void SubmitUntilReleased(BackgroundWork& work, JobKind kind, std::atomic<bool>& release,
                         std::map<std::string, JobOutcome>& landed) {
    const std::string name = KindRow(kind).name;
    work.Submit(
        kind,
        [&release](const CancelFlag& c) {
            while (!release && !c.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&landed, name](JobOutcome outcome) { landed[name] = outcome; });
}

// Every question the program asks of its pending jobs as a group is answered
// from the kinds table: input is held while a paste reads, a closing
// document ends its paste and the clipboard's finish but no export, a new
// scene stops the canvas, and the end of the program writes the export and
// the clipboard's payload before it cancels what is left.
TEST(WorkKinds, TheTableAnswersWhatIsHeldEndedAndWaitedFor) {
    BackgroundWork work;
    PostBox box;
    work.SetPoster(box.Poster());
    std::atomic<bool> release{false};
    std::map<std::string, JobOutcome> landed;
    const auto submit = [&](JobKind kind) { SubmitUntilReleased(work, kind, release, landed); };
    submit(JobKind::Thumbnail);
    EXPECT_FALSE(work.InputHeld());
    for (JobKind k : {JobKind::Paste, JobKind::Clipboard, JobKind::Export, JobKind::Compose}) submit(k);
    EXPECT_TRUE(work.InputHeld());

    work.EndDocumentJobs();
    EXPECT_EQ(landed, (std::map<std::string, JobOutcome>{{"paste", JobOutcome::Cancelled},
                                                          {"clipboard", JobOutcome::Cancelled}}));
    EXPECT_FALSE(work.InputHeld());
    EXPECT_TRUE(work.PendingKind(JobKind::Export));

    work.EndSceneJobs();
    release = true;
    work.EndBeforeExit();
    EXPECT_EQ(landed.at("export"), JobOutcome::Current);
    // The rest is left to land by itself, cancelled: nobody waits for it.
    WaitUntil([&] { return landed.size() == 5; }, [&] { box.Pump(); });
    EXPECT_EQ(landed.at("canvas"), JobOutcome::Cancelled);
    EXPECT_EQ(landed.at("thumb"), JobOutcome::Cancelled);
    EXPECT_EQ(work.PendingCount(), 0);
    work.SetPoster(nullptr);
}

// The pose finishes land in the document they were asked in: a closing
// document ends them before it goes, so neither lands in a document that is
// gone.
TEST(WorkKinds, ThePoseFinishesEndWithTheDocument) {
    BackgroundWork work;
    PostBox box;
    work.SetPoster(box.Poster());
    std::atomic<bool> release{false};
    std::map<std::string, JobOutcome> landed;
    for (JobKind kind : {JobKind::PoseFinish, JobKind::PoseMultiObject}) SubmitUntilReleased(work, kind, release, landed);
    work.EndDocumentJobs();
    EXPECT_EQ(landed, (std::map<std::string, JobOutcome>{{"pose-finish", JobOutcome::Cancelled},
                                                          {"pose-multi-object", JobOutcome::Cancelled}}));
    EXPECT_EQ(work.PendingCount(), 0);
    release = true;
    work.SetPoster(nullptr);
}

// With no clipboard keeper to take the copy, the end of the program writes
// the export but waits for no clipboard payload, running (one that checks
// no cancel flag) or queued, nor does the document closing after it; the
// payload's finish never runs.
TEST(WorkKinds, TheEndWithoutAClipboardKeeperWaitsForNoPayload) {
    BackgroundWork work;
    PostBox box;
    work.SetPoster(box.Poster());
    std::atomic<bool> release{false}, clipboardStarted{false}, exportDone{false};
    int finishes = 0;
    const auto endless = [&release, &clipboardStarted](const CancelFlag&) {
        clipboardStarted = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    work.Submit(JobKind::Clipboard, endless, [&finishes](JobOutcome) { ++finishes; });
    WaitUntil([&] { return clipboardStarted.load(); });
    work.Submit(JobKind::Export, [&exportDone](const CancelFlag&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        exportDone = true;
    }, nullptr);
    // A second payload supersedes nothing here (another key): it waits in the queue.
    static const int other = 0;
    work.Submit(JobKey(JobKind::Clipboard, &other), endless, [&finishes](JobOutcome) { ++finishes; });

    work.DropClipboardWork();
    EXPECT_FALSE(work.PendingKind(JobKind::Clipboard));
    work.EndBeforeExit();
    EXPECT_TRUE(exportDone);
    work.EndDocumentJobs();
    EXPECT_EQ(work.PendingCount(), 0);
    release = true;
    work.SetPoster(nullptr);
    box.Pump();
    EXPECT_EQ(finishes, 0);
}

// Whether a result is current is decided once, by the scheduler, from the
// counter the job was made for (or a condition that must still hold): an
// edit while it ran makes it stale, even when it was also cancelled; a
// cancelled job of a current counter is told so.
TEST(WorkKinds, AResultMadeForAnOlderCounterLandsStale) {
    struct Case {
        bool editWhileRunning, cancel;
        JobOutcome expected;
    };
    for (const bool asCondition : {false, true})
        for (const Case c : {Case{false, false, JobOutcome::Current}, Case{true, false, JobOutcome::Stale},
                             Case{true, true, JobOutcome::Stale}, Case{false, true, JobOutcome::Cancelled}}) {
            BackgroundWork work;  // inline: the finish runs within Submit
            uint64_t counter = 7;
            JobOutcome got{};
            const JobKey key{JobKind::Compose, &counter};
            work.Submit(
                key,
                [&](const CancelFlag& flag) {
                    if (c.editWhileRunning) ++counter;
                    if (c.cancel) flag.Cancel();
                },
                [&](JobOutcome outcome) { got = outcome; }, {},
                asCondition ? JobCurrency::While([&counter] { return counter == 7; })
                            : JobCurrency{counter, [&counter] { return counter; }});
            EXPECT_EQ(got, c.expected) << asCondition << c.editWhileRunning << c.cancel;
        }
}

// A loop that polls its token stops once another thread raises it.
TEST(WorkLanes, TheCancelTokenStopsALoopOnAnotherLane) {
    const CancelFlag token;
    std::atomic<long> rounds{0};
    StrokeWorker lane;
    lane.Run([token, &rounds] {
        while (!token.Cancelled()) {
            ++rounds;
            std::this_thread::yield();
        }
    });
    WaitUntil([&] { return rounds.load() > 0; });
    token.Cancel();
    lane.Wait();
    EXPECT_FALSE(lane.Busy());
}

// What is let go of with FreeOffThread is destroyed on the reclaim lane, and
// the heap may be trimmed there too.
TEST(WorkLanes, FreeOffThreadDestroysOffTheCallingThread) {
    struct Recorder {
        std::atomic<std::thread::id>* where;
        ~Recorder() {
            if (where) where->store(std::this_thread::get_id());
        }
        Recorder(std::atomic<std::thread::id>* w) : where(w) {}
        Recorder(Recorder&& o) noexcept : where(o.where) { o.where = nullptr; }
    };
    for (bool trim : {false, true}) {
        std::atomic<std::thread::id> where{};
        FreeOffThread(Recorder(&where), trim);
        ReclaimLane().Wait();
        EXPECT_NE(where.load(), std::thread::id());
        EXPECT_NE(where.load(), std::this_thread::get_id());
    }
}

// The reclaim lane's thread is a batch thread: woken by the thread that let
// go of memory, it never takes that thread's processor from it (the
// interface thread waited out a whole unmapping after an undo).
TEST(WorkLanes, TheReclaimLaneNeverTakesTheProcessorOfTheThreadThatWokeIt) {
    std::atomic<int> policy{-1};
    ReclaimLane().Run([&policy] { policy = sched_getscheduler(0); });
    ReclaimLane().Wait();
    EXPECT_EQ(policy.load(), SCHED_BATCH);
}

// The stroke lane and the fill's lane run while both shared workers are
// held by long jobs (an export behind them in the queue).
TEST(WorkLanes, ALaneNeverWaitsBehindLongSharedJobs) {
    BackgroundWork work;
    PostBox box;
    work.SetPoster(box.Poster());
    std::atomic<bool> release{false};
    std::atomic<int> running{0};
    for (const char* item : {"a", "b", "c"})
        work.Submit({JobKind::Export, nullptr, item}, [&](const CancelFlag&) {
            ++running;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }, nullptr);
    WaitUntil([&] { return running.load() >= 2; });

    std::vector<int> strokes;
    {
        StrokeWorker stroke;
        for (int i = 0; i < 3; ++i) stroke.Run([&strokes, i] { strokes.push_back(i); });
        stroke.Wait();
    }
    EXPECT_EQ(strokes, (std::vector<int>{0, 1, 2}));
    bool filled = false, landed = false;
    work.Submit({JobKind::SmartFill}, [&filled](const CancelFlag&) { filled = true; },
                [&landed](JobOutcome) { landed = true; });
    WaitUntil([&] { return landed; }, [&] { box.Pump(); });
    EXPECT_TRUE(filled);
    EXPECT_EQ(work.PendingCount(), 3);  // still held

    release = true;
    work.WaitAll();
    work.SetPoster(nullptr);
}

// Each kind runs where its row says: a kind of a thread of its own is
// started by its owner and never submitted, a submitted kind never gets a
// thread of its own. The wrong way is refused loudly, with nothing run and
// nothing left pending.
TEST(WorkLanes, AKindRunsOnlyTheWayItsRowSays) {
    const auto refused = [](const std::function<void()>& start) {
        try {
            start();
        } catch (const std::system_error& e) {
            return e.code() == std::errc::invalid_argument;
        }
        return false;
    };
    BackgroundWork work;  // inline: a job submitted runs within Submit
    for (const JobKindRow& row : kJobKinds) {
        SCOPED_TRACE(row.name);
        bool started = false, submitted = false;
        const auto start = [&] { StartWorkThread(row.kind, [&started] { started = true; }).Join(); };
        const auto submit = [&] {
            work.Submit(row.kind, [&submitted](const CancelFlag&) { submitted = true; }, nullptr);
        };
        if (row.ownThread) {
            start();
            EXPECT_TRUE(refused(submit));
            EXPECT_TRUE(started);
            EXPECT_FALSE(submitted);
        } else {
            submit();
            EXPECT_TRUE(refused(start));
            EXPECT_TRUE(submitted);
            EXPECT_FALSE(started);
        }
        EXPECT_EQ(work.PendingCount(), 0);
    }
}

// A lane's first task starts its thread: a lane of a submitted kind refuses
// it rather than run it on a thread the table does not give that kind.
TEST(WorkLanes, ASerialLaneOfASubmittedKindRefusesItsFirstTask) {
    SerialLane lane(JobKind::Export);
    bool ran = false;
    try {
        lane.Run([&ran] { ran = true; });
        ADD_FAILURE() << "the task was taken";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
    }
    EXPECT_FALSE(lane.Busy());
    lane.Wait();
    EXPECT_FALSE(ran);
}

}  // namespace
