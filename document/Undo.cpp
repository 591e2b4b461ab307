#include "document/Undo.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/LiveRecordEdits.h"
#include "scene/BoneList.h"
#include "platform/BackgroundWork.h"
#include "platform/Prompts.h"
#include "platform/WorkThreads.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <new>
#include <utility>
#include <variant>

namespace {

// Sets a flag for the duration of a scope, also when the scope is left by an exception.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

bool FloatEq(float a, float b) { return a == b; }  // false whenever either is NaN

void AddObjectsToLayers(CanvasDocument& scene, const std::vector<UndoObjectEntry>& entries) {
    for (const UndoObjectEntry& e : entries) {
        Layer target;
        target.id = e.layerId;
        scene.AddObjectToLayer(target, e.object);
    }
}

void DeleteEntryObjects(CanvasDocument& scene, const std::vector<UndoObjectEntry>& entries) {
    for (const UndoObjectEntry& e : entries) scene.DeleteObject(e.object.id);
}

// Moves the object so that it ends at finalIndex (from the top) of the layer.
// The scene's move counts the index before the object is taken out of its own
// layer, so a move further down the same layer asks for one place more.
void MoveObjectToFinalIndex(CanvasDocument& scene, const std::string& id, const std::string& layerId,
                            int32_t finalIndex) {
    int32_t index = finalIndex;
    if (const Layer* layer = scene.FindLayer(layerId)) {
        const int32_t current = layer->IndexOfObject(id);
        if (current >= 0 && current < finalIndex) index = finalIndex + 1;
    }
    scene.MoveObjectToLayer(id, layerId, index);
}

bool AddObjectToLayerId(CanvasDocument& scene, const std::string& layerId, const CanvasObject& object) {
    Layer target;
    target.id = layerId;
    return scene.AddObjectToLayer(target, object);
}

// Heap bytes of strings and lists; a string within its inline buffer has none.
size_t HeapBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }
template <class T>
size_t ListBytes(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}
size_t HeapBytes(const std::vector<std::string>& v) {
    size_t n = ListBytes(v);
    for (const std::string& s : v) n += HeapBytes(s);
    return n;
}

size_t HeapBytes(const EffectInstance& e) {
    return std::visit(
        [](const auto& record) -> size_t {
            if constexpr (requires { record.points; })
                return ListBytes(record.points);
            else
                return 0;
        },
        e.params.value);
}
size_t HeapBytes(const std::vector<EffectInstance>& v) {
    size_t n = ListBytes(v);
    for (const EffectInstance& e : v) n += HeapBytes(e);
    return n;
}

size_t HeapBytes(const Bone& b) { return HeapBytes(b.id) + HeapBytes(b.name) + HeapBytes(b.parentId); }
size_t HeapBytes(const std::vector<Bone>& v) {
    size_t n = ListBytes(v);
    for (const Bone& b : v) n += HeapBytes(b);
    return n;
}

size_t HeapBytes(const std::vector<JointLink>& v) {
    size_t n = ListBytes(v);
    for (const JointLink& l : v) {
        n += HeapBytes(l.id) + HeapBytes(l.name) + ListBytes(l.ends);
        for (const JointLinkEnd& e : l.ends) n += HeapBytes(e.objectId) + HeapBytes(e.boneId);
    }
    return n;
}

size_t HeapBytes(const ImagePart& p) {
    return HeapBytes(p.id) + HeapBytes(p.name) + HeapBytes(p.source) + p.encoded.capacity();
}

size_t HeapBytes(const CanvasObject& o) {
    size_t n = HeapBytes(o.id) + HeapBytes(o.name) + ListBytes(o.parts) + o.maskPixels.capacity();
    for (const ImagePart& p : o.parts) n += HeapBytes(p);
    n += HeapBytes(o.bones) + HeapBytes(o.effects) + ListBytes(o.partPoses);
    for (const PartPose& pose : o.partPoses) n += HeapBytes(pose.objectId);
    n += ListBytes(o.posableScene.parts) + HeapBytes(o.posableScene.links);
    for (const PosablePart& part : o.posableScene.parts) {
        n += HeapBytes(part.id) + HeapBytes(part.name) + HeapBytes(part.bones) + ListBytes(part.parts);
        for (const ImagePartRecord& r : part.parts)
            n += HeapBytes(r.id) + HeapBytes(r.name) + HeapBytes(r.source) + r.encoded.capacity();
    }
    return n;
}

size_t HeapBytes(const std::vector<UndoObjectEntry>& v) {
    size_t n = ListBytes(v);
    for (const UndoObjectEntry& e : v) n += HeapBytes(e.layerId) + HeapBytes(e.object);
    return n;
}

// Pictures this large and up are not kept against a change of their file
// while the file still gives their bytes (see PictureOfBytesInFile).
constexpr size_t kPictureKeptAgainstChange = size_t(64) << 20;

// The picture of bytes that are only in a file (a project opened or saved,
// an imported image): the step keeps it, as it keeps bytes held in memory.
// Should another program change the file, a step put back still has its
// picture to draw and to save; nothing else may hold it by then (an undone
// import, the old picture of a painted object). A large picture the file
// still gives is let go of, as that of bytes held in memory is: a camera's
// photo is not held twice after a stroke, and undoing decodes it again, as
// a project's pictures are decoded when it opens (a file changed in place
// meanwhile then leaves it unreadable, as it does a picture never decoded).
BitmapPtr PictureOfBytesInFile(const EncodedBytes& encoded) {
    if (!encoded.InSource()) return nullptr;
    BitmapPtr picture = encoded.WaitPicture();
    if (picture && encoded.Readable() &&
        size_t(picture->Height()) * size_t(std::max(picture->Stride(), 0)) >= kPictureKeptAgainstChange)
        return nullptr;
    return picture;
}

void KeepPicture(ImagePart& p, BitmapPtr picture) {
    if (!picture) return;
    p.decoded = std::move(picture);
    p.decodeTried = true;
    p.decodeError = DecodeError::kNone;
}

void DropObjectCaches(CanvasObject& o) {
    for (ImagePart& p : o.parts) {
        BitmapPtr picture = PictureOfBytesInFile(p.encoded);
        p.InvalidateDecoded();
        KeepPicture(p, std::move(picture));
    }
    for (PosablePart& part : o.posableScene.parts)
        for (ImagePartRecord& r : part.parts) r.decoded = PictureOfBytesInFile(r.encoded);
    o.caches = ObjectRenderCaches{};
}

// The same for a copy stored while its bytes were held in memory, whose
// bytes a save has since left in its file.
void KeepPicturesOfBytesInFile(CanvasObject& o) {
    for (ImagePart& p : o.parts)
        if (!p.decoded) KeepPicture(p, PictureOfBytesInFile(p.encoded));
    for (PosablePart& part : o.posableScene.parts)
        for (ImagePartRecord& r : part.parts)
            if (!r.decoded) r.decoded = PictureOfBytesInFile(r.encoded);
}

}  // namespace

size_t UndoStepBytes(const UndoStep& s) {
    size_t n = sizeof(UndoStep);
    n += HeapBytes(s.layerId) + HeapBytes(s.objectId);
    n += HeapBytes(s.layerCopy.id) + HeapBytes(s.layerCopy.name) + ListBytes(s.layerCopy.objects);
    for (const CanvasObject& o : s.layerCopy.objects) n += HeapBytes(o);
    n += HeapBytes(s.objectA) + HeapBytes(s.objectB);
    n += HeapBytes(s.objectEntries);
    n += ListBytes(s.transformEntries);
    for (const UndoTransformEntry& e : s.transformEntries) n += HeapBytes(e.objectId);
    n += HeapBytes(s.bonesBefore) + HeapBytes(s.bonesAfter);
    n += HeapBytes(s.linksBefore) + HeapBytes(s.linksAfter);
    n += HeapBytes(s.targetLayerBefore) + HeapBytes(s.targetLayerAfter);
    n += HeapBytes(s.effectsBefore) + HeapBytes(s.effectsAfter);
    n += HeapBytes(s.activeLayerBefore) + HeapBytes(s.activeLayerAfter);
    n += HeapBytes(s.primaryBefore) + HeapBytes(s.primaryAfter);
    n += HeapBytes(s.selectionBefore) + HeapBytes(s.selectionAfter);
    return n;
}

size_t DefaultHistoryBudget() {
    constexpr size_t kCeiling = size_t(2) << 30;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return kCeiling;
    return std::min(kCeiling, size_t(pages) / 4 * size_t(pageSize));
}

void DropStepCaches(UndoStep& s) {
    for (CanvasObject& o : s.layerCopy.objects) DropObjectCaches(o);
    DropObjectCaches(s.objectA);
    DropObjectCaches(s.objectB);
    for (UndoObjectEntry& e : s.objectEntries) DropObjectCaches(e.object);
}

void KeepStepPicturesOfBytesInFile(UndoStep& s) {
    for (CanvasObject& o : s.layerCopy.objects) KeepPicturesOfBytesInFile(o);
    KeepPicturesOfBytesInFile(s.objectA);
    KeepPicturesOfBytesInFile(s.objectB);
    for (UndoObjectEntry& e : s.objectEntries) KeepPicturesOfBytesInFile(e.object);
}

namespace {

bool ImagePartsEqual(const std::vector<ImagePart>& a, const std::vector<ImagePart>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ImagePart& p, const ImagePart& q) {
        return p.id == q.id && p.name == q.name && p.source == q.source && p.pixelWidth == q.pixelWidth &&
               p.pixelHeight == q.pixelHeight && p.offsetX == q.offsetX && p.offsetY == q.offsetY &&
               p.displayWidth == q.displayWidth && p.displayHeight == q.displayHeight && p.opacity == q.opacity &&
               p.visible == q.visible && p.z == q.z && p.encoded.KnownEqual(q.encoded);
    });
}

}  // namespace

bool PosableScenesEqual(const PosableScene& a, const PosableScene& b) {
    const auto records = [](const ImagePartRecord& p, const ImagePartRecord& q) {
        return p.id == q.id && p.name == q.name && p.source == q.source && p.pixelWidth == q.pixelWidth &&
               p.pixelHeight == q.pixelHeight && p.offsetX == q.offsetX && p.offsetY == q.offsetY &&
               p.displayWidth == q.displayWidth && p.displayHeight == q.displayHeight && p.opacity == q.opacity &&
               p.visible == q.visible && p.z == q.z && p.encoded.KnownEqual(q.encoded);
    };
    const auto parts = [&](const PosablePart& p, const PosablePart& q) {
        return p.id == q.id && p.name == q.name && p.x == q.x && p.y == q.y && p.width == q.width &&
               p.height == q.height && p.rotation == q.rotation && p.opacity == q.opacity && p.visible == q.visible &&
               p.locked == q.locked && p.z == q.z && BoneListsEqual(p.bones, q.bones) &&
               std::equal(p.parts.begin(), p.parts.end(), q.parts.begin(), q.parts.end(), records);
    };
    const auto links = [](const JointLink& p, const JointLink& q) {
        return p.id == q.id && p.name == q.name &&
               std::equal(p.ends.begin(), p.ends.end(), q.ends.begin(), q.ends.end(),
                          [](const JointLinkEnd& e, const JointLinkEnd& f) {
                              return e.objectId == f.objectId && e.boneId == f.boneId && e.end == f.end;
                          });
    };
    return a.width == b.width && a.height == b.height && a.colour == b.colour && a.usePartialIK == b.usePartialIK &&
           std::equal(a.parts.begin(), a.parts.end(), b.parts.begin(), b.parts.end(), parts) &&
           std::equal(a.links.begin(), a.links.end(), b.links.begin(), b.links.end(), links);
}

void ShareUnchangedParts(UndoStep& s) {
    if (s.kind != kUndoWholeObject) return;
    CanvasObject& a = s.objectA;
    CanvasObject& b = s.objectB;
    if (!s.partsShared && ImagePartsEqual(a.parts, b.parts)) {
        s.partsShared = true;
        std::vector<ImagePart>().swap(a.parts);
        std::vector<ImagePart>().swap(b.parts);
    }
    if (!s.posableShared && PosableScenesEqual(a.posableScene, b.posableScene)) {
        s.posableShared = true;
        a.posableScene = PosableScene{};
        b.posableScene = PosableScene{};
    }
    if (!s.maskShared && a.maskPixels == b.maskPixels) {
        s.maskShared = true;
        a.maskPixels.clear();
        b.maskPixels.clear();
    }
}

bool TransformsEqual(const ObjectTransform& a, const ObjectTransform& b) {
    return FloatEq(a.x, b.x) && FloatEq(a.y, b.y) && FloatEq(a.width, b.width) && FloatEq(a.height, b.height) &&
           FloatEq(a.rotation, b.rotation) && FloatEq(a.opacity, b.opacity);
}

bool PhotoBashEqual(const PhotoBashParams& a, const PhotoBashParams& b) {
    return FloatEq(a.bgRadius, b.bgRadius) && FloatEq(a.fgRadius, b.fgRadius) && FloatEq(a.mix, b.mix);
}

namespace {

bool BonesEqual(const Bone& a, const Bone& b) {
    return a.id == b.id && a.name == b.name && a.hasParent == b.hasParent && a.parentId == b.parentId &&
           a.parentEnd == b.parentEnd && FloatEq(a.headX, b.headX) && FloatEq(a.headY, b.headY) &&
           FloatEq(a.tailX, b.tailX) && FloatEq(a.tailY, b.tailY) && a.stretchable == b.stretchable &&
           FloatEq(a.width, b.width) && FloatEq(a.headCapLength, b.headCapLength) &&
           FloatEq(a.tailCapLength, b.tailCapLength) && FloatEq(a.headShift, b.headShift) &&
           FloatEq(a.tailShift, b.tailShift) && FloatEq(a.headOffset, b.headOffset) &&
           FloatEq(a.tailOffset, b.tailOffset) && FloatEq(a.headCapWidth, b.headCapWidth) &&
           FloatEq(a.tailCapWidth, b.tailCapWidth) && a.roundHeadCap == b.roundHeadCap &&
           a.roundTailCap == b.roundTailCap && FloatEq(a.feather, b.feather) && a.wholeImage == b.wholeImage;
}

}  // namespace

bool BoneListsEqual(const std::vector<Bone>& a, const std::vector<Bone>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!BonesEqual(a[i], b[i])) return false;
    return true;
}

void RestoreSelection(CanvasDocument& scene, const std::string& activeLayerId, const std::vector<std::string>& ids,
                      const std::string& primaryId) {
    if (!scene.layers.empty()) {
        if (scene.FindLayer(activeLayerId))
            scene.activeLayerId = activeLayerId;
        else
            scene.activeLayerId = scene.layers.front().id;
    }
    scene.ClearSelection();
    const bool primaryExists = !primaryId.empty() && scene.FindObject(primaryId) != nullptr;
    if (ids.empty()) {
        if (primaryExists) scene.SelectObject(primaryId);
        return;
    }
    for (const std::string& id : ids)
        if (scene.FindObject(id)) scene.AddToSelection(id);
    if (primaryExists && scene.IsSelected(primaryId)) {
        // Re-adding moves it to the end of the list, where the primary belongs.
        scene.RemoveFromSelection(primaryId);
        scene.AddToSelection(primaryId);
    }
}

bool RemoveLayerById(CanvasDocument& scene, const std::string& id) {
    auto it = std::find_if(scene.layers.begin(), scene.layers.end(), [&](const Layer& l) { return l.id == id; });
    if (it == scene.layers.end()) return false;
    scene.layers.erase(it);
    return true;
}

bool AddLayerIfAbsent(CanvasDocument& scene, const Layer& layer) {
    if (scene.FindLayer(layer.id)) return false;
    scene.layers.push_back(layer);
    return true;
}

bool InsertObjectEntries(CanvasDocument& scene, const std::vector<UndoObjectEntry>& entries) {
    AddObjectsToLayers(scene, entries);
    return !entries.empty();
}

// Gives every object the step names a new revision: the ones it edits, adds
// or puts back, and the ones its joint links join.
void TouchEditedObjects(CanvasDocument& scene, const UndoStep& s) {
    const auto touch = [&scene](const std::string& id) {
        if (CanvasObject* o = id.empty() ? nullptr : scene.FindObject(id)) o->Touch();
    };
    touch(s.objectId);
    for (const UndoTransformEntry& e : s.transformEntries) touch(e.objectId);
    for (const UndoObjectEntry& e : s.objectEntries) touch(e.object.id);
    for (const std::vector<JointLink>* links : {&s.linksBefore, &s.linksAfter})
        for (const JointLink& l : *links)
            for (const JointLinkEnd& e : l.ends) touch(e.objectId);
}

// The step's copy of the object as the edit left it takes the live object's
// revision, so that redo puts back an object whose revision matches its content.
void FollowRevisions(const CanvasDocument& scene, UndoStep& s) {
    const auto follow = [&scene](CanvasObject& copy) {
        if (const CanvasObject* o = copy.id.empty() ? nullptr : scene.FindObject(copy.id)) copy.revision = o->revision;
    };
    if (s.kind == kUndoWholeObject || s.kind == kUndoObjectCreated) follow(s.objectB);
    if (s.kind == kUndoObjectsMerged || s.kind == kUndoObjectsToPosable) follow(s.objectA);
}

namespace {

// Bones put back on an object; the joint links that named renamed bones follow.
void ApplyBonesStep(CanvasDocument& scene, std::vector<JointLink>& linkGroups, CanvasDocument& linkScene,
                    const UndoStep& s, bool undo) {
    if (CanvasObject* o = scene.FindObject(s.objectId)) {
        BoneList::BoneIdRenames renames;
        ChangeBones(*o, [&](CanvasObject& part) {
            part.bones = undo ? s.bonesBefore : s.bonesAfter;
            BoneList::NormalizeIds(part.bones, &renames);
            return true;
        });
        if (&scene == &linkScene) BoneList::RemapLinkEnds(linkGroups, o->id, renames);
    }
}

void ApplyWarpStep(CanvasDocument& scene, const UndoStep& s, bool undo) {
    if (CanvasObject* o = scene.FindObject(s.objectId)) {
        // The frame as the drag left it, without the placement rules.
        const ObjectTransform& t = undo ? s.transformBefore : s.transformAfter;
        o->x = t.x;
        o->y = t.y;
        o->width = t.width;
        o->height = t.height;
        o->warp = undo ? s.warpBefore : s.warpAfter;
        o->InvalidateCaches();
    }
}

void ApplyCanvasSizeStep(CanvasDocument& scene, const UndoStep& s, bool undo) {
    scene.width = undo ? s.canvasWidthBefore : s.canvasWidthAfter;
    scene.height = undo ? s.canvasHeightBefore : s.canvasHeightAfter;
    scene.canvasColour = undo ? s.colourBefore : s.colourAfter;
    // A pixel selection belongs to the canvas it was made on.
    scene.ReleaseSelection();
    // Positions are put back as they were: the placement rules (whole
    // pixels, the placement area) were not applied when they moved.
    for (const UndoTransformEntry& e : s.transformEntries)
        if (CanvasObject* o = scene.FindObject(e.objectId)) {
            o->x = undo ? e.before.x : e.after.x;
            o->y = undo ? e.before.y : e.after.y;
        }
}

void ApplyWholeObjectStep(CanvasDocument& scene, const UndoStep& s, bool undo) {
    if (CanvasObject* o = scene.FindObject(s.objectId)) {
        // The stacking number stays the layer's: the stored copy's z
        // may predate later reordering and would break the numbering.
        const int32_t z = o->z;
        // What the step left out is the same on both sides: the live
        // object's own (with its decoded pictures) stays.
        std::vector<ImagePart> parts;
        PosableScene posable;
        SharedPlane mask;
        if (s.partsShared) parts = std::move(o->parts);
        if (s.posableShared) posable = std::move(o->posableScene);
        if (s.maskShared) mask = std::move(o->maskPixels);
        *o = undo ? s.objectA : s.objectB;
        if (s.partsShared) o->parts = std::move(parts);
        if (s.posableShared) o->posableScene = std::move(posable);
        if (s.maskShared) o->maskPixels = std::move(mask);
        o->z = z;
        o->InvalidateCaches();
    }
}

}  // namespace

void ApplyUndoStepToScene(CanvasDocument& scene, std::vector<JointLink>& linkGroups, CanvasDocument& linkScene,
                          const UndoStep& s, UndoDirection direction) {
    const bool undo = direction == kUndoBackward;
    switch (s.kind) {
        case kUndoLayerAdded:
        case kUndoLayerDeleted:
            if ((s.kind == kUndoLayerAdded) == undo)
                RemoveLayerById(scene, s.layerId);
            else
                AddLayerIfAbsent(scene, s.layerCopy);
            break;
        case kUndoObjectAdded:
        case kUndoObjectDeleted:
            if ((s.kind == kUndoObjectAdded) == undo)
                scene.DeleteObject(s.objectId);
            else
                AddObjectToLayerId(scene, s.layerId, s.objectA);
            break;
        case kUndoObjectsAdded:
        case kUndoObjectsDeleted:
            if ((s.kind == kUndoObjectsAdded) == undo)
                DeleteEntryObjects(scene, s.objectEntries);
            else
                AddObjectsToLayers(scene, s.objectEntries);
            break;
        case kUndoObjectTransform:
            scene.SetObjectTransform(s.objectId, undo ? s.transformBefore : s.transformAfter,
                                     CanvasDocument::Keep::Place);
            break;
        case kUndoObjectTransforms:
            for (const UndoTransformEntry& e : s.transformEntries)
                scene.SetObjectTransform(e.objectId, undo ? e.before : e.after, CanvasDocument::Keep::Place);
            break;
        case kUndoBones:
            ApplyBonesStep(scene, linkGroups, linkScene, s, undo);
            break;
        case kUndoJointLinks:
            linkGroups = undo ? s.linksBefore : s.linksAfter;
            linkScene.ResolveJointLinks(linkGroups);
            break;
        case kUndoLayerVisible:
            scene.SetLayerVisible(s.layerId, undo ? s.flagBefore : s.flagAfter);
            break;
        case kUndoLayerLocked:
            scene.SetLayerLocked(s.layerId, undo ? s.flagBefore : s.flagAfter);
            break;
        case kUndoObjectVisible:
            if (CanvasObject* o = scene.FindObject(s.objectId)) {
                const bool v = undo ? s.flagBefore : s.flagAfter;
                if (o->visible != v) {
                    o->visible = v;
                    o->InvalidateCaches();
                }
            }
            break;
        case kUndoObjectLocked:
            if (CanvasObject* o = scene.FindObject(s.objectId)) o->locked = undo ? s.flagBefore : s.flagAfter;
            break;
        case kUndoObjectMoved:
            if (undo)
                MoveObjectToFinalIndex(scene, s.objectId, s.targetLayerBefore, s.indexBefore);
            else
                MoveObjectToFinalIndex(scene, s.objectId, s.targetLayerAfter, s.indexAfter);
            break;
        case kUndoCanvasColour:
            scene.canvasColour = undo ? s.colourBefore : s.colourAfter;
            break;
        case kUndoObjectWarp:
            ApplyWarpStep(scene, s, undo);
            break;
        case kUndoCanvasSize:
            ApplyCanvasSizeStep(scene, s, undo);
            break;
        case kUndoObjectsToPosable:
        case kUndoObjectsMerged:
            if (undo) {
                scene.DeleteObject(s.objectId);
                AddObjectsToLayers(scene, s.objectEntries);
            } else {
                DeleteEntryObjects(scene, s.objectEntries);
                AddObjectToLayerId(scene, s.layerId, s.objectA);
            }
            break;
        case kUndoBlendMode:
            if (CanvasObject* o = scene.FindObject(s.objectId)) o->blendMode = undo ? s.blendBefore : s.blendAfter;
            break;
        case kUndoClipToBelow:
            if (CanvasObject* o = scene.FindObject(s.objectId))
                o->clipToLayerBelow = undo ? s.clipBefore : s.clipAfter;
            break;
        case kUndoPhotoBash:
            if (CanvasObject* o = scene.FindObject(s.objectId))
                o->photoBash = undo ? s.photoBashBefore : s.photoBashAfter;
            break;
        case kUndoLightCone:
            if (CanvasObject* o = scene.FindObject(s.objectId)) {
                o->lightCone = undo ? s.lightBefore : s.lightAfter;
                o->InvalidateCaches();
            }
            break;
        case kUndoWholeObject:
            ApplyWholeObjectStep(scene, s, undo);
            break;
        case kUndoObjectCreated:
            if (undo) {
                scene.DeleteObject(s.objectId);
            } else if (AddObjectToLayerId(scene, s.layerId, s.objectB)) {
                if (CanvasObject* o = scene.FindObject(s.objectB.id)) o->InvalidateCaches();
            }
            break;
        case kUndoEffectStack:
            if (CanvasObject* o = scene.FindObject(s.objectId)) {
                ChangeEffects(*o, [&](std::vector<EffectInstance>& effects) {
                    effects = undo ? s.effectsBefore : s.effectsAfter;
                    return true;
                });
            }
            break;
        default:
            break;  // an unknown kind changes nothing but the selection
    }
    if (undo)
        RestoreSelection(scene, s.activeLayerBefore, s.selectionBefore, s.primaryBefore);
    else
        RestoreSelection(scene, s.activeLayerAfter, s.selectionAfter, s.primaryAfter);
    // The objects put back or changed in place are edited ones: what was
    // built from them before (a rig, a comparison) no longer stands for them.
    TouchEditedObjects(scene, s);
}

void StoreSelectionBefore(const CanvasDocument& scene, UndoStep& step, StoredSelection parts) {
    step.activeLayerBefore = scene.activeLayerId;
    step.primaryBefore = scene.primarySelectedId;
    if (parts == StoredSelection::All) step.selectionBefore = scene.selectedIds;
}

void StoreSelectionAfter(const CanvasDocument& scene, UndoStep& step, StoredSelection parts) {
    step.activeLayerAfter = scene.activeLayerId;
    step.primaryAfter = scene.primarySelectedId;
    if (parts == StoredSelection::All) step.selectionAfter = scene.selectedIds;
}

// --- The document's undo operations ---

bool CQuillfenEditorDoc::FinishRecordedEdit(CanvasDocument& scene, UndoStep& step, const RecordEditOptions& options) {
    StoreSelectionAfter(scene, step, options.selection);
    const bool stored = options.mainScene
                            ? StoreStep(mainUndo, mainScene, std::move(step), options.refusedMessage)
                            : StoreStep(UndoPairInUse(), SceneInUse(), std::move(step), options.refusedMessage);
    if (!stored) return false;
    if (options.recordOnly) return true;
    SetModifiedFlag(true);
    UpdateAllViews();
    return true;
}

bool CQuillfenEditorDoc::PushUndo(UndoStep step) {
    return StoreStep(UndoPairInUse(), SceneInUse(), std::move(step));
}

bool CQuillfenEditorDoc::PushMainUndo(UndoStep step) { return StoreStep(mainUndo, mainScene, std::move(step)); }

bool CQuillfenEditorDoc::StoreStep(UndoPair& pair, CanvasDocument& scene, UndoStep&& step,
                                   const char* refusedMessage) {
    if (applyingUndo) return true;
    // A stored step keeps only what it needs: the render caches it would
    // share with the live object could outgrow everything else it holds, and
    // what an edit left alike need not be held twice.
    ShareUnchangedParts(step);
    DropStepCaches(step);
    bool stored = UndoStepBytes(step) <= historyBudget;
    if (stored) {
        try {
            pair.undo.reserve(pair.undo.size() + 1);
        } catch (const std::bad_alloc&) {
            stored = false;
        }
    }
    if (!stored) {
        // The change is taken back rather than left without a way back. A
        // created object existed (empty, made for the work) before the step:
        // taking it back restores that object rather than removing it.
        if (step.kind == kUndoObjectCreated) step.kind = kUndoWholeObject;
        {
            FlagScope applying(applyingUndo);
            ApplyUndoStepToScene(scene, poseLinkGroups, poseScene, step, kUndoBackward);
        }
        UpdateAllViews();
        Prompts* prompts = refusedMessage && !*refusedMessage ? nullptr : GetPrompts();
        if (prompts)
            prompts->Warn(refusedMessage ? refusedMessage
                                         : "Not enough memory to keep this change in the undo history; the change "
                                           "was not made.");
        return false;
    }
    TouchEditedObjects(scene, step);
    FollowRevisions(scene, step);
    step.serial = ++stepSerial_;
    ReleaseSteps(std::move(pair.redo));
    pair.redo.clear();
    pair.undo.push_back(std::move(step));
    TrimHistory();
    return true;
}

void CQuillfenEditorDoc::ReleaseSteps(std::vector<UndoStep>&& steps) {
    if (steps.empty()) return;
    // The redo steps a new edit drops may hold whole pictures: their pages
    // are handed back off this thread rather than unmapped here.
    try {
        FreeOffThread(std::move(steps));
    } catch (const std::bad_alloc&) {
    }
}

size_t CQuillfenEditorDoc::HistoryBytes() const {
    size_t total = 0;
    for (const std::vector<UndoStep>* list : {&mainUndo.undo, &mainUndo.redo, &poseUndo.undo, &poseUndo.redo})
        for (const UndoStep& step : *list) total += UndoStepBytes(step);
    return total + mainScene.SelectionHistoryBytes() + poseScene.SelectionHistoryBytes();
}

void CQuillfenEditorDoc::TrimHistory() {
    for (CanvasDocument* scene : {&mainScene, &poseScene}) scene->SettleSelectionHistory(true);
    size_t total = HistoryBytes();
    // The selection copies go first, oldest first: no command reads them back.
    for (CanvasDocument* scene : {&mainScene, &poseScene})
        for (std::vector<PackedSelection>* list : {&scene->selectionRedo, &scene->selectionUndo})
            while (total > historyBudget && !list->empty()) {
                total -= std::min(total, list->front().Bytes());
                list->erase(list->begin());
            }
    while (total > historyBudget) {
        // The oldest recorded step of either scene, never the one just stored.
        std::vector<UndoStep>* from = nullptr;
        for (std::vector<UndoStep>* list : {&mainUndo.undo, &poseUndo.undo}) {
            if (list->empty() || list->front().serial == stepSerial_) continue;
            if (!from || list->front().serial < from->front().serial) from = list;
        }
        // Then the steps furthest from being redone.
        for (std::vector<UndoStep>* list : {&mainUndo.redo, &poseUndo.redo})
            if (!from && !list->empty()) from = list;
        if (!from) return;
        total -= std::min(total, UndoStepBytes(from->front()));
        from->erase(from->begin());
    }
}

void CQuillfenEditorDoc::ApplyUndoStep(const UndoStep& step, uint8_t direction) {
    if (direction > kRedoForward) return;
    ApplyUndoStepToScene(SceneInUse(), poseLinkGroups, poseScene, step, UndoDirection(direction));
}

// While a paint session is open Undo and Redo step through its strokes; past
// its first stroke (or with none yet, as right after a command reopened it)
// they reach the document's own steps: the session closes first, so the
// step applies to the model and painting resumes in a new session.
// The inpaint workspace holds the object's pixels and place as they were when
// it opened, and its Apply writes them back: an undone or redone step there
// would be overwritten or resurrected by the fill, so the history waits until
// Apply or Cancel has closed the workspace.
bool CQuillfenEditorDoc::CanUndo() {
    if (workspaceMode == kWorkspaceInpaint) return false;
    DocumentEditSession* session = FindPaintingView();
    if (session && session->CanUndoStroke()) return true;
    return !UndoPairInUse().undo.empty();
}

bool CQuillfenEditorDoc::CanRedo() {
    if (workspaceMode == kWorkspaceInpaint) return false;
    DocumentEditSession* session = FindPaintingView();
    if (session && session->CanRedoStroke()) return true;
    if (session && session->CanUndoStroke()) return false;  // a redo would skip the session's strokes
    return !UndoPairInUse().redo.empty();
}

void CQuillfenEditorDoc::OnEditUndo() {
    if (workspaceMode == kWorkspaceInpaint) return;
    if (DocumentEditSession* session = FindPaintingView()) {
        if (session->CanUndoStroke()) {
            // A stroke undone changes the document as the stroke did (a
            // session can outlive a save).
            SetModifiedFlag(true);
            if (!session->UndoStroke()) RefreshAllViews();
            return;
        }
        if (UndoPairInUse().undo.empty() || !CommitPaintSession()) return;
    }
    // The pair in use belongs to the scene in use, which the step is applied to.
    UndoPair& pair = UndoPairInUse();
    if (pair.undo.empty()) return;
    UndoStep step = std::move(pair.undo.back());
    pair.undo.pop_back();
    {
        FlagScope applying(applyingUndo);
        ApplyUndoStep(step, kUndoBackward);
    }
    pair.redo.push_back(std::move(step));
    SetModifiedFlag(true);
    UpdateAllViews();
}

void CQuillfenEditorDoc::OnEditRedo() {
    if (workspaceMode == kWorkspaceInpaint) return;
    if (DocumentEditSession* session = FindPaintingView()) {
        if (session->CanRedoStroke()) {
            SetModifiedFlag(true);
            if (!session->RedoStroke()) RefreshAllViews();
            return;
        }
        if (session->CanUndoStroke() || UndoPairInUse().redo.empty() || !CommitPaintSession()) return;
    }
    UndoPair& pair = UndoPairInUse();
    if (pair.redo.empty()) return;
    UndoStep step = std::move(pair.redo.back());
    pair.redo.pop_back();
    {
        FlagScope applying(applyingUndo);
        ApplyUndoStep(step, kRedoForward);
    }
    pair.undo.push_back(std::move(step));
    SetModifiedFlag(true);
    UpdateAllViews();
}

void CQuillfenEditorDoc::TakeBackLastSteps(size_t count) {
    UndoPair& pair = UndoPairInUse();
    if (count == 0 || pair.undo.empty()) return;
    {
        FlagScope applying(applyingUndo);
        for (; count > 0 && !pair.undo.empty(); --count) {
            UndoStep step = std::move(pair.undo.back());
            pair.undo.pop_back();
            ApplyUndoStep(step, kUndoBackward);
            pair.redo.push_back(std::move(step));
        }
    }
    UpdateAllViews();
}

void CQuillfenEditorDoc::ClearAllUndo() {
    mainUndo.undo.clear();
    mainUndo.redo.clear();
    poseUndo.undo.clear();
    poseUndo.redo.clear();
}

void CQuillfenEditorDoc::ClearPoseEditorUndo() { poseUndo.Clear(); }
