#include "document/SelectionToolController.h"

#include "scene/CanvasDocument.h"
#include "scene/CanvasWriteViews.h"
#include "scene/SelectionMask.h"
#include "platform/BackgroundWork.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

SelectionToolSettings& GetSelectionToolSettings() {
    static SelectionToolSettings settings;
    return settings;
}

SelectionEdgeOptions SelectionEdgeOptionsFromSettings(const SelectionToolSettings& s) {
    SelectionEdgeOptions o;
    o.edgeMode = s.feather > 0 ? kSelectionEdgeFeather : (s.antialias ? kSelectionEdgeAntialias : kSelectionEdgeHard);
    o.featherRadius = s.feather;
    return o;
}

int32_t SelectionCombineOpForModifiers(bool shift, bool alt, const SelectionToolSettings& s) {
    if (shift && alt) return kSelectionIntersect;
    if (shift) return kSelectionAdd;
    if (alt) return kSelectionSubtract;
    return s.combineOp;
}

std::vector<SelectionPoint> CatmullRomClosedCurve(const std::vector<SelectionPoint>& p) {
    const size_t n = p.size();
    if (n < 4) return p;
    std::vector<SelectionPoint> out;
    out.reserve(n * 16);
    for (size_t i = 0; i < n; ++i) {
        const SelectionPoint& a = p[(i + n - 1) % n];
        const SelectionPoint& b = p[i];
        const SelectionPoint& c = p[(i + 1) % n];
        const SelectionPoint& d = p[(i + 2) % n];
        for (int j = 0; j < 16; ++j) {
            const float t = float(j) / 16.0f, t2 = t * t, t3 = t2 * t;
            auto axis = [&](float pa, float pb, float pc, float pd) {
                return 0.5f * (2 * pb + (pc - pa) * t + (2 * pa - 5 * pb + 4 * pc - pd) * t2 +
                               (3 * pb - pa - 3 * pc + pd) * t3);
            };
            out.push_back({axis(a.x, b.x, c.x, d.x), axis(a.y, b.y, c.y, d.y)});
        }
    }
    return out;
}

SelectionToolController::SelectionToolController() = default;
SelectionToolController::~SelectionToolController() {
    // The fill's finish refers to this controller; a click queued behind it
    // goes with the controller, and the fill lands as not current.
    alive_.reset();
    queuedClick_ = nullptr;
    BackgroundWork::Get().Cancel(FillKey());
    BackgroundWork::Get().Wait(FillKey());
}

void CompleteJobsBeforeInput() { BackgroundWork::Get().CompleteBeforeInput(); }

JobKey SelectionToolController::FillKey() const { return {JobKind::SelectionFill, this}; }

bool SelectionToolController::FillPending() const { return BackgroundWork::Get().Pending(FillKey()); }

void SelectionToolController::WaitForFill() { BackgroundWork::Get().Wait(FillKey()); }

bool SelectionToolController::CanQueueClick() const {
    return !queuedClick_ && fillJobGeneration_ == fillGeneration_ && FillPending() &&
           BackgroundWork::Get().PendingCountWhere(&JobKindRow::completedFirst) == 1;
}

void SelectionToolController::QueueClick(std::function<void()> click) {
    queuedClick_ = std::move(click);
    queuedGeneration_ = fillGeneration_;
}

void SelectionToolController::SyncWith(CanvasDocument& scene) {
    scene_ = &scene;
    scene.EnsureSelectionMask();
    Follow();
}

void SelectionToolController::Follow() {
    switch (SceneMaskMove()) {
    case MaskMove::Replaced:
        maskSerial_ = scene_->selectionMaskSerial;
        Reattach(scene_->selectionMask.get());
        break;
    case MaskMove::Written:
        ForgetPendingShape();
        NoteOwnWrite();
        break;
    case MaskMove::None:
        break;
    }
}

SelectionToolController::MaskMove SelectionToolController::SceneMaskMove() const {
    if (!scene_) return MaskMove::None;
    // A new serial: the old mask may be gone and its address reused, so it
    // is never compared.
    if (scene_->selectionMaskSerial != maskSerial_ || scene_->selectionMask.get() != liveMask_)
        return MaskMove::Replaced;
    if (liveMask_ && liveMask_->Revision() != seenRevision_) return MaskMove::Written;
    return MaskMove::None;
}

void SelectionToolController::NoteOwnWrite() {
    if (liveMask_) seenRevision_ = liveMask_->Revision();
}

void SelectionToolController::Reattach(SelectionMask* mask) {
    liveMask_ = mask;
    NoteOwnWrite();
    // Shapes, points and the snapshot were made on the old mask's canvas; on a
    // new mask (another size, a new document) they would re-apply stale data.
    dragging = false;
    freehandPoints.clear();
    polygonOpen = false;
    polygonPoints.clear();
    ForgetPendingShape();
    snapshot_.reset();
}

void SelectionToolController::ForgetPendingShape() {
    FlushQueuedClick();
    pending.kind = kSelectionShapeNone;
    snapshotValid_ = false;
    landedWand_.valid = false;
}

bool SelectionToolController::WandFillCurrent() {
    FlushQueuedClick();
    Follow();
    const LandedWandFill& l = landedWand_;
    const ICanvasWriteView* source = wandSource;
    return l.valid && pending.kind == kSelectionShapeMagicWand && l.generation == fillGeneration_ &&
           liveMask_ && l.mask == liveMask_ && liveMask_->Revision() == l.maskRevision && source &&
           l.source == source && l.sourceStamp != 0 && source->ContentStamp() == l.sourceStamp &&
           pending.seedX == l.seedX && pending.seedY == l.seedY && pending.tolerance == l.tolerance &&
           pending.op == l.op && edgeOptions.edgeMode == l.edgeOptions.edgeMode &&
           edgeOptions.featherRadius == l.edgeOptions.featherRadius &&
           (pending.op != kSelectionReplace && SnapshotUsable()) == l.fromSnapshot && !FillPending();
}

bool SelectionToolController::SnapshotUsable() const {
    return snapshotValid_ && snapshot_ && liveMask_ && snapshot_->Width() == liveMask_->Width() &&
           snapshot_->Height() == liveMask_->Height() && snapshot_->TileSize() == liveMask_->TileSize();
}

void SelectionToolController::RestoreSnapshot() {
    if (!SnapshotUsable()) return;
    liveMask_->Assign(*snapshot_);
    pending.kind = kSelectionShapeNone;
    NoteOwnWrite();
}

void SelectionToolController::EmptyLiveMask() {
    if (liveMask_) liveMask_->Clear();
}

void SelectionToolController::BeginOperation(int32_t newOp) {
    FlushQueuedClick();
    Follow();
    if (!liveMask_) return;
    if (!snapshot_ || snapshot_->Width() != liveMask_->Width() || snapshot_->Height() != liveMask_->Height() ||
        snapshot_->TileSize() != liveMask_->TileSize())
        snapshot_ = std::make_unique<SelectionMask>(liveMask_->Width(), liveMask_->Height(), liveMask_->TileSize());
    snapshot_->Assign(*liveMask_);
    snapshotValid_ = true;
    op = newOp;
    ++fillGeneration_;
    if (newOp == kSelectionReplace) {
        EmptyLiveMask();
        pending.kind = kSelectionShapeNone;
    }
    NoteOwnWrite();
}

void SelectionToolController::BeginDrag(int32_t x, int32_t y, int32_t newOp) {
    FlushQueuedClick();
    Follow();
    if (!liveMask_) return;
    BeginOperation(newOp);
    dragging = true;
    dragStartX = dragCurrentX = x;
    dragStartY = dragCurrentY = y;
    if (kind == kSelectionToolFreehand) freehandPoints.assign(1, SelectionPoint{float(x), float(y)});
}

void SelectionToolController::DragTo(int32_t x, int32_t y) {
    FlushQueuedClick();
    Follow();
    if (!dragging) return;
    dragCurrentX = x;
    dragCurrentY = y;
    if (kind == kSelectionToolFreehand && !freehandPoints.empty()) {
        const double dx = double(x) - freehandPoints.back().x, dy = double(y) - freehandPoints.back().y;
        if (dx * dx + dy * dy >= 4.0) freehandPoints.push_back({float(x), float(y)});
    }
}

void SelectionToolController::EndDrag(int32_t x, int32_t y) {
    FlushQueuedClick();
    Follow();
    if (!dragging) return;
    dragCurrentX = x;
    dragCurrentY = y;
    dragging = false;
    const int64_t adx = std::llabs(int64_t(x) - dragStartX), ady = std::llabs(int64_t(y) - dragStartY);
    switch (kind) {
    case kSelectionToolRectangle:
    case kSelectionToolEllipse:
    case kSelectionToolEllipseFromCenter: {
        int64_t left, top, width, height;
        if (kind == kSelectionToolEllipseFromCenter) {
            left = dragStartX - adx;
            top = dragStartY - ady;
            width = 2 * adx + 1;
            height = 2 * ady + 1;
        } else {
            // Both end pixels belong to the box.
            left = std::min<int64_t>(dragStartX, x);
            top = std::min<int64_t>(dragStartY, y);
            width = adx + 1;
            height = ady + 1;
        }
        // A click without movement, or a box one pixel thin, leaves the
        // selection as it was before the press.
        if (width < 2 || height < 2) {
            RestoreSnapshot();
            return;
        }
        pending.kind = kind == kSelectionToolRectangle ? kSelectionShapeRectangle : kSelectionShapeEllipse;
        pending.op = op;
        pending.x = float(left);
        pending.y = float(top);
        pending.width = float(width);
        pending.height = float(height);
        pending.points.clear();
        Commit();
        return;
    }
    case kSelectionToolFreehand:
        if (freehandPoints.size() >= 3) {
            pending.kind = kSelectionShapePolygon;
            pending.op = op;
            pending.points = freehandPoints;
            Commit();
        } else {
            RestoreSnapshot();
        }
        freehandPoints.clear();
        return;
    default:
        RestoreSnapshot();
        return;
    }
}

void SelectionToolController::Click(int32_t x, int32_t y, int32_t newOp) {
    FlushQueuedClick();
    Follow();
    if (!liveMask_) return;
    if (kind == kSelectionToolMagicWand) {
        BeginOperation(newOp);
        if (!wandSource) return;
        pending.kind = kSelectionShapeMagicWand;
        pending.op = newOp;
        pending.seedX = x;
        pending.seedY = y;
        pending.tolerance = tolerance;
        pending.points.clear();
        Commit();
        fillFromClick_ = true;
    } else if (kind == kSelectionToolPolygon || kind == kSelectionToolCurveLasso) {
        if (!polygonOpen) {
            polygonOpen = true;
            polygonPoints.clear();
            BeginOperation(newOp);
        }
        polygonPoints.push_back({float(x), float(y)});
    }
}

void SelectionToolController::FinishPolygon() {
    FlushQueuedClick();
    Follow();
    if (!polygonOpen) return;
    if (polygonPoints.size() >= 3) {
        pending.kind = kSelectionShapePolygon;
        pending.op = op;
        pending.points = (kind == kSelectionToolCurveLasso && polygonPoints.size() >= 4)
                             ? CatmullRomClosedCurve(polygonPoints)
                             : polygonPoints;
        Commit();
    } else {
        RestoreSnapshot();
    }
    polygonOpen = false;
    polygonPoints.clear();
}

void SelectionToolController::Cancel() {
    FlushQueuedClick();
    Follow();
    if (dragging) {
        dragging = false;
        freehandPoints.clear();
    } else if (polygonOpen) {
        polygonOpen = false;
        polygonPoints.clear();
    } else {
        return;
    }
    RestoreSnapshot();
}

void SelectionToolController::Commit() {
    FlushQueuedClick();
    Follow();
    ++fillGeneration_;
    if (pending.kind == kSelectionShapeNone || !liveMask_) return;
    fillFromClick_ = false;
    if (pending.kind == kSelectionShapeMagicWand) {
        StartWandFill();
        return;
    }
    const int32_t w = liveMask_->Width(), h = liveMask_->Height();
    SelectionCoverage cov;
    switch (pending.kind) {
    case kSelectionShapeRectangle:
        cov = RasterizeRectSelection(pending.x, pending.y, pending.width, pending.height, edgeOptions, w, h);
        break;
    case kSelectionShapeEllipse:
        cov = RasterizeEllipseSelection(pending.x, pending.y, pending.width, pending.height, edgeOptions, w, h);
        break;
    case kSelectionShapePolygon:
        cov = RasterizePolygonSelection(pending.points, edgeOptions, w, h);
        break;
    default:
        break;
    }
    ApplyCoverage(cov);
}

void SelectionToolController::ApplyCoverage(const SelectionCoverage& cov) {
    if (pending.op != kSelectionReplace && SnapshotUsable())
        liveMask_->Assign(*snapshot_);
    else
        EmptyLiveMask();
    if (!cov.Empty()) liveMask_->Combine(pending.op, cov.x, cov.y, cov.width, cov.height, cov.bytes.data());
    NoteOwnWrite();
}

void SelectionToolController::StartWandFill() {
    // The fill reads the whole layer (96 MB at 24 MP) and walks a map of its
    // size; combining its coverage into a ragged 24 MP selection and tracing
    // that selection's outline take tens of milliseconds more. A worker does
    // all three on copies (tiles shared with the masks they copy); when it
    // lands the live mask takes the result and its outline. The session
    // surface it reads is not written meanwhile: every stroke, command and
    // tool change lands the fill first.
    ICanvasWriteView* source = wandSource;
    const int32_t seedX = pending.seedX, seedY = pending.seedY, tol = pending.tolerance;
    const SelectionEdgeOptions options = edgeOptions;
    const SelectionMask* mask = liveMask_;
    const uint64_t generation = fillGeneration_;
    fillJobGeneration_ = generation;
    const int32_t fillOp = pending.op;
    // Taken while nothing writes the picture: strokes are finished before a
    // press, and none starts before this fill lands.
    const uint64_t sourceStamp = source ? source->ContentStamp() : 0;
    landedWand_.valid = false;
    // What ApplyCoverage would start from: the snapshot, or nothing.
    const bool fromSnapshot = fillOp != kSelectionReplace && SnapshotUsable();
    auto built = std::make_shared<SelectionMask>(liveMask_->Width(), liveMask_->Height(), liveMask_->TileSize());
    if (fromSnapshot) built->Assign(*snapshot_);
    auto result = std::make_shared<SelectionCoverage>();
    BackgroundWork::Get().Submit(
        FillKey(),
        [source, seedX, seedY, tol, options, fillOp, result, built](const CancelFlag& cancel) {
            if (cancel.Cancelled()) return;
            *result = MagicWandFill(source, seedX, seedY, tol, options, &cancel);
            if (cancel.Cancelled()) return;
            const SelectionCoverage& cov = *result;
            if (!cov.Empty()) built->Combine(fillOp, cov.x, cov.y, cov.width, cov.height, cov.bytes.data());
            if (cancel.Cancelled()) return;
            SelectionOutline::Build(*built);
        },
        [this, alive = std::weak_ptr<int>(alive_), generation, result, built, fillOp, fromSnapshot, source,
         sourceStamp, seedX, seedY, tol, options](JobOutcome outcome) {
            // The click queued behind this fill carries on once it landed.
            std::function<void()> queued;
            if (queuedClick_ && queuedGeneration_ == generation) queued.swap(queuedClick_);
            [&] {
                // A controller going (its scene may be gone) follows nothing.
                if (outcome == JobOutcome::Cancelled || alive.expired()) return;
                // Caught up with the scene as every gesture is first: a mask
                // replaced or written meanwhile drops the shape.
                Follow();
                if (outcome != JobOutcome::Current) return;
                const bool startNow = pending.op != kSelectionReplace && SnapshotUsable();
                const bool sameStart = pending.op == fillOp && startNow == fromSnapshot;
                if (sameStart && built->OutlineValid() && liveMask_->AssignWithOutline(*built))
                    NoteOwnWrite();
                else
                    ApplyCoverage(*result);
                landedWand_ = LandedWandFill{true,  generation, liveMask_, liveMask_->Revision(), source, sourceStamp,
                                             seedX, seedY,      tol,       pending.op,            options, startNow};
                if (onFillLanded) onFillLanded();
            }();
            if (queued) queued();
        },
        "Selecting", JobCurrency::While([this, alive = std::weak_ptr<int>(alive_), generation, mask] {
            // Current while nothing newer began, the scene's mask is the one
            // the fill was made for with no outside write since (Follow would
            // leave the controller as it is), and the wand's shape still
            // waits for it. Asked on every landing, the destructor's too:
            // it changes nothing, and reads nothing once the controller goes.
            return !alive.expired() && fillGeneration_ == generation && SceneMaskMove() == MaskMove::None &&
                   liveMask_ == mask && pending.kind == kSelectionShapeMagicWand;
        }));
}

void ApplySelectionEdgeOptions(SelectionToolController& c, CanvasDocument& scene) {
    // A click queued behind a running fill was made with the options before.
    c.FlushQueuedClick();
    c.SyncWith(scene);
    c.edgeOptions = SelectionEdgeOptionsFromSettings(GetSelectionToolSettings());
    c.Commit();
}
