#pragma once
// Apply and Cancel of the inpaint workspace. Apply runs the fill as the
// document's smart-fill job (shown by the window library's progress window)
// and, when it succeeds and was not cancelled, writes the result into the
// object as one undo step and returns to the canvas. The job shares the
// session's images (nothing writes them while it runs: it holds the user's
// input) and writes only its own patch, the hole's bounding box; the
// user-interface thread copies that patch into the session and the document
// once the job has landed, so its part never grows with the image.
#include "selection/InpaintSession.h"
#include "platform/CancelFlag.h"
#include "selection/InpaintFill.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

class BitmapPaintSession;
class CQuillfenEditorDoc;

inline constexpr const char* kInpaintApplyFailed =
    "Inpaint failed \xE2\x80\x94 the engine couldn't synthesise a fill with the current source mask. Try expanding "
    "the source region or cancelling and starting over.";

inline constexpr const char* kInpaintObjectChanged =
    "The object being filled has changed since the inpaint workspace opened, so the fill was not applied. Press "
    "Cancel and start Inpaint again.";

using InpaintFillFunction = InpaintResult (*)(const InpaintPlane&, const InpaintPlane&, const InpaintPlane*,
                                              InpaintPatch&, const CancelFlag*, const InpaintOptions&);

// The fill of one Apply.
class InpaintApplyJob {
public:
    explicit InpaintApplyJob(InpaintFillFunction fill = &InpaintFillPatch) : fill_(fill) {}
    // The images the job still shares are let go of on a thread of their own
    // when they are large and the job holds their last reference: a cancel
    // at the largest image would otherwise keep the user-interface thread
    // unmapping them.
    ~InpaintApplyJob();
    InpaintApplyJob(const InpaintApplyJob&) = delete;
    InpaintApplyJob& operator=(const InpaintApplyJob&) = delete;
    // User-interface thread: takes shared, read-only references to the
    // session's images (no pixel is copied); false when the session is not
    // active, names no object or lacks an image or mask. Until the job is
    // gone nothing may write the session's unfilled image, layer, hole or
    // source mask.
    // With the document, a fill of an upright object pixel for pixel on the
    // canvas also makes the object's whole new picture in Run, which the
    // commit then takes instead of making it on the interface thread.
    bool Prepare(const InpaintSession& session, CQuillfenEditorDoc* doc = nullptr);
    // Worker thread: fills into the job's own patch (and makes the picture
    // above); true when it filled.
    bool Run(const CancelFlag* cancel);
    InpaintResult Result() const { return result_; }
    bool Ran() const { return ran_; }
    // User-interface thread, after a successful Run: the session shows the
    // filled image and the document holds the pixels to write into the object
    // (the painted pixels with the filled hole) for the hole's bounding box,
    // at its place on the canvas. Copies only that box.
    void Deliver(InpaintSession& session, CQuillfenEditorDoc& doc) const;

private:
    InpaintFillFunction fill_;
    cv::Mat pixels_, hole_, source_, layer_;
    InpaintPatch patch_;
    // Run's results: the pixels to write for the patch's box, and the
    // object's picture with them written.
    cv::Mat written_;
    BitmapPtr uprightBase_, picture_;  // uprightBase_ null: no picture is made
    int64_t uprightX_ = 0, uprightY_ = 0, uprightWidth_ = 0, uprightHeight_ = 0;
    bool pictureUnchanged_ = false;
    int32_t x_ = 0, y_ = 0;
    int32_t layerX_ = 0, layerY_ = 0;
    std::string objectId_;
    bool prepared_ = false;
    bool ran_ = false;
    InpaintResult result_ = InpaintResult::Failed;
};

enum class InpaintApplyOutcome {
    Left,       // no active session, or not in the inpaint workspace: back to the canvas
    Cancelled,  // the user cancelled: the workspace stays as it was
    Failed,     // the fill failed (the user was told): the workspace stays
    Stale,      // the object is gone or changed since the workspace opened (the
                // user was told): nothing is written, the workspace stays
    Applied,    // the result is in the object; back to the canvas
};

// The right pane's Apply: starts the fill as the document's smart-fill job,
// shown by `view`. `done` is told the outcome on the interface thread: at
// once when no fill starts, else once the job has landed (before ApplyInpaint
// returns where jobs run inline). The job's fill function is for tests.
void ApplyInpaint(CQuillfenEditorDoc& doc, std::function<void(InpaintApplyOutcome)> done = {},
                  const InpaintJobView& view = {}, InpaintFillFunction fill = &InpaintFillPatch);
// The same, waiting for the job: its outcome.
InpaintApplyOutcome ApplyInpaintNow(CQuillfenEditorDoc& doc, InpaintFillFunction fill = &InpaintFillPatch);
// The right pane's Cancel: the session and any pending result are dropped and
// the canvas is shown again.
void CancelInpaint(CQuillfenEditorDoc& doc);
// Writes the document's pending fill result into the object through a paint
// session on it (the given one when it is open on that object), as one edit
// of that session, and forgets the result. Without an open session on the
// object it opens one, writes and commits: one undo step of the document.
// False when nothing was written; a result that could not be stored stays
// pending. `encoder` stores the object for a session opened here (the usual
// PNG encoder when null).
bool WritePendingInpaintResult(CQuillfenEditorDoc& doc, BitmapPaintSession* open = nullptr,
                               bool (*encoder)(const Bitmap&, std::vector<uint8_t>&) = nullptr);
