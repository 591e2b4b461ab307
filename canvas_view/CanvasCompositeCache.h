#pragma once
#include "platform/RectI.h"
// The canvas view's two pictures of the canvas. The scene is split at one
// object (the primary selection, or the lowest selected object in stacking
// order): everything below it is rendered once into the cache surface A, and
// the live surface B is A plus the split object and everything above it,
// recomposed only when the document's change counter moves. Both are drawn
// at a scale the view asks for (a power of two, at most one picture pixel
// per canvas pixel), and of a picture larger than a few views only the part
// the view shows and a margin around it (the window) is kept: a view holds
// pictures of about its own size, not two of the canvas'. Scrolling within
// the window, and zooming within the scale, only rescale B. Both surfaces
// hold premultiplied BGRA.
#include "filters/FilterCancel.h"
#include "platform/CompositeSurface.h"
#include "platform/JobKinds.h"
#include "platform/Raster.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

class CanvasDocument;
class ScenePaintSession;
struct CanvasObject;
struct ComposedPictures;

// Draws one object onto a surface at a scale with the canvas origin at (ox, oy);
// its filters run for `job` (FilterJob() when no job draws).
using CanvasObjectPainter = std::function<void(CompositeSurface& target, CanvasObject& object, float scale, float ox,
                                               float oy, const FilterJob& job)>;

// The split object: empty with nothing selected, the primary id with one,
// else the first selected id in drawing order of visible layers and objects.
std::string GetCacheSplitObjectId(const CanvasDocument& scene);

// Calls visit for each visible object of each visible layer, layers by order
// ascending, objects by z ascending (stable for equal keys), until it returns false.
void WalkDrawOrder(CanvasDocument& scene, const std::function<bool(CanvasObject&)>& visit);

// The scale the pictures are drawn at for a view showing deviceZoom device
// pixels per canvas pixel: the smallest power of two (down to 1/64) that
// still gives each device pixel a picture pixel of its own, and 1 from 50 %.
float PictureScaleFor(float deviceZoom);
// The pixels of a picture of a canvas side at a scale: at least one (none
// for an empty side).
int PictureSide(int canvasSide, float scale);
// The part of a pw x ph picture kept for a view showing `shown` of it
// (picture pixels): all of it while it holds at most `limit` pixels (or
// limit is 0), else what is shown and a quarter as much again on each side.
RectI PictureWindowFor(const RectI& shown, int pw, int ph, int64_t limit);

// Which part of the canvas a picture holds: the canvas' size in canvas
// pixels, the picture's pixels per canvas pixel, and its window (the part of
// the whole picture at that scale it holds; empty for all of it).
struct PicturePart {
    int canvasWidth = 0, canvasHeight = 0;
    float scale = 1;
    RectI window;
    // Where it lies: the part of its surface that shows the canvas (its last
    // row and column may reach past the canvas' edge), and that part in
    // canvas pixels.
    struct Placement {
        RectF from, canvas;
    };
    Placement Place() const;
    // Where Place().canvas lies on a target that shows the whole canvas at
    // `canvasOnTarget`.
    RectF On(const RectF& canvasOnTarget) const;
    // It holds the whole canvas.
    bool Whole() const;
    // It is of a cw x ch canvas at scale s, and its window holds `shown`
    // (pixels of the whole picture at that scale).
    bool Holds(int cw, int ch, float s, const RectI& shown) const;
    bool operator==(const PicturePart&) const = default;
};

class CanvasCompositeCache {
public:
    CompositeSurface cache;  // A
    CompositeSurface live;   // B
    bool cacheValid = false;
    std::string cacheSplit;
    PicturePart cachePart;  // what A holds
    bool liveValid = false;
    uint64_t liveCounter = 0;
    // What B holds: its own, since a picture taken over from another view
    // stands in before A is drawn.
    PicturePart livePart;
    // What the next pictures are drawn for: the scale (see PictureScaleFor),
    // the part of the picture at that scale the view shows, and the most
    // pixels a picture kept whole may have (0: always whole).
    float scale = 1;
    RectI shown;
    int64_t windowLimit = 0;
    // The window the next pictures get: the kept one while it covers what
    // is shown at the same scale, else the one a job is making while that
    // covers it, else one for what is shown.
    RectI WantedWindow(int canvasWidth, int canvasHeight) const;

    // Rebuild statistics.
    int rebuildCount = 0;
    float lastRebuildMs = 0;
    uint64_t lastRebuildTick = 0;  // milliseconds of a steady clock; 0 before the first
    // How often B was recomposed (A copied and the live objects drawn).
    int composeCount = 0;
    // Moves whenever B's pixels may have changed (composed, patched,
    // replaced or released), so what is drawn from B can be kept until then.
    uint64_t liveVersion = 0;
    // Moves with liveVersion, but for a picture a job made again of the
    // scene as B showed it (a tool picked opens or closes a painting session
    // whose pixels are still its object's own, which then stand in for the
    // object, or the object for them): that picture differs from B at most
    // in how the painted object was resampled, so what was drawn from B may
    // stand in for what is drawn from it until that is made.
    uint64_t lookVersion = 0;
    // B was replaced or changed some other way (see liveVersion).
    void LiveChanged() {
        ++liveVersion;
        ++lookVersion;
        lookKey_ = BelowKey{};
    }

    // Runs before B's pixels are written, replaced or freed, so that what
    // reads them on a worker stops first (see CanvasPictureComposer).
    std::function<void()> beforeLiveChange;

    // Canvas rectangle where only the drawn pixels of the split object
    // changed since B was composed (a paint stroke's dabs landing): the next
    // Prepare at the same change counter recomposes B there only. The
    // caller vouches that nothing is drawn above the split object and that
    // it draws unblended. liveDamage bounds the damaged rectangles, which
    // are patched each on its own: an undone diagonal stroke is a thin band
    // of blocks whose bounding box is most of the canvas.
    RectI liveDamage;
    void AddLiveDamage(const RectI& canvasRect);
    // B's last change patched the damaged rectangle only.
    bool lastChangePatched = false;

    // An update notification: hint 1 keeps A; B is always recomposed. A
    // background compose with a paint session's picture in flight is then
    // dropped when it lands: the picture it holds may be outdated.
    void OnUpdate(int hint) {
        if (hint != 1) cacheValid = false;
        liveValid = false;
        ClearLiveDamage();
        if (backgroundPending && backgroundSession) backgroundPending = false;
    }

    // Makes A and B current for the scene and change counter at `scale`; false when the
    // surfaces cannot be had. `skipId` names an object left out of both (the
    // object a pose session shows instead); empty for none.
    bool Prepare(CanvasDocument& scene, uint64_t changeCounter, const CanvasObjectPainter& paint,
                 const std::string& skipId = {});
    // Makes A current (everything below the split object) without touching
    // B; `rebuilt` tells whether A was drawn again. False when A cannot be had.
    bool PrepareCache(CanvasDocument& scene, const CanvasObjectPainter& paint, const std::string& skipId = {},
                      bool* rebuilt = nullptr);
    // Renders everything below `split` into A: a canvas of cw x ch at `scale`.
    void RebuildCompositeCache(CanvasDocument& scene, int cw, int ch, const std::string& split,
                               const CanvasObjectPainter& paint, const std::string& skipId);
    void Release();

    // --- Composing on a worker ---
    // True when A and B show the scene at this change counter, at `scale`.
    bool Current(const CanvasDocument& scene, uint64_t changeCounter) const;
    // True when B alone does (A may be of another split, or not made yet).
    bool LiveCurrent(const CanvasDocument& scene, uint64_t changeCounter) const;
    // A change that left every pixel of B as it was (another object picked,
    // a redraw that moved the change counter): B, composed on a worker, is
    // taken as current at this counter when what it was drawn from is
    // unchanged, and A is left to be made when something needs it (see
    // ComposeBelowInBackground). False when B must be composed again. A
    // pending compose is dropped when B is kept.
    bool KeepLive(CanvasDocument& scene, uint64_t changeCounter, const std::string& skipId);
    // True when A shows what is below the split object now, at the wanted
    // scale and part: marked valid, or drawn from what the scene still has.
    bool BelowCurrent(CanvasDocument& scene, const std::string& skipId);
    // Starts a job (under jobKey) that makes A alone for the split object
    // now, unless one for this split and part is running; `ready` runs when
    // it lands and is still of the split and part wanted. B stays as it is.
    void ComposeBelowInBackground(CanvasDocument& scene, const std::string& skipId, const JobKey& jobKey,
                                  std::function<void()> ready);
    bool belowPending = false;
    // A was made alone by a job (for tests).
    int belowComposeCount = 0;
    // Starts a background job (BackgroundWork, under jobKey) that makes A and
    // B from a snapshot of the scene as it is now, unless one for this change
    // counter is running; a newer request supersedes an older one. When the
    // job lands and is still the latest, A and B are replaced, the images
    // the job made are handed to the scene's objects, and `ready` runs (on
    // the interface thread). While it runs, A and B keep what they showed.
    // previewZoom (surface pixels per canvas unit) has the job also make the
    // reduced copies a preview at that zoom draws from. `session` (with the
    // isolation it is drawn with) stands for a paint session as it was when
    // the job was asked for: its painted object drawn from its picture, the
    // objects it hides left out. sessionAsStored: nothing was painted in that
    // session yet (ScenePaintSession::HoldsObjectAsStored of the session
    // itself), so its picture is the object's own.
    void ComposeInBackground(CanvasDocument& scene, uint64_t changeCounter, const std::string& skipId,
                             const JobKey& jobKey, std::function<void()> ready, float previewZoom = 0,
                             std::shared_ptr<ScenePaintSession> session = nullptr, bool isolation = false,
                             bool sessionAsStored = false);
    bool backgroundPending = false;
    uint64_t backgroundCounter = 0;
    bool backgroundSession = false;  // the pending job draws a paint session
    PicturePart backgroundPart;      // what the pending job's pictures hold

    // What the picture below the split was drawn from: the objects below it
    // in drawing order with their revisions (every edit gives a new one),
    // placement and appearance, and everything else that decides those
    // pixels. A background compose whose key equals A's draws only B (a tool
    // picked, a paint session opened or closed on the selected object, a
    // redraw that moved the change counter), so it makes one canvas-sized
    // surface, not two.
    struct BelowKey {
        struct Entry {
            std::string id;
            uint64_t revision = 0, generation = 0;
            const void* maskBytes = nullptr;
            size_t parts = 0, effects = 0;
            int32_t layerOrder = 0, z = 0;
            float x = 0, y = 0, width = 0, height = 0, rotation = 0, opacity = 0;
            uint8_t blendMode = 0;
            bool visible = false, clip = false, maskEnabled = false, hidden = false;
            friend bool operator==(const Entry&, const Entry&) = default;
        };
        bool usable = false;  // false: A is drawn again whatever the key
        std::string split, skipId;
        PicturePart part;
        uint32_t canvasColour = 0;
        bool scaleDrag = false;
        std::vector<Entry> below;
        friend bool operator==(const BelowKey&, const BelowKey&) = default;
    };
    static BelowKey KeyOfBelow(CanvasDocument& scene, const std::string& split, const std::string& skipId,
                               const ScenePaintSession* session);
    // A background compose kept A and made B alone (for tests).
    int keptBelowCount = 0;
    // Moves whenever A's pixels are written, replaced or freed.
    uint64_t CacheStamp() const { return cacheStamp_; }

private:
    void ClearLiveDamage() {
        liveDamage = {};
        damageParts_.clear();
    }
    // Recomposes B over one rectangle of its pixels from A.
    bool PatchLive(CanvasDocument& scene, const RectI& r, const CanvasObjectPainter& paint,
                   const std::string& skipId);
    void LiveChanging() {
        if (beforeLiveChange) beforeLiveChange();
    }
    // The damaged rectangle's pixels between frames: kept, so a stroke's
    // frames neither allocate nor clear a buffer each (every byte of the
    // rectangle is copied over before it is drawn on).
    std::vector<uint8_t> damageScratch_;
    // The rectangles liveDamage bounds, neighbours merged while that costs
    // little; beyond kMaxDamageParts their bounding box stands for them.
    static constexpr size_t kMaxDamageParts = 1024;
    std::vector<RectI> damageParts_;
    // The key A was drawn under (unusable when drawn on the spot), and a
    // stamp that moves whenever A's pixels are written, replaced or freed,
    // so that a job which kept A lands only onto the A it kept.
    BelowKey cacheKey_;
    uint64_t cacheStamp_ = 0;
    // The key of everything B shows (no split), when a job drew it without
    // a paint session; unusable otherwise.
    BelowKey liveKey_;
    // The same for a job that drew it, with or without a paint session whose
    // pixels are still its object's own (see lookVersion); unusable otherwise.
    BelowKey lookKey_;
    // What the pending job for A alone is making.
    std::string belowPendingSplit_;
    PicturePart belowPendingPart_;
    // A, lent to the compose job that copies it (see ComposeInBackground):
    // null once taken back.
    struct LentBelow {
        std::mutex m;
        const CompositeSurface* below = nullptr;
    };
    std::shared_ptr<LentBelow> lent_;
    // Runs before A's pixels are written, replaced or freed: waits for a job
    // copying them, and keeps any that has not started from reading them.
    void TakeBackBelow();
    // Takes the pictures a background compose made as A and B (A stays
    // where the job kept it).
    void TakeComposed(ComposedPictures& r, bool keepBelow, const std::string& split, const PicturePart& made,
                      uint64_t changeCounter);
    // Lets a job that lands after the cache is gone know it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A painter that draws a paint session's picture in place of its painted
// object and leaves out the objects it hides, the other objects through
// `plain`; while the session is not active it is `plain`. `isolation` is read
// at each draw.
CanvasObjectPainter MakeSessionPainter(CanvasObjectPainter plain, ScenePaintSession* session,
                                       std::function<bool()> isolation, bool preview);

// Fills a surface with the canvas colour (straight ARGB), premultiplied;
// clear when it is transparent.
void FillCanvasColour(CompositeSurface& surface, uint32_t colour);

// Draws the split object and every visible object above it, for `job`;
// nothing when the split id is empty.
void ComposeLiveLayers(CanvasDocument& scene, CompositeSurface& target, const std::string& split, float scale,
                       float ox, float oy, const CanvasObjectPainter& paint, const FilterJob& job,
                       const std::string& skipId = {});

// The filters' results of the scene's objects that hold at least fromBytes
// and that a picture at `scale` never reads: it shrinks each by at least
// 1.25 and draws it from a reduced copy it keeps at that size, and no work
// is still writing them (a commit's, with its new picture). A view at
// rest keeps their pixels on disk rather than in memory (a 100 MP photo's
// blurred result is half a gigabyte read again only when the view zooms in).
std::vector<BitmapPtr> FilterResultsReadReduced(CanvasDocument& scene, float scale, size_t fromBytes);
constexpr size_t kPutAsideBytes = size_t(64) << 20;

// Composites every pixel of the canvas rectangle (x, y, w, h in client
// pixels) that is not opaque over a checkerboard of 8-pixel cells, white in
// the canvas' top-left cell and grey (204) in its neighbours.
void DrawTransparencyChecker(CompositeSurface& surface, float x, float y, float w, float h);

// Milliseconds of a steady clock, never 0.
uint64_t CanvasTickCount();
