#pragma once
// Painting on one bitmap object, or on its mask. While the session is open
// every stroke, selection erase, pixel operation and smart-fill write goes
// into a canvas-sized working layer (pixel (x, y) is canvas pixel (x, y)),
// views draw the session in place of the object, Undo and Redo step through
// the session's own per-edit snapshots, and Commit writes the painted pixels
// back as the object's single image part in one document edit. Each undo
// step keeps only the blocks of pixels its edit changed.
//
// All buffers hold straight-alpha B, G, R, A bytes, the display buffer too.
#include "brushes/BrushEngine.h"
#include "brushes/CloneBackdrop.h"
#include "brushes/DisplayComposer.h"
#include "brushes/PaintHistory.h"
#include "brushes/ShownPicture.h"
#include "brushes/SessionDisplay.h"
#include "brushes/SessionLevel.h"
#include "brushes/StrokeQueue.h"
#include "document/PaintSessionProvider.h"
#include "platform/Bitmap.h"
#include "platform/CancelFlag.h"
#include "platform/CompositeSurface.h"
#include "scene/CanvasDocument.h"
#include "scene/PixelOps.h"
#include "scene/SceneRender.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CQuillfenEditorDoc;
class CloneBackdropView;
class LayerBitmapView;
class MaskBitmapView;
struct HeldLayer;
struct LayerLent;
struct FilterMarks;
class TiledBitmap;
struct StencilImprintInput;

// The older or plainer paths a benchmark times, or a test compares, beside
// the ones the editor takes; all off is the editor's own.
struct SessionReferencePaths {
    // Commit reads the whole working layer back into the display even where
    // the display holds the layer's pixels already.
    bool commitReadsWholeLayer = false;
    // A commit that keeps undone strokes redoable copies each step's picture
    // from the display on this thread instead of on a worker.
    bool redoPicturesHere = false;
    // The view's draws at a reduced scale shrink the display itself instead
    // of reading the display kept at that size.
    bool shrinksDisplay = false;
    // The stroke lane never holds the display back.
    bool displayNeverHeldBack = false;
    // Every dab in the one-pixel float form.
    bool scalarDabs = false;
    // Opening a session fills the canvas-sized display from the object's
    // picture and hands the view a copy of it, even where the display could
    // start held back behind the working layer.
    bool fillsDisplayAtOpen = false;
    // The working layer of a picture drawn at its own size but not pixel
    // for pixel (turned, or at a fractional place) starts as a copy of its
    // draw, made whole at the opening, instead of drawing a tile where the
    // layer is first read there.
    bool copiesDrawnPicture = false;
};

// A paint session's buffers are the canvas's size: its width and height in
// whole pixels, and whether a bitmap of that size may be made at all (a
// canvas over the bitmap cap cannot be painted on).
bool PaintSessionSize(const CanvasDocument& scene, int32_t& width, int32_t& height);

class BitmapPaintSession : public DocumentEditSession {
public:
    struct HiddenObjectEntry {
        std::string id;
        bool wasVisible = false;
    };

    BitmapPaintSession();
    ~BitmapPaintSession() override;

    // How Commit encodes the painted pixels (tests give one that fails, as
    // running out of memory does); null restores the real encoder.
    using PngEncoder = bool (*)(const Bitmap& bitmap, std::vector<uint8_t>& out);
    void SetEncoder(PngEncoder encoder) { encoder_ = encoder ? encoder : EncodeBitmapToPng; }

    // Opens the session on a bitmap object of the scene in use. False when a
    // session is open or opening, for an unknown or non-bitmap object, or when
    // the buffers cannot be had. `created` marks an empty object made only to
    // be painted: it goes away again when nothing is left of it.
    bool Begin(CQuillfenEditorDoc& doc, const std::string& objectId, bool created);
    // Configures the engine for a tool (brush kind, target, host dab); after
    // the strokes in flight.
    void SetTool(int toolId);
    // Stroke input in canvas pixels, the colour word with R in its low byte.
    // The pointer's path is handed to the stroke queue as it comes: where
    // jobs run in the background the dabs are drawn on the stroke thread
    // (moves that arrive while it is busy are drawn together) and the
    // display takes the changed rectangles as they land; else they are
    // drawn at once, and StrokeMove gives back the changed canvas area.
    void StrokeBegin(float x, float y, uint32_t colour, float pressure);
    PaintRect StrokeMove(float x, float y, uint32_t colour, float pressure);
    // Ends the stroke once its queued path is drawn.
    void StrokeEnd() override;
    void LandQueuedWork() override;

    // --- Strokes beside the interface ---
    // The queue the strokes go through (its landing listener: told on this
    // thread the canvas rectangle that landed; by default the document's
    // views are refreshed).
    StrokeQueue& Strokes() { return queue_; }
    // Completes the work in flight (the session's preparation, the queued
    // strokes, their display and undo steps). Everything that reads or
    // edits the session calls it first.
    void FinishStrokeWork() const;
    // True while queued work has not landed on this thread.
    bool StrokeWorkPending() const { return queue_.InFlight() > 0 || !displayReady_; }
    // The display buffer holds the session's pixels (at once where jobs run
    // inline, else once its preparation landed).
    bool DisplayReady() const { return active_ && displayReady_; }
    // Sets the clone brushes' fixed source, after the strokes in flight.
    void SetCloneSource(float x, float y);
    // The clone source as the cursor shows it (as of the last landed work).
    CloneSourceState CloneState() const;

    // --- Pixel edits of other parts, one undo snapshot each ---
    void EraseSelection(CQuillfenEditorDoc& doc) override;
    void ApplyPixelOp(CQuillfenEditorDoc& doc, PixelOp32 op, const void* params) override;
    bool WritePixels(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels, int32_t stride);
    // WritePixels behind the work in flight: on a session whose surfaces are
    // still being filled (it has just begun) the write is queued to the
    // stroke thread instead of waiting for them, and lands as a stroke does
    // (one undo step, the same pixels). The pixels are copied; false when
    // the write was refused.
    bool QueueWritePixels(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels, int32_t stride);

    // --- Ending ---
    void Commit(CQuillfenEditorDoc& doc) override;
    void Cancel(CQuillfenEditorDoc& doc) override;
    // Ends the session and returns to idle, throwing its painting away:
    // shows hidden objects again and releases every buffer. Runs whether or
    // not a session is open.
    void RestoreHiddenLayers() override;

    // --- Document services ---
    bool IsActive() const override { return active_; }
    void SetIsolation(bool isolated) override { isolation_ = isolated; }
    // A stroke in flight makes an undo step and leaves nothing to redo; an
    // Undo queued on the stroke thread behind it leaves one.
    bool CanUndoStroke() const override { return active_ && (queue_.InFlight() > 0 || history_.UndoCount() > 0); }
    bool CanRedoStroke() const override {
        if (!active_) return false;
        if (queue_.InFlight() == 0) return history_.RedoCount() > 0;
        return queue_.RedoAhead() > 0;
    }
    bool UndoStroke() override;
    bool RedoStroke() override;
    // Nothing created, and every edit of the session undone.
    bool HoldsNoChange() const override;
    std::string PaintedObjectId() const override { return objectId_; }
    bool EditsMask() const override { return active_ && maskMode_; }
    bool PaintedMask() const override { return active_ && maskPainted_; }
    bool GetMaskBuffer(MaskBuffer& out) const override;
    bool GetWorkingSurface(WorkingSurface& out) const override;
    bool GetPreviewSurface(PreviewSurface& out) override;
    // The display buffer as it is now, without waiting for strokes in flight
    // (thumbnails that follow the painting); false until it is prepared.
    bool GetShownSurface(WorkingSurface& out) const override;
    BitmapPtr ShownObjectPicture() const override;
    // Waits only for mask strokes in flight (they write the mask); false
    // until the session is prepared.
    bool GetShownMaskBuffer(MaskBuffer& out) const override;

    // --- Display ---
    // The session as the live compositor sees it (draws the display buffer
    // in place of the painted object; objects hidden while painting are left out).
    ScenePaintSession* ForScene() { return &sceneAdapter_; }
    // The display as its preparation left it, for composing the session's
    // first picture off this thread: a copy the stroke thread made, drawn as
    // ForScene() draws the display. Handed out once, and only while nothing
    // has written the display since it was prepared; null otherwise.
    std::shared_ptr<ScenePaintSession> TakePreparedPicture();
    // The same, or where that copy is gone, a new one: made here when
    // strokes run here, else asked of the stroke thread (once until it
    // lands), which hands it over with the strokes queued before it, and
    // whose landing draws the views again; null meanwhile. A copy is a pass
    // over a canvas-sized buffer, mostly first-touch page faults: a hundred
    // milliseconds at 24 MP, which the interface thread does not wait for.
    std::shared_ptr<ScenePaintSession> ShownPictureCopy();
    // A copy ShownPictureCopy asked of the stroke thread is on its way.
    bool ShownPictureCopyAsked() const { return copyAsked_; }
    // How many preparations a session's early end has stopped.
    int PreparationsStopped() const { return preparationsStopped_.load(std::memory_order_relaxed); }
    // Draws the display buffer into (x, y, w, h): at full opacity unblended
    // with isolation, else with the object's blend mode and opacity.
    void DrawLayer(CompositeRenderer& renderer, CompositeSurface& surface, const CanvasObject& object, float x,
                   float y, float w, float h, bool isolation);
    // Renders the flattened canvas for "All Layers" cloning, once per edit:
    // on the stroke thread where strokes run there (the strokes queued after
    // it read it), else at once.
    void BuildCloneBackdrop();
    // The source under the brush shape at 55 % opacity for the clone cursor at
    // canvas (x, y): n x n BGRA bytes whose top-left lies at origin.
    bool GetCloneSourcePatch(float x, float y, std::vector<uint8_t>& patch, int32_t& size, float origin[2]);
    // True when painting hides this object (it lies above the painted one).
    bool HidesObject(const std::string& id) const;

    // --- State read by views and tests ---
    bool isolation() const { return isolation_; }
    bool maskMode() const { return maskMode_; }
    int toolId() const { return toolId_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t EditCount() const { return editCount_; }
    // The working layer and the mask hold what they held at Begin (pixels
    // without alpha count as equal), whatever edits were made: a commit
    // leaves the object as it is and records nothing.
    bool Unchanged() const;
    // The object was made only to be painted on, and nothing is painted yet.
    bool HoldsOnlyAnEmptyCreatedObject() const { return active_ && createdForSession_ && editCount_ == 0 && !painted_; }
    const CompositeSurface& Display() const {
        FinishStrokeWork();
        display_.EnsureFull(true);
        return display_.Surface();
    }
    // The mask as the session holds it: all 255 where the session keeps no
    // plane (nothing has written one).
    std::vector<uint8_t> Mask() const {
        FinishStrokeWork();
        if (mask_.empty()) return std::vector<uint8_t>(size_t(width_) * size_t(height_), uint8_t(255));
        return mask_;
    }
    ICanvasWriteView* LayerView() const;
    BrushEngine* Engine() const {
        FinishStrokeWork();
        return engine_.get();
    }
    CQuillfenEditorDoc* Document() const { return document_; }
    CanvasDocument* Scene() const { return scene_; }
    size_t UndoCount() const {
        FinishStrokeWork();
        return history_.UndoCount();
    }
    size_t RedoCount() const {
        FinishStrokeWork();
        return history_.RedoCount();
    }
    // Bytes the undo and redo steps hold.
    size_t HistoryBytes() const;
    bool BackdropValid() const { return backdrop_.Valid(); }
    // The display's reduced copy (see SessionLevel).
    const SessionLevel& Level() const { return level_; }
    // Takes the reference paths from now on (a benchmark or a test).
    void UseReferencePaths(const SessionReferencePaths& paths);

    // Total bytes the undo and redo steps may hold (PaintHistory's default
    // unless told); the oldest undo steps are dropped beyond it (the newest
    // one is always kept).
    void SetSnapshotBudget(size_t bytes) { history_.SetBudget(bytes); }
    // Where the stencil brush reads its placed stencil; set by the stencil
    // overlay's owner, null when there is none.
    static const StencilImprintInput* (*stencilSource)();

    // --- Steps exposed for the views ---
    void UpdateSurfaceRect(int32_t left, int32_t top, int32_t right, int32_t bottom);

private:
    class SceneAdapter : public ScenePaintSession {
    public:
        explicit SceneAdapter(BitmapPaintSession& s) : s_(s) {}
        // Until its display is prepared the object draws as itself.
        bool IsActive() const override { return s_.active_ && s_.displayReady_; }
        const std::string& PaintedObjectId() const override { return s_.objectId_; }
        int CanvasWidth() const override { return s_.width_; }
        int CanvasHeight() const override { return s_.height_; }
        void DrawLayer(CompositeRenderer& renderer, CompositeSurface& surface, CanvasObject& object, float x,
                       float y, float w, float h, bool plain) override {
            s_.DrawLayer(renderer, surface, object, x, y, w, h, plain);
        }
        bool HidesObject(const std::string& id) const override { return s_.HidesObject(id); }
        bool HoldsObjectAsStored() const override {
            return s_.active_ && s_.displayReady_ && s_.editCount_ == 0 && !s_.painted_;
        }

    private:
        BitmapPaintSession& s_;
    };

    // What the pixels of the display buffer are filled from at Begin.
    struct SurfaceSource {
        BitmapPtr image;  // the object's picture, drawn at its placement (null in mask mode)
        Quad warp;
        float x = 0, y = 0, width = 0, height = 0, rotation = 0;
        int32_t maskWidth = 0, maskHeight = 0;
        SharedPlane maskPixels;  // the object's own, shared; empty: it has no mask plane
        bool maskMode = false;
        int32_t planeW = 0, planeH = 0;  // mask mode: the size of the plane the commit stores
        // The object has no picture (one made for painting): image is then a
        // zeroed canvas-sized buffer nothing writes, the display as it is.
        bool transparent = false;
        // The display may show the picture as itself.
        bool CanShare(const SessionDisplay& display) const {
            if (maskMode || !maskPixels.empty() || !image) return false;
            return transparent || (rotation == 0 && warp.IsIdentity() &&
                                   display.CanShowAsItself(*image, x, y, width, height));
        }
    };
    // A stroke's start as the interface thread read it (tool options, brush).
    struct StrokeStart {
        float x = 0, y = 0, pressure = 1;
        uint32_t colour = 0;
        BrushSettings settings;
        bool clone = false, aligned = true, allLayers = true, freezeSource = false;
        ICanvasWriteView* backdrop = nullptr;
        const SelectionMask* selection = nullptr;
    };

    CanvasObject* FindObject() const;
    // Fills the display buffer, the working layer and the mask at Begin; on
    // the stroke thread in parts, stopping between them once prepareStop_ is
    // raised. share: the display may show the picture as itself.
    void FillSurfaces(const SurfaceSource& source, bool share);
    // Interface thread, as the session ends: lets the preparation stop early
    // when it is all the stroke thread has and nothing will read its result.
    void StopPreparingIfUnread();
    // Draws the object into the display and (writeLayer) the working layer;
    // onClear: the display is all zero (as Begin makes it) and is drawn in place.
    void RasterizeObject(const SurfaceSource& source, bool onClear = false, bool writeLayer = true);
    // --- The halves of a stroke: the interface thread's and the dabs' ---
    StrokeStart ReadStrokeStart(float x, float y, uint32_t colour, float pressure);
    // refresh: the area the stroke touched; shown (when given): the part of
    // it where the display differs from what landed before.
    StrokeOutcome StrokeEndWork(PaintRect& refresh, PaintRect* shown = nullptr);
    // Ends the open stroke here, the work before it landed: for the edits
    // that close a stroke before their own.
    void EndStrokeHere();
    void FinishStrokeOnInterface(const StrokeOutcome& outcome);
    // Interface thread: takes what landed into the display and the session.
    void TakeLandings(std::deque<StrokeLanding>& landed);
    // Ends a stroke still open, keeping its undo step.
    void CloseOpenStroke();
    // An Undo or a Redo, queued behind the stroke thread's work when there is
    // some, else done here.
    bool Step(bool undo);
    enum class StoreResult { Stored, NothingLeft, NotEncoded, Refused };
    // Writes an edit's pixels over the rectangle and records it as one undo step.
    void FinishPixelEdit(CQuillfenEditorDoc& doc, const PaintRect& r, const uint32_t* pixels);
    // Stores the working layer (read into the display buffer) as the object's
    // picture, one undo step; refusedMessage as for ReplaceObjectBitmap. With
    // lastMaskUse nothing reads the mask plane after a stored step: a plane
    // kept whole becomes the object's own instead of a copy. fromLayer: the
    // display is not read; a stored step takes the layer with it, and the
    // share of it the undone strokes kept redoable may use is set there.
    StoreResult StoreWorkingLayer(CQuillfenEditorDoc& doc, const std::string& id, bool created,
                                  const CanvasObject* object, const char* refusedMessage, bool lastMaskUse,
                                  std::shared_ptr<HeldLayer>* fromLayer = nullptr, bool redoStep = false);
    // held: the layer a commit took for its own picture, which the steps'
    // pictures are then copied out of too.
    void KeepRedoableStrokes(CQuillfenEditorDoc& doc, const std::string& id, std::shared_ptr<HeldLayer> held = nullptr);
    // The steps of opening the session, of its commit and of storing its
    // layer, each a class over the session's state.
    friend class SessionCommit;
    friend class WorkingLayerStore;
    friend class RedoableStrokes;
    friend class SessionOpening;

    SceneAdapter sceneAdapter_{*this};
    bool active_ = false;
    bool isolation_ = false;
    bool beginning_ = false;
    bool committing_ = false;
    bool createdForSession_ = false;
    std::string objectId_;
    int toolId_ = 0;
    std::vector<HiddenObjectEntry> hiddenObjects_;
    int32_t width_ = 0, height_ = 0;
    int32_t editCount_ = 0;
    bool painted_ = false;
    bool maskPainted_ = false;  // a mask tool's stroke was made
    // The object had a picture at Begin: the commit puts the painting back
    // into its own frame (one made for painting takes the painting's box).
    bool framed_ = false;
    bool maskMode_ = false;
    // The object's mask plane when the session's mask holds its bytes one to
    // one over (maskFromX_, maskFromY_) and the plane's size: until a write
    // reaches the mask, a commit over that rectangle keeps the plane itself.
    SharedPlane maskFrom_;
    int32_t maskFromX_ = 0, maskFromY_ = 0;
    std::unique_ptr<TiledBitmap> layer_;
    std::unique_ptr<LayerBitmapView> layerView_;
    // A commit's work that reads the painting in place in the layer: the
    // session hands the layer to it when it ends, instead of letting it go.
    std::shared_ptr<LayerLent> layerLent_;
    std::unique_ptr<DabRenderer> renderer_;
    SessionReferencePaths reference_;
    std::unique_ptr<BrushEngine> engine_;
    // The mask plane, canvas-sized, made only where it holds something: the
    // object's own plane sampled at Begin, or all 255 once a mask tool's
    // stroke first writes it. Empty stands for all 255; its memory is
    // reserved at Begin, so making it later cannot fail.
    std::vector<uint8_t> mask_;
    // Mask mode: the plane the commit writes the mask into, made on the
    // stroke lane at the start as a copy of the object's (a camera-size
    // plane made at the commit would hold the interface on a busy machine).
    std::vector<uint8_t> maskOut_;
    std::unique_ptr<MaskBitmapView> maskView_;
    // The undo and redo steps; every edit writes the layer and the mask
    // through its journals.
    PaintHistory history_;
    // The display buffer and its hand-over between the stroke lane and
    // this thread.
    SessionDisplay display_;
    // Composes the display's pixels from the layer, the open stroke and the mask.
    DisplayComposer composer_;
    // The display reduced to the size the view draws it at, which the
    // view's draws read where it is kept.
    SessionLevel level_;
    // The object's box as the session began (x, y, width, height, rotation)
    // and whether it was warped: a step stored into a turned object's
    // placement compares with the layer's first pixels only while the
    // object keeps that box (a redo step after a commit that grew it does not).
    // What the session began with: the object's box (x, y, width, height,
    // rotation) and warp, and what bringing its filtered picture up to date
    // at the commit needs (a Gaussian Blur's columns' state, made on a
    // worker from the picture the session opened on where that picture's
    // filtered one was drawn; null otherwise), let go of when it ends.
    struct Begun {
        float box[5] = {0, 0, 0, 0, 0};
        Quad warp;
        std::shared_ptr<FilterMarks> filterMarks;
    } begun_;
    // The painted object's picture as the layer list shows it.
    mutable ShownPicture shown_;
    // ShownPictureCopy asked the stroke thread for a copy not landed yet.
    bool copyAsked_ = false;
    // A stroke is open and its journal records.
    bool pendingValid_ = false;
    CQuillfenEditorDoc* document_ = nullptr;
    CanvasDocument* scene_ = nullptr;
    CloneBackdrop backdrop_;
    // The canvas area the stroke in progress has touched so far.
    PaintRect strokeArea_;
    PngEncoder encoder_ = EncodeBitmapToPng;

    // --- Beside the stroke thread ---
    // The display buffer holds the prepared pixels; the clone source as of
    // the last landing.
    bool displayReady_ = true;
    // Set when the session ends before its surfaces are ready and nothing
    // was asked of them: the preparation stops at its next stage.
    CancelFlag prepareStop_;
    std::atomic<int> preparationsStopped_{0};
    CloneSourceState cloneState_;
    // Last, so its stroke thread is joined before anything its tasks use
    // goes away.
    StrokeQueue queue_;
};
