// Deselect, Reselect and Inverse of the pixel selection, and Split Bitmap.
#include "document/SelectionCommands.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/ClipboardFormats.h"
#include "document/DocumentJobs.h"
#include "platform/BackgroundWork.h"
#include "platform/WorkParallel.h"
#include "scene/CanvasDocument.h"
#include "scene/PixelOps.h"
#include "scene/SelectionMask.h"
#include "document/SelectionToolController.h"

#include <algorithm>
#include <cstring>
#include <memory>

bool HasPixelSelection(const CanvasDocument& scene) {
    return scene.selectionMask && scene.selectionMask->HasSelection();
}

const CanvasObject* FindPrimaryObject(const CanvasDocument& scene) {
    return FirstObjectWithId(scene, scene.primarySelectedId);
}

CanvasObject* FirstObjectWithId(CanvasDocument& scene, const std::string& id) {
    return id.empty() ? nullptr : scene.FindObject(id);
}

const CanvasObject* FirstObjectWithId(const CanvasDocument& scene, const std::string& id) {
    return id.empty() ? nullptr : scene.FindObject(id);
}

// --- Split Bitmap steps ---

BitmapPtr ExtractSelectionBitmap(int width, int height, const uint8_t* pixels, int64_t rowPitch,
                                 const uint8_t* coverage, bool inside, bool premultiplied) {
    return ExtractSelectionRect(width, height, pixels, rowPitch, coverage, inside, premultiplied, 0, 0, width,
                                height);
}

namespace {

// Whether a pixel of alpha a under selection weight m keeps a non-zero
// weighted alpha: (m * a + 127) / 255 >= 1.
inline bool Kept(uint32_t a, uint32_t m) {
    return a != 0 && m * a + 127 >= 255;
}

// The first index in [from, to) whose byte is not `skip` (to when none),
// eight bytes at a time: a selection is mostly runs of 0 and 255.
int SkipRun(const uint8_t* p, int from, int to, uint8_t skip) {
    const uint64_t pattern = 0x0101010101010101ull * skip;
    while (from + 8 <= to) {
        uint64_t v;
        std::memcpy(&v, p + from, 8);
        if (v != pattern) break;
        from += 8;
    }
    while (from < to && p[from] == skip) ++from;
    return from;
}

// The last index in [from, to) whose byte is not `skip` (from - 1 when none).
int SkipRunBack(const uint8_t* p, int from, int to, uint8_t skip) {
    const uint64_t pattern = 0x0101010101010101ull * skip;
    while (to - 8 >= from) {
        uint64_t v;
        std::memcpy(&v, p + to - 8, 8);
        if (v != pattern) break;
        to -= 8;
    }
    while (to > from && p[to - 1] == skip) --to;
    return to - 1;
}

}  // namespace

BitmapPtr ExtractSelectionRect(int width, int height, const uint8_t* pixels, int64_t rowPitch,
                               const uint8_t* coverage, bool inside, bool premultiplied, int x, int y, int w,
                               int h) {
    if (!pixels || !coverage || rowPitch < int64_t(width) * 4) return nullptr;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t(x) + w > width || int64_t(y) + h > height) return nullptr;
    BitmapPtr out = Bitmap::Create(w, h);
    if (!out) return nullptr;
    // Rows are independent; a camera-size picture is split across the cores.
    ParallelFor(0, h, Split::Dynamic(16, int64_t(w) * h > 65536), [&, w](int row) {
        const uint8_t* src = pixels + int64_t(y + row) * rowPitch + int64_t(x) * 4;
        const uint8_t* cov = coverage + size_t(y + row) * size_t(width) + size_t(x);
        uint8_t* dst = out->Row(row);
        for (int col = 0; col < w; ++col, src += 4, dst += 4) {
            const uint32_t a = src[3];
            const uint32_t m = inside ? cov[col] : 255u - cov[col];
            const uint32_t k = m * a;
            if (!Kept(a, m)) continue;  // stays transparent black
            for (int c = 0; c < 3; ++c)
                dst[c] = premultiplied ? uint8_t(std::min<uint32_t>(255, (src[c] * 255u + a / 2) / a)) : src[c];
            dst[3] = uint8_t((k + 127) / 255);
        }
    });
    return out;
}

SelectionSplitBounds FindSelectionSplitBounds(int width, int height, const uint8_t* pixels, int64_t rowPitch,
                                              const uint8_t* coverage) {
    SelectionSplitBounds b;
    if (!pixels || !coverage || width <= 0 || height <= 0 || rowPitch < int64_t(width) * 4) return b;
    int ix0 = width, iy0 = height, ix1 = -1, iy1 = -1;
    int ox0 = width, oy0 = height, ox1 = -1, oy1 = -1;
    // Each row is read from both ends only as far as the first kept pixel of
    // either picture; the rows run across the cores.
    std::tie(ix0, iy0, ox0, oy0, ix1, iy1, ox1, oy1) = ParallelReduce(
        0, height, Split::Dynamic(16, int64_t(width) * height > 65536),
        std::tuple{ix0, iy0, ox0, oy0, ix1, iy1, ox1, oy1}, [&](int row, auto& part) {
        auto& [ix0, iy0, ox0, oy0, ix1, iy1, ox1, oy1] = part;
        const uint8_t* src = pixels + int64_t(row) * rowPitch;
        const uint8_t* cov = coverage + size_t(row) * size_t(width);
        for (int pass = 0; pass < 2; ++pass) {
            const bool in = pass == 0;
            auto kept = [&](int col) {
                const uint32_t m = in ? cov[col] : 255u - cov[col];
                return Kept(src[size_t(col) * 4 + 3], m);
            };
            // A weight of 0 keeps nothing: runs of it are passed over unread.
            const uint8_t none = in ? 0 : 255;
            int first = SkipRun(cov, 0, width, none);
            while (first < width && !kept(first)) first = SkipRun(cov, first + 1, width, none);
            if (first == width) continue;
            int last = SkipRunBack(cov, first, width, none);
            while (!kept(last)) last = SkipRunBack(cov, first, last, none);
            if (in) {
                ix0 = std::min(ix0, first);
                ix1 = std::max(ix1, last);
                iy0 = std::min(iy0, row);
                iy1 = std::max(iy1, row);
            } else {
                ox0 = std::min(ox0, first);
                ox1 = std::max(ox1, last);
                oy0 = std::min(oy0, row);
                oy1 = std::max(oy1, row);
            }
        }
    }, JoinMinMax<4>());
    if (ix1 >= 0) {
        b.foundInside = true;
        b.ix = ix0;
        b.iy = iy0;
        b.iw = ix1 - ix0 + 1;
        b.ih = iy1 - iy0 + 1;
    }
    if (ox1 >= 0) {
        b.foundOutside = true;
        b.ox = ox0;
        b.oy = oy0;
        b.ow = ox1 - ox0 + 1;
        b.oh = oy1 - oy0 + 1;
    }
    return b;
}

bool GetOpaqueBounds(const Bitmap& bitmap, int& x, int& y, int& w, int& h) {
    const int W = bitmap.Width(), H = bitmap.Height();
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    // Each row is scanned from both ends only as far as the first opaque
    // pixel; the rows run across the cores.
    std::tie(x0, y0, x1, y1) = ParallelReduce(
        0, H, Split::Dynamic(16, int64_t(W) * H > 65536), std::tuple{x0, y0, x1, y1},
        [&](int row, auto& part) {
        auto& [x0, y0, x1, y1] = part;
        const uint8_t* p = bitmap.Row(row);
        int first = 0;
        while (first < W && p[size_t(first) * 4 + 3] == 0) ++first;
        if (first == W) return;
        int last = W - 1;
        while (p[size_t(last) * 4 + 3] == 0) --last;
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
        y0 = std::min(y0, row);
        y1 = std::max(y1, row);
    }, JoinMinMax<2>());
    if (x1 < 0) return false;
    x = x0;
    y = y0;
    w = x1 - x0 + 1;
    h = y1 - y0 + 1;
    return true;
}

BitmapPtr CropBitmap(const BitmapPtr& bitmap, int x, int y, int w, int h) {
    if (!bitmap || x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t(x) + w > bitmap->Width() ||
        int64_t(y) + h > bitmap->Height())
        return nullptr;
    if (x == 0 && y == 0 && w == bitmap->Width() && h == bitmap->Height() && bitmap->OwnsPixels()) return bitmap;
    BitmapPtr crop = Bitmap::Create(w, h);
    if (!crop) return nullptr;
    ParallelFor(0, h, Split::Dynamic(16, int64_t(w) * h > 65536), [&](int row) {
        std::memcpy(crop->Row(row), bitmap->Row(y + row) + size_t(x) * 4, size_t(w) * 4);
    });
    return crop;
}

// --- Deselect, Reselect, Inverse ---

namespace {

// In the canvas these commands work only while a paint session is attached;
// without one, the Pose Editor's scene when it is open.
CanvasDocument* SelectionCommandScene(CQuillfenEditorDoc& doc) {
    if (doc.paintSession) return &doc.SceneInUse();
    if (doc.IsPoseEditorOpen()) return &doc.poseScene;
    return nullptr;
}

// A later change of the edge options must not re-commit the last drawn
// shape over the selection these commands made (also makes sure of the mask).
void ResetSelectionToolState(CQuillfenEditorDoc& doc, CanvasDocument& scene) {
    doc.SelectionTool(scene).ForgetPendingShape();
}

}  // namespace

bool SelectionCommands::CanDeselectOrInverse() const {
    return (doc_.paintSession || doc_.IsPoseEditorOpen()) && HasPixelSelection(doc_.SceneInUse());
}

bool SelectionCommands::CanReselect() const {
    if (doc_.paintSession) return doc_.SceneInUse().deselectedMask != nullptr;
    if (doc_.IsPoseEditorOpen()) return doc_.poseScene.deselectedMask != nullptr;
    return false;
}

void SelectionCommands::OnSelectionDeselect() {
    CanvasDocument* scene = SelectionCommandScene(doc_);
    if (!scene) return;
    scene->EnsureSelectionMask();
    if (!scene->selectionMask) return;
    SelectionMask& mask = *scene->selectionMask;
    if (!mask.HasSelection()) return;
    scene->PushSelectionUndo();
    auto copy = std::make_unique<SelectionMask>(mask.Width(), mask.Height(), mask.TileSize());
    copy->Assign(mask);
    scene->deselectedMask = std::move(copy);
    mask.Clear();
    ResetSelectionToolState(doc_, *scene);
    doc_.UpdateAllViews();
}

bool SelectionCommands::CanSelectAll() const { return doc_.paintSession || doc_.IsPoseEditorOpen(); }

// The rectangle marquee dragged from the canvas's first pixel to its last:
// it replaces the selection with the current edge options, is one step of
// the selection's undo, and stays the shape a change of those options
// draws again.
void SelectionCommands::OnSelectionSelectAll() {
    CanvasDocument* scene = SelectionCommandScene(doc_);
    if (!scene) return;
    scene->EnsureSelectionMask();
    if (!scene->selectionMask) return;
    SelectionToolController& c = doc_.SelectionTool(*scene);
    c.WaitForFill();
    if (c.dragging || c.polygonOpen) c.Cancel();
    const int w = scene->selectionMask->Width(), h = scene->selectionMask->Height();
    scene->PushSelectionUndo();
    c.kind = kSelectionToolRectangle;
    c.edgeOptions = SelectionEdgeOptionsFromSettings(GetSelectionToolSettings());
    c.BeginDrag(0, 0, kSelectionReplace);
    c.EndDrag(w - 1, h - 1);
    doc_.UpdateAllViews();
}

void SelectionCommands::OnSelectionReselect() {
    CanvasDocument* scene = SelectionCommandScene(doc_);
    if (!scene || !scene->deselectedMask) return;
    scene->PushSelectionUndo();
    scene->EnsureSelectionMask();
    // A canvas resize drops the copy together with the old mask.
    if (!scene->deselectedMask || !scene->selectionMask) return;
    scene->selectionMask->Assign(*scene->deselectedMask);
    ResetSelectionToolState(doc_, *scene);
    doc_.UpdateAllViews();
}

void SelectionCommands::OnSelectionInverse() {
    CanvasDocument* scene = SelectionCommandScene(doc_);
    if (!scene) return;
    scene->PushSelectionUndo();
    scene->EnsureSelectionMask();
    if (!scene->selectionMask) return;
    // Missing tiles read as the all-selected value, so flipping it and every
    // stored byte inverts the whole canvas.
    scene->selectionMask->Invert();
    ResetSelectionToolState(doc_, *scene);
    doc_.UpdateAllViews();
}

// --- Split Bitmap ---

namespace {

// Puts the object directly below the one with the id, or where that one was
// (layer and stacking number) when it is gone, selects it alone and records it.
void InsertBelow(CQuillfenEditorDoc& doc, CanvasDocument& scene, const std::string& aboveId,
                 const std::string& homeLayerId, int32_t homeZ, CanvasObject object) {
    const CanvasObject* above = scene.FindObject(aboveId);
    Layer* layer = above ? scene.FindLayerOfObject(aboveId) : scene.FindLayer(homeLayerId);
    if (!layer || layer->locked) {
        doc.InsertObject(std::move(object));
        return;
    }
    // Equal stacking numbers keep their order: added last, it sorts right under.
    object.z = above ? above->z : homeZ;
    doc.RecordEdit(
        kUndoObjectAdded,
        [&](UndoStep& step) {
            const std::string id = object.id;
            if (!scene.AddObjectToLayer(*layer, object)) return false;
            scene.selectedIds.clear();
            scene.selectedMaskObjectId.clear();
            scene.primarySelectedId = id;
            scene.selectedIds.push_back(id);
            step.layerId = layer->id;
            step.objectId = id;
            if (const CanvasObject* added = scene.FindObject(id)) step.objectA = *added;
            return true;
        },
        {.selection = StoredSelection::ActiveAndPrimary});
}

}  // namespace

bool SelectionCommands::CanSplitBitmap() const {
    const DocumentEditSession* paintSession = doc_.paintSession;
    if (!paintSession || !paintSession->IsActive() || paintSession->EditsMask()) return false;
    const CanvasDocument& scene = doc_.SceneInUse();
    if (!HasPixelSelection(scene)) return false;
    const std::string id = paintSession->PaintedObjectId();
    const CanvasObject* o = id.empty() ? nullptr : scene.FindObject(id);
    return o && o->kind == kObjectBitmap;
}

namespace {

// The two pictures of a split, made on a worker from the painted layer and
// the selection as the command found them.
struct SplitPictures {
    SelectionSplitBounds bounds;
    BitmapPtr inside, outside;
    bool ok = false;
};

void MakeSplitPictures(const DocumentEditSession::WorkingSurface& surface, const SelectionMask& selection,
                       const CancelFlag& cancel, SplitPictures& out) {
    const int W = surface.width, H = surface.height;
    // Left unset here: the read writes every byte of it.
    std::unique_ptr<uint8_t[]> coverage = std::make_unique_for_overwrite<uint8_t[]>(size_t(W) * size_t(H));
    selection.ReadRect(0, 0, W, H, coverage.get());
    if (cancel.Cancelled()) return;
    // The two pictures' bounds are found first, so that each is made at its
    // own size only.
    const SelectionSplitBounds b = FindSelectionSplitBounds(W, H, surface.pixels, surface.stride, coverage.get());
    out.bounds = b;
    if (!b.foundInside && !b.foundOutside) {
        out.ok = true;
        return;
    }
    if (b.foundInside) {
        if (cancel.Cancelled()) return;
        out.inside = ExtractSelectionRect(W, H, surface.pixels, surface.stride, coverage.get(), true,
                                          surface.premultiplied, b.ix, b.iy, b.iw, b.ih);
        if (!out.inside) return;
    }
    if (b.foundOutside) {
        if (cancel.Cancelled()) return;
        out.outside = ExtractSelectionRect(W, H, surface.pixels, surface.stride, coverage.get(), false,
                                           surface.premultiplied, b.ox, b.oy, b.ow, b.oh);
        if (!out.outside) return;
    }
    out.ok = true;
}

}  // namespace

void SelectionCommands::OnSelectionSplitBitmap() {
    DocumentEditSession* session = doc_.paintSession;
    if (!session || !session->IsActive() || session->EditsMask()) return;
    CanvasDocument& scene = doc_.SceneInUse();
    if (!HasPixelSelection(scene)) return;
    const std::string objectId = session->PaintedObjectId();
    const CanvasObject* object = objectId.empty() ? nullptr : scene.FindObject(objectId);
    if (!object || object->kind != kObjectBitmap) return;

    session->StrokeEnd();
    DocumentEditSession::WorkingSurface surface;
    if (!session->GetWorkingSurface(surface) || !surface.pixels || surface.width <= 0 || surface.height <= 0 ||
        !BitmapSizeAllowed(surface.width, surface.height))
        return;
    DocumentJobs::Of(doc_).SplitBitmap(surface, objectId, scene);
}

// --- The split's job and its finish (DocumentJobs) ---

void DocumentJobs::SplitBitmap(const DocumentEditSession::WorkingSurface& surface, const std::string& objectId,
                               CanvasDocument& scene) {
    // The pictures are made on a worker from the session's layer and the
    // selection, which stay as they are meanwhile: whatever could change them
    // (a command, a tool change, a key, a press on the canvas, the session
    // ending) first completes the jobs under the selection prefix, as for
    // the magic wand's fill. The edit is recorded when the pictures land.
    auto pictures = std::make_shared<SplitPictures>();
    const SelectionMask* selection = scene.selectionMask.get();
    BackgroundWork::Get().Submit(
        DocumentJobs::SplitBitmapJobKey(), [pictures, surface, selection](const CancelFlag& cancel) {
            MakeSplitPictures(surface, *selection, cancel, *pictures);
        },
        [this, pictures, objectId](JobOutcome outcome) {
            if (outcome != JobOutcome::Current || !pictures->ok) return;
            FinishSplitBitmap(objectId, pictures->bounds, std::move(pictures->inside), std::move(pictures->outside));
        },
        "Splitting the bitmap…", JobCurrency::While([this, surface, objectId, &scene] {
            // The session must still paint the object the pictures were made from.
            DocumentEditSession* now = doc_.paintSession;
            DocumentEditSession::WorkingSurface shown;
            return now != nullptr && now->IsActive() && !now->EditsMask() && now->PaintedObjectId() == objectId &&
                   &doc_.SceneInUse() == &scene && now->GetWorkingSurface(shown) && shown.pixels == surface.pixels &&
                   shown.width == surface.width && shown.height == surface.height;
        }));
}

void DocumentJobs::FinishSplitBitmap(const std::string& objectId, const SelectionSplitBounds& bounds,
                                     BitmapPtr insidePicture, BitmapPtr outsidePicture) {
    DocumentEditSession* session = doc_.paintSession;
    CanvasDocument& scene = doc_.SceneInUse();
    const CanvasObject* object = scene.FindObject(objectId);
    if (!session || !object) return;
    const float opacity = object->opacity;
    const std::string name = object->name;
    // The rest keeps the object's look (filters, blend mode, opacity, clip,
    // Photo-Bash) and its place, so that the split changes nothing on the canvas.
    CanvasObject look = *object;
    look.parts.clear();
    look.bones.clear();
    look.partPoses.clear();
    look.hasPose = false;
    look.hasPosableScene = false;
    look.posableScene = PosableScene{};
    look.ClearMask();
    look.caches = ObjectRenderCaches{};
    const int32_t homeZ = object->z;
    std::string homeLayerId;
    if (const Layer* home = scene.FindLayerOfObject(objectId)) homeLayerId = home->id;

    // Their PNG bytes are made on a worker, and whatever writes them waits.
    const bool hasInside = bounds.foundInside, hasOutside = bounds.foundOutside;
    if (!hasInside && !hasOutside) return;
    const int ix = bounds.ix, iy = bounds.iy, iw = bounds.iw, ih = bounds.ih;
    const int ox = bounds.ox, oy = bounds.oy, ow = bounds.ow, oh = bounds.oh;
    EncodedBytes insidePng, outsidePng;
    if (hasInside) insidePng = EncodedBytes::Later(std::move(insidePicture), SaveImageToPngBytes);
    if (hasOutside) outsidePng = EncodedBytes::Later(std::move(outsidePicture), SaveImageToPngBytes);
    if ((hasInside && insidePng.empty()) || (hasOutside && outsidePng.empty())) return;
    // Nothing has changed up to here; from now on every step runs. The views
    // catch up once, at the end: between the steps they would start a paint
    // session on a half-split object only to end it again.
    CQuillfenEditorDoc::ViewUpdateHold hold(doc_);
    session->RestoreHiddenLayers();
    if (hasInside) {
        ObjectTransform t;
        t.x = float(ix);
        t.y = float(iy);
        t.width = float(std::max(iw, 1));
        t.height = float(std::max(ih, 1));
        t.rotation = 0;
        t.opacity = opacity;
        doc_.ReplaceObjectBitmap(objectId, std::move(insidePng), float(iw), float(ih), t, false, {});
    } else if (Layer* layer = scene.FindLayerOfObject(objectId)) {
        // The selection covers none of the object's pixels: it goes away, and
        // its removal is recorded so that Undo brings it back.
        doc_.RecordEdit(
            kUndoObjectDeleted,
            [&](UndoStep& step) {
                step.layerId = layer->id;
                step.objectId = objectId;
                step.objectA = *scene.FindObject(objectId);
                scene.DeleteObject(objectId);
            },
            {.recordOnly = true});  // the whole split is flagged and shown once, below
    }

    if (hasOutside) {
        CanvasObject cut = std::move(look);
        cut.id = doc_.MakeUniqueObjectId();
        cut.name = name + " (cut)";
        cut.kind = kObjectBitmap;
        cut.x = float(ox);
        cut.y = float(oy);
        cut.width = float(std::max(ow, 1));
        cut.height = float(std::max(oh, 1));
        cut.rotation = 0;
        cut.opacity = opacity;
        cut.warp = Quad{};
        ImagePart part;
        part.id = "image_1";
        part.name = cut.name;
        part.source = cut.name;
        part.encoded = std::move(outsidePng);
        part.decoded = part.encoded.WaitPicture();  // drawn as it is, never decoded from its bytes
        part.decodeTried = part.decoded != nullptr;
        part.pixelWidth = part.displayWidth = float(ow);
        part.pixelHeight = part.displayHeight = float(oh);
        part.offsetX = part.offsetY = 0;
        part.opacity = 1.0f;
        part.visible = true;
        part.z = 0;
        cut.parts.push_back(std::move(part));
        InsertBelow(doc_, scene, objectId, homeLayerId, homeZ, std::move(cut));
    }

    doc_.SetActiveTool(kToolMove);
    doc_.SetModifiedFlag(true);
    doc_.UpdateAllViews();
}
