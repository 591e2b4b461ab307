#pragma once
// The path a paint session's strokes take beside the interface. The
// pointer's path and the session's other ordered work (tool settings, undo
// steps, writes, copies of the display) are handed to the stroke worker in
// the order they come; what the work changed comes back as landings, which
// the interface thread takes as they land or when it waits for the work in
// flight. Where jobs run inline (tests, the command-line tool) each piece
// runs and lands at once, so a stroke draws the same bytes either way and
// tests stay deterministic.
#include "brushes/BrushEngine.h"
#include "platform/Bitmap.h"
#include "platform/RectI.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class StrokeWorker;
struct CanvasObject;

// left, top, right, bottom (exclusive); all zero when nothing changed.
struct PaintRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
};

// One step of the pointer's path, with what the interface thread read for it.
struct PointerStep {
    float x = 0, y = 0, pressure = 1;
    uint32_t colour = 0;
    BrushSettings settings;
};

// What the end of a stroke leaves to the interface thread.
struct StrokeOutcome {
    bool ended = false;     // a stroke was open and is closed
    bool recorded = false;  // its undo step was taken from the journal
    bool visible = false;   // a pixel changed visibly
};

// Display pixels of a canvas rectangle, made on the stroke thread.
struct PaintPatch {
    PaintRect rect;
    std::vector<uint8_t> pixels;  // display rows, 4 bytes a pixel
};

// The part of a display patch that reaches the display's reduced copy (see
// SessionLevel): the copy's pixels in `window`, premultiplied, for a copy of
// width x height.
struct ReducedPatch {
    RectI window;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// A part of a small reduced picture made on the stroke thread: its pixels
// go at (x, y) of the picture.
struct ShownPart {
    int32_t x = 0, y = 0;
    BitmapPtr pixels;
};

// Work done on the stroke thread, handed to the interface thread.
struct StrokeLanding {
    std::vector<PaintPatch> patches;
    // Where the lane keeps the display's reduced copy: each patch's part of
    // it, one for each patch (or none).
    std::vector<ReducedPatch> reduced;
    // The whole reduced copy the interface asked for.
    BitmapPtr level;
    bool prepared = false;
    BitmapPtr picture;      // prepared: the shown object picture of the filled display
    BitmapPtr displayCopy;  // prepared, copied: a copy of the display
    bool copied = false;    // a copy of the display the interface asked for
    // prepared: the copy of the object whose picture the stroke thread
    // made (its images go to the object), and whether that failed
    std::shared_ptr<CanvasObject> pictureFrom;
    bool pictureFailed = false;
    // The display's own buffer, filled from the object's picture it showed
    // until now, taken before the patches.
    BitmapPtr ownDisplay;
    // The lane holds the canvas-sized display back (see SessionDisplay): the
    // patches carry their rectangles only, their pixels reach the reduced
    // copy (`reduced`) and the shown object picture (`shownParts`).
    bool displayBehind = false;
    std::vector<ShownPart> shownParts;
    // The canvas-sized display made for a reader that needs it, in ownDisplay.
    bool madeFull = false;
    bool strokeDone = false;  // a stroke, a write or an undo step is complete
    bool maskStroke = false;  // the stroke wrote the mask
    int historyStep = 0;      // an Undo (1) or a Redo (2) of the session's history
    StrokeOutcome outcome;
    CloneSourceState clone;
};

class StrokeQueue {
public:
    using Task = std::function<void()>;
    // What the session does for the queue: draws one point of the open
    // stroke (the canvas rectangle it changed) and makes the landing of the
    // rectangles a run of points changed, both on the stroke thread; and
    // takes what landed, in order, on the interface thread.
    struct Session {
        std::function<PaintRect(const PointerStep&)> drawPoint;
        std::function<StrokeLanding(const std::vector<PaintRect>&)> landRects;
        std::function<void(std::deque<StrokeLanding>&)> receive;
    };

    explicit StrokeQueue(Session session);
    ~StrokeQueue();
    StrokeQueue(const StrokeQueue&) = delete;
    StrokeQueue& operator=(const StrokeQueue&) = delete;

    // At a session's opening: the work runs on the stroke thread where jobs
    // run in the background (or where SetThreaded asked for it), else inline.
    void Start();
    bool Threaded() const { return threaded_; }
    // Runs the work on the stroke thread even where jobs run inline (tests);
    // takes effect at the next Start.
    void SetThreaded(bool threaded) { forceThreaded_ = threaded; }
    // Told (on the interface thread) the canvas rectangle that landed.
    void SetLandedListener(std::function<void(const PaintRect&)> listener) { landedListener_ = std::move(listener); }
    // Tells the listener; false when there is none.
    bool TellLanded(const PaintRect& area) const;

    // Runs the task behind the work handed over before it, or at once.
    void Run(Task task);
    // Tool settings, counted while queued: they only set the engine up, so
    // a preparation ahead of them may still stop.
    void RunSettings(Task task);
    size_t SettingsQueued() const;
    // Tasks queued or running on the stroke thread.
    size_t Pending() const;

    // --- The pointer's path ---
    // Opens a stroke whose first dab `begin` draws.
    void OpenStroke(bool maskStroke, Task begin);
    // Adds a point to the open stroke: points that arrive while the stroke
    // thread is busy are drawn together. Drawn at once inline, which gives
    // back the rectangle it changed (else nothing).
    PaintRect AddPoint(const PointerStep& point);
    // Closes the open stroke once its points are drawn; `end` is told
    // whether the stroke wrote the mask.
    void CloseStroke(std::function<void(bool maskStroke)> end);
    bool StrokeOpen() const { return strokeOpen_; }

    // --- Other work that lands as a stroke does ---
    // An Undo or a Redo behind the work in flight; redoCount: the steps to
    // redo the history holds now, counted from where nothing is in flight.
    void QueueHistoryStep(bool undo, Task step, int redoCount = 0);
    // A write that makes an undo step of its own.
    void QueueEdit(Task edit);

    // --- Landing ---
    // Stroke thread: hands work to the interface thread (at once inline).
    void Land(StrokeLanding&& landing);
    // Interface thread: hands what landed to the session.
    void Deliver();
    // Interface thread: waits for the work handed over, then delivers it.
    void Finish();
    // Counts a landing as taken; true for an undo step.
    bool CountLanded(const StrokeLanding& landing);
    // The session ends: completes the work in flight and forgets it.
    void Reset();

    // Work handed over and not landed yet (strokes, writes and steps).
    int InFlight() const { return inFlight_; }
    int MaskStrokesInFlight() const { return maskStrokesInFlight_; }
    // How many more steps to redo the queued Undos and Redos leave.
    int RedoAhead() const { return redoAhead_; }
    bool HoldsWork() const {
        return inFlight_ != 0 || historyInFlight_ != 0 || maskStrokesInFlight_ != 0 || strokeOpen_;
    }

private:
    struct PointBatch {
        std::vector<PointerStep> points;
        bool taken = false;  // the stroke thread took the points
    };
    // Draws a batch's points in order; the union of what they changed.
    PaintRect DrainPoints(PointBatch& batch);

    Session session_;
    bool threaded_ = false;
    bool forceThreaded_ = false;
    std::atomic<int> settingsQueued_{0};
    // Interface thread: work queued and not landed, the open stroke.
    int inFlight_ = 0;
    int maskStrokesInFlight_ = 0;
    bool openMaskStroke_ = false;
    bool strokeOpen_ = false;
    // Undos and Redos queued and not landed yet (counted in inFlight_ too),
    // and how many more steps to redo they leave (an edit queued after them
    // leaves none).
    int historyInFlight_ = 0;
    int redoAhead_ = 0;
    std::function<void(const PaintRect&)> landedListener_;
    // Shared with the stroke thread, under mutex_.
    std::mutex mutex_;
    std::shared_ptr<PointBatch> openBatch_;
    std::deque<StrokeLanding> landed_;
    bool deliverPosted_ = false;
    // Posted deliveries check it: the queue may be gone when they run.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last, so it is joined before anything its tasks use goes away.
    std::unique_ptr<StrokeWorker> worker_;
};
