/*
 * Runs the live preview of an adjustment dialog on the single selected main-scene object. Open
 * snapshots one target, chosen in a fixed order: the active paint session's surface when it paints
 * that object, then the object's mask when it is the mask being edited, then the first image part
 * of a bitmap object. Apply rebuilds the target from that snapshot through op32 or op8, limited to
 * the selection's rectangle and weights. Restore puts the snapshot back and Commit writes the
 * result as an edit. Both end in Reset, which clears open_ and doc_, so later calls return early.
 * The object is found again by id on each call, so a deleted object makes them do nothing.
 */
#include "document/EffectPreviewSession.h"

#include "document/CQuillfenEditorDoc.h"
#include "scene/SelectionMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// An empty id gives null without searching the scene.
CanvasObject* FindTarget(CQuillfenEditorDoc& doc, const std::string& id) {
    return id.empty() ? nullptr : doc.mainScene.FindObject(id);
}

// Returns the part with partId, else the first part, so a vanished part id still previews the
// front image; null only when the object has no parts.
ImagePart* FindPart(CanvasObject& object, const std::string& partId) {
    if (object.parts.empty()) return nullptr;
    for (ImagePart& p : object.parts)
        if (p.id == partId) return &p;
    return &object.parts.front();
}

}  // namespace

// The paint session is checked before the mask and the mask before the bitmap, so an object under
// an active paint session always previews through the session. If its surface cannot be read, the
// session still opens in paint mode with an empty snapshot; PaintSurface then rejects every call,
// so Apply and the put-back do nothing.
bool EffectPreviewSession::Open(CQuillfenEditorDoc& doc) {
    if (open_) return false;
    CanvasDocument& scene = doc.mainScene;
    if (scene.selectedIds.size() != 1) return false;
    CanvasObject* object = FindTarget(doc, scene.primarySelectedId);
    if (!object) return false;
    doc_ = &doc;
    objectId_ = object->id;

    // An open paint session on the object owns its pixels: the preview is
    // drawn over the session's display and OK adds the adjustment to the
    // session as one of its strokes.
    if (doc.paintSession && doc.paintSession->IsActive() && doc.paintSession->PaintedObjectId() == objectId_) {
        DocumentEditSession::PreviewSurface surface;
        // The stride must cover 4 bytes per pixel, e.g. width 100 needs a stride of at least 400;
        // the snapshot then copies stride times height bytes, row padding included.
        if (doc.paintSession->GetPreviewSurface(surface) && surface.pixels && surface.width > 0 &&
            surface.height > 0 && surface.stride >= int64_t(surface.width) * 4) {
            try {
                paintSnapshot_.assign(surface.pixels, surface.pixels + surface.stride * surface.height);
            } catch (const std::bad_alloc&) {
                Reset();
                return false;
            }
            paintStride_ = surface.stride;
            paintWidth_ = surface.width;
            paintHeight_ = surface.height;
        }
        mode_ = kPreviewPaintSession;
        open_ = true;
        return true;
    }
    // Mask mode needs this object's mask to be the one selected and a plane of exactly width times
    // height bytes, e.g. 64 by 32 needs 2048 bytes.
    if (scene.selectedMaskObjectId == objectId_ && object->HasUsableMask() && object->maskWidth >= 1 &&
        object->maskHeight >= 1 &&
        object->maskPixels.size() == size_t(object->maskWidth) * size_t(object->maskHeight)) {
        maskSnapshot_ = object->maskPixels;
        maskWidth_ = object->maskWidth;
        maskHeight_ = object->maskHeight;
        mode_ = kPreviewMask;
        open_ = true;
        return true;
    }
    if (object->kind == kObjectBitmap && !object->parts.empty() && !object->parts.front().encoded.empty()) {
        partId_ = object->parts.front().id;
        const EncodedBytes& encoded = object->parts.front().encoded;
        BitmapPtr decoded = encoded.WaitPicture();
        // Decoding is tried here only when WaitPicture gives no picture.
        if (!decoded) decoded = encoded.Decode(nullptr);
        // source_ is the fixed snapshot and working_ a bitmap of its size that each Apply
        // overwrites; a failed decode, resample or allocation closes the session.
        source_ = decoded ? ResampleBitmap(*decoded) : nullptr;
        working_ = source_ ? Bitmap::Create(source_->Width(), source_->Height()) : nullptr;
        if (!working_) {
            Reset();
            return false;
        }
        mode_ = kPreviewBitmap;
        open_ = true;
        return true;
    }
    // Objects with no usable target end here closed.
    Reset();
    return false;
}

// True only for an unrotated object at the origin whose truncated size equals the plane's, e.g.
// width 200.7 matches a 200-pixel plane; only then is the canvas selection used on the plane.
// Non-finite sizes give false.
bool EffectPreviewSession::ObjectAligned(int width, int height) const {
    const CanvasObject* object = doc_ ? doc_->mainScene.FindObject(objectId_) : nullptr;
    if (!object || !std::isfinite(object->width) || !std::isfinite(object->height)) return false;
    return object->rotation == 0 && object->x == 0 && object->y == 0 &&
           double(width) == std::trunc(double(object->width)) && double(height) == std::trunc(double(object->height));
}

bool EffectPreviewSession::TargetRect(int width, int height, bool aligned, int& x, int& y, int& w, int& h,
                                      std::vector<uint8_t>& weights, const uint8_t*& selection) const {
    // Cleared first so that a false return leaves no selection behind.
    selection = nullptr;
    const SelectionMask* mask = aligned && doc_ ? doc_->mainScene.selectionMask.get() : nullptr;
    if (!GetSelectionRectOrAll(mask, width, height, x, y, w, h)) return false;
    selection = ObjectMaskHasPixels(mask, x, y, w, h, weights);
    return true;
}

void EffectPreviewSession::ApplyMask(const EffectPixelOps& ops, const void* params,
                                     std::vector<uint8_t>& plane) const {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> weights;
    const uint8_t* selection = nullptr;
    // When the selection leaves nothing, the plane is left as the caller's copy of the snapshot.
    if (!TargetRect(maskWidth_, maskHeight_, ObjectAligned(maskWidth_, maskHeight_), x, y, w, h, weights,
                    selection))
        return;
    // Weight rows are w bytes apart when there is a selection.
    ApplyPixelOpToRect(plane.data(), maskWidth_, maskHeight_, x, y, w, h, ops.op8, params, selection,
                       selection ? w : 0);
}

bool EffectPreviewSession::ApplyBitmap(const EffectPixelOps& ops, const void* params, Bitmap& target) const {
    const int W = source_->Width(), H = source_->Height();
    // A target not matching the snapshot's size is refused, so the copy below stays within both
    // bitmaps.
    if (W <= 0 || H <= 0 || target.Width() != W || target.Height() != H) return false;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> weights;
    const uint8_t* selection = nullptr;
    const bool any = TargetRect(W, H, ObjectAligned(W, H), x, y, w, h, weights, selection);
    // When the selection leaves nothing, the call still runs with a null op rather than returning
    // early.
    CopyAndApplyPixelOp(source_->Row(0), source_->Stride(), target.Row(0), target.Stride(), W, H, x, y, w, h,
                        any ? ops.op32 : nullptr, selection, params);
    return true;
}

DocumentEditSession* EffectPreviewSession::PaintSurface(DocumentEditSession::PreviewSurface& surface) const {
    DocumentEditSession* paint = doc_ ? doc_->paintSession : nullptr;
    // The surface must still have the snapshot's stride and size, so the memcpy and pixel writes
    // stay within it.
    if (!paint || !paint->IsActive() || paintSnapshot_.empty() || !paint->GetPreviewSurface(surface) ||
        !surface.pixels || surface.stride != paintStride_ || surface.width != paintWidth_ ||
        surface.height != paintHeight_)
        return nullptr;
    return paint;
}

void EffectPreviewSession::PutBackPaintSnapshot() {
    DocumentEditSession::PreviewSurface surface;
    if (PaintSurface(surface)) std::memcpy(surface.pixels, paintSnapshot_.data(), paintSnapshot_.size());
}

// Every call starts again from the snapshot, so repeated previews with changing params never
// stack.
void EffectPreviewSession::Apply(const EffectPixelOps& ops, const void* params) {
    if (!open_) return;
    CanvasObject* object = FindTarget(*doc_, objectId_);
    if (!object) return;
    if (mode_ == kPreviewPaintSession) {
        // The session's surface is canvas-sized, so the selection applies as it stands.
        DocumentEditSession::PreviewSurface surface;
        if (!ops.op32 || !PaintSurface(surface)) return;
        int x = 0, y = 0, w = 0, h = 0;
        std::vector<uint8_t> weights;
        const uint8_t* selection = nullptr;
        const bool any = TargetRect(paintWidth_, paintHeight_, true, x, y, w, h, weights, selection);
        CopyAndApplyPixelOp(paintSnapshot_.data(), paintStride_, surface.pixels, paintStride_, paintWidth_,
                            paintHeight_, x, y, w, h, any ? ops.op32 : nullptr, selection, params);
        doc_->RefreshAllViews();
    } else if (mode_ == kPreviewMask) {
        // A mask resized since Open is not previewed.
        if (!ops.op8 || object->maskWidth != maskWidth_ || object->maskHeight != maskHeight_ ||
            object->maskPixels.size() != maskSnapshot_.size())
            return;
        // The plane is reset to the snapshot before the op runs on it.
        object->maskPixels = maskSnapshot_;
        ApplyMask(ops, params, object->maskPixels.Mutable());
        object->ReleaseMaskCaches();
        object->InvalidateCaches();
        doc_->RefreshAllViews();
    } else if (mode_ == kPreviewBitmap) {
        ImagePart* part = FindPart(*object, partId_);
        // Every Apply writes the same working_ bitmap, so the part keeps pointing at one bitmap
        // across previews.
        if (!ops.op32 || !part || !ApplyBitmap(ops, params, *working_)) return;
        // The working bitmap stands in for the decoded image; the stored
        // bytes stay as they were until the commit.
        part->decoded = working_;
        part->decodeTried = true;
        part->InvalidateCache();
        object->InvalidateCaches();
        doc_->RefreshAllViews();
    }
}

// In each mode the snapshot goes back only when the object still exists; Reset runs in every case,
// even when a resized mask means nothing was put back.
void EffectPreviewSession::Restore() {
    if (open_) {
        if (CanvasObject* object = FindTarget(*doc_, objectId_)) {
            if (mode_ == kPreviewPaintSession) {
                PutBackPaintSnapshot();
                doc_->RefreshAllViews();
            } else if (mode_ == kPreviewMask && object->maskWidth == maskWidth_ && object->maskHeight == maskHeight_) {
                object->maskPixels = maskSnapshot_;
                object->ReleaseMaskCaches();
                object->InvalidateCaches();
                doc_->UpdateAllViews();
            } else if (mode_ == kPreviewBitmap) {
                // Dropping the decoded working bitmap makes the part show its unchanged stored
                // bytes again.
                if (ImagePart* part = FindPart(*object, partId_)) part->InvalidateDecoded();
                object->InvalidateCaches();
                doc_->UpdateAllViews();
            }
        }
    }
    Reset();
}

// The adjustment of the mask's snapshot written into the object's mask plane
// as one undo step.
PreviewCommit EffectPreviewSession::CommitMask(const EffectPixelOps& ops, const void* params, CanvasObject& object) {
    // The result is built in a copy, so the snapshot stays for the before state.
    std::vector<uint8_t> plane = maskSnapshot_;
    if (ops.op8) ApplyMask(ops, params, plane);
    // The plane goes back to its state before the dialog so the step
    // records that state as its "before".
    if (object.maskWidth == maskWidth_ && object.maskHeight == maskHeight_) object.maskPixels = maskSnapshot_;
    const std::string id = objectId_;
    const int w = maskWidth_, h = maskHeight_;
    CQuillfenEditorDoc& doc = *doc_;
    // The id and size were copied to locals because Reset clears them; doc is held by reference
    // since Reset also clears doc_.
    Reset();
    doc.SetObjectMask(id, std::move(plane), w, h);
    return PreviewCommit::Done;
}

PreviewCommit EffectPreviewSession::Commit(const EffectPixelOps& ops, const void* params) {
    if (!open_) return PreviewCommit::NotOpen;
    CQuillfenEditorDoc& doc = *doc_;
    CanvasObject* object = FindTarget(doc, objectId_);
    // A vanished object ends the session and reports NotOpen.
    if (!object) {
        Reset();
        return PreviewCommit::NotOpen;
    }
    if (mode_ == kPreviewPaintSession) {
        // The display goes back to the painting first: the session adjusts
        // its own pixels and redraws the display from them.
        PutBackPaintSnapshot();
        // With no active session or no op32, nothing is applied, yet the session still reports
        // Done.
        if (doc.paintSession && doc.paintSession->IsActive() && ops.op32) {
            doc.paintSession->ApplyPixelOp(doc, ops.op32, params);
            doc.UpdateAllViews();
        }
        Reset();
        return PreviewCommit::Done;
    }
    if (mode_ == kPreviewMask) return CommitMask(ops, params, *object);
    // Bitmap: a fresh result from the snapshot, which the part draws at once;
    // its bytes are encoded on a worker (a camera's picture takes a good
    // part of a second), and Save and Copy wait for them.
    BitmapPtr result = Bitmap::Create(source_->Width(), source_->Height());
    // Failed returns before Reset, so the session stays open and the target keeps its last
    // preview.
    if (!result || !ops.op32 || !ApplyBitmap(ops, params, *result)) return PreviewCommit::Failed;
    EncodedBytes bytes = EncodedBytes::Later(result, encoder_, "Encoding the adjusted picture\u2026");
    // An encode that already ran (work run inline) and failed keeps the
    // dialog open with nothing changed; this does not wait for one in flight.
    if (bytes.empty()) return PreviewCommit::Failed;
    // The ids are copied because Reset clears them before the document call.
    const std::string id = objectId_, partId = partId_;
    Reset();
    doc.ReplacePartImage(id, partId, std::move(bytes), std::move(result));
    return PreviewCommit::Done;
}

// Only the session's own state is dropped; the document is left as it is, and shrink_to_fit frees
// the snapshot memory.
void EffectPreviewSession::Reset() {
    open_ = false;
    mode_ = kPreviewNone;
    doc_ = nullptr;
    objectId_.clear();
    partId_.clear();
    paintSnapshot_.clear();
    paintSnapshot_.shrink_to_fit();
    paintStride_ = 0;
    paintWidth_ = paintHeight_ = 0;
    maskSnapshot_.clear();
    maskSnapshot_.shrink_to_fit();
    maskWidth_ = maskHeight_ = 0;
    source_.reset();
    working_.reset();
}
