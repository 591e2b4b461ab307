// The paint session's headers come before any Qt header (keyword clash).
#include "brushes/BitmapPaintSession.h"
#include "canvas_view/ui/CCanvasLayoutView.h"

#include "canvas_view/BrushToolQueries.h"
#include "canvas_view/StackingLookup.h"
#include "canvas_view/ToolDispatch.h"
#include "canvas_view/ui/CanvasViewPan.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/CommandIds.h"
#include "document/DocumentHost.h"
#include "platform/CommandTable.h"
#include "platform/DeviceScale.h"
#include "platform/qt/RasterBands.h"

#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
// The scroll bars' thickness and the zoom readout's width at 96 dpi.
constexpr int kBarThickness = 20, kReadoutWidth = 70;

// Converts a QRect to a RectI with exclusive right and bottom edges. Example: x 10, y 20, 30 by 40
// becomes {10, 20, 40, 60}.
RectI ClientRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
}  // namespace

// frame_ is handed frameSite_ and *session_, so both must be declared before frame_ in the class
// for these to be built first. The site holds references to geo_, move_, warp_ and pose_ and calls
// back into the view.
CCanvasLayoutView::CCanvasLayoutView(QWidget* parent)
    : CView(parent),
      session_(std::make_unique<BitmapPaintSession>()),
      frameSite_({.view = *this,
                  .geo = geo_,
                  .move = move_,
                  .warp = warp_,
                  .pose = pose_,
                  .syncGeometry = [this] { SyncGeometry(); },
                  .drawOverlays =
                      [this](QPainter& g) {
                          DrawToolOverlays(g);
                          DrawBrushCursor(g);
                      },
                  .refreshStatusBar = [this] { RefreshStatusBar(); },
                  .atRest =
                      [this] {
                          CanvasDocument* scene = MainScene();
                          // With no scene the frame counts as at rest.
                          return !scene || frame_.AtRest(*scene);
                      }}),
      frame_(frameSite_, *session_,
             [this](CanvasDocument& scene, bool preview) { return DrawCanvasObject(scene, preview); }) {
    // Each paint event covers its whole area, so the toolkit does not clear the area beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // Move events arrive without a held button, which keeps the brush circle following the
    // pointer.
    setMouseTracking(true);
    SyncGeometry();
    new CanvasViewPan(*this);  // Space-drag and middle-drag scroll the view, ahead of the tools
    // Each finished stroke reports the canvas rectangle it changed.
    session_->Strokes().SetLandedListener([this](const PaintRect& r) { OnStrokeLanded(r.left, r.top, r.right, r.bottom); });
}

CCanvasLayoutView::~CCanvasLayoutView() {
    // The readout no longer calls back into a view being destroyed.
    readout_.zoomCallback = nullptr;
    // Never leave the scene's resize flag on behind a destroyed view.
    if (CanvasDocument* scene = MainScene(); scene && move_.Resizing())
        scene->scaleDragActive = false;
    // Ends any open paint and pose state and leaves the composer before the members go away.
    session_->RestoreHiddenLayers();
    pose_.EndPoseSession(nullptr, false);
    frame_.Composer().Leave(GetDocument());
}

DocumentEditSession* CCanvasLayoutView::ActivePaintSession() {
    // Returns nullptr whenever no paint session is open.
    return session_->IsActive() ? session_.get() : nullptr;
}

CanvasDocument* CCanvasLayoutView::MainScene() const {
    CQuillfenEditorDoc* doc = GetDocument();
    return doc ? &doc->mainScene : nullptr;
}

// The geometry reads the client size, the canvas size and the bar thickness
// afresh before every use.
void CCanvasLayoutView::SyncGeometry() {
    geo_.client = {0, 0, width(), height()};
    geo_.ratio = float(SaneRatio(devicePixelRatioF()));
    // The bar thickness scales with dpi. At 144 dpi, 20 becomes 30.
    geo_.barThickness = MulDiv(kBarThickness, GetDpi(), 96);
    if (CanvasDocument* scene = MainScene()) {
        geo_.canvasW = scene->width;
        geo_.canvasH = scene->height;
    } else {
        // With no document, the geometry falls back to a 1024 by 1024 canvas.
        geo_.canvasW = geo_.canvasH = 1024;
    }
}

RectI CCanvasLayoutView::GetCanvasClientRect() const {
    // SyncGeometry writes geo_, so the const accessors have to cast away const to refresh it.
    const_cast<CCanvasLayoutView*>(this)->SyncGeometry();
    return geo_.Viewport();
}

RectF CCanvasLayoutView::GetCanvasScreenRect() const {
    const_cast<CCanvasLayoutView*>(this)->SyncGeometry();
    return geo_.CanvasScreenRect();
}

void CCanvasLayoutView::SyncReadout() {
    // The readout is repainted only when the zoom has changed by more than 0.0001.
    if (std::fabs(geo_.DisplayZoom() - readout_.zoom) > 0.0001f) {
        readout_.zoom = geo_.DisplayZoom();
        readout_.update();
    }
}

void CCanvasLayoutView::RefreshStatusBar() {
    if (DocumentHost* host = GetFrameHost()) host->UpdateStatusText();
}

void CCanvasLayoutView::ShowZoomChange() {
    // The bars are clamped first, then the view, the status text and the readout follow the new
    // zoom.
    UpdateScrollBars();
    update();
    RefreshStatusBar();
    SyncReadout();
}

void CCanvasLayoutView::SetZoomAt(float zoom, QPoint p) {
    SyncGeometry();
    // When the geometry rejects the zoom, nothing is repainted.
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
        // A bar the user is dragging keeps its position, so the thumb does not jump under the
        // pointer.
        if (!bar.dragging) bar.position = s.position;
        bar.update();
    };
    // Before OnInitialUpdate creates the bars, only the geometry is clamped.
    if (childrenCreated_) {
        apply(hbar_, geo_.HorizontalBar());
        apply(vbar_, geo_.VerticalBar());
    }
}

void CCanvasLayoutView::LayoutChildWindows() {
    if (!childrenCreated_) return;
    CanvasChildLayout l = LayoutCanvasChildren({0, 0, width(), height()}, MulDiv(kBarThickness, GetDpi(), 96),
                                               MulDiv(kReadoutWidth, GetDpi(), 96));
    auto place = [](QWidget& w, const PlaceI& r, bool show) {
        w.setGeometry(r.x, r.y, std::max(0, r.width), std::max(0, r.height));
        if (show) w.show();
    };
    place(vbar_, l.verticalBar, true);
    place(hbar_, l.horizontalBar, true);
    // The readout is placed but not shown here. It is shown once, when it is created.
    place(readout_, l.zoomReadout, false);
}

void CCanvasLayoutView::UpdatePlacementBounds() {
    CanvasDocument* scene = MainScene();
    if (!scene) return;
    SyncGeometry();
    // The result is written into the scene's placement fields. b.valid decides whether the scene
    // has a placement area at all.
    PlacementBounds b = ComputePlacementBounds(geo_.Viewport(), geo_.canvasW, geo_.canvasH);
    scene->hasPlacementArea = b.valid;
    scene->placementX = b.x;
    scene->placementY = b.y;
    scene->placementWidth = b.width;
    scene->placementHeight = b.height;
}

void CCanvasLayoutView::OnZoomPresetPicked(int percent) {
    // A negative preset means Fit. Otherwise the percent becomes a factor, so 150 gives 1.5.
    if (percent < 0) {
        ZoomToFit();
    } else {
        ZoomAtViewportCentre(float(percent) * 0.01f);
    }
    SyncReadout();
}

void CCanvasLayoutView::RegisterCommands(CommandTable& table) {
    const auto OnViewZoomIn = [this] { ZoomAtViewportCentre(DisplayZoom() * 1.1f); };
    // Zoom Out divides by the same 1.1 that Zoom In multiplies by, so one of each returns to the
    // starting zoom.
    const auto OnViewZoomOut = [this] { ZoomAtViewportCentre(DisplayZoom() / 1.1f); };
    const auto OnViewZoomActual = [this] { ZoomAtViewportCentre(1.0f); };
    const auto OnViewZoomFit = [this] { ZoomToFit(); };
    table.Add(CommandTarget::ActiveView, kCmdViewZoomIn, OnViewZoomIn);
    table.Add(CommandTarget::ActiveView, kCmdViewZoomOut, OnViewZoomOut);
    table.Add(CommandTarget::ActiveView, kCmdViewZoomActual, OnViewZoomActual);
    table.Add(CommandTarget::ActiveView, kCmdViewZoomFit, OnViewZoomFit);
    // The stacking commands move the selection within its layer.
    const auto stackingMove = [this](StackingMove move) {
        return [this, move] { MoveSelectedInLayer(GetDocument(), move); };
    };
    const auto stackingEnabled = [this](bool up) {
        return [this, up](CommandUpdate& u) {
            // The stacking commands are disabled while a paint session is open. Raise and Bring to
            // Top share the up check, while Lower and Send to Bottom share the down check.
            u.Enable(CanMoveSelectedInLayer(GetDocument(), up, session_->IsActive()));
        };
    };
    const auto OnObjectRaise = stackingMove(StackingMove::Raise);
    const auto OnObjectLower = stackingMove(StackingMove::Lower);
    const auto OnObjectBringToTop = stackingMove(StackingMove::BringToTop);
    const auto OnObjectSendToBottom = stackingMove(StackingMove::SendToBottom);
    const auto OnUpdateObjectRaise = stackingEnabled(true);
    const auto OnUpdateObjectLower = stackingEnabled(false);
    table.Add(CommandTarget::ActiveView, kCmdObjectRaise, OnObjectRaise, OnUpdateObjectRaise);
    table.Add(CommandTarget::ActiveView, kCmdObjectLower, OnObjectLower, OnUpdateObjectLower);
    table.Add(CommandTarget::ActiveView, kCmdObjectBringToTop, OnObjectBringToTop, OnUpdateObjectRaise);
    table.Add(CommandTarget::ActiveView, kCmdObjectSendToBottom, OnObjectSendToBottom, OnUpdateObjectLower);
    // The bracket keys step the brush size of the painting tools; the Brush
    // tab's slider and the brush circle follow.
    const auto brushSize = [this, &table](uint32_t command, bool larger) {
        table.Add(
            CommandTarget::ActiveView, command,
            [this, larger] {
                CQuillfenEditorDoc* doc = GetDocument();
                if (!doc || !IsBrushTool(doc->activeTool)) return;
                // The cursor area is invalidated before and after the step, so both the old and
                // the new circle are repainted.
                UpdateCursorArea(GetBrushCursorRect());
                // When the size does not change, for example at a limit, nothing else is
                // refreshed.
                if (!StepBrushSize(doc->activeTool, larger)) return;
                UpdateCursorArea(GetBrushCursorRect());
                if (DocumentHost* host = GetFrameHost()) host->RefreshPropertiesPane();
            },
            [this](CommandUpdate& u) {
                CQuillfenEditorDoc* doc = GetDocument();
                // The command is enabled only in the canvas workspace with a brush tool active.
                u.Enable(doc && doc->workspaceMode == kWorkspaceCanvas && IsBrushTool(doc->activeTool));
            });
    };
    brushSize(kCmdBrushSizeDown, false);
    brushSize(kCmdBrushSizeUp, true);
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
    // Only a changed position clamps the bars and repaints.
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
    // 0.9090909 is about 1/1.1, so a notch up followed by a notch down returns very nearly to the
    // same zoom.
    SetZoomAt(DisplayZoom() * (delta > 0 ? 1.1f : 0.9090909f), p);
    return true;
}

void CCanvasLayoutView::OnSize(QResizeEvent* e) {
    CView::OnSize(e);
    // The canvas stays where it is on screen when only the height changes.
    SyncGeometry();
    if (e->oldSize().isValid()) {
        // The client is set back to the old size for a moment so that Resize can work from the old
        // client to the new one. A first resize has no valid old size and skips this.
        geo_.client = {0, 0, e->oldSize().width(), e->oldSize().height()};
        geo_.Resize({0, 0, width(), height()});
    }
    // After the geometry, the children are laid out, then the placement area and the bars are
    // recomputed for the new size.
    LayoutChildWindows();
    UpdatePlacementBounds();
    UpdateScrollBars();
    if (GetDocument()) RefreshStatusBar();
}

void CCanvasLayoutView::OnInitialUpdate() {
    CView::OnInitialUpdate();
    frame_.Composer().Arrive(GetDocument());
    if (CQuillfenEditorDoc* doc = GetDocument()) doc->SetEditorMode(0);
    if (!childrenCreated_) {
        // The bars and the readout are created once, however many initial updates arrive.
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
    // Every initial update fits the zoom and then recomputes the placement area and the bars.
    ZoomToFit();
    UpdatePlacementBounds();
    UpdateScrollBars();
    if (CQuillfenEditorDoc* doc = GetDocument()) pose_.SyncPoseSession(site_, *doc);
    if (GetDocument()) RefreshStatusBar();
}

void CCanvasLayoutView::OnUpdate(CView* sender, int hint) {
    CView::OnUpdate(sender, hint);
    frame_.Composer().OnUpdate(hint);
    ants_.Invalidate();
    tint_.Invalidate();
    CQuillfenEditorDoc* doc = GetDocument();
    // When the tool is no longer a brush, the circle's last area is repainted once to erase it.
    if (doc && !IsBrushTool(doc->activeTool) && cursorShown_) {
        const QRect r = GetBrushCursorRect();
        cursorShown_ = false;
        if (!r.isEmpty()) update(r);
    }
    if (session_->IsActive() && HasMarchingAnts()) {
        // The marching-ants timer runs only while a paint session is open and ants are shown. It
        // is killed otherwise.
        if (!HasTimer(37633)) SetTimer(37633, 300);
    } else if (HasTimer(37633)) {
        KillTimer(37633);
    }
    if (!doc) {
        // With no document, any open paint session gives back the layers it hid.
        if (session_->IsActive()) session_->RestoreHiddenLayers();
        return;
    }
    // A drag of a tool that is no longer active ends here, so the process-wide
    // resize flag never stays on.
    if (doc->activeTool != 0 && doc->activeTool != 8 && RouteForTool(doc->activeTool) != CanvasInputRoute::Move &&
        (move_.armed || move_.MarqueeActive()))
        OnMoveToolUp();
    // A nested OnUpdate reached while syncing skips the sync instead of recursing into it.
    if (!inSync_) {
        inSync_ = true;
        SyncPaintSession(*doc);
        inSync_ = false;
    }
    pose_.SyncPoseSession(site_, *doc);
    RefreshStatusBar();
}

void CCanvasLayoutView::ShowOpening(const std::string& text) {
    frame_.ShowOpening(text);
    update();
    RefreshStatusBar();
}

void CCanvasLayoutView::OpeningLanded() {
    // The view repaints only when the frame reports that the opening has landed.
    if (frame_.OpeningLanded()) update();
}

void CCanvasLayoutView::UpdateCursorArea(const QRect& r) {
    // An empty rectangle is not added to the frame and causes no repaint.
    if (r.isEmpty()) return;
    frame_.AddCursorArea(ClientRect(r));
    update(r);
}

void CCanvasLayoutView::OnPaint(QPaintEvent* e) {
    const QRect asked = e->rect();
    // The frame renders the requested area into its back buffer. With no pixels, nothing is drawn
    // over the area.
    frame_.Paint(ClientRect(asked));
    const CompositeSurface& shown = frame_.BackBuffer();
    if (!shown.pixels) return;
    QPainter p(this);
    // In bands, so that the toolkit copies it on this thread.
    const QImage image = SurfaceImage(const_cast<CompositeSurface&>(shown), geo_.ratio);
    PaintInBands(p, asked, [&] { p.drawImage(0, 0, image); });
}
