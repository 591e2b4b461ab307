#pragma once
// The arithmetic of resizing a box by its handles and of scaling a group of
// boxes, shared by the canvas's transform drags (in float) and the Pose
// Editor's part drags (in double): each keeps its own precision, so each
// keeps its results. Handles: 1 inside, 2 top-left, 3 top, 4 top-right,
// 5 right, 6 bottom-right, 7 bottom, 8 bottom-left, 9 left, 10 rotate.
#include "scene/CanvasDocument.h"

#include <algorithm>

namespace box_drag {

// Which way a corner handle's sides move: -1 left (up), +1 right (down).
inline int CornerSignX(int handle) { return handle == 2 || handle == 8 ? -1 : 1; }
inline int CornerSignY(int handle) { return handle == 2 || handle == 4 ? -1 : 1; }

// The size W x H of a w x h box whose corner (signs sx, sy) was dragged by
// (ldx, ldy) in the box's own frame, keeping its aspect: the larger of the
// two scales wins, and no side becomes shorter than 1.
template <class T>
void ResizeFromCorner(T sx, T sy, T w, T h, T ldx, T ldy, T& W, T& H) {
    const T g = std::max(w + sx * ldx, T(1)), k = std::max(h + sy * ldy, T(1));
    if (g / w > k / h) {
        W = g;
        H = g * h / w;
    } else {
        H = k;
        W = k * w / h;
    }
}

// The top-left corner (x, y) of a W x H box rotated by (cr, sr) = (cos,
// sin) about its centre whose own point (ax, ay) lies at (Ax, Ay).
template <class T>
void PlaceAtAnchor(T Ax, T Ay, T ax, T ay, T W, T H, T cr, T sr, T& x, T& y) {
    x = Ax - ((ax - W / 2) * cr - (ay - H / 2) * sr) - W / 2;
    y = Ay - ((ay - H / 2) * cr + (ax - W / 2) * sr) - H / 2;
}

// The sides of a group box at (gx, gy), gw x gh, after `handle` was dragged
// by (dx, dy); left, top, right and bottom hold the box's sides on entry. An
// edge moves alone, never closer than 1 to the opposite one; a corner scales
// the box about the opposite corner, keeping its aspect. False (sides left
// as they are) for a handle that does not resize.
template <class T>
bool DragGroupSides(int handle, T gx, T gy, T gw, T gh, T dx, T dy, T& left, T& top, T& right, T& bottom) {
    switch (handle) {
    case 3: top = std::min(gy + dy, bottom - 1); return true;
    case 5: right = std::max(right + dx, left + 1); return true;
    case 7: bottom = std::max(bottom + dy, top + 1); return true;
    case 9: left = std::min(gx + dx, right - 1); return true;
    case 2: case 4: case 6: case 8: {
        const T sx = T(CornerSignX(handle)), sy = T(CornerSignY(handle));
        const T f = std::max(std::max(gh + sy * dy, T(1)) / gh, std::max(gw + sx * dx, T(1)) / gw);
        if (sx < 0) left = right - gw * f;
        else right = left + gw * f;
        if (sy < 0) top = bottom - gh * f;
        else bottom = top + gh * f;
        return true;
    }
    default: return false;
    }
}

// An object of a group whose box (gx, gy, gw, gh) now has the sides left,
// top, right, bottom: its centre keeps its place relative to the group, its
// size scales with the group's (never below 1).
template <class T>
void PlaceInScaledGroup(ObjectTransform& t, T gx, T gy, T gw, T gh, T left, T top, T right, T bottom) {
    const T kx = std::max(right - left, T(1)) / gw, ky = std::max(bottom - top, T(1)) / gh;
    const T cx = T(t.x) + T(t.width) / 2, cy = T(t.y) + T(t.height) / 2;
    const T w = std::max(T(t.width) * kx, T(1)), h = std::max(T(t.height) * ky, T(1));
    const T ncx = (cx - gx) / gw * (right - left) + left, ncy = (cy - gy) / gh * (bottom - top) + top;
    t.width = float(w);
    t.height = float(h);
    t.x = float(ncx - w / 2);
    t.y = float(ncy - h / 2);
}

}  // namespace box_drag
