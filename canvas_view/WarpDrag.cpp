/*
 * Supports the Skew and Distort tools on an object's warp quad. The quad's corners are stored as
 * fractions of the object's frame. GetQuadHandles scales them by the size, rotates them about the
 * centre and maps them to client pixels for picking. Drags convert the pointer back into fractions
 * of the unrotated frame, and DragQuadHandle keeps the result convex. WarpToolDrag runs press,
 * drag and End in that order. The press records the start quad and placement, and End commits them
 * with the final state as one undo step.
 */
#include "canvas_view/WarpDrag.h"

#include "document/CQuillfenEditorDoc.h"
#include "platform/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace {

// k & 3 wraps the index, so callers may pass i+1, i+2 or handle^2 without bounds checks.
void Corner(const Quad& q, int k, float& x, float& y) {
    switch (k & 3) {
    case 0: x = q.x0, y = q.y0; break;
    case 1: x = q.x1, y = q.y1; break;
    case 2: x = q.x2, y = q.y2; break;
    default: x = q.x3, y = q.y3; break;
    }
}
void SetCorner(Quad& q, int k, float x, float y) {
    switch (k & 3) {
    case 0: q.x0 = x, q.y0 = y; break;
    case 1: q.x1 = x, q.y1 = y; break;
    case 2: q.x2 = x, q.y2 = y; break;
    default: q.x3 = x, q.y3 = y; break;
    }
}
}  // namespace

QuadHandles GetQuadHandles(const CanvasObject& o, float zoom, float ox, float oy) {
    QuadHandles h{};
    const float w = std::max(o.width, 1.0f), ht = std::max(o.height, 1.0f);
    const float cx = o.x + w / 2, cy = o.y + ht / 2;
    const float th = o.rotation * kPiF / 180.0f, c = std::cos(th), s = std::sin(th);
    for (int k = 0; k < 4; ++k) {
        float qx, qy;
        Corner(o.warp, k, qx, qy);
        // A fraction is scaled to canvas units relative to the centre, rotated, then zoomed and
        // offset. Example: w=100, qx=1, qy=0, no rotation gives u=50 and v=-ht/2, which is the
        // canvas point (o.x+100, o.y).
        const float u = w * qx + o.x - cx, v = ht * qy + o.y - cy;
        h.cx[k] = (u * c - v * s + cx) * zoom + ox;
        h.cy[k] = (u * s + v * c + cy) * zoom + oy;
    }
    for (int e = 0; e < 4; ++e) {
        // Midpoint e lies between corner e and corner e+1.
        h.mx[e] = (h.cx[e] + h.cx[(e + 1) % 4]) / 2;
        h.my[e] = (h.cy[e] + h.cy[(e + 1) % 4]) / 2;
    }
    return h;
}

int PickQuadHandle(const QuadHandles& h, float px, float py) {
    // 49 is 7 squared. Because the test is <=, the later handle wins a tie, so an edge beats a
    // corner at equal distance.
    float best = 49;
    int result = -1;
    for (int i = 0; i < 8; ++i) {
        const float x = i < 4 ? h.cx[i] : h.mx[i - 4], y = i < 4 ? h.cy[i] : h.my[i - 4];
        const float d = (px - x) * (px - x) + (py - y) * (py - y);
        if (d <= best) {
            best = d;
            result = i;
        }
    }
    return result;
}

bool InsideQuadOutline(const QuadHandles& h, float px, float py) {
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        // This is the cross product of edge i with the vector to the point. A point on an edge's
        // line gives 0 and is skipped, so edges count as inside. Either winding is accepted
        // because only a consistent sign is required.
        const float cross = (py - h.cy[i]) * (h.cx[j] - h.cx[i]) - (h.cy[j] - h.cy[i]) * (px - h.cx[i]);
        if (cross == 0) continue;
        const int s = cross > 0 ? 1 : -1;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

void LerpQuad(const Quad& a, const Quad& b, float t, Quad& out) {
    for (int k = 0; k < 4; ++k) {
        float ax, ay, bx, by;
        Corner(a, k, ax, ay);
        Corner(b, k, bx, by);
        SetCorner(out, k, ax + (bx - ax) * t, ay + (by - ay) * t);
    }
}

bool IsQuadConvex(const Quad& q) {
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        float ax, ay, bx, by, cx, cy;
        Corner(q, i, ax, ay);
        Corner(q, i + 1, bx, by);
        Corner(q, i + 2, cx, cy);
        // The turn at corner i+1 between consecutive edges. Zero turns, which are collinear, are
        // ignored.
        const float turn = (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
        if (turn == 0) continue;
        const int s = turn > 0 ? 1 : -1;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

Quad DragQuadHandle(const Quad& current, const Quad& start, int handle, float f, float g, bool skew) {
    Quad target = current;
    if (handle >= 0 && handle < 4) {
        // With skew, the opposite corner (handle ^ 2 pairs 0 with 2 and 1 with 3) moves from its
        // start by the opposite displacement. Example: start corner 0 at (0,0) and corner 2 at
        // (1,1), dragged to (0.1, 0.2), puts corner 2 at (0.9, 0.8).
        SetCorner(target, handle, f, g);
        if (skew) {
            float sx, sy, ox, oy;
            Corner(start, handle, sx, sy);
            Corner(start, handle ^ 2, ox, oy);
            SetCorner(target, handle ^ 2, ox + sx - f, oy + sy - g);
        }
    } else if (handle >= 4 && handle < 8) {
        // An edge drag translates both of the edge's start corners so that their midpoint lands on
        // (f, g).
        const int e = handle - 4;
        float ax, ay, bx, by;
        Corner(start, e, ax, ay);
        Corner(start, e + 1, bx, by);
        const float dx = f - (ax + bx) / 2, dy = g - (ay + by) / 2;
        SetCorner(target, e, ax + dx, ay + dy);
        SetCorner(target, e + 1, bx + dx, by + dy);
    } else {
        return current;
    }
    if (IsQuadConvex(target)) return target;
    // Twenty halvings narrow the cut to about a millionth of the step. lo always holds a fraction
    // whose blend tested convex, or 0, which reproduces current.
    float lo = 0, hi = 1;
    Quad q;
    for (int i = 0; i < 20; ++i) {
        const float mid = (lo + hi) / 2;
        LerpQuad(current, target, mid, q);
        if (IsQuadConvex(q)) lo = mid;
        else hi = mid;
    }
    // Backing off slightly keeps rounding from landing on the fold. The fraction is clamped at 0.
    LerpQuad(current, target, std::max(lo - 0.0001f, 0.0f), q);
    return q;
}

void WarpToolDrag::OnWarpToolDown(CanvasToolSite& site, CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo,
                         const ToolPointer& p) {
    CanvasDocument& scene = doc.mainScene;
    CanvasObject* o = scene.FindObject(scene.primarySelectedId);
    if (!o || !o->visible || o->locked) return;
    const QuadHandles h = GetQuadHandles(*o, geo.zoom, geo.OriginX(), geo.OriginY());
    const int k = PickQuadHandle(h, float(p.x), float(p.y));
    // The start quad and placement are recorded before knowing whether a drag begins. They only
    // matter once handle is set.
    startQuad = o->warp;
    startPlacement = ObjectTransform{o->x, o->y, o->width, o->height, o->rotation, o->opacity};
    if (k >= 0) {
        handle = k;
        objectId = o->id;
    } else {
        // A press outside every handle and outside the outline starts nothing and captures no
        // mouse.
        if (!InsideQuadOutline(h, float(p.x), float(p.y))) return;
        handle = 8;
        objectId = o->id;
        startX = o->x;
        startY = o->y;
        pressX = p.canvasX;
        pressY = p.canvasY;
    }
    site.CaptureMouse();
    site.Repaint();
}

void WarpToolDrag::OnWarpToolDrag(CanvasToolSite& site, CQuillfenEditorDoc& doc, int tool, const ToolPointer& p,
                        bool buttonHeld) {
    if (handle < 0) return;
    // A release that never arrived, with the button no longer held, ends the drag here.
    if (!buttonHeld) {
        End(site, &doc);
        return;
    }
    CanvasObject* o = doc.mainScene.FindObject(objectId);
    if (!o) return;
    const float px = p.canvasX, py = p.canvasY;
    if (handle == 8) {
        // A whole-object move follows the pointer's delta from the press, rounded to whole canvas
        // units. The size is also rounded and floored at 1.
        o->x = float(RoundHalfAway(px - pressX + startX));
        o->y = float(RoundHalfAway(py - pressY + startY));
        o->width = float(std::max(RoundHalfAway(o->width), 1));
        o->height = float(std::max(RoundHalfAway(o->height), 1));
    } else {
        const float w = std::max(o->width, 1.0f), h = std::max(o->height, 1.0f);
        const float cx = o->x + w / 2, cy = o->y + h / 2;
        // The pointer is rotated back about the object's centre, then expressed as fractions of
        // its frame for DragQuadHandle.
        const float th = -o->rotation * kPi / 180.0f;
        const float dx = px - cx, dy = py - cy;
        const float tx = dx * std::cos(th) - dy * std::sin(th) + cx, ty = dx * std::sin(th) + dy * std::cos(th) + cy;
        o->warp = DragQuadHandle(o->warp, startQuad, handle, (tx - o->x) / w, (ty - o->y) / h, tool == 6);
    }
    doc.SetModifiedFlag();
    doc.RefreshAllViews();
}

void WarpToolDrag::End(CanvasToolSite& site, CQuillfenEditorDoc* doc) {
    // Calling End with no drag does nothing, so it may be called more than once.
    if (handle < 0) return;
    site.ReleaseMouse();
    handle = -1;
    // The id is taken before committing, so the drag state is cleared even when there is no
    // document or the object is gone. In that case no undo step is made.
    const std::string id = std::move(objectId);
    objectId.clear();
    // The drag is one undo step, like every other edit.
    const CanvasObject* o = doc ? doc->mainScene.FindObject(id) : nullptr;
    if (o)
        doc->CommitObjectWarp(id, startQuad, startPlacement, o->warp,
                              ObjectTransform{o->x, o->y, o->width, o->height, o->rotation, o->opacity});
    // The drag's frames were previews at the view's resolution; the next
    // frame starts the full picture, which replaces the preview when it lands.
    site.Repaint();
}
