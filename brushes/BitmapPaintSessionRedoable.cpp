#include "brushes/BitmapPaintSessionCommit.h"
#include "platform/EncodedBytes.h"
#include "platform/PixelsBeingMade.h"

#include <deque>

// ------------------------------------------- keeping undone strokes redoable

namespace {

// Swaps a step's blocks with the layer's pixels under them: the step is
// applied, or taken back again. A block's row at a time through a buffer on
// the stack, so that it allocates nothing on a worker.
void SwapStep(LayerBitmapView& view, PaintStep& step) {
    constexpr int32_t kRun = PaintJournal::kBlock;
    uint32_t run[kRun];
    for (PaintBlock& b : step) {
        if (b.mask) continue;
        for (int32_t y = 0; y < b.h; ++y)
            for (int32_t x = 0; x < b.w; x += kRun) {
                const int32_t n = std::min(kRun, b.w - x);
                uint32_t* mine = b.pixels.data() + size_t(y) * size_t(b.w) + size_t(x);
                view.ReadRect(b.x + x, b.y + y, n, 1, run);
                view.WriteRect(b.x + x, b.y + y, n, 1, mine);
                std::copy(run, run + n, mine);
            }
    }
}

}  // namespace

bool RedoPicturesFromLayer(const SessionReferencePaths& reference, bool framed, bool maskWritten) {
    return !reference.redoPicturesHere && !maskWritten && !framed;
}

namespace {

// A kept step's box on the canvas.
struct StepBox {
    int32_t left, top, width, height;
};

// The pictures of the kept steps, made on a worker from the layer they
// step through.
struct RedoPictures {
    std::shared_ptr<HeldLayer> held;
    // Each kept step, its blocks holding the pixels it writes.
    std::vector<PaintStep> steps;
    std::vector<StepBox> boxes;
    std::vector<std::weak_ptr<Bitmap>> pictures;
};

}  // namespace

// Strokes undone in the session stay redoable once it is committed (Save
// commits it): each becomes a document step on the redo list, in order. One
// that cannot be stored ends the list there, without a word: nothing in the
// document is lost by it.
class RedoableStrokes {
public:
    RedoableStrokes(BitmapPaintSession& session, CQuillfenEditorDoc& doc, const std::string& id)
        : s_(session), doc_(doc), id_(id) {}
    void Keep(std::shared_ptr<HeldLayer> held);

private:
    // A turned object with filters whose steps keep its placement is put
    // back from the layer around what each wrote while the display is
    // behind (the store reads it there): the display is not made whole and
    // read back for it.
    bool PutBackFromLayer(const CanvasObject& object) const {
        return StepPlacedFromLayer(s_.reference_, object, s_.history_.LayerJournal(), s_.begun_.box, s_.begun_.warp);
    }
    // Each step's picture copied from the display here, one after another.
    void KeepHere();
    // Nothing can be kept without the layer the steps step through.
    void KeepNone() { doc_.TakeBackLastSteps(0); }
    // Steps the layer through the undone strokes, finding each one's box
    // and asking for its picture; the layer is left as the commit found it.
    // False when there is no picture to make.
    bool FindStepBoxes(const CanvasObject& object, HeldLayer& held, RedoPictures& made,
                       std::vector<BitmapPtr>& pictures);
    // The work that copies the pictures out of the layer.
    static std::shared_ptr<PixelsBeingMade> CopyWork(const std::shared_ptr<RedoPictures>& made);
    // Records each step with its picture still being made.
    void RecordSteps(const RedoPictures& made, const std::vector<BitmapPtr>& pictures,
                     std::shared_ptr<PixelsBeingMade> pixels);

    BitmapPaintSession& s_;
    CQuillfenEditorDoc& doc_;
    const std::string& id_;
    bool maskWritten_ = false;
};

void BitmapPaintSession::KeepRedoableStrokes(CQuillfenEditorDoc& doc, const std::string& id,
                                             std::shared_ptr<HeldLayer> held) {
    RedoableStrokes(*this, doc, id).Keep(std::move(held));
}

void RedoableStrokes::Keep(std::shared_ptr<HeldLayer> held) {
    BitmapPaintSession& s = s_;
    s.FinishStrokeWork();
    if (!s.active_ || s.history_.RedoCount() == 0) return;
    s.CloseOpenStroke();
    maskWritten_ = MaskWritten(s.history_);
    const CanvasObject* object = s.FindObject();
    // Steps whose mask was written in the session (it differs from step to
    // step) or that keep a turned object's placement are made here, one
    // after another, as the commit makes its own. A commit that took the layer for
    // its own picture never comes here with those.
    if (!held && (!object || !s.layer_ || !s.layerView_ ||
                  !RedoPicturesFromLayer(s.reference_, s.framed_, maskWritten_))) {
        KeepHere();
        return;
    }
    if (!object || (held && !held->view)) return KeepNone();
    // Each step's rectangle is found here, the layer stepped forward block by
    // block (its pixels a few reads a row for an opaque picture) and back
    // again; the pictures are only asked for, and their pixels copied out of
    // the layer on a worker, which steps it forward again. Recording the
    // steps does not wait for it: whatever reads a picture first does. The
    // layer is left as the commit found it each time: the commit's own
    // picture may be copied out of it after.
    std::shared_ptr<RedoPictures> made;
    std::vector<BitmapPtr> pictures;
    try {
        made = std::make_shared<RedoPictures>();
        made->steps.reserve(s.history_.RedoCount());
        made->boxes.reserve(s.history_.RedoCount());
        pictures.reserve(s.history_.RedoCount());
        if (!held) held = std::make_shared<HeldLayer>();
    } catch (const std::bad_alloc&) {
        if (!held) return KeepHere();
        return KeepNone();
    }
    if (!FindStepBoxes(*object, *held, *made, pictures)) return KeepNone();
    // The session's own layer (no commit took it) is handed over only once
    // there is a picture to make: else it goes with the session.
    if (!held->view) {
        held->layer = std::move(s.layer_);
        held->view = std::move(s.layerView_);
    }
    made->held = std::move(held);
    RecordSteps(*made, pictures, CopyWork(made));
}

void RedoableStrokes::KeepHere() {
    BitmapPaintSession& s = s_;
    PaintHistory& history = s.history_;
    size_t kept = 0;
    while (history.RedoCount() > 0) {
        // The session ends after this: no view shows the step, and the
        // display is read back whole below.
        const size_t left = history.RedoCount();
        history.Swap(false);
        if (history.RedoCount() == left) break;  // no memory to step
        const CanvasObject* object = s.FindObject();
        if (!object) break;
        if (!PutBackFromLayer(*object)) {
            // Each step reads the layer back into it whole: a display
            // behind is not composed first.
            s.display_.OwnHere([&s] { s.FinishStrokeWork(); }, false);
            // The stored picture may be the display's pixels: they stay as stored.
            s.display_.TakeBack();
            s.level_.Drop();
            uint8_t* pixels = s.display_.Writable();
            if (!pixels) break;
            // Save after an Undo comes here with the whole canvas to read
            // back: the bands go straight into the display, shared over
            // the cores.
            CopyWholeLayerTo(*s.layerView_, pixels, int64_t(s.width_) * 4, s.width_, s.height_);
        }
        if (s.StoreWorkingLayer(doc_, id_, false, object, "", history.RedoCount() == 0, nullptr, true) !=
            BitmapPaintSession::StoreResult::Stored)
            break;
        ++kept;
    }
    doc_.TakeBackLastSteps(kept);
}

bool RedoableStrokes::FindStepBoxes(const CanvasObject& object, HeldLayer& held, RedoPictures& made,
                                    std::vector<BitmapPtr>& pictures) {
    const int32_t W = s_.width_, H = s_.height_;
    LayerBitmapView& view = held.view ? *held.view : *s_.layerView_;
    const TiledBitmap& layer = held.layer ? *held.layer : *s_.layer_;
    std::unique_lock<std::mutex> hold(held.lock);
    // The object as each step leaves it: upright at the step's rectangle.
    CanvasObject shape;
    shape.effects = object.effects;
    shape.x = object.x, shape.y = object.y, shape.width = object.width, shape.height = object.height;
    shape.rotation = object.rotation;
    shape.warp = object.warp;
    std::deque<PaintStep>& redo = s_.history_.RedoSteps();
    std::vector<PaintStep> applied;
    while (!redo.empty()) {
        try {
            applied.emplace_back();
        } catch (const std::bad_alloc&) {
            break;
        }
        PaintStep& step = applied.back();
        step = std::move(redo.back());
        redo.pop_back();
        SwapStep(view, step);
        int32_t left, top, right, bottom;
        LayerBounds(layer, view, W, H, left, top, right, bottom);
        if (right < 0) break;
        KeepFilteredBox(&shape, W, H, left, top, right, bottom);
        const StepBox box{left, top, right - left + 1, bottom - top + 1};
        BitmapPtr picture = Bitmap::Create(box.width, box.height);
        if (!picture) break;
        made.boxes.push_back(box);
        made.pictures.push_back(picture);
        pictures.push_back(std::move(picture));
        shape.x = float(box.left), shape.y = float(box.top);
        shape.width = float(box.width), shape.height = float(box.height);
        shape.rotation = 0;
        shape.warp = Quad{};
    }
    // Back as the commit left it; each step's blocks hold its own pixels again.
    for (size_t i = applied.size(); i-- > 0;) SwapStep(view, applied[i]);
    hold.unlock();
    if (pictures.empty()) return false;
    applied.resize(pictures.size());
    made.steps = std::move(applied);
    return true;
}

std::shared_ptr<PixelsBeingMade> RedoableStrokes::CopyWork(const std::shared_ptr<RedoPictures>& made) {
    auto pixels = std::make_shared<PixelsBeingMade>();
    pixels->SetWork([made] {
        RedoPictures& m = *made;
        {
            std::lock_guard<std::mutex> hold(m.held->lock);
            LayerBitmapView& view = *m.held->view;
            // Each kept step's picture from the layer as that step leaves it.
            for (size_t i = 0; i < m.boxes.size(); ++i) {
                SwapStep(view, m.steps[i]);
                const StepBox& box = m.boxes[i];
                if (BitmapPtr picture = m.pictures[i].lock()) {
                    // The picture's rows are packed: bands are read straight into them.
                    constexpr int32_t kBand = 64;
                    for (int32_t y = 0; y < box.height; y += kBand)
                        view.ReadRect(box.left, box.top + y, box.width, std::min(kBand, box.height - y),
                                      picture->Row32(y));
                }
            }
            for (size_t i = m.boxes.size(); i-- > 0;) SwapStep(view, m.steps[i]);
        }
        m.held.reset();
        m.steps.clear();
    });
    return pixels;
}

void RedoableStrokes::RecordSteps(const RedoPictures& made, const std::vector<BitmapPtr>& pictures,
                                  std::shared_ptr<PixelsBeingMade> pixels) {
    BitmapPaintSession& s = s_;
    size_t kept = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const CanvasObject* current = s.FindObject();
        if (!current) break;
        const StepBox& box = made.boxes[i];
        // A redo step's picture is let go of once its bytes are made: it is
        // decoded again when redone, and the history's budget, which counts
        // the bytes, would not see a picture held with them (undone strokes
        // on a camera's photo would each hold one).
        EncodedBytes png = EncodedBytes::Later(pictures[i], pixels, s.encoder_, "Encoding the picture…", false);
        if (png.empty()) break;
        const ObjectTransform placement =
            UprightPlacement(float(box.left), float(box.top), float(box.width), float(box.height), current->opacity);
        // Nothing wrote the mask: each step keeps the object's own plane
        // where its box is the plane's, else the session's plane under it.
        const bool stored =
            SharesPlaneAt(*current, s.maskFrom_, s.maskFromX_, s.maskFromY_, maskWritten_, box.left, box.top,
                          box.width, box.height)
                ? doc_.ReplaceObjectBitmapSharingMask(id_, std::move(png), float(box.width), float(box.height),
                                                      placement, false, s.maskFrom_, "")
                : doc_.ReplaceObjectBitmap(id_, std::move(png), float(box.width), float(box.height), placement,
                                           false, MaskUnder(current, s.mask_, s.width_, box.left, box.top,
                                                            box.width, box.height),
                                           "");
        if (!stored) break;
        ++kept;
    }
    doc_.TakeBackLastSteps(kept);
    MakePixelsAfterTheFrame(std::move(pixels), "Keeping the undone strokes…");
}
