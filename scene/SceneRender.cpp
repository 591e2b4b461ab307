#include "scene/SceneRender.h"

#include "filters/EffectRegistry.h"
#include "filters/FilterRows.h"

#include "platform/PngEncode.h"
#include "platform/WorkParallel.h"
#include "scene/CanvasDocument.h"
#include "scene/ObjectGeometry.h"
#include "scene/RenderCacheHolds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

std::vector<Drawable> CompositeRenderer::CollectDrawables(CanvasDocument& scene) {
    std::vector<Layer*> layers;
    for (Layer& layer : scene.layers)
        if (layer.visible) layers.push_back(&layer);
    std::stable_sort(layers.begin(), layers.end(), [](const Layer* a, const Layer* b) { return a->order < b->order; });
    std::vector<Drawable> out;
    for (Layer* layer : layers) {
        const size_t first = out.size();
        for (CanvasObject& o : layer->objects)
            if (o.visible) out.push_back({&o, layer->order});
        std::stable_sort(out.begin() + std::ptrdiff_t(first), out.end(),
                         [](const Drawable& a, const Drawable& b) { return a.object->z < b.object->z; });
    }
    return out;
}

namespace {

// The canvas colour over the whole surface, source-over.
void FillCanvasColour(CompositeRenderer& r, CompositeSurface& surface, const CanvasDocument& scene) {
    r.target = RasterTarget::Of(surface);
    r.world = Affine{};
    FillOptions fill;
    fill.compositing = Compositing::SourceOver;
    FillRect(r.target, RectF{0, 0, float(surface.width), float(surface.height)}, scene.canvasColour, fill);
}

// The clip base of drawable i: the nearest earlier drawable, across layers,
// that is not clipped itself; null for an unclipped object or when none.
CanvasObject* ClipBaseOf(const std::vector<Drawable>& list, size_t i) {
    if (!list[i].object->clipToLayerBelow) return nullptr;
    for (size_t k = i; k-- > 0;)
        if (!list[k].object->clipToLayerBelow) return list[k].object;
    return nullptr;
}

}  // namespace

void CompositeRenderer::RenderForSession(CompositeSurface& surface, CanvasDocument& scene, ScenePaintSession* session) {
    scaleDrag = scene.scaleDragActive;
    if (!surface.pixels || surface.width <= 0 || surface.height <= 0) return;
    FillCanvasColour(*this, surface, scene);

    const std::vector<Drawable> list = CollectDrawables(scene);
    for (size_t i = 0; i < list.size(); ++i) {
        CanvasObject& o = *list[i].object;
        CanvasObject* base = ClipBaseOf(list, i);
        if (session && session->IsActive() && session->HidesObject(o.id)) continue;
        if (session && session->IsActive() && session->PaintedObjectId() == o.id) {
            const int sw = session->CanvasWidth(), sh = session->CanvasHeight();
            if (sw > 0 && sh > 0) session->DrawLayer(*this, surface, o, 0, 0, float(sw), float(sh), false);
            continue;
        }
        DrawObject(surface, o, base);
    }
}

bool sceneRender(CompositeSurface& surface, CanvasDocument& scene, ScenePaintSession* session, std::string* error,
                 std::string* warning) {
    CompositeRenderer renderer(surface);
    renderer.RenderForSession(surface, scene, session);
    if (error) *error = renderer.failure;
    if (warning) *warning = renderer.warning;
    return renderer.failure.empty();
}

namespace {

bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// True when the object's turned rectangle reaches into the W x H output.
bool Touches(const CanvasObject& o, int W, int H) {
    const double theta = double(DegreesToRadians(o.rotation));
    const double w = o.width, h = o.height;
    const RotatedBox box = RotatedRectBox(o.x, o.y, w, h, double(o.x) + w / 2, double(o.y) + h / 2, std::cos(theta),
                                          std::sin(theta));
    return box.IsFinite() && box.maxX > 0 && box.maxY > 0 && box.minX < W && box.minY < H;
}

// Premultiplied to straight in place or into another buffer of the same
// size: c' = round(c x 255 / a), at most 255.
void StraightenRows(const CompositeSurface& surface, const ComposeOutput& out) {
    ParallelFor(0, surface.height, Split::Static(), [&](int y) {
        const uint8_t* s = surface.Row(y);
        uint8_t* d = out.pixels + size_t(y) * size_t(out.rowPitch);
        for (int x = 0; x < surface.width; ++x, s += 4, d += 4) {
            const uint32_t a = s[3];
            if (a == 255) {
                if (d != s) std::copy(s, s + 4, d);
                continue;
            }
            if (a == 0) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
            }
            for (int c = 0; c < 3; ++c) d[c] = uint8_t(std::min<uint32_t>(255, (s[c] * 255u + a / 2) / a));
            d[3] = uint8_t(a);
        }
    });
}

}  // namespace

bool RenderSceneImage(CanvasDocument& scene, const ComposeOutput& out, std::string* error, std::string* warning,
                      const std::function<void(double)>& progress, bool letGoOfImages) {
    if (warning) warning->clear();
    if (!out.pixels || out.width <= 0 || out.height <= 0 || out.rowPitch < int64_t(out.width) * 4)
        return Fail(error, "There is no image to compose into.");
    if (!BitmapSizeAllowed(out.width, out.height))
        return Fail(error, "The image of " + std::to_string(out.width) + " x " + std::to_string(out.height) +
                               " pixels is too large to compose.");
    CompositeSurface surface;
    if (out.rowPitch == int64_t(out.width) * 4) {
        surface.Attach(out.pixels, out.width, out.height);
        surface.Clear(0);
    } else if (!surface.Create(out.width, out.height)) {
        return Fail(error, "Not enough memory to compose the image.");
    }
    CompositeRenderer renderer(surface);
    renderer.scaleDrag = scene.scaleDragActive;
    FillCanvasColour(renderer, surface, scene);

    const std::vector<Drawable> list = CompositeRenderer::CollectDrawables(scene);
    CacheHolds holds(letGoOfImages);
    for (size_t i = 0; i < list.size(); ++i) {
        if (progress) progress(double(i) / double(list.size()));
        CanvasObject& o = *list[i].object;
        CanvasObject* base = ClipBaseOf(list, i);
        if (!(o.opacity > 0) || (o.clipToLayerBelow && !base)) continue;
        holds.Keep(&o, base);
        // An object whose image cannot be made is left out by the display;
        // a file must not be written without it. One that lies wholly off
        // the output adds nothing either way.
        if (!o.GetBaseBitmap(scene.scaleDragActive)) {
            if (Touches(o, out.width, out.height)) return Fail(error, ObjectRenderFailure(o));
            continue;
        }
        if (base && !base->GetBaseBitmap(scene.scaleDragActive)) {
            if (Touches(o, out.width, out.height)) return Fail(error, ObjectRenderFailure(*base));
            continue;
        }
        // An object the next ones are clipped to is read again by their draws.
        const bool readAgain = !o.clipToLayerBelow && i + 1 < list.size() && list[i + 1].object->clipToLayerBelow;
        renderer.letGoOf = letGoOfImages && !readAgain ? &o : nullptr;
        renderer.DrawObject(surface, o, base);
        renderer.letGoOf = nullptr;
        // Drawn incomplete (its warp, mask plane or blend layer could not be made).
        if (!renderer.failure.empty()) return Fail(error, renderer.failure);
    }
    holds.ReleaseAll();
    StraightenRows(surface, out);
    if (error) error->clear();
    if (warning) *warning = renderer.warning;
    return true;
}

namespace {

bool Whole(float v) { return std::isfinite(v) && v == std::floor(v) && std::fabs(v) < float(1 << 24); }

// Drawn by MakeDrawnPicture and a whole-pixel draw of its picture: every row
// of the draw is made from rows of the picture alone, the same bytes
// wherever the surface's rows begin.
bool DrawnInBands(const CanvasObject& o) {
    return o.kind == kObjectBitmap && !o.clipToLayerBelow && o.blendMode == 0 && o.rotation == 0 &&
           o.warp.IsIdentity() && !o.HasUsableMask() && Whole(o.x) && Whole(o.y) && Whole(o.width) &&
           Whole(o.height) && o.width >= 1 && o.height >= 1;
}

bool WholePixelDest(const RectF& d, int width, int height) {
    return Whole(d.x) && Whole(d.y) && d.width == float(width) && d.height == float(height);
}

// Rows of a picture made in rows are drawn this many at a time: a whole-pixel
// draw makes each row from the same row of the picture alone.
constexpr int kDrawnRowsAtOnce = 4;

}  // namespace

struct SceneInBands::Impl {
    struct Item {
        BitmapPtr picture;
        // Or the picture made a band of rows at a time (a filter stack's).
        std::shared_ptr<FilterRows> rows;
        RectF dest;
        float opacity = 1;
        Affine world;       // the draw's world transform (at the object's turn)
        bool clearHidden = false;  // the picture is an image whose clear pixels are cleared as read
    };
    int width = 0, height = 0;
    uint32_t canvasColour = 0;
    std::vector<Item> items;

    // A thread's working memory for the rows of the filtered pictures: the
    // rows are asked for a few at a time, so it is kept for the next call
    // rather than made again each time.
    struct Scratch {
        FilterRowScratch filter;
        std::vector<uint8_t> drawn;  // rows of a filtered picture, to be drawn
    };
    std::mutex scratchLock;
    std::vector<std::unique_ptr<Scratch>> spare;

    // A Scratch for the calling thread, given back when the holder goes.
    struct ScratchHold {
        Impl& m;
        std::unique_ptr<Scratch> s;
        explicit ScratchHold(Impl& impl) : m(impl) {
            {
                std::lock_guard<std::mutex> hold(m.scratchLock);
                if (!m.spare.empty()) {
                    s = std::move(m.spare.back());
                    m.spare.pop_back();
                }
            }
            if (!s) s = std::make_unique<Scratch>();
        }
        ~ScratchHold() {
            std::lock_guard<std::mutex> hold(m.scratchLock);
            try {
                m.spare.push_back(std::move(s));
            } catch (const std::bad_alloc&) {
            }
        }
    };
};

SceneInBands::SceneInBands() : impl_(std::make_unique<Impl>()) {}
SceneInBands::~SceneInBands() = default;

SceneInBands::Prepared SceneInBands::Prepare(CanvasDocument& scene, int width, int height, std::string* error,
                                             std::string* warning) {
    if (warning) warning->clear();
    if (!BitmapSizeAllowed(width, height) || scene.scaleDragActive) return Prepared::kNotBanded;
    const std::vector<Drawable> list = CompositeRenderer::CollectDrawables(scene);
    int64_t pixels = 0;
    for (const Drawable& d : list) {
        const CanvasObject& o = *d.object;
        if (!(o.opacity > 0)) continue;
        if (!DrawnInBands(o)) return Prepared::kNotBanded;
        pixels += int64_t(o.width) * int64_t(o.height);
    }
    // Every picture is held until the last row is made: worth it only while
    // they cost no more than the picture itself.
    if (pixels > int64_t(width) * height) return Prepared::kNotBanded;

    Impl& m = *impl_;
    m.width = width, m.height = height;
    m.canvasColour = scene.canvasColour;
    CompositeSurface none;
    CompositeRenderer renderer(none);
    for (const Drawable& d : list) {
        CanvasObject& o = *d.object;
        if (!(o.opacity > 0)) continue;
        Impl::Item item;
        item.opacity = o.opacity;
        item.world = Affine{}.After(Affine::RotationAbout(o.rotation, double(o.x) + double(o.width) / 2,
                                                          double(o.y) + double(o.height) / 2));
        // An image drawn as it is needs no cleared copy of itself.
        const bool filtered = EffectStackHasActiveFilter(o.effects);
        item.picture = filtered ? nullptr : WholePartPicture(o);
        item.clearHidden = item.picture != nullptr;
        if (item.picture) {
            item.dest = RectF{o.x, o.y, o.width, o.height};
        } else if (filtered && StackMadeInRows(o.effects, int(o.width), int(o.height)) &&
                   !o.KeepsEffectBitmapOf(o.GetBaseBitmap(false))) {
            // (The filters' output kept whole already, as a scene being
            // edited holds it, is drawn as it is below: made again in rows
            // it would cost the time of the filters and no less memory.)
            if (BitmapPtr base = o.GetBaseBitmap(false)) {
                // The filters take the image: the object keeps no hold on it.
                HeldCaches(&o, true).Restore();
                float ex = 0, ey = 0;
                item.rows = StartStackInRows(std::move(base), o.effects, ex, ey, FilterJob());
                if (!item.rows) {
                    Fail(error, ObjectRenderFailure(o));
                    return Prepared::kFailed;
                }
                // Placed as the drawn picture of the filters' output is.
                item.dest = RectF{float(double(o.x) + ex), float(double(o.y) + ey), float(item.rows->Width()),
                                  float(item.rows->Height())};
            }
        } else if (o.GetBaseBitmap(false)) {
            renderer.letGoOf = &o;
            item.picture = renderer.MakeDrawnPicture(o, item.dest);
            renderer.letGoOf = nullptr;
            if (!renderer.failure.empty()) {
                Fail(error, renderer.failure);
                return Prepared::kFailed;
            }
        }
        if (!item.picture && !item.rows && Touches(o, width, height)) {
            // As RenderSceneImage: an object whose image cannot be made
            // fails the picture where it would show, saying why before its
            // images' state (a decode that failed, and how) is let go of.
            Fail(error, ObjectRenderFailure(o));
            return Prepared::kFailed;
        }
        // The scene is not drawn again: the object keeps none of its images.
        HeldCaches(&o, true).Restore();
        if (!item.picture && !item.rows) continue;
        // A filter that moved the picture off whole pixels: the rows would
        // not be the whole draw's.
        if (item.picture ? !WholePixelDest(item.dest, item.picture->Width(), item.picture->Height())
                         : !WholePixelDest(item.dest, item.rows->Width(), item.rows->Height()))
            return Prepared::kNotBanded;
        m.items.push_back(std::move(item));
    }
    if (error) error->clear();
    if (warning) *warning = renderer.warning;
    return Prepared::kReady;
}

bool SceneInBands::Rows(int y0, Bitmap& rows) const {
    Impl& m = *impl_;
    const int n = rows.Height();
    if (rows.Width() != m.width || rows.Stride() != m.width * 4 || y0 < 0 || y0 + n > m.height) return false;
    CompositeSurface surface;
    surface.Attach(rows.Data(), m.width, n);
    surface.Clear(0);
    CompositeRenderer renderer(surface);
    renderer.target = RasterTarget::Of(surface);
    renderer.world = Affine{};
    FillOptions fill;
    fill.compositing = Compositing::SourceOver;
    FillRect(renderer.target, RectF{0, 0, float(m.width), float(n)}, m.canvasColour, fill);
    for (const Impl::Item& item : m.items) {
        ImageDrawOptions opt;
        opt.interpolation = renderer.interpolation;
        opt.antiAlias = renderer.antiAlias;
        opt.opacity = std::isnan(item.opacity) ? 0.0f : std::clamp(item.opacity, 0.0f, 1.0f);
        opt.world = &item.world;
        const int top = int(item.dest.y);
        const int pictureHeight = item.rows ? item.rows->Height() : item.picture->Height();
        // The picture's rows this band shows.
        const int r0 = std::clamp(y0 - top, 0, pictureHeight), r1 = std::clamp(y0 + n - top, 0, pictureHeight);
        if (r0 >= r1) continue;
        if (item.rows) {
            FilterRows& made = *item.rows;
            const int pw = made.Width(), chunkRows = std::min(kDrawnRowsAtOnce, r1 - r0);
            const size_t stride = size_t(pw) * 4;
            std::optional<Impl::ScratchHold> scratch;
            try {
                scratch.emplace(m);
                if (scratch->s->drawn.size() < stride * size_t(chunkRows)) scratch->s->drawn.resize(stride * size_t(chunkRows));
            } catch (const std::bad_alloc&) {
                return false;
            }
            std::vector<uint8_t>& drawn = scratch->s->drawn;
            for (int r = r0; r < r1; r += chunkRows) {
                const int k = std::min(chunkRows, r1 - r);
                const BitmapPtr rowsOf = Bitmap::Wrap(drawn.data(), pw, k, int(stride));
                if (!rowsOf || !made.Rows(r, k, drawn.data(), stride, scratch->s->filter)) return false;
                DrawBitmapRect(renderer.target, *rowsOf, RectF{item.dest.x, float(top + r - y0), item.dest.width, float(k)},
                               opt);
            }
            continue;
        }
        const Bitmap& picture = *item.picture;
        if (!item.clearHidden) {
            DrawBitmapRect(renderer.target, picture, RectF{item.dest.x, item.dest.y - float(y0), item.dest.width,
                                                           item.dest.height}, opt);
            continue;
        }
        // Bands are made on several threads at once: each clears its own rows.
        const BitmapPtr band = Bitmap::Create(picture.Width(), r1 - r0);
        if (!band || !WholePartBaseRows(picture, r0, *band)) return false;
        DrawBitmapRect(renderer.target, *band,
                       RectF{item.dest.x, float(top + r0 - y0), item.dest.width, float(r1 - r0)}, opt);
    }
    StraightenRows(surface, ComposeOutput{rows.Data(), m.width, n, rows.Stride()});
    return true;
}

bool SceneInBands::Ahead(int y0, int y1) {
    for (const Impl::Item& item : impl_->items) {
        if (!item.rows) continue;
        const int top = int(item.dest.y), h = item.rows->Height();
        const int r0 = std::clamp(y0 - top, 0, h), r1 = std::clamp(y1 - top, 0, h);
        if (r0 < r1 && !item.rows->Ahead(r0, r1, FilterJob())) return false;
    }
    return true;
}

bool SceneInBands::LikelyOpaque() const { return (impl_->canvasColour >> 24) == 0xFF; }

bool SceneInBands::WritePngFile(const std::string& path, std::string* error, const std::function<bool(double)>& going) {
    const int height = impl_->height;
    bool gaveUp = false;
    const auto rows = [this](int y0, Bitmap& rows) { return Rows(y0, rows); };
    const auto ahead = [&](int y0, int y1) {
        if (going && !going(double(y0) / double(height))) {
            gaveUp = true;
            return false;
        }
        return Ahead(y0, y1);
    };
    if (WritePngFileFromRows(impl_->width, height, rows, LikelyOpaque(), path, error, ahead)) return true;
    if (gaveUp && error) *error = "The picture was given up before it was written.";
    return false;
}

BitmapPtr ScenePictureAsItStands(CanvasDocument& scene, int width, int height) {
    const std::vector<Drawable> list = CompositeRenderer::CollectDrawables(scene);
    if (list.size() != 1) return nullptr;
    CanvasObject& o = *list[0].object;
    // Drawn as a bicubic copy at 1:1 onto whole pixels, which gives each
    // pixel back as it is; anything else the draw does changes pixels.
    const bool plain = o.visible && o.kind == kObjectBitmap && !o.clipToLayerBelow && o.blendMode == 0 &&
                       o.opacity == 1.0f && o.rotation == 0 && o.x == 0 && o.y == 0 && o.width == float(width) &&
                       o.height == float(height) && o.warp.IsIdentity() && !o.HasUsableMask() &&
                       !EffectStackHasActiveFilter(o.effects);
    if (!plain) return nullptr;
    // The object's caches are put back as they were: a picture composed
    // after all makes and lets go of its images as it always does.
    CacheHolds holds;
    holds.Keep(&o, nullptr);
    // A translucent picture is turned down before its base image is made:
    // one hiding colour under clear pixels would be copied whole for it.
    if (const BitmapPtr picture = WholePartPicture(o); picture && !IsOpaque(*picture)) return nullptr;
    BitmapPtr image = o.GetBaseBitmap(scene.scaleDragActive);
    if (!image || image->Width() != width || image->Height() != height || !IsOpaque(*image)) return nullptr;
    return image;
}

// A camera's picture holds tens of MB of file bytes, which nothing draws from.
ImagePart PartForDrawing(const ImagePart& p, bool bytesNeeded) {
    // Built in one piece: each string is copied once, not made empty first
    // and then assigned (a snapshot is taken at every compose).
    return ImagePart{.id = p.id,
                     .name = p.name,
                     .source = p.source,
                     .encoded = bytesNeeded || !(p.decodeTried && p.decoded) ? p.encoded : EncodedBytes{},
                     .pixelWidth = p.pixelWidth,
                     .pixelHeight = p.pixelHeight,
                     .offsetX = p.offsetX,
                     .offsetY = p.offsetY,
                     .displayWidth = p.displayWidth,
                     .displayHeight = p.displayHeight,
                     .opacity = p.opacity,
                     .visible = p.visible,
                     .z = p.z,
                     .decoded = p.decoded,
                     .decodeTried = p.decodeTried,
                     .decodeError = p.decodeError,
                     .argb = p.argb,
                     .argbValid = p.argbValid};
}

std::unique_ptr<CanvasDocument> MakeRenderSnapshot(const CanvasDocument& scene) {
    // The scene's layers alone: a new document's backdrop and first layer
    // are no part of the scene, and making them costs about what copying an
    // object does.
    auto copy = std::make_unique<CanvasDocument>(CanvasDocument::Start::Empty);
    copy->width = scene.width;
    copy->height = scene.height;
    copy->canvasColour = scene.canvasColour;
    copy->scaleDragActive = scene.scaleDragActive;
    copy->layers.reserve(scene.layers.size());
    for (const Layer& layer : scene.layers) {
        Layer l;
        l.id = layer.id;
        l.name = layer.name;
        l.visible = layer.visible;
        l.locked = layer.locked;
        l.order = layer.order;
        l.objects.reserve(layer.objects.size());
        for (const CanvasObject& o : layer.objects) {
            // The records but the parts, then the parts as drawing reads them.
            // The parts are lent out of the object for the copy and put back:
            // only this thread touches the scene's own records.
            CanvasObject& lent = const_cast<CanvasObject&>(o);
            std::vector<ImagePart> parts;
            parts.swap(lent.parts);
            l.objects.push_back(lent);
            parts.swap(lent.parts);
            // A posable object's rig is made from the bytes themselves.
            const bool bytesNeeded = o.kind == kObjectPosable;
            std::vector<ImagePart>& drawn = l.objects.back().parts;
            drawn.reserve(o.parts.size());
            for (const ImagePart& p : o.parts) drawn.push_back(PartForDrawing(p, bytesNeeded));
        }
        copy->layers.push_back(std::move(l));
    }
    return copy;
}

namespace {
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Everything the composed base image is made from.
bool SamePartRecords(const ImagePart& a, const ImagePart& b) {
    return a.id == b.id && a.visible == b.visible && a.z == b.z && SameFloat(a.pixelWidth, b.pixelWidth) &&
           SameFloat(a.pixelHeight, b.pixelHeight) && SameFloat(a.offsetX, b.offsetX) &&
           SameFloat(a.offsetY, b.offsetY) && SameFloat(a.displayWidth, b.displayWidth) &&
           SameFloat(a.displayHeight, b.displayHeight) && SameFloat(a.opacity, b.opacity) &&
           (a.encoded.KnownEqual(b.encoded) ||
            // A snapshot left out the bytes of an image it shares: the same
            // decoded image is the same bytes.
            (b.encoded.empty() && b.decoded && a.decoded == b.decoded));
}

// What adopting does with the object's image (its composed parts, or a
// light cone's render), decided before anything is adopted.
struct ImageAdoption {
    bool sameRecords = false;  // the copy's image was made from the object's records
    bool take = false;         // the object takes the copy's image
    BitmapPtr image;           // the object's image once adopted
};

ImageAdoption DecideImageAdoption(const CanvasObject& o, const CanvasObject& r) {
    const bool light = o.kind == kObjectLightCone;
    const ObjectRenderCaches& c = o.caches;
    const ObjectRenderCaches& rc = r.caches;
    ImageAdoption a;
    a.image = light ? c.light : c.base;
    bool sameParts = o.parts.size() == r.parts.size();
    for (size_t i = 0; sameParts && i < o.parts.size(); ++i) sameParts = SamePartRecords(o.parts[i], r.parts[i]);
    if (!sameParts || o.kind != r.kind || !SameFloat(o.width, r.width) || !SameFloat(o.height, r.height) ||
        (light && o.lightCone != r.lightCone))
        return a;
    a.sameRecords = true;
    if (light) {
        a.take = !c.lightValid && rc.lightValid;
    } else {
        // Both made the image from the same parts at the same size (two jobs
        // on their own snapshots, say): the copy that the later stages were
        // made from is kept, where the object has none of those stages yet.
        const bool laterStages = c.warpValid || c.maskedValid || c.effectValid;
        const bool snapshotStages = rc.warpValid || rc.maskedValid || rc.effectValid;
        a.take = (!c.baseValid && rc.baseValid) ||
                 (c.base != rc.base && rc.baseValid && rc.base && snapshotStages && !laterStages);
    }
    if (a.take) a.image = light ? rc.light : rc.base;
    return a;
}

}  // namespace

BitmapPtr ImageAfterAdopting(const CanvasObject& live, const CanvasObject& rendered) {
    return DecideImageAdoption(live, rendered).image;
}

void AdoptObjectRenderCaches(CanvasObject& o, CanvasObject& r) {
    const ImageAdoption image = DecideImageAdoption(o, r);
    for (size_t i = 0; i < o.parts.size() && i < r.parts.size(); ++i) {
        ImagePart& p = o.parts[i];
        ImagePart& q = r.parts[i];
        if (!SamePartRecords(p, q)) continue;
        if (!p.decodeTried && q.decodeTried) {
            p.decoded = q.decoded;
            p.decodeTried = true;
            p.decodeError = q.decodeError;
            // The picture decoded from the bytes is the one they stand for:
            // a copy that needs them decoded (the Pose Editor's parts) takes
            // it. What the live part drew before (a filter's preview, say)
            // is not that picture.
            if (p.decoded) p.encoded.RememberPicture(p.decoded);
        }
        if (!p.argbValid && q.argbValid) {
            p.argb = q.argb;
            p.argbValid = true;
        }
    }
    if (!image.sameRecords) return;
    ObjectRenderCaches& c = o.caches;
    ObjectRenderCaches& rc = r.caches;
    const bool light = o.kind == kObjectLightCone;
    if (image.take && light) {
        c.light = image.image;
        c.lightValid = true;
    } else if (image.take) {
        c.base = image.image;
        c.baseValid = true;
    }
    if (image.image != (light ? rc.light : rc.base)) return;
    // The later stages are keyed on the image they were made from.
    if (!c.warpValid && rc.warpValid && o.warp.BitEquals(r.warp)) {
        c.warp = rc.warp;
        c.warpQuad = rc.warpQuad;
        c.warpOriginX = rc.warpOriginX;
        c.warpOriginY = rc.warpOriginY;
        c.warpSource = rc.warpSource;
        c.warpValid = true;
    }
    const bool sameMask = o.maskEnabled == r.maskEnabled && o.maskWidth == r.maskWidth &&
                          o.maskHeight == r.maskHeight && o.maskPixels == r.maskPixels;
    if (!sameMask) return;
    if (!c.maskedValid && rc.maskedValid) {
        c.masked = rc.masked;
        c.maskedSource = rc.maskedSource;
        c.maskedValid = true;
    }
    // Reduced copies of the masked image, beside those of the same image.
    if (const BitmapPtr of = rc.maskedLevels.Source(); of && (of == c.base || of == c.warp))
        c.maskedLevels.Adopt(rc.maskedLevels);
    if (!c.effectValid && rc.effectValid && o.generation == r.generation && o.effects == r.effects) {
        c.effect = rc.effect;
        c.effectOffsetX = rc.effectOffsetX;
        c.effectOffsetY = rc.effectOffsetY;
        c.effectGeneration = rc.effectGeneration;
        c.effectSource = rc.effectSource;
        c.effectSkipped = rc.effectSkipped;
        c.effectValid = true;
    }
    // A preview's reduced copy and picture, where the copy is of an image
    // the object has.
    const BitmapPtr previewOf = rc.preview.Source();
    const bool previewOfOwn =
        rc.preview.Copy() && (previewOf == c.base || previewOf == c.light || previewOf == c.effect);
    if (previewOfOwn && c.preview.Adopt(rc.preview)) {
        c.shown = rc.shown;
        c.shownX = rc.shownX, c.shownY = rc.shownY, c.shownW = rc.shownW, c.shownH = rc.shownH;
    }
    // Reduced copies of the image the object draws last, beside those of the
    // same image it has.
    if (const BitmapPtr of = rc.levels.Source();
        of && (of == c.base || of == c.light || of == c.warp || of == c.masked || of == c.effect))
        c.levels.Adopt(rc.levels);
    // The copy's masked form, made from that very copy with the same mask.
    if (c.preview.Copy() && rc.maskedPreview.Source() == c.preview.Copy()) c.maskedPreview.Adopt(rc.maskedPreview);
}

void AdoptRenderCaches(CanvasDocument& live, CanvasDocument& rendered) {
    for (Layer& layer : rendered.layers)
        for (CanvasObject& r : layer.objects)
            if (CanvasObject* o = live.FindObject(r.id)) AdoptObjectRenderCaches(*o, r);
}
