// The paint session's headers come before any Qt header (keyword clash).
#include "brushes/BitmapPaintSession.h"
// The canvas view's paint and selection tools and dropped files.
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/DropImport.h"
#include "canvas_view/ui/PaintingViews.h"
#include "canvas_view/SelectionPress.h"
#include "canvas_view/StackingLookup.h"
#include "canvas_view/ToolDispatch.h"
#include "canvas_view/WarpDrag.h"
#include "brushes/StencilOverlay.h"
#include "canvas_view/ui/CCanvasLayoutView.h"
#include "canvas_view/ui/CanvasViewCursors.h"
#include "canvas_view/ui/EyedropperPick.h"

#include "canvas_view/BrushToolQueries.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "platform/Profile.h"
#include "posable/PosedPreview.h"
#include "platform/Prompts.h"
#include "scene/SelectionMask.h"
#include "document/SelectionToolController.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include "canvas_view/ui/CanvasViewInputShared.h"

// --- Paint and selection tools ---

void CCanvasLayoutView::PickColourAt(QPoint p, bool deliver) {
    // The displayed picture, un-premultiplied; never an overlay's colour.
    CQuillfenEditorDoc* doc = GetDocument();
    CompositeSurface& picture = frame_.PickBuffer();
    if (!doc || frame_.RenderPicture(picture) == 0) return;
    // The picture holds device pixels.
    const QPointF q = (geo_.ratio == 1.0f ? QPointF(p) : PrecisePoint(p)) * geo_.ratio;
    const int dx = int(std::floor(q.x())), dy = int(std::floor(q.y()));
    if (dx < 0 || dy < 0 || dx >= picture.width || dy >= picture.height) return;
    const uint8_t* px = picture.pixels + int64_t(dy) * picture.Pitch() + int64_t(dx) * 4;
    const int a = px[3];
    auto un = [a](int c) { return a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a); };
    pickedColour_ = 0xFF000000u | uint32_t(un(px[2])) << 16 | uint32_t(un(px[1])) << 8 | uint32_t(un(px[0]));
    if (!deliver) return;
    if (DocumentHost* host = doc->Host()) host->SetPaintColour(pickedColour_);
}

void CCanvasLayoutView::OnPaintToolDown(int tool, QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    if (IsKeyDown(VK_MENU) && (tool == 9 || tool == 10 || tool == 15)) {
        PickColourAt(p, true);
        return;
    }
    CanvasDocument& scene = doc->mainScene;
    std::string id = scene.primarySelectedId;
    const CanvasObject* o = id.empty() ? nullptr : scene.FindObject(id);
    if (o && o->kind != kObjectBitmap) return;
    // A press that cannot paint on a locked layer or object, or on a canvas
    // too large for the session's canvas-sized buffers, says why in the
    // status bar; the next press that paints takes the words away.
    {
        const Layer* layer = o ? scene.FindLayerOfObject(id) : scene.FindLayer(scene.activeLayerId);
        std::string hint;
        if (layer && layer->locked)
            hint = "The layer \"" + layer->name + "\" is locked: unlock it or choose another layer to paint.";
        else if (o && o->locked)
            hint = "The object \"" + o->name + "\" is locked: unlock it to paint on it.";
        else if (int32_t w = 0, h = 0; !PaintSessionSize(scene, w, h))
            hint = "The canvas is too large to paint on (" + std::to_string(w) + " x " + std::to_string(h) +
                   "): make it at most " + std::to_string(kMaxBitmapPixels / 1000000) + " million pixels.";
        if (DocumentHost* host = doc->Host()) host->SetStatusHint(hint);
        if (!hint.empty()) return;
    }
    const bool wasOpen = session_->IsActive() && session_->PaintedObjectId() == id && !id.empty();
    bool created = false;
    if (!o) {
        // An object made for painting; it marks the document modified only
        // once something is painted on it, and goes away when nothing is.
        if (!scene.AddEmptyObject(&id)) return;
        created = true;
    }
    const bool open = EnsureSessionOn(*doc, id, created);
    if (created) {
        if (!open) scene.DeleteObject(id);
        doc->UpdateAllViews();
    }
    if (!open) return;
    // More painting: ending the session tries to store it again.
    commitRefusal_.refused = false;
    session_->SetTool(tool);
    float x, y;
    ClientToCanvas(p, x, y);
    bool sourceOnly = false;
    if ((tool == 13 || tool == 14) && (IsKeyDown(VK_MENU) || !session_->CloneState().sourceSet)) {
        session_->SetCloneSource(x, y);
        if (CloneSamplesAllLayers()) session_->BuildCloneBackdrop();
        sourceOnly = true;
    } else {
        // The dabs are drawn beside the interface; the view redraws as they land.
        session_->StrokeBegin(x, y, ::PaintColourWord(GetDocument()), 1.0f);
        strokeActive_ = true;
        StartAntsTimerIfNeeded();
        SetCapture();
    }
    RefreshAfterStrokeInput(sourceOnly && wasOpen);
}

void CCanvasLayoutView::RefreshAfterStrokeInput(bool pictureUnchanged) {
    // Work on the stroke thread shows itself as it lands, the changed
    // rectangles only (and a session that is still being prepared redraws
    // the canvas once it is): composing the whole canvas again here would
    // cost a camera-size picture's worth of pixels on this thread for
    // nothing. Strokes drawn inline changed the picture already.
    CQuillfenEditorDoc* doc = GetDocument();
    if (doc && !pictureUnchanged && !session_->StrokeWorkPending()) doc->RefreshAllViews();
    else update();
}

void CCanvasLayoutView::OnPaintToolMove(QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    const QRect before = GetBrushCursorRect();
    cursorClient_ = p;
    ClientToCanvas(p, cursorCanvasX_, cursorCanvasY_);
    cursorShown_ = true;
    UpdateCursorArea(before.united(GetBrushCursorRect()));
    if (strokeActive_ && session_->IsActive())
        session_->StrokeMove(cursorCanvasX_, cursorCanvasY_, ::PaintColourWord(doc), 1.0f);
}

void CCanvasLayoutView::OnPaintToolUp() {
    if (!strokeActive_) return;
    strokeActive_ = false;
    if (HasCapture()) ReleaseCapture();
    CQuillfenEditorDoc* doc = GetDocument();
    if (session_->IsActive() && doc) {
        // The stroke ends once its queued path is drawn; the session marks
        // the document modified when it changed something.
        session_->StrokeEnd();
        RefreshAfterStrokeInput(false);
    }
}

void CCanvasLayoutView::OnStrokeLanded(int left, int top, int right, int bottom) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    if (!frame_.Composer().PatchStroke(doc->mainScene, {left, top, right, bottom}, pose_.open)) {
        doc->RefreshAllViews();
        return;
    }
    update();
}

void CCanvasLayoutView::OnSelectionToolDown(int tool, QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    CanvasDocument& scene = doc->mainScene;
    const CanvasObject* o = scene.FindObject(scene.primarySelectedId);
    if (!o || o->kind != kObjectBitmap) return;
    const bool sessionWasOn = session_->IsActive() && session_->PaintedObjectId() == o->id;
    if (!EnsureSessionOn(*doc, o->id, false)) return;
    session_->SetTool(tool);
    // The magic wand reads the painted pixels. The other tools only draw a
    // shape: their press does not wait for the session to be made ready (a
    // camera-size picture's copies take a few hundred milliseconds on a busy
    // machine when the press follows the tool's pick).
    if (SelectionShapeForTool(tool) == kSelectionToolMagicWand) session_->FinishStrokeWork();
    float fx, fy;
    ClientToCanvas(p, fx, fy);
    SelectionToolController& controller = doc->SelectionTool(scene);
    QPointer<CCanvasLayoutView> self(this);
    controller.onFillLanded = [self] {
        if (!self) return;
        self->StartAntsTimerIfNeeded();
        self->update();
    };
    switch (PressSelectionTool(scene, controller, tool, RoundHalfAway(fx), RoundHalfAway(fy), IsKeyDown(VK_SHIFT),
                               IsKeyDown(VK_MENU))) {
    case SelectionPressKind::Click:
        // Only the selection changes (when the fill lands): unless the press
        // started the session, the picture and its cached composite stay.
        if (!sessionWasOn) break;
        StartAntsTimerIfNeeded();
        update();
        return;
    case SelectionPressKind::PolygonClick:
        cursorClient_ = p;
        cursorCanvasX_ = fx;
        cursorCanvasY_ = fy;
        break;
    case SelectionPressKind::Drag: SetCapture(); break;
    }
    StartAntsTimerIfNeeded();
    doc->RefreshAllViews();
}

// --- Dropped files ---

int CCanvasLayoutView::OnDropFiles(const std::vector<std::string>& paths, QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return 0;
    float x, y;
    ClientToCanvas(p, x, y);
    return ImportDropAt(*doc, *this, paths, x, y);
}

void CCanvasLayoutView::dragEnterEvent(QDragEnterEvent* e) { AcceptFileDrag(*e); }

void CCanvasLayoutView::dropEvent(QDropEvent* e) { OnDropFiles(TakeDroppedFiles(*e), e->position().toPoint()); }
