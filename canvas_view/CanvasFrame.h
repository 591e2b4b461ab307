#pragma once
// What one paint of the canvas view shows, and in what order: the canvas
// part (a kept base, the live picture scaled into the canvas, a stand-in
// scaled from the last base while a worker resamples, a drag's preview, or
// the scene drawn uncached), the transparency checker, and then either the
// opening text or the statistics box and the overlays. A frame only the brush
// cursor asks for puts the overlays on the kept picture instead. The frame
// holds the pictures and decides; the drawing with the window kit is its
// site's (CanvasFrameSite), and so are repaints and the status bar.
#include "canvas_view/CanvasBaseCache.h"
#include "canvas_view/CanvasPictureComposer.h"
#include "canvas_view/CanvasViewGeometry.h"
#include "canvas_view/KeptCanvasPicture.h"
#include "platform/CompositeSurface.h"
#include "platform/RectI.h"

#include <memory>
#include <optional>
#include <string>

class CancelFlag;
class CanvasDocument;

// Where the canvas part of a frame goes: the client area `all` at `ratio`
// device pixels per client pixel, the canvas rectangle in it, and the part
// `from` of the live picture (its pixels) scaled to `to` (client pixels).
// Where the picture holds only part of the canvas (`partial`), the rest shows
// the canvas colour (straight ARGB).
struct CanvasBaseLook {
    RectI all;
    RectF canvas, from, to;
    float ratio = 1;
    bool partial = false;
    uint32_t canvasColour = 0;
};

// A rectangle at the precision the window kit draws with.
struct RectD {
    double x = 0, y = 0, width = 0, height = 0;
};

// The view as its frame sees it: what it shows now, and the drawing that
// needs the window kit.
class CanvasFrameSite {
public:
    // The view's state for this frame; the geometry synchronised.
    struct Now {
        CanvasDocument* scene = nullptr;
        uint64_t changeCounter = 0;
        const CanvasViewGeometry* geo = nullptr;
        int clientWidth = 0, clientHeight = 0;
        bool dragging = false;  // a transform or warp drag moves the picture
        bool poseOpen = false;  // the pose session shows poseObjectId in its place
        std::string poseObjectId;
        bool picking = false;   // a colour is picked: the bare picture shows
        // A brush circle follows the pointer: frames only it asks for are
        // drawn over a kept copy of the picture.
        bool brushCursor = false;
    };
    virtual Now FrameNow() = 0;

    // The background, the canvas' shadow and the cleared canvas, with the
    // live picture (when given) scaled into it. Runs on a worker too: it
    // touches nothing but its arguments, and stops between bands once
    // cancel is raised.
    virtual void DrawBase(CompositeSurface& target, const CanvasBaseLook& look, const CompositeSurface* live,
                          const CancelFlag* cancel) const = 0;
    // The canvas border over the base (worker-safe as DrawBase).
    virtual void DrawBorder(CompositeSurface& target, const CanvasBaseLook& look) const = 0;
    // The part `from` of `picture` (its pixels) scaled into `to` (client
    // pixels), clipped to the canvas.
    virtual void DrawStandIn(CompositeSurface& target, const CanvasBaseLook& look, const CompositeSurface& picture,
                             const RectD& from, const RectD& to) const = 0;
    // Scales the picture below a preview into its layer.
    virtual void ScaleBelow(CompositeSurface& into, const CompositeSurface& picture, const RectF& from,
                            const RectF& where) const = 0;
    // Puts a preview's layer into the target at (x, y), replacing what is there.
    virtual void PutLayer(CompositeSurface& target, const CompositeSurface& layer, int x, int y) const = 0;
    // The uncached frame's background and canvas (its colour, or cleared),
    // and its border.
    virtual void DrawUncachedCanvas(CompositeSurface& target, const RectI& viewport, const RectF& canvas,
                                    float ratio, uint32_t canvasColour) const = 0;
    virtual void DrawUncachedBorder(CompositeSurface& target, const RectF& canvas, float ratio) const = 0;
    // The opening text over the whole viewport.
    virtual void DrawOpeningText(CompositeSurface& target, const RectI& viewport, float ratio,
                                 const std::string& text) = 0;
    // The box that says how the canvas was last composed.
    virtual void DrawCacheStats(CompositeSurface& target, const RectI& viewport, float ratio,
                                const CanvasCompositeCache& caches) = 0;
    // The tool overlays and the brush cursor, clipped to `clip` when given.
    virtual void DrawOverlays(CompositeSurface& target, float ratio, const RectI* clip) = 0;
    // A picture landed: the view is drawn again (and the status bar says
    // what the filters drawn passed over).
    virtual void PictureLanded() = 0;
    virtual void Repaint() = 0;
    virtual void RefreshStatus() = 0;

protected:
    ~CanvasFrameSite() = default;
};

class CanvasFrame {
public:
    // How the canvas part of frames was drawn when no kept one fitted:
    // resampled here, a stand-in from the last one, or resampled on a worker.
    struct BaseDraws {
        int here = 0, standIns = 0, onWorkers = 0;
    };

    CanvasFrame(CanvasFrameSite& site, BitmapPaintSession& session, CanvasPictureComposer::PainterSource painter);
    ~CanvasFrame();
    CanvasFrame(const CanvasFrame&) = delete;
    CanvasFrame& operator=(const CanvasFrame&) = delete;

    CanvasPictureComposer& Composer() { return composer_; }
    const CanvasPictureComposer& Composer() const { return composer_; }
    const CompositeSurface& BackBuffer() const { return backBuffer_; }
    CompositeSurface& PickBuffer() { return pickBuffer_; }
    const BaseDraws& CanvasBaseDraws() const { return baseDraws_; }
    int CursorOnlyFrames() const { return kept_.Reuses(); }

    // A paint asked for `asked` (client pixels): the whole frame again, or
    // the overlays on the kept picture when only the brush cursor asked.
    // True when the frame was reused.
    bool Paint(const RectI& asked);
    // A whole frame into the back buffer, as a paint draws it.
    void Render();
    // The scene as the view frames it, without tool overlays, the brush
    // circle or the statistics line: 0 when nothing could be drawn, 2 when
    // the cached path drew it, 1 the uncached one.
    int RenderPicture(CompositeSurface& target);
    // The client area only the brush cursor asked to repaint.
    void AddCursorArea(const RectI& area) { kept_.AddCursorArea(area); }

    // The text said over the canvas area while a project opens, from
    // ShowOpening until the first whole picture drawn after OpeningLanded.
    void ShowOpening(const std::string& text);
    // True when the text shows (the view is to be drawn again).
    bool OpeningLanded();
    const std::string& OpeningText() const { return opening_; }

    // The view has drawn nothing new for a while: the large images its
    // pictures do not read are put aside on disk, on the reclaim lane (see
    // FilterResultsReadReduced). False, doing nothing, while work is still
    // pending or no picture of the scene is shown: the view asks again later.
    // Nothing while a paint session is open.
    bool AtRest(CanvasDocument& scene);

private:
    bool PaintCachedCanvas(CompositeSurface& target, const CanvasFrameSite::Now& now);
    bool DrawPreview(CompositeSurface& target, const CanvasFrameSite::Now& now);
    void PaintUncached(CompositeSurface& target, const CanvasFrameSite::Now& now);
    CanvasBaseLook BaseLook(const CanvasFrameSite::Now& now, const RectI& client) const;
    bool DrawStandInBase(CompositeSurface& target, const CanvasBaseLook& look);
    void ResampleInBackground(const CanvasBaseKey& key, const CanvasBaseLook& look);
    CanvasPictureKey PictureKey(const CanvasFrameSite::Now& now, int drawn) const;

    CanvasFrameSite& site_;
    BitmapPaintSession& session_;
    CanvasPictureComposer::PainterSource painter_;
    CanvasPictureComposer composer_;
    KeptCanvasPicture kept_;
    CanvasBaseCache bases_;
    std::optional<CanvasBaseKey> baseAsked_;  // the base a worker draws
    BaseDraws baseDraws_;
    CompositeSurface backBuffer_;
    CompositeSurface pickBuffer_;  // the bare picture an Alt-click reads
    std::string opening_;         // said over the canvas area while set
    bool openingLanded_ = false;  // cleared by the next whole picture
    bool wholePicture_ = false;   // the last frame drew the picture itself (no stand-in)
    // Landings of work asked for by this frame check it is still there.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
