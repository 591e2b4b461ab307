// The paint session's headers come before any Qt header (keyword clash).
#include "brushes/BitmapPaintSession.h"
// The Pose Editor view's drawing: the parts, their frames, the bones with
// their cached region tints and the selected bone's handles, the joint
// links, the overlay buttons, and the selection, clone-source and brush
// outlines of a paint session. The frame is drawn in its order (each bone's
// tint before its glyph); its pixel draws (parts, tints) go into the back
// buffer in as few passes over the rows as that order allows, and the
// painter draws the vector work between them.


#include "posable/ui/CPosableImageEditorView.h"
#include "posable/ui/PosableEditorViewShared.h"
#include "canvas_view/ui/TransformFrameDrawing.h"

#include "brushes/BrushSettings.h"
#include "brushes/BrushEngine.h"
#include "canvas_view/BrushCursor.h"
#include "canvas_view/BrushToolQueries.h"
#include "canvas_view/SelectionShapePreview.h"
#include "canvas_view/ToolDispatch.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "platform/Profile.h"
#include "platform/Raster.h"
#include "platform/WorkParallel.h"
#include "platform/WorkShare.h"
#include "posable/BoneShape.h"
#include "posable/RuntimeRig.h"
#include "scene/SelectionMask.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>


using namespace posable_view;

namespace {

// QColor::fromRgba reads the value as 0xAARRGGBB.
QColor Argb(uint32_t v) { return QColor::fromRgba(v); }
QPointF Q(PointF p) { return QPointF(p.x, p.y); }

// The dashes are 6 on and 4 off, in units of the pen width. Drawing the same line twice, in two
// colours with offsets 0 and 4.5, gives the two-tone dashed lines used below.
QPen DashedPen(uint32_t colour, double width, double offset = 0) {
    QPen pen(Argb(colour), width);
    pen.setDashPattern({6, 4});
    pen.setDashOffset(offset);
    return pen;
}

// The disc is filled first and then outlined. A second, usually thinner ring is drawn over the
// first only when w2 is above 0, so w2 = 0 gives a single ring.
void DrawDisc(QPainter& p, PointF c, double radius, uint32_t fill, uint32_t pen1, double w1, uint32_t pen2,
              double w2) {
    const QRectF r(c.x - radius, c.y - radius, radius * 2, radius * 2);
    p.setPen(Qt::NoPen);
    p.setBrush(Argb(fill));
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Argb(pen1), w1));
    p.drawEllipse(r);
    if (w2 > 0) {
        p.setPen(QPen(Argb(pen2), w2));
        p.drawEllipse(r);
    }
}

void DrawBoneGlyph(QPainter& p, PointF h, PointF t, bool partSelected, bool preview, bool stretchable,
                   bool boneSelected) {
    // Bones shorter than 2 pixels get no glyph.
    const float dx = t.x - h.x, dy = t.y - h.y, len = std::hypot(dx, dy);
    if (len < 2) return;
    // The glyph is a kite whose widest point lies 20% of the way from head to tail, with a
    // half-width of 12% of the length kept within 3 to 9 pixels. For example, a 50-pixel bone is 6
    // pixels wide on each side, 10 pixels from the head.
    const float m = std::max(std::min(0.12f * len, 9.0f), 3.0f);
    const PointF P{h.x + 0.2f * dx, h.y + 0.2f * dy};
    const float nx = -dy / len, ny = dx / len;
    const QPointF poly[4] = {Q(h), QPointF(P.x + m * nx, P.y + m * ny), Q(t), QPointF(P.x - m * nx, P.y - m * ny)};
    uint32_t fill, line;
    // Colours are chosen in this order: preview, selected bone, selected part, any other. Outside
    // the preview, stretchable bones have their own pair in each case.
    if (preview) fill = 0xA0ACDCFF, line = 0xDC507896;
    else if (boneSelected) fill = stretchable ? 0xEBEC6E6E : 0xEBFFE06C, line = stretchable ? 0xFAA82A2A : 0xFF364254;
    else if (partSelected) fill = stretchable ? 0xDCD25858 : 0xD2ECC454, line = stretchable ? 0xF5782222 : 0xF01C2838;
    else fill = stretchable ? 0x91BC7676 : 0x6EA0AFC3, line = stretchable ? 0xA8783434 : 0x8C1E2C3A;
    p.setBrush(Argb(fill));
    p.setPen(QPen(Argb(line), 1.5));
    p.drawPolygon(poly, 4);
}

void DrawJointMarker(QPainter& p, PointF c, bool hovered, bool selected, bool leaf) {
    // Selection wins over hover. Hovered leaf and non-leaf joints differ only in colour, and both
    // hovered and selected markers are drawn larger, at radius 8 instead of 6.
    if (selected) DrawDisc(p, c, 8, 0xFFFFC850, 0xFFE66E00, 2.6, 0xFFFFF0A0, 1.0);
    else if (hovered && leaf) DrawDisc(p, c, 8, 0xFFFFE594, 0xFFDEA12A, 2.6, 0xFFFFF8DE, 1.0);
    else if (hovered) DrawDisc(p, c, 8, 0xFFFFC8BE, 0xFFC83C3C, 2.6, 0xFFFFF8DE, 1.0);
    else DrawDisc(p, c, 6, 0xFFFAFCFF, 0xFF364F6E, 2.0, 0xFF84BAEB, 1.0);
}

// A box that reaches everything: vector work whose extent is not worked out.
constexpr RectF kEverywhere{-1e9f, -1e9f, 2e9f, 2e9f};

// The box grows by `by` on every side. For example, {10,10,20,20} grown by 3 is {7,7,26,26}.
RectF Grown(const RectF& r, float by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

// The axis-aligned box of a rectangle turned about its centre.
RectF TurnedBounds(const RectF& r, float degrees) {
    // With no turn, the box is returned as it is.
    if (degrees == 0) return r;
    const Affine m = Affine::RotationAbout(degrees, double(r.x) + double(r.width) / 2, double(r.y) + double(r.height) / 2);
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const PointF c : {PointF{r.x, r.y}, PointF{r.x + r.width, r.y}, PointF{r.x, r.y + r.height},
                           PointF{r.x + r.width, r.y + r.height}}) {
        const PointF q = m.Map(c);
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
    }
    // A NaN corner fails these tests. The result is then kEverywhere, which meets every box, so
    // the work is never wrongly treated as out of the way.
    if (!(x1 >= x0) || !(y1 >= y0)) return kEverywhere;
    return {x0, y0, x1 - x0, y1 - y0};
}

bool Meets(const RectF& a, const RectF& b) {
    // The overlap is strict: boxes that only touch along an edge do not meet.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The box of points, grown by `by`.
RectF BoxOf(std::initializer_list<PointF> points, float by) {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const PointF q : points)
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
    // An empty list leaves the sentinels crossed and so also gives kEverywhere.
    if (!(x1 >= x0) || !(y1 >= y0)) return kEverywhere;
    return Grown({x0, y0, x1 - x0, y1 - y0}, by);
}

void DrawSelectionOutline(QPainter& p, const RectF& r, float rotation) {
    p.save();
    // The rectangle is drawn about the origin after turning about its centre, the same pivot
    // TurnedBounds uses for its box.
    p.translate(r.x + r.width / 2, r.y + r.height / 2);
    p.rotate(rotation);
    const QRectF q(-r.width / 2, -r.height / 2, r.width, r.height);
    p.setBrush(Qt::NoBrush);
    p.setPen(DashedPen(0xEBFFFFFF, 1.6));
    p.drawRect(q);
    p.setPen(DashedPen(0xFF5693CF, 1.6, 4.5));
    p.drawRect(q);
    p.restore();
}

}  // namespace

void CPosableImageEditorView::DrawOverlayButton(QPainter& p, const RectF& r, const char* text, bool hovered,
                                                uint32_t fill, uint32_t hoverFill) {
    QPainterPath path;
    // Hover swaps the fill and draws a lighter, thicker border. The label is centred in the
    // button.
    path.addRoundedRect(QRectF(r.x, r.y, r.width, r.height), 8, 8);
    p.fillPath(path, Argb(hovered ? hoverFill : fill));
    p.setPen(QPen(Argb(hovered ? 0xFFB8D4F4 : 0xFF748AA4), hovered ? 2.2 : 1.6));
    p.drawPath(path);
    QFont font = p.font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(Argb(0xFFF4F8FC));
    p.drawText(QRectF(r.x, r.y, r.width, r.height), Qt::AlignCenter, QString::fromUtf8(text));
}

void CPosableImageEditorView::DrawScene(QPainter& p) {
    CQuillfenEditorDoc* doc = GetDocument();
    const RectF vp = Viewport();
    if (!doc) {
        // Without a document, only the background is drawn.
        p.fillRect(rect(), Argb(0xFF5C6068));
        return;
    }
    CanvasDocument& scene = doc->poseScene;
    const PoseViewState& v = tools_.view;
    const int tool = doc->activeTool;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The scene's canvas colour is used only when its alpha byte is non-zero.
    const uint32_t bg = (scene.canvasColour >> 24) ? scene.canvasColour : 0xFF5C6068;
    p.fillRect(rect(), Argb(bg));
    // Everything that follows stays inside the viewport, so nothing is painted under the scroll
    // bars.
    p.setClipRect(QRectF(vp.x, vp.y, vp.width, vp.height));
    // Each bone overlay drawn this frame marks its cache entry again. Entries left unmarked are
    // erased at the end.
    for (auto& e : overlayCache_) e.drawnThisFrame = false;

    // Parts by layer order, then ascending z.
    std::vector<Layer*> layers;
    for (Layer& l : scene.layers)
        if (l.visible) layers.push_back(&l);
    // Layers go in ascending order, and the stable sort keeps document order among equal values.
    std::stable_sort(layers.begin(), layers.end(), [](Layer* a, Layer* b) { return a->order < b->order; });
    // With the Move tool and at most one selected part, the primary part gets the transform frame
    // further down instead of a dashed outline.
    const bool soleMove = tool == kToolMove && scene.selectedIds.size() <= 1;
    std::vector<CanvasObject*> visible;
    for (Layer* l : layers) {
        std::vector<CanvasObject*> objs;
        for (CanvasObject& o : l->objects)
            if (o.visible) objs.push_back(&o);
        std::stable_sort(objs.begin(), objs.end(), [](CanvasObject* a, CanvasObject* b) { return a->z < b->z; });
        for (CanvasObject* o : objs) visible.push_back(o);
    }
    CanvasObject* primary = scene.primarySelectedId.empty() ? nullptr : scene.FindObject(scene.primarySelectedId);
    // The add-bone preview is drawn only while the add drag targets the primary part.
    const bool adding = primary && tool == kToolAddBone && tools_.addActive && tools_.addTarget == primary->id;
    // In the order of the picture: each part, then its outline when it is
    // selected; the frame around several parts; the bones of the other
    // parts; the primary part's bones, each bone's region tint before its
    // glyph and markers, so a later bone's tint lies over an earlier glyph.
    BeginFrameDraws(p);
    RectF bounds;
    const bool frameTool = tool == kToolMove || SelectionTool(tool);
    // bounds is filled only when SelectionSceneBounds succeeds, and it is read only under
    // groupFrame.
    const bool groupFrame = frameTool && scene.selectedIds.size() > 1 && tools_.SelectionSceneBounds(scene, bounds);
    auto outlined = [&](const CanvasObject* o) {
        // Parts with opacity 0 or below are neither outlined nor queued.
        return scene.IsSelected(o->id) && !(soleMove && o->id == scene.primarySelectedId) && !(o->opacity <= 0);
    };
    // The parts stage is kept while nothing it shows changes; not while a
    // part is painted (its image changes under the same object), nor on the
    // plain way, which checks the kept picture.
    const bool keep = overlayBatching_ && !session_->IsActive() && !frameTarget_.Empty();
    std::vector<float> key;
    std::vector<BitmapPtr> bitmaps;
    if (keep) {
        // The key lists every value the parts stage depends on. The background is split into two
        // 16-bit halves because a 32-bit colour does not fit exactly in a float. The group bounds
        // are zero when there is no group frame, so stale bounds cannot break a match.
        key = {v.zoom, v.ratio, v.scrollX, v.scrollY, vp.x, vp.y, vp.width, vp.height,
               float(frameTarget_.width), float(frameTarget_.height), frameOrigin_.x, frameOrigin_.y,
               float(bg >> 16), float(bg & 0xFFFF), float(tool), float(groupFrame),
               groupFrame ? bounds.x : 0, groupFrame ? bounds.y : 0, groupFrame ? bounds.width : 0,
               groupFrame ? bounds.height : 0};
        for (CanvasObject* o : visible) {
            key.insert(key.end(), {o->x, o->y, o->width, o->height, o->rotation, o->opacity, float(outlined(o))});
            // Bitmaps are compared with ==, so a part whose composed bitmap is a different object
            // forces a redraw.
            bitmaps.push_back(o->opacity > 0 ? o->ComposeBitmap() : nullptr);
        }
    }
    // On a match, the kept pixels are copied into the frame target and nothing of the parts stage
    // is queued.
    if (keep && RestorePartsPicture(key, bitmaps)) {
        ++partsPictureReuses_;
    } else {
        for (CanvasObject* o : visible) {
            QueuePart(*o);
            if (outlined(o)) {
                const PointF tl = v.SceneToView({o->x, o->y});
                const RectF r{tl.x, tl.y, o->width * v.zoom, o->height * v.zoom};
                const float rotation = o->rotation;
                // The box is grown by 3 pixels to cover the 1.6-pixel pen and its antialiasing.
                AddVectorDraw(Grown(TurnedBounds(r, rotation), 3),
                              [r, rotation](QPainter& q) { DrawSelectionOutline(q, r, rotation); });
            }
        }
        // The frame around several selected parts.
        if (groupFrame) {
            const PointF tl = v.SceneToView({bounds.x, bounds.y});
            const FrameRect r{tl.x, tl.y, bounds.width * v.zoom, bounds.height * v.zoom};
            const bool move = tool == kToolMove;
            // The frame's extent is not worked out, so kEverywhere makes any later pixel draw
            // flush it first.
            AddVectorDraw(kEverywhere, [this, r, move](QPainter& q) {
                if (move) DrawObjectTransformFrame(q, tools_.frameStyle, r, 0);
                else DrawObjectFrameSimple(q, tools_.frameStyle, r, 0);
            });
        }
        if (keep) {
            // The flush comes before the copy so the kept picture holds the parts together with
            // their outlines and group frame, which the key also covers.
            FlushFrameDraws();
            KeepPartsPicture(std::move(key), std::move(bitmaps));
        }
    }
    for (CanvasObject* o : visible)
        if (!o->bones.empty() && o != primary) DrawBones(p, *o, false, false);
    if (primary) {
        // The primary part's bones are drawn even when it has none, if a bone is being added or
        // the joint tool is active.
        if (!primary->bones.empty() || adding || tool == kToolSelectMoveJoint) DrawBones(p, *primary, true, adding);
    }
    // All queued tints and held glyphs must be down before the painter draws the links straight
    // into the buffer.
    FlushFrameDraws();
    DrawJointLinks(p);
    if (frameTool && scene.selectedIds.size() < 2 && primary && primary->visible) {
        const PointF tl = v.SceneToView({primary->x, primary->y});
        const FrameRect r{tl.x, tl.y, primary->width * v.zoom, primary->height * v.zoom};
        if (tool == kToolMove) DrawObjectTransformFrame(p, tools_.frameStyle, r, primary->rotation);
        else DrawObjectFrameSimple(p, tools_.frameStyle, r, primary->rotation);
    }
    if (tools_.marqueeActive) {
        const float x = std::min(tools_.marqueeStart.x, tools_.marqueeEnd.x);
        const float y = std::min(tools_.marqueeStart.y, tools_.marqueeEnd.y);
        float w = std::abs(tools_.marqueeEnd.x - tools_.marqueeStart.x);
        float h = std::abs(tools_.marqueeEnd.y - tools_.marqueeStart.y);
        // A marquee narrower or shorter than 2 pixels is drawn 1 pixel across.
        if (w < 2) w = 1;
        if (h < 2) h = 1;
        const QRectF r(x, y, w, h);
        p.fillRect(r, Argb(0x205693CF));
        p.setBrush(Qt::NoBrush);
        p.setPen(DashedPen(0xD7FFFFFF, 1.4));
        p.drawRect(r);
        p.setPen(DashedPen(0xFF5693CF, 1.4, 4.5));
        p.drawRect(r);
    }
    DrawOverlayButton(p, PreviewButtonRect(), "Preview", previewHover_, 0xD63A4A5E, 0xEC5C8AC6);
    DrawOverlayButton(p, FinishButtonRect(), "Finish", finishHover_, 0xFF705761, 0xFF94727E);
    DrawSelectionTint(p);
    DrawSelectionOverlay(p);
    DrawCloneSourceMarker(p);
    DrawBrushCursor(p);
    // Rasters not drawn in this frame are dropped, so the cache never holds
    // more than what is on screen.
    overlayCache_.erase(std::remove_if(overlayCache_.begin(), overlayCache_.end(),
                                       [](const BoneOverlayCacheEntry& e) { return !e.drawnThisFrame; }),
                        overlayCache_.end());
}

void CPosableImageEditorView::QueuePart(CanvasObject& part) {
    if (!part.visible || part.opacity <= 0) return;
    const PoseViewState& v = tools_.view;
    const float ratio = v.ratio;
    // Bilinear, as the painter's smooth transform drew the parts before, with
    // exact-area edges; the straight source goes onto the premultiplied buffer.
    ImageDrawOptions opt;
    // Bilinear filtering with antialiased edges is used for the parts.
    opt.interpolation = Interpolation::Bilinear;
    opt.compositing = Compositing::SourceOver;
    opt.antiAlias = true;
    // The painted part comes from the session's display. That display spans the scene from (0,0)
    // with the part already placed on it, so it is drawn at the scene origin with no rotation of
    // its own.
    if (session_->IsActive() && session_->PaintedObjectId() == part.id && session_->Display().pixels) {
        // The session's display holds the whole scene's extent with the part
        // already placed on it (rotation included), straight alpha.
        const CompositeSurface& d = session_->Display();
        BitmapPtr wrapped = Bitmap::Wrap(d.pixels, d.width, d.height, d.Pitch());
        // If the display cannot be wrapped, the part is not drawn in this frame.
        if (!wrapped) return;
        const PointF o = v.SceneToView({0, 0});
        // In isolation the display is drawn at full opacity; otherwise the part's opacity is
        // applied.
        opt.opacity = session_->isolation() ? 1.0f : part.opacity;
        // Pixel-draw boxes are in view pixels, grown by 1 for antialiased edges. Destinations are
        // in device pixels measured from the frame target's corner.
        BeforePixelDraw(Grown({o.x, o.y, d.width * v.zoom, d.height * v.zoom}, 1));
        QueueBitmap(std::move(wrapped),
                    {(o.x - frameOrigin_.x) * ratio, (o.y - frameOrigin_.y) * ratio, d.width * v.zoom * ratio,
                     d.height * v.zoom * ratio},
                    opt, Affine{});
    } else if (BitmapPtr bmp = part.ComposeBitmap()) {
        const PointF tl = v.SceneToView({part.x, part.y});
        BeforePixelDraw(Grown(TurnedBounds({tl.x, tl.y, part.width * v.zoom, part.height * v.zoom}, part.rotation), 1));
        // For example, tl.x = 110 with a frame origin of 10 and ratio 2 gives a destination x of
        // 200.
        const RectF r{(tl.x - frameOrigin_.x) * ratio, (tl.y - frameOrigin_.y) * ratio, part.width * v.zoom * ratio,
                      part.height * v.zoom * ratio};
        opt.opacity = part.opacity;
        // The rotation pivots about the destination rectangle's centre in device pixels, matching
        // TurnedBounds for the view box above.
        QueueBitmap(std::move(bmp), r, opt,
                    Affine::RotationAbout(part.rotation, double(r.x) + double(r.width) / 2,
                                          double(r.y) + double(r.height) / 2));
    }
}

void CPosableImageEditorView::QueueBitmap(BitmapPtr src, const RectF& dest, ImageDrawOptions opt, const Affine& world) {
    // The transform must outlive the draw when it is made by Run.
    frameWorlds_.push_back(world);
    // The source is held in frameSources_ until the batch runs. queuedParts_ tells FlushFrameDraws
    // that the pass is large.
    frameSources_.push_back(std::move(src));
    opt.world = &frameWorlds_.back();
    queuedParts_ = true;
    if (overlayBatching_) frameBatch_.AddBitmapRect(*frameSources_.back(), dest, opt);
    else DrawBitmapRect(frameTarget_, *frameSources_.back(), dest, opt);
}

void CPosableImageEditorView::QueueTint(const TintMaskDraw& draw) {
    const float r = tools_.view.ratio;
    // The draw comes in back-buffer device pixels, so dividing by the ratio gives its view box.
    BeforePixelDraw(Grown({draw.x / r, draw.y / r, draw.mask.width * draw.scale / r, draw.mask.height * draw.scale / r},
                          1));
    // In the frame target's pixels (the viewport's), which clip it.
    TintMaskDraw d = draw;
    d.x -= frameOrigin_.x * r, d.y -= frameOrigin_.y * r;
    // Only the part of the tint inside the target is counted, one axis at a time. For example, a
    // mask 100 wide at x = −30 with scale 1 counts 70 columns.
    const double w = std::clamp(double(d.x) + d.mask.width * double(d.scale), 0.0, double(frameTarget_.width)) -
                     std::clamp(double(d.x), 0.0, double(frameTarget_.width));
    const double h = std::clamp(double(d.y) + d.mask.height * double(d.scale), 0.0, double(frameTarget_.height)) -
                     std::clamp(double(d.y), 0.0, double(frameTarget_.height));
    // The counted area decides in FlushFrameDraws whether the pass runs on this thread alone.
    queuedTintArea_ += int64_t(w * h);
    if (overlayBatching_) frameBatch_.AddTintMasks(&d, 1);
    else DrawTintMask(frameTarget_, d.mask, d.x, d.y, d.scale, d.argb);
}

void CPosableImageEditorView::BeforePixelDraw(const RectF& viewBox) {
    // A pixel draw over held-back vector work must come after it: what is
    // queued runs and the held-back work is drawn first.
    for (const HeldVectorDraw& h : heldVectors_)
        if (Meets(h.box, viewBox)) {
            // The whole queue is flushed, both batch and held work, so the order of the picture
            // holds under the new pixels.
            FlushFrameDraws();
            return;
        }
}

void CPosableImageEditorView::AddVectorDraw(const RectF& viewBox, std::function<void(QPainter&)> draw) {
    // Without batching, the painter draws at once, so call order is drawing order.
    if (overlayBatching_) heldVectors_.push_back({viewBox, std::move(draw)});
    else draw(*framePainter_);
}

void CPosableImageEditorView::BeginFrameDraws(QPainter& p) {
    // The viewport's device pixels: what lies beyond (under the scroll bars)
    // keeps the background, as under the painter's clip.
    const RectF vp = Viewport();
    const float r = tools_.view.ratio;
    // Edges are rounded to the nearest device pixel and clamped to the buffer. The far edges are
    // kept at or beyond the near ones, so the width and height are never negative. For example,
    // vp.x 10.3 at ratio 1.5 gives x0 = 15.
    const int x0 = std::clamp(int(std::floor(vp.x * r + 0.5f)), 0, backBuffer_.width);
    const int y0 = std::clamp(int(std::floor(vp.y * r + 0.5f)), 0, backBuffer_.height);
    const int x1 = std::clamp(int(std::floor((vp.x + vp.width) * r + 0.5f)), x0, backBuffer_.width);
    const int y1 = std::clamp(int(std::floor((vp.y + vp.height) * r + 0.5f)), y0, backBuffer_.height);
    RasterTarget t = RasterTarget::Of(backBuffer_);
    // The pointer moves to the viewport's corner while the stride stays the buffer's, so rows
    // still step through the whole buffer.
    if (t.pixels) t.pixels += int64_t(y0) * t.stride + int64_t(x0) * 4;
    t.width = x1 - x0;
    t.height = y1 - y0;
    frameTarget_ = t;
    // The origin is x0 and y0 in view pixels, so subtracting it and scaling by the ratio lands
    // exactly on the target's pixel 0.
    frameOrigin_ = {float(x0) / r, float(y0) / r};
    frameSources_.clear();
    frameWorlds_.clear();
    heldVectors_.clear();
    queuedParts_ = false;
    queuedTintArea_ = 0;
    // The painter is kept for later flushes, so it must stay alive until DrawScene ends.
    framePainter_ = &p;
    frameBatch_.Begin(frameTarget_);
}

void CPosableImageEditorView::FlushFrameDraws() {
    // The painter draws straight into the back buffer's memory, so the
    // batch's pixels are there before the vector work goes over them.
    if (overlayBatching_ && frameShare_) {
        // The bones' team is awake: its free threads take rows.
        frameBatch_.Run(frameShare_);
    } else if (overlayBatching_) {
        // Between bones the batch holds a tint or two: waking the worker
        // threads (asleep between frames' passes) would cost more than
        // the rows, all the more on a busy machine.
        constexpr int64_t kAloneArea = 1 << 17;
        // The pass stays on this thread only when no part bitmap is queued and the tints cover at
        // most 131072 pixels, about 362×362.
        const WorkAlone alone(!queuedParts_ && queuedTintArea_ <= kAloneArea);
        frameBatch_.Run();
    }
    queuedParts_ = false;
    queuedTintArea_ = 0;
    std::vector<HeldVectorDraw> held;
    // Held work is moved to a local so the list is already empty while it draws.
    held.swap(heldVectors_);
    for (HeldVectorDraw& h : held) h.draw(*framePainter_);
}

bool CPosableImageEditorView::RestorePartsPicture(const std::vector<float>& key, const std::vector<BitmapPtr>& bitmaps) {
    const RasterTarget& t = frameTarget_;
    // A match needs the same key, the same bitmap objects and a picture the size of the target.
    if (key != partsPictureKey_ || bitmaps != partsPictureBitmaps_ ||
        partsPicture_.size() != size_t(t.width) * size_t(t.height))
        return false;
    // The target is copied row by row because its stride spans the whole back buffer. The kept
    // picture is packed at 4 bytes per pixel.
    for (int y = 0; y < t.height; ++y)
        std::memcpy(t.pixels + int64_t(y) * t.stride, partsPicture_.data() + size_t(y) * size_t(t.width),
                    size_t(t.width) * 4);
    return true;
}

void CPosableImageEditorView::KeepPartsPicture(std::vector<float> key, std::vector<BitmapPtr> bitmaps) {
    const RasterTarget& t = frameTarget_;
    partsPicture_.resize(size_t(t.width) * size_t(t.height));
    for (int y = 0; y < t.height; ++y)
        std::memcpy(partsPicture_.data() + size_t(y) * size_t(t.width), t.pixels + int64_t(y) * t.stride,
                    size_t(t.width) * 4);
    partsPictureKey_ = std::move(key);
    partsPictureBitmaps_ = std::move(bitmaps);
}

namespace {

// What a bone region's overlay needs this frame: its plan against the
// viewport, the key a cached mask must match, and its tint.
struct BoneRegionJob {
    // The plan's box is relative to the bone's head in view pixels.
    BoneShape::OverlayPlan plan;
    PointF head;
    // These are the inputs of the mask's shape. They are compared with a tolerance, not exactly.
    float key[16] = {};
    int clip[4] = {};
    bool jointTool = false;
    uint32_t tint = 0;
};

bool PlanBoneRegion(const CanvasObject& part, const Bone& bone, bool selectedTint, bool jointTool,
                    const PoseViewState& v, const RectF& vp, BoneRegionJob& job) {
    const PointF h = PartPointToView(part, bone.headX, bone.headY, v);
    const PointF t = PartPointToView(part, bone.tailX, bone.tailY, v);
    const float dx = t.x - h.x, dy = t.y - h.y, n = std::hypot(dx, dy);
    // Bones shorter than 1 view pixel, or with a NaN length, have no region.
    if (!(n >= 1)) return false;
    // Widths and offsets are fractions of the part's larger side, and cap lengths and shifts are
    // fractions of the bone's length on screen. For example, a 200×100 part at zoom 2 with width
    // 0.05 gets a half-width of max(200·0.05·2, 1)/2 = 10.
    const double s = std::max(std::max<double>(part.width, 1), std::max<double>(part.height, 1));
    const double z = v.zoom;
    BoneShapeParams sp;
    // The shape is built with the head at the origin, so a pan that keeps the clip leaves the mask
    // reusable.
    sp.headX = 0, sp.headY = 0, sp.tailX = dx, sp.tailY = dy;
    sp.halfWidth = std::max(s * bone.width * z, 1.0) / 2;
    sp.headCapLength = n * bone.headCapLength;
    sp.tailCapLength = n * bone.tailCapLength;
    sp.headShift = n * bone.headShift;
    sp.tailShift = n * bone.tailShift;
    sp.headOffset = s * bone.headOffset * z;
    sp.tailOffset = s * bone.tailOffset * z;
    sp.headCapHalfWidth = std::max(s * bone.headCapWidth * z, 1.0) / 2;
    sp.tailCapHalfWidth = std::max(s * bone.tailCapWidth * z, 1.0) / 2;
    sp.roundHead = bone.roundHeadCap == 1;
    sp.roundTail = bone.roundTailCap == 1;
    // Feather in view pixels, bounded so the raster's margin stays small.
    sp.feather = std::min(std::max(s * bone.feather * z, 1.0), 254.0);
    // Only what the viewport shows is rasterised, so a deep zoom costs no
    // more than the viewport.
    job.plan = BoneShape::PlanOverlay(sp, vp.x - h.x, vp.y - h.y, vp.x + vp.width - h.x, vp.y + vp.height - h.y);
    if (job.plan.empty) return false;
    const BoneShapeBox& box = job.plan.box;
    job.head = h;
    job.jointTool = jointTool;
    // The selected-tint case, the joint tool and the default each have their own alpha, and green
    // and blue share one level. Alpha and the selected-tint flag are also in the key, so changing
    // them rasterises a new mask.
    const uint8_t alpha = selectedTint ? 132 : (jointTool ? 124 : 96);
    const uint8_t gb = selectedTint ? 110 : 96;
    job.tint = (uint32_t(alpha) << 24) | 0xFF0000u | (uint32_t(gb) << 8) | gb;
    const float key[16] = {dx, dy, float(sp.halfWidth), float(sp.headCapLength), float(sp.tailCapLength),
                           bone.headShift, bone.tailShift, bone.headOffset, bone.tailOffset,
                           float(sp.headCapHalfWidth), float(sp.tailCapHalfWidth), float(sp.feather),
                           float(bone.roundHeadCap), float(bone.roundTailCap), float(selectedTint), float(alpha)};
    std::copy(key, key + 16, job.key);
    // The clip also decides reuse: panning changes it only when the viewport cuts through the
    // shape.
    const int clip[4] = {int(box.left), int(box.top), box.width, box.height};
    std::copy(clip, clip + 4, job.clip);
    return true;
}

// The cache entry of the bone, if any, and whether its mask fits the job.
BoneOverlayCacheEntry* FindOverlay(std::vector<BoneOverlayCacheEntry>& cache, const std::string& partId,
                                   const std::string& boneId, const BoneRegionJob& job, bool& match) {
    BoneOverlayCacheEntry* entry = nullptr;
    for (auto& e : cache)
        if (e.partId == partId && e.boneId == boneId) entry = &e;
    // A match needs the same joint-tool flag, an equal clip and every key value within 0.01. The
    // entry is returned even without a match, so its buffer can be reused.
    match = entry && entry->jointTool == job.jointTool && std::equal(job.clip, job.clip + 4, entry->clip);
    if (match)
        for (int i = 0; i < 16 && match; ++i) match = std::abs(entry->key[i] - job.key[i]) <= 0.01f;
    return entry;
}

}  // namespace

void CPosableImageEditorView::StoreOverlay(const std::string& partId, const std::string& boneId,
                                           const BoneShape::OverlayPlan& plan, const float key[16],
                                           const int clip[4], bool jointTool, ByteMaskRect&& mask) {
    BoneOverlayCacheEntry* entry = nullptr;
    for (auto& e : overlayCache_)
        if (e.partId == partId && e.boneId == boneId) entry = &e;
    if (!entry) {
        // push_back can move the other entries, so pointers into the cache taken before this call
        // no longer hold.
        overlayCache_.push_back({});
        entry = &overlayCache_.back();
        entry->partId = partId;
        entry->boneId = boneId;
    }
    entry->jointTool = jointTool;
    std::copy(key, key + 16, entry->key);
    std::copy(clip, clip + 4, entry->clip);
    entry->offsetX = float(plan.box.left);
    entry->offsetY = float(plan.box.top);
    entry->mask = std::move(mask);
}

// A bone is listed only when it has a region in the viewport and no cached mask fits it. Planning
// here and in DrawBoneRegionOverlay uses the same inputs, so the masks made here match when they
// are drawn.
void CPosableImageEditorView::PrepareBoneRegions(const CanvasObject& part, const std::vector<const Bone*>& bones) {
    pendingOverlays_.clear();
    CQuillfenEditorDoc* doc = GetDocument();
    const bool jointTool = doc && doc->activeTool == kToolSelectMoveJoint;
    const RectF vp = Viewport();
    std::vector<BoneRegionJob> jobs;
    std::vector<const Bone*> missing;
    for (const Bone* b : bones) {
        BoneRegionJob job;
        bool match = false;
        if (!PlanBoneRegion(part, *b, false, jointTool, tools_.view, vp, job)) continue;
        FindOverlay(overlayCache_, part.id, b->id, job, match);
        if (match) continue;
        jobs.push_back(job);
        missing.push_back(b);
    }
    if (missing.size() < 2) return;  // DrawBoneRegionOverlay makes a lone one
    // A bone's stale mask lends its buffer to the new one (given back if
    // the new one cannot be made).
    pendingOverlays_.resize(missing.size());
    for (size_t i = 0; i < missing.size(); ++i) {
        PendingOverlay& o = pendingOverlays_[i];
        o.partId = part.id;
        o.boneId = missing[i]->id;
        o.plan = jobs[i].plan;
        std::copy(jobs[i].key, jobs[i].key + 16, o.key);
        std::copy(jobs[i].clip, jobs[i].clip + 4, o.clip);
        o.jointTool = jointTool;
        bool match = false;
        // The stale mask is moved out, which leaves its entry empty until TakePendingOverlay
        // stores the new mask or gives the buffer back.
        if (BoneOverlayCacheEntry* e = FindOverlay(overlayCache_, part.id, o.boneId, jobs[i], match))
            o.mask = std::move(e->mask);
    }
}

void CPosableImageEditorView::TakePendingOverlay(size_t index) {
    PendingOverlay& o = pendingOverlays_[index];
    if (o.taken) return;
    if (frameShare_) {
        // With a team, this waits for that job; the team may already have made it.
        frameShare_->Await(int(index));
    } else {
        // No team: every listed mask is made now, side by side (each is
        // small enough for one thread).
        const int count = int(pendingOverlays_.size());
        // Without a team, the first take makes every mask not yet taken in one parallel pass, so
        // later takes find theirs already made.
        ParallelFor(0, count, Split::Dynamic(1), [&](int i) {
            PendingOverlay& q = pendingOverlays_[size_t(i)];
            if (!q.taken && !q.made) q.made = BoneShape::RasterizeMask(q.plan.params, q.plan.box, q.mask);
        });
    }
    o.taken = true;
    ++overlayRasters_;
    if (o.made) {
        StoreOverlay(o.partId, o.boneId, o.plan, o.key, o.clip, o.jointTool, std::move(o.mask));
    } else {
        BoneRegionJob job;
        std::copy(o.key, o.key + 16, job.key);
        std::copy(o.clip, o.clip + 4, job.clip);
        bool match = false;
        if (BoneOverlayCacheEntry* e = FindOverlay(overlayCache_, o.partId, o.boneId, job, match))
            e->mask = std::move(o.mask);
    }
}

bool CPosableImageEditorView::DrawBoneRegionOverlay(const CanvasObject& part, const Bone& bone, bool selectedTint,
                                             TintMaskDraw& out) {
    CQuillfenEditorDoc* doc = GetDocument();
    const bool jointTool = doc && doc->activeTool == kToolSelectMoveJoint;
    const RectF vp = Viewport();
    // A pending mask is taken first, so the lookup below finds it in the cache. The preview bone
    // is never pending, so it skips this step.
    if (!selectedTint)
        for (size_t i = 0; i < pendingOverlays_.size(); ++i)
            if (pendingOverlays_[i].partId == part.id && pendingOverlays_[i].boneId == bone.id) TakePendingOverlay(i);
    BoneRegionJob job;
    if (!PlanBoneRegion(part, bone, selectedTint, jointTool, tools_.view, vp, job)) return false;
    bool match = false;
    BoneOverlayCacheEntry* entry = FindOverlay(overlayCache_, part.id, bone.id, job, match);
    // When there is still no match, the mask is made here on this thread.
    if (!match) {
        // The tint's colour is not part of the mask: only the coverage is
        // kept, and drawn in the colour of the frame. A stale mask lends
        // its buffer.
        ByteMaskRect mask;
        if (entry) mask = std::move(entry->mask);
        ++overlayRasters_;
        if (!BoneShape::RasterizeMask(job.plan.params, job.plan.box, mask)) {
            // If rasterising fails, the borrowed buffer goes back to its entry and no tint is
            // drawn.
            if (entry) entry->mask = std::move(mask);
            return false;
        }
        StoreOverlay(part.id, bone.id, job.plan, job.key, job.clip, jointTool, std::move(mask));
        // The lookup runs again because StoreOverlay may have added an entry and moved the others.
        entry = nullptr;
        for (auto& e : overlayCache_)
            if (e.partId == part.id && e.boneId == bone.id) entry = &e;
        if (!entry) return false;
    }
    entry->drawnThisFrame = true;
    // Into the back buffer's device pixels (the mask is in view pixels, so
    // on a dense screen it is magnified with filtering). Its bytes stay where they are while other
    // entries are added and until the frame's draws are made.
    const ByteMaskRect& m = entry->mask;
    const float r = tools_.view.ratio;
    out.mask = {m.bytes.data(), m.width, m.height, m.width};
    if (m.rowLo.size() == size_t(m.height) && m.rowHi.size() == size_t(m.height))
        out.mask.rowLo = m.rowLo.data(), out.mask.rowHi = m.rowHi.data();
    // The head plus the mask's offset, times the ratio, gives back-buffer device pixels. QueueTint
    // then subtracts the frame origin.
    out.x = (job.head.x + entry->offsetX) * r;
    out.y = (job.head.y + entry->offsetY) * r;
    out.scale = r;
    out.argb = job.tint;
    return true;
}

Bone CPosableImageEditorView::PreviewBone() const {
    // Apart from its ends, the preview keeps Bone's default fields, which set its region's width,
    // caps and feather.
    Bone preview;
    preview.headX = tools_.addStart.x;
    preview.headY = tools_.addStart.y;
    preview.tailX = tools_.addEnd.x;
    preview.tailY = tools_.addEnd.y;
    return preview;
}

// The painter is not used here: all drawing goes through AddVectorDraw and the batch.
void CPosableImageEditorView::DrawBones(QPainter&, CanvasObject& part, bool partSelected, bool addPreview) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    const bool t4 = doc->activeTool == kToolSelectMoveJoint;
    const BoneSelection& sel = doc->boneSelection;
    const bool selPart = sel.objectId == part.id;
    // On the selected part every bone's region is tinted, or with the joint
    // tool the selected bone's only. When the cache lacks several masks,
    // the bones are drawn by a team of threads: this one draws them in
    // order (the painter's work only it may do) while the others make the
    // later bones' masks and join in the batch's rows.
    auto tinted = [&](const Bone& bone) { return partSelected && (!t4 || (selPart && sel.boneId == bone.id)); };
    pendingOverlays_.clear();
    if (partSelected) {
        std::vector<const Bone*> regions;
        for (const Bone& bone : part.bones)
            if (tinted(bone)) regions.push_back(&bone);
        PrepareBoneRegions(part, regions);
    }
    if (!pendingOverlays_.empty() && overlayBatching_) {
        WorkShare share;
        // The jobs index pendingOverlays_, so that list must not change size while the team runs.
        share.SetJobs(int(pendingOverlays_.size()), [this](int i) {
            PendingOverlay& o = pendingOverlays_[size_t(i)];
            o.made = BoneShape::RasterizeMask(o.plan.params, o.plan.box, o.mask);
        });
        struct Team {
            WorkShare*& at;
            // Team resets frameShare_ to null when the block ends, so later flushes do not use a
            // team that no longer exists.
            ~Team() { at = nullptr; }
        } team{frameShare_};
        frameShare_ = &share;
        share.Run([&] {
            DrawBoneSequence(part, partSelected, addPreview);
            // The last bones' draws too, while the team is up.
            FlushFrameDraws();
        });
    } else {
        DrawBoneSequence(part, partSelected, addPreview);
    }
    // Any mask not taken during the sequence is taken now, so its result or borrowed buffer goes
    // back to the cache before the list is cleared.
    for (size_t i = 0; i < pendingOverlays_.size(); ++i) TakePendingOverlay(i);
    pendingOverlays_.clear();
}

void CPosableImageEditorView::DrawBoneSequence(CanvasObject& part, bool partSelected, bool addPreview) {
    CQuillfenEditorDoc* doc = GetDocument();
    const PoseViewState& v = tools_.view;
    // This runs only from DrawBones, which has already checked the document.
    const bool t4 = doc->activeTool == kToolSelectMoveJoint;
    const BoneSelection& sel = doc->boneSelection;
    const bool selPart = sel.objectId == part.id;
    auto tinted = [&](const Bone& bone) { return partSelected && (!t4 || (selPart && sel.boneId == bone.id)); };
    for (size_t k = 0; k < part.bones.size(); ++k) {
        const Bone& bone = part.bones[k];
        TintMaskDraw tint;
        // The tint is queued before the bone's vector draw. If it overlaps earlier glyphs still
        // held back, BeforePixelDraw flushes them first, so a later tint lies over an earlier
        // glyph.
        if (tinted(bone) && DrawBoneRegionOverlay(part, bone, false, tint)) QueueTint(tint);
        const bool isSel = selPart && sel.boneId == bone.id;
        const PointF h = PartPointToView(part, bone.headX, bone.headY, v);
        const PointF t = PartPointToView(part, bone.tailX, bone.tailY, v);
        // The glyph, the joint markers (radius at most 8, pens up to 2.6)
        // and the midpoint handle lie within 12 pixels of head and tail and
        // within the glyph's points.
        const float dx = t.x - h.x, dy = t.y - h.y, len = std::max(std::hypot(dx, dy), 1e-6f);
        // For example, a bone from (0,0) to (50,0) has m = 6/50, kite points (10,±6) and a box
        // grown by 12 to {−12,−18,74,36}.
        const float m = std::max(std::min(0.12f * len, 9.0f), 3.0f) / len;
        const RectF box = BoxOf({h, t, {h.x + 0.2f * dx - dy * m, h.y + 0.2f * dy + dx * m},
                                 {h.x + 0.2f * dx + dy * m, h.y + 0.2f * dy - dx * m}},
                                12);
        const bool stretchable = bone.stretchable, boneSelected = t4 && isSel;
        // Bones of parts that are not selected get only the glyph and two small end discs, with no
        // tint and no markers.
        if (!partSelected) {
            AddVectorDraw(box, [h, t, stretchable](QPainter& p) {
                DrawBoneGlyph(p, h, t, false, false, stretchable, false);
                DrawDisc(p, h, 4, 0x82A0AFC3, 0xA0283746, 1.0, 0, 0);
                DrawDisc(p, t, 4, 0x82A0AFC3, 0xA0283746, 1.0, 0, 0);
            });
            continue;
        }
        bool leaf = true;
        // Whether a bone is a leaf is worked out only for the joint tool; otherwise it stays true.
        if (t4)
            for (const Bone& o : part.bones)
                if (o.hasParent && o.parentId == bone.id) leaf = false;
        const bool hovHead = tools_.hoverBone == bone.id && tools_.hoverEnd == 0;
        const bool hovTail = tools_.hoverBone == bone.id && tools_.hoverEnd == 1;
        // With no handle selected, both ends of the selected bone are highlighted. Otherwise
        // handle 0 marks the head and any other value marks the tail.
        const bool selHead = isSel && (!sel.selected || sel.handleIndex == 0);
        const bool selTail = isSel && (!sel.selected || sel.handleIndex != 0);
        const bool hovMid = tools_.hoverMidpoint == bone.id;
        // Everything is captured by value because the lambda runs at a later flush, after this
        // loop's locals are gone.
        AddVectorDraw(box, [=](QPainter& p) {
            DrawBoneGlyph(p, h, t, true, false, stretchable, boneSelected);
            DrawJointMarker(p, h, hovHead, selHead, leaf);
            DrawJointMarker(p, t, hovTail, selTail, leaf);
            if (t4) {
                const PointF m{(h.x + t.x) / 2, (h.y + t.y) / 2};
                if (isSel) DrawDisc(p, m, 5.5, 0xFFFFE664, 0xFF5693CF, 2.0, 0xC8FFF8B4, 1.0);
                else if (hovMid) DrawDisc(p, m, 5, 0xE6DCEBFF, 0xDC5693CF, 1.5, 0x6EC8DCFF, 1.0);
                else DrawDisc(p, m, 4, 0x5ADCEBFF, 0x645693CF, 1.5, 0x32C8DCFF, 1.0);
            }
        });
    }
    if (partSelected && addPreview) {
        const Bone preview = PreviewBone();
        TintMaskDraw tint;
        // The preview's tint passes selectedTint true, so it has its own tint and key and never
        // takes a pending mask.
        if (DrawBoneRegionOverlay(part, preview, true, tint)) QueueTint(tint);
        const PointF h = PartPointToView(part, preview.headX, preview.headY, v);
        const PointF t = PartPointToView(part, preview.tailX, preview.tailY, v);
        const bool snapped = !tools_.addParent.empty();
        AddVectorDraw(kEverywhere, [h, t, snapped](QPainter& p) {
            DrawBoneGlyph(p, h, t, true, true, false, false);
            if (snapped) DrawDisc(p, h, 8, 0xFFFFE594, 0xFFDEA12A, 2.0, 0, 0);
            else DrawDisc(p, h, 6, 0xE6F8FAFF, 0xFF5693CF, 2.0, 0, 0);
            DrawDisc(p, t, 6, 0xE6F8FAFF, 0xFF5693CF, 2.0, 0, 0);
        });
    }
    if (t4 && selPart && sel.selected)
        if (const Bone* b = FindBone(part, sel.boneId)) {
            const Bone bone = *b;
            CanvasObject* partPtr = &part;
            // The bone is copied, but the part is kept by pointer. The flushes at the end of
            // DrawScene run this draw while the part still exists.
            AddVectorDraw(kEverywhere, [this, partPtr, bone](QPainter& p) { DrawBone(p, *partPtr, bone); });
        }
}

void CPosableImageEditorView::DrawBone(QPainter& p, const CanvasObject& part, const Bone& bone) {
    CQuillfenEditorDoc* doc = GetDocument();
    const PoseViewState& v = tools_.view;
    // Handle 0 edits the head's cap; any other value edits the tail's cap.
    const int e = doc->boneSelection.handleIndex == 0 ? 0 : 1;
    const PointF joint = e == 0 ? PartPointToView(part, bone.headX, bone.headY, v)
                                : PartPointToView(part, bone.tailX, bone.tailY, v);
    const bool round = (e == 0 ? bone.roundHeadCap : bone.roundTailCap) == 1;
    auto connector = [&](PointF a, PointF b) {
        p.setPen(DashedPen(0xD7FFFFFF, 1.4));
        p.drawLine(Q(a), Q(b));
        p.setPen(DashedPen(0xFF5693CF, 1.4, 4.5));
        p.drawLine(Q(a), Q(b));
    };
    auto disc = [&](PointF c, BoneHandle h, uint32_t fill, uint32_t pen1, uint32_t pen2) {
        // The handle being dragged is drawn at radius 9, the others at 7.
        DrawDisc(p, c, tools_.activeHandle == h ? 9 : 7, fill, pen1, 2.0, pen2, 1.0);
    };
    // The selected end's cap: a guide across a round cap, then its outline.
    CapOutline cap;
    if (GetCapOutline(part, bone, e, v, cap)) {
        p.setBrush(Qt::NoBrush);
        if (cap.hasGuide) {
            QPen guide(Argb(0xDC64FF64), 1.2);
            guide.setDashPattern({5, 4});
            p.setPen(guide);
            p.drawLine(Q(cap.guideA), Q(cap.guideB));
        }
        if (cap.hasShape) {
            p.save();
            p.translate(cap.centre.x, cap.centre.y);
            p.rotate(cap.angle);
            const QRectF r(-cap.halfLength, -cap.halfWidth, 2 * cap.halfLength, 2 * cap.halfWidth);
            // The cap outline is drawn twice, dashed, with offsets 0 and 4, for a two-tone
            // outline.
            for (const auto& [colour, offset] : {std::pair{0xD2FFFFFFu, 0.0}, std::pair{0xFFE87676u, 4.0}}) {
                QPen pen(Argb(colour), 1.4);
                pen.setDashPattern({5, 4});
                pen.setDashOffset(offset);
                p.setPen(pen);
                if (cap.round) p.drawEllipse(r);
                else p.drawRect(r);
            }
            p.restore();
        }
    }
    PointF at, inner;
    if (GetCapHandle(part, bone, e, v, at)) {
        connector(joint, at);
        disc(at, BoneHandle::CapLength, 0xFFFFFFFF, 0xFF5693CF, 0xFFD2E9FF);
    }
    // The round-cap width and offset handles appear only when the edited end has a round cap.
    if (round && GetRoundCapWidthHandle(part, bone, e, v, at)) {
        connector(joint, at);
        disc(at, BoneHandle::RoundCapWidth, 0xFFFFFFFF, 0xFF5693CF, 0xFFD2E9FF);
    }
    if (GetWidthHandle(part, bone, v, at, &inner)) {
        connector(inner, at);
        disc(at, BoneHandle::Width, 0xFFFFFFFF, 0xFF5693CF, 0xFFD2E9FF);
    }
    if (GetFeatherHandle(part, bone, v, at, &inner)) {
        connector(inner, at);
        disc(at, BoneHandle::Feather, 0xFFFF5454, 0xFFDC2828, 0xFFFFB4B4);
    }
    if (round && GetRoundCapOffsetHandle(part, bone, e, v, at))
        disc(at, BoneHandle::RoundCapOffset, 0xFF78B0FF, 0xFFDC9614, 0xFFFFFAB4);
}

void CPosableImageEditorView::DrawJointLinks(QPainter& p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc || doc->poseEditorObjectId.empty()) return;
    const int tool = doc->activeTool;
    // The function returns early unless there are link groups or the link tool is dragging.
    if (doc->poseLinkGroups.empty() && !(tool == kToolLinkJoints && tools_.linkDrag)) return;
    CanvasDocument& scene = doc->poseScene;
    auto resolve = [&](const JointLinkEnd& e, PointF& out) {
        const CanvasObject* o = scene.FindObject(e.objectId);
        const Bone* b = o ? FindBone(*o, e.boneId) : nullptr;
        if (!b) return false;
        out = e.end == 0 ? PartPointToView(*o, b->headX, b->headY, tools_.view)
                         : PartPointToView(*o, b->tailX, b->tailY, tools_.view);
        return true;
    };
    // The pen's colour depends on whether the link tool is active.
    QPen pen(Argb(tool == kToolLinkJoints ? 0xDCDC1E1E : 0xDC00C8DC), 2.0);
    pen.setDashPattern({6, 4});
    p.setPen(pen);
    for (const JointLink& g : doc->poseLinkGroups) {
        // Every pair of ends that can be resolved is joined, so a group of 3 ends draws 3 lines.
        // Ends whose part or bone is gone are left out.
        if (g.ends.size() < 2) continue;
        std::vector<PointF> pts;
        for (const JointLinkEnd& e : g.ends) {
            PointF q;
            if (resolve(e, q)) pts.push_back(q);
        }
        for (size_t i = 0; i < pts.size(); ++i)
            for (size_t j = i + 1; j < pts.size(); ++j) p.drawLine(Q(pts[i]), Q(pts[j]));
    }
    if (tool == kToolLinkJoints && tools_.linkDrag && !tools_.linkSource.boneId.empty()) {
        PointF src, dst = tools_.linkLast;
        // If the source joint cannot be resolved, no rubber band is drawn.
        if (!resolve(tools_.linkSource, src)) return;
        bool targetFound = false;
        // The line runs to the target joint when it resolves, and otherwise to the last pointer
        // position. The target's ring colour shows which of the two it is.
        if (!tools_.linkTarget.boneId.empty()) targetFound = resolve(tools_.linkTarget, dst);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Argb(0xFFE61414), 2.0));
        p.drawLine(Q(src), Q(dst));
        p.setPen(QPen(Argb(0xFFE63CD2), 2.5));
        p.drawEllipse(Q(src), 10, 10);
        if (!tools_.linkTarget.boneId.empty()) {
            p.setPen(QPen(Argb(targetFound ? 0xFF50E664 : 0xC8E65050), 2.5));
            p.drawEllipse(Q(dst), 10, 10);
        }
    }
}

void CPosableImageEditorView::DrawSelectionTint(QPainter& p) {
    CQuillfenEditorDoc* doc = GetDocument();
    // Only a non-zero overlay mode with an active session shows the tint, and only when tint_
    // updates from the mask.
    if (!doc || SelectionOverlayMode(*doc) == 0 || !session_->IsActive()) return;
    CanvasDocument& scene = doc->poseScene;
    if (!scene.selectionMask || !tint_.Update(*scene.selectionMask)) return;
    const QImage img(reinterpret_cast<const uchar*>(tint_.Pixels()), tint_.Width(), tint_.Height(),
                     qsizetype(tint_.Width()) * 4, QImage::Format_ARGB32_Premultiplied);
    const PoseViewState& v = tools_.view;
    const PointF o = v.SceneToView({0, 0});
    // The tint image spans the whole scene at the current zoom, from the scene's origin in view
    // pixels.
    p.drawImage(QRectF(o.x, o.y, scene.width * v.zoom, scene.height * v.zoom), img);
}

void CPosableImageEditorView::DrawSelectionOverlay(QPainter& p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc || !session_->IsActive()) return;
    CanvasDocument& scene = doc->poseScene;
    const int mode = SelectionOverlayMode(*doc);
    // Mode 0 shows marching ants, so their timer is started.
    if (mode == 0) StartAntsTimerIfNeeded();
    const PoseViewState& v = tools_.view;
    const PointF o = v.SceneToView({0, 0});
    const RectF vp = Viewport();
    const RectI viewport{int(vp.x), int(vp.y), int(vp.x + vp.width), int(vp.y + vp.height)};
    // The ants come from a bitmap of the visible part of the selection only.
    if (mode == 0 && scene.selectionMask && ants_.Update(*scene.selectionMask, v.zoom, o.x, o.y, antsPhase_, viewport)) {
        const RectI c = ants_.Clip();
        const QImage img(reinterpret_cast<const uchar*>(ants_.Pixels()), c.Width(), c.Height(),
                         qsizetype(c.Width()) * 4, QImage::Format_ARGB32_Premultiplied);
        // The ants bitmap covers only its clip rectangle and is drawn at that rectangle's top-left
        // corner.
        p.drawImage(QPoint(c.left, c.top), img);
    }
    // The shape being dragged or clicked, with the lasso's rubber band to the pointer.
    scene.EnsureSelectionMask();
    const SelectionShapePreview shape = BuildSelectionShapePreview(
        doc->SelectionTool(scene), brushCursorScene_.x, brushCursorScene_.y, v.zoom, o.x, o.y);
    if (shape.kind == SelectionShapePreview::kNone && shape.squares.empty()) return;
    QPen white(Qt::white, 1);
    white.setDashPattern({4, 4});
    white.setCapStyle(Qt::FlatCap);
    // The white dashes move with antsPhase_. fmod keeps the offset within one 8-pixel period.
    white.setDashOffset(8 - std::fmod(antsPhase_, 8.0f));
    const QPen blue(Argb(0xFF5693CF), 1);
    p.save();
    p.setBrush(Qt::NoBrush);
    // The blue pen draws first and the white dashes go over it, for a two-tone outline.
    for (const QPen& pen : {blue, white}) {
        p.setPen(pen);
        const QRectF r(shape.rect.x, shape.rect.y, shape.rect.width, shape.rect.height);
        switch (shape.kind) {
        case SelectionShapePreview::kRectangle: p.drawRect(r); break;
        case SelectionShapePreview::kEllipse: p.drawEllipse(r); break;
        case SelectionShapePreview::kPolyline: {
            QPolygonF poly;
            for (const PointF& q : shape.points) poly << QPointF(q.x, q.y);
            p.drawPolyline(poly);
            break;
        }
        case SelectionShapePreview::kNone: break;
        }
    }
    // The squares are drawn 5 pixels wide without antialiasing, so they keep sharp edges.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const PointF& q : shape.squares) p.fillRect(QRectF(q.x, q.y, 5, 5), Argb(0xFF5693CF));
    p.restore();
}

void CPosableImageEditorView::DrawCloneSourceMarker(QPainter& p) {
    CQuillfenEditorDoc* doc = GetDocument();
    // The marker is hidden while Alt (VK_MENU) is held, and only tools 13 and 14 show it.
    if (!doc || !brushCursorShown_ || !session_->IsActive() || IsKeyDown(VK_MENU)) return;
    const int tool = doc->activeTool;
    if (tool != 13 && tool != 14) return;
    const float z = tools_.view.zoom;
    const float size = GetToolBrushSettings(tool)->ActiveSlot().settings.size;
    const PointF origin = tools_.view.SceneToView({0, 0});
    p.save();
    // The cross and the brush circle where the brush copies from.
    PointF source;
    if (const BrushEngine* engine = session_->Engine();
        engine && CloneSourcePoint(*engine, brushCursorScene_.x, brushCursorScene_.y, source)) {
        const PointF c = tools_.view.SceneToView(source);
        const float r = BrushCursorRadius(size, z);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Argb(0xDCFF8C00), 1.5));
        // A cross reaching 14 pixels each way marks the source point, and a ring of the brush's
        // radius surrounds it.
        p.drawLine(QPointF(c.x - 14, c.y), QPointF(c.x + 14, c.y));
        p.drawLine(QPointF(c.x, c.y - 14), QPointF(c.x, c.y + 14));
        p.setPen(QPen(Argb(0xB4FF8C00), 1));
        p.drawEllipse(QRectF(c.x - r, c.y - r, 2 * r, 2 * r));
    }
    // The source pixels under the brush, so the user sees what a stroke
    // copies; the patch's pixels sit on the part's pixels below.
    std::vector<uint8_t> patch;
    int32_t n = 0;
    float patchOrigin[2] = {0, 0};
    // The patch is shown only between strokes, and only when it holds at least n×n pixels of 4
    // bytes.
    if (!strokeActive_ &&
        session_->GetCloneSourcePatch(brushCursorScene_.x, brushCursorScene_.y, patch, n, patchOrigin) && n > 0 &&
        patch.size() >= size_t(n) * size_t(n) * 4) {
        // Unlike the other images here, this one has straight alpha.
        const QImage img(patch.data(), n, n, qsizetype(n) * 4, QImage::Format_ARGB32);
        const RectF r = ClonePatchClientRect(brushCursorScene_.x, brushCursorScene_.y, n, z, origin.x, origin.y);
        // Smoothing is turned off so each source pixel shows as a sharp block; restore puts the
        // setting back.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRectF(r.x, r.y, r.width, r.height), img);
    }
    p.restore();
}

void CPosableImageEditorView::DrawBrushCursor(QPainter& p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc || !brushCursorShown_ || !BrushTool(doc->activeTool)) return;
    const float size = GetToolBrushSettings(doc->activeTool)->ActiveSlot().settings.size;
    // The radius is half the brush size at the current zoom, never below 1 pixel.
    const float r = std::max(size * 0.5f * tools_.view.zoom, 1.0f);
    const float cx = brushCursorView_.x, cy = brushCursorView_.y;
    // A dark and a light ring: readable on any background.
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Argb(0xDC1E1E1E), 1));
    p.drawEllipse(QRectF(cx - r, cy - r, 2 * r, 2 * r));
    const QPen light(Argb(0xDCE6E6E6), 1);
    p.setPen(light);
    // The light ring sits 1 pixel inside the dark one.
    p.drawEllipse(QRectF(cx - r + 1, cy - r + 1, 2 * r - 2, 2 * r - 2));
    const int tool = doc->activeTool;
    // Tools 13 and 14 show a cross while Alt is held, the same time DrawCloneSourceMarker hides
    // itself.
    if ((tool == 13 || tool == 14) && IsKeyDown(VK_MENU)) {
        p.drawLine(QPointF(cx - 10, cy), QPointF(cx + 10, cy));
        p.drawLine(QPointF(cx, cy - 10), QPointF(cx, cy + 10));
    }
    p.restore();
}
