#include "canvas_view/ui/CanvasViewFrameSite.h"

#include "canvas_view/CanvasPoseSession.h"
#include "canvas_view/CanvasViewGeometry.h"
#include "canvas_view/MoveDrag.h"
#include "canvas_view/WarpDrag.h"
#include "canvas_view/ui/EyedropperPick.h"
#include "document/CQuillfenEditorDoc.h"
#include "platform/CancelFlag.h"
#include "platform/qt/CView.h"
#include "platform/qt/RasterBands.h"
#include "platform/qt/ShellFonts.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {
// The background around the canvas, the half-transparent drop shadow and the canvas outline.
constexpr QRgb kBackground = 0xFF181B1F;
constexpr QRgb kShadow = 0x6E000000;
constexpr QRgb kBorder = 0xFF3C4046;

QColor Argb(QRgb v) { return QColor::fromRgba(v); }

// Converts the three rectangle kinds: RectI by its edges, the floating kinds by origin and size.
QRect Q(const RectI& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
QRectF Q(const RectF& r) { return QRectF(r.x, r.y, r.width, r.height); }
QRectF Q(const RectD& r) { return QRectF(r.x, r.y, r.width, r.height); }

// The canvas' drop shadow, then the canvas in its colour; a canvas colour
// with no alpha leaves the canvas cleared to transparent.
void DrawCanvasShadow(QPainter& p, const QRectF& canvas, uint32_t canvasColour) {
    // The shadow sits 8 pixels right and 10 down. When the canvas is cleared, Source mode replaces
    // the shadow pixels under it with transparency instead of blending; the previous mode is then
    // put back.
    p.fillRect(canvas.translated(8, 10), Argb(kShadow));
    if ((canvasColour >> 24) != 0) {
        p.fillRect(canvas, Argb(canvasColour));
    } else {
        const QPainter::CompositionMode mode = p.compositionMode();
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(canvas, Qt::transparent);
        p.setCompositionMode(mode);
    }
}
}  // namespace

// The image shares the surface's pixels, with Pitch as its row stride, so painting on it writes
// straight into the surface; it must not outlive s.
QImage SurfaceImage(CompositeSurface& s, float ratio) {
    QImage image(s.pixels, s.width, s.height, s.Pitch(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

CanvasFrameSite::Now CanvasViewFrameSite::FrameNow() {
    // Synchronised first, because now.geo points at the view's own geometry rather than a copy.
    // Without a document the scene is null, the counter is 0 and no brush cursor is reported.
    parts_.syncGeometry();
    CQuillfenEditorDoc* doc = parts_.view.GetDocument();
    Now now;
    now.scene = doc ? &doc->mainScene : nullptr;
    now.changeCounter = doc ? doc->changeCounter : 0;
    now.geo = &parts_.geo;
    now.clientWidth = parts_.view.width();
    now.clientHeight = parts_.view.height();
    // A Move drag or any held warp handle (handle 0 or above) counts as dragging.
    now.dragging = parts_.move.Dragging() || parts_.warp.handle >= 0;
    now.poseOpen = parts_.pose.open;
    now.poseObjectId = parts_.pose.objectId;
    now.picking = EyedropperPick::IsActive();
    now.brushCursor = doc && IsBrushTool(doc->activeTool);
    return now;
}

// The canvas part of a frame: the background, the canvas' shadow, the
// cleared canvas rectangle with the part of the live picture (when there is
// one) scaled into it. Where the picture holds only part of the canvas (the
// part a view showed before it scrolled, while the new one is made), the
// rest shows the canvas colour. A raised cancel flag stops it between bands.
void CanvasViewFrameSite::DrawBase(CompositeSurface& target, const CanvasBaseLook& look, const CompositeSurface* live,
                                   const CancelFlag* cancel) const {
    QImage out = SurfaceImage(target, look.ratio);
    QPainter p(&out);
    const QImage picture = live ? SurfaceImage(const_cast<CompositeSurface&>(*live), 1) : QImage();
    const QRect all = Q(look.all);
    const QRectF canvas = Q(look.canvas), from = Q(look.from), to = Q(look.to);
    PaintInBands(p, all, [&] {
        // Checked at the start of each band, so a cancelled frame leaves the remaining bands
        // unpainted.
        if (cancel && cancel->Cancelled()) return;
        p.fillRect(all, Argb(kBackground));
        // With colour 0, the canvas rectangle is only cleared to transparent; the canvas colour is
        // filled in below only around a partial picture.
        DrawCanvasShadow(p, canvas, 0);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (!picture.isNull() && look.partial) {
            // The pixels the picture covers whole are left clear for it.
            const QRect inner(QPoint(int(std::ceil(to.left())), int(std::ceil(to.top()))),
                              QPoint(int(std::floor(to.right())) - 1, int(std::floor(to.bottom())) - 1));
            p.save();
            p.setClipRegion(QRegion(canvas.toAlignedRect()).subtracted(QRegion(inner)), Qt::IntersectClip);
            p.fillRect(canvas, Argb(look.canvasColour));
            p.restore();
        }
        // Back to blending, so the picture's transparent pixels leave the cleared canvas showing.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (!picture.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            // The from part of the picture is scaled into the to rectangle.
            p.drawImage(to, picture, from);
        }
    });
}

void CanvasViewFrameSite::DrawBorder(CompositeSurface& target, const CanvasBaseLook& look) const {
    QImage out = SurfaceImage(target, look.ratio);
    QPainter p(&out);
    const QRectF canvas = Q(look.canvas);
    PaintInBands(p, Q(look.all), [&] {
        p.setRenderHint(QPainter::Antialiasing, true);
        // A one-pixel antialiased outline over the canvas rectangle, banded like the base.
        p.setPen(QPen(Argb(kBorder), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(canvas);
    });
}

void CanvasViewFrameSite::DrawStandIn(CompositeSurface& target, const CanvasBaseLook& look,
                                      const CompositeSurface& picture, const RectD& from, const RectD& to) const {
    QImage out = SurfaceImage(target, look.ratio);
    QPainter p(&out);
    const QImage image = SurfaceImage(const_cast<CompositeSurface&>(picture), 1);
    PaintInBands(p, Q(look.all), [&] {
        p.setClipRect(Q(look.canvas), Qt::IntersectClip);
        p.drawImage(Q(to), image, Q(from));
    });
}

void CanvasViewFrameSite::ScaleBelow(CompositeSurface& into, const CompositeSurface& picture, const RectF& from,
                                     const RectF& where) const {
    QImage layer = SurfaceImage(into, 1);
    QPainter lp(&layer);
    // Source mode makes the scaled picture replace the pixels in where outright, alpha included;
    // at ratio 1 the rectangles are surface pixels.
    lp.setCompositionMode(QPainter::CompositionMode_Source);
    lp.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QImage below = SurfaceImage(const_cast<CompositeSurface&>(picture), 1);
    lp.drawImage(Q(where), below, Q(from));
}

void CanvasViewFrameSite::PutLayer(CompositeSurface& target, const CompositeSurface& layer, int x, int y) const {
    QImage out = SurfaceImage(target, 1);
    QPainter p(&out);
    // Copies the layer's pixels at (x, y), replacing rather than blending with what the target
    // held there.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(x, y, SurfaceImage(const_cast<CompositeSurface&>(layer), 1));
}

void CanvasViewFrameSite::DrawUncachedCanvas(CompositeSurface& target, const RectI& v, const RectF& canvas,
                                             float ratio, uint32_t canvasColour) const {
    QImage out = SurfaceImage(target, ratio);
    QPainter p(&out);
    // Paints only the background and the canvas in its colour, or the cleared canvas for a colour
    // with no alpha; no picture is drawn.
    p.fillRect(Q(v), Argb(kBackground));
    DrawCanvasShadow(p, Q(canvas), canvasColour);
}

void CanvasViewFrameSite::DrawUncachedBorder(CompositeSurface& target, const RectF& canvas, float ratio) const {
    QImage out = SurfaceImage(target, ratio);
    QPainter p(&out);
    // Unbanded and without antialiasing, unlike DrawBorder.
    p.setPen(QPen(Argb(kBorder), 1));
    p.drawRect(Q(canvas));
}

void CanvasViewFrameSite::DrawOpeningText(CompositeSurface& target, const RectI& v, float ratio,
                                          const std::string& text) {
    // The whole canvas area: the picture under it is not the project's yet.
    QImage out = SurfaceImage(target, ratio);
    QPainter p(&out);
    const QRect all = Q(v);
    p.fillRect(all, Argb(kBackground));
    p.setFont(UiFont(14));
    p.setPen(Argb(0xFFC8D2DC));
    p.drawText(all, Qt::AlignCenter, QString::fromStdString(text));
}

void CanvasViewFrameSite::DrawCacheStats(CompositeSurface& target, const RectI& v, float ratio,
                                         const CanvasCompositeCache& caches) {
    const uint64_t now = CanvasTickCount();
    // A rebuild counts as recent within 600 ticks of it; a tick of 0 means no rebuild has been
    // recorded.
    const bool recent = caches.lastRebuildTick != 0 && now - caches.lastRebuildTick < 600;
    char text[96];
    std::snprintf(text, sizeof text, "cache rebuild #%d  (%.1f ms)", caches.rebuildCount,
                  double(caches.lastRebuildMs));
    QImage out = SurfaceImage(target, ratio);
    QPainter p(&out);
    QFont font = UiFont(11);
    p.setFont(font);
    QFontMetrics fm(font);
    const QString s = QString::fromLatin1(text);
    const int tw = fm.horizontalAdvance(s), th = fm.height();
    // The box sits 8 pixels in from the right and top of v, with 8 pixels of padding across and 4
    // above and below. For example, text 200 wide with v.right 1000 gives a box from x 776 to 992.
    const QRect box(v.right - (tw + 16) - 8, v.top + 8, tw + 16, th + 8);
    p.fillRect(box, Argb(recent ? 0xDCC83C3C : 0xB4282C32));
    p.setPen(Argb(0xFFE6E6E6));
    p.drawText(QPoint(box.left() + 8, box.top() + 4 + fm.ascent()), s);
    // The box turns grey once the rebuild is 600 ms old: one repaint then,
    // not a repaint of it at every frame until then.
    if (recent && !statsRepaintPending_) {
        statsRepaintPending_ = true;
        // The delay ends one tick past the 600 mark; a rebuild 250 ms ago, for example, waits 351.
        // The pending flag keeps later frames from adding timers, only the box is repainted, and
        // with the view as context no call comes once the view is destroyed.
        QTimer::singleShot(int(600 - (now - caches.lastRebuildTick)) + 1, &parts_.view, [this, box] {
            statsRepaintPending_ = false;
            parts_.view.update(box);
        });
    }
}

void CanvasViewFrameSite::DrawOverlays(CompositeSurface& target, float ratio, const RectI* clip) {
    QImage out = SurfaceImage(target, ratio);
    QPainter g(&out);
    // The clip, when given, limits the overlays to that rectangle; what is drawn is the view's
    // drawOverlays.
    if (clip) g.setClipRect(Q(*clip));
    parts_.drawOverlays(g);
}

namespace {
// How long the view draws nothing new before it counts as at rest.
constexpr int kRestMs = 2000;
}  // namespace

CanvasViewFrameSite::CanvasViewFrameSite(ViewParts parts) : parts_(std::move(parts)) {
    restTimer_.setSingleShot(true);
    QObject::connect(&restTimer_, &QTimer::timeout, &parts_.view, [this] {
        // On timeout, the timer rearms while a Move drag, a held warp handle or an atRest
        // answering false shows the view is still busy; atRest may be unset. Otherwise the timer
        // simply stops.
        if (parts_.move.Dragging() || parts_.warp.handle >= 0 || (parts_.atRest && !parts_.atRest()))
            restTimer_.start(kRestMs);
    });
}

void CanvasViewFrameSite::PictureLanded() {
    // Each landed picture restarts the 2-second rest countdown and asks for a repaint of the whole
    // view.
    restTimer_.start(kRestMs);
    parts_.view.update();
    // The filters drawn may have passed one over, which the status bar says.
    parts_.refreshStatusBar();
}

void CanvasViewFrameSite::Repaint() { parts_.view.update(); }

void CanvasViewFrameSite::RefreshStatus() { parts_.refreshStatusBar(); }
