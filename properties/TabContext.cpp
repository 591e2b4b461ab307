/*
 * Reduces the document to the few values the properties pane decides on. For each tab kind it then
 * answers whether the tab shows and what its title is, and it gives the pane's text when no tab
 * applies. PropTabApplies, PropTabTitle and PropMessageForContext read only the context, never the
 * document.
 */
#include "properties/TabContext.h"

#include "document/CQuillfenEditorDoc.h"

TabContext BuildContext(const CQuillfenEditorDoc* doc) {
    TabContext ctx;
    // A null document gives the default context: tool 0, mode 0 and no selection.
    if (!doc) return ctx;
    ctx.tool = doc->activeTool;
    ctx.mode = doc->workspaceMode;
    if (ctx.mode == kWorkspacePoseEditor) {
        // Pose fields are filled only while the Pose Editor has an object id, and selectionCount
        // stays 0 in this mode.
        if (!doc->poseEditorObjectId.empty()) {
            // Takes the first object of the first layer that has any, skipping empty layers.
            for (const Layer& layer : doc->poseScene.layers) {
                if (layer.objects.empty()) continue;
                ctx.poseObjectId = layer.objects.front().id;
                break;
            }
            ctx.poseSelectedObjectId = doc->boneSelection.objectId;
            ctx.poseBoneId = doc->boneSelection.boneId;
        }
        return ctx;
    }
    const CanvasDocument& scene = doc->mainScene;
    ctx.selectionCount = int32_t(scene.selectedIds.size());
    if (ctx.selectionCount == 1) {
        // If the primary id is not found in the scene, objectKind stays 0 and objectId stays empty
        // even with one selection.
        if (const CanvasObject* o = scene.FindObject(scene.primarySelectedId)) {
            ctx.objectId = o->id;
            // Posable maps to 2, light cone to 3 and every other kind to 1.
            ctx.objectKind = o->kind == kObjectPosable ? 2 : o->kind == kObjectLightCone ? 3 : 1;
        }
    }
    return ctx;
}

namespace {
// The tools whose own tab replaces the bone and pose tabs in the Pose Editor.
bool IsPoseEditorPaintOrSelectTool(int t) { return IsPixelBrushTool(t) || IsSelectionShapeTool(t); }
}  // namespace

bool PropTabApplies(PropTabKind kind, const TabContext& c) {
    const bool notInpaint = c.mode != kWorkspaceInpaint;
    switch (kind) {
    case PropTabKind::Object:
        // Info needs canvas mode, the Move tool and one selected object that was found.
        return c.mode == kWorkspaceCanvas && c.tool == kToolMove && c.selectionCount == 1 && c.objectKind != 0;
    case PropTabKind::LightCone:
        return notInpaint && c.tool == kToolLight && c.selectionCount == 1 && c.objectKind == 3;
    case PropTabKind::Brush:
    case PropTabKind::BrushAdvanced: return notInpaint && IsPaintingTool(c.tool);
    case PropTabKind::Selection: return notInpaint && IsSelectionShapeTool(c.tool);
    case PropTabKind::SelectionRefine: return notInpaint && c.tool == kToolRefine;
    case PropTabKind::Eyedropper: return c.tool == kToolEyedropper;
    case PropTabKind::Bone:
        // Bone needs a selected bone and its object. It excludes Move, and PoseObject with any
        // other tool needs no bone selected, so at most one of the two shows.
        return c.mode == kWorkspacePoseEditor && c.tool != kToolMove && c.tool != kToolAddBone &&
               c.tool != kToolLinkJoints && !IsPoseEditorPaintOrSelectTool(c.tool) && !c.poseBoneId.empty() &&
               !c.poseSelectedObjectId.empty();
    case PropTabKind::PoseObject:
        return c.mode == kWorkspacePoseEditor && !c.poseObjectId.empty() &&
               (c.tool == kToolMove || (c.tool != kToolAddBone && c.tool != kToolLinkJoints &&
                                        !IsPoseEditorPaintOrSelectTool(c.tool) && c.poseBoneId.empty()));
    case PropTabKind::AddBone:
        return c.mode == kWorkspacePoseEditor && c.tool == kToolAddBone && !c.poseObjectId.empty();
    case PropTabKind::LinkJoints:
        return c.mode == kWorkspacePoseEditor && c.tool == kToolLinkJoints && !c.poseObjectId.empty();
    case PropTabKind::Pose:
        return c.mode == kWorkspaceCanvas && c.tool == kToolPose && c.objectKind == 2 && c.selectionCount == 1;
    case PropTabKind::InpaintBrush: return c.mode == kWorkspaceInpaint;
    case PropTabKind::StencilBrush: return notInpaint && c.tool == kToolStencilKitbash;
    // Unlike StencilBrush, this tab also shows in inpaint mode.
    case PropTabKind::Stencil: return c.tool == kToolStencilKitbash;
    case PropTabKind::Effect:
        // Only light cones are excluded, so this tab can show beside Info for the same object.
        return notInpaint && c.tool == kToolMove && c.selectionCount == 1 && c.objectKind != 3;
    // Count marks the number of kinds and is never a tab, so it falls through to false.
    case PropTabKind::Count: break;
    }
    return false;
}

const char* PropTabTitle(PropTabKind kind) {
    switch (kind) {
    case PropTabKind::Object: return "Info";
    case PropTabKind::LightCone: return "Light";
    case PropTabKind::Brush: return "Brush";
    case PropTabKind::BrushAdvanced: return "Advanced";
    case PropTabKind::Selection: return "Selection";
    case PropTabKind::SelectionRefine: return "Refine";
    case PropTabKind::Eyedropper: return "Picker";
    case PropTabKind::Bone: return "Bone";
    case PropTabKind::PoseObject: return "Pose";
    case PropTabKind::AddBone: return "Add Bone";
    case PropTabKind::LinkJoints: return "Links";
    case PropTabKind::Pose: return "Pose";
    case PropTabKind::InpaintBrush: return "Brush";
    case PropTabKind::StencilBrush: return "Brush";
    case PropTabKind::Stencil: return "Kitbash";
    case PropTabKind::Effect: return "Effect";
    case PropTabKind::Count: break;
    }
    // Count gets an empty title.
    return "";
}

const char* PropMessageForContext(const TabContext& ctx) {
    // In the Pose Editor selectionCount is 0, so this text shows there.
    if (ctx.selectionCount <= 0) return "No selection";
    if (ctx.selectionCount == 1) return "Tool has no properties";
    return "Multiple objects selected";
}
