#pragma once
// What the parts of the paint session's commit share: the working layer as
// the commit hands it on, the steps of a commit and of storing the layer as
// the object's picture, and the helpers more than one part calls. The
// parts: the commit's order of things (BitmapPaintSessionCommit.cpp), the
// mask edited in mask mode (…MaskCommit.cpp), the layer stored as an
// upright picture (…Store.cpp), the painting put back into the object's
// own frame (…PutBack.cpp) and the undone strokes kept redoable
// (…Redoable.cpp).
#include "brushes/BitmapPaintSession.h"
#include "brushes/BitmapPaintSessionInternal.h"
#include "brushes/PlacedPaint.h"
#include "platform/EncodedBytes.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PixelsBeingMade;
struct MaskPlaneOnCanvas;

// The working layer once a commit has let it go. The jobs that copy
// pictures out of it share it: each works under the lock and leaves it as
// the commit found it, and the last to finish lets it go on its worker.
struct HeldLayer {
    std::mutex lock;
    std::unique_ptr<TiledBitmap> layer;
    std::unique_ptr<LayerBitmapView> view;
};

// The working layer lent to the work that puts a commit's painting back:
// it reads the cells around what was painted where they lie in the layer.
// The session gives the layer over when it ends (nothing writes it after a
// commit whose steps are all stored), and the work lets it go on a worker.
struct LayerLent {
    std::unique_ptr<TiledBitmap> layer;
    std::unique_ptr<LayerBitmapView> view;
    std::shared_ptr<uint32_t[]> copies;  // cells the layer holds nowhere whole
    // The journals, whose first pixels of each written block the work
    // compares the painting with.
    PaintHistory::Parts history;
};

// Whether anything wrote the session's mask (an undo step too).
inline bool MaskWritten(const PaintHistory& history) {
    return history.MaskJournal() && history.MaskJournal()->Written();
}

// An upright object with filters keeps the box it had (where it lies on
// the canvas): the filters reach past its pixels and draw within their
// object's box, so a tighter box would change the picture where nothing
// was painted.
void KeepFilteredBox(const CanvasObject* object, int32_t W, int32_t H, int32_t& left, int32_t& top, int32_t& right,
                     int32_t& bottom);

// Whether a step kept redoable after the commit is put back from the layer
// around what was written: the object is the commit's, which put this
// session's painting back into the object it began with, grown maybe but
// neither turned nor warped otherwise, so the journal's first pixels are
// still what it draws wherever the layer was not written.
bool StepPlacedFromLayer(const SessionReferencePaths& reference, const CanvasObject& object,
                         const PaintJournal* journal, const float begunBox[5], const Quad& begunWarp);

// Whether a picture stored over the canvas box (left, top, width, height)
// keeps the object's own plane, shared: the session sampled that plane one
// to one at that box (maskFrom, at fromX, fromY) and nothing wrote the mask.
bool SharesPlaneAt(const CanvasObject& object, const SharedPlane& maskFrom, int32_t fromX, int32_t fromY,
                   bool maskWritten, int32_t left, int32_t top, int32_t width, int32_t height);

// The mask a picture stored over the box keeps: the session's plane under
// it. An all-white mask is dropped (none) only where the object had none: a
// mask the object has (a new one is white) stays with it.
std::vector<uint8_t> MaskUnder(const CanvasObject* object, const std::vector<uint8_t>& mask, int32_t W, int32_t left,
                               int32_t top, int32_t width, int32_t height);

// The painted rectangle of the working layer (inclusive; right < 0 when
// nothing is left): each row's first and last pixels with some alpha, read
// from either end a short run at a time, so an opaque picture costs a few
// pixels a row instead of the canvas. Only tiles that were written or that
// the layer's base reaches can hold such a pixel: the rest read as zero and
// are passed over, so a new object's layer costs what was painted on it.
// anyOnly: only whether anything is left (right >= 0 then, the box being
// the first pixel found): the written tiles are looked through first, then
// a few tiles of the base from its middle out, and only a long search is
// handed to the cores.
void LayerBounds(const TiledBitmap& layer, LayerBitmapView& view, int32_t W, int32_t H, int32_t& left, int32_t& top,
                 int32_t& right, int32_t& bottom, bool anyOnly = false);

// An upright picture's placement over the box, at the object's opacity.
ObjectTransform UprightPlacement(float x, float y, float width, float height, float opacity);

// Makes the pixels on a worker once the frame showing the commit is drawn:
// a copy over every core meanwhile would make that frame wait for a core
// (whatever reads the picture sooner makes it on the spot).
void MakePixelsAfterTheFrame(std::shared_ptr<PixelsBeingMade> pixels, const char* label);

// Says once that a commit could not keep the object in its own frame.
void SayFlattened(CQuillfenEditorDoc& doc);

// One commit of the session, from the choice of where its picture is read
// to the step it records; the session's Commit runs the steps in order.
class SessionCommit {
public:
    SessionCommit(BitmapPaintSession& session, CQuillfenEditorDoc& doc);
    // Nothing was changed: the object stays as it is and the session ends.
    void LeaveUnchanged();
    // Decides where the picture is read (the display, the layer in place or
    // around what was painted) and gets the display ready for that.
    void ChooseSources();
    // Reads the whole layer back into the display where nothing else gives
    // the picture.
    void ReadLayerBackWhereNeeded();
    // Stores the mask edited in mask mode as the object's plane.
    void StoreMask();
    // Stores the working layer as the object's picture, and the undone
    // strokes as redoable steps after it.
    void StorePicture();

private:
    // The session stays open, the user told why.
    void KeepOpen(const char* message);
    // The plane the object has, as the mask's strokes start from.
    std::vector<uint8_t> StartingPlane(int32_t mw, int32_t mh);
    // Reads the painted mask back into the plane; false when memory is short.
    bool ReadPlaneFromLayerUpright(const MaskPlaneOnCanvas& plane, std::vector<uint8_t>& into);
    bool ReadPlaneFromDisplay(const MaskPlaneOnCanvas& plane, std::vector<uint8_t>& into);

    BitmapPaintSession& s_;
    CQuillfenEditorDoc& doc_;
    CanvasDocument* const scene_;
    const std::string id_;
    const bool created_;
    const int32_t W_, H_;
    CanvasObject* object_ = nullptr;
    // Where the picture is read: the layer on a worker, a mask in mask mode
    // straight from an upright layer, the layer around what was painted.
    bool layerServes_ = false, maskFromLayer_ = false, aroundServes_ = false;
    bool behind_ = false;  // the display was held back when the commit began
    bool fromLayer_ = false;
};

// Storing the working layer as the object's picture, one undo step (the
// commit's own, or one of the undone strokes kept redoable): put back into
// the object's own frame where it can hold the painting, else an upright
// picture of the painting's box.
class WorkingLayerStore {
public:
    using StoreResult = BitmapPaintSession::StoreResult;
    WorkingLayerStore(BitmapPaintSession& session, CQuillfenEditorDoc& doc, const std::string& id, bool created,
                      const CanvasObject* object, const char* refusedMessage, bool lastMaskUse,
                      std::shared_ptr<HeldLayer>* fromLayer, bool redoStep);
    StoreResult Run();

private:
    // Finds the painted rectangle; where the object keeps its frame, only
    // whether anything is left.
    void FindPaintedBox();
    // Only the mask was painted: its bytes put back into the object's plane.
    // Nothing where the mask's journal cannot say what was written.
    std::optional<StoreResult> StoreMaskOnly();
    // Holds the layer's pixels around what was written, where the painting
    // is put back from there.
    void HoldAroundWritten();
    // Makes the display whole where a step is read from it whole.
    void ReadyForWhole();
    bool PlaceInto();
    // The painting put back into the object's frame; nothing where the frame
    // cannot hold it.
    std::optional<StoreResult> StorePlaced();
    // The painting stored as an upright picture of its box.
    StoreResult StoreUpright();
    EncodedBytes CropFromDisplay(int32_t cw, int32_t ch);
    // Records the crop with the mask it keeps.
    StoreResult ReplaceWithCrop(EncodedBytes& png, int32_t cw, int32_t ch);

    BitmapPaintSession& s_;
    CQuillfenEditorDoc& doc_;
    const std::string& id_;
    const bool created_;
    const CanvasObject* const object_;
    const char* const refusedMessage_;
    const bool lastMaskUse_;
    std::shared_ptr<HeldLayer>* const fromLayer_;
    const bool redoStep_;
    const int32_t W_, H_;
    // The painted rectangle, inclusive (right_ < 0: nothing is left), and
    // whether the layer gives it (else the display is scanned).
    int32_t left_, top_, right_ = -1, bottom_ = -1;
    bool boxFromLayer_ = false;
    // The object keeps its frame: its box, turn, warp and its picture's own
    // pixel size, and every pixel away from what was painted.
    bool keepsPlacement_ = false;
    // The layer's written blocks with their first pixels, where those are
    // the object as drawn, and the painting held around them.
    std::vector<DrawnPart> written_;
    bool writtenKept_ = false;
    PaintedCanvas around_;
    bool aroundHeld_ = false;
    // The layer lent in place to the work that makes the new picture.
    std::shared_ptr<LayerLent> lent_;
    PlacedPaint placed_;
    bool flattened_ = false;
};
