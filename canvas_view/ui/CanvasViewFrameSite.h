#pragma once
// The canvas view's frame as drawn with the window kit: the canvas base and
// border (on workers too), the stand-in, the preview's layer, the uncached
// canvas, the opening text and the statistics box; and what the frame asks
// of the view (its state, overlays, repaints, the status bar).
#include "canvas_view/CanvasFrame.h"

#include <QImage>
#include <QTimer>

#include <functional>
#include <utility>

class CView;
class QPainter;
struct CanvasPoseSession;
struct CanvasViewGeometry;
struct MoveToolDrag;
struct WarpToolDrag;

// A premultiplied surface of device pixels seen as a Qt image over the same
// memory; a painter on it draws in client coordinates.
QImage SurfaceImage(CompositeSurface& s, float ratio);

class CanvasViewFrameSite final : public CanvasFrameSite {
public:
    // What the site reads and asks of the canvas view that owns it, handed
    // over by the view when it makes the site (all of it outlives the site).
    struct ViewParts {
        CView& view;  // the document, the client size, repaints
        const CanvasViewGeometry& geo;
        const MoveToolDrag& move;
        const WarpToolDrag& warp;
        const CanvasPoseSession& pose;
        std::function<void()> syncGeometry;
        // The tools' overlays, then the brush cursor.
        std::function<void(QPainter&)> drawOverlays;
        std::function<void()> refreshStatusBar;
        // Nothing was drawn anew for a while (CanvasFrame::AtRest); false
        // while work is pending, to be asked again later.
        std::function<bool()> atRest;
    };
    explicit CanvasViewFrameSite(ViewParts parts);

    Now FrameNow() override;
    void DrawBase(CompositeSurface& target, const CanvasBaseLook& look, const CompositeSurface* live,
                  const CancelFlag* cancel) const override;
    void DrawBorder(CompositeSurface& target, const CanvasBaseLook& look) const override;
    void DrawStandIn(CompositeSurface& target, const CanvasBaseLook& look, const CompositeSurface& picture,
                     const RectD& from, const RectD& to) const override;
    void ScaleBelow(CompositeSurface& into, const CompositeSurface& picture, const RectF& from,
                    const RectF& where) const override;
    void PutLayer(CompositeSurface& target, const CompositeSurface& layer, int x, int y) const override;
    void DrawUncachedCanvas(CompositeSurface& target, const RectI& viewport, const RectF& canvas, float ratio,
                            uint32_t canvasColour) const override;
    void DrawUncachedBorder(CompositeSurface& target, const RectF& canvas, float ratio) const override;
    void DrawOpeningText(CompositeSurface& target, const RectI& viewport, float ratio,
                         const std::string& text) override;
    void DrawCacheStats(CompositeSurface& target, const RectI& viewport, float ratio,
                        const CanvasCompositeCache& caches) override;
    void DrawOverlays(CompositeSurface& target, float ratio, const RectI* clip) override;
    void PictureLanded() override;
    void Repaint() override;
    void RefreshStatus() override;

private:
    ViewParts parts_;
    bool statsRepaintPending_ = false;  // the statistics box's turn to grey is due
    QTimer restTimer_;                  // restarted by every picture that lands
};
