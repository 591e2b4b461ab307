/*
 * Maps points between an object's own frame (origin at its top-left, turned about its centre by
 * its rotation in degrees) and the canvas, and builds bounds and hit tests on those maps.
 * GetBounds and ContainsPoint follow the warp quad's corners. HitTestPixel adds an alpha test on
 * the composed image, and CanvasDocument::HitTest runs that test over visible, unlocked objects
 * from the top down. RoundedPixelSide and WholeObjectSide turn canvas-unit sides into pixel sides.
 */
#include "scene/ObjectGeometry.h"

#include "scene/CanvasDocument.h"
#include "scene/ObjectRender.h"
#include "scene/QuadWarp.h"
#include "platform/BackgroundWork.h"

#include <algorithm>
#include <cmath>

int64_t RoundedPixelSide(float units) {
    const double v = std::max(double(units), 1.0);
    // The negated comparison is also true for NaN, which std::max passes through from its first
    // argument, so the cast below only sees values within the cap; 0.4 gives 1 and 2.5 gives 3.
    if (!(v <= double(kMaxBitmapSide))) return int64_t(kMaxBitmapSide) + 1;  // too large, or NaN
    return std::max<int64_t>(int64_t(std::round(v)), 1);
}

float WholeObjectSide(float units) {
    if (!std::isfinite(units)) return 1;
    return std::clamp(std::round(units), 1.0f, float(kMaxBitmapSide));
}

bool RotatedBox::IsFinite() const {
    return std::isfinite(minX) && std::isfinite(minY) && std::isfinite(maxX) && std::isfinite(maxY);
}

// The first corner seeds the box. A 2 x 2 square at (0, 0) turned 45 degrees about (1, 1) gives a
// box from about -0.414 to 2.414 on each axis.
RotatedBox RotatedRectBox(double x, double y, double w, double h, double cx, double cy, double ct, double st) {
    const double xs[4] = {x, x + w, x + w, x}, ys[4] = {y, y, y + h, y + h};
    RotatedBox b{0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const double px = (xs[k] - cx) * ct - (ys[k] - cy) * st + cx;
        const double py = (xs[k] - cx) * st + (ys[k] - cy) * ct + cy;
        if (k == 0 || px < b.minX) b.minX = px;
        if (k == 0 || px > b.maxX) b.maxX = px;
        if (k == 0 || py < b.minY) b.minY = py;
        if (k == 0 || py > b.maxY) b.maxY = py;
    }
    return b;
}

// Local coordinates are measured from the unrotated top-left: for an object at (0, 0), 10 x 4,
// turned 90 degrees, local (10, 0) lands near canvas (7, 7). CanvasToLocal undoes this by turning
// the other way.
ScenePoint CanvasObject::LocalToCanvas(ScenePoint local) const {
    const float a = DegreesToRadians(rotation);
    const float cx = x + width / 2, cy = y + height / 2;
    const float px = x + local.x - cx, py = y + local.y - cy;
    const float c = std::cos(a), s = std::sin(a);
    return {px * c - py * s + cx, px * s + py * c + cy};
}

ScenePoint CanvasObject::CanvasToLocal(ScenePoint canvas) const {
    const float a = -DegreesToRadians(rotation);
    const float cx = x + width / 2, cy = y + height / 2;
    const float dx = canvas.x - cx, dy = canvas.y - cy;
    const float c = std::cos(a), s = std::sin(a);
    return {dx * c - dy * s + cx - x, dx * s + dy * c + cy - y};
}

SceneRect CanvasObject::GetBounds() const {
    // Warp corners are fractions of the box, with sides floored at 1 as in ContainsPoint; the
    // bounds are the axis-aligned box around the four turned corners.
    const float w = std::max(width, 1.0f), h = std::max(height, 1.0f);
    const ScenePoint corners[4] = {{w * warp.x0, h * warp.y0},
                                   {w * warp.x1, h * warp.y1},
                                   {w * warp.x2, h * warp.y2},
                                   {w * warp.x3, h * warp.y3}};
    ScenePoint first = LocalToCanvas(corners[0]);
    float minX = first.x, maxX = first.x, minY = first.y, maxY = first.y;
    for (int k = 1; k < 4; ++k) {
        const ScenePoint p = LocalToCanvas(corners[k]);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

bool CanvasObject::ContainsPoint(ScenePoint canvas) const {
    const ScenePoint l = CanvasToLocal(canvas);
    const float w = std::max(width, 1.0f), h = std::max(height, 1.0f);
    // With a warp, the point is inside exactly when QuadWarp::MapPoint succeeds; without one, the
    // test is the closed box with its edges included.
    if (!warp.IsIdentity()) {
        ScenePoint unwarped;
        return QuadWarp::MapPoint(warp, l, w, h, unwarped);
    }
    return l.x >= 0 && l.x <= w && l.y >= 0 && l.y <= h;
}

namespace {
// True when asking for the object's image would make it on this thread from
// a decode or from a large picture: a resize drops the image, and the
// canvas's job makes it again (a camera's picture takes half a second).
bool ImageMadeOnAsking(const CanvasObject& o, bool scaleDrag) {
    const ObjectRenderCaches& c = o.caches;
    // ComposeBitmap returns a cached base of the current pixel size without work, and so it does
    // for any valid base during a scale drag of an object with a costly render.
    if (c.baseValid && c.base) {
        if (scaleDrag && o.HasCostlyRender()) return false;
        if (c.base->Width() == RoundedPixelSide(o.width) && c.base->Height() == RoundedPixelSide(o.height))
            return false;
    }
    for (const ImagePart& p : o.parts)
        if (p.visible && !p.decodeTried) return true;
    // Over 2^22 pixels counts as made on asking: 2048 x 2048 is exactly the limit and is still
    // composed here, while 2049 x 2048 is not.
    constexpr int64_t kComposeHere = int64_t(1) << 22;
    return RoundedPixelSide(o.width) * RoundedPixelSide(o.height) > kComposeHere;
}
}  // namespace

bool CanvasObject::HitTestPixel(ScenePoint canvas, bool scaleDrag) {
    if (!ContainsPoint(canvas)) return false;
    // An object with no image parts is hit anywhere inside its box.
    if (parts.empty()) return true;
    // A click or the hover highlight never waits for that: until the image
    // is made off this thread the object is hit anywhere in its box.
    if (!BackgroundWork::Get().RunsInline() && ImageMadeOnAsking(*this, scaleDrag)) return true;
    BitmapPtr img = ComposeBitmap(scaleDrag);
    // When the image cannot be made, the box test stands as the answer.
    if (!img) return true;
    ScenePoint l = CanvasToLocal(canvas);
    // Local units index the image directly, one pixel per unit, after the warp is undone.
    if (!warp.IsIdentity()) {
        ScenePoint unwarped;
        if (!QuadWarp::MapPoint(warp, l, std::max(width, 1.0f), std::max(height, 1.0f), unwarped)) return false;
        l = unwarped;
    }
    // Truncation toward zero; the range check is done in floats so that no
    // out-of-range value is cast.
    const float col = std::trunc(l.x), row = std::trunc(l.y);
    if (!(col >= 0 && col <= float(img->Width() - 1) && row >= 0 && row <= float(img->Height() - 1))) return false;
    const uint32_t px = img->Pixel(int(col), int(row));
    // Alpha below 10 of 255 counts as a miss, so a nearly clear fringe is clicked through.
    return (px >> 24) >= 10;
}

std::string CanvasDocument::HitTest(ScenePoint p) {
    // Beyond the canvas there are no pixels to test, so there the topmost box containing the point
    // wins.
    const bool outside = p.x < 0 || p.y < 0 || p.x >= width || p.y >= height;
    struct Candidate {
        CanvasObject* object;
        int32_t order;
    };
    std::vector<Candidate> list;
    for (Layer& layer : layers) {
        if (!layer.visible || layer.locked) continue;
        for (CanvasObject& o : layer.objects)
            if (o.visible && !o.locked) list.push_back({&o, layer.order});
    }
    // The sort orders by layer order and then z, keeping the insertion order of ties; walking the
    // list backwards tries the topmost object first.
    std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
        if (a.order != b.order) return a.order < b.order;
        return a.object->z < b.object->z;
    });
    CanvasObject* remembered = nullptr;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        CanvasObject* o = it->object;
        if (!o->ContainsPoint(p)) continue;
        if (outside) return o->id;
        if (o->HitTestPixel(p, scaleDragActive)) return o->id;
        // The topmost object whose box held the point but whose pixel was clear is the fallback
        // when nothing below it is opaque there; an empty string means no box held the point.
        if (!remembered) remembered = o;
    }
    return remembered ? remembered->id : std::string();
}

CanvasObject* CanvasDocument::FindObjectBelow(const CanvasObject& object) {
    const std::vector<Drawable> list = CompositeRenderer::CollectDrawables(*this);
    auto it = std::find_if(list.begin(), list.end(), [&](const Drawable& d) { return d.object->id == object.id; });
    if (it == list.end()) return nullptr;
    // Walks down from the object past every entry that clips to the layer below, and returns the
    // first entry that does not; null when nothing lies below or the object is not in the list.
    while (it != list.begin()) {
        --it;
        if (!it->object->clipToLayerBelow) return it->object;
    }
    return nullptr;
}
