// The document's edit operations: record-only commits of live edits, direct
// edits with undo, and the filter-stack edits that are not recorded.
#include "document/CQuillfenEditorDoc.h"
#include "document/LiveRecordEdits.h"

#include "filters/EffectRegistry.h"

#include <algorithm>
#include <cmath>

namespace {

// Nearest integer, halves away from zero.
float RoundHalfAway(float v) { return std::round(v); }

}  // namespace

// --- Record-only commits ---

void CQuillfenEditorDoc::CommitObjectTransform(const std::string& objectId, const ObjectTransform& before,
                                               const ObjectTransform& after) {
    // The object already holds the change; this only records it. It returns without a step while
    // an undo is being applied, for an empty id, or when the two transforms compare equal.
    if (applyingUndo || objectId.empty() || TransformsEqual(before, after)) return;
    RecordEdit(
        kUndoObjectTransform,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.transformBefore = before;
            step.transformAfter = after;
        },
        {.recordOnly = true});
}

// Takes one step for a group of objects changed together, such as several objects moved at once.
void CQuillfenEditorDoc::CommitObjectTransforms(const std::vector<UndoTransformEntry>& entries) {
    if (applyingUndo || entries.empty()) return;
    RecordEdit(
        kUndoObjectTransforms,
        [&](UndoStep& step) {
            // Entries with an empty id or no change are dropped. For example, three entries of
            // which two are unchanged give a one-entry step. The fill returns false when nothing
            // is left, so RecordEdit is told there is nothing to record.
            for (const UndoTransformEntry& e : entries)
                if (!e.objectId.empty() && !TransformsEqual(e.before, e.after)) step.transformEntries.push_back(e);
            return !step.transformEntries.empty();
        },
        {.recordOnly = true});
}

void CQuillfenEditorDoc::CommitObjectWarp(const std::string& objectId, const Quad& warpBefore,
                                          const ObjectTransform& before, const Quad& warpAfter,
                                          const ObjectTransform& after) {
    // Counts as a change when either the warp quad differs bit for bit or the transform differs,
    // so a warp that only moved the object is still recorded.
    if (applyingUndo || objectId.empty() || (warpBefore.BitEquals(warpAfter) && TransformsEqual(before, after)))
        return;
    RecordEdit(
        kUndoObjectWarp,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.warpBefore = warpBefore;
            step.warpAfter = warpAfter;
            step.transformBefore = before;
            step.transformAfter = after;
        },
        {.recordOnly = true});
}

void CQuillfenEditorDoc::SetBoneDefinitions(const std::string& objectId, const std::vector<Bone>& before,
                                            const std::vector<Bone>& after) {
    if (applyingUndo || objectId.empty() || BoneListsEqual(before, after)) return;
    RecordEdit(
        kUndoBones,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.bonesBefore = before;
            step.bonesAfter = after;
        },
        {.recordOnly = true});
}

void CQuillfenEditorDoc::CommitLinks(const std::vector<JointLink>& before, const std::vector<JointLink>& after) {
    // Unlike the other commits, this one has no emptiness or equality test. It also bypasses
    // RecordEdit, pushes the step itself, and neither sets the modified flag nor updates views.
    if (applyingUndo) return;
    // Links carry no ids and no selection: undoing them leaves the first layer
    // active and nothing selected.
    UndoStep step;
    step.kind = kUndoJointLinks;
    step.linksBefore = before;
    step.linksAfter = after;
    PushUndo(step);
}

void CQuillfenEditorDoc::CommitPhotoBashParams(const std::string& objectId, const PhotoBashParams& before,
                                               const PhotoBashParams& after) {
    if (applyingUndo || objectId.empty() || PhotoBashEqual(before, after)) return;
    RecordEdit(
        kUndoPhotoBash,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.photoBashBefore = before;
            step.photoBashAfter = after;
        },
        {.recordOnly = true});
}

void CQuillfenEditorDoc::CommitLightConeParams(const std::string& objectId, const LightConeParams& before,
                                               const LightConeParams& after) {
    if (applyingUndo || objectId.empty() || before == after) return;
    RecordEdit(
        kUndoLightCone,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.lightBefore = before;
            step.lightAfter = after;
        },
        {.recordOnly = true});
}

// --- Direct edits of the main scene. Their steps go on the main pair, so they
// are replayed on the main scene even when made while the Pose Editor is open.

void CQuillfenEditorDoc::SetLayerVisible(const std::string& layerId, bool visible) {
    // Acts on mainScene, not SceneInUse(). The step therefore always describes the main scene.
    Layer* layer = mainScene.FindLayer(layerId);
    if (!layer || layer->visible == visible) return;
    RecordEdit(
        kUndoLayerVisible,
        [&](UndoStep& step) {
            step.layerId = layerId;
            // The before flag must be read inside the fill, ahead of the change on the next lines.
            // Otherwise both sides of the step would hold the new value.
            step.flagBefore = layer->visible;
            step.flagAfter = visible;
            mainScene.SetLayerVisible(layerId, visible);
        },
        {.mainScene = true, .selection = StoredSelection::ActiveAndPrimary});
}

void CQuillfenEditorDoc::SetLayerLocked(const std::string& layerId, bool locked) {
    Layer* layer = mainScene.FindLayer(layerId);
    if (!layer || layer->locked == locked) return;
    RecordEdit(
        kUndoLayerLocked,
        [&](UndoStep& step) {
            step.layerId = layerId;
            step.flagBefore = layer->locked;
            step.flagAfter = locked;
            mainScene.SetLayerLocked(layerId, locked);
            // Locking a layer clears the whole selection of the main scene. Unlocking leaves the
            // selection as it is.
            if (locked) mainScene.ClearSelection();
        },
        {.mainScene = true, .selection = StoredSelection::ActiveAndPrimary});
}

void CQuillfenEditorDoc::SetObjectVisible(const std::string& objectId, bool visible) {
    CanvasObject* object = mainScene.FindObject(objectId);
    if (!object || object->visible == visible) return;
    RecordEdit(
        kUndoObjectVisible,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.flagBefore = object->visible;
            step.flagAfter = visible;
            object->visible = visible;
            // Visibility changes what the object draws, so its caches are invalidated along with
            // the flag.
            object->InvalidateCaches();
        },
        {.mainScene = true, .selection = StoredSelection::ActiveAndPrimary});
}

void CQuillfenEditorDoc::SetObjectLocked(const std::string& objectId, bool locked) {
    CanvasObject* object = mainScene.FindObject(objectId);
    if (!object || object->locked == locked) return;
    RecordEdit(
        kUndoObjectLocked,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.flagBefore = object->locked;
            step.flagAfter = locked;
            object->locked = locked;
            // Clears the selection only when the locked object is the primary selection. Locking
            // any other object keeps the selection.
            if (locked && objectId == mainScene.primarySelectedId) mainScene.ClearSelection();
        },
        {.mainScene = true, .selection = StoredSelection::ActiveAndPrimary});
}

void CQuillfenEditorDoc::SetObjectBlendMode(const std::string& objectId, uint8_t blendMode) {
    CanvasObject* object = mainScene.FindObject(objectId);
    if (!object || object->blendMode == blendMode) return;
    // Blend mode and clip steps pass no selection option, unlike the visibility and lock steps.
    RecordEdit(
        kUndoBlendMode,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.blendBefore = object->blendMode;
            step.blendAfter = blendMode;
            object->blendMode = blendMode;
        },
        {.mainScene = true});
}

void CQuillfenEditorDoc::SetObjectClipToBelow(const std::string& objectId, bool clip) {
    CanvasObject* object = mainScene.FindObject(objectId);
    if (!object || object->clipToLayerBelow == clip) return;
    RecordEdit(
        kUndoClipToBelow,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.clipBefore = object->clipToLayerBelow;
            step.clipAfter = clip;
            object->clipToLayerBelow = clip;
        },
        {.mainScene = true});
}

void CQuillfenEditorDoc::SetCanvasColor(uint32_t argb) {
    if (mainScene.canvasColour == argb) return;
    RecordEdit(
        kUndoCanvasColour,
        [&](UndoStep& step) {
            step.colourBefore = mainScene.canvasColour;
            step.colourAfter = argb;
            mainScene.canvasColour = argb;
        },
        {.mainScene = true, .selection = StoredSelection::ActiveAndPrimary});
}

// --- Direct edits of the scene in use ---

bool CQuillfenEditorDoc::FindObjectLayer(const std::string& objectId, std::string& layerId, int32_t& index) const {
    // Searches the layers of the scene in use in order and stops at the first one holding the
    // object. index is the object's position within that layer.
    for (const Layer& layer : SceneInUse().layers) {
        const int32_t i = layer.IndexOfObject(objectId);
        if (i >= 0) {
            layerId = layer.id;
            index = i;
            return true;
        }
    }
    return false;
}

bool CQuillfenEditorDoc::MoveObjectToLayer(const std::string& objectId, const std::string& layerId, int32_t index) {
    CanvasDocument& scene = SceneInUse();
    std::string oldLayer, newLayer;
    int32_t oldIndex = 0, newIndex = 0;
    // The position is read before and after the move because the scene's own move may leave the
    // object where it was. For example, moving an object at index 2 of layer A to index 2 of layer
    // A returns false and records nothing.
    if (!FindObjectLayer(objectId, oldLayer, oldIndex)) return false;
    if (!scene.MoveObjectToLayer(objectId, layerId, index)) return false;
    if (!FindObjectLayer(objectId, newLayer, newIndex)) return false;
    if (newLayer == oldLayer && newIndex == oldIndex) return false;
    // Built by hand rather than through RecordEdit, so it targets whichever scene is in use. The
    // active layer and primary selection are the same on both sides, and the primary is the moved
    // object.
    UndoStep step;
    step.kind = kUndoObjectMoved;
    step.objectId = objectId;
    step.targetLayerBefore = oldLayer;
    step.targetLayerAfter = newLayer;
    step.indexBefore = oldIndex;
    step.indexAfter = newIndex;
    // The active layer of the scene the step is replayed on.
    step.activeLayerBefore = step.activeLayerAfter = scene.activeLayerId;
    step.primaryBefore = step.primaryAfter = objectId;
    PushUndo(step);
    SetModifiedFlag(true);
    UpdateAllViews();
    return true;
}

void CQuillfenEditorDoc::AddLayer() {
    // In the Pose Editor the layer is added to the pose scene with no undo step.
    if (workspaceMode == kWorkspacePoseEditor) {
        poseScene.AddLayer();
        SetModifiedFlag(true);
        UpdateAllViews();
        return;
    }
    RecordEdit(
        kUndoLayerAdded,
        [&](UndoStep& step) {
            // The step keeps the layer's id and a copy of the layer as it was added.
            const Layer& added = mainScene.AddLayer();
            step.layerId = added.id;
            step.layerCopy = added;
        },
        {.mainScene = true, .selection = StoredSelection::ActiveAndPrimary});
}

bool CQuillfenEditorDoc::ImportImageFiles(const std::string& path, float dropX, float dropY, std::string& error) {
    ImportedImage image;
    if (!ReadImageForImport(path, image, error)) return false;
    return AddImportedImage(std::move(image), dropX, dropY, error);
}

bool CQuillfenEditorDoc::AddImportedImage(ImportedImage image, float dropX, float dropY, std::string& error) {
    CanvasDocument& scene = SceneInUse();
    // The result is whatever RecordEdit returns. A false from the fill, whether the scene refused
    // the image or the object could not be found, leaves error as the scene set it.
    return RecordEdit(
        kUndoObjectAdded,
        [&](UndoStep& step) {
            std::string objectId, layerId;
            if (!scene.AddImportedImage(std::move(image), error, &objectId, &layerId)) return false;
            CanvasObject* object = scene.FindObject(objectId);
            if (!object) return false;
            // A negative coordinate means no drop point, and the scene's own placement stands.
            // Example: width 101.4 dropped at x 300 gives x = round(300 - 50.7) = 249, then width
            // 101. A height of 0.3 becomes 1.
            if (dropX >= 0 && dropY >= 0) {
                // Centred on the drop point as placed, without clamping to the canvas.
                object->x = RoundHalfAway(dropX - object->width / 2);
                object->y = RoundHalfAway(dropY - object->height / 2);
                object->width = std::max(RoundHalfAway(object->width), 1.0f);
                object->height = std::max(RoundHalfAway(object->height), 1.0f);
            }
            step.layerId = layerId;
            step.objectId = objectId;
            // Copied after placement, so the step holds the final position and rounded size.
            step.objectA = *object;
            return true;
        },
        {.selection = StoredSelection::ActiveAndPrimary});
}

bool CQuillfenEditorDoc::RemoveBoneFromLinks(const std::string& objectId, const std::string& boneId) {
    if (objectId.empty() || boneId.empty()) return false;
    // The links as they stood before the removal, kept for the undo step.
    const std::vector<JointLink> before = poseLinkGroups;
    bool changed = false;
    std::vector<JointLink> kept;
    // Each link is taken by value, so the erase below never touches poseLinkGroups while it is
    // being read.
    for (JointLink link : poseLinkGroups) {
        const size_t n = link.ends.size();
        std::erase_if(link.ends,
                      [&](const JointLinkEnd& e) { return e.objectId == objectId && e.boneId == boneId; });
        if (link.ends.size() != n) changed = true;
        // A link left with fewer than two ends is dropped. This also applies to one that already
        // had fewer than two, which counts as a change. Example: {A:b1, B:b2, C:b3} minus A:b1
        // keeps two ends and stays; {A:b1, B:b2} minus A:b1 is removed.
        if (link.ends.size() < 2) {
            changed = true;
            continue;
        }
        kept.push_back(std::move(link));
    }
    if (!changed) return false;
    poseLinkGroups = std::move(kept);
    // Records the change through CommitLinks, which adds no step while an undo is applied. Views
    // are not updated here.
    CommitLinks(before, poseLinkGroups);
    SetModifiedFlag(true);
    return true;
}

// --- Filter-stack edits (not recorded) ---

bool CQuillfenEditorDoc::MoveEffect(const std::string& objectId, int from, int to) {
    // Filter-stack edits act on the main scene and push no undo step, but they still mark the
    // document modified.
    CanvasObject* object = mainScene.FindObject(objectId);
    if (!object) return false;
    const int count = int(object->effects.size());
    // Both indices must lie in [0, count) and differ. An object with no effects therefore always
    // returns false.
    if (from < 0 || to < 0 || from >= count || to >= count || from == to) return false;
    ChangeEffects(*object, [&](std::vector<EffectInstance>& effects) {
        // The insert index applies to the vector after the erase. Example: [a,b,c,d] with from 0
        // and to 2 becomes [b,c,d] and then [b,c,a,d], so a ends up at index 2.
        EffectInstance moved = std::move(effects[size_t(from)]);
        effects.erase(effects.begin() + from);
        effects.insert(effects.begin() + to, std::move(moved));
        return true;
    });
    SetModifiedFlag(true);
    UpdateAllViews();
    return true;
}

bool CQuillfenEditorDoc::AddEffect(const std::string& objectId, uint8_t type) {
    CanvasObject* object = mainScene.FindObject(objectId);
    if (!object) return false;
    // The new effect goes to the end of the stack. The type is passed to MakeEffectInstance
    // unchecked, and the result of ChangeEffects is not looked at.
    ChangeEffects(*object, [&](std::vector<EffectInstance>& effects) {
        effects.push_back(MakeEffectInstance(type));
        return true;
    });
    SetModifiedFlag(true);
    UpdateAllViews();
    return true;
}
