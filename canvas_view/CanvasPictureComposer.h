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
    // the rest drawn at the zoom (while that picture is made on a worker,
    // the last whole picture scaled), into a layer covering the canvas' visible
    // part of the target: canvasRect is the canvas in client pixels, ratio
    // the device pixels per client pixel. `layer` is null with ok when none
    // of the canvas shows.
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

    BitmapPaintSession& session_;
    PainterSource painter_;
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
