/*
 * Computes the transform an object or a group gets while a transform handle is dragged, and tests
 * whether a quad outline overlaps a rectangle. Handle 1 translates and handle 10 rotates. Handles
 * 2..9 resize: the pointer delta is turned into the object's own frame, and the corner or edge
 * opposite the handle stays fixed on the canvas. Group drags move, rotate or rescale every
 * snapshot about the group box. The box_drag helpers supply the corner signs, the size arithmetic
 * and the final placement.
 */
#include "canvas_view/TransformDrag.h"

#include "platform/MathConstants.h"
#include "scene/BoxDrag.h"

#include <algorithm>
#include <cmath>

namespace {
// Degrees per radian. Dividing by it converts degrees back to radians.
constexpr float kDeg = 180.0f / kPiF;
}  // namespace

// box_drag gives the new size. The anchor goes to W (or H) on any axis whose corner sign is
// negative, and to 0 otherwise. For example, sx = -1 with a new W of 120 puts ax at 120.
void ResizeFromCorner(int handle, float w, float h, float ldx, float ldy, float& W, float& H, float& ax, float& ay) {
    const float sx = float(box_drag::CornerSignX(handle)), sy = float(box_drag::CornerSignY(handle));
    box_drag::ResizeFromCorner(sx, sy, w, h, ldx, ldy, W, H);
    // The anchor is the opposite corner, in the new object's own frame.
    ax = sx < 0 ? W : 0;
    ay = sy < 0 ? H : 0;
}

namespace {
// The placement of a resized object: the anchor point (sxA, syA) of the
// snapshot rectangle s (w x h, turned by cos cr, sin sr about its centre)
// stays where it is on the canvas, as the point (ax, ay) of the new W x H
// frame.
void ResizeFromEdge(const ObjectTransform& s, float w, float h, float sxA, float syA, float ax, float ay, float W,
                    float H, float cr, float sr, ObjectTransform& t) {
    // The anchor offset from the snapshot's centre is rotated and added back to the centre to give
    // its canvas point. Example: w=100, h=50, anchor (0, 25), no rotation gives ux=-50, uy=0, so A
    // = (s.x, s.y+25). PlaceAtAnchor then sets t.x and t.y so that the new frame's (ax, ay) lands
    // on A.
    const float cx = s.x + w / 2, cy = s.y + h / 2;
    const float ux = sxA - w / 2, uy = syA - h / 2;
    const float Ax = ux * cr - uy * sr + cx, Ay = ux * sr + uy * cr + cy;
    box_drag::PlaceAtAnchor(Ax, Ay, ax, ay, W, H, cr, sr, t.x, t.y);
    t.width = W;
    t.height = H;
}
}  // namespace

ObjectTransform ApplySingleDrag(const ObjectTransform& s, int handle, float pressX, float pressY, float px, float py) {
    ObjectTransform t = s;
    const float dx = px - pressX, dy = py - pressY;
    // Sizes are floored at 1 so that a zero-size snapshot still has a centre and a nonzero base to
    // resize from.
    const float w = std::max(s.width, 1.0f), h = std::max(s.height, 1.0f);
    const float cx = s.x + w / 2, cy = s.y + h / 2;
    if (handle == 1) {
        t.x = s.x + dx;
        t.y = s.y + dy;
        return t;
    }
    if (handle == 10) {
        // Adds the change in the pointer's angle about the object's centre. The sum is not wrapped
        // into any range.
        t.rotation = s.rotation + (std::atan2(py - cy, px - cx) - std::atan2(pressY - cy, pressX - cx)) * kDeg;
        return t;
    }
    // Any other handle id returns the snapshot unchanged.
    if (handle < 2 || handle > 9) return t;
    const float r = s.rotation / kDeg, cr = std::cos(r), sr = std::sin(r);
    // The screen delta is rotated into the object's frame. At rotation 90 (cr=0, sr=1), dx=10,
    // dy=0 gives ldx=0 and ldy=-10.
    const float ldx = dx * cr + dy * sr, ldy = -dx * sr + dy * cr;
    float W = w, H = h, ax = 0, ay = 0;   // anchor in the new frame
    float sxA = 0, syA = 0;               // anchor in the snapshot's frame
    switch (handle) {
    // Edge handles change one dimension, floored at 1. Handles 3 and 9 shrink as the local delta
    // grows and are anchored at the far side. Handles 5 and 7 grow and are anchored at 0. The
    // anchor's position in the new frame uses the new size, while sxA/syA use the snapshot's size.
    case 3: H = std::max(h - ldy, 1.0f), ax = w / 2, ay = H, sxA = w / 2, syA = h; break;
    case 5: W = std::max(w + ldx, 1.0f), ax = 0, ay = h / 2, sxA = 0, syA = h / 2; break;
    case 7: H = std::max(h + ldy, 1.0f), ax = w / 2, ay = 0, sxA = w / 2, syA = 0; break;
    case 9: W = std::max(w - ldx, 1.0f), ax = W, ay = h / 2, sxA = w, syA = h / 2; break;
    default:
        ResizeFromCorner(handle, w, h, ldx, ldy, W, H, ax, ay);
        // The snapshot-frame anchor lies on the far side (w or h) exactly where the new-frame
        // anchor is nonzero.
        sxA = ax > 0 ? w : 0;
        syA = ay > 0 ? h : 0;
        break;
    }
    ResizeFromEdge(s, w, h, sxA, syA, ax, ay, W, H, cr, sr, t);
    return t;
}

std::vector<ObjectTransform> ApplyGroupDrag(const std::vector<TransformSnapshot>& snaps, const GroupBox& g,
                                            int handle, float pressX, float pressY, float px, float py,
                                            float* angleOut) {
    std::vector<ObjectTransform> out;
    out.reserve(snaps.size());
    const float dx = px - pressX, dy = py - pressY;
    // The group box is floored at 1 like a single object, and its centre is the pivot for
    // rotation.
    const float gw = std::max(g.width, 1.0f), gh = std::max(g.height, 1.0f);
    const float Gx = g.x + gw / 2, Gy = g.y + gh / 2;
    if (handle == 1) {
        for (const TransformSnapshot& s : snaps) {
            ObjectTransform t = s.t;
            t.x += dx;
            t.y += dy;
            out.push_back(t);
        }
        return out;
    }
    if (handle == 10) {
        // The group angle is handed back through angleOut when the caller supplies one. A null
        // pointer is simply skipped.
        const float a = (std::atan2(py - Gy, px - Gx) - std::atan2(pressY - Gy, pressX - Gx)) * kDeg;
        if (angleOut) *angleOut = a;
        const float r = a / kDeg, c = std::cos(r), sn = std::sin(r);
        for (const TransformSnapshot& s : snaps) {
            ObjectTransform t = s.t;
            const float cx = t.x + t.width / 2, cy = t.y + t.height / 2;
            // Each object's centre is rotated about the group centre and its own rotation grows by
            // the same angle. Sizes are kept.
            const float nx = (cx - Gx) * c - (cy - Gy) * sn + Gx, ny = (cx - Gx) * sn + (cy - Gy) * c + Gy;
            t.x = nx - t.width / 2;
            t.y = ny - t.height / 2;
            t.rotation += a;
            out.push_back(t);
        }
        return out;
    }
    float left = g.x, top = g.y, right = g.x + gw, bottom = g.y + gh;
    // When the handle drags no side, each object keeps its snapshot transform.
    const bool resized = box_drag::DragGroupSides(handle, g.x, g.y, gw, gh, dx, dy, left, top, right, bottom);
    for (const TransformSnapshot& s : snaps) {
        ObjectTransform t = s.t;
        if (resized) box_drag::PlaceInScaledGroup(t, g.x, g.y, gw, gh, left, top, right, bottom);
        out.push_back(t);
    }
    return out;
}

// Projects both quads onto the axis (ax, ay) and compares the intervals. The axis need not be unit
// length, since only order matters. Touching intervals count as overlapping.
bool QuadsOverlap(const QuadPoints& a, const QuadPoints& b, float ax, float ay) {
    float amin = 1e30f, amax = -1e30f, bmin = 1e30f, bmax = -1e30f;
    for (int i = 0; i < 4; ++i) {
        const float pa = a.x[i] * ax + a.y[i] * ay, pb = b.x[i] * ax + b.y[i] * ay;
        amin = std::min(amin, pa), amax = std::max(amax, pa);
        bmin = std::min(bmin, pb), bmax = std::max(bmax, pb);
    }
    return !(amin > bmax || bmin > amax);
}

// This is a separating-axis test. It checks the rectangle's two axes first, then the normal (-ey,
// ex) of each quad edge. Any axis that separates the two shapes returns false.
bool OutlineOverlapsRect(const QuadPoints& q, float left, float top, float width, float height) {
    const QuadPoints r{{left, left + width, left + width, left}, {top, top, top + height, top + height}};
    if (!QuadsOverlap(q, r, 1, 0) || !QuadsOverlap(q, r, 0, 1)) return false;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        const float ex = q.x[j] - q.x[i], ey = q.y[j] - q.y[i];
        // A zero-length edge has no normal, so it supplies no axis.
        if (std::fabs(ex) < 1e-6f && std::fabs(ey) < 1e-6f) continue;
        if (!QuadsOverlap(q, r, -ey, ex)) return false;
    }
    return true;
}
