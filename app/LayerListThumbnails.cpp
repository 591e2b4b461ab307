#include "app/LayerListThumbnails.h"

#include "document/DocumentJobs.h"

#include "platform/BackgroundWork.h"
#include "platform/Raster.h"
#include "platform/Reduce.h"
#include "scene/CanvasDocument.h"
#include "scene/ObjectGeometry.h"
#include "scene/ObjectRender.h"
#include "scene/ReducedCopies.h"
#include "scene/SceneRender.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
constexpr int kSide = 90;

void Checkerboard(Bitmap& b, int cell) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const bool light = ((x % (2 * cell)) < cell) == ((y % (2 * cell)) < cell);
            b.SetPixel(x, y, light ? 0xFF4E5460u : 0xFF3C424Cu);
        }
}

void DrawFitted(Bitmap& target, const Bitmap& src) {
    const float side = float(target.Width());
    const float f = std::min(side / std::max(1, src.Height()), side / std::max(1, src.Width()));
    const float w = f * src.Width(), h = f * src.Height();
    DrawBitmapRect(RasterTarget::Of(target), src, {(side - w) / 2, (side - h) / 2, w, h});
}
}  // namespace

namespace {
// The picture is shrunk from a reduced copy at about twice the square's size:
// one read of the object's pixels, whatever their size. The copy is kept,
// for a commit that changes the picture around a stroke to carry over.
BitmapPtr ReducedForThumbnail(const BitmapPtr& source, int side) {
    if (!source) return nullptr;
    const int f = ReduceFactorFor(source->Width(), source->Height(), 2 * side);
    if (f <= 1) return source;
    int kept = 0;
    if (BitmapPtr copy = ThumbnailSourceOf(source, kept); copy && kept == f) return copy;
    BitmapPtr reduced = ReduceBitmap(*source, f);
    KeepThumbnailSource(source, reduced, f);
    return reduced;
}

// The reduced painting in progress: the object's rectangle of the session
// surface, the part of it off the surface left clear.
BitmapPtr ReducedSessionArea(const CanvasObject& o, const ThumbnailSessionSource& session, int side) {
    const int64_t x0 = int64_t(std::floor(o.x)), y0 = int64_t(std::floor(o.y));
    const int64_t w = std::max<int64_t>(1, std::llround(o.width)), h = std::max<int64_t>(1, std::llround(o.height));
    const int64_t cx0 = std::clamp<int64_t>(x0, 0, session.width), cy0 = std::clamp<int64_t>(y0, 0, session.height);
    const int64_t cx1 = std::clamp<int64_t>(x0 + w, 0, session.width), cy1 = std::clamp<int64_t>(y0 + h, 0, session.height);
    if (cx1 <= cx0 || cy1 <= cy0 || !BitmapSizeAllowed(w, h)) return nullptr;
    const int f = ReduceFactorFor(int(w), int(h), 2 * side);
    BitmapPtr part = ReduceBitmap(session.pixels + cy0 * session.stride + cx0 * 4, int(cx1 - cx0), int(cy1 - cy0),
                                  session.stride, f);
    BitmapPtr source = part ? Bitmap::Create(int((w + f - 1) / f), int((h + f - 1) / f)) : nullptr;
    if (!source) return nullptr;
    // Where the visible part lands in the reduced object rectangle.
    const int dx = int((cx0 - x0) / f), dy = int((cy0 - y0) / f);
    for (int y = 0; y < part->Height() && dy + y < source->Height(); ++y)
        std::copy(part->Row32(y), part->Row32(y) + std::min(part->Width(), source->Width() - dx),
                  source->Row32(dy + y) + dx);
    return source;
}

struct Thumbnails {
    BitmapPtr thumb, dimmed;
};

Thumbnails MakeThumbnails(uint8_t kind, const BitmapPtr& source, int side) {
    BitmapPtr thumb = Bitmap::Create(side, side), dim = Bitmap::Create(side, side);
    if (!thumb || !dim) return {};
    if (kind == kObjectLightCone) ClearTarget(RasterTarget::Of(*thumb), 0xFF000000u);
    else Checkerboard(*thumb, std::max(1, (6 * side + kSide / 2) / kSide));
    if (source && source->Width() > 0 && source->Height() > 0) DrawFitted(*thumb, *source);
    ClearTarget(RasterTarget::Of(*dim), 0);
    ColorMatrix m;
    const float rows[5][5] = {{0.3f, 0.3f, 0.3f, 0, 0}, {0.59f, 0.59f, 0.59f, 0, 0}, {0.11f, 0.11f, 0.11f, 0, 0},
                              {0, 0, 0, 0.45f, 0}, {0.12f, 0.12f, 0.14f, 0, 1}};
    std::copy(&rows[0][0], &rows[0][0] + 25, &m.m[0][0]);
    ImageDrawOptions opt;
    opt.colorMatrix = &m;
    DrawBitmapRect(RasterTarget::Of(*dim), *thumb, {0, 0, float(side), float(side)}, opt);
    return {thumb, dim};
}

BitmapPtr ObjectImage(CanvasObject& o) {
    BitmapPtr source;
    if (o.kind == kObjectLightCone) source = o.GetLightConeBitmap();
    if (!source) source = o.ComposeBitmap();
    return source;
}

bool ThumbnailsCurrent(const CanvasObject& o, int side) {
    const ObjectRenderCaches& c = o.caches;
    return c.thumbsValid && c.thumb && c.thumbDimmed && c.thumb->Width() == side;
}

// True when the object's image is made already (reading it costs no decode).
bool ObjectImageReady(const CanvasObject& o) {
    const ObjectRenderCaches& c = o.caches;
    if (o.kind == kObjectLightCone) return c.lightValid && c.light;
    return c.baseValid && c.base && c.base->Width() == RoundedPixelSide(o.width) &&
           c.base->Height() == RoundedPixelSide(o.height);
}
}  // namespace

void UpdateObjectThumbnails(CanvasObject& o, const ThumbnailSessionSource& session, int side) {
    side = std::clamp(side, 1, 16 * kSide);
    if (ThumbnailsCurrent(o, side)) return;
    const BitmapPtr source = session.picture  ? ReducedForThumbnail(session.picture, side)
                             : session.pixels ? ReducedSessionArea(o, session, side)
                                              : ReducedForThumbnail(ObjectImage(o), side);
    const Thumbnails t = MakeThumbnails(o.kind, source, side);
    if (!t.thumb) return;
    ObjectRenderCaches& c = o.caches;
    c.thumb = t.thumb;
    c.thumbDimmed = t.dimmed;
    c.thumbsValid = true;
}

void RequestObjectThumbnails(CanvasDocument& scene, CanvasObject& o, int side, const std::function<void()>& ready) {
    side = std::clamp(side, 1, 16 * kSide);
    if (ThumbnailsCurrent(o, side)) return;
    // A resize drag gives the object a new size at every move, and its
    // picture at each size is a whole new compose that is out of date
    // before it lands (while taking the cores the drag's frames need): the
    // thumbnail is made once the drag has ended and the list is drawn again.
    if (scene.scaleDragActive) return;
    BackgroundWork& work = BackgroundWork::Get();
    // A small image made already is only read once here; making one
    // (decoding, composing parts, rendering a light), or reading a large one
    // (a camera's picture just painted takes longer than the interface may
    // wait), is left to a worker.
    constexpr int64_t kReadHere = int64_t(1) << 22;
    if (work.RunsInline() ||
        (ObjectImageReady(o) && RoundedPixelSide(o.width) * RoundedPixelSide(o.height) <= kReadHere)) {
        UpdateObjectThumbnails(o, {}, side);
        return;
    }
    const JobKey key{JobKind::Thumbnail, nullptr, o.id};
    if (work.Pending(key)) return;
    // The canvas's job makes the image of every object it draws and hands
    // it to the object (the list is drawn again then): making it here too
    // would compose the same picture twice at once.
    if (work.PendingKind(JobKind::Compose) && o.visible) return;
    struct Job {
        CanvasObject copy;
        Thumbnails made;
    };
    auto job = std::make_shared<Job>();
    // What its image is made from, with the caches it has (no mask plane).
    CanvasObject& copy = job->copy;
    copy.id = o.id;
    copy.kind = o.kind;
    copy.width = o.width;
    copy.height = o.height;
    // Without the file bytes of images decoded already (tens of MB for a
    // camera's picture, copied on the interface thread).
    copy.parts.reserve(o.parts.size());
    for (const ImagePart& p : o.parts) copy.parts.push_back(PartForDrawing(p, o.kind == kObjectPosable));
    copy.lightCone = o.lightCone;
    copy.caches = o.caches;
    const std::string id = o.id;
    CanvasDocument* live = &scene;
    work.Submit(
        key,
        [job, side](const CancelFlag& cancel) {
            if (cancel.Cancelled()) return;
            job->made = MakeThumbnails(job->copy.kind, ReducedForThumbnail(ObjectImage(job->copy), side), side);
        },
        [job, id, live, side, ready](JobOutcome outcome) {
            if (outcome == JobOutcome::Cancelled) return;
            CanvasObject* o = live->FindObject(id);
            if (!o || !job->made.thumb) return;
            // What the job made goes to the object where its records match.
            AdoptObjectRenderCaches(*o, job->copy);
            if (ThumbnailsCurrent(*o, side)) return;
            // Made for an image the object no longer has (Stale): not taken,
            // the list asks again.
            if (outcome == JobOutcome::Current) {
                o->caches.thumb = job->made.thumb;
                o->caches.thumbDimmed = job->made.dimmed;
                o->caches.thumbsValid = true;
            }
            if (ready) ready();
        },
        {}, JobCurrency::While([job, id, live] {
            // Current while the object has the image the thumbnails show, or
            // takes it as the finish adopts what the job made: an image that
            // only that adoption gives the object is its own.
            const CanvasObject* o = live->FindObject(id);
            if (!o) return false;
            const ObjectRenderCaches& m = job->copy.caches;
            const BitmapPtr image = ImageAfterAdopting(*o, job->copy);
            return image && image == (o->kind == kObjectLightCone ? m.light : m.base);
        }));
}

namespace {
// The mask plane shrunk to about `side` pixels on its longer side, as grey.
BitmapPtr ReducedMask(const uint8_t* plane, int width, int height, int side) {
    const int f = ReduceFactorFor(width, height, side);
    std::vector<uint8_t> reduced;
    int w = 0, h = 0;
    if (!ReducePlane(plane, width, height, width, f, reduced, w, h)) return nullptr;
    BitmapPtr b = Bitmap::Create(w, h);
    if (!b) return nullptr;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = reduced[size_t(y) * size_t(w) + size_t(x)];
            b->SetPixel(x, y, 0xFF000000u | v << 16 | v << 8 | v);
        }
    return b;
}

bool MaskThumbnailCurrent(const CanvasObject& o, int side) {
    const ObjectRenderCaches& c = o.caches;
    const int f = ReduceFactorFor(o.maskWidth, o.maskHeight, side);
    return c.maskThumbValid && c.maskThumb && c.maskThumb->Width() == (o.maskWidth + f - 1) / f &&
           c.maskThumb->Height() == (o.maskHeight + f - 1) / f;
}
}  // namespace

BitmapPtr MaskThumbnail(CanvasObject& o, int side) {
    side = std::clamp(side, 1, 16 * kSide);
    if (!o.HasUsableMask()) return nullptr;
    // Shrunk to the drawn size, never a copy of the whole plane.
    if (MaskThumbnailCurrent(o, side)) return o.caches.maskThumb;
    BitmapPtr b = ReducedMask(o.maskPixels.data(), o.maskWidth, o.maskHeight, side);
    if (!b) return nullptr;
    o.caches.maskThumb = b;
    o.caches.maskThumbValid = true;
    return b;
}

BitmapPtr RequestMaskThumbnail(CanvasDocument& scene, CanvasObject& o, int side, const std::function<void()>& ready) {
    side = std::clamp(side, 1, 16 * kSide);
    if (!o.HasUsableMask()) return nullptr;
    BackgroundWork& work = BackgroundWork::Get();
    // A resize drag leaves the plane as it is: the thumbnail the object has
    // stays until the drag has ended.
    if (scene.scaleDragActive && o.caches.maskThumb) return o.caches.maskThumb;
    if (MaskThumbnailCurrent(o, side) || work.RunsInline()) return MaskThumbnail(o, side);
    // Reading a camera-sized plane is a worker's job; the thumbnail shown
    // meanwhile is the one the object had.
    const JobKey key{JobKind::MaskThumbnail, nullptr, o.id};
    if (!work.Pending(key)) {
        struct Job {
            SharedPlane plane;  // shared with the object, never copied
            int width = 0, height = 0;
            BitmapPtr made;
        };
        auto job = std::make_shared<Job>();
        job->plane = o.maskPixels;
        job->width = o.maskWidth;
        job->height = o.maskHeight;
        const std::string id = o.id;
        CanvasDocument* live = &scene;
        work.Submit(
            key,
            [job, side](const CancelFlag& cancel) {
                if (!cancel.Cancelled()) job->made = ReducedMask(job->plane.data(), job->width, job->height, side);
            },
            [job, id, live, ready](JobOutcome outcome) {
                if (outcome == JobOutcome::Cancelled || !job->made) return;
                // Made for a plane the object no longer has (Stale): the list asks again.
                if (outcome == JobOutcome::Current) {
                    CanvasObject* m = live->FindObject(id);
                    m->caches.maskThumb = job->made;
                    m->caches.maskThumbValid = true;
                }
                if (ready) ready();
            },
            {}, JobCurrency::While([job, id, live] {
                const CanvasObject* m = live->FindObject(id);
                return m && m->maskWidth == job->width && m->maskHeight == job->height && m->maskPixels == job->plane;
            }));
    }
    return o.caches.maskThumb;
}
