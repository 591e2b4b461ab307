#pragma once
// Tool state, one per scene the document edits (the document owns them): turns
// the selection tools' presses, drags, clicks and keys into shapes, rasterises
// the finished shape with the current edge options and combines it into the
// scene's selection mask. The last committed shape stays live so that a change
// of edge options or tolerance replaces its effect. The scene only keeps the
// mask: the controller notices a replaced mask by the scene's mask serial and
// a mask changed by anything else (undo, paste, deselect, refine, New) by the
// mask's revision, and then forgets its shape.
#include "platform/JobKinds.h"
#include "selection/SelectionRasterizers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CanvasDocument;
class ICanvasWriteView;
class SelectionMask;

// The shape the next gesture draws.
enum SelectionToolKind : int32_t {
    kSelectionToolRectangle = 0,
    kSelectionToolEllipse = 1,
    kSelectionToolFreehand = 2,
    kSelectionToolPolygon = 3,
    kSelectionToolMagicWand = 4,
    kSelectionToolCurveLasso = 5,
    kSelectionToolEllipseFromCenter = 6,
};

// The kind of a committed shape; freehand and curve lassos commit as polygons.
enum SelectionShapeKind : int32_t {
    kSelectionShapeNone = 0,
    kSelectionShapeRectangle = 1,
    kSelectionShapeEllipse = 2,
    kSelectionShapePolygon = 3,
    kSelectionShapeMagicWand = 4,
};

struct PendingSelectionShape {
    int32_t kind = kSelectionShapeNone;
    int32_t op = 0;  // SelectionCombineOp
    float x = 0, y = 0, width = 0, height = 0;  // rectangle or ellipse box
    std::vector<SelectionPoint> points;         // polygon
    int32_t seedX = 0, seedY = 0;               // magic wand
    int32_t tolerance = 32;
};

// The process-wide options of the selection tools, written by the Selection
// tab and read at every press. Never saved.
struct SelectionToolSettings {
    bool antialias = true;
    float feather = 0.0f;   // pixels
    int32_t combineOp = 0;  // SelectionCombineOp
    int32_t tolerance = 32;
};
SelectionToolSettings& GetSelectionToolSettings();

// Edge mode 2 when the feather is above 0, else 1 with antialias, else 0; the
// feather radius is copied in every case.
SelectionEdgeOptions SelectionEdgeOptionsFromSettings(const SelectionToolSettings& settings);

// Shift with Alt intersects, Shift adds, Alt subtracts, else the settings' op.
int32_t SelectionCombineOpForModifiers(bool shift, bool alt, const SelectionToolSettings& settings);

// Closed uniform Catmull-Rom spline through every point, 16 points per vertex
// starting at the first; fewer than 4 points are returned unchanged.
std::vector<SelectionPoint> CatmullRomClosedCurve(const std::vector<SelectionPoint>& points);

// Completes every job whose kind is completed first (a magic-wand fill, a
// split, a merge, a paste or an import read on a worker, a pose finish), so
// what reads the document next (a command, a key, a press, Save, a tool
// change) sees what they land.
void CompleteJobsBeforeInput();

// Where the magic wand samples: the open paint session's layer view. A fill
// reads it on a worker, so pointing the wand elsewhere (a session ending or
// starting) first completes the fills in flight.
class WandSource {
public:
    WandSource& operator=(ICanvasWriteView* view) {
        if (view != view_) CompleteJobsBeforeInput();
        view_ = view;
        return *this;
    }
    operator ICanvasWriteView*() const { return view_; }

private:
    ICanvasWriteView* view_ = nullptr;
};

class SelectionToolController {
public:
    SelectionToolController();
    ~SelectionToolController();
    SelectionToolController(const SelectionToolController&) = delete;
    SelectionToolController& operator=(const SelectionToolController&) = delete;

    // Makes the controller the scene's (which must outlive it) and the scene
    // sure of its mask. From then on every gesture first follows the scene: a
    // mask replaced or released since (a new canvas size, New, Open) ends any
    // gesture and drops the pending shape and the snapshot, which belong to
    // the old mask's canvas, and a mask another party changed since the
    // controller's own last write (undo, paste, deselect, refine) drops the
    // pending shape and the snapshot, so nothing re-applies over it.
    void SyncWith(CanvasDocument& scene);
    // The mask the next gesture draws into, after following the scene.
    SelectionMask* LiveMask() {
        Follow();
        return liveMask_;
    }

    // Starts an operation: the live mask is copied into the snapshot and, for
    // replace, emptied.
    void BeginOperation(int32_t op);
    // Press of the rectangle, ellipse, ellipse-from-centre or freehand tool.
    void BeginDrag(int32_t x, int32_t y, int32_t op);
    void DragTo(int32_t x, int32_t y);
    void EndDrag(int32_t x, int32_t y);
    // Press of the magic wand, or a vertex of the polygon and curve lassos.
    void Click(int32_t x, int32_t y, int32_t op);
    // Double-click or Enter: closes the polygon or curve lasso.
    void FinishPolygon();
    // Escape: abandons the drag or polygon in progress.
    void Cancel();
    // Rasterises the pending shape into the live mask again, over the selection
    // as it was before the shape's operation began.
    void Commit();
    // Forgets the pending shape and the snapshot, so that nothing re-applies a
    // shape over a selection changed by other means (refine, deselect, ...).
    void ForgetPendingShape();

    bool SnapshotValid() const { return snapshotValid_; }

    // The pixels the magic wand samples: the open paint session's layer view.
    WandSource wandSource;
    // A magic-wand fill runs off the interface thread: the mask changes when
    // it lands, then this is called (the view redraws the outline).
    std::function<void()> onFillLanded;
    // True while a magic-wand fill of this controller has not landed.
    bool FillPending() const;
    // Lands the pending fill now (runs it here or waits for it).
    void WaitForFill();
    // True while the fill of a wand click (not a recommit of its shape) has
    // not landed: a click that supersedes it belongs to the same undo step.
    bool ClickFillPending() const { return fillFromClick_ && FillPending(); }
    // True when the pending shape is a magic-wand shape whose fill landed and
    // committing it again would make the very mask the selection holds: the
    // same picture (its stamp unchanged), seed, tolerance, op, edge options
    // and starting selection, and nothing written to the mask since.
    bool WandFillCurrent();
    // A magic-wand click that builds on the selection while this
    // controller's own fill is still running (and no other selection job
    // is) can wait behind that fill instead of on the interface thread.
    bool CanQueueClick() const;
    // Runs `click` right after the running fill lands (or is dropped), in
    // that fill's finish. Every gesture, commit or other mask before then
    // lands the fill and the queued click first, so they follow the click as
    // if it had been done at once; so must a caller that writes the public
    // settings above (tolerance, edge options, the pending shape).
    void QueueClick(std::function<void()> click);
    // Lands the running fill and so the queued click, if there is one.
    void FlushQueuedClick() {
        if (queuedClick_) WaitForFill();
    }
    int32_t kind = kSelectionToolRectangle;  // SelectionToolKind
    SelectionEdgeOptions edgeOptions{kSelectionEdgeAntialias, 2.0f};
    int32_t tolerance = 32;
    bool dragging = false;
    int32_t dragStartX = 0, dragStartY = 0;
    int32_t dragCurrentX = 0, dragCurrentY = 0;
    std::vector<SelectionPoint> freehandPoints;
    bool polygonOpen = false;
    std::vector<SelectionPoint> polygonPoints;
    int32_t op = 0;  // SelectionCombineOp of the operation in progress
    PendingSelectionShape pending;

private:
    // Makes the live mask a copy of the snapshot and forgets the pending shape,
    // when the snapshot is valid and of the live mask's size.
    void RestoreSnapshot();
    bool SnapshotUsable() const;
    void EmptyLiveMask();
    // Remembers the live mask's revision after the controller's own writes.
    void NoteOwnWrite();
    // Follows the scene's mask as SyncWith says; nothing without a scene.
    void Follow();
    // How the scene's mask moved on since the controller last followed it
    // or wrote it: what Follow acts on, asked without acting.
    enum class MaskMove { None, Replaced, Written };
    MaskMove SceneMaskMove() const;
    void Reattach(SelectionMask* mask);
    // Restores the selection the operation began from and combines the
    // coverage into it.
    void ApplyCoverage(const SelectionCoverage& cov);
    void StartWandFill();
    JobKey FillKey() const;

    CanvasDocument* scene_ = nullptr;  // not owned; null until SyncWith
    SelectionMask* liveMask_ = nullptr;
    uint64_t maskSerial_ = 0;    // the scene's mask serial at the last SyncWith
    uint64_t seenRevision_ = 0;  // the live mask's revision after the last own write
    std::unique_ptr<SelectionMask> snapshot_;
    bool snapshotValid_ = false;
    // Raised by every commit and operation, so a fill that lands after
    // something newer began is dropped.
    uint64_t fillGeneration_ = 0;
    bool fillFromClick_ = false;  // the last fill started was a click's
    // A click waiting for the fill of this generation (QueueClick).
    std::function<void()> queuedClick_;
    uint64_t queuedGeneration_ = 0;
    uint64_t fillJobGeneration_ = 0;  // the generation of the last fill started
    // What the last wand fill that landed was made from.
    struct LandedWandFill {
        bool valid = false;
        uint64_t generation = 0;
        const SelectionMask* mask = nullptr;
        uint64_t maskRevision = 0;
        const ICanvasWriteView* source = nullptr;
        uint64_t sourceStamp = 0;  // 0: the source keeps none
        int32_t seedX = 0, seedY = 0, tolerance = 0, op = 0;
        SelectionEdgeOptions edgeOptions;
        bool fromSnapshot = false;
    } landedWand_;
    // Gone first as the controller goes: the fill's currency, asked as the
    // fill lands in the destructor (the scene may be gone then), reads
    // nothing of it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Copies the edge settings into the scene's controller (after syncing it with
// the scene) and commits the pending shape again. The caller picks the scene
// in use and its controller, and repaints.
void ApplySelectionEdgeOptions(SelectionToolController& controller, CanvasDocument& scene);
