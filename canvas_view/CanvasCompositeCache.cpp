#include "canvas_view/CanvasCompositeCache.h"

#include "canvas_view/CanvasViewGeometry.h"
#include "platform/WorkParallel.h"
#include "scene/CanvasDocument.h"
#include "scene/ObjectRender.h"
#include "scene/SceneRender.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "canvas_view/StackCulling.h"
#include "platform/BackgroundWork.h"
#include "platform/LargePages.h"
#include "platform/WorkThreads.h"
#include "filters/EffectRegistry.h"
#include "filters/FilterCancel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

void WalkDrawOrder(CanvasDocument& scene, const std::function<bool(CanvasObject&)>& visit) {
    for (const Drawable& d : CompositeRenderer::CollectDrawables(scene))
        if (!visit(*d.object)) return;
}

namespace {
// The objects drawn below `split` (all of them with no split), and the split
// object with those above it (none with no split), in drawing order,
// `skipId` left out.
std::vector<CanvasObject*> StackBelow(CanvasDocument& scene, const std::string& split, const std::string& skipId) {
    std::vector<CanvasObject*> objects;
    WalkDrawOrder(scene, [&](CanvasObject& o) {
        if (!split.empty() && o.id == split) return false;
        if (skipId.empty() || o.id != skipId) objects.push_back(&o);
        return true;
    });
    return objects;
}
std::vector<CanvasObject*> StackFrom(CanvasDocument& scene, const std::string& split, const std::string& skipId) {
    std::vector<CanvasObject*> objects;
    if (split.empty()) return objects;
    bool reached = false;
    WalkDrawOrder(scene, [&](CanvasObject& o) {
        if (!reached && o.id == split) reached = true;
        if (reached && (skipId.empty() || o.id != skipId)) objects.push_back(&o);
        return true;
    });
    return objects;
}
}  // namespace

std::string GetCacheSplitObjectId(const CanvasDocument& constScene) {
    if (constScene.selectedIds.empty()) return {};
    if (constScene.selectedIds.size() == 1) return constScene.primarySelectedId;
    // The walk does not change the scene; it only needs mutable access to hand out objects.
    CanvasDocument& scene = const_cast<CanvasDocument&>(constScene);
    std::string found;
    WalkDrawOrder(scene, [&](CanvasObject& o) {
        if (std::find(scene.selectedIds.begin(), scene.selectedIds.end(), o.id) != scene.selectedIds.end()) {
            found = o.id;
            return false;
        }
        return true;
    });
    return found;
}

float PictureScaleFor(float deviceZoom) {
    float s = 1;
    // Halving while the half still covers each device pixel.
    while (deviceZoom > 0 && s > 1.0f / 64 && s / 2 >= deviceZoom) s /= 2;
    return s;
}

int PictureSide(int canvasSide, float scale) {
    if (canvasSide < 1) return 0;
    return std::max(1, int(std::min(std::ceil(double(canvasSide) * scale), double(canvasSide))));
}

RectI PictureWindowFor(const RectI& shown, int pw, int ph, int64_t limit) {
    const RectI whole{0, 0, pw, ph};
    if (limit <= 0 || int64_t(pw) * ph <= limit || pw < 1 || ph < 1) return whole;
    RectI r{std::clamp(shown.left, 0, pw), std::clamp(shown.top, 0, ph), std::clamp(shown.right, 0, pw),
            std::clamp(shown.bottom, 0, ph)};
    if (r.IsEmpty()) {
        // Nothing of the picture is shown: a pixel at its nearest edge.
        r.left = std::min(r.left, pw - 1), r.top = std::min(r.top, ph - 1);
        r.right = r.left + 1, r.bottom = r.top + 1;
    }
    const int mx = r.Width() / 4, my = r.Height() / 4;
    return {std::max(0, r.left - mx), std::max(0, r.top - my), std::min(pw, r.right + mx),
            std::min(ph, r.bottom + my)};
}

PicturePart::Placement PicturePart::Place() const {
    const float s = scale;
    const RectI w = window.IsEmpty() ? RectI{0, 0, PictureSide(canvasWidth, s), PictureSide(canvasHeight, s)} : window;
    const double ew = double(canvasWidth) * s, eh = double(canvasHeight) * s;  // the canvas in picture pixels
    Placement p;
    p.from = {0, 0, float(std::clamp(ew - w.left, 0.0, double(w.Width()))),
              float(std::clamp(eh - w.top, 0.0, double(w.Height())))};
    p.canvas = {float(w.left / double(s)), float(w.top / double(s)), float(p.from.width / double(s)),
                float(p.from.height / double(s))};
    return p;
}

RectF PicturePart::On(const RectF& r) const {
    const RectF c = Place().canvas;
    const double ux = canvasWidth > 0 ? double(r.width) / canvasWidth : 0;
    const double uy = canvasHeight > 0 ? double(r.height) / canvasHeight : 0;
    return {float(r.x + c.x * ux), float(r.y + c.y * uy), float(c.width * ux), float(c.height * uy)};
}

bool PicturePart::Whole() const {
    return window.IsEmpty() ||
           window == RectI{0, 0, PictureSide(canvasWidth, scale), PictureSide(canvasHeight, scale)};
}

bool PicturePart::Holds(int cw, int ch, float s, const RectI& shown) const {
    const int pw = PictureSide(cw, s), ph = PictureSide(ch, s);
    if (canvasWidth != cw || canvasHeight != ch || scale != s || window.IsEmpty() || window.right > pw ||
        window.bottom > ph)
        return false;
    const RectI r{std::clamp(shown.left, 0, pw), std::clamp(shown.top, 0, ph), std::clamp(shown.right, 0, pw),
                  std::clamp(shown.bottom, 0, ph)};
    return r.IsEmpty() || (r.left >= window.left && r.top >= window.top && r.right <= window.right &&
                           r.bottom <= window.bottom);
}

RectI CanvasCompositeCache::WantedWindow(int cw, int ch) const {
    // The kept window while it covers what is shown, else the one a job is
    // making: a scroll does not ask for a new part at every step.
    if (cachePart.Holds(cw, ch, scale, shown)) return cachePart.window;
    if (backgroundPending && backgroundPart.Holds(cw, ch, scale, shown)) return backgroundPart.window;
    return PictureWindowFor(shown, PictureSide(cw, scale), PictureSide(ch, scale), windowLimit);
}

uint64_t CanvasTickCount() {
    using namespace std::chrono;
    uint64_t ms = uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    return ms == 0 ? 1 : ms;
}

void FillCanvasColour(CompositeSurface& surface, uint32_t colour) {
    surface.dirty = true;
    if ((colour >> 24) == 0) {
        surface.Clear(0);
        return;
    }
    // The canvas colour is straight ARGB; the surface wants it premultiplied.
    const uint32_t a = colour >> 24;
    auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
    surface.Clear((a << 24) | (pm((colour >> 16) & 255) << 16) | (pm((colour >> 8) & 255) << 8) | pm(colour & 255));
}

void CanvasCompositeCache::TakeBackBelow() {
    if (!lent_) return;
    {
        const std::lock_guard<std::mutex> lock(lent_->m);
        lent_->below = nullptr;
    }
    lent_.reset();
}

void CanvasCompositeCache::Release() {
    LiveChanging();
    TakeBackBelow();
    cacheKey_ = BelowKey{};
    liveKey_ = BelowKey{};
    ++cacheStamp_;
    cache.Release();
    live.Release();
    cacheValid = liveValid = false;
    LiveChanged();
}

void CanvasCompositeCache::RebuildCompositeCache(CanvasDocument& scene, int cw, int ch, const std::string& split,
                                                 const CanvasObjectPainter& paint, const std::string& skipId) {
    const RectI w = WantedWindow(cw, ch);
    TakeBackBelow();
    cacheValid = false;
    // Drawn with a painter the key cannot describe: never kept by a job.
    cacheKey_ = BelowKey{};
    ++cacheStamp_;
    if (cw < 1 || ch < 1) {
        cache.Release();
        return;
    }
    const float s = scale;
    if (cache.width != w.Width() || cache.height != w.Height() || !cache.pixels) {
        // A picture of another size is not asked for again soon.
        cache.ReleaseToSystem();
        if (!cache.Create(w.Width(), w.Height())) return;
    }
    const auto start = std::chrono::steady_clock::now();
    FillCanvasColour(cache, scene.canvasColour);
    WalkDrawOrder(scene, [&](CanvasObject& o) {
        if (!split.empty() && o.id == split) return false;
        if (!skipId.empty() && o.id == skipId) return true;
        paint(cache, o, s, -float(w.left), -float(w.top), FilterJob());
        return true;
    });
    cacheValid = true;
    cacheSplit = split;
    cachePart = {cw, ch, s, w};
    lastRebuildMs =
        float(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ++rebuildCount;
    lastRebuildTick = CanvasTickCount();
}

void ComposeLiveLayers(CanvasDocument& scene, CompositeSurface& target, const std::string& split, float scale,
                       float ox, float oy, const CanvasObjectPainter& paint, const FilterJob& job,
                       const std::string& skipId) {
    if (split.empty()) return;
    // Each object drawn fills its share of the job's progress: the selected
    // object's filters, drawn here, move the status bar as they run.
    int objects = 0, drawn = 0;
    bool reached = false;
    WalkDrawOrder(scene, [&](CanvasObject& o) {
        if (!reached && o.id == split) reached = true;
        objects += reached;
        return true;
    });
    reached = false;
    WalkDrawOrder(scene, [&](CanvasObject& o) {
        if (!reached && o.id == split) reached = true;
        if (!reached) return true;
        const FilterJob share = job.Narrow(double(drawn) / double(objects), double(drawn + 1) / double(objects));
        ++drawn;
        if (skipId.empty() || o.id != skipId) paint(target, o, scale, ox, oy, share);
        return true;
    });
}

bool CanvasCompositeCache::PrepareCache(CanvasDocument& scene, const CanvasObjectPainter& paint,
                                        const std::string& skipId, bool* rebuilt) {
    const std::string split = GetCacheSplitObjectId(scene);
    const int cw = CanvasPixelSize(scene.width), ch = CanvasPixelSize(scene.height);
    if (rebuilt) *rebuilt = false;
    if (!(cacheValid && cache.pixels && split == cacheSplit &&
          cachePart == PicturePart{cw, ch, scale, WantedWindow(cw, ch)})) {
        RebuildCompositeCache(scene, cw, ch, split, paint, skipId);
        if (rebuilt) *rebuilt = true;
    }
    return cacheValid && cache.pixels;
}

bool CanvasCompositeCache::Prepare(CanvasDocument& scene, uint64_t changeCounter, const CanvasObjectPainter& paint,
                                   const std::string& skipId) {
    bool rebuilt = false;
    if (!PrepareCache(scene, paint, skipId, &rebuilt)) return false;
    const std::string& split = cacheSplit;
    const int pw = cache.width, ph = cache.height;
    const RectI& w = cachePart.window;
    if (live.width != pw || live.height != ph || !live.pixels || livePart != cachePart) {
        LiveChanging();
        LiveChanged();
        if (live.width != pw || live.height != ph || !live.pixels) {
            live.ReleaseToSystem();
            if (!live.Create(pw, ph)) return false;
        }
        liveValid = false;
    }
    if (!liveValid || rebuilt || changeCounter != liveCounter) {
        LiveChanging();
        lastChangePatched = false;
        // Drawn with a painter the key cannot describe.
        liveKey_ = BelowKey{};
        std::memcpy(live.pixels, cache.pixels, size_t(pw) * size_t(ph) * 4);
        live.dirty = cache.dirty;
        ComposeLiveLayers(scene, live, split, cachePart.scale, -float(w.left), -float(w.top), paint, FilterJob(),
                          skipId);
        livePart = cachePart;
        liveValid = true;
        liveCounter = changeCounter;
        ClearLiveDamage();
        ++composeCount;
        LiveChanged();
    } else if (!liveDamage.IsEmpty()) {
        std::vector<RectI> parts;
        parts.swap(damageParts_);
        if (parts.empty()) parts.push_back(liveDamage);
        ClearLiveDamage();
        const float s = cachePart.scale;
        for (const RectI& d : parts) {
            RectI r = d;
            if (s != 1) {
                // The damaged canvas pixels reach the picture pixels they
                // fall in, and those next to them through the shrinking
                // prefilter and the bicubic kernel.
                constexpr int kReach = 3;
                r = {int(std::floor(d.left * double(s))) - kReach, int(std::floor(d.top * double(s))) - kReach,
                     int(std::ceil(d.right * double(s))) + kReach, int(std::ceil(d.bottom * double(s))) + kReach};
            }
            // In B's pixels.
            r = {std::max(r.left - w.left, 0), std::max(r.top - w.top, 0), std::min(r.right - w.left, pw),
                 std::min(r.bottom - w.top, ph)};
            if (r.IsEmpty()) continue;
            if (!PatchLive(scene, r, paint, skipId)) {
                liveValid = false;
                return Prepare(scene, changeCounter, paint, skipId);
            }
        }
    }
    return true;
}

bool CanvasCompositeCache::PatchLive(CanvasDocument& scene, const RectI& r, const CanvasObjectPainter& paint,
                                     const std::string& skipId) {
    // Only the damaged rectangle: A's pixels there, the live objects drawn
    // over them shifted to its corner.
    CompositeSurface part;
    const size_t bytes = size_t(r.Width()) * size_t(r.Height()) * 4;
    bool attached = false;
    try {
        // A canvas-sized rectangle (a step over most of it) takes its pages
        // over the cores, not one fault per 4 KiB here.
        if (damageScratch_.size() < bytes) damageScratch_ = FreshBytes(bytes, 0);
        attached = part.Attach(damageScratch_.data(), r.Width(), r.Height());
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(damageScratch_);
    }
    if (!attached) return false;
    LiveChanging();
    lastChangePatched = true;
    liveKey_ = BelowKey{};
    const size_t rowBytes = size_t(r.Width()) * 4;
    for (int y = 0; y < r.Height(); ++y)
        std::memcpy(part.Row(y), cache.Row(r.top + y) + size_t(r.left) * 4, rowBytes);
    part.dirty = cache.dirty;
    ComposeLiveLayers(scene, part, cacheSplit, cachePart.scale, -float(r.left + cachePart.window.left),
                      -float(r.top + cachePart.window.top), paint, FilterJob(), skipId);
    for (int y = 0; y < r.Height(); ++y)
        std::memcpy(live.Row(r.top + y) + size_t(r.left) * 4, part.Row(y), rowBytes);
    live.dirty = live.dirty || part.dirty;
    LiveChanged();
    return true;
}

void CanvasCompositeCache::AddLiveDamage(const RectI& r) {
    if (r.IsEmpty()) return;
    liveDamage = liveDamage.IsEmpty() ? r : BoundsOf(liveDamage, r);
    // Neighbouring pieces (a stroke's dabs, an undone stroke's blocks in
    // their order) merge while each grows the box by little more than itself.
    if (!damageParts_.empty() && GrowRunCheaply(damageParts_.back(), r)) return;
    if (damageParts_.size() >= kMaxDamageParts) {
        damageParts_.assign(1, liveDamage);
        return;
    }
    damageParts_.push_back(r);
}

void DrawTransparencyChecker(CompositeSurface& s, float rx, float ry, float rw, float rh) {
    if (!s.pixels) return;
    const int x0 = int(std::floor(rx)), y0 = int(std::floor(ry));
    const int x1 = int(std::ceil(rx + rw)), y1 = int(std::ceil(ry + rh));
    const int cx0 = std::max(0, x0), cx1 = std::min(x1, s.width);
    const int cy0 = std::max(0, y0), cy1 = std::min(y1, s.height);
    if (cx0 >= cx1 || cy0 >= cy1) return;
    ParallelFor(cy0, cy1, Split::Static(), [&, cx1](int row) {
        uint8_t* p = s.Row(row) + size_t(cx0) * 4;
        for (int col = cx0; col < cx1; ++col, p += 4) {
            const int a = p[3];
            if (a == 255) continue;
            const int v = (((col - x0) / 8 + (row - y0) / 8) & 1) ? 204 : 255;
            const int c = (v * (255 - a) + 127) / 255;
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::min(255, p[k] + c));
            p[3] = 255;
        }
    });
}

bool CanvasCompositeCache::Current(const CanvasDocument& scene, uint64_t changeCounter) const {
    return cacheValid && liveValid && cache.pixels && live.pixels && liveCounter == changeCounter &&
           cacheSplit == GetCacheSplitObjectId(scene) && livePart == cachePart &&
           cachePart == PicturePart{CanvasPixelSize(scene.width), CanvasPixelSize(scene.height), scale,
                                    WantedWindow(CanvasPixelSize(scene.width), CanvasPixelSize(scene.height))};
}

bool CanvasCompositeCache::LiveCurrent(const CanvasDocument& scene, uint64_t changeCounter) const {
    const int cw = CanvasPixelSize(scene.width), ch = CanvasPixelSize(scene.height);
    return liveValid && live.pixels && liveCounter == changeCounter &&
           livePart == PicturePart{cw, ch, scale, WantedWindow(cw, ch)};
}

bool CanvasCompositeCache::KeepLive(CanvasDocument& scene, uint64_t changeCounter, const std::string& skipId) {
    if (!liveKey_.usable || !live.pixels) return false;
    const int cw = CanvasPixelSize(scene.width), ch = CanvasPixelSize(scene.height);
    const PicturePart wanted{cw, ch, scale, WantedWindow(cw, ch)};
    if (livePart != wanted || liveKey_.part != wanted) return false;
    BelowKey key = KeyOfBelow(scene, {}, skipId, nullptr);
    key.part = wanted;
    if (!(key == liveKey_)) return false;
    liveValid = true;
    liveCounter = changeCounter;
    ClearLiveDamage();
    // A job still drawing an older state would replace B with it.
    backgroundPending = false;
    return true;
}

bool CanvasCompositeCache::BelowCurrent(CanvasDocument& scene, const std::string& skipId) {
    const int cw = CanvasPixelSize(scene.width), ch = CanvasPixelSize(scene.height);
    const std::string split = GetCacheSplitObjectId(scene);
    if (!cache.pixels || cacheSplit != split || cachePart != PicturePart{cw, ch, scale, WantedWindow(cw, ch)})
        return false;
    if (cacheValid) return true;
    // An update since A was drawn that left everything below the split alone.
    if (!cacheKey_.usable) return false;
    BelowKey key = KeyOfBelow(scene, split, skipId, nullptr);
    key.part = cachePart;
    if (!(key == cacheKey_)) return false;
    cacheValid = true;
    return true;
}

namespace {
// What a job drawing the canvas (up to the object `split`, when given) is
// called in the status bar: the object whose filters are drawn again, where
// one is, as they are most of its time.
std::string ComposeJobLabel(CanvasDocument& scene, const std::string& split) {
    std::string label = "Drawing the canvas\u2026";
    WalkDrawOrder(scene, [&](CanvasObject& o) {
        if (!split.empty() && o.id == split) return false;
        if (o.caches.effectValid || !EffectStackHasActiveFilter(o.effects)) return true;
        label = "Drawing the filters of " + ObjectLabel(o) + "\u2026";
        return false;
    });
    return label;
}
}  // namespace

void CanvasCompositeCache::ComposeBelowInBackground(CanvasDocument& scene, const std::string& skipId,
                                                    const JobKey& jobKey, std::function<void()> ready) {
    const int cw = CanvasPixelSize(scene.width), ch = CanvasPixelSize(scene.height);
    if (cw < 1 || ch < 1) return;
    const RectI w = WantedWindow(cw, ch);
    const PicturePart made{cw, ch, scale, w};
    const std::string split = GetCacheSplitObjectId(scene);
    if (belowPending && belowPendingSplit_ == split && belowPendingPart_ == made) return;
    struct Result {
        std::shared_ptr<CanvasDocument> snapshot;
        CompositeSurface below;
        bool made = false;
    };
    auto result = std::make_shared<Result>();
    result->snapshot = MakeRenderSnapshot(scene);
    BelowKey key = KeyOfBelow(scene, split, skipId, nullptr);
    key.part = made;
    belowPending = true;
    belowPendingSplit_ = split;
    belowPendingPart_ = made;
    const uint64_t stamp = cacheStamp_;
    std::weak_ptr<int> alive = alive_;
    CanvasDocument* liveScene = &scene;
    BackgroundWork::Get().Submit(
        jobKey,
        [result, split, skipId, w, s = scale](const CancelFlag& cancel) {
            const FilterJob filterJob(&cancel);
            CanvasDocument& snap = *result->snapshot;
            if (!result->below.Create(w.Width(), w.Height())) return;
            FillCanvasColour(result->below, snap.canvasColour);
            const CanvasObjectPainter paint = MakeCanvasObjectPainter(snap, false, nullptr, true);
            const std::vector<CanvasObject*> below = StackBelow(snap, split, skipId);
            const double objects = double(below.size());
            DrawStack(
                result->below, below, s, -float(w.left), -float(w.top), paint,
                [&](size_t i) {
                    cancel.SetProgress(double(i) / objects);
                    return filterJob.Narrow(double(i) / objects, double(i + 1) / objects);
                },
                [&] { return cancel.Cancelled(); }, true, snap.scaleDragActive);
            result->made = !cancel.Cancelled();
        },
        [this, alive, result, key, split, made, liveScene, ready](JobOutcome outcome) {
            struct Drop {
                Result& r;
                ~Drop() { r.below.ReleaseToSystem(); }
            } drop{*result};
            if (alive.expired()) return;
            if (belowPendingSplit_ == split && belowPendingPart_ == made) belowPending = false;
            if (outcome != JobOutcome::Current || !result->made) return;
            TakeBackBelow();
            cache.Swap(result->below);
            cacheKey_ = key;
            ++cacheStamp_;
            cacheValid = true;
            cacheSplit = split;
            cachePart = made;
            ++belowComposeCount;
            AdoptRenderCaches(*liveScene, *result->snapshot);
            if (ready) ready();
        },
        ComposeJobLabel(scene, split), JobCurrency::While([this, alive, stamp, key, split, skipId, made, liveScene] {
            // Taken only onto the A it was asked beside, for the scene as it is now.
            if (alive.expired()) return true;  // the finish drops it
            if (cacheStamp_ != stamp) return false;
            BelowKey now = KeyOfBelow(*liveScene, split, skipId, nullptr);
            now.part = made;
            return now == key && split == GetCacheSplitObjectId(*liveScene);
        }));
}

CanvasObjectPainter MakeSessionPainter(CanvasObjectPainter plain, ScenePaintSession* session,
                                       std::function<bool()> isolation, bool preview) {
    return [plain = std::move(plain), session, isolation = std::move(isolation), preview](
               CompositeSurface& target, CanvasObject& o, float s, float ox, float oy, const FilterJob& job) {
        if (session && session->IsActive()) {
            if (session->HidesObject(o.id)) return;
            if (o.id == session->PaintedObjectId()) {
                // A preview reduces nothing large where it is drawn: the
                // object's own reduced copies show the same pixels while
                // nothing has been painted.
                const bool plainDraw = isolation && isolation();
                if (preview && !plainDraw && session->HoldsObjectAsStored()) {
                    plain(target, o, s, ox, oy, job);
                    return;
                }
                const int w = session->CanvasWidth(), h = session->CanvasHeight();
                if (w <= 0 || h <= 0) return;
                CompositeRenderer renderer(target);
                renderer.world = Affine{s, 0, 0, s, ox, oy};
                renderer.preview = preview;
                renderer.filterJob = job;
                session->DrawLayer(renderer, target, o, 0, 0, float(w), float(h), plainDraw);
                return;
            }
        }
        plain(target, o, s, ox, oy, job);
    };
}

CanvasCompositeCache::BelowKey CanvasCompositeCache::KeyOfBelow(CanvasDocument& scene, const std::string& split,
                                                                 const std::string& skipId,
                                                                 const ScenePaintSession* session) {
    BelowKey key;
    key.usable = true;
    key.split = split;
    key.skipId = skipId;
    key.part.canvasWidth = CanvasPixelSize(scene.width);
    key.part.canvasHeight = CanvasPixelSize(scene.height);
    key.canvasColour = scene.canvasColour;
    key.scaleDrag = scene.scaleDragActive;
    const bool sessionOn = session && session->IsActive();
    for (const Drawable& d : CompositeRenderer::CollectDrawables(scene)) {
        const CanvasObject& o = *d.object;
        if (!split.empty() && o.id == split) break;
        if (!skipId.empty() && o.id == skipId) continue;
        // A paint session's working pixels change without a revision.
        if (sessionOn && o.id == session->PaintedObjectId()) key.usable = false;
        key.below.push_back({o.id, o.revision, o.generation, o.maskPixels.Identity(), o.parts.size(), o.effects.size(),
                             d.layerOrder, o.z, o.x, o.y, o.width, o.height, o.rotation, o.opacity, o.blendMode,
                             o.visible, o.clipToLayerBelow, o.maskEnabled, sessionOn && session->HidesObject(o.id)});
    }
    return key;
}

// What a background compose draws and hands back: the scene's snapshot it
// draws from, A (below the split) unless it kept the cache's, B (all), the
// keys they were drawn under, and whether it finished.
struct ComposedPictures {
    std::shared_ptr<CanvasDocument> snapshot;
    CompositeSurface below, live;
    CanvasCompositeCache::BelowKey key, liveKey, lookKey;
    bool made = false;
    float rebuildMs = 0;  // the picture below, as a rebuild on the spot measures it
};

namespace {

// The painter a compose job draws with: the reduced copies the pictures read
// are made where missing (and handed to the scene's objects when the job
// lands); a paint session draws its object from its own pixels.
CanvasObjectPainter ComposeJobPainter(CanvasDocument& snap, const std::shared_ptr<ScenePaintSession>& session,
                                      bool isolation) {
    const CanvasObjectPainter plain = MakeCanvasObjectPainter(snap, false, nullptr, true);
    return session ? MakeSessionPainter(plain, session.get(), [isolation] { return isolation; }, false) : plain;
}

// A paint session draws its object from its own pixels and hides others:
// those cover nothing. While its pixels are still the object's own, it
// covers what the object would.
MayCover SessionMayCover(const std::shared_ptr<ScenePaintSession>& session) {
    MayCover mayCover;
    if (session)
        mayCover = [&session](const CanvasObject& o) {
            return (o.id != session->PaintedObjectId() || session->HoldsObjectAsStored()) &&
                   !session->HidesObject(o.id);
        };
    return mayCover;
}

// Draws A afresh, timing it, and starts B as a copy of it. False when a
// picture could not be made or the job was cancelled.
bool DrawBelowThenCopy(ComposedPictures& r, const CanvasDocument& snap, const std::vector<CanvasObject*>& below,
                       const RectI& w, float s, const CanvasObjectPainter& paint,
                       const std::function<FilterJob(size_t)>& jobOf, const std::function<bool()>& stop,
                       const MayCover& mayCover, const CancelFlag& cancel) {
    const int pw = w.Width(), ph = w.Height();
    if (!r.below.Create(pw, ph)) return false;
    const auto start = std::chrono::steady_clock::now();
    FillCanvasColour(r.below, snap.canvasColour);
    DrawStack(r.below, below, s, -float(w.left), -float(w.top), paint, jobOf, stop, true, snap.scaleDragActive,
              mayCover);
    r.rebuildMs = float(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (cancel.Cancelled()) return false;
    if (!r.live.Create(pw, ph)) return false;
    std::memcpy(r.live.pixels, r.below.pixels, size_t(pw) * size_t(ph) * 4);
    r.live.dirty = r.below.dirty;
    return true;
}

// The reduced copies a preview at the view's zoom draws from, made here so
// that the first frame of a drag does not make them.
void MakePreviewCopies(CanvasDocument& snap, float previewZoom, const FilterJob& filterJob,
                       const CancelFlag& cancel) {
    CompositeSurface scratch;
    if (previewZoom > 0 && previewZoom < 0.5f && scratch.Create(1, 1)) {
        const CanvasObjectPainter preview = MakeCanvasObjectPainter(snap, true);
        WalkDrawOrder(snap, [&](CanvasObject& o) {
            preview(scratch, o, previewZoom, 0.0f, 0.0f, filterJob);
            return !cancel.Cancelled();
        });
    }
}

// Lets go of the reduced copies of the objects' images that neither a
// picture at `scale` reads nor one a step out (at half of it), moving them
// into `let`: a view zoomed about keeps the copies of the zoom it shows and
// the next one out, not those of every zoom it has shown.
void LetGoOfUnreadLevels(CanvasDocument& scene, float scale, std::vector<BitmapPtr>& let) {
    if (scene.scaleDragActive || !(scale > 0)) return;
    for (Layer& layer : scene.layers)
        for (CanvasObject& o : layer.objects) {
            ObjectRenderCaches& c = o.caches;
            const BitmapPtr of = c.levels.Source();
            const Bitmap* base = (o.kind == kObjectLightCone ? c.light : c.base).get();
            if (!of || !base || base->Width() < 1 || c.levels.Copies().empty()) continue;
            // The image's pixels a draw at the scale puts in one picture pixel.
            const double k = double(scale) * std::fabs(double(o.width)) / base->Width();
            if (!std::isfinite(k) || !(k > 0)) continue;
            c.levels.LetGoOf(
                [&](const Bitmap& copy) {
                    for (const double f : {1.0, 0.5}) {
                        const double asked = of->Width() * std::min(1.0, k * f);
                        if (std::fabs(copy.Width() - asked) <= std::max(1.0, 0.02 * asked)) return false;
                    }
                    return true;
                },
                let);
        }
}

}  // namespace

std::vector<BitmapPtr> FilterResultsReadReduced(CanvasDocument& scene, float scale, size_t fromBytes) {
    std::vector<BitmapPtr> found;
    if (scene.scaleDragActive || !(scale > 0)) return found;
    for (Layer& layer : scene.layers)
        for (CanvasObject& o : layer.objects) {
            // A commit's work still writing the picture writes the result
            // with it (and may hand pixels to it): not read, not moved.
            if (std::any_of(o.parts.begin(), o.parts.end(),
                            [](const ImagePart& part) { return part.encoded.PixelsPending(); }))
                continue;
            const ObjectRenderCaches& c = o.caches;
            const BitmapPtr& result = c.effect;
            const Bitmap* base = (o.kind == kObjectLightCone ? c.light : c.base).get();
            if (!c.effectValid || !result || c.effectGeneration != o.generation || result == c.effectSource ||
                !base || base->Width() < 1 || !result->OwnsPixels() ||
                size_t(result->Stride()) * size_t(result->Height()) < fromBytes || c.levels.Source() != result)
                continue;
            // As LetGoOfUnreadLevels: the result's pixels a picture at the
            // scale puts in one of its pixels. A draw shrinking it by less
            // than 1.25 may read it whole.
            const double k = double(scale) * std::fabs(double(o.width)) / base->Width();
            if (!std::isfinite(k) || !(k > 0) || k * 1.25 >= 1) continue;
            const double asked = result->Width() * k;
            for (const BitmapPtr& copy : c.levels.Copies())
                if (std::fabs(copy->Width() - asked) <= std::max(1.0, 0.02 * asked)) {
                    found.push_back(result);
                    break;
                }
        }
    return found;
}

void CanvasCompositeCache::TakeComposed(ComposedPictures& r, bool keepBelow, const std::string& split,
                                        const PicturePart& made, uint64_t changeCounter) {
    LiveChanging();
    lastChangePatched = false;
    if (keepBelow) {
        ++keptBelowCount;
    } else {
        TakeBackBelow();
        cache.Swap(r.below);
        cacheKey_ = std::move(r.key);
        ++cacheStamp_;
        lastRebuildMs = r.rebuildMs;
        ++rebuildCount;
    }
    live.Swap(r.live);
    liveKey_ = std::move(r.liveKey);
    // A picture of the scene as the last one showed it keeps its look.
    const bool sameLook = r.lookKey.usable && lookKey_.usable && r.lookKey == lookKey_;
    const uint64_t look = lookVersion;
    LiveChanged();
    if (sameLook) lookVersion = look;
    lookKey_ = std::move(r.lookKey);
    cacheValid = liveValid = true;
    cacheSplit = split;
    cachePart = livePart = made;
    liveCounter = changeCounter;
    ++composeCount;
    lastRebuildTick = CanvasTickCount();
}

void CanvasCompositeCache::ComposeInBackground(CanvasDocument& scene, uint64_t changeCounter,
                                               const std::string& skipId, const JobKey& jobKey,
                                               std::function<void()> ready, float previewZoom,
                                               std::shared_ptr<ScenePaintSession> session, bool isolation,
                                               bool sessionAsStored) {
    const bool withSession = session != nullptr;
    const float s = scale;
    const int cw = CanvasPixelSize(scene.width), ch = CanvasPixelSize(scene.height);
    const RectI w = WantedWindow(cw, ch);
    const PicturePart made{cw, ch, s, w};
    if (backgroundPending && backgroundCounter == changeCounter && backgroundSession == withSession &&
        backgroundPart == made)
        return;
    auto result = std::make_shared<ComposedPictures>();
    result->snapshot = MakeRenderSnapshot(scene);
    const std::string split = GetCacheSplitObjectId(scene);
    const int pw = w.Width(), ph = w.Height();
    result->key = KeyOfBelow(scene, split, skipId, session.get());
    result->key.part = made;
    // What B shows, so that a change which leaves all of it alone keeps it.
    if (!withSession) {
        result->liveKey = KeyOfBelow(scene, {}, skipId, nullptr);
        result->liveKey.part = made;
    }
    // What B looks like: a session whose pixels are still its object's own,
    // neither isolated nor hiding any object (the key holds what it hides),
    // shows the object as it is.
    result->lookKey = KeyOfBelow(scene, {}, skipId, session.get());
    result->lookKey.part = made;
    if (session && session->IsActive()) result->lookKey.usable = sessionAsStored && !isolation;
    // A still shows what is below the split: the job copies it and draws
    // the split object and those above it over the copy, and A stays. A is
    // lent to the job until it has copied it: whatever changes A first
    // takes it back (TakeBackBelow), and the job then makes nothing.
    const bool keepBelow = result->key.usable && cacheKey_.usable && cache.pixels && cacheKey_ == result->key &&
                           cache.width == pw && cache.height == ph;
    TakeBackBelow();
    std::shared_ptr<LentBelow> lent;
    if (keepBelow) {
        lent = std::make_shared<LentBelow>();
        lent->below = &cache;
        lent_ = lent;
    }
    const uint64_t stamp = cacheStamp_;
    backgroundPending = true;
    backgroundCounter = changeCounter;
    backgroundSession = withSession;
    backgroundPart = made;
    const std::string label = ComposeJobLabel(scene, {});
    std::weak_ptr<int> alive = alive_;
    CanvasDocument* liveScene = &scene;
    // The picture the cache waits for: of this counter, drawn the same way.
    const auto awaited = [this, alive, withSession, changeCounter] {
        return !alive.expired() && backgroundPending && backgroundSession == withSession &&
               backgroundCounter == changeCounter;
    };
    BackgroundWork::Get().Submit(
        jobKey,
        [result, split, skipId, w, pw, ph, s, previewZoom, session, isolation, keepBelow,
         lent](const CancelFlag& cancel) {
            // The filters read the flag inside their loops, so a superseded
            // render stops within milliseconds, even inside one object.
            const FilterJob filterJob(&cancel);
            CanvasDocument& snap = *result->snapshot;
            const CanvasObjectPainter paint = ComposeJobPainter(snap, session, isolation);
            const MayCover mayCover = SessionMayCover(session);
            const bool cull = true;
            const std::vector<CanvasObject*> below =
                keepBelow ? std::vector<CanvasObject*>() : StackBelow(snap, split, skipId);
            const std::vector<CanvasObject*> above = StackFrom(snap, split, skipId);
            // The share of the objects drawn is what the status bar says,
            // each object's filters filling its own share row by row.
            const double objects = double(below.size() + above.size());
            const auto shares = [&](size_t first) {
                return [&, first](size_t i) {
                    cancel.SetProgress(double(first + i) / objects);
                    return filterJob.Narrow(double(first + i) / objects, double(first + i + 1) / objects);
                };
            };
            const auto stop = [&] { return cancel.Cancelled(); };
            if (keepBelow) {
                if (!result->live.Create(pw, ph)) return;
                const std::lock_guard<std::mutex> lock(lent->m);
                // Taken back: A changed before it was copied.
                if (!lent->below || lent->below->width != pw || lent->below->height != ph) return;
                std::memcpy(result->live.pixels, lent->below->pixels, size_t(pw) * size_t(ph) * 4);
                result->live.dirty = lent->below->dirty;
            } else if (!DrawBelowThenCopy(*result, snap, below, w, s, paint, shares(0), stop, mayCover, cancel)) {
                return;
            }
            DrawStack(result->live, above, s, -float(w.left), -float(w.top), paint, shares(below.size()), stop, cull,
                      snap.scaleDragActive, mayCover);
            result->made = !cancel.Cancelled();
            if (result->made && !session) MakePreviewCopies(snap, previewZoom, filterJob, cancel);
        },
        [this, alive, result, split, made, changeCounter, liveScene, ready, keepBelow, awaited](JobOutcome outcome) {
            // What the job made and is not taken, and the pictures it
            // replaces, were made on a worker at sizes this thread does not
            // ask for: nothing of them is kept for its blocks.
            struct Drop {
                ComposedPictures& r;
                ~Drop() {
                    r.live.ReleaseToSystem();
                    r.below.ReleaseToSystem();
                }
            } drop{*result};
            if (outcome == JobOutcome::Stale) {
                // Still the picture the cache waits for, so B was drawn over
                // an A that has changed since and is not of that A: the wish
                // goes and the next frame asks again. Any other stale job
                // leaves the wish of the newer one standing.
                if (awaited()) backgroundPending = false;
                return;
            }
            if (alive.expired()) return;
            // A job the cache asks for no longer leaves its wish standing.
            backgroundPending = false;
            if (outcome == JobOutcome::Cancelled || !result->made) return;
            TakeComposed(*result, keepBelow, split, made, changeCounter);
            AdoptRenderCaches(*liveScene, *result->snapshot);
            // The copies of zooms left behind go (the snapshot's hold too),
            // freed on the reclaim lane: a camera photo's are megabytes each.
            std::vector<BitmapPtr> unread;
            LetGoOfUnreadLevels(*liveScene, made.scale, unread);
            LetGoOfUnreadLevels(*result->snapshot, made.scale, unread);
            if (!unread.empty()) FreeOffThread(std::move(unread));
            if (ready) ready();
        },
        label, JobCurrency::While([this, awaited, keepBelow, stamp] {
            // B drawn over A is taken only onto the A it was drawn beside.
            return awaited() && !(keepBelow && stamp != cacheStamp_);
        }));
}
