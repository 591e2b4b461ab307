// The paint session comes before any Qt header: its brush settings use a
// member name Qt defines as a keyword macro.
#include "brushes/BitmapPaintSession.h"
#include "posable/ui/CPosableImageEditorView.h"
#include "posable/ui/PosableEditorViewShared.h"

#include "canvas_view/ToolDispatch.h"
#include "canvas_view/ui/EyedropperPick.h"
#include "canvas_view/ui/PaintingViews.h"
#include "document/CommandIds.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "platform/CommandTable.h"
#include "platform/DeviceScale.h"
#include "platform/Profile.h"
#include "scene/SelectionMask.h"

#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

using namespace posable_view;

namespace {

// View-pixel sizes of the Finish and Preview buttons at the viewport's top right.
constexpr float kButtonW = 92, kButtonH = 34, kButtonMargin = 14, kButtonGap = 10;

// The back buffer holds device pixels; a painter on it draws in view pixels.
QImage ImageOf(CompositeSurface& s, float ratio) {
    // The image wraps the buffer's memory without copying it, so it is valid only while the buffer
    // keeps that memory.
    QImage image(s.pixels, s.width, s.height, s.Pitch(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

}  // namespace

CPosableImageEditorView::CPosableImageEditorView(QWidget* parent)
    : CView(parent), session_(std::make_unique<BitmapPaintSession>()) {
    setObjectName("PosableImageEditorView");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAcceptDrops(true);
}

CPosableImageEditorView::~CPosableImageEditorView() {
    // Cleared first so the readout cannot call back into a view being destroyed.
    readout_.zoomCallback = nullptr;
    // A pick must not outlive its view: the cursor would stay hidden.
    if (picking_) {
        picking_ = false;
        CQuillfenEditorDoc* doc = GetDocument();
        EyedropperPick::Instance().End(doc ? doc->Host() : nullptr, nullptr);
    }
    if (CQuillfenEditorDoc* doc = GetDocument())
        if (doc->paintSession == session_.get()) doc->paintSession = nullptr;
    session_->RestoreHiddenLayers();
}

// --- Navigation ---

RectF CPosableImageEditorView::Viewport() const {
    // The band taken by the scroll bars is 20 pixels at 96 DPI, scaled: 144 DPI gives 30.
    const int b = MulDiv(20, GetDpi(), 96);
    return {0, 0, float(std::max(width() - b, 0)), float(std::max(height() - b, 0))};
}

void CPosableImageEditorView::SyncView() {
    tools_.view.ratio = float(SaneRatio(devicePixelRatioF()));
    const RectF v = Viewport();
    tools_.view.viewportWidth = int(v.width);
    tools_.view.viewportHeight = int(v.height);
    if (CQuillfenEditorDoc* doc = GetDocument()) {
        tools_.view.sceneWidth = doc->poseScene.width;
        tools_.view.sceneHeight = doc->poseScene.height;
    } else {
        // Without a document a 1024 by 1024 scene is assumed.
        tools_.view.sceneWidth = tools_.view.sceneHeight = 1024;
    }
}

void CPosableImageEditorView::ShowZoomChange() {
    UpdateScrollBars();
    update();
    if (DocumentHost* host = GetFrameHost()) host->UpdateStatusText();
    // The readout repaints only when the shown zoom changed by more than 0.0001.
    if (std::fabs(readout_.zoom - tools_.view.DisplayZoom()) > 0.0001f) {
        readout_.zoom = tools_.view.DisplayZoom();
        readout_.update();
    }
}

void CPosableImageEditorView::SetZoomAt(float zoom, PointF p) {
    SyncView();
    tools_.view.SetZoomAt(zoom, p);
    // The overlay cache is dropped on every zoom change.
    overlayCache_.clear();
    ShowZoomChange();
}

void CPosableImageEditorView::ZoomToFitContent() {
    SyncView();
    if (CQuillfenEditorDoc* doc = GetDocument())
        tools_.view.FitContent(doc->poseScene);
    else
        tools_.view.zoom = 1, tools_.view.scrollX = tools_.view.scrollY = 0;
    overlayCache_.clear();
    ShowZoomChange();
}

void CPosableImageEditorView::UpdateScrollBars() {
    SyncView();
    PoseViewState& v = tools_.view;
    if (v.viewportWidth <= 0 || v.viewportHeight <= 0) return;
    v.ClampScroll();
    if (!childrenCreated_) return;
    const RectF w = v.GetScrollWorld();
    const float z = std::max(v.zoom, v.MinViewZoom());
    // Bar range is the scroll world in scene units, and page is the viewport in scene units: world
    // x -100, width 1200, viewport 800 at zoom 2 gives minimum -100, maximum 1099, page 400 and a
    // position clamped to -100..699.
    auto apply = [](CThemedScrollCtrl& bar, float origin, float size, float viewport, float z, float pos) {
        bar.minimum = int(std::floor(origin));
        bar.maximum = int(std::ceil(origin + size)) - 1;
        bar.page = std::max(1, int(std::ceil(viewport / z)));
        // A bar being dragged keeps its position so the thumb does not jump under the mouse.
        if (!bar.dragging)
            bar.position = std::clamp(int(std::floor(pos)), bar.minimum, std::max(bar.minimum, bar.maximum - bar.page));
        bar.update();
    };
    apply(hbar_, w.x, w.width, float(v.viewportWidth), z, v.scrollX);
    apply(vbar_, w.y, w.height, float(v.viewportHeight), z, v.scrollY);
}

void CPosableImageEditorView::LayoutChildWindows() {
    if (!childrenCreated_) return;
    // c is the readout's width, 70 pixels at 96 DPI, placed beside the horizontal bar.
    const int b = MulDiv(20, GetDpi(), 96), c = MulDiv(70, GetDpi(), 96);
    const int w = width(), h = height();
    vbar_.setGeometry(w - b, 0, b, std::max(0, h - b));
    hbar_.setGeometry(0, h - b, std::max(0, w - c - b), b);
    readout_.setGeometry(w - c - b, h - b, c + b, b);
    vbar_.show();
    hbar_.show();
}

void CPosableImageEditorView::UpdatePlacementBounds() {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    SyncView();
    CanvasDocument& scene = doc->poseScene;
    if (tools_.view.viewportWidth > 0 && tools_.view.viewportHeight > 0) {
        const RectF w = tools_.view.GetScrollWorld();
        // The placement area is the scroll world, the region the view can reach.
        scene.hasPlacementArea = true;
        scene.placementX = w.x;
        scene.placementY = w.y;
        scene.placementWidth = w.width;
        scene.placementHeight = w.height;
    } else {
        scene.hasPlacementArea = false;
    }
}

void CPosableImageEditorView::OnZoomPresetPicked(int percent) {
    // A negative percent stands for fitting the content; any other is a zoom about the viewport's
    // centre, so 150 gives 1.5.
    if (percent < 0) {
        ZoomToFitContent();
    } else {
        const RectF v = Viewport();
        SetZoomAt(float(percent) * 0.01f, {float(int(v.width) / 2), float(int(v.height) / 2)});
    }
}

bool CPosableImageEditorView::OnMouseWheel(unsigned, int delta, QPoint p) {
    SyncView();
    // 0.9090909 is about 1 / 1.1, so one step up and one step down return close to the starting
    // zoom.
    SetZoomAt(tools_.view.DisplayZoom() * (delta > 0 ? 1.1f : 0.9090909f), {float(p.x()), float(p.y())});
    return true;
}

void CPosableImageEditorView::OnHScroll(int code, int position, CWndBase*) {
    Scroll(tools_.view.scrollX, hbar_.page, code, position);
}

void CPosableImageEditorView::OnVScroll(int code, int position, CWndBase*) {
    Scroll(tools_.view.scrollY, vbar_.page, code, position);
}

// Codes 0 and 1 step by 32 scene units, 2 and 3 by a page, 4 and 5 jump to the given position; any
// other code changes nothing.
void CPosableImageEditorView::Scroll(float& s, int page, int code, int position) {
    switch (code) {
        case 0: s -= 32; break;
        case 1: s += 32; break;
        case 2: s -= float(page); break;
        case 3: s += float(page); break;
        case 4:
        case 5: s = float(position); break;
        default: return;
    }
    // Scroll offsets are kept whole.
    s = std::floor(s);
    UpdateScrollBars();
    update();
}

void CPosableImageEditorView::OnSize(QResizeEvent* e) {
    CView::OnSize(e);
    LayoutChildWindows();
    UpdatePlacementBounds();
    UpdateScrollBars();
    if (DocumentHost* host = GetFrameHost()) host->UpdateStatusText();
}

// --- Lifecycle ---

void CPosableImageEditorView::OnInitialUpdate() {
    CView::OnInitialUpdate();
    if (CQuillfenEditorDoc* doc = GetDocument()) {
        doc->SetEditorMode(1);
        CanvasDocument& scene = doc->poseScene;
        // With nothing selected, the first object of the first non-empty layer is selected.
        if (scene.primarySelectedId.empty()) {
            for (const Layer& layer : scene.layers)
                if (!layer.objects.empty()) {
                    scene.SelectObject(layer.objects.front().id);
                    doc->UpdateAllViews();
                    break;
                }
        }
    }
    // The scroll bars and zoom readout are created once, however often this runs.
    if (!childrenCreated_) {
        vbar_.Create(this, 0xC020, false);
        vbar_.owner = this;
        vbar_.ApplyDarkTheme();
        hbar_.Create(this, 0xC021, true);
        hbar_.owner = this;
        hbar_.ApplyDarkTheme();
        readout_.setParent(this);
        readout_.SetDlgCtrlID(0xC022);
        readout_.show();
        readout_.zoom = tools_.view.DisplayZoom();
        readout_.zoomCallback = [this](int percent) { OnZoomPresetPicked(percent); };
        childrenCreated_ = true;
    }
    LayoutChildWindows();
    // Zoom is reset to 1 before fitting so the fit starts from the same state each time.
    tools_.view.zoom = 1.0f;
    ZoomToFitContent();
    UpdatePlacementBounds();
    if (GetDocument())
        if (DocumentHost* host = GetFrameHost()) host->UpdateStatusText();
}

uint32_t CPosableImageEditorView::PaintColourWord() const { return ::PaintColourWord(GetDocument()); }

// The Pose Editor paints parts' pixels (no stencil, no mask brushes) and
// draws selections (no Refine).
bool CPosableImageEditorView::BrushTool(int tool) const { return IsPixelBrushTool(tool); }

bool CPosableImageEditorView::SelectionTool(int tool) const { return IsSelectionShapeTool(tool); }

bool CPosableImageEditorView::CommitSession() {
    CQuillfenEditorDoc* doc = GetDocument();
    // With no document or no open session there is nothing to store, which counts as success.
    if (!doc || !session_->IsActive()) return true;
    // The bones follow the part's pixels when the painted bitmap replaces
    // the part's (ReplaceObjectBitmap), in the same undo step.
    const std::string id = session_->PaintedObjectId();
    session_->Commit(*doc);
    // The commit updates the views, which may open a session on the selected
    // part at once; that one stays registered with the document.
    const bool refused = session_->IsActive() && session_->PaintedObjectId() == id;
    // A painting that could not be stored (the session has said why) stays
    // open and known to the document, so Save and Finish stop instead of
    // going on without it.
    if (refused) doc->paintSession = session_.get();
    return !refused;
}

namespace {
// Parts have no stacking of their own: the stacking commands stay disabled here.
void OnUpdateStackingCommand(CommandUpdate& u) { u.Enable(false); }
}  // namespace

void CPosableImageEditorView::RegisterCommands(CommandTable& table) {
    // The handlers do nothing and the update handler disables every one of these commands.
    for (uint32_t id : {kCmdObjectRaise, kCmdObjectLower, kCmdObjectBringToTop, kCmdObjectSendToBottom})
        table.Add(CommandTarget::ActiveView, id, [] {}, OnUpdateStackingCommand);
}


void CPosableImageEditorView::OnUpdate(CView* sender, int hint) {
    CView::OnUpdate(sender, hint);
    // Ant and tint caches are invalidated on every document change.
    ants_.Invalidate();
    tint_.Invalidate();
    CQuillfenEditorDoc* doc = GetDocument();
    if (session_->IsActive() && HasMarchingAnts()) StartAntsTimerIfNeeded();
    else if (HasTimer(kAntsTimer)) KillTimer(kAntsTimer);
    // The refusal flag is cleared once no session is open.
    if (!session_->IsActive()) commitRefusal_.refused = false;
    const auto commit = [this] { commitRefusal_.TryOnce([this] { return CommitSession(); }); };
    if (session_->IsActive()) {
        if (!doc) {
            session_->RestoreHiddenLayers();
        } else if (BrushTool(doc->activeTool) || SelectionTool(doc->activeTool)) {
            const std::string id = session_->PaintedObjectId();
            // The session stays open only while its part is still the primary selection; a part
            // that is gone or no longer a bitmap cancels it, and a tool change is passed on.
            if (id == doc->poseScene.primarySelectedId) {
                const CanvasObject* o = doc->poseScene.FindObject(id);
                if (!o || o->kind != kObjectBitmap) {
                    session_->Cancel(*doc);
                    if (doc->paintSession == session_.get()) doc->paintSession = nullptr;
                } else if (session_->toolId() != doc->activeTool) {
                    session_->SetTool(doc->activeTool);
                }
            } else {
                // The selection moved to another part, so the painting is stored.
                commit();
            }
        } else {
            // The tool neither paints nor selects, so the painting is stored.
            commit();
        }
    }
    // A new session opens only with none open, none held by the document, a painting or selecting
    // tool, a Pose Editor object set and no stroke under way, on a primary selected bitmap part
    // that fits the scene.
    if (!session_->IsActive() && doc && !doc->PaintSessionsHeld() &&
        (BrushTool(doc->activeTool) || SelectionTool(doc->activeTool)) && !doc->poseEditorObjectId.empty() &&
        !strokeActive_) {
        CanvasObject* o = doc->poseScene.primarySelectedId.empty()
                              ? nullptr
                              : doc->poseScene.FindObject(doc->poseScene.primarySelectedId);
        if (o && o->kind == kObjectBitmap && PartFitsScene(*o, doc->poseScene) &&
            session_->Begin(*doc, o->id, false)) {
            doc->paintSession = session_.get();
            session_->SetTool(doc->activeTool);
            StartAntsTimerIfNeeded();
            doc->RefreshAllViews();
        }
    }
    // The cursor is refreshed under the mouse because the tool or session may have changed.
    if (underMouse()) {
        const QPoint c = mapFromGlobal(QCursor::pos());
        OnSetCursor({float(c.x()), float(c.y())});
    }
    // The status bar names the part chosen now, however it was chosen.
    if (doc)
        if (DocumentHost* host = GetFrameHost()) host->UpdateStatusText();
    update();
}

// --- Painting ---

void CPosableImageEditorView::OnPaint(QPaintEvent*) {
    RenderToBackBuffer();
    // If the back buffer could not be made, this paint draws nothing.
    if (!backBuffer_.pixels) return;
    QPainter p(this);
    p.drawImage(0, 0, ImageOf(backBuffer_, tools_.view.ratio));
}

void CPosableImageEditorView::RenderToBackBuffer() {
    SyncView();
    // Device pixels, so part pixels meet physical ones.
    const float ratio = tools_.view.ratio;
    const int w = std::max(DevicePixels(width(), ratio), 1), h = std::max(DevicePixels(height(), ratio), 1);
    // The buffer is reallocated only when its device size changes or it has no memory.
    if (backBuffer_.width != w || backBuffer_.height != h || !backBuffer_.pixels)
        if (!backBuffer_.Create(w, h)) return;
    QImage img = ImageOf(backBuffer_, ratio);
    QPainter p(&img);
    DrawScene(p);
}

RectF CPosableImageEditorView::FinishButtonRect() const {
    const RectF v = Viewport();
    // For a viewport 800 wide, the Finish button's x is 800 - 14 - 92 = 694.
    return {v.x + v.width - kButtonMargin - kButtonW, v.y + kButtonMargin, kButtonW, kButtonH};
}

RectF CPosableImageEditorView::PreviewButtonRect() const {
    const RectF f = FinishButtonRect();
    // Preview sits a gap to Finish's left: 694 - 10 - 92 = 592 for the same viewport.
    return {f.x - kButtonGap - kButtonW, f.y, kButtonW, kButtonH};
}

bool CPosableImageEditorView::HitTestFinishButton(PointF p) const {
    const RectF r = FinishButtonRect();
    // Edges count as inside the button.
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

bool CPosableImageEditorView::HitTestPreviewButton(PointF p) const {
    const RectF r = PreviewButtonRect();
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}
