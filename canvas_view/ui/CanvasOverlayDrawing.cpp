/*
 * Draws tool overlays into a QPainter from plain inputs: a shared dash pen, a rotation helper, the
 * Pose tool's posed parts and bones, and the Light tool's cone gizmo. Pose drawing maps each
 * runtime-scene point through RuntimeToScreen, which asks the pose session for the point's canvas
 * position and then applies the zoom and origin. A point that fails to map skips its whole part or
 * bone. DrawPoseSession and DrawLightConeGizmo save and restore the painter state they change, so
 * calls can follow one another on one painter.
 */
#include "canvas_view/ui/CanvasOverlayDrawing.h"

#include "canvas_view/CanvasPoseSession.h"
#include "posable/PosedPreview.h"
#include "scene/CanvasDocument.h"
#include "scene/ObjectRender.h"

#include <QPainter>

#include <algorithm>

namespace {
QColor Argb(uint32_t v) { return QColor::fromRgba(v); }
}  // namespace

// Qt scales dash lengths and the offset by the pen width, so the pixel values are divided by it.
// For example, width 1.4 with dash 7 and gap 5 gives a pattern of 5 and about 3.57 widths, which
// is still 7 and 5 pixels. Flat caps keep each dash from growing by the width at its ends.
QPen DashPen(uint32_t colour, float width, float offset, qreal dash, qreal gap) {
    QPen pen(Argb(colour), width);
    // Qt measures dash patterns in pen widths.
    pen.setDashPattern({dash / width, gap / width});
    pen.setDashOffset(offset / width);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

// Translating, rotating and translating back turns about (px, py) rather than the origin. The
// change stays on g for the caller to undo.
void RotateAbout(QPainter& g, float px, float py, float angle) {
    g.translate(px, py);
    g.rotate(angle);
    g.translate(-px, -py);
}

bool RuntimeToScreen(const CanvasPoseSession& pose, const CanvasDocument& scene, float z, float ox, float oy,
                     PointF r, PointF& out) {
    PointF c;
    if (!pose.RuntimeToCanvas(scene, r, c)) return false;
    // The zoom applies before the origin offset: canvas point (10, 20) at z 2 with origin (100,
    // 50) lands at (120, 90).
    out = {c.x * z + ox, c.y * z + oy};
    return true;
}

void DrawPoseSession(QPainter& g, CanvasPoseSession& pose, const CanvasDocument& scene, float z, float ox, float oy) {
    auto toClient = [&](PointF r, PointF& out) { return RuntimeToScreen(pose, scene, z, ox, oy, r, out); };
    // The parts, by z.
    {
        g.save();
        g.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Parts are drawn in the order CollectVisibleObjectsByZ returns them, so later ones paint
        // over earlier ones.
        for (CanvasObject* part : CollectVisibleObjectsByZ(pose.runtime)) {
            BitmapPtr bmp = part->ComposeBitmap();
            if (!bmp || bmp->Width() <= 0 || bmp->Height() <= 0) continue;
            PointF src[3];
            bool ok = true;
            // A part with a single stretchable bone has its corners mapped through the rig from
            // rest to pose; any other part uses its own local-to-canvas mapping. The origin,
            // top-right and bottom-left corners are enough to fix an affine map.
            if (part->bones.size() == 1 && part->bones[0].stretchable) {
                const PointF local[3] = {{0, 0}, {part->width, 0}, {0, part->height}};
                for (int i = 0; i < 3 && ok; ++i)
                    ok = pose.rig.MapRestPointToPose(*part, part->bones[0], local[i], src[i]);
            } else {
                const ScenePoint a = part->LocalToCanvas({0, 0}), b = part->LocalToCanvas({part->width, 0}),
                                 c = part->LocalToCanvas({0, part->height});
                src[0] = {a.x, a.y}, src[1] = {b.x, b.y}, src[2] = {c.x, c.y};
            }
            PointF p[3];
            for (int i = 0; i < 3 && ok; ++i) ok = toClient(src[i], p[i]);
            // If any corner fails to map, the part is skipped whole rather than drawn with a
            // partial transform.
            if (!ok) continue;
            // Wraps the bitmap's pixels without copying; the image is used only within this
            // iteration, while bmp holds them.
            const QImage img(bmp->Data(), bmp->Width(), bmp->Height(), int(bmp->Stride()), QImage::Format_ARGB32);
            const float w = float(bmp->Width()), h = float(bmp->Height());
            g.save();
            g.setOpacity(std::clamp(part->opacity, 0.0f, 1.0f));
            // Replaces the painter's transform so that bitmap pixel (x, y) goes to p0 + x·(p1 −
            // p0)/w + y·(p2 − p0)/h. For example, a 100-wide bitmap with p0.x 10 and p1.x 210 is
            // stretched twice as wide.
            g.setTransform(QTransform((p[1].x - p[0].x) / w, (p[1].y - p[0].y) / w, (p[2].x - p[0].x) / h,
                                      (p[2].y - p[0].y) / h, p[0].x, p[0].y));
            g.drawImage(QPointF(0, 0), img);
            g.restore();
        }
        g.restore();
    }
    // The bones.
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    for (Layer& layer : pose.runtime.layers) {
        for (CanvasObject& part : layer.objects) {
            // Only visible parts with exactly one bone show it; the head and tail are stored
            // normalised to the part.
            if (!part.visible || part.bones.size() != 1) continue;
            const Bone& bone = part.bones[0];
            PointF h, t;
            if (!toClient(NormalizedToCanvas(part, bone.headX, bone.headY), h) ||
                !toClient(NormalizedToCanvas(part, bone.tailX, bone.tailY), t))
                continue;
            // The colour tells stretchable bones from the others.
            const uint32_t c = bone.stretchable ? 0xFFDC4340 : 0xFF5693CF;
            // The white pattern is offset by one 3-pixel dash and lies under the coloured dashes
            // drawn next. The line therefore alternates white and colour in 3-pixel runs.
            QPen white(Qt::white, 2.2);
            white.setDashPattern({3 / 2.2, 3 / 2.2});
            white.setDashOffset(3 / 2.2);
            g.setPen(white);
            g.drawLine(QPointF(h.x, h.y), QPointF(t.x, t.y));
            g.setPen(DashPen(c, 2.2f, 0, 3, 3));
            g.drawLine(QPointF(h.x, h.y), QPointF(t.x, t.y));
            g.setBrush(Qt::white);
            g.setPen(QPen(Argb(c), 1.6));
            // Both ends get a radius-7 circle with a white fill and the bone's colour as outline.
            g.drawEllipse(QPointF(h.x, h.y), 7, 7);
            g.drawEllipse(QPointF(t.x, t.y), 7, 7);
        }
    }
    g.restore();
}

// Each dashed stroke is drawn twice: first with the gap colour shifted 6 pixels, then with the
// dash colour at 0. With the 7-on, 5-off pattern, the two cover the whole line between them.
void DrawLightConeGizmo(QPainter& g, const LightGizmoStyle& s, const LightGizmoGeometry& geo) {
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setBrush(Qt::NoBrush);
    const QPointF light(geo.lightX, geo.lightY), target(geo.targetX, geo.targetY);
    if (geo.coneShown) {
        // An ellipse of 1 pixel or less in either direction is not drawn.
        if (geo.ellipseW > 1 && geo.ellipseH > 1) {
            const QRectF e(geo.ellipseX, geo.ellipseY, geo.ellipseW, geo.ellipseH);
            g.setPen(DashPen(s.coneEllipseGap, 1.4f, 6));
            g.drawEllipse(e);
            g.setPen(DashPen(s.coneEllipseDash, 1.4f, 0));
            g.drawEllipse(e);
        }
        for (int i = 0; i < 4; ++i) {
            const QPointF end(geo.lineX[i], geo.lineY[i]);
            g.setPen(DashPen(s.coneLineGap, 1.4f, 6));
            g.drawLine(light, end);
            g.setPen(DashPen(s.coneLineDash, 1.4f, 0));
            g.drawLine(light, end);
        }
    }
    // The handles are drawn after the lines so they sit on top; the third handle, at three
    // quarters of the radius, appears only with the cone.
    g.setPen(QPen(Argb(s.lightLine), 1.8));
    g.drawLine(light, target);
    const float r = s.handleRadius;
    g.setBrush(Argb(s.positionFill));
    g.setPen(QPen(Argb(s.positionOutline), 1.6));
    g.drawEllipse(light, r, r);
    g.setBrush(Argb(s.targetFill));
    g.setPen(QPen(Argb(s.targetOutline), 1.6));
    g.drawEllipse(target, r, r);
    if (geo.coneShown) {
        g.setBrush(Argb(s.thirdFill));
        g.setPen(QPen(Argb(s.thirdOutline), 1.4));
        g.drawEllipse(QPointF(geo.thirdX, geo.thirdY), 0.75 * r, 0.75 * r);
    }
    g.restore();
}
