// The paint session's headers come before any Qt header (keyword clash).
#include "brushes/BitmapPaintSession.h"
// What the canvas view draws over the canvas image for the current tool: the
// outlines of objects sticking out of the canvas, the transform frame or the
// warp quad, the hover outline, the marquee, the selection display and the
// brush cursor.
#include "canvas_view/CanvasObjectDraw.h"
#include "canvas_view/ToolDispatch.h"
#include "canvas_view/WarpDrag.h"
#include "brushes/StencilOverlay.h"
#include "brushes/ui/StencilOverlayDrawing.h"
#include "canvas_view/ui/CCanvasLayoutView.h"
#include "canvas_view/ui/CanvasOverlayDrawing.h"
#include "canvas_view/ui/TransformFrameDrawing.h"

#include "canvas_view/BrushCursor.h"
#include "canvas_view/BrushToolQueries.h"
#include "canvas_view/SelectionShapePreview.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "platform/Profile.h"
#include "scene/ObjectRender.h"
#include "scene/SelectionMask.h"
#include "document/SelectionToolController.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {
QColor Argb(uint32_t v) { return QColor::fromRgba(v); }

QRectF Q(const FrameRect& r) { return QRectF(r.x, r.y, r.width, r.height); }

// "Settings"/"SelectionOverlay": 0 shows marching ants, anything else the tint.
int SelectionOverlayMode(CQuillfenEditorDoc& doc) {
    DocumentHost* host = doc.Host();
    Profile* profile = host ? host->GetProfile() : nullptr;
    return profile ? int(profile->GetAppDword("Settings", "SelectionOverlay", 0)) : 0;
}

// r turned by angle about (px, py).
void DrawDashedObjectOutline(QPainter& g, const FrameRect& r, float angle, float px, float py) {
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    RotateAbout(g, px, py, angle);
    g.setBrush(Qt::NoBrush);
    g.setPen(DashPen(0xEBFFFFFF, 1.6f, 0, 6, 4));
    g.drawRect(Q(r));
    g.setPen(DashPen(0xFFDC3C3C, 1.6f, 4.5f, 6, 4));
    g.drawRect(Q(r));
    g.restore();
}

void DrawMarquee(QPainter& g, const FrameRect& m) {
    const QRectF r = Q(m);
    g.save();
    g.fillRect(r, Argb(0x205693CF));
    g.setBrush(Qt::NoBrush);
    g.setPen(DashPen(0xD7FFFFFF, 1.4f, 0, 6, 4));
    g.drawRect(r);
    g.setPen(DashPen(0xFF5693CF, 1.4f, 4.5f, 6, 4));
    g.drawRect(r);
    g.restore();
}

}  // namespace

CanvasObjectPainter CCanvasLayoutView::DrawCanvasObject(CanvasDocument& scene, bool preview) {
    // Until the session's display is prepared the object draws as itself.
    // A preview drawn here never reads a large image whole: its reduced
    // copies are made by jobs, and the view draws again when one lands.
    std::shared_ptr<OffThreadPreviewCopies> copies;
    if (preview) {
        copies = std::make_shared<OffThreadPreviewCopies>();
        copies->scene = &scene;
        QPointer<CCanvasLayoutView> self(this);
        copies->ready = [self] {
            if (self) self->update();
        };
    }
    return MakeSessionPainter(MakeCanvasObjectPainter(scene, preview, std::move(copies)), session_->ForScene(),
                              [this] { return session_->isolation(); }, preview);
}

namespace {
// The parts of objects outside the canvas, in grey dashes.
void DrawOutsideCanvasOutlines(QPainter& g, CanvasDocument& scene, const CanvasViewGeometry& geo) {
    const float z = geo.zoom, ox = geo.OriginX(), oy = geo.OriginY();
    const RectF cr = geo.CanvasScreenRect();
    const RectI v = geo.Viewport();
    QPen pen = DashPen(0xB48C96A5, 1, 0, 4, 3);
    for (Layer& layer : scene.layers) {
        if (!layer.visible) continue;
        for (CanvasObject& o : layer.objects) {
            if (!o.visible) continue;
            const SceneRect b = o.GetBounds();
            const float bx = b.x * z + ox, by = b.y * z + oy;
            const float bw = std::max(b.width * z, 1.0f), bh = std::max(b.height * z, 1.0f);
            if (bx >= cr.x && by >= cr.y && bx + bw <= cr.x + cr.width && by + bh <= cr.y + cr.height) continue;
            if (bx + bw <= v.left || by + bh <= v.top || bx >= v.right || by >= v.bottom) continue;
            g.save();
            QPainterPath outside;
            outside.addRect(QRectF(v.left, v.top, v.Width(), v.Height()));
            QPainterPath canvas;
            canvas.addRect(QRectF(cr.x, cr.y, cr.width, cr.height));
            g.setClipPath(outside.subtracted(canvas));
            g.setPen(pen);
            g.setBrush(Qt::NoBrush);
            if (o.warp.IsIdentity()) {
                const FrameRect q = ObjectScreenRect(o, geo);
                RotateAbout(g, q.CentreX(), q.CentreY(), o.rotation);
                g.drawRect(Q(q));
            } else {
                // A distorted object's edges run between its quad's
                // corners. The rectangle round the distortion, turned
                // about its own centre rather than the object's, would
                // outline a frame the object does not have.
                const QuadHandles h = GetQuadHandles(o, z, ox, oy);
                QPolygonF poly;
                for (int k = 0; k < 4; ++k) poly << QPointF(h.cx[k], h.cy[k]);
                g.drawPolygon(poly);
            }
            g.restore();
        }
    }
}

// The warp quad of the skew and distort tools with its corner and side handles.
void DrawWarpQuad(QPainter& g, const QuadHandles& h) {
    QPolygonF poly;
    for (int k = 0; k < 4; ++k) poly << QPointF(h.cx[k], h.cy[k]);
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setBrush(Qt::NoBrush);
    g.setPen(DashPen(0xEBFFFFFF, 1, 0, 3, 3));
    g.drawPolygon(poly);
    g.setPen(DashPen(0xFF5693CF, 1, 3, 3, 3));
    g.drawPolygon(poly);
    g.setBrush(Qt::white);
    g.setPen(QPen(Argb(0xFF5693CF), 1));
    for (int k = 0; k < 4; ++k) g.drawEllipse(QPointF(h.cx[k], h.cy[k]), 4, 4);
    for (int k = 0; k < 4; ++k) g.drawRect(QRectF(h.mx[k] - 3.5, h.my[k] - 3.5, 7, 7));
    g.restore();
}

// The Move tool's outline of the object under the pointer.
void DrawHoverOutline(QPainter& g, const CanvasObject& o, const CanvasViewGeometry& geo) {
    const FrameRect q = ObjectScreenRect(o, geo);
    const float w = std::max(o.width, 1.0f), hgt = std::max(o.height, 1.0f);
    float px, py;
    geo.CanvasToClient(o.x + w / 2, o.y + hgt / 2, px, py);
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    RotateAbout(g, px, py, o.rotation);
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen(Argb(0xBE5693CF), 2));
    g.drawRect(Q(q));
    g.restore();
}
// What the tool's frame is drawn from, of the view's state.
struct ToolFrameSource {
    const CanvasViewGeometry& geo;
    const TransformHandleStyle& style;
    const MoveToolDrag& move;
    bool poseOpen;
    SimpleFrameLayers& frameLayers;
};

// The frame the tool shows round the selection: the warp quad, a transform
// frame, or a group's frame with its objects' outlines.
void DrawToolFrame(QPainter& g, const ToolFrameSource& view, CanvasDocument& scene, int tool,
                   const CanvasObject* primary) {
    const CanvasViewGeometry& geo = view.geo;
    const MoveToolDrag& move = view.move;
    const float z = geo.zoom, ox = geo.OriginX(), oy = geo.OriginY();
    const RectI v = geo.Viewport();
    // A transform frame; simple draws the half-transparent one of the brush
    // and selection tools (clipped to the viewport, as the painter is).
    const auto drawFrame = [&](const FrameRect& r, float angle, bool hasPivot, float px, float py, bool simple,
                               const TransformHandleStyle& s) {
        if (simple)
            view.frameLayers.Draw(g, QRect(v.left, v.top, v.Width(), v.Height()), s, r, angle, hasPivot, px, py);
        else DrawObjectTransformFrame(g, s, r, angle, hasPivot, px, py);
    };
    const GroupBox& box = move.groupBox;  // a group's frame turns while its rotate handle is dragged
    if ((tool == 6 || tool == 7) && primary) {
        DrawWarpQuad(g, GetQuadHandles(*primary, z, ox, oy));
    } else if (IsBrushTool(tool) && primary) {
        TransformHandleStyle s = view.style;
        s.frameColour = 0xFFDC3C3C;
        const float w = std::max(primary->width, 1.0f), hgt = std::max(primary->height, 1.0f);
        float px, py;
        geo.CanvasToClient(primary->x + w / 2, primary->y + hgt / 2, px, py);
        drawFrame(ObjectScreenRect(*primary, geo), primary->rotation, true, px, py, true, s);
    } else if (tool == 2 && view.poseOpen) {
        // The posed parts show without a frame.
    } else if (scene.selectedIds.size() <= 1 && primary) {
        TransformHandleStyle s = view.style;
        if (primary->kind == kObjectPosable) {
            s.frameColour = 0xFFD09658;
            s.handleOutline = 0xFFDEA86E;
        } else if (IsSelectionTool(tool)) {
            s.frameColour = 0xFFDC3C3C;
        }
        const float w = std::max(primary->width, 1.0f), hgt = std::max(primary->height, 1.0f);
        float px, py;
        geo.CanvasToClient(primary->x + w / 2, primary->y + hgt / 2, px, py);
        drawFrame(ObjectScreenRect(*primary, geo), primary->rotation, true, px, py, tool >= 18 && tool <= 25, s);
    } else if (scene.selectedIds.size() >= 2 && move.armed && move.handle == kHandleRotate && box.width > 0 &&
               box.height > 0) {
        const FrameRect r{z * box.x + ox, z * box.y + oy, std::max(1.0f, z * box.width),
                          std::max(1.0f, z * box.height)};
        float px, py;
        geo.CanvasToClient(box.x + box.width / 2, box.y + box.height / 2, px, py);
        drawFrame(r, move.groupAngle, true, px, py, tool >= 18 && tool <= 25, view.style);
    } else if (scene.selectedIds.size() >= 2) {
        FrameRect r;
        if (SelectionScreenBounds(scene, geo, r)) drawFrame(r, 0, false, 0, 0, tool >= 18 && tool <= 25, view.style);
        for (Layer& layer : scene.layers) {
            if (!layer.visible) continue;
            for (CanvasObject& o : layer.objects) {
                if (!o.visible || !scene.IsSelected(o.id)) continue;
                // Turned about the object's centre, as the object and its
                // frame alone are: the rectangle's own centre lies elsewhere
                // for a distorted object.
                float px, py;
                geo.CanvasToClient(o.x + std::max(o.width, 1.0f) / 2, o.y + std::max(o.height, 1.0f) / 2, px, py);
                DrawDashedObjectOutline(g, ObjectScreenRect(o, geo), o.rotation, px, py);
            }
        }
    }
}
// The light cone's gizmo in client pixels, which the Light tool's presses
// are tested against.
LightGizmoGeometry GetLightGizmoGeometry(const CanvasObject& light, const CanvasViewGeometry& geo) {
    return ComputeLightGizmo(light, geo.zoom, geo.OriginX(), geo.OriginY());
}
}  // namespace

void CCanvasLayoutView::DrawToolOverlays(QPainter& g) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    CanvasDocument& scene = doc->mainScene;
    const int tool = doc->activeTool;
    const float z = geo_.zoom, ox = geo_.OriginX(), oy = geo_.OriginY();
    const RectI v = geo_.Viewport();
    g.setClipRect(QRect(v.left, v.top, v.Width(), v.Height()));

    // 1. The parts of objects outside the canvas, in grey dashes.
    DrawOutsideCanvasOutlines(g, scene, geo_);

    // 3. The posed parts and bones of the canvas pose session.
    if (tool == 2 && pose_.open) DrawPoseSession(g, pose_, scene, z, ox, oy);

    // 4. The frame for the tool.
    CanvasObject* primary = scene.primarySelectedId.empty() ? nullptr : scene.FindObject(scene.primarySelectedId);
    if (primary && !primary->visible) primary = nullptr;
    DrawToolFrame(g, {geo_, style_, move_, pose_.open, frameLayers_}, scene, tool, primary);

    // 5. The hover outline of the Move tool.
    if (tool == 0 && !move_.hoverId.empty() && !move_.armed && !move_.MarqueeActive()) {
        const CanvasObject* o = scene.FindObject(move_.hoverId);
        if (o && o->visible) DrawHoverOutline(g, *o, geo_);
    }

    // 5. The light cone gizmo.
    if (tool == 8 && primary && primary->kind == kObjectLightCone) {
        lightGeometry_ = GetLightGizmoGeometry(*primary, geo_);
        DrawLightConeGizmo(g, lightStyle_, lightGeometry_);
    }

    // 6. The marquee.
    if (move_.marqueeDragging) DrawMarquee(g, move_.MarqueeRect());
    // 7. Where the clone brushes copy from.
    DrawCloneSourceMarker(g);
    // 8. The placed stencil of the Stencil Kitbash tool and, between strokes,
    // its gizmo, over the frames, the marquee and the clone marker.
    if (tool == kToolStencilKitbash) {
        if (StencilOverlay* overlay = GetCurrentStencilOverlay()) {
            overlay->SetCanvasSize(scene.width, scene.height);
            overlay->ShowIfTabReleased(IsKeyDown(VK_TAB));
            g.save();
            g.translate(ox, oy);
            g.scale(z, z);
            DrawStencilOverlay(g, *overlay);
            g.restore();
            if (overlay->HasStencil() && overlay->dragMode == 0 && !overlay->painting)
                DrawStencilGizmo(g, StencilGizmo::FrameRect(GetCanvasClientRect()));
        }
    }
    // 9. The selection.
    DrawSelectionTint(g);
    DrawSelectionOutline(g);
    g.setClipping(false);
}

void CCanvasLayoutView::DrawSelectionTint(QPainter& g) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc || SelectionOverlayMode(*doc) == 0 || !session_->IsActive()) return;
    SelectionMask* mask = doc->mainScene.selectionMask.get();
    if (!mask || !tint_.Update(*mask)) return;
    const QImage img(reinterpret_cast<const uchar*>(tint_.Pixels()), tint_.Width(), tint_.Height(),
                     qsizetype(tint_.Width()) * 4, QImage::Format_ARGB32_Premultiplied);
    const RectF r = geo_.CanvasScreenRect();
    g.drawImage(QRectF(r.x, r.y, r.width, r.height), img);
}

void CCanvasLayoutView::DrawSelectionOutline(QPainter& g) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc || !session_->IsActive()) return;
    const int mode = SelectionOverlayMode(*doc);
    if (mode == 0) StartAntsTimerIfNeeded();
    CanvasDocument& scene = doc->mainScene;
    if (!scene.selectionMask) return;
    const float z = geo_.zoom, ox = geo_.OriginX(), oy = geo_.OriginY();
    // The ants come from a bitmap of the visible part of the selection only,
    // redrawn when the view, the phase or the mask changed.
    if (mode == 0 && ants_.Update(*scene.selectionMask, z, ox, oy, antsPhase_, geo_.Viewport())) {
        const RectI c = ants_.Clip();
        const QImage img(reinterpret_cast<const uchar*>(ants_.Pixels()), c.Width(), c.Height(),
                         qsizetype(c.Width()) * 4, QImage::Format_ARGB32_Premultiplied);
        g.drawImage(QPoint(c.left, c.top), img);
    }

    // The shape being dragged or clicked.
    scene.EnsureSelectionMask();
    const SelectionShapePreview shape =
        BuildSelectionShapePreview(doc->SelectionTool(scene), cursorCanvasX_, cursorCanvasY_, z, ox, oy);
    if (shape.kind == SelectionShapePreview::kNone && shape.squares.empty()) return;
    QPen white(Qt::white, 1);
    white.setDashPattern({4, 4});
    white.setCapStyle(Qt::FlatCap);
    white.setDashOffset(8 - std::fmod(antsPhase_, 8.0f));  // the ants' phase: -phase, kept positive
    const QPen blue(Argb(0xFF5693CF), 1);
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setBrush(Qt::NoBrush);
    for (const QPen& pen : {blue, white}) {
        g.setPen(pen);
        const QRectF r(shape.rect.x, shape.rect.y, shape.rect.width, shape.rect.height);
        switch (shape.kind) {
        case SelectionShapePreview::kRectangle: g.drawRect(r); break;
        case SelectionShapePreview::kEllipse: g.drawEllipse(r); break;
        case SelectionShapePreview::kPolyline: {
            QPolygonF poly;
            for (const PointF& p : shape.points) poly << QPointF(p.x, p.y);
            g.drawPolyline(poly);
            break;
        }
        case SelectionShapePreview::kNone: break;
        }
    }
    g.setRenderHint(QPainter::Antialiasing, false);
    for (const PointF& q : shape.squares) g.fillRect(QRectF(q.x, q.y, 5, 5), Argb(0xFF5693CF));
    g.restore();
}

float CCanvasLayoutView::BrushSize() const {
    CQuillfenEditorDoc* doc = GetDocument();
    return BrushSizeForTool(doc ? doc->activeTool : kToolPaintBrush);
}

QRect CCanvasLayoutView::GetBrushCursorRect() const {
    if (!cursorShown_) return {};
    const float size = BrushSize(), z = geo_.zoom;
    RectI r = BrushCursorBounds(size, z, cursorClient_.x(), cursorClient_.y());
    CQuillfenEditorDoc* doc = GetDocument();
    const int tool = doc ? doc->activeTool : kToolPaintBrush;
    if ((tool == 13 || tool == 14) && session_->IsActive()) {
        PointF s;
        if (CloneSourcePoint(session_->CloneState(), cursorCanvasX_, cursorCanvasY_, s))
            r = UniteRects(r, BrushCursorBoundsAt(size, z, s.x * z + geo_.OriginX(), s.y * z + geo_.OriginY()));
        // The source preview under the cursor can reach past the circle by a
        // canvas pixel at high zoom.
        const int n = ClonePatchSide(size);
        const RectF p = ClonePatchClientRect(cursorCanvasX_, cursorCanvasY_, n, z, geo_.OriginX(), geo_.OriginY());
        r = UniteRects(r, RectI{int(std::floor(p.x)) - 1, int(std::floor(p.y)) - 1,
                                int(std::ceil(p.x + p.width)) + 2, int(std::ceil(p.y + p.height)) + 2});
    }
    return QRect(r.left, r.top, r.Width(), r.Height());
}

float CCanvasLayoutView::SampleCursorLuminance(int x, int y) const {
    // The back buffer holds device pixels.
    const int dx = int(std::floor(float(x) * geo_.ratio)), dy = int(std::floor(float(y) * geo_.ratio));
    const CompositeSurface& shown = frame_.BackBuffer();
    return MeanLuminanceAround(shown.pixels, shown.width, shown.height, shown.Pitch(), dx, dy);
}

void CCanvasLayoutView::DrawBrushCursor(QPainter& g) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc || !cursorShown_) return;
    const int tool = doc->activeTool;
    const int x = cursorClient_.x(), y = cursorClient_.y();
    const bool overGizmo = tool == kToolStencilKitbash && StencilGizmoAt(QPoint(x, y)) != kGizmoNone;
    const BrushCursorLook look = BrushCursorLookFor(tool, IsKeyDown(VK_MENU), overGizmo);
    if (!look.circle) return;
    const float r = BrushCursorRadius(BrushSize(), geo_.zoom);
    // Pixel centres lie half a pixel in from the client point.
    const QPointF c(x + 0.5, y + 0.5);
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen(Argb(BrushCursorPenColour(SampleCursorLuminance(x, y))), 1));
    g.drawEllipse(c, r, r);
    if (look.crossArm > 0) {
        const int a = look.crossArm;
        g.drawLine(c - QPointF(a, 0), c + QPointF(a, 0));
        g.drawLine(c - QPointF(0, a), c + QPointF(0, a));
    }
    g.restore();
}

void CCanvasLayoutView::DrawCloneSourceMarker(QPainter& g) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc || !cursorShown_ || !session_->IsActive() || IsKeyDown(VK_MENU)) return;
    const int tool = doc->activeTool;
    if (tool != 13 && tool != 14) return;
    const float z = geo_.zoom, ox = geo_.OriginX(), oy = geo_.OriginY();
    {
        PointF s;
        if (CloneSourcePoint(session_->CloneState(), cursorCanvasX_, cursorCanvasY_, s)) {
            const QPointF c(s.x * z + ox, s.y * z + oy);
            const float r = BrushCursorRadius(BrushSize(), z);
            g.save();
            g.setRenderHint(QPainter::Antialiasing, true);
            g.setBrush(Qt::NoBrush);
            g.setPen(QPen(Argb(0xDCFF8C00), 1.5));
            g.drawLine(c - QPointF(14, 0), c + QPointF(14, 0));
            g.drawLine(c - QPointF(0, 14), c + QPointF(0, 14));
            g.setPen(QPen(Argb(0xB4FF8C00), 1));
            g.drawEllipse(c, r, r);
            g.restore();
        }
    }
    // The source pixels under the brush, so the user sees what a stroke copies.
    if (strokeActive_) return;
    std::vector<uint8_t> patch;
    int32_t n = 0;
    float origin[2] = {0, 0};
    if (!session_->GetCloneSourcePatch(cursorCanvasX_, cursorCanvasY_, patch, n, origin) || n <= 0 ||
        patch.size() < size_t(n) * size_t(n) * 4)
        return;
    const QImage img(patch.data(), n, n, qsizetype(n) * 4, QImage::Format_ARGB32);
    const RectF p = ClonePatchClientRect(cursorCanvasX_, cursorCanvasY_, n, z, ox, oy);
    g.drawImage(QRectF(p.x, p.y, p.width, p.height), img);
}
