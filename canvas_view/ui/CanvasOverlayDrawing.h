#pragma once
// Pieces of the canvas view's tool overlays that need nothing of the view:
// the dashed pens they share, the posed parts and bones of the canvas Pose
// tool and the Light tool's cone gizmo.
#include "canvas_view/LightGizmo.h"

#include <QPen>

#include <cstdint>

class CanvasDocument;
struct CanvasPoseSession;
class QPainter;

// A dashed pen of `width` whose dashes and gaps are given in pixels.
QPen DashPen(uint32_t colour, float width, float offset, qreal dash = 7, qreal gap = 5);
// Turns g by angle degrees about (px, py).
void RotateAbout(QPainter& g, float px, float py, float angle);

// A point of the pose session's runtime scene in client pixels of the main
// scene drawn at zoom z with its origin at (ox, oy); false when the posed
// object is gone.
bool RuntimeToScreen(const CanvasPoseSession& pose, const CanvasDocument& scene, float z, float ox, float oy,
                     PointF r, PointF& out);
// The pose session's parts by z and its bones, the main scene drawn at zoom z
// with the canvas origin at (ox, oy) in client pixels.
void DrawPoseSession(QPainter& g, CanvasPoseSession& pose, const CanvasDocument& scene, float z, float ox, float oy);
// The light cone gizmo of the Light tool in its client geometry.
void DrawLightConeGizmo(QPainter& g, const LightGizmoStyle& s, const LightGizmoGeometry& geo);
