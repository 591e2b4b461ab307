#include "canvas_view/StackCulling.h"

#include "filters/EffectRegistry.h"
#include "platform/PngEncode.h"
#include "scene/BlendModes.h"
#include "scene/CanvasDocument.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace {
// Whether an image has no translucent pixel, asked once per image and
// revision of the object drawing it: a camera photo is 96 MB to read.
struct KnownOpacity {
    std::weak_ptr<Bitmap> image;
    const Bitmap* at = nullptr;
    uint64_t revision = 0;
    bool opaque = false;
};
std::mutex& KnownOpacityLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::vector<KnownOpacity>& KnownOpacities() {
    static std::vector<KnownOpacity>* known = new std::vector<KnownOpacity>();
    return *known;
}
// What was found of the image, if it was asked: the caller holds the lock.
const KnownOpacity* FindOpacity(const CanvasObject& o, const BitmapPtr& image) {
    std::vector<KnownOpacity>& known = KnownOpacities();
    std::erase_if(known, [](const KnownOpacity& k) { return k.image.expired(); });
    for (const KnownOpacity& k : known)
        if (k.at == image.get() && k.revision == o.revision && k.image.lock() == image) return &k;
    return nullptr;
}
bool ImageOpaqueFor(const CanvasObject& o, const BitmapPtr& image) {
    {
        const std::lock_guard<std::mutex> lock(KnownOpacityLock());
        if (const KnownOpacity* k = FindOpacity(o, image)) return k->opaque;
    }
    const bool opaque = IsOpaque(*image);
    const std::lock_guard<std::mutex> lock(KnownOpacityLock());
    KnownOpacities().push_back({image, image.get(), o.revision, opaque});
    return opaque;
}
}  // namespace

bool ImageKnownOpaque(const CanvasObject& o, const BitmapPtr& image) {
    if (!image) return false;
    const std::lock_guard<std::mutex> lock(KnownOpacityLock());
    const KnownOpacity* k = FindOpacity(o, image);
    return k && k->opaque;
}

void DrawObjectPiece(CompositeSurface& target, CanvasObject& o, const RectI& r, float s, float ox, float oy,
                     const CanvasObjectPainter& paint, const FilterJob& job) {
    CompositeSurface part;
    if (!part.Create(r.Width(), r.Height())) {
        // Memory short for the piece: the object is drawn whole instead,
        // which yields the same pixels there.
        paint(target, o, s, ox, oy, job);
        return;
    }
    const size_t rowBytes = size_t(r.Width()) * 4;
    for (int y = 0; y < r.Height(); ++y) std::memcpy(part.Row(y), target.Row(r.top + y) + size_t(r.left) * 4, rowBytes);
    part.dirty = target.dirty;
    paint(part, o, s, ox - float(r.left), oy - float(r.top), job);
    for (int y = 0; y < r.Height(); ++y) std::memcpy(target.Row(r.top + y) + size_t(r.left) * 4, part.Row(y), rowBytes);
    target.dirty = target.dirty || part.dirty;
}

namespace {

// The draw's reach past an image's box, in target pixels: its smoothed
// edge and its filter's reach of a few image pixels, generously.
double DrawReach(const CanvasObject& o, const Bitmap& image, float s) {
    const double perImagePixel = std::max({1.0, std::fabs(s * double(o.width)) / image.Width(),
                                           std::fabs(s * double(o.height)) / image.Height()});
    return 2 + std::ceil(3 * perImagePixel);
}

// The target pixels an object's draw may change; `known` false where that
// is not told by its box (filters, which may reach past it, and kinds
// other than bitmaps).
RectI DrawnExtent(CanvasObject& o, float s, float ox, float oy, bool& known) {
    known = false;
    if (o.kind != kObjectBitmap || EffectStackHasActiveFilter(o.effects)) return {};
    const BitmapPtr image = o.GetBaseBitmap(false);
    if (!image || image->Width() < 1 || image->Height() < 1) return {};
    const SceneRect b = o.GetBounds();
    const double m = DrawReach(o, *image, s);
    const double l = std::floor(b.x * double(s) + ox) - m, t = std::floor(b.y * double(s) + oy) - m;
    const double r = std::ceil((double(b.x) + b.width) * s + ox) + m, bo = std::ceil((double(b.y) + b.height) * s + oy) + m;
    constexpr double kFar = 1e9;
    if (!std::isfinite(l + t + r + bo)) return {};
    known = true;
    return {int(std::clamp(l, -kFar, kFar)), int(std::clamp(t, -kFar, kFar)), int(std::clamp(r, -kFar, kFar)),
            int(std::clamp(bo, -kFar, kFar))};
}

// Beyond this many pieces an object's share stops being cut: drawing more
// of it than shows is right, only slower.
constexpr size_t kMaxPieces = 64;
}  // namespace

RectI OpaqueInterior(CanvasObject& o, float s, float ox, float oy, bool scaleDrag) {
    if (scaleDrag || o.kind != kObjectBitmap || !o.visible || o.blendMode != kBlendNormal || o.clipToLayerBelow ||
        !(o.opacity >= 1.0f) || o.rotation != 0 || !o.warp.IsIdentity() || o.HasUsableMask() ||
        EffectStackHasActiveFilter(o.effects) || !(s > 0))
        return {};
    const double x0 = std::min(double(o.x), double(o.x) + o.width), x1 = std::max(double(o.x), double(o.x) + o.width);
    const double y0 = std::min(double(o.y), double(o.y) + o.height), y1 = std::max(double(o.y), double(o.y) + o.height);
    if (!(x1 - x0 > 0) || !(y1 - y0 > 0) || !std::isfinite(x0 + x1 + y0 + y1)) return {};
    const BitmapPtr image = o.GetBaseBitmap(false);
    if (!image || image->Width() < 1 || image->Height() < 1) return {};
    // Away from the smoothed edges and what the filter reads past them.
    const double margin = DrawReach(o, *image, s);
    const double l = std::ceil(x0 * s + ox) + margin, t = std::ceil(y0 * s + oy) + margin;
    const double r = std::floor(x1 * s + ox) - margin, b = std::floor(y1 * s + oy) - margin;
    constexpr double kFar = 1e9;
    if (!(r > l) || !(b > t) || r < -kFar || b < -kFar || l > kFar || t > kFar) return {};
    if (!ImageOpaqueFor(o, image)) return {};
    return {int(std::max(l, -kFar)), int(std::max(t, -kFar)), int(std::min(r, kFar)), int(std::min(b, kFar))};
}

bool SubtractRect(std::vector<RectI>& parts, const RectI& cut, size_t maxParts) {
    if (cut.IsEmpty()) return true;
    std::vector<RectI> out;
    out.reserve(parts.size() + 4);
    for (const RectI& p : parts) {
        const RectI in{std::max(p.left, cut.left), std::max(p.top, cut.top), std::min(p.right, cut.right),
                       std::min(p.bottom, cut.bottom)};
        if (in.IsEmpty()) {
            out.push_back(p);
            continue;
        }
        // Above and below the cut across the whole width, then left and right of it.
        if (p.top < in.top) out.push_back({p.left, p.top, p.right, in.top});
        if (in.bottom < p.bottom) out.push_back({p.left, in.bottom, p.right, p.bottom});
        if (p.left < in.left) out.push_back({p.left, in.top, in.left, in.bottom});
        if (in.right < p.right) out.push_back({in.right, in.top, p.right, in.bottom});
    }
    if (out.size() > maxParts) return false;
    parts.swap(out);
    return true;
}

std::vector<StackShare> ShareStack(const std::vector<CanvasObject*>& objects, int width, int height, float s,
                                   float ox, float oy, bool scaleDrag, const MayCover& mayCover,
                                   const CoverOf& coverOf) {
    std::vector<StackShare> shares(objects.size());
    if (width < 1 || height < 1) return shares;
    const RectI all{0, 0, width, height};
    std::vector<RectI> showing{all};
    bool cut = false;  // showing is less than the whole target
    for (size_t i = objects.size(); i-- > 0;) {
        CanvasObject& o = *objects[i];
        StackShare& share = shares[i];
        share.whole = !cut;
        if (cut) share.pieces = showing;
        if (cut && showing.empty()) continue;
        // Photo-Bash blurs what lies under it around each pixel: everything
        // under it is drawn whole wherever it is not covered below it.
        if (o.blendMode == kBlendPhotoBash) {
            showing.assign(1, all);
            cut = false;
            continue;
        }
        if (mayCover && !mayCover(o)) continue;
        RectI cover = coverOf ? coverOf(o) : OpaqueInterior(o, s, ox, oy, scaleDrag);
        cover = {std::max(cover.left, 0), std::max(cover.top, 0), std::min(cover.right, width),
                 std::min(cover.bottom, height)};
        if (!cover.IsEmpty() && SubtractRect(showing, cover, kMaxPieces)) cut = true;
    }
    return shares;
}

void DrawStack(CompositeSurface& target, const std::vector<CanvasObject*>& objects, float s, float ox, float oy,
               const CanvasObjectPainter& paint, const std::function<FilterJob(size_t)>& jobOf,
               const std::function<bool()>& stop, bool cull, bool scaleDrag, const MayCover& mayCover,
               const CoverOf& coverOf) {
    std::vector<StackShare> shares;
    if (cull) shares = ShareStack(objects, target.width, target.height, s, ox, oy, scaleDrag, mayCover, coverOf);
    for (size_t i = 0; i < objects.size(); ++i) {
        if (stop && stop()) return;
        const FilterJob job = jobOf ? jobOf(i) : FilterJob();
        CanvasObject& o = *objects[i];
        if (!cull || shares[i].whole) {
            paint(target, o, s, ox, oy, job);
            continue;
        }
        if (shares[i].pieces.empty()) continue;
        // Dissolve's pattern follows the surface's own pixel places,
        // Photo-Bash blurs around each pixel, and a turned or warped image
        // shrunk through the prefilter is filtered over the part drawn, so
        // a piece of them would differ from the whole draw: they are drawn
        // whole (the covered pixels they change are covered again above).
        if (o.blendMode == kBlendDissolve || o.blendMode == kBlendPhotoBash || o.rotation != 0 ||
            !o.warp.IsIdentity()) {
            paint(target, o, s, ox, oy, job);
            continue;
        }
        // Only the pieces its draw reaches, cut to what it reaches.
        bool known = false;
        const RectI reach = DrawnExtent(o, s, ox, oy, known);
        for (const RectI& p : shares[i].pieces) {
            const RectI r = known ? RectI{std::max(p.left, reach.left), std::max(p.top, reach.top),
                                          std::min(p.right, reach.right), std::min(p.bottom, reach.bottom)}
                                  : p;
            if (!r.IsEmpty()) DrawObjectPiece(target, o, r, s, ox, oy, paint, job);
        }
    }
}
