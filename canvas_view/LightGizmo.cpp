/*
 * Places the Light tool's handles on screen and turns their drags back into cone parameters. Light
 * and target are stored as fractions of the object's width and height, measured from its centre.
 * ComputeLightGizmo rotates them with the object, then scales by zoom and shifts by the view
 * origin. A press rebuilds that geometry and picks a handle. Each drag step converts the pointer
 * into the object's unrotated frame and rewrites the cone on the object at once. The release
 * commits one undo step, back to the parameters saved at the press.
 */
#include "canvas_view/LightGizmo.h"

#include "document/CQuillfenEditorDoc.h"
#include "platform/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace {
}

LightGizmoGeometry ComputeLightGizmo(const CanvasObject& o, float zoom, float ox, float oy) {
    LightGizmoGeometry g;
    const float W = o.width, H = o.height;
    const float cx = o.x + W / 2, cy = o.y + H / 2;
    // Degrees become radians. map turns a point about the object's centre, then scales by zoom and
    // shifts by the origin.
    const float th = o.rotation * kPiF / 180.0f, c = std::cos(th), s = std::sin(th);
    auto map = [&](float u, float v, float& X, float& Y) {
        X = (u * c - v * s + cx) * zoom + ox;
        Y = (u * s + v * c + cy) * zoom + oy;
    };
    const LightConeParams& p = o.lightCone;
    map(W * p.lightX, H * p.lightY, g.lightX, g.lightY);
    const float tu = W * p.targetX, tv = H * p.targetY;
    map(tu, tv, g.targetX, g.targetY);
    // The clamp keeps tan finite below 90 degrees, and height counts as at least 1; angle 45 with
    // height 100 gives a radius l of 100 canvas units.
    const float angle = std::clamp(p.coneAngle, 0.5f, 89.0f);
    const float l = std::tan(angle * kPiF / 180.0f) * std::max(p.height, 1.0f);
    // Four spoke ends at radius l above, right of, below and left of the target, in object space,
    // so they turn with the object.
    map(tu, tv - l, g.lineX[0], g.lineY[0]);
    map(tu + l, tv, g.lineX[1], g.lineY[1]);
    map(tu, tv + l, g.lineX[2], g.lineY[2]);
    map(tu - l, tv, g.lineX[3], g.lineY[3]);
    // The cone-angle handle sits on the right spoke's end.
    g.thirdX = g.lineX[1];
    g.thirdY = g.lineY[1];
    // The ellipse is an unrotated circle of radius l times zoom round the target's client point.
    g.ellipseX = g.targetX - l * zoom;
    g.ellipseY = g.targetY - l * zoom;
    g.ellipseW = g.ellipseH = 2 * l * zoom;
    // Below one client pixel of radius, the cone and its angle handle are hidden, and
    // PickLightHandle skips that handle.
    g.coneShown = l * zoom > 1;
    return g;
}

int PickLightHandle(const LightGizmoGeometry& g, float px, float py, float r) {
    auto near = [&](float x, float y) { return (px - x) * (px - x) + (py - y) * (py - y) <= r * r; };
    // The target is tested first, so it wins wherever it overlaps the light handle, for example
    // when both stand at one point.
    if (near(g.targetX, g.targetY)) return 2;
    if (near(g.lightX, g.lightY)) return 1;
    if (g.coneShown && near(g.thirdX, g.thirdY)) return 3;
    return 0;
}

LightConeParams ApplyLightDrag(const LightConeParams& p, int mode, float lx, float ly, float w, float h) {
    LightConeParams n = p;
    if (mode == 1) {
        n.lightX = lx / w;
        n.lightY = ly / h;
        // Moving the light carries the target by the same offset, so the beam keeps its direction.
        n.targetX += n.lightX - p.lightX;
        n.targetY += n.lightY - p.lightY;
    } else if (mode == 2) {
        n.targetX = lx / w;
        n.targetY = ly / h;
    } else if (mode == 3) {
        // The pointer's distance from the target is the new radius, and atan2 against the height
        // turns it back into degrees (57.295776 is 180/pi): d = 100 with height 100 gives 45,
        // clamped to 1..85.
        const float d = std::hypot(lx - w * p.targetX, ly - h * p.targetY);
        n.coneAngle = std::clamp(std::atan2(d, std::max(p.height, 1.0f)) * 57.295776f, 1.0f, 85.0f);
    }
    return n;
}

bool LightToolDrag::OnLightToolDown(CanvasToolSite& site, CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo,
                          const ToolPointer& p, LightGizmoGeometry& gizmo) {
    CanvasDocument& scene = doc.mainScene;
    const CanvasObject* o = scene.FindObject(scene.primarySelectedId);
    if (o && o->kind == kObjectLightCone && o->visible && !o->locked) {
        // The geometry of the cone as it is now, not as it was last drawn.
        gizmo = ComputeLightGizmo(*o, geo.zoom, geo.OriginX(), geo.OriginY());
        // The same 11-pixel reach as LightGizmoStyle's default pickRadius.
        const int m = PickLightHandle(gizmo, float(p.x), float(p.y), 11.0f);
        if (m != 0) {
            site.CaptureMouse();
            objectId = o->id;
            mode = m;
            // Saved so Release can commit the whole drag as a single change back to these values.
            before = o->lightCone;
            active = true;
            return true;
        }
    }
    // No handle was taken: a press on any light cone selects it alone and clears the mask
    // selection; false hands the press on.
    const std::string hit = scene.HitTest({p.canvasX, p.canvasY});
    const CanvasObject* h = hit.empty() ? nullptr : scene.FindObject(hit);
    if (!h || h->kind != kObjectLightCone) return false;
    scene.ClearSelection();
    scene.selectedMaskObjectId.clear();
    scene.SelectObject(hit);
    doc.UpdateAllViews();
    return true;
}

void LightToolDrag::OnLightToolDrag(CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo, const ToolPointer& p) {
    // Zero or negative zoom, or NaN, stops here.
    if (!(geo.zoom > 0)) return;
    CanvasDocument& scene = doc.mainScene;
    CanvasObject* o = scene.FindObject(objectId);
    if (!o) return;
    const float w = std::max(o->width, 1.0f), h = std::max(o->height, 1.0f);
    const float dx = p.canvasX - (o->x + w / 2), dy = p.canvasY - (o->y + h / 2);
    // The inverse rotation takes the pointer's offset from the centre into the unrotated frame
    // that ApplyLightDrag expects.
    const float th = -o->rotation * kPi / 180.0f;
    const float lx = dx * std::cos(th) - dy * std::sin(th), ly = dx * std::sin(th) + dy * std::cos(th);
    const LightConeParams n = ApplyLightDrag(o->lightCone, mode, lx, ly, w, h);
    // Only a real change drops the object's caches and tells the scene's observer, which gets a
    // copy of the id.
    if (n != o->lightCone) {
        o->lightCone = n;
        o->InvalidateCaches();
        const std::string id = o->id;
        if (scene.observer) scene.observer(id);
    }
    doc.SetModifiedFlag();
    doc.RefreshAllViews();
}

void LightToolDrag::Release(CanvasToolSite& site, CQuillfenEditorDoc* doc) {
    site.ReleaseMouse();
    const CanvasObject* o = doc ? doc->mainScene.FindObject(objectId) : nullptr;
    // A drag that left the cone as it was adds no undo step, and neither does a missing document
    // or a deleted object.
    if (o && o->lightCone != before) {
        doc->CommitLightConeParams(objectId, before, o->lightCone);
        doc->SetModifiedFlag();
        doc->UpdateAllViews();
    }
    active = false;
    mode = 0;
    objectId.clear();
}
