#pragma once
// The canvas view's last full frame without its overlays, and what it was
// drawn from: a frame asked for only by the brush cursor's moves (a stroke's
// pointer moves, a hundred a second) puts the overlays on a copy of it
// instead of drawing the canvas again.
#include "canvas_view/CanvasPictureComposer.h"
#include "platform/CompositeSurface.h"
#include "platform/RectI.h"

class KeptCanvasPicture {
public:
    // pages: how a copy of a new size takes its memory (see Keep).
    explicit KeptCanvasPicture(CompositeSurface::Pages pages = CompositeSurface::Pages::AsWritten) : pages_(pages) {}
    ~KeptCanvasPicture() { picture_.Release(); }

    // A frame is being drawn anew: what is kept no longer stands for it.
    void Invalidate() { valid_ = false; }
    // Keeps a copy of `frame` (device pixels, no overlays yet) drawn from `key`.
    void Keep(const CompositeSurface& frame, const CanvasPictureKey& key);
    // How the kept frame was drawn (2 cached, 1 uncached), for the key of the next.
    int Drawn() const { return key_.drawn; }

    // The client area only the cursor asked to repaint since the last frame.
    void AddCursorArea(const RectI& r);
    RectI TakeCursorArea();

    // True when a frame asked for `asked` (client pixels) may put the
    // overlays on the kept picture: only the cursor asked for it, and the
    // picture is the one `frame` would show now under `key`.
    bool Reusable(const RectI& cursorArea, const RectI& asked, const CompositeSurface& frame,
                  const CanvasPictureKey& key) const;
    // Puts the kept picture back into `frame` under `area` (client pixels,
    // ratio device pixels each, widened by a device pixel for antialiasing);
    // false when none of it lies in the frame.
    bool Restore(CompositeSurface& frame, const RectI& area, float ratio) const;
    // Counts a frame that reused the kept picture (tests read it).
    void CountReuse() { ++reuses_; }
    int Reuses() const { return reuses_; }

private:
    CompositeSurface::Pages pages_;
    CompositeSurface picture_;
    CanvasPictureKey key_;
    bool valid_ = false;
    RectI cursorArea_;
    int reuses_ = 0;
};
