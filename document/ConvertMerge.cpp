// Modify > Convert to Bitmap: one posable object or light cone becomes a
// bitmap object in place (its base image baked into one image part), or
// several objects are merged into one new bitmap object. One undo step each.
#include "document/ConvertMerge.h"

#include "document/CQuillfenEditorDoc.h"

#include "document/ClipboardFormats.h"
#include "document/DocumentJobs.h"
#include "platform/BackgroundWork.h"
#include "platform/Prompts.h"
#include "document/SelectionToolController.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// A pixel side from a float size: halves away from zero, at least 1 (NaN 1).
int WholeSide(float v) {
    const float r = std::round(v);
    if (!(r >= 1)) return 1;
    return r < float(kMaxBitmapSide) ? int(r) : kMaxBitmapSide + 1;  // too large: refused by Bitmap::Create
}

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

ImagePart SinglePart(const std::string& name, EncodedBytes png, int w, int h) {
    ImagePart part;
    part.id = "image_1";
    part.name = name;
    part.source = name;
    part.encoded = std::move(png);
    // Drawn from the picture the bytes are made from, never decoded again.
    part.decoded = part.encoded.WaitPicture();
    part.decodeTried = part.decoded != nullptr;
    part.pixelWidth = part.displayWidth = float(w);
    part.pixelHeight = part.displayHeight = float(h);
    return part;
}

const char* const kDiscardNote = "Type-specific data (bones, light parameters, posable skeleton) will be discarded.";

}  // namespace

bool ConvertMergeCommands::CanConvertToBitmap() const {
    const CanvasDocument& scene = doc_.SceneInUse();
    const size_t n = scene.selectedIds.size();
    if (n == 0) return false;
    if (n == 1) {
        const CanvasObject* o = scene.FindObject(scene.primarySelectedId);
        return o && o->kind != kObjectBitmap && !o->locked;
    }
    int usable = 0;
    for (const std::string& id : scene.selectedIds)
        if (const CanvasObject* o = scene.FindObject(id); o && o->visible && !o->locked) ++usable;
    return usable >= 2;
}

void ConvertMergeCommands::OnModifyConvertToBitmap() {
    CanvasDocument& scene = doc_.SceneInUse();
    const size_t n = scene.selectedIds.size();
    if (n == 0) return;
    Prompts* prompts = doc_.GetPrompts();
    if (n == 1) {
        const CanvasObject* o = scene.FindObject(scene.primarySelectedId);
        if (!o || o->kind == kObjectBitmap || o->locked) return;
        const std::string text = "Convert \"" + o->name + "\" to Bitmap?\n\n" + kDiscardNote;
        const std::string id = o->id;
        if (prompts && prompts->AskYesNo(text, PromptIcon::Exclamation)) ConvertObjectForEffect(id);
        return;
    }
    const std::string text = "Merge " + std::to_string(n) +
                             " selected objects into a single Bitmap?\n\nThe originals will be removed. " +
                             kDiscardNote;
    if (prompts && prompts->AskYesNo(text, PromptIcon::Exclamation)) {
        // What is painted on one of them goes into the merge.
        if (!doc_.CommitPaintSession()) return;
        const std::vector<std::string> ids = scene.selectedIds;
        MergeObjectsToBitmap(ids);
    }
}

bool ConvertMergeCommands::ConvertObjectForEffect(const std::string& objectId) {
    if (objectId.empty()) return false;
    CanvasObject* object = doc_.mainScene.FindObject(objectId);
    if (!object) return false;
    if (object->kind == kObjectBitmap) return true;

    BitmapPtr base = object->kind == kObjectLightCone ? object->GetLightConeBitmap() : object->ComposeBitmap();
    if (!base) return false;
    const int W = WholeSide(object->width), H = WholeSide(object->height);
    // The base image is rendered at this very size: it is the picture as it
    // is (render caches are never written in place), else what overlaps is
    // copied. The PNG bytes are made on a worker; whatever writes them waits.
    BitmapPtr baked = base;
    if (base->Width() != W || base->Height() != H || !base->OwnsPixels()) {
        baked = Bitmap::Create(W, H);
        if (!baked) return false;
        const int cw = std::min(W, base->Width()), ch = std::min(H, base->Height());
        ParallelFor(0, ch, Split::Dynamic(16, int64_t(cw) * ch > 65536), [&](int y) {
            std::memcpy(baked->Row(y), base->Row(y), size_t(cw) * 4);
        });
    }
    EncodedBytes png = EncodedBytes::Later(std::move(baked), SaveImageToPngBytes);
    if (png.empty()) return false;

    doc_.RecordEdit(
        kUndoWholeObject,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.objectA = *object;

            object->kind = kObjectBitmap;
            object->parts.clear();
            object->parts.push_back(SinglePart(object->name, std::move(png), W, H));
            object->bones.clear();
            object->hasPosableScene = false;
            object->posableScene = PosableScene{};
            object->hasPose = false;
            object->partPoses.clear();
            object->lightCone = LightConeParams{};
            object->width = float(W);
            object->height = float(H);
            object->rotation = 0;
            object->x = std::round(object->x);
            object->y = std::round(object->y);
            object->ClearMask();
            object->InvalidateCaches();
            step.objectB = *object;
        },
        {.mainScene = true});
    return true;
}

namespace {

// What the merge draws, handed to its worker: copies of the objects (their
// bitmaps shared, never written in place) and the merged picture's place.
struct MergeDrawing {
    std::vector<CanvasObject> objects;  // bottom to top
    float minX = 0, minY = 0;
    int W = 0, H = 0;
    BitmapPtr picture;
    std::string failure;  // the message when the picture could not be made
};

// Draws the merged picture into drawing.picture, or says why it cannot in
// drawing.failure. Reads and writes the copies only (composing one fills
// its own caches), so it runs on a worker.
void DrawMerged(MergeDrawing& drawing, const CancelFlag& cancel) {
    const int W = drawing.W, H = drawing.H;
    BitmapPtr canvas = Bitmap::Create(W, H);
    if (!canvas) {
        drawing.failure = "Not enough memory to merge the objects.";
        return;
    }
    const RasterTarget target = RasterTarget::Of(*canvas);
    std::vector<BitmapPtr> images;
    bool unscaled = true;
    for (CanvasObject& o : drawing.objects) {
        if (cancel.Cancelled()) return;
        // The drawing below leaves out an object whose image cannot be made.
        BitmapPtr image = o.ComposeBitmap();
        if (!image) {
            drawing.failure = "Could not merge the objects: \"" + (o.name.empty() ? o.id : o.name) +
                              "\" could not be rendered.";
            return;
        }
        unscaled = unscaled && o.rotation == 0 && float(image->Width()) == o.width &&
                   float(image->Height()) == o.height;
        images.push_back(std::move(image));
    }
    // Unrotated pictures at their own size map each canvas row on its own
    // (the shifts are whole-number exact in double), so bands of rows are
    // drawn at once, every object in order within a band: the same pixels as
    // one pass over the whole canvas, with the cores kept busy even when
    // some are taken by other work. Anything else is drawn in one pass.
    constexpr int kBandRows = 64;
    const int bands = unscaled ? (H + kBandRows - 1) / kBandRows : 1;
    const double minX = drawing.minX, minY = drawing.minY;
    ParallelFor(0, bands, Split::Dynamic(1, bands > 1 && int64_t(W) * H > 65536), [&](int band) {
        if (cancel.Cancelled()) return;
        const int y0 = bands > 1 ? band * kBandRows : 0;
        RasterTarget part = target;
        part.pixels += int64_t(y0) * target.stride;
        part.height = bands > 1 ? std::min(kBandRows, H - y0) : H;
        for (size_t i = 0; i < drawing.objects.size(); ++i)
            DrawImageTransformed(part, drawing.objects[i], *images[i], -minX, -minY - y0, Interpolation::Bicubic);
    });
    if (cancel.Cancelled()) return;
    drawing.picture = std::move(canvas);
}

}  // namespace

bool ConvertMergeCommands::MergeObjectsToBitmap(const std::vector<std::string>& ids) {
    if (ids.size() < 2) return false;
    CanvasDocument& scene = doc_.SceneInUse();

    std::vector<UndoObjectEntry> removed;
    std::string targetLayerId;
    for (Layer& layer : scene.layers) {
        if (layer.locked) continue;
        std::vector<size_t> order(layer.objects.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return layer.objects[a].z < layer.objects[b].z; });
        for (size_t i : order) {
            CanvasObject& o = layer.objects[i];
            if (!Contains(ids, o.id) || !o.visible || o.locked) continue;
            removed.push_back({layer.id, o});
            targetLayerId = layer.id;
        }
    }
    if (removed.size() < 2 || targetLayerId.empty()) return false;

    SceneRect first = GetRotatedBounds(removed.front().object);
    float minX = first.x, minY = first.y, maxX = first.x + first.width, maxY = first.y + first.height;
    for (const UndoObjectEntry& e : removed) {
        const SceneRect r = GetRotatedBounds(e.object);
        minX = std::min(minX, r.x);
        minY = std::min(minY, r.y);
        maxX = std::max(maxX, r.x + r.width);
        maxY = std::max(maxY, r.y + r.height);
    }
    // A merge that cannot make the whole picture says so and changes nothing.
    auto fail = [this](const std::string& text) {
        if (Prompts* prompts = doc_.GetPrompts()) prompts->Fail(text);
        return false;
    };
    const float spanX = std::ceil(maxX - minX), spanY = std::ceil(maxY - minY);
    if (!(spanX < float(kMaxBitmapSide) + 1) || !(spanY < float(kMaxBitmapSide) + 1))
        return fail("The merged bitmap would be too large.");
    const int W = std::max(1, int(spanX)), H = std::max(1, int(spanY));
    if (!BitmapSizeAllowed(W, H)) return fail("The merged bitmap would be too large.");

    return DocumentJobs::Of(doc_).Merge(std::move(removed), targetLayerId, scene, minX, minY, W, H);
}

// --- The merge's job and its finish (DocumentJobs) ---

bool DocumentJobs::Merge(std::vector<UndoObjectEntry> removed, const std::string& targetLayerId,
                         CanvasDocument& scene, float minX, float minY, int W, int H) {
    // The picture is drawn on a worker: composing and drawing two photos at
    // full size is far more than the interface thread may spend between two
    // events. The objects stay as they are meanwhile: commands, key presses,
    // presses on the canvas and Save first complete the jobs under the
    // selection prefix. The edit is recorded when the picture lands, from
    // the scene as it is then.
    auto drawing = std::make_shared<MergeDrawing>();
    for (const UndoObjectEntry& e : removed) drawing->objects.push_back(e.object);
    drawing->minX = minX;
    drawing->minY = minY;
    drawing->W = W;
    drawing->H = H;
    auto recorded = std::make_shared<bool>(false);
    auto merged = std::make_shared<std::vector<UndoObjectEntry>>(std::move(removed));
    // The picture shows the objects only while none of them changed (every
    // edit gives an object a new revision) nor moved to another layer.
    JobCurrency unchanged = JobCurrency::While([this, &scene, merged] {
        if (&doc_.SceneInUse() != &scene) return false;
        for (const UndoObjectEntry& e : *merged) {
            const Layer* home = scene.FindLayerOfObject(e.object.id);
            const CanvasObject* now = scene.FindObject(e.object.id);
            if (!home || home->id != e.layerId || !now || now->revision != e.object.revision) return false;
        }
        return true;
    });
    BackgroundWork& work = BackgroundWork::Get();
    const bool inlineRun = work.RunsInline();
    work.Submit(
        DocumentJobs::MergeJobKey(), [drawing](const CancelFlag& cancel) { DrawMerged(*drawing, cancel); },
        [this, drawing, recorded, merged, targetLayerId](JobOutcome outcome) {
            drawing->objects.clear();  // their composed images go with them
            if (outcome != JobOutcome::Current) return;
            if (!drawing->picture) {
                if (Prompts* prompts = doc_.GetPrompts(); prompts && !drawing->failure.empty())
                    prompts->Fail(drawing->failure);
                return;
            }
            *recorded = RecordMerge(std::move(drawing->picture), std::move(*merged), targetLayerId, drawing->minX,
                                    drawing->minY);
        },
        "Merging the objects…", std::move(unchanged));
    return inlineRun ? *recorded : true;
}

bool DocumentJobs::RecordMerge(BitmapPtr picture, std::vector<UndoObjectEntry> removed,
                               const std::string& targetLayerId, float minX, float minY) {
    CanvasDocument& scene = doc_.SceneInUse();
    const int W = picture->Width(), H = picture->Height();
    EncodedBytes png = EncodedBytes::Later(std::move(picture), SaveImageToPngBytes);
    if (png.empty()) {
        if (Prompts* prompts = doc_.GetPrompts()) prompts->Fail("Could not encode the merged bitmap.");
        return false;
    }

    auto isMerged = [&](const CanvasObject& o) {
        return std::any_of(removed.begin(), removed.end(),
                           [&](const UndoObjectEntry& e) { return e.object.id == o.id; });
    };
    CanvasObject fresh;
    fresh.id = doc_.MakeUniqueObjectId();
    fresh.name = removed.back().object.name;
    fresh.kind = kObjectBitmap;
    fresh.x = std::round(minX);
    fresh.y = std::round(minY);
    fresh.width = float(W);
    fresh.height = float(H);
    int32_t topZ = 0;
    bool any = false;
    if (Layer* layer = scene.FindLayer(targetLayerId))
        for (const CanvasObject& o : layer->objects)
            if (!isMerged(o)) {
                topZ = any ? std::max(topZ, o.z) : o.z;
                any = true;
            }
    fresh.z = any ? topZ + 1 : 1;
    fresh.parts.push_back(SinglePart(fresh.name, std::move(png), W, H));

    return doc_.RecordEdit(kUndoObjectsMerged, [&](UndoStep& step) {
        for (const UndoObjectEntry& e : removed) scene.DeleteObject(e.object.id);
        Layer* layer = scene.FindLayer(targetLayerId);
        if (scene.FindObject(fresh.id) || !layer) {
            for (const UndoObjectEntry& e : removed)
                if (Layer* home = scene.FindLayer(e.layerId)) scene.AddObjectToLayer(*home, e.object);
            return false;
        }
        layer->objects.push_back(fresh);
        layer->NormalizeZ();

        scene.primarySelectedId.clear();
        scene.selectedIds.clear();
        scene.selectedMaskObjectId.clear();
        scene.selectedIds.push_back(fresh.id);
        scene.primarySelectedId = fresh.id;

        step.layerId = targetLayerId;
        step.objectId = fresh.id;
        if (const CanvasObject* added = scene.FindObject(fresh.id)) step.objectA = *added;
        step.objectEntries = std::move(removed);
        return true;
    });
}
