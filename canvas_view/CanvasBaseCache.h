#pragma once
// The canvas part of the canvas view's full frames (the background, the
// canvas' shadow, the live picture scaled into the canvas rectangle and its
// border) as last drawn, and what each was drawn from. Frames that change
// only the overlays (a tool picked, a marquee dragged) copy it rather than
// resample the canvas-sized picture, which reads tens of megabytes and slows
// down many times while workers stream memory. Two are kept, for a view that
// switches between two sizes (a tool whose pane is taller).
#include "platform/CompositeSurface.h"

#include <cstdint>

struct CanvasBaseKey {
    const void* live = nullptr;
    uint64_t liveVersion = 0;
    // The live picture's look (CanvasCompositeCache::lookVersion).
    uint64_t lookVersion = 0;
    int liveWidth = 0, liveHeight = 0, width = 0, height = 0, clientWidth = 0, clientHeight = 0;
    float ratio = 0, x = 0, y = 0, w = 0, h = 0;
    bool operator==(const CanvasBaseKey&) const = default;
    // Drawn at the same place and size of a view of the same size.
    bool SameView(const CanvasBaseKey& o) const {
        return liveWidth == o.liveWidth && liveHeight == o.liveHeight && width == o.width && height == o.height &&
               clientWidth == o.clientWidth && clientHeight == o.clientHeight && ratio == o.ratio && x == o.x &&
               y == o.y && w == o.w && h == o.h;
    }
};

// Not a ReducedCopies: a base is a whole frame part (background, shadow, border), keyed on the view, not an image.
class CanvasBaseCache {
public:
    // The base drawn from key, marked as used; null when none is kept.
    const CompositeSurface* Find(const CanvasBaseKey& key);
    // The base drawn for the same view from a picture that looks as key's
    // does (the same lookVersion), marked as used; null when none is kept.
    const CompositeSurface* FindLook(const CanvasBaseKey& key);
    // The least recently used base, forgotten and sized to w x h, for the
    // caller to draw a new one into and Keep; null when it cannot be had.
    CompositeSurface* Claim(int width, int height);
    // The base Claim gave holds what key describes.
    void Keep(const CanvasBaseKey& key);
    // The base used last and what it was drawn from, whatever that was: a
    // frame shows it scaled while its own base is drawn elsewhere. Null
    // when none is kept.
    const CompositeSurface* Latest(CanvasBaseKey* key = nullptr) const;
    // Takes a base drawn elsewhere (its pixels, by exchange) in place of
    // the one it supersedes (drawn for the same view), else of the one used
    // least recently.
    void Adopt(CompositeSurface& surface, const CanvasBaseKey& key);

private:
    struct Base {
        CompositeSurface surface;
        CanvasBaseKey key;
        uint64_t used = 0;
    };
    Base bases_[2];
    Base* claimed_ = nullptr;
    uint64_t uses_ = 0;
};
