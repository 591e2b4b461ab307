#include "brushes/BitmapPaintSessionCommit.h"
#include "platform/EncodedBytes.h"
#include "platform/WorkThreads.h"

// ------------------------------------------------------------------ ending

namespace {

void DeleteCreatedObject(CQuillfenEditorDoc* doc, CanvasDocument* scene, const std::string& id) {
    if (!doc || !scene || id.empty()) return;
    scene->DeleteObject(id);
    doc->UpdateAllViews();
}

}  // namespace

void BitmapPaintSession::RestoreHiddenLayers() {
    // Work in flight is completed and dropped: nothing may write the
    // buffers as they go.
    queue_.Reset();
    prepareStop_ = CancelFlag();
    copyAsked_ = false;
    displayReady_ = true;
    cloneState_ = CloneSourceState{};
    hiddenObjects_.clear();
    begun_.filterMarks.reset();
    // The canvas-sized buffers are let go on a worker: handing a few hundred
    // megabytes back to the system takes the interface tens of milliseconds.
    // Nothing reads them any more (the stroke thread is idle).
    struct Released {
        std::unique_ptr<BrushEngine> engine;
        PaintHistory::Parts history;
        std::unique_ptr<DabRenderer> renderer;
        std::unique_ptr<MaskBitmapView> maskView;
        std::vector<uint8_t> mask, maskOut;
        std::unique_ptr<LayerBitmapView> layerView;
        std::unique_ptr<TiledBitmap> layer;
        BitmapPtr display;
        CompositeSurface backdrop;
        ~Released() { Clear(); }
        void Clear() {
            // Users before what they use.
            engine.reset();
            history.layer.reset();
            history.mask.reset();
            renderer.reset();
            maskView.reset();
            std::vector<uint8_t>().swap(mask);
            std::vector<uint8_t>().swap(maskOut);
            layerView.reset();
            layer.reset();
            display.reset();
            history.undo.clear();
            history.redo.clear();
            backdrop.Release();
        }
    };
    composer_.Detach();
    // Nothing reads the layer's missing tiles once the session is over (a
    // commit's work reads only the cells it was lent): a layer started as a
    // turned photo's draw lets go of the photo, which the commit may then
    // hand on to the new picture.
    if (layer_) layer_->DropBaseDraw();
    // A commit's work that reads the layer in place takes it (and the view
    // it was read through) for as long as it needs it; one that has run
    // already holds no share.
    if (layerLent_ && layerLent_.use_count() > 1) {
        layerLent_->view = std::move(layerView_);
        layerLent_->layer = std::move(layer_);
        layerLent_->history = history_.Close();
    }
    layerLent_.reset();
    std::shared_ptr<Released> released;
    try {
        released = std::make_shared<Released>();
    } catch (const std::bad_alloc&) {
    }
    if (released) {
        Released& r = *released;
        r.engine = std::move(engine_);
        r.history = history_.Close();
        r.renderer = std::move(renderer_);
        r.maskView = std::move(maskView_);
        r.mask.swap(mask_);
        r.maskOut.swap(maskOut_);
        r.layerView = std::move(layerView_);
        r.layer = std::move(layer_);
        r.display = display_.Release();
        backdrop_.Release(r.backdrop);
    }
    engine_.reset();
    history_.Close();
    renderer_.reset();
    maskView_.reset();
    std::vector<uint8_t>().swap(mask_);
    std::vector<uint8_t>().swap(maskOut_);
    layerView_.reset();
    layer_.reset();
    display_.Release();
    level_.Drop();
    shown_.Reset();
    // The undo blocks are many small allocations: their pages go back to the
    // system only when the heap is trimmed.
    if (released) FreeOffThread(std::move(released), true);
    pendingValid_ = false;
    strokeArea_ = PaintRect{};

    maskFrom_.clear();
    objectId_.clear();
    committing_ = false;
    createdForSession_ = false;
    active_ = false;
    editCount_ = 0;
    painted_ = false;
    maskPainted_ = false;
    framed_ = false;
    maskMode_ = false;
    width_ = height_ = 0;

    if (document_ && scene_) {
        if (scene_->selectionMask) document_->SelectionTool(*scene_).wandSource = nullptr;
    }
    if (document_ && document_->paintSession == this) document_->paintSession = nullptr;
    document_ = nullptr;
    scene_ = nullptr;
    CompositeSurface unused;
    backdrop_.Release(unused);
}

void BitmapPaintSession::StopPreparingIfUnread() {
    // A tool picked and another picked before the surfaces were ready: at a
    // camera's size their preparation takes a few hundred milliseconds, which
    // the switch would otherwise wait for. Only the preparation and the
    // tool's settings may be on the stroke thread (the preparation is the
    // first task, so a single other task is it or comes after it), and
    // nothing painted or asked for may read it.
    if (!active_ || committing_ || !queue_.Threaded() || displayReady_ ||
        queue_.Pending() > 1 + queue_.SettingsQueued())
        return;
    if (editCount_ != 0 || painted_ || queue_.HoldsWork() || copyAsked_ || history_.UndoCount() > 0 || history_.RedoCount() > 0 ||
        (engine_ && engine_->StrokeActive()))
        return;
    prepareStop_.Cancel();
}

void BitmapPaintSession::Cancel(CQuillfenEditorDoc& doc) {
    StopPreparingIfUnread();
    FinishStrokeWork();
    if (!active_) return;
    const bool created = createdForSession_;
    const std::string id = objectId_;
    CanvasDocument* scene = scene_;
    RestoreHiddenLayers();
    if (created) DeleteCreatedObject(&doc, scene, id);
    else doc.UpdateAllViews();
}

void BitmapPaintSession::Commit(CQuillfenEditorDoc& doc) {
    StopPreparingIfUnread();
    FinishStrokeWork();
    if (!active_ || committing_) return;
    // The steps' encodes start once every step is stored and the frame
    // showing the result is drawn: with strokes kept redoable the commit
    // copies the canvas once a step, and workers encoding the first picture
    // meanwhile would take the cores its copies and that frame are shared
    // over.
    EncodedBytes::StartLater encodesAfterTheCommit;
    SessionCommit commit(*this, doc);
    // A stroke still open belongs to the painting.
    if (engine_ && engine_->StrokeActive()) EndStrokeHere();
    if ((editCount_ == 0 && !painted_) || Unchanged()) return commit.LeaveUnchanged();
    commit.ChooseSources();
    commit.ReadLayerBackWhereNeeded();
    if (maskMode_) return commit.StoreMask();
    commit.StorePicture();
}

SessionCommit::SessionCommit(BitmapPaintSession& session, CQuillfenEditorDoc& doc)
    : s_(session), doc_(doc), scene_(session.scene_), id_(session.objectId_), created_(session.createdForSession_),
      W_(session.width_), H_(session.height_) {}

// Nothing was painted, every edit was undone, or the edits left the pixels
// and the mask as they were: the object stays exactly as it is (its
// placement too: storing the working layer would turn a rotated or warped
// object into a new upright bitmap), an object made only for painting goes
// away again, and no step is recorded.
void SessionCommit::LeaveUnchanged() {
    BitmapPaintSession& s = s_;
    if (CanvasObject* o = s.FindObject()) o->InvalidateCaches();
    if (!created_ && !s.maskMode_ && s.FindObject() && s.CanRedoStroke()) {
        s.committing_ = true;
        s.KeepRedoableStrokes(doc_, id_);
    }
    s.RestoreHiddenLayers();
    if (created_) DeleteCreatedObject(&doc_, scene_, id_);
    else doc_.UpdateAllViews();
}

void SessionCommit::ChooseSources() {
    BitmapPaintSession& s = s_;
    const SessionReferencePaths& reference = s.reference_;
    object_ = s.FindObject();
    const CanvasObject* object = object_;
    // The picture can be copied out of the layer on a worker, except for a
    // mask painted in mask mode (its plane is sampled from the display's red
    // channel), a turned or warped object with filters (its new picture is
    // painted into its placement from the whole canvas), and strokes undone
    // that stay redoable where their pictures are made from the display (a
    // mask, a kept placement): those step through the same layer.
    layerServes_ = !reference.commitReadsWholeLayer && !s.maskMode_ && object && s.layer_ && s.layerView_ &&
                   !s.framed_ &&
                   (!s.CanRedoStroke() || RedoPicturesFromLayer(reference, s.framed_, MaskWritten(s.history_)));
    // A mask painted in mask mode on an upright object is sampled from the
    // layer itself, a canvas row per row of the plane: the display holds the
    // layer's pixels or is made to, so the bytes are the same.
    maskFromLayer_ = !reference.commitReadsWholeLayer && s.maskMode_ && object && s.layer_ && s.layerView_ &&
                     object->rotation == 0.0f;
    // A display held back stays so where the layer gives the picture: making
    // it full first would compose a canvas-sized buffer that the session is
    // about to let go of, and the interface would wait for it. So it does
    // where a kept placement, or a turned object's mask edited in mask mode,
    // is read from the layer around what was painted. Otherwise a display
    // behind is read back whole from the layer below, not composed first.
    behind_ = s.display_.Behind();
    aroundServes_ = behind_ && object && s.layerView_ && !reference.commitReadsWholeLayer &&
                    s.history_.LayerJournal() &&
                    (s.maskMode_ ? !maskFromLayer_
                                 : PlacedFromLayer(reference, *object, s.history_.LayerJournal(), s.begun_.box,
                                                   s.begun_.warp));
    if (!(behind_ && (layerServes_ || maskFromLayer_ || aroundServes_)))
        s.display_.OwnHere([&s] { s.FinishStrokeWork(); }, !behind_);
    s.committing_ = true;
}

void SessionCommit::ReadLayerBackWhereNeeded() {
    BitmapPaintSession& s = s_;
    SessionDisplay& display = s.display_;
    // The stored picture is the working layer without the mask. The display
    // is that already unless a mask is laid over it: reading a camera-size
    // layer back costs the interface hundreds of milliseconds on a busy
    // machine, for the same pixels.
    // The display holds the working layer's pixels as they are when no mask
    // is laid over them and nothing but the layer has written them (the
    // strokes' patches and every edit compose it from the layer, and a
    // stroke's preview is gone once the stroke ends).
    const bool displayHoldsLayer = !behind_ && display.Pixels() && s.displayReady_ && !display.GivenAway() &&
                                   !display.Lent() && s.mask_.empty() && !(s.engine_ && s.engine_->StrokeActive());
    // Otherwise the picture is copied out of the layer on a worker; where
    // the layer cannot give it, the layer is read back here.
    fromLayer_ = layerServes_ && !displayHoldsLayer;
    if (s.reference_.commitReadsWholeLayer ||
        (!displayHoldsLayer && !fromLayer_ && !maskFromLayer_ && !aroundServes_)) {
        s.level_.Drop();
        CopyWholeLayerTo(*s.layerView_, display.Writable(), int64_t(W_) * 4, W_, H_);
    }
}

void SessionCommit::StorePicture() {
    using StoreResult = BitmapPaintSession::StoreResult;
    BitmapPaintSession& s = s_;
    std::shared_ptr<HeldLayer> held;
    switch (s.StoreWorkingLayer(doc_, id_, created_, object_, kRefusedKeptOpen, !object_ || !s.CanRedoStroke(),
                                fromLayer_ ? &held : nullptr)) {
    case StoreResult::NothingLeft:
        // Nothing is left: a made-for-painting object goes away, an existing
        // object keeps the pixels it had.
        s.RestoreHiddenLayers();
        if (created_) DeleteCreatedObject(&doc_, scene_, id_);
        else doc_.UpdateAllViews();
        return;
    case StoreResult::NotEncoded:
        // Keep the session open: nothing painted is lost, and the user is told.
        s.committing_ = false;
        s.display_.TakeBack();
        s.UpdateSurfaceRect(0, 0, W_, H_);
        SayKeptOpen(doc_, "The painting could not be stored in the object (not enough memory). "
                          "It stays open so that nothing is lost.");
        return;
    case StoreResult::Refused:
        s.committing_ = false;
        s.display_.TakeBack();
        s.UpdateSurfaceRect(0, 0, W_, H_);
        return;
    case StoreResult::Stored:
        break;
    }
    if (object_) s.KeepRedoableStrokes(doc_, id_, std::move(held));
    s.RestoreHiddenLayers();
    doc_.RefreshAllViews();
}
