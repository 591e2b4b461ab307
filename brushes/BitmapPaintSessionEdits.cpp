/*
 * Hands callers the session's shown pixels, mask and preview surface, and applies whole-rectangle
 * pixel edits to the working layer. Most entry points call FinishStrokeWork first, so queued
 * stroke work has landed before the layer, mask or display is read or written. Each edit closes
 * any open stroke, starts a history edit, forgets redo, writes its rectangle through the layer
 * journal and pushes one undo step. EraseSelection and ApplyPixelOp share that tail in
 * FinishPixelEdit, and QueueWritePixels runs the same steps as a task on the stroke thread.
 */
#include "brushes/BitmapPaintSession.h"
#include "brushes/BitmapPaintSessionInternal.h"

// ------------------------------------------------------------------ surfaces

bool BitmapPaintSession::GetWorkingSurface(WorkingSurface& out) const {
    // Unlike GetShownSurface, this waits for queued stroke work, so the pixels include every
    // stroke sent so far.
    FinishStrokeWork();
    return GetShownSurface(out);
}

bool BitmapPaintSession::GetShownSurface(WorkingSurface& out) const {
    // Until the display is prepared there is nothing to hand out, and the caller gets false.
    if (!active_ || !display_.Exists() || !displayReady_) return false;
    // Held back, the pixels are made full first (the layer list reads the
    // shown object picture instead, which stays current).
    display_.EnsureFull(true);
    out.pixels = display_.Pixels();
    if (!out.pixels) return false;
    out.width = width_;
    out.height = height_;
    // Rows are packed four bytes a pixel with no padding: a width of 1000 gives a stride of 4000.
    out.stride = int64_t(width_) * 4;
    out.premultiplied = false;
    return true;
}

bool BitmapPaintSession::GetShownMaskBuffer(MaskBuffer& out) const {
    if (!displayReady_) return false;
    // Only mask strokes in flight are waited for, so a pending colour stroke does not hold up a
    // mask reader.
    if (queue_.MaskStrokesInFlight() > 0) FinishStrokeWork();
    // The mask must be exactly one byte a pixel: a 1000 by 800 canvas needs 800000 bytes, and a
    // session without a mask gets false.
    if (!active_ || mask_.size() != size_t(width_) * size_t(height_) || mask_.empty()) return false;
    out.bytes = mask_.data();
    out.width = width_;
    out.height = height_;
    return true;
}

bool BitmapPaintSession::GetMaskBuffer(MaskBuffer& out) const {
    FinishStrokeWork();
    if (!active_ || mask_.size() != size_t(width_) * size_t(height_) || mask_.empty()) return false;
    out.bytes = mask_.data();
    out.width = width_;
    out.height = height_;
    return true;
}

bool BitmapPaintSession::GetPreviewSurface(PreviewSurface& out) {
    FinishStrokeWork();
    if (!active_ || !display_.Exists()) return false;
    // The preview writes the display.
    out.pixels = display_.Lend([this] { FinishStrokeWork(); });
    // level_ is dropped whenever the display is about to be written outside the session, as
    // ReadLayerBackWhereNeeded does before overwriting it.
    level_.Drop();
    out.width = width_;
    out.height = height_;
    out.stride = int64_t(width_) * 4;
    return true;
}

// ------------------------------------------------------------------ pixel edits

void BitmapPaintSession::FinishPixelEdit(CQuillfenEditorDoc& doc, const PaintRect& r, const uint32_t* pixels) {
    // PaintRect's right and bottom are exclusive, so the width is right minus left.
    history_.LayerJournal()->WriteRect(r.left, r.top, r.right - r.left, r.bottom - r.top, pixels);
    UpdateSurfaceRect(r.left, r.top, r.right, r.bottom);
    bool visible = false;
    history_.Push(history_.FinishEdit(visible));
    // painted_ is not set here; Commit sees the change through editCount_.
    ++editCount_;
    MarkThumbnailsStale(FindObject());
    // The edited layer no longer matches the stored backdrop.
    backdrop_.SetValid(false);
    doc.SetModifiedFlag(true);
    doc.RefreshAllViews();
}

void BitmapPaintSession::EraseSelection(CQuillfenEditorDoc& doc) {
    FinishStrokeWork();
    if (!active_ || !layerView_) return;
    const SelectionMask* sel = ActiveSelection(scene_);
    if (!sel) return;
    int bx = 0, by = 0, bw = 0, bh = 0;
    if (!sel->GetBounds(bx, by, bw, bh)) return;
    PaintRect r;
    // The ends are widened to 64 bits so a bounds box near INT32_MAX cannot wrap; nothing on the
    // canvas means no undo step.
    if (!ClipToCanvas(width_, height_, bx, by, int64_t(bx) + bw, int64_t(by) + bh, r)) return;
    // The open stroke is closed before the edit starts so the stroke keeps its own undo step, and
    // redo is dropped as for any new edit.
    CloseOpenStroke();
    history_.StartEdit();
    history_.ForgetRedo();
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    std::vector<uint8_t> coverage(size_t(w) * size_t(h));
    layerView_->ReadRect(r.left, r.top, w, h, pixels.data());
    sel->ReadRect(r.left, r.top, w, h, coverage.data());
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Full coverage gives keep 0 and no coverage gives keep 1; coverage 128 leaves about half.
        const float keep = 1.0f - coverage[i] / 255.0f;
        uint32_t p = pixels[i];
        // In mask mode the three low bytes are scaled and the top byte kept: a channel of 200
        // under full coverage becomes 0.
        if (maskMode_) {
            uint32_t out = p & 0xFF000000u;
            for (int k = 0; k < 3; ++k) out |= uint32_t(float((p >> (8 * k)) & 0xFF) * keep + 0.5f) << (8 * k);
            pixels[i] = out;
        } else {
            // Otherwise only alpha is scaled: alpha 200 with keep 0.5 becomes 100, and the colour
            // bytes stay.
            const uint32_t a = uint32_t(keep * (float(p >> 24) / 255.0f) * 255.0f + 0.5f);
            pixels[i] = (p & 0x00FFFFFFu) | (a << 24);
        }
    }
    FinishPixelEdit(doc, r, pixels.data());
}

void BitmapPaintSession::ApplyPixelOp(CQuillfenEditorDoc& doc, PixelOp32 op, const void* params) {
    FinishStrokeWork();
    if (!active_ || !layerView_ || !op || width_ <= 0 || height_ <= 0) return;
    PaintRect r{0, 0, width_, height_};
    const SelectionMask* sel = ActiveSelection(scene_);
    if (sel) {
        int bx = 0, by = 0, bw = 0, bh = 0;
        // With a selection the operation covers only its bounds clipped to the canvas; without one
        // it covers the whole canvas.
        if (!sel->GetBounds(bx, by, bw, bh) || !ClipToCanvas(width_, height_, bx, by, int64_t(bx) + bw, int64_t(by) + bh, r)) return;
    }
    CloseOpenStroke();
    history_.StartEdit();
    history_.ForgetRedo();
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> coverage;
    try {
        pixels.resize(size_t(w) * size_t(h));
        if (sel) coverage.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        LogError("Not enough memory to apply the operation to the painting.");
        return;
    }
    layerView_->ReadRect(r.left, r.top, w, h, pixels.data());
    if (sel) sel->ReadRect(r.left, r.top, w, h, coverage.data());
    // Pixel rows are w*4 bytes and coverage rows w bytes; without a selection the operation gets
    // no coverage.
    op(reinterpret_cast<uint8_t*>(pixels.data()), w, h, w * 4, sel ? coverage.data() : nullptr, sel ? w : 0, params);
    FinishPixelEdit(doc, r, pixels.data());
}

bool BitmapPaintSession::WritePixels(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels,
                                     int32_t stride) {
    FinishStrokeWork();
    // The stride must cover at least one row of pixels: w of 10 needs a stride of 40 or more.
    if (!active_ || !layerView_ || w <= 0 || h <= 0 || !pixels || int64_t(stride) < int64_t(w) * 4) return false;
    if (!BitmapSizeAllowed(w, h)) return false;
    std::vector<uint32_t> tight;
    const uint32_t* rows = reinterpret_cast<const uint32_t*>(pixels);
    // A padded stride or an unaligned pointer is copied into a packed buffer, so the journal reads
    // contiguous, aligned 32-bit pixels.
    if (int64_t(stride) != int64_t(w) * 4 || reinterpret_cast<uintptr_t>(pixels) % alignof(uint32_t) != 0) {
        tight.resize(size_t(w) * size_t(h));
        for (int32_t r = 0; r < h; ++r)
            std::memcpy(tight.data() + size_t(r) * w, pixels + int64_t(r) * stride, size_t(w) * 4);
        rows = tight.data();
    }
    CloseOpenStroke();
    history_.StartEdit();
    history_.ForgetRedo();
    history_.LayerJournal()->WriteRect(x, y, w, h, rows);
    // The ends are clamped so x+w past INT32_MAX does not wrap to a negative edge.
    UpdateSurfaceRect(x, y, int32_t(std::min<int64_t>(int64_t(x) + w, INT32_MAX)),
                      int32_t(std::min<int64_t>(int64_t(y) + h, INT32_MAX)));
    bool visible = false;
    history_.Push(history_.FinishEdit(visible));
    ++editCount_;
    painted_ = true;
    if (document_) {
        document_->SetModifiedFlag(true);
        document_->RefreshAllViews();
    }
    return true;
}

bool BitmapPaintSession::QueueWritePixels(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels,
                                          int32_t stride) {
    // Without a stroke thread the write happens here at once.
    if (!queue_.Threaded()) return WritePixels(x, y, w, h, pixels, stride);
    if (!active_ || !layerView_ || w <= 0 || h <= 0 || !pixels || int64_t(stride) < int64_t(w) * 4) return false;
    if (!BitmapSizeAllowed(w, h)) return false;
    // An open stroke ends first, so each keeps its own undo step.
    if (queue_.StrokeOpen()) StrokeEnd();
    std::vector<uint32_t> tight;
    try {
        tight.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        // Short of memory for the copy, the synchronous path writes straight from the caller's
        // rows where it can.
        return WritePixels(x, y, w, h, pixels, stride);
    }
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(tight.data() + size_t(r) * w, pixels + int64_t(r) * stride, size_t(w) * 4);
    // painted_ is set on the calling thread at once, so a Commit before the task runs still sees a
    // change.
    painted_ = true;
    // The task owns its packed copy, since the caller's buffer need not outlive this call.
    queue_.QueueEdit([this, x, y, w, h, tight = std::move(tight)] {
        // The strokes before this one were closed on this thread.
        history_.StartEdit();
        history_.ForgetRedo();
        StrokeLanding landing;
        display_.HandOver(landing);
        history_.LayerJournal()->WriteRect(x, y, w, h, tight.data());
        landing.outcome.ended = true;
        landing.outcome.recorded = true;
        history_.Push(history_.FinishEdit(landing.outcome.visible));
        landing.strokeDone = true;
        PaintRect r;
        // Only the part of the rectangle inside the canvas is patched into the display.
        if (ClipToCanvas(width_, height_, x, y, int64_t(x) + w, int64_t(y) + h, r)) level_.AddPatch(composer_, r, false, landing);
        // The clone state goes back with the landing so the session's copy stays current after the
        // edit.
        landing.clone = engine_ ? engine_->CloneState() : CloneSourceState{};
        queue_.Land(std::move(landing));
    });
    // The document changed: Save, New and Exit must see it now.
    if (document_) document_->SetModifiedFlag(true);
    return true;
}
