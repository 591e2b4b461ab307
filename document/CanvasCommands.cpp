// Commands on the canvas as a whole, the tool commands, Reset Warp and the
// compositor benchmark.
#include "document/CanvasCommands.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/SelectionCommands.h"
#include "platform/Bitmap.h"
#include "platform/CompositeSurface.h"
#include "platform/Log.h"
#include "platform/Prompts.h"
#include "scene/SceneCompose.h"
#include "scene/SceneRender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

// Rounds a size to a whole canvas side between 1 and kMaxBitmapSide, and a NaN or infinite value
// gives 1; for example 0.4 rounds to 0 and becomes 1, and 1920.6 becomes 1921.
int32_t CanvasSide(double value) {
    if (!std::isfinite(value)) return 1;
    const double r = std::round(value);
    return int32_t(std::clamp(r, 1.0, double(kMaxBitmapSide)));
}

// Fills the Canvas Size dialog from the scene. Sides are only rounded and kept within int32, and
// anchor 4 is the middle cell (column 1, row 1 of the 3 by 3 grid read at OnModifySetCanvasSize).
// A colour with alpha 0 is choice 1, white RGB at any other alpha is choice 0, and anything else
// is choice 2, with customColor packed red-lowest, so 0xFF112233 gives 0x332211.
CanvasSizeDialogValues CanvasSizeDialogFromScene(float width, float height, uint32_t argb) {
    CanvasSizeDialogValues v;
    // The dialog shows what the canvas is; only its result is limited.
    auto side = [](float f) {
        if (!std::isfinite(f)) return int32_t(1);
        return int32_t(std::clamp(std::round(double(f)), -2147483648.0, 2147483647.0));
    };
    v.width = side(width);
    v.height = side(height);
    v.anchor = 4;
    const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    v.customColor = 0xFFFFFF;
    if (a == 0) {
        v.colorChoice = 1;
    } else if (r == 255 && g == 255 && b == 255) {
        v.colorChoice = 0;
    } else {
        v.colorChoice = 2;
        v.customColor = r | (g << 8) | (b << 16);
    }
    return v;
}

// Turns the dialog's red-lowest custom colour back into ARGB, so 0x332211 gives rgb 0x112233.
// Choice 1 returns that rgb with alpha 0, choice 2 returns it opaque (0xFF112233), and any other
// choice returns opaque white.
uint32_t CanvasColourFromDialog(const CanvasSizeDialogValues& values) {
    const uint32_t c = values.customColor;
    const uint32_t rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    switch (values.colorChoice) {
        case 1:
            return rgb;
        case 2:
            return 0xFF000000u | rgb;
        default:
            return 0xFFFFFFFFu;
    }
}

// Runs the dialog before committing the paint session, so a cancelled dialog leaves the session
// open; sides of 0 or less become 1, and sides past the bitmap limit are clamped.
void CanvasCommands::OnModifySetCanvasSize() {
    // Always the main scene, also while the Pose Editor is open.
    CanvasDocument& scene = doc_.mainScene;
    CanvasSizeDialogValues values = CanvasSizeDialogFromScene(scene.width, scene.height, scene.canvasColour);
    DialogProvider* dialogs = doc_.Dialogs();
    if (!dialogs || !dialogs->RunCanvasSizeDialog(values)) return;
    // The painted object moves with the others only once the painting is in
    // it; a painting that cannot be stored leaves the canvas as it is.
    if (!doc_.CommitPaintSession()) return;

    const float newW = float(CanvasSide(std::max(values.width, 1)));
    const float newH = float(CanvasSide(std::max(values.height, 1)));
    // The anchor's column and row say how much of the change goes before the
    // objects: none (left/top), half (centre) or all (right/bottom).
    const int32_t anchor = std::clamp(values.anchor, 0, 8);
    // Worked example: with anchor 8 (bottom right) and a width going from 800 to 1000, dx = 2 *
    // 200 * 0.5 = 200. With anchor 4 it is 100, and with anchor 0 it is 0. A shrink gives a
    // negative shift.
    const float dx = float(anchor % 3) * (newW - scene.width) * 0.5f;
    const float dy = float(anchor / 3) * (newH - scene.height) * 0.5f;

    const uint32_t colour = CanvasColourFromDialog(values);
    // A dialog that changes nothing records no step and leaves the modified flag alone.
    if (newW == scene.width && newH == scene.height && colour == scene.canvasColour) return;
    // One step for the size, the colour and every object's placement.
    doc_.RecordEdit(
        kUndoCanvasSize,
        [&](UndoStep& step) {
            step.canvasWidthBefore = scene.width;
            step.canvasHeightBefore = scene.height;
            step.colourBefore = scene.canvasColour;
            scene.width = newW;
            scene.height = newH;
            // The selection mask is released along with the resize; the step stores only the
            // active and primary ids around it.
            scene.ReleaseSelection();
            // Every object of every layer, hidden or locked ones included, gets a before/after
            // entry, but only when the anchor actually shifts content; a pure colour or top-left
            // change stores no transforms.
            if (dx != 0 || dy != 0) {
                for (Layer& layer : scene.layers)
                    for (CanvasObject& o : layer.objects) {
                        UndoTransformEntry e;
                        e.objectId = o.id;
                        e.before = ObjectTransform{o.x, o.y, o.width, o.height, o.rotation, o.opacity};
                        o.x += dx;
                        o.y += dy;
                        e.after = ObjectTransform{o.x, o.y, o.width, o.height, o.rotation, o.opacity};
                        step.transformEntries.push_back(std::move(e));
                    }
            }
            scene.canvasColour = colour;
            step.canvasWidthAfter = scene.width;
            step.canvasHeightAfter = scene.height;
            step.colourAfter = scene.canvasColour;
        },
        {.mainScene = true, .selection = StoredSelection::ActiveAndPrimary});
}

void CanvasCommands::OnModifyAddLayer() { doc_.AddLayer(); }

// Builds a cone placed at the origin and spanning the canvas of the scene in use, so it lands in
// the Pose Editor scene while one is open. InsertObject puts it on top of the active layer,
// selects it and records it, or returns false with nothing changed when that layer is missing or
// locked.
bool CanvasCommands::InsertLightCone() {
    const CanvasDocument& scene = doc_.SceneInUse();
    CanvasObject cone;
    cone.id = doc_.MakeUniqueObjectId();
    cone.name = "Light Cone";
    cone.kind = kObjectLightCone;
    cone.x = 0;
    cone.y = 0;
    // The cone covers the canvas.
    cone.width = float(CanvasSide(scene.width));
    cone.height = float(CanvasSide(scene.height));
    cone.blendMode = 15;  // Overlay
    cone.lightCone.lightX = -0.45f;
    cone.lightCone.lightY = -0.45f;
    cone.lightCone.targetX = 0;
    cone.lightCone.targetY = 0;
    return doc_.InsertObject(std::move(cone));
}

// The Light tool is chosen whatever InsertLightCone returned.
void CanvasCommands::OnInsertLightCone() {
    InsertLightCone();
    doc_.SetActiveTool(kToolLight);
}

// Pose is accepted only on the canvas workspace with a posable object as the main scene's primary
// selection, and is otherwise ignored without a message; every other tool is set as asked.
void CanvasCommands::OnToolSelect(int tool) {
    if (tool == kToolPose) {
        const CanvasDocument& mainScene = doc_.mainScene;
        if (doc_.workspaceMode != kWorkspaceCanvas || mainScene.primarySelectedId.empty()) return;
        const CanvasObject* o = mainScene.FindObject(mainScene.primarySelectedId);
        if (!o || o->kind != kObjectPosable) return;
    }
    doc_.SetActiveTool(tool);
}

// Selects the head end (handle 0) of the first bone of the Pose Editor scene's primary object, or
// clears the bone selection when there is none; the views are then updated so the handles show.
void CanvasCommands::OnToolSelectMoveJoint() {
    doc_.SetActiveTool(kToolSelectMoveJoint);
    const CanvasDocument& poseScene = doc_.poseScene;
    const CanvasObject* o =
        poseScene.primarySelectedId.empty() ? nullptr : poseScene.FindObject(poseScene.primarySelectedId);
    if (o && !o->bones.empty())
        doc_.SetBoneSelection(o->id, o->bones.front().id, 0);
    else
        doc_.ClearBoneSelection();
    doc_.UpdateAllViews();
}

// Offered only on the canvas workspace, and only when the primary object's warp differs bit for
// bit from the default quad.
bool CanvasCommands::CanResetWarp() const {
    const CanvasDocument& mainScene = doc_.mainScene;
    if (doc_.workspaceMode != kWorkspaceCanvas || mainScene.primarySelectedId.empty()) return false;
    const CanvasObject* o = mainScene.FindObject(mainScene.primarySelectedId);
    return o && !o->warp.BitEquals(Quad{});
}

// The object is looked up only after the commit, which writes into the scene. The step keeps the
// frame unchanged on both sides, so undo restores only the quad, and the caches are invalidated so
// the object is drawn unwarped.
void CanvasCommands::OnResetWarp() {
    CanvasDocument& mainScene = doc_.mainScene;
    if (mainScene.primarySelectedId.empty()) return;
    // A session paints the object as warped; its commit would bring the warp
    // back into the pixels.
    if (!doc_.CommitPaintSession()) return;
    CanvasObject* o = mainScene.FindObject(mainScene.primarySelectedId);
    if (!o || o->warp.BitEquals(Quad{})) return;
    const ObjectTransform frame{o->x, o->y, o->width, o->height, o->rotation, o->opacity};
    doc_.RecordEdit(
        kUndoObjectWarp,
        [&](UndoStep& step) {
            step.objectId = o->id;
            step.warpBefore = o->warp;
            step.transformBefore = step.transformAfter = frame;
            o->warp = Quad{};
            o->InvalidateCaches();
        },
        {.mainScene = true});
}

// Uses the Pose Editor scene while one is open, the main scene on the canvas workspace, and
// nothing elsewhere. A multiple selection refuses the tool, and a single selection allows it only
// on a bitmap. When no object is found, the tool is allowed only on the main canvas; the Pose
// Editor scene needs a selected bitmap.
bool CanvasCommands::CanUseBitmapTool() const {
    const CanvasDocument* scene = nullptr;
    if (doc_.IsPoseEditorOpen())
        scene = &doc_.poseScene;
    else if (doc_.workspaceMode == kWorkspaceCanvas)
        scene = &doc_.mainScene;
    else
        return false;
    const bool canvas = scene == &doc_.mainScene;
    if (scene->selectedIds.size() >= 2) return false;
    if (scene->selectedIds.size() == 1) {
        const CanvasObject* o =
            scene->primarySelectedId.empty() ? nullptr : scene->FindObject(scene->primarySelectedId);
        if (o) return o->kind == kObjectBitmap;
        return canvas;
    }
    return canvas;
}

// Uses the same scene choice as CanUseBitmapTool, but always requires exactly one selected bitmap,
// which the marquee and lasso tools work on.
bool CanvasCommands::IsSingleBitmapSelected() const {
    const CanvasDocument* scene = nullptr;
    if (doc_.IsPoseEditorOpen())
        scene = &doc_.poseScene;
    else if (doc_.workspaceMode == kWorkspaceCanvas)
        scene = &doc_.mainScene;
    else
        return false;
    if (scene->selectedIds.size() != 1 || scene->primarySelectedId.empty()) return false;
    const CanvasObject* o = scene->FindObject(scene->primarySelectedId);
    return o && o->kind == kObjectBitmap;
}

// maskRow is read from the main scene even while the Pose Editor is open. While it is set, the
// eraser and the mask brushes are withheld. Tools not listed here are never available.
bool CanvasCommands::IsToolAvailable(int tool) const {
    const CanvasDocument& mainScene = doc_.mainScene;
    const CanvasDocument& poseScene = doc_.poseScene;
    const bool canvas = doc_.workspaceMode == kWorkspaceCanvas;
    const bool poseOpen = doc_.IsPoseEditorOpen();
    const bool maskRow = !mainScene.selectedMaskObjectId.empty();
    switch (tool) {
        case kToolMove:
        case kToolEyedropper:
            return true;
        case kToolPose: {
            const CanvasObject* o = FindPrimaryObject(mainScene);
            return canvas && o && o->kind == kObjectPosable;
        }
        case kToolAddBone:
            return poseOpen && FindPrimaryObject(poseScene);
        case kToolSelectMoveJoint: {
            const CanvasObject* o = FindPrimaryObject(poseScene);
            return poseOpen && o && !o->bones.empty();
        }
        case kToolLinkJoints:
            if (!poseOpen) return false;
            for (const Layer& l : poseScene.layers)
                for (const CanvasObject& o : l.objects)
                    if (!o.bones.empty()) return true;
            return false;
        case kToolSkew:
        case kToolDistort:
            return canvas;
        case kToolLight: {
            const CanvasObject* o = FindPrimaryObject(mainScene);
            return canvas && mainScene.selectedIds.size() == 1 && o && o->kind == kObjectLightCone;
        }
        case kToolPaintBrush:
        case kToolMixerBrush:
        case kToolBlendBrush:
        case kToolSmudgeBrush:
        case kToolCloneBrush:
        case kToolHealingCloneBrush:
        case kToolRecolorBrush:
        case kToolStencilKitbash:
            return CanUseBitmapTool();
        case kToolEraser:
            return CanUseBitmapTool() && !maskRow;
        case kToolRectangleMarquee:
        case kToolEllipseMarquee:
        case kToolEllipseFromCenter:
        case kToolPolygonLasso:
        case kToolFreehandLasso:
        case kToolMagicWand:
        case kToolCurveLasso:
            return IsSingleBitmapSelected();
        // Refine needs a pixel selection in the scene in use, plus either a live paint session or
        // an open Pose Editor.
        case kToolRefine:
            return (doc_.paintSession || poseOpen) && HasPixelSelection(doc_.SceneInUse());
        case kToolPaintMask:
        case kToolEraseMask: {
            const CanvasObject* o = FindPrimaryObject(mainScene);
            return canvas && mainScene.selectedIds.size() == 1 && o && o->kind == kObjectBitmap && !maskRow;
        }
        default:
            return false;
    }
}

// --- Compositor benchmark ---

namespace {

// Each renderer is timed over this many back-to-back frames, and the mean is reported.
constexpr int kBenchmarkRuns = 10;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The counts are taken before the paint session is committed. Objects on hidden layers count
// toward the total but not as visible.
void CanvasCommands::OnBenchmark() {
    CanvasDocument& scene = doc_.mainScene;
    int total = 0, visible = 0, blended = 0, masked = 0, warped = 0;
    for (const Layer& layer : scene.layers)
        for (const CanvasObject& o : layer.objects) {
            ++total;
            if (!o.visible || !layer.visible) continue;
            ++visible;
            if (o.blendMode != 0) ++blended;
            if (o.HasUsableMask()) ++masked;
            if (!o.warp.IsIdentity()) ++warped;
        }

    // The committed painting is included in the frames being timed, and a failed commit stops the
    // benchmark.
    if (!doc_.CommitPaintSession()) return;

    const int32_t w = CanvasSide(scene.width), h = CanvasSide(scene.height);
    // An oversized canvas or a failed allocation is only logged; the user sees no prompt for these
    // failures.
    if (!BitmapSizeAllowed(w, h)) {
        LogError("Benchmark: canvas too large");
        return;
    }
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(size_t(w) * size_t(h) * 4, 0);
    } catch (const std::bad_alloc&) {
        LogError("Benchmark: out of memory");
        return;
    }
    // Composes straight into a tightly packed BGRA-sized buffer with a stride of w * 4 bytes.
    const ComposeOutput out{buffer.data(), w, h, int64_t(w) * 4};
    // One untimed frame first, for each renderer, so the first-use work stays out of the measured
    // average.
    scene_compose(scene, out);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBenchmarkRuns; ++i) scene_compose(scene, out);
    const double t1 = MillisecondsSince(start) / kBenchmarkRuns;

    CompositeSurface surface;
    if (!surface.Create(w, h)) {
        LogError("Benchmark: cannot create the composite surface");
        return;
    }
    sceneRender(surface, scene, nullptr);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBenchmarkRuns; ++i) sceneRender(surface, scene, nullptr);
    const double t2 = MillisecondsSince(start) / kBenchmarkRuns;
    // The surface and buffer are freed before the report, so a large canvas's memory is not held
    // while the prompt is open.
    surface.Release();
    buffer = {};

    // The frame budget at 60 fps; a renderer slower than it shows a negative headroom.
    const double budget = 16.67;
    char text[1024];
    // The fps and ratio fields fall back to 0 when a measured time is 0, and "slower" means
    // scene_compose took longer than sceneRender.
    std::snprintf(text, sizeof text,
                  "Compositor Benchmark\n\n"
                  "Canvas: %d x %d\n"
                  "Objects: %d visible / %d total\n"
                  "Blended: %d, masked: %d, warped: %d\n\n"
                  "scene_compose: %.2f ms/frame (%d runs, %.0f fps)\n"
                  "sceneRender: %.2f ms/frame (%d runs, %.0f fps)\n\n"
                  "scene_compose / sceneRender: %.1fx %s\n"
                  "Headroom at 60 fps (16.67 ms): scene_compose %.1f ms, sceneRender %.1f ms",
                  w, h, visible, total, blended, masked, warped, t1, kBenchmarkRuns, t1 > 0 ? 1000.0 / t1 : 0.0, t2,
                  kBenchmarkRuns, t2 > 0 ? 1000.0 / t2 : 0.0, t2 > 0 ? t1 / t2 : 0.0, t1 > t2 ? "slower" : "faster",
                  budget - t1, budget - t2);
    LogInfo(text);
    // The report always goes to the log, and it is also shown to the user when the document has
    // prompts.
    if (Prompts* prompts = doc_.GetPrompts()) prompts->Inform(text);
}
