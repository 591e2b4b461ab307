#pragma once
// What the canvas view shows of the scene, and when it is composed: keeps the
// view's two pictures of the canvas (CanvasCompositeCache) current for each
// frame, composing them here, on a worker, or not at all while the last
// picture or a preview at the view's resolution stands in; makes that preview
// and the reduced copies a drag draws from; patches the picture where a
// stroke's dabs landed; and says, as a key, what a frame drawn from it was
// made of. The view draws what this decides.
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasViewGeometry.h"
#include "platform/CompositeSurface.h"
#include "platform/Raster.h"
#include "platform/RectI.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class BitmapPaintSession;
class CancelFlag;
class CanvasDocument;

// What a frame of the canvas view was drawn from: a frame only the brush
// cursor asks for reuses the kept picture while this stays the same.
struct CanvasPictureKey {
    uint64_t changeCounter = 0;
    int composes = 0, rebuilds = 0, drawn = 0;
    bool cacheValid = false, liveValid = false, damaged = false, preview = false, dragging = false;
    bool poseOpen = false, sessionShown = false;
    const void* live = nullptr;
    int width = 0, height = 0;
    float zoom = 0, originX = 0, originY = 0, ratio = 0;
    bool operator==(const CanvasPictureKey&) const = default;
};

class CanvasPictureComposer {
public:
    // Draws the scene's objects; preview asks for the drawing a preview at
    // the view's resolution uses (reduced copies made by jobs).
    using PainterSource = std::function<CanvasObjectPainter(CanvasDocument& scene, bool preview)>;
    // Draws the part `from` of `picture` scaled into `where` (device pixels
    // of `into`), replacing what is there.
    using ScaleInto = std::function<void(CompositeSurface& into, const CompositeSurface& picture, const RectF& from,
                                         const RectF& where)>;

    CanvasPictureComposer(BitmapPaintSession& session, PainterSource painter);
    ~CanvasPictureComposer();
    CanvasPictureComposer(const CanvasPictureComposer&) = delete;
    CanvasPictureComposer& operator=(const CanvasPictureComposer&) = delete;

    const CanvasCompositeCache& Caches() const { return caches_; }
    // The picture the frame draws scaled (B), and where it lies on the canvas.
    const CompositeSurface& Live() const { return caches_.live; }
    PicturePart::Placement LivePlacement() const { return caches_.livePart.Place(); }

    // The view's update notification (hint 1 keeps the picture below the split).
    void OnUpdate(int hint) { caches_.OnUpdate(hint); }

    // The view comes (takes the picture the last view of the same owner left,
    // which stands in until its own is composed) and goes (cancels its job,
    // leaves its picture to the next view of `owner`, releases the rest).
    void Arrive(const void* owner);
    void Leave(const void* owner);

    // The full picture is made by a background job (not in tests, not while
    // a paint session draws its working pixels).
    bool ComposesInBackground() const;
    JobKey ComposeJobKey() const;
    // The job that makes the picture below the split alone (a drag's).
    JobKey BelowJobKey() const;
    // The job that draws the selected objects ahead for a drag's first frame.
    JobKey MovedDrawsJobKey() const;
    // A transform or warp drag draws a preview at the view's resolution
    // wherever the full picture is made on a worker or the canvas holds more
    // pixels than a target of w x h device pixels shows.
    bool DragShowsPreview(const CanvasDocument& scene, bool dragging, int targetWidth, int targetHeight) const;

    enum class Frame {
        Failed,   // nothing could be had: the view draws the scene uncached
        Picture,  // Live() as it is (it may have no pixels yet)
        Preview,  // a preview at the view's resolution (ComposePreview)
    };
    // Where a frame goes: a w x h target of device pixels at deviceZoom
    // device pixels per canvas unit, with the canvas origin at (originX,
    // originY) in its pixels.
    struct Target {
        float deviceZoom = 0;
        int width = 0, height = 0;
        float originX = 0, originY = 0;
    };
    // What a frame shows: the scene at the change counter, leaving `skipId`
    // out (the object a pose session shows instead), while a drag runs or
    // not, into `target`; `landed` runs when a worker's picture for it lands.
    struct FrameRequest {
        uint64_t changeCounter = 0;
        std::string skipId{};
        bool dragging = false;
        Target target{};
        std::function<void()> landed{};
    };
    // Readies what this frame shows of the scene: the picture is composed
    // here, asked of a worker (whose landing calls `landed`), or the last one
    // stands. The picture is drawn at the scale the zoom asks for
    // (PictureScaleFor), of the part of the canvas the target shows and a
    // margin where the whole would be more than three times that part.
    Frame PrepareFrame(CanvasDocument& scene, const FrameRequest& request);

    // The preview: the objects below the moving ones as they were last
    // composed, scaled by `scaleBelow`, where that picture holds them, and
    // the rest drawn at the zoom, into a layer covering the canvas' visible
    // part of the target: canvasRect is the canvas in client pixels, ratio
    // the device pixels per client pixel. While the picture below is made on
    // a worker, the last whole picture stands in for it, with the places the
    // moving objects had in it drawn again from the objects below them (from
    // the images and reduced copies they have made), so the objects move from
    // the drag's first frame. `layer` is null with ok when none of the
    // canvas shows.
    struct PreviewRequest {
        std::string skipId{};
        RectF canvasRect{};
        float ratio = 1;
        Target target{};
        ScaleInto scaleBelow{};
    };
    struct Preview {
        bool ok = false;
        const CompositeSurface* layer = nullptr;
        int x = 0, y = 0;  // where the layer goes in the target
    };
    Preview ComposePreview(CanvasDocument& scene, const PreviewRequest& request);

    // A stroke's dabs landed in a canvas rectangle: true when the picture is
    // patched there at the next frame (nothing else draws over the painted
    // object), false when the whole canvas must be composed again.
    bool PatchStroke(CanvasDocument& scene, const RectI& canvasRect, bool poseOpen);

    // --- The canvas part of a frame resampled on a worker ---
    // Whether a frame whose canvas part must be resampled anew from the live
    // picture (the view changed size, zoom or place, or a new picture
    // landed) shows a stand-in made from what the view kept while a worker
    // resamples: jobs run in the background, and the picture's pixels under
    // the canvas' visible part (`visible`, device pixels of the target, at
    // deviceZoom device pixels per canvas pixel) are more than twice the
    // w x h target's, so resampling them grows with the picture.
    bool ResamplesInBackground(float deviceZoom, const RectF& visible, int targetWidth, int targetHeight) const;
    // Hands `read` the live picture on a worker (nothing when there is none):
    // the picture is neither written nor freed until it returns, since
    // whatever would change it first cancels the job and waits for it.
    // `landed(current)` then runs on this thread; current is false when the
    // job was cancelled or superseded, or the picture changed since. A newer
    // read supersedes an older one.
    using LiveReader = std::function<void(const CompositeSurface& live, const CancelFlag& cancel)>;
    void ReadLiveInBackground(LiveReader read, std::function<void(bool current)> landed);
    JobKey LiveReadJobKey() const;

    // The key of a frame drawn now: of the scene at the change counter,
    // while a drag runs or not and a pose session shows its object or not,
    // with the view's geometry and client size; `drawn` says how its canvas
    // part was drawn (CanvasFrame::RenderPicture's answer).
    struct KeyRequest {
        uint64_t changeCounter = 0;
        bool dragging = false;
        bool poseOpen = false;
        CanvasViewGeometry geo{};
        int clientWidth = 0, clientHeight = 0;
        int drawn = 0;
    };
    CanvasPictureKey PictureKey(const KeyRequest& request) const;

private:
    // Has the reduced copies that a drag of the selected objects draws from
    // at this zoom made ahead by jobs, so its first frame finds them.
    void PrepareDragCopies(CanvasDocument& scene, uint64_t changeCounter, float deviceZoom);

    // Has the drawings a drag of the selected objects keeps (MovedDraw, one
    // for the split object and each above it) made on a worker while the view
    // rests, at the target's zoom and pixel phase, so that the drag's first
    // frame puts them as its later frames do rather than resampling each
    // object on this thread. Drawings that still stand are kept.
    void PrepareMovedDraws(CanvasDocument& scene, const Target& target, const std::string& skipId);

    // Notes where each object lies on the canvas while the live picture
    // shows the scene at the change counter: the places a drag's objects
    // had in that picture.
    void NoteLivePlaces(CanvasDocument& scene, uint64_t changeCounter);
    // The live picture with the places the split object and those above it
    // had in it drawn again from the objects below the split (what the
    // picture below will show there), made once per picture and split; null
    // when it cannot be had.
    const CompositeSurface* MendedLive(CanvasDocument& scene, const std::string& skipId);

    // Draws the split object and those above it for a preview, as
    // ComposeLiveLayers does, putting each object's kept drawing (MovedDraw)
    // where the object is now when only its place changed since it was drawn.
    void DrawMovingObjects(CanvasDocument& scene, CompositeSurface& target, const std::string& split, float zoom,
                           float ox, float oy, const CanvasObjectPainter& paint, const std::string& skipId);

    BitmapPaintSession& session_;
    PainterSource painter_;
    // One moving object as a preview drew it, kept for the drag's next
    // frames: drawn once at the view's zoom, unblended, into a layer of its
    // own, which each frame puts with the object's blend mode and opacity
    // where the object is now (moved by whole device pixels): a drag's frame
    // costs a put of the object's pixels on screen, not a resampling.
    struct MovedDraw {
        std::string id;
        // What the drawing was made of: everything of the object but its place.
        struct Made {
            uint64_t revision = 0, generation = 0;
            float zoom = 0, width = 0, height = 0, rotation = 0;
            float warp[8] = {};
            const void* images[8] = {};
            bool operator==(const Made&) const = default;
        } made;
        double deviceX = 0, deviceY = 0;  // the object's corner on the target when drawn
        int left = 0, top = 0;            // where the layer lay on the target then
        int width = 0, height = 0;        // the layer's size (made ahead: to be made at)
        BitmapPtr layer;                  // straight
    };
    // What a drawing of the object at the zoom is made of now.
    static MovedDraw::Made MadeOf(const CanvasObject& o, float zoom);
    std::vector<MovedDraw> movedDraws_;
    // Drawings made ahead by PrepareMovedDraws (placed in the target's device
    // pixels; a drawing's place counts only relative to its object's corner),
    // and what the job in flight draws.
    std::vector<MovedDraw> preparedDraws_;
    std::vector<MovedDraw> preparedAsked_;
    // The picture below scaled into a preview's layer, kept while neither
    // changes (a drag's frames put it rather than scale it again).
    // Not a ReducedCopies: a surface at the view's geometry, keyed on that and the picture's stamp.
    CompositeSurface scaledBelow_;
    struct ScaledBelowKey {
        const void* picture = nullptr;
        uint64_t stamp = 0;
        float from[4] = {}, where[4] = {};
        uint32_t canvasColour = 0;
        bool operator==(const ScaledBelowKey&) const = default;
    } scaledBelowKey_;
    // The objects' places the live picture shows (canvas boxes of their
    // drawing), for the picture of liveVersion at counter.
    struct LivePlaces {
        bool known = false;
        uint64_t liveVersion = 0, counter = 0;
        std::vector<std::pair<std::string, RectF>> boxes;
    } livePlaces_;
    // The live picture mended for a drag (MendedLive), and what it was made of.
    CompositeSurface mended_;
    struct MendedKey {
        const void* live = nullptr;
        uint64_t liveVersion = 0;
        bool placesKnown = false;
        std::string split, skipId;
        bool operator==(const MendedKey&) const = default;
    } mendedKey_;
    CanvasCompositeCache caches_;
    // Reads of the live picture not finished on this thread yet.
    int liveReads_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    CompositeSurface previewLayer_;  // the canvas part of a preview, device pixels
    bool previewOnScreen_ = false;
    // What the last frame asked to run when a picture lands.
    std::function<void()> landed_;
    // The live picture was composed with the paint session's display.
    bool liveWithSession_ = false;
    // What the drag copies were last asked for: the zoom, the selection and the pictures.
    struct DragCopiesKey {
        float zoom = 0;
        std::vector<std::string> selection;
        uint64_t changeCounter = 0;
        int composes = -1;
        bool operator==(const DragCopiesKey&) const = default;
    } dragCopiesKey_;
};
