#include "selection/InpaintApply.h"

#include "brushes/BitmapPaintSession.h"
#include "document/CQuillfenEditorDoc.h"
#include "platform/Log.h"
#include "platform/Prompts.h"
#include "selection/InpaintEngine.h"
#include "selection/InpaintSession.h"

#include <memory>
#include <new>

namespace {

bool SameSize(const cv::Mat& m, const InpaintSession& s, int type) {
    return !m.empty() && m.type() == type && m.cols == s.cropWidth && m.rows == s.cropHeight;
}

}  // namespace

InpaintApplyJob::~InpaintApplyJob() {
    // Only the last holder of a buffer frees it; the session usually still has them.
    size_t bytes = 0;
    for (const cv::Mat* m : {&pixels_, &hole_, &source_, &layer_})
        if (m->u && m->u->refcount == 1) bytes += m->total() * m->elemSize();
    if (bytes < (size_t(64) << 20)) return;
    struct Buffers {
        cv::Mat pixels, hole, source, layer;
    };
    InpaintReleaseLater(Buffers{std::move(pixels_), std::move(hole_), std::move(source_), std::move(layer_)});
}

bool InpaintApplyJob::Prepare(const InpaintSession& s) {
    prepared_ = false;
    result_ = InpaintResult::Failed;
    patch_ = InpaintPatch{};
    if (!s.active || s.objectId.empty() || !SameSize(s.unfilled, s, CV_8UC4) || !SameSize(s.hole, s, CV_8UC1) ||
        !SameSize(s.source, s, CV_8UC1))
        return false;
    // Headers only: the buffers are shared, and the fill reads them where they are.
    pixels_ = s.unfilled;
    hole_ = s.hole;
    source_ = s.source;
    layer_ = s.layer.type() == CV_8UC4 ? s.layer : cv::Mat();
    layerX_ = s.layerX;
    layerY_ = s.layerY;
    x_ = s.cropX;
    y_ = s.cropY;
    objectId_ = s.objectId;
    prepared_ = true;
    return true;
}

bool InpaintApplyJob::Run(const std::atomic<bool>* cancel) {
    if (!prepared_ || !fill_) return false;
    const InpaintPlane pixels{pixels_.data, pixels_.cols, pixels_.rows, int64_t(pixels_.step[0])};
    const InpaintPlane hole{hole_.data, hole_.cols, hole_.rows, int64_t(hole_.step[0])};
    const InpaintPlane source{source_.data, source_.cols, source_.rows, int64_t(source_.step[0])};
    ran_ = true;
    InpaintPatch patch;
    result_ = fill_(pixels, hole, &source, patch, cancel, InpaintOptions{});
    if (result_ != InpaintResult::Filled) return false;
    // A patch outside the image, or of another size than its box, is no fill.
    const bool fits = patch.width >= 0 && patch.height >= 0 && patch.x >= 0 && patch.y >= 0 &&
                      int64_t(patch.x) + patch.width <= pixels_.cols && int64_t(patch.y) + patch.height <= pixels_.rows &&
                      patch.pixels.size() == size_t(patch.width) * size_t(patch.height) * 4;
    if (!fits) {
        result_ = InpaintResult::Failed;
        return false;
    }
    patch_ = std::move(patch);
    return true;
}

void InpaintApplyJob::Deliver(InpaintSession& session, CQuillfenEditorDoc& doc) const {
    if (!prepared_ || result_ != InpaintResult::Filled) return;
    doc.pendingInpaint = PendingInpaintResult{};
    // An all-zero hole fills nothing: there is nothing to write.
    if (patch_.width <= 0 || patch_.height <= 0) return;
    doc.pendingInpaint.objectId = objectId_;
    const cv::Rect box(patch_.x, patch_.y, patch_.width, patch_.height);
    const cv::Mat filled(box.height, box.width, CV_8UC4, const_cast<uint8_t*>(patch_.pixels.data()));
    // Outside the hole the object keeps its painted pixels as they are; outside
    // the box the fill changed nothing. Without the layer's pixels for the box
    // the unfilled image's stand for them.
    const cv::Rect layerRect(layerX_, layerY_, layer_.cols, layer_.rows);
    cv::Mat written = !layer_.empty() && (box & layerRect) == box
                          ? layer_(box - layerRect.tl()).clone()
                          : pixels_(box).clone();
    filled.copyTo(written, hole_(box));
    if (session.active && session.display.size() == pixels_.size() && session.display.type() == CV_8UC4)
        filled.copyTo(session.display(box));
    doc.pendingInpaint.pixels = std::move(written);
    doc.pendingInpaint.x = x_ + box.x;
    doc.pendingInpaint.y = y_ + box.y;
}

namespace {

// Drops the document's session; one with large images is destroyed on a
// thread of its own, so that the interface does not wait for their pages to
// be unmapped.
void DropSession(CQuillfenEditorDoc& doc) {
    std::shared_ptr<InpaintSession> session = std::move(doc.inpaintSession);
    doc.inpaintSession.reset();
    if (!session) return;
    size_t bytes = 0;
    for (const cv::Mat* m : {&session->display, &session->unfilled, &session->layer, &session->hole,
                             &session->source, &session->opaque})
        bytes += m->total() * m->elemSize();
    if (bytes >= (size_t(64) << 20)) InpaintReleaseLater(std::move(session));
}

void ReturnToCanvas(CQuillfenEditorDoc& doc) {
    if (DocumentHost* host = doc.Host()) host->SetWorkspaceMode(kWorkspaceCanvas);
    if (doc.workspaceMode != kWorkspaceCanvas) doc.SetEditorMode(kWorkspaceCanvas);
}

}  // namespace

InpaintApplyOutcome ApplyInpaint(CQuillfenEditorDoc& doc, const InpaintTaskRunner& runner, InpaintFillFunction fill) {
    if (doc.workspaceMode != kWorkspaceInpaint) {
        ReturnToCanvas(doc);
        return InpaintApplyOutcome::Left;
    }
    InpaintSession* session = GetActiveInpaintSession(doc);
    if (!session) {
        DropSession(doc);
        ReturnToCanvas(doc);
        return InpaintApplyOutcome::Left;
    }
    InpaintApplyJob job(fill);
    bool ok = job.Prepare(*session);
    bool cancelled = false;
    if (ok) ok = runner ? runner([&job](const std::atomic<bool>& cancel) { return job.Run(&cancel); }, cancelled)
                        : job.Run(nullptr);
    if (cancelled) return InpaintApplyOutcome::Cancelled;
    if (!ok) {
        if (job.Ran() && job.Result() != InpaintResult::Filled) LogError(std::string("Inpaint: ") + InpaintResultText(job.Result()));
        if (Prompts* prompts = doc.Host() ? doc.Host()->GetPrompts() : nullptr) prompts->Warn(kInpaintApplyFailed);
        return InpaintApplyOutcome::Failed;
    }
    job.Deliver(*session, doc);
    DropSession(doc);
    ReturnToCanvas(doc);
    WritePendingInpaintResult(doc);
    return InpaintApplyOutcome::Applied;
}

void CancelInpaint(CQuillfenEditorDoc& doc) {
    if (doc.workspaceMode == kWorkspaceInpaint) DropSession(doc);
    doc.pendingInpaint = PendingInpaintResult{};
    ReturnToCanvas(doc);
}

bool WritePendingInpaintResult(CQuillfenEditorDoc& doc, BitmapPaintSession* open,
                               bool (*encoder)(const Bitmap&, std::vector<uint8_t>&)) {
    PendingInpaintResult pending = std::move(doc.pendingInpaint);
    doc.pendingInpaint = PendingInpaintResult{};
    const cv::Mat& px = pending.pixels;
    if (pending.objectId.empty() || px.empty() || px.type() != CV_8UC4) return false;
    auto write = [&](BitmapPaintSession& s) {
        return s.WritePixels(pending.x, pending.y, px.cols, px.rows, px.data, int32_t(px.step[0]));
    };
    if (open && open->IsActive() && open->PaintedObjectId() == pending.objectId && !open->EditsMask())
        return write(*open);
    // Another session open (on another object) is finished first, as a press on
    // another object would. One whose painting cannot be stored stays open (its
    // commit said why) and the fill stays pending, so neither is lost.
    if (!doc.CommitPaintSession()) {
        doc.pendingInpaint = std::move(pending);
        return false;
    }
    BitmapPaintSession session;
    session.SetEncoder(encoder);
    if (!session.Begin(doc, pending.objectId, false)) {
        const char* message = "The filled object is no longer in the picture; the fill was not written.";
        if (Prompts* prompts = doc.Host() ? doc.Host()->GetPrompts() : nullptr) prompts->Warn(message);
        else LogError(message);
        return false;
    }
    const bool written = write(session);
    session.Commit(doc);
    if (session.IsActive()) {
        // The object could not be stored (the commit said why): the object
        // stays as it was and the fill stays pending, so it is not lost.
        session.Cancel(doc);
        doc.pendingInpaint = std::move(pending);
        return false;
    }
    return written;
}
