#include "selection/InpaintApply.h"

#include "brushes/BitmapPaintSession.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/PendingInpaint.h"
#include "platform/BackgroundWork.h"
#include "platform/Log.h"
#include "platform/Prompts.h"
#include "platform/WorkParallel.h"
#include "selection/InpaintEngine.h"
#include "selection/InpaintSession.h"

#include "platform/EncodedBytes.h"
#include "scene/PixelOps.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

namespace {

bool SameSize(const cv::Mat& m, const InpaintSession& s, int type) {
    return !m.empty() && m.type() == type && m.cols == s.cropWidth && m.rows == s.cropHeight;
}

// A fill of an upright object drawn pixel for pixel at a whole-pixel place
// inside the canvas, without a mask plane or filters: a paint session on it
// would store its picture with each written pixel that differs from it as
// drawn, at the same place, every other pixel's bytes kept. That picture is
// made from the object's own pixels, without the session's canvas-sized
// surfaces and passes; everything else goes through the session.
struct UprightTarget {
    BitmapPtr base;  // the object's picture as it draws
    int64_t x = 0, y = 0, width = 0, height = 0;
    float opacity = 1;
};

// Interface thread: the object when a fill of it can be written that way.
bool FindUprightTarget(CQuillfenEditorDoc& doc, const std::string& id, UprightTarget& out) {
    CanvasDocument& scene = doc.SceneInUse();
    CanvasObject* o = scene.FindObject(id);
    if (!o || o->kind != kObjectBitmap || scene.selectedMaskObjectId == id || o->rotation != 0 ||
        !o->warp.IsIdentity() || !o->effects.empty() || !o->maskPixels.empty() || o->maskWidth != 0 ||
        o->maskHeight != 0)
        return false;
    const float sw = std::isfinite(scene.width) ? scene.width : 1.0f;
    const float sh = std::isfinite(scene.height) ? scene.height : 1.0f;
    const int64_t W = int64_t(std::max(1.0f, std::min(std::round(sw), float(kMaxBitmapSide))));
    const int64_t H = int64_t(std::max(1.0f, std::min(std::round(sh), float(kMaxBitmapSide))));
    const auto whole = [](float v) { return std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e9f; };
    if (!whole(o->x) || !whole(o->y) || !whole(o->width) || !whole(o->height)) return false;
    const int64_t ox = int64_t(o->x), oy = int64_t(o->y), ow = int64_t(o->width), oh = int64_t(o->height);
    if (ox < 0 || oy < 0 || ow < 1 || oh < 1 || ox + ow > W || oy + oh > H) return false;
    // The object's picture as it draws: one visible part covering it pixel
    // for pixel at full opacity is drawn as a copy, except that clear pixels
    // lose their colour bits, which MakeUprightPicture does; read that way
    // the part's decoded bitmap needs no scan of its own.
    BitmapPtr base;
    try {
        const ImagePart* part = nullptr;
        int visible = 0;
        for (const ImagePart& p : o->parts)
            if (p.visible && ++visible == 1) part = &p;
        if (visible == 1 && part->offsetX == 0 && part->offsetY == 0 && part->pixelWidth == float(ow) &&
            part->pixelHeight == float(oh) &&
            (part->displayWidth > 0 ? part->displayWidth : part->pixelWidth) == float(ow) &&
            (part->displayHeight > 0 ? part->displayHeight : part->pixelHeight) == float(oh) &&
            (std::isnan(part->opacity) || part->opacity >= 1.0f))
            base = const_cast<ImagePart*>(part)->GetBitmapSized();
        if (!base || base->Width() != ow || base->Height() != oh) base = o->GetBaseBitmap();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!base || base->Width() != ow || base->Height() != oh) return false;
    out.base = std::move(base);
    out.x = ox, out.y = oy, out.width = ow, out.height = oh;
    out.opacity = o->opacity;
    return true;
}

enum class UprightPicture { NotApplicable, Made, Unchanged };

// Any thread: the target's picture with the pixels (their top-left at canvas
// (x, y)) written. Reads only the target's shared picture.
UprightPicture MakeUprightPicture(const UprightTarget& t, const cv::Mat& px, int32_t x, int32_t y, BitmapPtr& out) {
    out.reset();
    if (!t.base || px.empty() || px.type() != CV_8UC4) return UprightPicture::NotApplicable;
    const int64_t ow = t.width, oh = t.height;
    const int64_t bx = int64_t(x) - t.x, by = int64_t(y) - t.y;
    if (bx < 0 || by < 0 || bx + px.cols > ow || by + px.rows > oh) return UprightPicture::NotApplicable;
    const Bitmap& base = *t.base;
    // A written pixel changes the picture where it differs from the pixel
    // as drawn (a clear one draws as nothing, whatever its colour bits).
    const auto drawn = [](uint32_t p) { return (p >> 24) ? p : 0u; };
    bool same = true;
    for (int r = 0; r < px.rows && same; ++r) {
        const uint32_t* from = base.Row32(int(by) + r) + bx;
        const uint32_t* in = px.ptr<uint32_t>(r);
        for (int c = 0; c < px.cols && same; ++c) same = drawn(in[c]) == drawn(from[c]);
    }
    if (same) return UprightPicture::Unchanged;
    BitmapPtr picture = Bitmap::Create(int(ow), int(oh));
    if (!picture) return UprightPicture::NotApplicable;
    const int rows = int(oh);
    ParallelFor(0, rows, Split::Dynamic(64, int64_t(rows) * ow > 262144), [&](int y) {
        std::memcpy(picture->Row32(y), base.Row32(y), size_t(ow) * 4);
    });
    for (int r = 0; r < px.rows; ++r) {
        uint32_t* to = picture->Row32(int(by) + r) + bx;
        const uint32_t* in = px.ptr<uint32_t>(r);
        for (int c = 0; c < px.cols; ++c)
            if (drawn(in[c]) != drawn(to[c])) to[c] = drawn(in[c]);
    }
    out = std::move(picture);
    return UprightPicture::Made;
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
    FreeOffThread(Buffers{std::move(pixels_), std::move(hole_), std::move(source_), std::move(layer_)});
}

bool InpaintApplyJob::Prepare(const InpaintSession& s, CQuillfenEditorDoc* doc) {
    prepared_ = false;
    result_ = InpaintResult::Failed;
    patch_ = InpaintPatch{};
    written_.release();
    uprightBase_.reset();
    picture_.reset();
    pictureUnchanged_ = false;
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
    UprightTarget target;
    if (doc && FindUprightTarget(*doc, objectId_, target)) {
        uprightBase_ = std::move(target.base);
        uprightX_ = target.x, uprightY_ = target.y, uprightWidth_ = target.width, uprightHeight_ = target.height;
    }
    prepared_ = true;
    return true;
}

bool InpaintApplyJob::Run(const CancelFlag* cancel) {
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
    // An all-zero hole fills nothing: there is nothing to write.
    if (patch_.width <= 0 || patch_.height <= 0) return true;
    const cv::Rect box(patch_.x, patch_.y, patch_.width, patch_.height);
    const cv::Mat filled(box.height, box.width, CV_8UC4, patch_.pixels.data());
    // Outside the hole the object keeps its painted pixels as they are; outside
    // the box the fill changed nothing. Without the layer's pixels for the box
    // the unfilled image's stand for them.
    const cv::Rect layerRect(layerX_, layerY_, layer_.cols, layer_.rows);
    written_ = !layer_.empty() && (box & layerRect) == box ? layer_(box - layerRect.tl()).clone() : pixels_(box).clone();
    filled.copyTo(written_, hole_(box));
    // The object's new picture, the part of the commit that grows with it.
    if (uprightBase_ && !(Cancelled(cancel))) {
        UprightTarget target;
        target.base = uprightBase_;
        target.x = uprightX_, target.y = uprightY_, target.width = uprightWidth_, target.height = uprightHeight_;
        const UprightPicture made = MakeUprightPicture(target, written_, x_ + box.x, y_ + box.y, picture_);
        pictureUnchanged_ = made == UprightPicture::Unchanged;
        if (made == UprightPicture::NotApplicable) uprightBase_.reset();
    }
    return true;
}

void InpaintApplyJob::Deliver(InpaintSession& session, CQuillfenEditorDoc& doc) const {
    if (!prepared_ || result_ != InpaintResult::Filled) return;
    doc.PendingInpaint() = PendingInpaintResult{};
    if (patch_.width <= 0 || patch_.height <= 0 || written_.empty()) return;
    doc.PendingInpaint().objectId = objectId_;
    const cv::Rect box(patch_.x, patch_.y, patch_.width, patch_.height);
    const cv::Mat filled(box.height, box.width, CV_8UC4, const_cast<uint8_t*>(patch_.pixels.data()));
    if (session.active && session.display.size() == pixels_.size() && session.display.type() == CV_8UC4)
        filled.copyTo(session.display(box));
    PendingInpaintResult& pending = doc.PendingInpaint();
    pending.pixels = written_.clone();
    pending.x = x_ + box.x;
    pending.y = y_ + box.y;
    if (uprightBase_ && (picture_ || pictureUnchanged_)) {
        pending.picture = picture_;
        pending.pictureBase = uprightBase_;
        pending.pictureX = uprightX_, pending.pictureY = uprightY_;
        pending.pictureWidth = uprightWidth_, pending.pictureHeight = uprightHeight_;
        pending.pictureUnchanged = pictureUnchanged_;
    }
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
    if (bytes >= (size_t(64) << 20)) FreeOffThread(std::move(session));
}

// The workspace's pixels, hole and place were taken from the object as it
// was when the workspace opened; written over anything else they would bring
// back what was since undone or land beside where it now is.
bool TargetUnchanged(const CQuillfenEditorDoc& doc, const std::string& objectId) {
    const CanvasObject* o = doc.mainScene.FindObject(objectId);
    return o && o->revision == doc.inpaintObjectRevision;
}

void SayTargetChanged(CQuillfenEditorDoc& doc) {
    if (Prompts* prompts = doc.Host() ? doc.Host()->GetPrompts() : nullptr) prompts->Warn(kInpaintObjectChanged);
    else LogError(kInpaintObjectChanged);
}

bool TargetAsEntered(CQuillfenEditorDoc& doc, const InpaintSession& session) {
    if (TargetUnchanged(doc, session.objectId)) return true;
    SayTargetChanged(doc);
    return false;
}

void ReturnToCanvas(CQuillfenEditorDoc& doc) {
    if (DocumentHost* host = doc.Host()) host->SetWorkspaceMode(kWorkspaceCanvas);
    if (doc.workspaceMode != kWorkspaceCanvas) doc.SetEditorMode(kWorkspaceCanvas);
}

}  // namespace

namespace {

void SayFillFailed(CQuillfenEditorDoc& doc, const InpaintApplyJob& job) {
    if (job.Ran() && job.Result() != InpaintResult::Filled) LogError(std::string("Inpaint: ") + InpaintResultText(job.Result()));
    if (Prompts* prompts = doc.Host() ? doc.Host()->GetPrompts() : nullptr) prompts->Warn(kInpaintApplyFailed);
}

// Interface thread, once the fill's job has landed.
InpaintApplyOutcome LandFill(CQuillfenEditorDoc& doc, const InpaintSession* filled, const InpaintApplyJob& job,
                             bool ok, JobOutcome outcome) {
    InpaintSession* session = GetActiveInpaintSession(doc);
    // Cancelled, or the session it fills dropped meanwhile (Cancel, the program ending).
    if (outcome == JobOutcome::Cancelled || !session || session != filled) return InpaintApplyOutcome::Cancelled;
    if (!ok) {
        SayFillFailed(doc, job);
        return InpaintApplyOutcome::Failed;
    }
    // Other work may have landed while the fill ran.
    if (outcome == JobOutcome::Stale) {
        SayTargetChanged(doc);
        return InpaintApplyOutcome::Stale;
    }
    job.Deliver(*session, doc);
    DropSession(doc);
    ReturnToCanvas(doc);
    WritePendingInpaintResult(doc);
    return InpaintApplyOutcome::Applied;
}

}  // namespace

void ApplyInpaint(CQuillfenEditorDoc& doc, std::function<void(InpaintApplyOutcome)> done, const InpaintJobView& view,
                  InpaintFillFunction fill) {
    const auto tell = [&done](InpaintApplyOutcome outcome) {
        if (done) done(outcome);
    };
    if (doc.workspaceMode != kWorkspaceInpaint) {
        ReturnToCanvas(doc);
        return tell(InpaintApplyOutcome::Left);
    }
    InpaintSession* session = GetActiveInpaintSession(doc);
    if (!session) {
        DropSession(doc);
        ReturnToCanvas(doc);
        return tell(InpaintApplyOutcome::Left);
    }
    if (!TargetAsEntered(doc, *session)) return tell(InpaintApplyOutcome::Stale);
    auto job = std::make_shared<InpaintApplyJob>(fill);
    if (!job->Prepare(*session, &doc)) {
        SayFillFailed(doc, *job);
        return tell(InpaintApplyOutcome::Failed);
    }
    // Written by the task, read by the finish once the job has landed.
    auto ok = std::make_shared<bool>(false);
    // The finish holds the session: the job reads its images until it lands.
    std::shared_ptr<InpaintSession> held = doc.inpaintSession;
    const JobKey key = InpaintJobKey(doc);
    try {
        BackgroundWork::Get().Submit(
            key, [job, ok](const CancelFlag& cancel) { *ok = job->Run(&cancel); },
            [&doc, job, ok, held, done](JobOutcome outcome) {
                const InpaintApplyOutcome landed = LandFill(doc, held.get(), *job, *ok, outcome);
                if (done) done(landed);
            },
            kInpaintJobLabel,
            JobCurrency::While([&doc, objectId = session->objectId] { return TargetUnchanged(doc, objectId); }));
    } catch (const std::system_error& e) {
        LogError(std::string("Inpaint: the fill's thread could not be started: ") + e.what());
        SayFillFailed(doc, *job);
        return tell(InpaintApplyOutcome::Failed);
    }
    if (view && BackgroundWork::Get().PendingKind(JobKind::SmartFill)) view(key, 0);
}

InpaintApplyOutcome ApplyInpaintNow(CQuillfenEditorDoc& doc, InpaintFillFunction fill) {
    InpaintApplyOutcome outcome = InpaintApplyOutcome::Left;
    ApplyInpaint(doc, [&outcome](InpaintApplyOutcome o) { outcome = o; }, {}, fill);
    BackgroundWork::Get().Wait(InpaintJobKey(doc));
    return outcome;
}

void CancelInpaint(CQuillfenEditorDoc& doc) {
    if (doc.workspaceMode == kWorkspaceInpaint) DropSession(doc);
    doc.PendingInpaint() = PendingInpaintResult{};
    ReturnToCanvas(doc);
}

namespace {

enum class DirectWrite { NotApplicable, Written, Unchanged, Kept };

// Writes a fill of an upright object (see UprightTarget) as its new picture,
// the one the job made where it still fits.
DirectWrite WriteIntoUprightObject(CQuillfenEditorDoc& doc, const PendingInpaintResult& pending,
                                   bool (*encoder)(const Bitmap&, std::vector<uint8_t>&)) {
    UprightTarget target;
    if (!FindUprightTarget(doc, pending.objectId, target)) return DirectWrite::NotApplicable;
    BitmapPtr picture;
    UprightPicture made;
    // The job made it from the same picture at the same place: the bytes of
    // making it here.
    if ((pending.picture || pending.pictureUnchanged) && pending.pictureBase == target.base &&
        pending.pictureX == target.x && pending.pictureY == target.y && pending.pictureWidth == target.width &&
        pending.pictureHeight == target.height) {
        made = pending.pictureUnchanged ? UprightPicture::Unchanged : UprightPicture::Made;
        picture = pending.picture;
    } else {
        made = MakeUprightPicture(target, pending.pixels, pending.x, pending.y, picture);
    }
    // The session would find the pixels as they were and record nothing.
    if (made == UprightPicture::Unchanged) return DirectWrite::Unchanged;
    if (made != UprightPicture::Made || !picture) return DirectWrite::NotApplicable;
    EncodedBytes png = EncodedBytes::Later(std::move(picture), encoder ? encoder : EncodeBitmapToPng);
    if (png.empty()) return DirectWrite::NotApplicable;  // the session tries again and tells why
    ObjectTransform placement;
    placement.x = float(target.x);
    placement.y = float(target.y);
    placement.width = float(target.width);
    placement.height = float(target.height);
    placement.rotation = 0;
    placement.opacity = target.opacity;
    if (!doc.ReplaceObjectBitmap(pending.objectId, std::move(png), float(target.width), float(target.height),
                                 placement, false, {}))
        return DirectWrite::Kept;
    doc.SetModifiedFlag(true);
    doc.RefreshAllViews();
    return DirectWrite::Written;
}

}  // namespace

bool WritePendingInpaintResult(CQuillfenEditorDoc& doc, BitmapPaintSession* open,
                               bool (*encoder)(const Bitmap&, std::vector<uint8_t>&)) {
    PendingInpaintResult pending = std::move(doc.PendingInpaint());
    doc.PendingInpaint() = PendingInpaintResult{};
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
        doc.PendingInpaint() = std::move(pending);
        return false;
    }
    switch (WriteIntoUprightObject(doc, pending, encoder)) {
    case DirectWrite::Written:
    case DirectWrite::Unchanged:
        return true;
    case DirectWrite::Kept:
        // The history refused the step (the user was told): the fill stays pending.
        doc.PendingInpaint() = std::move(pending);
        return false;
    case DirectWrite::NotApplicable:
        break;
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
        doc.PendingInpaint() = std::move(pending);
        return false;
    }
    return written;
}
