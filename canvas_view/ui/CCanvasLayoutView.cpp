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

// The whole picture a canvas view showed last, kept when the view goes (the
// editor switching to another workspace) for the next canvas view of the same
// document. Back from the inpaint workspace or the Pose Editor, that view
// shows it until its own picture, composed on a worker, lands: a view's first
// frames never draw the objects on the interface thread. Made once and never
// destroyed.
struct ParkedPicture {
    const CQuillfenEditorDoc* doc = nullptr;
    CompositeSurface live;
};
ParkedPicture& Parked() {
    static ParkedPicture* parked = new ParkedPicture();
    return *parked;
}
}  // namespace

CCanvasLayoutView::CCanvasLayoutView(QWidget* parent)
    : CView(parent), session_(std::make_unique<BitmapPaintSession>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setMouseTracking(true);
    SyncGeometry();
    session_->SetLandedListener([this](const PaintRect& r) { OnStrokeLanded(r.left, r.top, r.right, r.bottom); });
}

CCanvasLayoutView::~CCanvasLayoutView() {
    readout_.zoomCallback = nullptr;
    // Never leave the scene's resize flag on behind a destroyed view.
    if (CanvasDocument* scene = MainScene(); scene && dragArmed_ && handle_ >= kHandleTopLeft && handle_ <= kHandleLeft)
        scene->scaleDragActive = false;
    session_->End();
    pose_.Close(nullptr, false);
    BackgroundWork::Get().Cancel(ComposeJobKey());
    if (CQuillfenEditorDoc* doc = GetDocument(); doc && caches_.live.pixels) {
        Parked().doc = doc;
        Parked().live.Swap(caches_.live);
    }
    caches_.Release();
    dragLayer_.Release();
    backBuffer_.Release();
    picture_.Release();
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
    // The last canvas view's picture stands in until this view's own is
    // composed (it is never taken as current).
    if (Parked().doc && Parked().doc == GetDocument() && !caches_.live.pixels) {
        caches_.live.Swap(Parked().live);
        caches_.liveValid = false;
        ++caches_.liveVersion;
    }
    Parked().doc = nullptr;
    Parked().live.Release();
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
    caches_.OnUpdate(hint);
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
    return (dragArmed_ && !awaitingThreshold_ && handle_ != 0) || warpHandle_ >= 0;
}

bool CCanvasLayoutView::DragShowsPreview(const CompositeSurface& target) const {
    if (!Dragging()) return false;
    if (ComposesInBackground()) return true;
    // Drawn in place: only where the canvas holds more pixels than the
    // screen shows of it.
    const int64_t cw = CanvasPixelSize(geo_.canvasW), ch = CanvasPixelSize(geo_.canvasH);
    return cw * ch > 2 * int64_t(target.width) * target.height;
}

bool CCanvasLayoutView::ComposesInBackground() const {
    // The paint session draws its working pixels, which only this thread reads.
    return !BackgroundWork::Get().RunsInline() && !session_->IsActive();
}

JobKey CCanvasLayoutView::ComposeJobKey() const { return {JobKind::Compose, this}; }

bool CCanvasLayoutView::DrawPreview(CompositeSurface& target) {
    CanvasDocument* scene = MainScene();
    if (!scene) return false;
    const std::string skip = pose_.open ? pose_.objectId : std::string();
    // The objects below the moving ones as they were last drawn, when that
    // picture holds them; what moves is drawn at the view's zoom from
    // reduced copies of the images the objects have.
    const int cw = CanvasPixelSize(scene->width), ch = CanvasPixelSize(scene->height);
    bool haveBelow = caches_.cacheValid && caches_.cache.pixels && caches_.cacheWidth == cw &&
                     caches_.cacheHeight == ch && caches_.cacheSplit == GetCacheSplitObjectId(*scene);
    // With a session open the picture below is composed on a worker when
    // it is missing: the preview draws every object at the view's zoom.
    if (!haveBelow && BackgroundWork::Get().RunsInline())
        haveBelow = caches_.PrepareCache(*scene, ScenePainter(*scene), skip);
    const RectF r = geo_.CanvasScreenRect();
    const float ratio = geo_.ratio;
    // The canvas' visible part in device pixels.
    const int x0 = std::clamp(int(std::floor(r.x * ratio)), 0, target.width);
    const int y0 = std::clamp(int(std::floor(r.y * ratio)), 0, target.height);
    const int x1 = std::clamp(int(std::ceil((r.x + r.width) * ratio)), 0, target.width);
    const int y1 = std::clamp(int(std::ceil((r.y + r.height) * ratio)), 0, target.height);
    if (x1 <= x0 || y1 <= y0) return true;
    if (dragLayer_.width != x1 - x0 || dragLayer_.height != y1 - y0 || !dragLayer_.pixels)
        if (!dragLayer_.Create(x1 - x0, y1 - y0)) return false;
    const float ox = geo_.DeviceOriginX() - x0, oy = geo_.DeviceOriginY() - y0;
    const CanvasObjectPainter paint = ScenePainter(*scene, true);
    if (haveBelow) {
        QImage layer = ImageOf(dragLayer_, 1);
        QPainter lp(&layer);
        lp.setCompositionMode(QPainter::CompositionMode_Source);
        lp.setRenderHint(QPainter::SmoothPixmapTransform, true);
        QImage below = ImageOf(caches_.cache, 1);
        lp.drawImage(QRectF(r.x * ratio - x0, r.y * ratio - y0, r.width * ratio, r.height * ratio), below,
                     QRectF(0, 0, below.width(), below.height()));
        lp.end();
        ComposeLiveLayers(*scene, dragLayer_, caches_.cacheSplit, geo_.DeviceZoom(), ox, oy, paint, skip);
    } else {
        FillCanvasColour(dragLayer_, scene->canvasColour);
        WalkDrawOrder(*scene, [&](CanvasObject& o) {
            if (skip.empty() || o.id != skip) paint(dragLayer_, o, geo_.DeviceZoom(), ox, oy);
            return true;
        });
    }
    QImage out = ImageOf(target, 1);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(x0, y0, ImageOf(dragLayer_, 1));
    return true;
}

void CCanvasLayoutView::PrepareDragCopies(CanvasDocument& scene) {
    const DragCopiesKey key{geo_.DeviceZoom(), scene.selectedIds, ChangeCounter(), caches_.composeCount};
    if (key == dragCopiesKey_) return;
    dragCopiesKey_ = key;
    // The drag's own draw of each selected object, on a one-pixel surface:
    // what it reads is made, or asked of a job, and nothing else is done.
    CompositeSurface scratch;
    if (scene.selectedIds.empty() || !scratch.Create(1, 1)) return;
    const CanvasObjectPainter paint = ScenePainter(scene, true);
    for (const std::string& id : scene.selectedIds)
        if (CanvasObject* o = scene.FindObject(id)) paint(scratch, *o, key.zoom, 0.0f, 0.0f);
}

bool CCanvasLayoutView::PaintCachedCanvas(CompositeSurface& target, const RectI& client) {
    CanvasDocument* scene = MainScene();
    if (!scene) return false;
    const std::string skip = pose_.open ? pose_.objectId : std::string();
    const uint64_t counter = ChangeCounter();
    const bool haveLast = caches_.live.pixels && caches_.live.width == CanvasPixelSize(scene->width) &&
                          caches_.live.height == CanvasPixelSize(scene->height);
    const bool inline_ = BackgroundWork::Get().RunsInline();
    // The live picture shows the paint session's display in place of its
    // object, or the object itself: a picture made the other way is redone.
    const bool sessionShown = session_->IsActive() && session_->DisplayReady();
    if (caches_.liveValid && liveWithSession_ != sessionShown) caches_.liveValid = false;
    if (caches_.backgroundPending && caches_.backgroundSession != sessionShown &&
        !(session_->IsActive() && !session_->DisplayReady())) {
        BackgroundWork::Get().Cancel(ComposeJobKey());
        caches_.backgroundPending = false;
    }
    QPointer<CCanvasLayoutView> self(this);
    const auto composeInBackground = [&](std::shared_ptr<ScenePaintSession> session) {
        const bool withSession = session != nullptr;
        caches_.ComposeInBackground(
            *scene, counter, skip, ComposeJobKey(),
            [self, withSession] {
                if (!self) return;
                self->liveWithSession_ = withSession;
                self->update();
                // The filters drawn may have passed one over, which the status bar says.
                self->RefreshStatusBar();
            },
            withSession ? 0.0f : geo_.DeviceZoom(), std::move(session), session_->isolation());
    };
    bool preview = DragShowsPreview(target);
    if (preview) {
        previewOnScreen_ = true;
    } else if (ComposesInBackground()) {
        // The full picture is made on a worker; until it lands the view shows
        // the preview where one was on screen (a drag that just ended) or
        // where there is no picture yet, else the last picture it had.
        if (!caches_.Current(*scene, counter)) {
            // While an opened project's images are being decoded for its
            // check, the picture waits for them instead of decoding them a
            // second time; the check's end repaints the views.
            if (!BackgroundWork::Get().Pending(kOpenCheckJobKey)) composeInBackground(nullptr);
            preview = previewOnScreen_ || !haveLast;
        } else {
            previewOnScreen_ = false;
            PrepareDragCopies(*scene);
        }
    } else if (!inline_ && !haveLast && session_->IsActive()) {
        // A view made while a session is open (back from another workspace)
        // has no picture yet: it is composed on a worker (from a copy of the
        // session's display once it is ready, else with the object drawn as
        // itself) and the view shows the preview until it lands.
        preview = true;
        if (!caches_.backgroundPending) {
            std::shared_ptr<ScenePaintSession> prepared =
                sessionShown ? session_->ShownPictureCopy() : std::shared_ptr<ScenePaintSession>();
            if (!sessionShown || prepared) composeInBackground(std::move(prepared));
        }
    } else if (!inline_ && haveLast && session_->IsActive() && !session_->DisplayReady()) {
        // A session opening: its display is being filled on the stroke
        // thread and replaces the object in the picture when it lands (which
        // draws the view again). Until then the last picture stands, rather
        // than composing the canvas once with the object and again with the
        // display.
        previewOnScreen_ = false;
    } else if (!inline_ && haveLast && sessionShown && !caches_.Current(*scene, counter) &&
               caches_.backgroundPending && caches_.backgroundSession && caches_.backgroundCounter == counter) {
        // The session's first picture is being composed on a worker.
        previewOnScreen_ = false;
    } else if (std::shared_ptr<ScenePaintSession> copy;
               !inline_ && haveLast && sessionShown && !caches_.Current(*scene, counter) &&
               ((copy = session_->ShownPictureCopy()) || session_->ShownPictureCopyAsked())) {
        // A whole picture with the session (its first, or one after a change
        // elsewhere): composed on a worker from a copy of the display, the
        // prepared one or one the stroke thread makes; the last picture
        // stands meanwhile.
        previewOnScreen_ = false;
        if (copy) composeInBackground(std::move(copy));
    } else {
        previewOnScreen_ = false;
        // Composed here from the display itself: the copy is not needed.
        if (sessionShown) session_->TakePreparedPicture();
        if (!caches_.Prepare(*scene, counter, ScenePainter(*scene), skip)) return false;
        liveWithSession_ = sessionShown;
    }
    if (preview || !caches_.live.pixels) {
        DrawCanvasBase(target, client, false);
        if (preview && !DrawPreview(target)) return false;
        DrawCanvasBorder(target, client);
        return true;
    }
    const RectF r = geo_.CanvasScreenRect();
    const CanvasBaseKey key{caches_.live.pixels, caches_.liveVersion, caches_.live.width, caches_.live.height,
                            target.width, target.height, client.Width(), client.Height(), geo_.ratio,
                            r.x, r.y, r.width, r.height};
    CanvasBase* kept = nullptr;
    for (CanvasBase& b : canvasBases_)
        if (b.key == key && b.surface.pixels) kept = &b;
    if (!kept) {
        kept = canvasBases_[0].used <= canvasBases_[1].used ? &canvasBases_[0] : &canvasBases_[1];
        kept->key = {};
        CompositeSurface& s = kept->surface;
        const bool sized = s.pixels && s.width == target.width && s.height == target.height;
        CompositeSurface& base = sized || s.Create(target.width, target.height) ? s : target;
        DrawCanvasBase(base, client, true);
        DrawCanvasBorder(base, client);
        if (&base == &target) return true;
        kept->key = key;
    }
    kept->used = ++canvasBaseUses_;
    std::memcpy(target.pixels, kept->surface.pixels, size_t(target.Pitch()) * size_t(target.height));
    return true;
}

void CCanvasLayoutView::DrawCanvasBase(CompositeSurface& target, const RectI& client, bool withLive) {
    QImage out = ImageOf(target, geo_.ratio);
    const RectF r = geo_.CanvasScreenRect();
    const QRectF rq(r.x, r.y, r.width, r.height);
    const QRect all(client.left, client.top, client.Width(), client.Height());
    QPainter p(&out);
    const QImage live = withLive ? ImageOf(caches_.live, 1) : QImage();
    PaintInBands(p, all, [&] {
        p.fillRect(all, Argb(kBackground));
        p.fillRect(rq.translated(8, 10), Argb(kShadow));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rq, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (!live.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(rq, live, QRectF(0, 0, live.width(), live.height()));
        }
    });
}

void CCanvasLayoutView::DrawCanvasBorder(CompositeSurface& target, const RectI& client) {
    QImage out = ImageOf(target, geo_.ratio);
    const RectF r = geo_.CanvasScreenRect();
    const QRectF rq(r.x, r.y, r.width, r.height);
    QPainter p(&out);
    PaintInBands(p, QRect(client.left, client.top, client.Width(), client.Height()), [&] {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Argb(kBorder), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rq);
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
    const uint64_t now = CanvasTickCount();
    const bool recent = caches_.lastRebuildTick != 0 && now - caches_.lastRebuildTick < 600;
    char text[96];
    std::snprintf(text, sizeof text, "cache rebuild #%d  (%.1f ms)", caches_.rebuildCount,
                  double(caches_.lastRebuildMs));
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
        QTimer::singleShot(int(600 - (now - caches_.lastRebuildTick)) + 1, this, [this, box] {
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
    if (!cached) PaintUncached(target);
    CanvasDocument* scene = MainScene();
    if (scene && (scene->canvasColour >> 24) == 0) {
        const RectF r = geo_.CanvasScreenRect();
        DrawTransparencyChecker(target, r.x * geo_.ratio, r.y * geo_.ratio, r.width * geo_.ratio,
                                r.height * geo_.ratio);
    }
    return cached ? 2 : 1;
}

void CCanvasLayoutView::RenderToBackBuffer() {
    pictureValid_ = false;
    const int drawn = RenderPicture(backBuffer_);
    // While a colour is picked the view shows the bare picture, so the
    // screen photograph holds no overlay colours.
    if (drawn == 0 || EyedropperPick::IsActive()) return;
    if (drawn == 2) DrawCacheStats(backBuffer_, geo_.Viewport());
    // Kept for the frames only the cursor asks for.
    if ((picture_.width == backBuffer_.width && picture_.height == backBuffer_.height && picture_.pixels) ||
        picture_.Create(backBuffer_.width, backBuffer_.height)) {
        std::memcpy(picture_.pixels, backBuffer_.pixels, size_t(backBuffer_.Pitch()) * size_t(backBuffer_.height));
        pictureKey_.drawn = drawn;
        pictureKey_ = CurrentPictureKey();
        pictureValid_ = true;
    }
    if (MainScene()) {
        QImage out = ImageOf(backBuffer_, geo_.ratio);
        QPainter g(&out);
        DrawToolOverlays(g);
        DrawBrushCursor(g);
    }
}

CCanvasLayoutView::PictureKey CCanvasLayoutView::CurrentPictureKey() const {
    PictureKey k;
    k.changeCounter = ChangeCounter();
    k.composes = caches_.composeCount;
    k.rebuilds = caches_.rebuildCount;
    k.cacheValid = caches_.cacheValid;
    k.liveValid = caches_.liveValid;
    k.damaged = !caches_.liveDamage.IsEmpty();
    k.live = caches_.live.pixels;
    k.preview = previewOnScreen_;
    k.dragging = Dragging();
    k.poseOpen = pose_.open;
    k.sessionShown = session_->DisplayReady();
    k.width = width(), k.height = height();
    k.zoom = geo_.DeviceZoom();
    k.originX = geo_.DeviceOriginX(), k.originY = geo_.DeviceOriginY();
    k.ratio = geo_.ratio;
    k.drawn = pictureKey_.drawn;
    return k;
}

void CCanvasLayoutView::UpdateCursorArea(const QRect& r) {
    if (r.isEmpty()) return;
    cursorOnly_ = cursorOnly_.united(r);
    update(r);
}

void CCanvasLayoutView::RedrawOverlays(const QRect& area) {
    // The picture under the area, then the overlays clipped to it.
    const float ratio = geo_.ratio;
    const int x0 = std::clamp(int(std::floor(area.left() * ratio)) - 1, 0, backBuffer_.width);
    const int y0 = std::clamp(int(std::floor(area.top() * ratio)) - 1, 0, backBuffer_.height);
    const int x1 = std::clamp(int(std::ceil((area.right() + 1) * ratio)) + 1, 0, backBuffer_.width);
    const int y1 = std::clamp(int(std::ceil((area.bottom() + 1) * ratio)) + 1, 0, backBuffer_.height);
    if (x1 <= x0 || y1 <= y0) return;
    for (int y = y0; y < y1; ++y)
        std::memcpy(backBuffer_.Row(y) + size_t(x0) * 4, picture_.Row(y) + size_t(x0) * 4, size_t(x1 - x0) * 4);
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
    const int composes = caches_.composeCount, rebuilds = caches_.rebuildCount;
    const QRect asked = e->rect();
    const QRect cursorOnly = cursorOnly_;
    cursorOnly_ = {};
    SyncGeometry();
    // A frame only the brush cursor asked for (a stroke's pointer moves,
    // a hundred a second) keeps the picture: the canvas is drawn again
    // when a stroke's dabs land, not at every move.
    const bool reuse = pictureValid_ && !cursorOnly.isEmpty() && cursorOnly.contains(asked) && backBuffer_.pixels &&
                       picture_.pixels && picture_.width == backBuffer_.width &&
                       picture_.height == backBuffer_.height && !EyedropperPick::IsActive() &&
                       CurrentPictureKey() == pictureKey_;
    if (reuse) {
        ++cursorOnlyFrames_;
        RedrawOverlays(asked);
    } else {
        RenderToBackBuffer();
    }
    if (logFrames) {
        // A frame that composed the whole canvas again says so.
        char text[112];
        std::snprintf(text, sizeof text, "Canvas frame %llu ms%s%s%s",
                      static_cast<unsigned long long>(CanvasTickCount() - start),
                      caches_.composeCount != composes ? " (whole compose)" : "",
                      caches_.rebuildCount != rebuilds ? " (below rebuilt)" : "", reuse ? " (cursor)" : "");
        LogInfo(text);
    }
    if (!backBuffer_.pixels) return;
    QPainter p(this);
    // In bands, so that the toolkit copies it on this thread.
    const QImage shown = ImageOf(backBuffer_, geo_.ratio);
    PaintInBands(p, asked, [&] { p.drawImage(0, 0, shown); });
}
