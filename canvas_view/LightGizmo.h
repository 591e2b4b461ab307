#pragma once
// The Light tool's gizmo on a light cone: where its light position, target
// and cone-angle handles lie on screen, which handle a press takes, and how a
// drag of each handle changes the cone's parameters.
#include "canvas_view/CanvasToolSite.h"
#include "canvas_view/CanvasViewGeometry.h"
#include "scene/CanvasObject.h"

#include <cstdint>
#include <string>

class CQuillfenEditorDoc;

struct LightGizmoGeometry {
    float lightX = 0, lightY = 0;
    float targetX = 0, targetY = 0;
    float thirdX = 0, thirdY = 0;
    float lineX[4] = {}, lineY[4] = {};
    float ellipseX = 0, ellipseY = 0, ellipseW = 0, ellipseH = 0;
    bool coneShown = false;
};

// How the gizmo looks and how near a press must come to a handle (client
// pixels; colours 0xAARRGGBB).
struct LightGizmoStyle {
    float handleRadius = 7.0f;
    float pickRadius = 11.0f;
    uint32_t positionFill = 0xFFFFDC8C, positionOutline = 0xFFC87800;
    uint32_t targetFill = 0xFFFFFFFF, targetOutline = 0xFF5693CF;
    uint32_t lightLine = 0xFFFFC878;
    uint32_t coneEllipseDash = 0xFFFFDC8C, coneEllipseGap = 0xEBFFFFFF;
    uint32_t coneLineDash = 0xFFFFDC8C, coneLineGap = 0xEBFFFFFF;
    uint32_t thirdFill = 0xFFDCF0C8, thirdOutline = 0xFFBEDC8C;
};

LightGizmoGeometry ComputeLightGizmo(const CanvasObject& o, float zoom, float originX, float originY);

// 2 target, 1 light position, 3 cone angle (only with the cone shown), 0 none;
// tested in that order within radius pixels.
int PickLightHandle(const LightGizmoGeometry& g, float px, float py, float radius);

// The parameters after dragging handle `mode` to (lx, ly): the pointer
// relative to the object's centre in its unrotated frame; w and h at least 1.
LightConeParams ApplyLightDrag(const LightConeParams& p, int mode, float lx, float ly, float w, float h);

// A drag of the Light tool's gizmo: the light cone, the handle taken and its
// parameters at the press (what the drag's undo step goes back to).
struct LightToolDrag {
    bool active = false;
    std::string objectId;
    int mode = 0;
    LightConeParams before;

    // A press of the Light tool: on a handle of the selected cone's gizmo
    // (its geometry made afresh into `gizmo`) a drag starts; on another light
    // cone that cone is selected. False when the press is the Move tool's.
    bool OnLightToolDown(CanvasToolSite& site, CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo, const ToolPointer& p,
                         LightGizmoGeometry& gizmo);
    void OnLightToolDrag(CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo, const ToolPointer& p);
    // Ends the drag: one undo step when the cone changed.
    void Release(CanvasToolSite& site, CQuillfenEditorDoc* doc);
};
