/*
 * Lays out and hit-tests the handles of an object's transform frame. The frame is the object's
 * rectangle grown by the style's margin on every side. Drawn boxes are centred on the corners, the
 * edge midpoints and a rotation knob above the top edge. Hit tests first turn the pointer back by
 * the frame's angle about a pivot, then test enlarged boxes in a fixed priority. ResizeCursorFor
 * turns a handle and angle into one of four cursor directions.
 */
#include "canvas_view/TransformHandles.h"

#include "platform/MathConstants.h"

#include <cmath>

namespace {

// Bounds are inclusive, and the box is centred on (cx, cy).
bool InBox(float u, float v, float cx, float cy, float w, float h) {
    return u >= cx - w / 2 && u <= cx + w / 2 && v >= cy - h / 2 && v <= cy + h / 2;
}

FrameRect Centred(float cx, float cy, float w, float h) { return {cx - w / 2, cy - h / 2, w, h}; }
}  // namespace

FrameRect TransformFrameOf(const TransformHandleStyle& s, const FrameRect& r) {
    return {r.x - s.margin, r.y - s.margin, r.width + 2 * s.margin, r.height + 2 * s.margin};
}

HandleBoxes DrawnHandleBoxes(const TransformHandleStyle& s, const FrameRect& f) {
    HandleBoxes b;
    const float l = f.x, t = f.y, r = f.x + f.width, btm = f.y + f.height, cx = f.CentreX(), cy = f.CentreY();
    const float c = 2 * s.cornerRadius, L = s.edgeLength, T = s.edgeThickness;
    b.box[kHandleRotate] = Centred(cx, t - s.rotationStem, 2 * s.rotationRadius, 2 * s.rotationRadius);
    b.box[kHandleTopLeft] = Centred(l, t, c, c);
    b.box[kHandleTopRight] = Centred(r, t, c, c);
    b.box[kHandleBottomRight] = Centred(r, btm, c, c);
    b.box[kHandleBottomLeft] = Centred(l, btm, c, c);
    b.box[kHandleTop] = Centred(cx, t, L, T);
    b.box[kHandleRight] = Centred(r, cy, T, L);
    b.box[kHandleBottom] = Centred(cx, btm, L, T);
    b.box[kHandleLeft] = Centred(l, cy, T, L);
    return b;
}

TransformHandle HitTestObjectHandles(float qx, float qy, const TransformHandleStyle& s, const FrameRect& r,
                                     float angleDeg, bool hasPivot, float px, float py) {
    const FrameRect f = TransformFrameOf(s, r);
    // With no pivot given, the frame's centre is the pivot.
    if (!hasPivot) {
        px = f.CentreX();
        py = f.CentreY();
    }
    // The pointer is rotated by minus the frame's angle about the pivot. This lets the rest of the
    // test work on the unrotated frame.
    const float a = -angleDeg * kPiF / 180.0f;
    const float dx = qx - px, dy = qy - py;
    const float u = dx * std::cos(a) - dy * std::sin(a) + px;
    const float v = dx * std::sin(a) + dy * std::cos(a) + py;
    const float l = f.x, t = f.y, rt = f.x + f.width, b = f.y + f.height, cx = f.CentreX(), cy = f.CentreY();

    // Hit areas are larger than the drawn boxes: 2.4 against 2 for the knob, corners 1.8 times,
    // edges 1.25 times longer and twice as thick. The rotation knob wins first, then the corners,
    // then the edges, then the inside.
    const float rot = 2.4f * s.rotationRadius;
    if (InBox(u, v, cx, t - s.rotationStem, rot, rot)) return kHandleRotate;
    const float c = 2 * s.cornerRadius * 1.8f;
    if (InBox(u, v, l, t, c, c)) return kHandleTopLeft;
    if (InBox(u, v, rt, t, c, c)) return kHandleTopRight;
    if (InBox(u, v, rt, b, c, c)) return kHandleBottomRight;
    if (InBox(u, v, l, b, c, c)) return kHandleBottomLeft;
    const float L = s.edgeLength * 1.25f, T = s.edgeThickness * 2;
    if (InBox(u, v, cx, t, L, T)) return kHandleTop;
    if (InBox(u, v, rt, cy, T, L)) return kHandleRight;
    if (InBox(u, v, cx, b, L, T)) return kHandleBottom;
    if (InBox(u, v, l, cy, T, L)) return kHandleLeft;
    if (u >= l && u <= rt && v >= t && v <= b) return kHandleInside;
    return kHandleNone;
}

int ResizeCursorFor(int handle, float angleDeg) {
    // kBase is indexed by handle id and holds each handle's direction in degrees. Reducing modulo
    // 180 gives opposite handles the same cursor. Example: the entry at index 3 (270) at 30
    // degrees gives 300 mod 180 = 120, which is bucket 3.
    static const float kBase[11] = {0, 0, 225, 270, 315, 0, 45, 90, 135, 180, 0};
    if (handle < kHandleTopLeft || handle > kHandleLeft) return -1;
    float e = std::fmod(kBase[handle] + angleDeg, 180.0f);
    // fmod keeps the sign, so -30 becomes 150.
    if (e < 0) e += 180.0f;
    if (e < 22.5f || e >= 157.5f) return 0;
    if (e < 67.5f) return 1;
    if (e < 112.5f) return 2;
    return 3;
}
