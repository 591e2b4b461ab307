// The paint session's headers come before any Qt header (keyword clash).
#include "brushes/BitmapPaintSession.h"
#include "canvas_view/ui/CCanvasLayoutView.h"
#include "canvas_view/ui/EyedropperPick.h"

#include "canvas_view/CanvasObjectDraw.h"
#include "canvas_view/ToolDispatch.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/CommandIds.h"
#include "document/DocumentHost.h"
#include "platform/BackgroundWork.h"
#include "platform/CommandTable.h"
#include "platform/DeviceScale.h"
#include "platform/Log.h"
#include "platform/qt/RasterBands.h"
#include "platform/qt/ShellFonts.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
constexpr QRgb kBackground = 0xFF181B1F;
constexpr QRgb kShadow = 0x6E000000;
constexpr QRgb kBorder = 0xFF3C4046;

// A premultiplied surface of device pixels seen as a Qt image over the same
// memory; a painter on it draws in client coordinates.
QImage ImageOf(CompositeSurface& s, float ratio) {
    QImage image(s.pixels, s.width, s.height, s.Pitch(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

QColor Argb(QRgb v) { return QColor::fromRgba(v); }

RectI ClientRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// Microseconds this thread has run: on a busy machine a frame's wall time
// is mostly its wait for a core.
uint64_t ThreadRunMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

}  // namespace

CCanvasLayoutView::CCanvasLayoutView(QWidget* parent)
    : CView(parent),
      session_(std::make_unique<BitmapPaintSession>()),
      composer_(*session_, [this](CanvasDocument& scene, bool preview) { return ScenePainter(scene, preview); }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setMouseTracking(true);
    SyncGeometry();
    session_->Strokes().SetLandedListener([this](const PaintRect& r) { OnStrokeLanded(r.left, r.top, r.right, r.bottom); });
}

CCanvasLayoutView::~CCanvasLayoutView() {
    readout_.zoomCallback = nullptr;
    // Never leave the scene's resize flag on behind a destroyed view.
    if (CanvasDocument* scene = MainScene(); scene && dragArmed_ && handle_ >= kHandleTopLeft && handle_ <= kHandleLeft)
        scene->scaleDragActive = false;
    session_->End();
    pose_.Close(nullptr, false);
    composer_.Leave(GetDocument());
    backBuffer_.Release();
    pickBuffer_.Release();
}

DocumentEditSession* CCanvasLayoutView::ActivePaintSession() {
    return session_->IsActive() ? session_.get() : nullptr;
}

CanvasDocument* CCanvasLayoutView::MainScene() const {
    CQuillfenEditorDoc* doc = GetDocument();
    return doc ? &doc->mainScene : nullptr;
}

uint64_t CCanvasLayoutView::ChangeCounter() const {
    CQuillfenEditorDoc* doc = GetDocument();
    return doc ? doc->changeCounter : 0;
}

// The geometry reads the client size, the canvas size and the bar thickness
// afresh before every use.
void CCanvasLayoutView::SyncGeometry() {
    geo_.client = {0, 0, width(), height()};
    geo_.ratio = float(SaneRatio(devicePixelRatioF()));
    geo_.barThickness = ScaledBarThickness();
    if (CanvasDocument* scene = MainScene()) {
        geo_.canvasW = scene->width;
        geo_.canvasH = scene->height;
    } else {
        geo_.canvasW = geo_.canvasH = 1024;
    }
}

RectI CCanvasLayoutView::GetCanvasClientRect() const {
    const_cast<CCanvasLayoutView*>(this)->SyncGeometry();
    return geo_.Viewport();
}

RectF CCanvasLayoutView::GetCanvasScreenRect() const {
    const_cast<CCanvasLayoutView*>(this)->SyncGeometry();
    return geo_.CanvasScreenRect();
}

void CCanvasLayoutView::SyncReadout() {
    if (std::fabs(geo_.DisplayZoom() - readout_.zoom) > 0.0001f) {
        readout_.zoom = geo_.DisplayZoom();
        readout_.update();
    }
}

void CCanvasLayoutView::RefreshStatusBar() {
    if (DocumentHost* host = GetFrameHost()) host->UpdateStatusText();
}

void CCanvasLayoutView::ShowZoomChange() {
    UpdateScrollBars();
    update();
    RefreshStatusBar();
    SyncReadout();
}

void CCanvasLayoutView::SetZoomAt(float zoom, QPoint p) {
    SyncGeometry();
    if (!geo_.SetZoomAt(zoom, p.x(), p.y())) return;
    ShowZoomChange();
}

void CCanvasLayoutView::ZoomToFit() {
    SyncGeometry();
    geo_.ZoomToFit();
    ShowZoomChange();
}

// The viewport starts at the client's top-left, so its centre is half its size.
void CCanvasLayoutView::ZoomAtViewportCentre(float zoom) {
    int x, y;
    SyncGeometry();
    geo_.ViewportCentre(x, y);
    SetZoomAt(zoom, QPoint(x, y));
}

void CCanvasLayoutView::UpdateScrollBars() {
    SyncGeometry();
    geo_.ClampScroll();
    auto apply = [](CThemedScrollCtrl& bar, const ScrollBarSetting& s) {
        bar.minimum = s.minimum;
        bar.maximum = s.maximum;
        bar.page = s.page;
        if (!bar.dragging) bar.position = s.position;
        bar.update();
    };
    if (childrenCreated_) {
        apply(hbar_, geo_.HorizontalBar());
        apply(vbar_, geo_.VerticalBar());
    }
}

void CCanvasLayoutView::LayoutChildWindows() {
    if (!childrenCreated_) return;
    CanvasChildLayout l = LayoutCanvasChildren({0, 0, width(), height()}, ScaledBarThickness(), ScaledReadoutWidth());
    auto place = [](QWidget& w, const PlaceI& r, bool show) {
        w.setGeometry(r.x, r.y, std::max(0, r.width), std::max(0, r.height));
        if (show) w.show();
    };
    place(vbar_, l.verticalBar, true);
    place(hbar_, l.horizontalBar, true);
    place(readout_, l.zoomReadout, false);
}

void CCanvasLayoutView::UpdatePlacementBounds() {
    CanvasDocument* scene = MainScene();
    if (!scene) return;
    SyncGeometry();
    PlacementBounds b = ComputePlacementBounds(geo_.Viewport(), geo_.canvasW, geo_.canvasH);
    scene->hasPlacementArea = b.valid;
    scene->placementX = b.x;
    scene->placementY = b.y;
    scene->placementWidth = b.width;
    scene->placementHeight = b.height;
}

void CCanvasLayoutView::OnZoomPresetPicked(int percent) {
    if (percent < 0) {
        ZoomToFit();
    } else {
        ZoomAtViewportCentre(float(percent) * 0.01f);
    }
    SyncReadout();
}

void CCanvasLayoutView::OnViewZoomIn() { ZoomAtViewportCentre(DisplayZoom() * 1.1f); }

void CCanvasLayoutView::OnViewZoomOut() { ZoomAtViewportCentre(DisplayZoom() / 1.1f); }

void CCanvasLayoutView::OnViewZoomActual() { ZoomAtViewportCentre(1.0f); }

void CCanvasLayoutView::OnViewZoomFit() { ZoomToFit(); }

void CCanvasLayoutView::RegisterCommands(CommandTable& table) {
    table.Add(CommandTarget::ActiveView, kCmdViewZoomIn, [this] { OnViewZoomIn(); });
    table.Add(CommandTarget::ActiveView, kCmdViewZoomOut, [this] { OnViewZoomOut(); });
    table.Add(CommandTarget::ActiveView, kCmdViewZoomActual, [this] { OnViewZoomActual(); });
    table.Add(CommandTarget::ActiveView, kCmdViewZoomFit, [this] { OnViewZoomFit(); });
    table.Add(CommandTarget::ActiveView, kCmdObjectRaise, [this] { OnObjectRaise(); },
              [this](CommandUpdate& u) { u.Enable(CanRaise()); });
    table.Add(CommandTarget::ActiveView, kCmdObjectLower, [this] { OnObjectLower(); },
              [this](CommandUpdate& u) { u.Enable(CanLower()); });
    table.Add(CommandTarget::ActiveView, kCmdObjectBringToTop, [this] { OnObjectBringToTop(); },
              [this](CommandUpdate& u) { u.Enable(CanRaise()); });
    table.Add(CommandTarget::ActiveView, kCmdObjectSendToBottom, [this] { OnObjectSendToBottom(); },
              [this](CommandUpdate& u) { u.Enable(CanLower()); });
}

void CCanvasLayoutView::OnHScroll(int code, int position, CWndBase*) {
    SyncGeometry();
    if (code == 100) {
        // A zoom drag: the low 16 bits of the position, signed, scale the zoom.
        const int16_t p = int16_t(position & 0xFFFF);
        if (p != 0) ZoomAtViewportCentre(DisplayZoom() * std::exp(float(p) * 0.01f));
        return;
    }
    const int n = ComputeScrollPosition(code, position, geo_.scrollX, hbar_.page, hbar_.maximum);
    if (n != geo_.scrollX) {
        geo_.scrollX = n;
        UpdateScrollBars();
        update();
    }
}

void CCanvasLayoutView::OnVScroll(int code, int position, CWndBase*) {
    SyncGeometry();
    const int n = ComputeScrollPosition(code, position, geo_.scrollY, vbar_.page, vbar_.maximum);
    if (n != geo_.scrollY) {
        geo_.scrollY = n;
        UpdateScrollBars();
        update();
    }
}

bool CCanvasLayoutView::OnMouseWheel(unsigned, int delta, QPoint p) {
    SetZoomAt(DisplayZoom() * (delta > 0 ? 1.1f : 0.9090909f), p);
    return true;
}

void CCanvasLayoutView::resizeEvent(QResizeEvent* e) {
    CView::resizeEvent(e);
    LayoutChildWindows();
    UpdatePlacementBounds();
    UpdateScrollBars();
    if (GetDocument()) RefreshStatusBar();
}

void CCanvasLayoutView::OnInitialUpdate() {
    CView::OnInitialUpdate();
    composer_.Arrive(GetDocument());
    if (CQuillfenEditorDoc* doc = GetDocument()) doc->SetEditorMode(0);
    if (!childrenCreated_) {
        vbar_.Create(this, 49168, false);
        vbar_.owner = this;
        vbar_.ApplyDarkTheme();
        hbar_.Create(this, 49169, true);
        hbar_.owner = this;
        hbar_.ApplyDarkTheme();
        readout_.setParent(this);
        readout_.SetDlgCtrlID(49170);
        readout_.show();
        readout_.zoomCallback = [this](int percent) { OnZoomPresetPicked(percent); };
        childrenCreated_ = true;
        SyncReadout();
    }
    LayoutChildWindows();
    ZoomToFit();
    UpdatePlacementBounds();
    UpdateScrollBars();
    SyncPoseSession();
    if (GetDocument()) RefreshStatusBar();
}

void CCanvasLayoutView::OnUpdate(CView* sender, int hint) {
    CView::OnUpdate(sender, hint);
    composer_.OnUpdate(hint);
    ants_.Invalidate();
    tint_.Invalidate();
    CQuillfenEditorDoc* doc = GetDocument();
    if (doc && !IsBrushTool(doc->activeTool) && cursorShown_) {
        const QRect r = BrushCursorRect();
        cursorShown_ = false;
        if (!r.isEmpty()) update(r);
    }
    if (session_->IsActive() && HasMarchingAnts()) {
        if (!HasTimer(37633)) SetTimer(37633, 300);
    } else if (HasTimer(37633)) {
        KillTimer(37633);
    }
    if (!doc) {
        if (session_->IsActive()) session_->DiscardPainting();
        return;
    }
    // A drag of a tool that is no longer active ends here, so the process-wide
    // resize flag never stays on.
    if (doc->activeTool != 0 && doc->activeTool != 8 && RouteForTool(doc->activeTool) != CanvasInputRoute::Move &&
        (dragArmed_ || MarqueeActive()))
        OnMoveToolUp();
    if (!inSync_) {
        inSync_ = true;
        SyncPaintSession(*doc);
        inSync_ = false;
    }
    SyncPoseSession();
    RefreshStatusBar();
}

bool CCanvasLayoutView::Dragging() const {
    return (dragArmed_ && !awaitingThreshold_ && handle_ != 0) || warp_.handle >= 0;
}

bool CCanvasLayoutView::DrawPreview(CompositeSurface& target) {
    CanvasDocument* scene = MainScene();
    if (!scene) return false;
    const std::string skip = pose_.open ? pose_.objectId : std::string();
    const CanvasPictureComposer::Preview preview = composer_.ComposePreview(
        *scene, skip, geo_.CanvasScreenRect(), geo_.ratio, geo_.DeviceZoom(), geo_.DeviceOriginX(),
        geo_.DeviceOriginY(), target.width, target.height,
        [](CompositeSurface& into, const CompositeSurface& picture, const RectF& from, const RectF& where) {
            QImage layer = ImageOf(into, 1);
            QPainter lp(&layer);
            lp.setCompositionMode(QPainter::CompositionMode_Source);
            lp.setRenderHint(QPainter::SmoothPixmapTransform, true);
            const QImage below = ImageOf(const_cast<CompositeSurface&>(picture), 1);
            lp.drawImage(QRectF(where.x, where.y, where.width, where.height), below,
                         QRectF(from.x, from.y, from.width, from.height));
        });
    if (!preview.ok) return false;
    if (!preview.layer) return true;
    QImage out = ImageOf(target, 1);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(preview.x, preview.y, ImageOf(const_cast<CompositeSurface&>(*preview.layer), 1));
    return true;
}

bool CCanvasLayoutView::PaintCachedCanvas(CompositeSurface& target, const RectI& client) {
    CanvasDocument* scene = MainScene();
    if (!scene) return false;
    const std::string skip = pose_.open ? pose_.objectId : std::string();
    QPointer<CCanvasLayoutView> self(this);
    const CanvasPictureComposer::Frame frame = composer_.PrepareFrame(
        *scene, ChangeCounter(), skip, Dragging(), geo_.DeviceZoom(), target.width, target.height,
        [self] {
            if (!self) return;
            self->update();
            // The filters drawn may have passed one over, which the status bar says.
            self->RefreshStatusBar();
        },
        geo_.DeviceOriginX(), geo_.DeviceOriginY());
    if (frame == CanvasPictureComposer::Frame::Failed) return false;
    const bool preview = frame == CanvasPictureComposer::Frame::Preview;
    const CompositeSurface& live = composer_.Live();
    wholePicture_ = false;
    if (preview || !live.pixels) {
        DrawCanvasBase(target, client, false);
        if (preview && !DrawPreview(target)) return false;
        DrawCanvasBorder(target, client);
        return true;
    }
    const RectF r = geo_.CanvasScreenRect();
    const CanvasBaseKey key{live.pixels, composer_.Caches().liveVersion, live.width, live.height,
                            target.width, target.height, client.Width(), client.Height(), geo_.ratio,
                            r.x, r.y, r.width, r.height};
    const CompositeSurface* kept = bases_.Find(key);
    // Not after a stroke's dabs were patched into the picture: they show now.
    if (!kept && !composer_.Caches().lastChangePatched && composer_.ResamplesInBackground(geo_.DeviceZoom(),
                                                 RectF{r.x * geo_.ratio, r.y * geo_.ratio, r.width * geo_.ratio,
                                                       r.height * geo_.ratio},
                                                 target.width, target.height) &&
        DrawStandInBase(target, client)) {
        // Resampling the picture reads more than the screen shows: this frame
        // shows the last base scaled, and the base for it lands from a worker.
        ResampleInBackground(key, client);
        return true;
    }
    // Not the last picture standing in while the current one is composed.
    wholePicture_ = composer_.Caches().LiveCurrent(*scene, ChangeCounter());
    if (!kept) {
        CompositeSurface* claimed = bases_.Claim(target.width, target.height);
        CompositeSurface& base = claimed ? *claimed : target;
        DrawCanvasBase(base, client, true);
        DrawCanvasBorder(base, client);
        ++baseDraws_.here;
        if (!claimed) return true;
        bases_.Keep(key);
        kept = claimed;
    }
    std::memcpy(target.pixels, kept->pixels, size_t(target.Pitch()) * size_t(target.height));
    return true;
}

namespace {
// The canvas part of a frame: the background, the canvas' shadow, the
// cleared canvas rectangle `canvas` with the part `from` of `live` (when
// there is one) scaled into `to`, all within `all` (client pixels at `ratio`
// device pixels each). Where the picture holds only part of the canvas
// (`partial`: the part a view showed before it scrolled, while the new one
// is made), the rest shows the canvas colour (straight ARGB). A raised
// cancel flag stops it between bands.
void DrawBase(CompositeSurface& target, const QRect& all, const QRectF& canvas, float ratio,
              const CompositeSurface* live, const QRectF& from, const QRectF& to, bool partial,
              uint32_t canvasColour, const CancelFlag* cancel = nullptr) {
    QImage out = ImageOf(target, ratio);
    QPainter p(&out);
    const QImage picture = live ? ImageOf(const_cast<CompositeSurface&>(*live), 1) : QImage();
    PaintInBands(p, all, [&] {
        if (cancel && cancel->Cancelled()) return;
        p.fillRect(all, Argb(kBackground));
        p.fillRect(canvas.translated(8, 10), Argb(kShadow));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(canvas, Qt::transparent);
        if (!picture.isNull() && partial) {
            // The pixels the picture covers whole are left clear for it.
            const QRect inner(QPoint(int(std::ceil(to.left())), int(std::ceil(to.top()))),
                              QPoint(int(std::floor(to.right())) - 1, int(std::floor(to.bottom())) - 1));
            p.save();
            p.setClipRegion(QRegion(canvas.toAlignedRect()).subtracted(QRegion(inner)), Qt::IntersectClip);
            p.fillRect(canvas, Argb(canvasColour));
            p.restore();
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (!picture.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(to, picture, from);
        }
    });
}

void DrawBorder(CompositeSurface& target, const QRect& all, const QRectF& canvas, float ratio) {
    QImage out = ImageOf(target, ratio);
    QPainter p(&out);
    PaintInBands(p, all, [&] {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Argb(kBorder), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(canvas);
    });
}
}  // namespace

void CCanvasLayoutView::DrawCanvasBase(CompositeSurface& target, const RectI& client, bool withLive) {
    const RectF r = geo_.CanvasScreenRect();
    QRectF from, to;
    LivePictureRects(from, to);
    const CanvasDocument* scene = MainScene();
    DrawBase(target, QRect(client.left, client.top, client.Width(), client.Height()),
             QRectF(r.x, r.y, r.width, r.height), geo_.ratio, withLive ? &composer_.Live() : nullptr, from, to,
             !composer_.Caches().livePart.Whole(), scene ? scene->canvasColour : 0);
}

void CCanvasLayoutView::DrawCanvasBorder(CompositeSurface& target, const RectI& client) {
    const RectF r = geo_.CanvasScreenRect();
    DrawBorder(target, QRect(client.left, client.top, client.Width(), client.Height()),
               QRectF(r.x, r.y, r.width, r.height), geo_.ratio);
}

void CCanvasLayoutView::LivePictureRects(QRectF& from, QRectF& to) const {
    const PicturePart& part = composer_.Caches().livePart;
    const RectF f = part.Place().from, t = part.On(geo_.CanvasScreenRect());
    from = QRectF(f.x, f.y, f.width, f.height);
    to = QRectF(t.x, t.y, t.width, t.height);
}

bool CCanvasLayoutView::DrawStandInBase(CompositeSurface& target, const RectI& client) {
    CanvasBaseKey was;
    const CompositeSurface* last = bases_.Latest(&was);
    if (!last || !(was.w > 0) || !(was.h > 0) || !(was.ratio > 0)) return false;
    // The part of the canvas the last base shows, in its device pixels.
    const QRectF from = QRectF(was.x * was.ratio, was.y * was.ratio, was.w * was.ratio, was.h * was.ratio)
                            .intersected(QRectF(0, 0, last->width, last->height));
    if (from.isEmpty()) return false;
    DrawCanvasBase(target, client, false);
    // Where that part lies on the canvas now.
    const RectF r = geo_.CanvasScreenRect();
    const double sx = r.width / (was.w * was.ratio), sy = r.height / (was.h * was.ratio);
    const QRectF to(r.x + (from.x() - was.x * was.ratio) * sx, r.y + (from.y() - was.y * was.ratio) * sy,
                    from.width() * sx, from.height() * sy);
    {
        QImage out = ImageOf(target, geo_.ratio);
        QPainter p(&out);
        const QImage picture = ImageOf(const_cast<CompositeSurface&>(*last), 1);
        const QRect all(client.left, client.top, client.Width(), client.Height());
        PaintInBands(p, all, [&] {
            p.setClipRect(QRectF(r.x, r.y, r.width, r.height), Qt::IntersectClip);
            p.drawImage(to, picture, from);
        });
    }
    DrawCanvasBorder(target, client);
    ++baseDraws_.standIns;
    return true;
}

void CCanvasLayoutView::ResampleInBackground(const CanvasBaseKey& key, const RectI& client) {
    if (baseAsked_ && *baseAsked_ == key) return;
    baseAsked_ = key;
    const RectF r = geo_.CanvasScreenRect();
    const QRect all(client.left, client.top, client.Width(), client.Height());
    const QRectF canvas(r.x, r.y, r.width, r.height);
    const float ratio = geo_.ratio;
    QRectF from, to;
    LivePictureRects(from, to);
    const uint32_t colour = MainScene() ? MainScene()->canvasColour : 0;
    const bool partial = !composer_.Caches().livePart.Whole();
    auto made = std::make_shared<CompositeSurface>();
    QPointer<CCanvasLayoutView> self(this);
    composer_.ReadLiveInBackground(
        [made, all, canvas, ratio, from, to, partial, colour, w = key.width,
         h = key.height](const CompositeSurface& live, const CancelFlag& cancel) {
            if (!made->Create(w, h)) return;
            DrawBase(*made, all, canvas, ratio, &live, from, to, partial, colour, &cancel);
            if (cancel.Cancelled()) made->Release();
            else DrawBorder(*made, all, canvas, ratio);
        },
        [self, made, key](bool current) {
            if (!self) return;
            if (self->baseAsked_ && *self->baseAsked_ == key) self->baseAsked_.reset();
            if (!current || !made->pixels) return;
            self->bases_.Adopt(*made, key);
            ++self->baseDraws_.onWorkers;
            self->update();
        });
}

void CCanvasLayoutView::PaintUncached(CompositeSurface& target) {
    CanvasDocument* scene = MainScene();
    if (!scene) return;
    const RectI v = geo_.Viewport();
    const RectF r = geo_.CanvasScreenRect();
    {
        QImage out = ImageOf(target, geo_.ratio);
        QPainter p(&out);
        p.fillRect(QRect(v.left, v.top, v.Width(), v.Height()), Argb(kBackground));
        const QRectF rq(r.x, r.y, r.width, r.height);
        p.fillRect(rq.translated(8, 10), Argb(kShadow));
        if ((scene->canvasColour >> 24) != 0) {
            p.fillRect(rq, Argb(scene->canvasColour));
        } else {
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(rq, Qt::transparent);
        }
    }
    CanvasObjectPainter paint = ScenePainter(*scene);
    WalkDrawOrder(*scene, [&](CanvasObject& o) {
        if (pose_.open && o.id == pose_.objectId) return true;
        // Objects draw straight into the device pixels.
        paint(target, o, geo_.DeviceZoom(), geo_.DeviceOriginX(), geo_.DeviceOriginY());
        return true;
    });
    QImage out = ImageOf(target, geo_.ratio);
    QPainter p(&out);
    p.setPen(QPen(Argb(kBorder), 1));
    p.drawRect(QRectF(r.x, r.y, r.width, r.height));
}

void CCanvasLayoutView::DrawCacheStats(CompositeSurface& target, const RectI& v) {
    const CanvasCompositeCache& caches = composer_.Caches();
    const uint64_t now = CanvasTickCount();
    const bool recent = caches.lastRebuildTick != 0 && now - caches.lastRebuildTick < 600;
    char text[96];
    std::snprintf(text, sizeof text, "cache rebuild #%d  (%.1f ms)", caches.rebuildCount,
                  double(caches.lastRebuildMs));
    QImage out = ImageOf(target, geo_.ratio);
    QPainter p(&out);
    QFont font = UiFont(11);
    p.setFont(font);
    QFontMetrics fm(font);
    const QString s = QString::fromLatin1(text);
    const int tw = fm.horizontalAdvance(s), th = fm.height();
    const QRect box(v.right - (tw + 16) - 8, v.top + 8, tw + 16, th + 8);
    p.fillRect(box, Argb(recent ? 0xDCC83C3C : 0xB4282C32));
    p.setPen(Argb(0xFFE6E6E6));
    p.drawText(QPoint(box.left() + 8, box.top() + 4 + fm.ascent()), s);
    // The box turns grey once the rebuild is 600 ms old: one repaint then,
    // not a repaint of it at every frame until then.
    if (recent && !statsRepaintPending_) {
        statsRepaintPending_ = true;
        QTimer::singleShot(int(600 - (now - caches.lastRebuildTick)) + 1, this, [this, box] {
            statsRepaintPending_ = false;
            update(box);
        });
    }
}

int CCanvasLayoutView::RenderPicture(CompositeSurface& target) {
    SyncGeometry();
    // The buffer holds device pixels, so image pixels meet physical ones.
    const int w = DevicePixels(width(), geo_.ratio), h = DevicePixels(height(), geo_.ratio);
    if (w <= 0 || h <= 0) return 0;
    if (target.width != w || target.height != h || !target.pixels)
        if (!target.Create(w, h)) return 0;
    const bool cached = PaintCachedCanvas(target, {0, 0, width(), height()});
    if (!cached) {
        PaintUncached(target);
        wholePicture_ = true;
    }
    CanvasDocument* scene = MainScene();
    if (scene && (scene->canvasColour >> 24) == 0) {
        const RectF r = geo_.CanvasScreenRect();
        DrawTransparencyChecker(target, r.x * geo_.ratio, r.y * geo_.ratio, r.width * geo_.ratio,
                                r.height * geo_.ratio);
    }
    return cached ? 2 : 1;
}

void CCanvasLayoutView::RenderToBackBuffer() {
    kept_.Invalidate();
    const int standIns = baseDraws_.standIns;
    const int drawn = RenderPicture(backBuffer_);
    // While a colour is picked the view shows the bare picture, so the
    // screen photograph holds no overlay colours.
    if (drawn == 0 || EyedropperPick::IsActive()) return;
    if (!opening_.empty() && openingLanded_ && wholePicture_) {
        opening_.clear();
        RefreshStatusBar();
    }
    if (!opening_.empty()) {
        DrawOpeningText(backBuffer_);
        return;
    }
    if (drawn == 2) DrawCacheStats(backBuffer_, geo_.Viewport());
    // Kept for the frames only the cursor asks for; not a stand-in, which
    // is soon replaced: copying it would fault a fresh view-size block in
    // for nothing when the view has just grown.
    if (baseDraws_.standIns == standIns)
        kept_.Keep(backBuffer_,
                   composer_.PictureKey(ChangeCounter(), Dragging(), pose_.open, geo_, width(), height(), drawn));
    if (MainScene()) {
        QImage out = ImageOf(backBuffer_, geo_.ratio);
        QPainter g(&out);
        DrawToolOverlays(g);
        DrawBrushCursor(g);
    }
}

void CCanvasLayoutView::ShowOpening(const std::string& text) {
    opening_ = text;
    openingLanded_ = false;
    update();
    RefreshStatusBar();
}

void CCanvasLayoutView::OpeningLanded() {
    if (opening_.empty()) return;
    openingLanded_ = true;
    update();
}

void CCanvasLayoutView::DrawOpeningText(CompositeSurface& target) {
    // The whole canvas area: the picture under it is not the project's yet.
    const RectI v = geo_.Viewport();
    QImage out = ImageOf(target, geo_.ratio);
    QPainter p(&out);
    const QRect all(v.left, v.top, v.Width(), v.Height());
    p.fillRect(all, Argb(kBackground));
    p.setFont(UiFont(14));
    p.setPen(Argb(0xFFC8D2DC));
    p.drawText(all, Qt::AlignCenter, QString::fromStdString(opening_));
}

void CCanvasLayoutView::UpdateCursorArea(const QRect& r) {
    if (r.isEmpty()) return;
    kept_.AddCursorArea({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    update(r);
}

void CCanvasLayoutView::RedrawOverlays(const QRect& area) {
    // The picture under the area, then the overlays clipped to it.
    const float ratio = geo_.ratio;
    if (!kept_.Restore(backBuffer_, ClientRect(area), ratio)) return;
    if (!MainScene()) return;
    QImage out = ImageOf(backBuffer_, ratio);
    QPainter g(&out);
    g.setClipRect(area);
    DrawToolOverlays(g);
    DrawBrushCursor(g);
}

void CCanvasLayoutView::paintEvent(QPaintEvent* e) {
    // PLINDROW_FRAME_LOG=1 logs how long each frame of the canvas took.
    static const bool logFrames = std::getenv("PLINDROW_FRAME_LOG") != nullptr;
    const uint64_t start = logFrames ? CanvasTickCount() : 0;
    const uint64_t ran = logFrames ? ThreadRunMicros() : 0;
    const int composes = composer_.Caches().composeCount, rebuilds = composer_.Caches().rebuildCount;
    const BaseDraws bases = baseDraws_;
    const QRect asked = e->rect();
    const RectI cursorOnly = kept_.TakeCursorArea();
    SyncGeometry();
    // A frame only the brush cursor asked for (a stroke's pointer moves,
    // a hundred a second) keeps the picture: the canvas is drawn again
    // when a stroke's dabs land, not at every move.
    const bool reuse =
        kept_.Reusable(cursorOnly, ClientRect(asked), backBuffer_,
                       composer_.PictureKey(ChangeCounter(), Dragging(), pose_.open, geo_, width(), height(),
                                            kept_.Drawn())) &&
        !EyedropperPick::IsActive();
    if (reuse) {
        kept_.CountReuse();
        RedrawOverlays(asked);
    } else {
        RenderToBackBuffer();
    }
    if (logFrames) {
        // A frame that composed the whole canvas again says so.
        char text[160];
        std::snprintf(text, sizeof text, "Canvas frame %llu ms, ran %.1f ms%s%s%s%s%s",
                      static_cast<unsigned long long>(CanvasTickCount() - start), double(ThreadRunMicros() - ran) / 1000,
                      composer_.Caches().composeCount != composes ? " (whole compose)" : "",
                      composer_.Caches().rebuildCount != rebuilds ? " (below rebuilt)" : "", reuse ? " (cursor)" : "",
                      baseDraws_.here != bases.here ? " (canvas resampled)" : "",
                      baseDraws_.standIns != bases.standIns ? " (canvas scaled from the last)" : "");
        LogInfo(text);
    }
    if (!backBuffer_.pixels) return;
    QPainter p(this);
    // In bands, so that the toolkit copies it on this thread.
    const QImage shown = ImageOf(backBuffer_, geo_.ratio);
    PaintInBands(p, asked, [&] { p.drawImage(0, 0, shown); });
}
