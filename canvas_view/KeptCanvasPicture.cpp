/*
 * Keeps one overlay-free copy of the canvas view's last full frame, with the key it was drawn
 * from, and puts parts of it back when a repaint was asked for only by the brush cursor. Keep must
 * have run since the last Invalidate before Reusable can answer true. AddCursorArea gathers the
 * cursor-only areas into one box, and TakeCursorArea hands that box over and resets it. Reusable
 * checks the asked area, the size and the key against the kept picture, and Restore then copies
 * the picture back under that area.
 */
#include "canvas_view/KeptCanvasPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void KeptCanvasPicture::Keep(const CompositeSurface& frame, const CanvasPictureKey& key) {
    // A new size's copy takes its pages as the copy writes them, on this
    // thread: a few faults of large pages, where making them present first
    // would wait for every core, and on a loaded machine for the slowest.
    if ((picture_.width == frame.width && picture_.height == frame.height && picture_.pixels) ||
        picture_.Create(frame.width, frame.height, pages_)) {
        // One block copy of the whole frame, row padding included; the check above means width and
        // height already match.
        std::memcpy(picture_.pixels, frame.pixels, size_t(frame.Pitch()) * size_t(frame.height));
        key_ = key;
        valid_ = true;
    }
}

void KeptCanvasPicture::AddCursorArea(const RectI& r) {
    if (r.IsEmpty()) return;
    // The first area is taken as it is, and later ones widen the union box: (10,10,20,20) then
    // (30,5,40,15) gives (10,5,40,20).
    if (cursorArea_.IsEmpty()) cursorArea_ = r;
    else
        cursorArea_ = {std::min(cursorArea_.left, r.left), std::min(cursorArea_.top, r.top),
                       std::max(cursorArea_.right, r.right), std::max(cursorArea_.bottom, r.bottom)};
}

RectI KeptCanvasPicture::TakeCursorArea() {
    const RectI r = cursorArea_;
    // Reset, so the next frame's cursor-only areas start from nothing.
    cursorArea_ = {};
    return r;
}

bool KeptCanvasPicture::Reusable(const RectI& cursorArea, const RectI& asked, const CompositeSurface& frame,
                                 const CanvasPictureKey& key) const {
    // The asked area must lie wholly inside the cursor's box; any repaint reaching beyond it needs
    // a real draw.
    const bool inside = !asked.IsEmpty() && asked.left >= cursorArea.left && asked.top >= cursorArea.top &&
                        asked.right <= cursorArea.right && asked.bottom <= cursorArea.bottom;
    return valid_ && !cursorArea.IsEmpty() && inside && frame.pixels && picture_.pixels &&
           picture_.width == frame.width && picture_.height == frame.height && key == key_;
}

bool KeptCanvasPicture::Restore(CompositeSurface& frame, const RectI& area, float ratio) const {
    // Client pixels become device pixels, widened by one on each side and clamped to the frame:
    // area (10,10,20,20) at ratio 1.5 gives x0 = 14 and x1 = 31.
    const int x0 = std::clamp(int(std::floor(area.left * ratio)) - 1, 0, frame.width);
    const int y0 = std::clamp(int(std::floor(area.top * ratio)) - 1, 0, frame.height);
    const int x1 = std::clamp(int(std::ceil(area.right * ratio)) + 1, 0, frame.width);
    const int y1 = std::clamp(int(std::ceil(area.bottom * ratio)) + 1, 0, frame.height);
    if (x1 <= x0 || y1 <= y0) return false;
    for (int y = y0; y < y1; ++y)
        std::memcpy(frame.Row(y) + size_t(x0) * 4, picture_.Row(y) + size_t(x0) * 4, size_t(x1 - x0) * 4);
    return true;
}
