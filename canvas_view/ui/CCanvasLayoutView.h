#pragma once
// The main canvas view: shows the main scene's canvas at a zoom, centred when
// smaller than the view and scrollable when larger, with its two themed
// scroll bars and the zoom readout. It paints from two cached canvas-sized
// surfaces, so zooming and scrolling only rescale the live surface; what they
// hold and when they are composed is CanvasPictureComposer's to decide, and
// what a paint shows CanvasFrame's.
#include "canvas_view/CanvasFrame.h"
#include "canvas_view/CanvasPoseSession.h"
#include "canvas_view/CanvasViewGeometry.h"
#include "canvas_view/LightGizmo.h"
#include "canvas_view/MoveDrag.h"
#include "canvas_view/SelectionAnts.h"
#include "canvas_view/TransformDrag.h"
#include "canvas_view/TransformHandles.h"
#include "canvas_view/WarpDrag.h"
#include "canvas_view/ui/CanvasViewFrameSite.h"
#include "canvas_view/ui/PaintingViews.h"
#include "canvas_view/ui/TransformFrameDrawing.h"
#include "document/PaintSessionProvider.h"
#include "platform/CompositeSurface.h"
#include "platform/qt/CThemedScrollCtrl.h"
#include "platform/qt/CView.h"
#include "platform/qt/CZoomReadoutWnd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BitmapPaintSession;
class CanvasDocument;
class CQuillfenEditorDoc;
class QKeyEvent;
class QPainter;
struct StencilViewGeometry;
enum StencilGizmoHit : uint8_t;

// Registers the eyedropper's "Picker" tab with the properties pane, before
// the frame is created (CPropTabEyedropper.h).
void RegisterEyedropperTab();

class CCanvasLayoutView;
// The canvas view as its tools' drags see it.
class CanvasViewToolSite final : public CanvasToolSite {
public:
    explicit CanvasViewToolSite(CCanvasLayoutView& view) : view_(view) {}
    void CaptureMouse() override;
    void ReleaseMouse() override;
    void Repaint() override;

private:
    CCanvasLayoutView& view_;
};

// The canvas view's pointer shapes: the cursor of each tool where the pointer
// is, and the brushes' turn into the eyedropper while Alt is held.
struct CanvasViewCursor {
    // The pointer moved over the view: the cursor for the active tool there.
    static void OnSetCursor(CCanvasLayoutView& view, QPoint p);
    // Alt pressed or released (other keys are left alone).
    static void OnSysKeyDown(CCanvasLayoutView& view, int key);
    static void OnSysKeyUp(CCanvasLayoutView& view, int key);
    static void UpdateMoveCursor(CCanvasLayoutView& view, QPoint p);
    static void UpdatePoseCursor(CCanvasLayoutView& view, QPoint p);
};

class CCanvasLayoutView : public CView {
    Q_OBJECT
    friend struct CanvasViewCursor;

public:
    explicit CCanvasLayoutView(QWidget* parent = nullptr);
    ~CCanvasLayoutView() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int hint) override;
    void RegisterCommands(CommandTable& table) override;
    int WorkspaceMode() const override { return 0; }

    // Geometry (the viewport, the canvas on screen, zoom and scroll).
    RectI GetCanvasClientRect() const;
    RectF GetCanvasScreenRect() const;
    void SetZoomAt(float zoom, QPoint clientPoint);
    void ZoomToFit();
    void UpdateScrollBars();
    void LayoutChildWindows();
    void UpdatePlacementBounds();
    void OnZoomPresetPicked(int percent);
    // Client pixels per canvas unit: what drawing and input scale by.
    float Zoom() const { return geo_.zoom; }
    // The zoom the user reads in the readout: device pixels per canvas unit.
    float DisplayZoom() const { return geo_.DisplayZoom(); }
    const CanvasViewGeometry& Geometry() const { return geo_; }

    void OnHScroll(int code, int position, CWndBase* bar) override;
    void OnVScroll(int code, int position, CWndBase* bar) override;
    bool OnMouseWheel(unsigned flags, int delta, QPoint point) override;

    // Painting, exposed for tests: renders the client area into the back
    // buffer as a paint would.
    void RenderToBackBuffer() { frame_.Render(); }
    const CompositeSurface& BackBuffer() const { return frame_.BackBuffer(); }
    // Frames that put the overlays on the kept picture (tests).
    int CursorOnlyFrames() const { return frame_.CursorOnlyFrames(); }
    using BaseDraws = CanvasFrame::BaseDraws;
    const BaseDraws& CanvasBaseDraws() const { return frame_.CanvasBaseDraws(); }

    // A project read on a worker for the first window: the canvas area says
    // so ("Opening demo.qvk…") instead of showing a blank canvas, from now
    // until the first whole picture drawn after OpeningLanded (the project
    // put in place, or dropped).
    void ShowOpening(const std::string& text);
    void OpeningLanded();
    std::string WaitingText() const override { return frame_.OpeningText(); }
    const CanvasCompositeCache& Caches() const { return frame_.Composer().Caches(); }
    CThemedScrollCtrl& VerticalBar() { return vbar_; }
    CThemedScrollCtrl& HorizontalBar() { return hbar_; }
    CZoomReadoutWnd& Readout() { return readout_; }

    // --- Input, dispatched by the document's tool at every message ---
    void OnLButtonDown(unsigned flags, QPoint point) override;
    void OnLButtonUp(unsigned flags, QPoint point) override;
    void OnLButtonDblClk(unsigned flags, QPoint point) override;
    void OnRButtonDown(unsigned flags, QPoint point) override;
    void OnRButtonUp(unsigned flags, QPoint point) override;
    void OnMouseMove(unsigned flags, QPoint point) override;
    void OnMouseLeave() override;
    void OnCaptureChanged() override;
    void OnTimer(int id) override;
    // True when the key was consumed.
    bool OnKeyDown(int key);
    bool OnKeyUp(int key);
    // Imports image files dropped at a client point; returns how many were imported.
    int OnDropFiles(const std::vector<std::string>& paths, QPoint point);

    // The view's paint session (the one the document's provider returns).
    // Its header clashes with the window kit's keywords: include
    // "brushes/BitmapPaintSession.h" before any Qt header to use it.
    BitmapPaintSession& PaintSession() { return *session_; }
    // The session while it is open, else null.
    DocumentEditSession* ActivePaintSession();
    bool StrokeActive() const { return strokeActive_; }
    bool DragArmed() const { return move_.armed; }
    bool MarqueeActive() const { return move_.MarqueeActive(); }
    int WarpHandle() const { return warp_.handle; }
    bool LightDragActive() const { return light_.active; }
    uint32_t PickedColour() const { return pickedColour_; }
    const CanvasPoseSession& PoseSession() const { return pose_; }
    // Drops the Pose tool's session without writing its pose back and opens
    // it again where the tool applies: the posed object was rebuilt.
    void RestartPoseSession();
    // Client rectangle of an object's unrotated frame (widened to its warp).
    FrameRect GetObjectScreenRect(const CanvasObject& o) const { return ObjectScreenRect(o, geo_); }
    // True when the selection shows as marching ants and selects anything.
    bool HasMarchingAnts() const;
    const MarchingAntsCache& AntsCache() const { return ants_; }
    float AntsPhase() const { return antsPhase_; }
    // Mean luminance 0..1 of the back buffer around a client point.
    float SampleCursorLuminance(int x, int y) const;

protected:
    void OnPaint(QPaintEvent* e) override;
    void OnSize(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    // Tab belongs to the Stencil Kitbash tool (it hides the stencil), not to focus moves.
    bool focusNextPrevChild(bool next) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    CanvasDocument* MainScene() const;
    void SyncGeometry();
    void SyncReadout();
    void RefreshStatusBar();
    // Bars, repaint, status bar and readout after the zoom changed.
    void ShowZoomChange();
    // Zooms about the centre of the viewport.
    void ZoomAtViewportCentre(float zoom);

    void ClientToCanvas(QPoint p, float& x, float& y) const;
    // The pointer at p for a tool's drag, with the geometry synchronised.
    ToolPointer PointerAt(QPoint p);
    void SyncPaintSession(CQuillfenEditorDoc& doc);
    void StartAntsTimerIfNeeded();
    // Ends the Move tool's drag as its release does.
    void OnMoveToolUp();
    void UpdateCursor(QPoint p);
    // Paint and selection tools.
    void OnPaintToolDown(int tool, QPoint p);
    void OnPaintToolMove(QPoint p);
    void OnPaintToolUp();
    // Redraws after a press or a release of a brush: the whole canvas only
    // when the picture changed here and now.
    void RefreshAfterStrokeInput(bool pictureUnchanged);
    // A stroke's dabs landed in the canvas rectangle: the canvas is composed
    // again there only where nothing else draws over the painted object.
    void OnStrokeLanded(int left, int top, int right, int bottom);
    void OnSelectionToolDown(int tool, QPoint p);
    bool EnsureSessionOn(CQuillfenEditorDoc& doc, const std::string& id, bool created);
    // Samples the displayed composite under p; deliver hands it to the paint colour.
    void PickColourAt(QPoint p, bool deliver);
    QRect GetBrushCursorRect() const;
    // The brush size of the active tool's slot, in canvas pixels.
    float BrushSize() const;
    void HideBrushCursor();
    // Stencil Kitbash tool: the view's geometry for the overlay, Tab, the
    // gizmo part under a point (none while a drag or stroke runs), its
    // cursor (false when none applies), and a refused placement's message.
    StencilViewGeometry StencilGeometry() const;
    bool OnStencilKey(QKeyEvent* e, bool down);
    StencilGizmoHit StencilGizmoAt(QPoint p) const;
    bool SetStencilCursor(QPoint p);
    void ReportStencilPlacement();
    // Drawing.
    // How the view draws one object of scene at a scale and an origin, with
    // the paint session in place of its object: the painter the frame's
    // walks over the scene call for each object.
    CanvasObjectPainter DrawCanvasObject(CanvasDocument& scene, bool preview = false);
    void DrawToolOverlays(QPainter& g);
    void DrawSelectionTint(QPainter& g);
    void DrawSelectionOutline(QPainter& g);
    void DrawBrushCursor(QPainter& g);
    void DrawCloneSourceMarker(QPainter& g);
    // Requests a repaint of a rectangle where only the brush cursor changed.
    void UpdateCursorArea(const QRect& r);

    CanvasViewGeometry geo_;
    TransformHandleStyle style_;
    std::unique_ptr<BitmapPaintSession> session_;
    // The session's painting could not be stored when a tool or selection
    // change ended it: it stays open, and updates do not try (and say so)
    // again until more is painted or a command asks for the painting.
    CommitRefusal commitRefusal_;
    bool strokeActive_ = false;
    bool cursorShown_ = false;
    float cursorCanvasX_ = 0, cursorCanvasY_ = 0;
    QPoint cursorClient_{-1, -1};
    // The tools' drags, and what they ask of this view.
    CanvasViewToolSite site_{*this};
    MoveToolDrag move_;  // the Move tool, and the Light tool off its gizmo
    WarpToolDrag warp_;  // Skew and Distort
    // Canvas Pose tool.
    CanvasPoseSession pose_;
    // Light tool.
    LightToolDrag light_;
    LightGizmoGeometry lightGeometry_;
    LightGizmoStyle lightStyle_;
    // Eyedropper.
    bool picking_ = false;
    uint32_t pickedColour_ = 0;
    // Selection display.
    float antsPhase_ = 0;
    MarchingAntsCache ants_;
    SelectionTintCache tint_;
    bool inSync_ = false;
    CThemedScrollCtrl vbar_;
    CThemedScrollCtrl hbar_;
    CZoomReadoutWnd readout_;
    bool childrenCreated_ = false;
    SimpleFrameLayers frameLayers_;  // the half-transparent frame of the brush and selection tools
    // What a paint shows; its site outlives it (work it started may draw
    // through the site until the frame is gone).
    CanvasViewFrameSite frameSite_;
    CanvasFrame frame_;
};
