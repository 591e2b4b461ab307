#pragma once
// The view hosted while an object is open in the Pose Editor (workspace mode
// 1): the parts of the object being rigged on the scene's background, their
// bones, bone regions and joint links, the frame of the selected parts and
// the "Preview" and "Finish" buttons. It has its own zoom and scroll, the
// mouse tools of the Pose Editor (parts, Add Bone, Select/Move Joint, Link
// Joints) and a paint session for painting on a part.
#include "canvas_view/SelectionAnts.h"
#include "canvas_view/ui/PaintingViews.h"
#include "platform/Bitmap.h"
#include "platform/CompositeSurface.h"
#include "platform/Raster.h"
#include "platform/RectI.h"
#include "platform/qt/CThemedScrollCtrl.h"
#include "platform/qt/CView.h"
#include "platform/qt/CZoomReadoutWnd.h"
#include "posable/BoneShape.h"
#include "posable/PoseEditorTools.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BitmapPaintSession;
class WorkShare;
class QDragEnterEvent;
class QDropEvent;
class QPainter;

// One cached bone-region raster: the view-space parameters it was made for,
// the box it covers (in view pixels, cut to the viewport), and where it lies
// relative to the head.
struct BoneOverlayCacheEntry {
    std::string partId, boneId;
    bool jointTool = false;
    float key[16] = {};
    int clip[4] = {};
    float offsetX = 0, offsetY = 0;
    ByteMaskRect mask;  // the region's coverage, drawn as a tint
    bool drawnThisFrame = false;
};

class CPosableImageEditorView : public CView {
    Q_OBJECT
public:
    explicit CPosableImageEditorView(QWidget* parent = nullptr);
    ~CPosableImageEditorView() override;

    int WorkspaceMode() const override { return 1; }
    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int hint) override;
    // Raise, Lower, Bring to Top and Send to Bottom stack canvas objects;
    // parts have no stacking of their own, so they are disabled here.
    void RegisterCommands(CommandTable& table) override;

    // Renders the client area into the back buffer as a paint would.
    void RenderToBackBuffer();
    const CompositeSurface& BackBuffer() const { return backBuffer_; }

    // Navigation.
    RectF Viewport() const;
    void SetZoomAt(float zoom, PointF viewPoint);
    void ZoomToFitContent();
    void UpdateScrollBars();
    void LayoutChildWindows();
    void UpdatePlacementBounds();
    void OnZoomPresetPicked(int percent);
    const PoseViewState& View() const { return tools_.view; }
    PoseEditorTools& Tools() { return tools_; }
    BitmapPaintSession& PaintSession() { return *session_; }
    size_t OverlayCacheSize() const { return overlayCache_.size(); }
    int OverlayRasterCount() const { return overlayRasters_; }
    // Off: every draw of the frame (parts, region tints, outlines, glyphs,
    // markers) is made at once in drawing order, instead of the pixel draws
    // being queued on a batch and the vector work that no later pixel draw
    // reaches held back until the batch runs (the plain way, kept to check
    // the batch against).
    void SetOverlayBatching(bool on) { overlayBatching_ = on; }
    // Frames whose parts were put back from the kept picture (for tests).
    int PartsPictureReuses() const { return partsPictureReuses_; }

    // Where the bone menu asked for from the keyboard opens, in view pixels:
    // the selected end's cap-length handle, else the centre of the view.
    QPoint KeyboardBoneMenuPoint() const;

    bool HitTestFinishButton(PointF p) const;
    bool HitTestPreviewButton(PointF p) const;
    void ResetInteraction();

    // Mouse input (also used by tests and tools without a window system).
    void OnLButtonDown(unsigned flags, QPoint point) override;
    void OnLButtonUp(unsigned flags, QPoint point) override;
    void OnLButtonDblClk(unsigned flags, QPoint point) override;
    void OnMouseMove(unsigned flags, QPoint point) override;
    bool OnMouseWheel(unsigned flags, int delta, QPoint point) override;
    void OnCaptureChanged() override;
    void OnHScroll(int code, int position, CWndBase* bar) override;
    void OnVScroll(int code, int position, CWndBase* bar) override;
    // The Delete key: the selected pixels of the part when any are selected,
    // else the selected bone (tool 4) or the hovered link end (tool 5).
    void OnDeleteKey();
    // Imports dropped image files centred on the view point; returns how many.
    int OnDropFiles(const std::vector<std::string>& paths, QPoint point);

    // The marching ants of the pixel selection while painting.
    static constexpr int kAntsTimer = 0x7001;
    bool HasMarchingAnts() const;
    void OnTimer(int id) override;
    float AntsPhase() const { return antsPhase_; }

protected:
    void OnPaint(QPaintEvent* e) override;
    void OnSize(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void OnContextMenu(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    // One scroll bar's step (line, page or thumb position) on scrollX or scrollY.
    void Scroll(float& offset, int page, int code, int position);
    void SyncView();
    // The view point of a mouse event's position, unrounded on a dense screen.
    PointF ViewPoint(QPoint point) const;
    void ShowZoomChange();
    void DrawScene(QPainter& p);
    // The frame is drawn in its order: parts, their outlines and frames,
    // then bone by bone the region tint, the glyph and the markers. Pixel
    // draws (parts, tints) are queued on one batch over the viewport's part
    // of the back buffer; vector work is held back while no later pixel
    // draw reaches it, and the batch runs (then the held-back vector work is
    // drawn) only when a pixel draw would reach held-back vector work, so
    // each pixel sees its draws in order. Without batching everything is
    // drawn at once. Between BeginFrameDraws and FlushFrameDraws.
    void BeginFrameDraws(QPainter& p);
    void QueuePart(CanvasObject& part);
    void QueueBitmap(BitmapPtr src, const RectF& dest, ImageDrawOptions opt, const Affine& world);
    // A tint in the back buffer's device pixels.
    void QueueTint(const TintMaskDraw& draw);
    // Before a pixel draw that may touch `viewBox` (view pixels) is queued.
    void BeforePixelDraw(const RectF& viewBox);
    // Vector work that touches at most `viewBox` (view pixels).
    void AddVectorDraw(const RectF& viewBox, std::function<void(QPainter&)> draw);
    void FlushFrameDraws();
    // The frame up to the bones (background, parts, their outlines, the
    // group frame) is kept and put back while nothing it shows changed, so a
    // drag of a joint or a hover does not draw the parts again. False when
    // the kept picture does not fit `key` (the stage must be drawn).
    bool RestorePartsPicture(const std::vector<float>& key, const std::vector<BitmapPtr>& bitmaps);
    void KeepPartsPicture(std::vector<float> key, std::vector<BitmapPtr> bitmaps);
    // The bone being added, from the Add Bone drag.
    Bone PreviewBone() const;
    void DrawBones(QPainter& p, CanvasObject& part, bool partSelected, bool addPreview);
    // DrawBones' draws, bone by bone (the masks listed for it taken as
    // each bone comes).
    void DrawBoneSequence(CanvasObject& part, bool partSelected, bool addPreview);
    void DrawBone(QPainter& p, const CanvasObject& part, const Bone& bone);
    // The bone region's mask (made when the cache lacks it) as a draw into
    // the back buffer; false when there is nothing to draw.
    bool DrawBoneRegionOverlay(const CanvasObject& part, const Bone& bone, bool selectedTint, TintMaskDraw& out);
    // Lists the masks of the bones' regions the cache lacks (when several
    // are), to be made while the bones are drawn (see DrawBones).
    void PrepareBoneRegions(const CanvasObject& part, const std::vector<const Bone*>& bones);
    // The listed mask of a bone once made (waiting for it while the frame's
    // team makes it), moved into the cache.
    void TakePendingOverlay(size_t index);
    void StoreOverlay(const std::string& partId, const std::string& boneId, const BoneShape::OverlayPlan& plan,
                      const float key[16], const int clip[4], bool jointTool, ByteMaskRect&& mask);
    void DrawJointLinks(QPainter& p);
    void DrawOverlayButton(QPainter& p, const RectF& r, const char* text, bool hovered, uint32_t fill,
                           uint32_t hoverFill);
    RectF FinishButtonRect() const;
    RectF PreviewButtonRect() const;
    // The colour wheel's colour as the brush engine's colour word.
    uint32_t PaintColourWord() const;
    bool BrushTool(int tool) const;
    bool SelectionTool(int tool) const;
    // False when the painting could not be stored and its session stays open.
    bool CommitSession();
    void StartAntsTimerIfNeeded();
    // Alt pressed or released (both come here; other keys are left alone).
    void OnSysKeyDown(int key);
    bool SelectionPress(int tool, PointF viewPoint);
    void DrawSelectionTint(QPainter& p);
    void DrawSelectionOverlay(QPainter& p);
    void DrawCloneSourceMarker(QPainter& p);
    void DrawBrushCursor(QPainter& p);
    // The pointer's shape for the tool and what lies under it.
    void OnSetCursor(PointF viewPoint);
    void EndPick();
    void ShowBoneMenu(QPoint globalPos, PointF viewPoint, bool fromKeyboard);

    PoseEditorTools tools_;
    // Held by pointer: its headers cannot be read under the moc keywords.
    std::unique_ptr<BitmapPaintSession> session_;
    bool strokeActive_ = false;
    // The last commit of the open session was refused (and said): updates do
    // not try again until the user paints more or the session ends.
    CommitRefusal commitRefusal_;
    CThemedScrollCtrl vbar_;
    CThemedScrollCtrl hbar_;
    CZoomReadoutWnd readout_;
    bool childrenCreated_ = false;
    bool finishHover_ = false, previewHover_ = false;
    CompositeSurface backBuffer_;
    std::vector<BoneOverlayCacheEntry> overlayCache_;
    int overlayRasters_ = 0;  // rasters made (for tests of the cache)
    // The masks PrepareBoneRegions listed, in bone order, made by the team
    // that draws the bones while the earlier ones are drawn; and that team
    // while it runs (the batch's rows are shared with it).
    struct PendingOverlay {
        std::string partId, boneId;
        BoneShape::OverlayPlan plan;
        float key[16] = {};
        int clip[4] = {};
        bool jointTool = false;
        ByteMaskRect mask;
        bool made = false, taken = false;
    };
    std::vector<PendingOverlay> pendingOverlays_;
    WorkShare* frameShare_ = nullptr;
    bool overlayBatching_ = true;
    // Kept from frame to frame, so its storage is reused.
    RasterBatch frameBatch_;
    RasterTarget frameTarget_;
    PointF frameOrigin_;  // the frame target's top-left, in view pixels
    std::vector<BitmapPtr> frameSources_;
    std::deque<Affine> frameWorlds_;
    struct HeldVectorDraw {
        RectF box;
        std::function<void(QPainter&)> draw;
    };
    std::vector<HeldVectorDraw> heldVectors_;
    QPainter* framePainter_ = nullptr;
    // What is queued since the batch last ran: parts, and the tints' area
    // in device pixels (a run of a tint or two is made on this thread alone).
    bool queuedParts_ = false;
    int64_t queuedTintArea_ = 0;
    // The kept picture of the frame's parts stage, its viewport pixels row
    // by row, and what it was drawn from: the view's and the parts' values,
    // and the parts' images (held, so a new image never reuses an address).
    std::vector<uint32_t> partsPicture_;
    std::vector<float> partsPictureKey_;
    std::vector<BitmapPtr> partsPictureBitmaps_;
    int partsPictureReuses_ = 0;
    float antsPhase_ = 0;
    MarchingAntsCache ants_;
    SelectionTintCache tint_;
    // The brush cursor: shown from the first brush move on; its scene point
    // is also the rubber band's end of an open lasso.
    bool brushCursorShown_ = false;
    PointF brushCursorView_{-1, -1};
    PointF brushCursorScene_{0, 0};
    // An eyedropper pick this view started and has not ended.
    bool picking_ = false;
};
