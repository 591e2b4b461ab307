/*
 * Holds the Pose Editor view's geometry: zoom and scroll limits, mapping between scene coordinates
 * and normalized part coordinates, where each bone handle sits and whether a cursor hits it, the
 * outline of a bone's cap, joint and midpoint picking, and new bone ids. A PartFrame lays out a
 * bone in the part's own pixels: head, tail, length, a unit axis and a unit normal. Each handle
 * getter builds a point in that frame and converts it to view coordinates through normalized part
 * coordinates. The hit tests compare that point with the cursor against squared view-pixel radii,
 * so no square root is needed.
 */
#include "posable/PoseEditorGeometry.h"

#include "platform/MathConstants.h"
#include "posable/RuntimeRig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace {

constexpr double kDegToRad = kPi / 180.0;
// These are squared radii: 12 view pixels gives 12 × 12 = 144.
constexpr float kHandlePickSq = 144;   // 12 view pixels
constexpr float kMidpointPickSq = 100;  // 10 view pixels
constexpr float kJointPickSq = 324;     // 18 view pixels
// These gaps are added in part pixels before the conversion to view coordinates, not in view
// pixels.
constexpr double kCapHandleGap = 28;    // part pixels beyond the flat cap
constexpr double kSideHandleGap = 18;   // part pixels beyond the body's edge

float DistSq(PointF a, PointF b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

// A bone laid out in the part's own pixels.
struct PartFrame {
    double wp = 1, hp = 1, s = 1;
    double hx = 0, hy = 0, tx = 0, ty = 0;
    double len = 0, ax = 0, ay = 0, nx = 0, ny = 0;
};

// Width and height are floored at 1 so PartPixelToView never divides by zero. s, the larger side,
// is the unit for bone widths and offsets. The normal (-ay, ax) points to the right of the bone
// seen from head to tail in y-down space. Example: on a 200×100 part, head (0.25, 0.5) and tail
// (0.75, 0.5) give head (50, 50), tail (150, 50), len 100, axis (1, 0) and normal (0, 1). A
// zero-length bone keeps a zero axis and normal.
PartFrame FrameOf(const CanvasObject& part, const Bone& bone) {
    PartFrame f;
    f.wp = std::max<double>(part.width, 1);
    f.hp = std::max<double>(part.height, 1);
    f.s = std::max(f.wp, f.hp);
    f.hx = f.wp * bone.headX;
    f.hy = f.hp * bone.headY;
    f.tx = f.wp * bone.tailX;
    f.ty = f.hp * bone.tailY;
    const double dx = f.tx - f.hx, dy = f.ty - f.hy;
    f.len = std::sqrt(dx * dx + dy * dy);
    if (f.len > 0) {
        f.ax = dx / f.len;
        f.ay = dy / f.len;
        f.nx = -f.ay;
        f.ny = f.ax;
    }
    return f;
}

PointF PartPixelToView(const CanvasObject& part, const PartFrame& f, double px, double py, const PoseViewState& view) {
    // Divides by the same floored sizes FrameOf used, which turns part pixels back into normalized
    // coordinates.
    return PartPointToView(part, float(px / f.wp), float(py / f.hp), view);
}

}  // namespace

RectF PoseViewState::GetScrollWorld() const {
    // The scroll world is the viewport divided by 0.15, centred on the scene and independent of
    // zoom. Example: a 300-pixel-wide viewport gives a world 2000 wide.
    const float w = float(std::max(viewportWidth, 1)) / 0.15f, h = float(std::max(viewportHeight, 1)) / 0.15f;
    return {sceneWidth / 2 - w / 2, sceneHeight / 2 - h / 2, w, h};
}

PointF PoseViewState::ClampScroll(PointF s) const {
    const float z = std::max(zoom, MinViewZoom());
    const RectF w = GetScrollWorld();
    // The largest scroll is the world's far edge minus the width visible at this zoom. When the
    // visible width exceeds the world, the limit falls back to the world's left edge, which pins
    // the scroll there.
    const float maxX = std::max(w.x + w.width - float(std::max(viewportWidth, 1)) / z, w.x);
    const float maxY = std::max(w.y + w.height - float(std::max(viewportHeight, 1)) / z, w.y);
    // A non-finite scroll is reset to the world's corner before clamping, since min and max cannot
    // repair a NaN.
    if (!std::isfinite(s.x)) s.x = w.x;
    if (!std::isfinite(s.y)) s.y = w.y;
    return {std::max(std::min(s.x, maxX), w.x), std::max(std::min(s.y, maxY), w.y)};
}

void PoseViewState::ClampScroll() {
    const PointF s = ClampScroll(PointF{scrollX, scrollY});
    scrollX = s.x;
    scrollY = s.y;
}

void PoseViewState::SetZoomAt(float z, PointF p) {
    if (!std::isfinite(z)) return;
    const float z0 = std::max(zoom, MinViewZoom());
    // The requested zoom is clamped in display units and divided by ratio to get the stored zoom.
    // The scene point under p is scrollX + p.x / z0, and the new scroll keeps it under p. Example:
    // scroll 0, z0 1, p.x 100, z1 2 gives scroll 100 − 50 = 50, and 50 + 100 / 2 is 100 again.
    const float z1 = std::clamp(z, kMinZoom, kMaxZoom) / ratio;
    scrollX = (p.x + scrollX * z0) / z0 - p.x / z1;
    scrollY = (p.y + scrollY * z0) / z0 - p.y / z1;
    zoom = z1;
    ClampScroll();
}

void PoseViewState::FitContent(const CanvasDocument& scene) {
    // With no viewport there is nothing to fit, so zoom and scroll are reset without clamping.
    if (viewportWidth <= 0 || viewportHeight <= 0) {
        zoom = 1.0f;
        scrollX = scrollY = 0;
        return;
    }
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The bounds come from the four corners of each visible object on each visible layer, each
    // rotated about the object's centre. Non-finite corners are skipped, and the first corner kept
    // seeds the box.
    for (const Layer& layer : scene.layers) {
        if (!layer.visible) continue;
        for (const CanvasObject& o : layer.objects) {
            if (!o.visible) continue;
            const double cx = o.x + o.width / 2.0, cy = o.y + o.height / 2.0;
            const double r = o.rotation * kDegToRad, c = std::cos(r), s = std::sin(r);
            const double dxs[2] = {-o.width / 2.0, o.width / 2.0}, dys[2] = {-o.height / 2.0, o.height / 2.0};
            for (double dx : dxs)
                for (double dy : dys) {
                    const double px = cx + dx * c - dy * s, py = cy + dx * s + dy * c;
                    if (!std::isfinite(px) || !std::isfinite(py)) continue;
                    x0 = any ? std::min(x0, px) : px;
                    y0 = any ? std::min(y0, py) : py;
                    x1 = any ? std::max(x1, px) : px;
                    y1 = any ? std::max(y1, py) : py;
                    any = true;
                }
        }
    }
    // When nothing visible is found, the whole scene rectangle is fitted instead.
    if (!any) {
        x0 = y0 = 0;
        x1 = sceneWidth;
        y1 = sceneHeight;
    }
    const double cw = std::max(x1 - x0, 1.0), ch = std::max(y1 - y0, 1.0);
    // A 64-pixel margin is kept, and the tighter of the two axes wins. Example: an 800×600
    // viewport with 400×200 content gives min(536 / 200, 736 / 400) = 1.84.
    const double z = std::min(std::max(viewportHeight - 64.0, 1.0) / ch, std::max(viewportWidth - 64.0, 1.0) / cw);
    zoom = std::clamp(float(z) * ratio, kMinZoom, kMaxZoom) / ratio;
    // The scroll puts the content's centre at the middle of the viewport.
    scrollX = float(x0 + cw / 2 - viewportWidth / zoom / 2.0);
    scrollY = float(y0 + ch / 2 - viewportHeight / zoom / 2.0);
    ClampScroll();
}

PointF PartPointToView(const CanvasObject& part, float u, float v, const PoseViewState& view) {
    return view.SceneToView(NormalizedToCanvas(part, u, v));
}

PointF CanvasToPartNormalized(const CanvasObject& part, PointF p) {
    const double cx = part.x + part.width / 2.0, cy = part.y + part.height / 2.0;
    // Undoes the part's rotation by turning p through −rotation about the part's centre, then
    // normalizes by the floored size. Example: an unrotated part at x 10, width 100 maps x 60 to
    // 0.5.
    const double r = -part.rotation * kDegToRad, c = std::cos(r), s = std::sin(r);
    const double dx = p.x - cx, dy = p.y - cy;
    const double ux = cx + dx * c - dy * s, uy = cy + dx * s + dy * c;
    return {float((ux - part.x) / std::max<double>(part.width, 1)),
            float((uy - part.y) / std::max<double>(part.height, 1))};
}

bool GetCapHandle(const CanvasObject& part, const Bone& bone, int end, const PoseViewState& view, PointF& position,
                  PointF* inner) {
    const PartFrame f = FrameOf(part, bone);
    // Written as a negated >= so a NaN length is rejected too. A bone whose head and tail coincide
    // has no handles.
    if (!(f.len >= 0.0001)) return false;
    const bool head = end == 0;
    const double jx = head ? f.hx : f.tx, jy = head ? f.hy : f.ty;
    const double cap = head ? bone.headCapLength : bone.tailCapLength;
    // The head handle lies behind the head and the tail handle beyond the tail. Example: with len
    // 100 and head cap 0.2, it sits 20 + 28 = 48 part pixels behind the head.
    const double k = head ? -1 : 1, d = k * (cap * f.len + kCapHandleGap);
    position = PartPixelToView(part, f, jx + d * f.ax, jy + d * f.ay, view);
    if (inner) *inner = PartPixelToView(part, f, jx, jy, view);
    return true;
}

bool GetWidthHandle(const CanvasObject& part, const Bone& bone, const PoseViewState& view, PointF& position,
                    PointF* inner) {
    const PartFrame f = FrameOf(part, bone);
    if (!(f.len >= 0.0001)) return false;
    const double mx = (f.hx + f.tx) / 2, my = (f.hy + f.ty) / 2;
    // The handle lies on the right-hand normal at the bone's midpoint, at half the body width (the
    // full width floored at 1 pixel) plus the gap.
    const double d = std::max(f.s * bone.width, 1.0) / 2 + kSideHandleGap;
    position = PartPixelToView(part, f, mx + d * f.nx, my + d * f.ny, view);
    if (inner) *inner = PartPixelToView(part, f, mx, my, view);
    return true;
}

bool GetFeatherHandle(const CanvasObject& part, const Bone& bone, const PoseViewState& view, PointF& position,
                      PointF* inner) {
    const PartFrame f = FrameOf(part, bone);
    if (!(f.len >= 0.0001)) return false;
    const double mx = (f.hx + f.tx) / 2, my = (f.hy + f.ty) / 2;
    const double hw = std::max(f.s * bone.width, 1.0) / 2, fe = std::max(f.s * bone.feather, 0.0);
    // The handle lies on the left side. Its extra reach b·hw grows with the square root of feather
    // / half width and is capped at hw. Example: hw 20 and feather 5 give b = 0.5 and d = 20 + 10
    // + 18 = 48. The inner point is the body's edge.
    const double b = hw > 0.0001 ? std::sqrt(std::min(fe / hw, 1.0)) : 0;
    const double d = hw + b * hw + kSideHandleGap;
    position = PartPixelToView(part, f, mx - d * f.nx, my - d * f.ny, view);
    if (inner) *inner = PartPixelToView(part, f, mx - hw * f.nx, my - hw * f.ny, view);
    return true;
}

bool GetRoundCapOffsetHandle(const CanvasObject& part, const Bone& bone, int end, const PoseViewState& view,
                             PointF& position, PointF* inner) {
    const PartFrame f = FrameOf(part, bone);
    if (!(f.len >= 0.0001)) return false;
    const bool head = end == 0;
    // These handles exist only for a cap whose flag is exactly 1.
    if ((head ? bone.roundHeadCap : bone.roundTailCap) != 1) return false;
    const double jx = head ? f.hx : f.tx, jy = head ? f.hy : f.ty;
    const double cap = head ? bone.headCapLength : bone.tailCapLength;
    const double k = head ? 1 : -1;
    const double shift = head ? bone.headShift : bone.tailShift;
    const double offset = head ? bone.headOffset : bone.tailOffset;
    // The point moves inward from the joint along the axis (toward the tail for the head end) by
    // (cap + shift) × len, and across by offset × s. Example: len 100, cap 0.2, shift 0.1 gives 30
    // pixels inward.
    const double a = k * (cap + shift) * f.len, o = offset * f.s;
    position = PartPixelToView(part, f, jx + a * f.ax + o * f.nx, jy + a * f.ay + o * f.ny, view);
    if (inner) *inner = PartPixelToView(part, f, jx, jy, view);
    return true;
}

bool GetRoundCapWidthHandle(const CanvasObject& part, const Bone& bone, int end, const PoseViewState& view,
                            PointF& position, PointF* inner) {
    const PartFrame f = FrameOf(part, bone);
    if (!(f.len >= 0.0001)) return false;
    const bool head = end == 0;
    if ((head ? bone.roundHeadCap : bone.roundTailCap) != 1) return false;
    const double jx = head ? f.hx : f.tx, jy = head ? f.hy : f.ty;
    const double cw = head ? bone.headCapWidth : bone.tailCapWidth;
    // The handle lies at the joint on the right-hand normal, at half the cap width (floored at 1
    // pixel) plus the gap.
    const double d = std::max(f.s * cw, 1.0) / 2 + kSideHandleGap;
    position = PartPixelToView(part, f, jx + d * f.nx, jy + d * f.ny, view);
    if (inner) *inner = PartPixelToView(part, f, jx, jy, view);
    return true;
}

bool GetBoneHandle(const CanvasObject& part, const Bone& bone, int end, BoneHandle handle, const PoseViewState& view,
                   PointF& position, PointF* inner) {
    // end is not used for Width and Feather, because each bone has only one of those handles.
    switch (handle) {
        case BoneHandle::CapLength: return GetCapHandle(part, bone, end, view, position, inner);
        case BoneHandle::Width: return GetWidthHandle(part, bone, view, position, inner);
        case BoneHandle::Feather: return GetFeatherHandle(part, bone, view, position, inner);
        case BoneHandle::RoundCapOffset: return GetRoundCapOffsetHandle(part, bone, end, view, position, inner);
        case BoneHandle::RoundCapWidth: return GetRoundCapWidthHandle(part, bone, end, view, position, inner);
        default: return false;
    }
}

namespace {
// Checking found first means an unset position is never compared with the cursor.
bool Near(bool found, PointF at, PointF p) { return found && DistSq(at, p) <= kHandlePickSq; }
}  // namespace

bool HitTestCapHandle(const CanvasObject& part, const Bone& bone, int end, const PoseViewState& view, PointF p) {
    PointF at;
    return Near(GetCapHandle(part, bone, end, view, at), at, p);
}

bool HitTestWidthHandle(const CanvasObject& part, const Bone& bone, const PoseViewState& view, PointF p) {
    PointF at;
    return Near(GetWidthHandle(part, bone, view, at), at, p);
}

bool HitTestFeatherHandle(const CanvasObject& part, const Bone& bone, const PoseViewState& view, PointF p) {
    PointF at;
    return Near(GetFeatherHandle(part, bone, view, at), at, p);
}

bool HitTestRoundCapOffsetHandle(const CanvasObject& part, const Bone& bone, int end, const PoseViewState& view,
                                 PointF p) {
    PointF at;
    return Near(GetRoundCapOffsetHandle(part, bone, end, view, at), at, p);
}

bool HitTestRoundCapWidthHandle(const CanvasObject& part, const Bone& bone, int end, const PoseViewState& view,
                                PointF p) {
    PointF at;
    return Near(GetRoundCapWidthHandle(part, bone, end, view, at), at, p);
}

BoneHandle HitTestBoneHandles(const CanvasObject& part, const Bone& bone, int end, bool selectedFlag,
                              const PoseViewState& view, PointF p) {
    // This order sets priority where handles overlap. Cap-length and round-cap handles are picked
    // only for the selected bone; width and feather are picked for any bone.
    if (selectedFlag && HitTestCapHandle(part, bone, end, view, p)) return BoneHandle::CapLength;
    if (HitTestWidthHandle(part, bone, view, p)) return BoneHandle::Width;
    if (HitTestFeatherHandle(part, bone, view, p)) return BoneHandle::Feather;
    if (selectedFlag && HitTestRoundCapOffsetHandle(part, bone, end, view, p)) return BoneHandle::RoundCapOffset;
    if (selectedFlag && HitTestRoundCapWidthHandle(part, bone, end, view, p)) return BoneHandle::RoundCapWidth;
    return BoneHandle::None;
}

bool GetCapOutline(const CanvasObject& part, const Bone& bone, int end, const PoseViewState& view, CapOutline& out) {
    out = CapOutline{};
    const PointF H = PartPointToView(part, bone.headX, bone.headY, view);
    const PointF T = PartPointToView(part, bone.tailX, bone.tailY, view);
    const double dx = T.x - H.x, dy = T.y - H.y, L = std::hypot(dx, dy);
    // This works directly in view pixels. A bone shorter than one view pixel gives false with out
    // left empty.
    if (!(L > 1)) return false;
    const bool head = end == 0;
    const PointF P = head ? H : T;
    const double s = std::max(std::max<double>(part.width, 1), std::max<double>(part.height, 1));
    const double z = view.zoom;
    const double nx = -dy / L, ny = dx / L;
    // view.zoom scales part pixels to view pixels. rw is half the cap width, at least half a
    // pixel. A round cap gets a guide line across the joint that reaches 40 view pixels past each
    // side.
    const double rw = std::max(s * (head ? bone.headCapWidth : bone.tailCapWidth) * z, 1.0) / 2;
    out.round = (head ? bone.roundHeadCap : bone.roundTailCap) == 1;
    if (out.round) {
        out.hasGuide = true;
        out.guideA = {float(P.x + (rw + 40) * nx), float(P.y + (rw + 40) * ny)};
        out.guideB = {float(P.x - (rw + 40) * nx), float(P.y - (rw + 40) * ny)};
    }
    const double c = L * (head ? bone.headCapLength : bone.tailCapLength);
    // The cap length is a fraction of the view length L. The shape is drawn only when it exceeds
    // half a pixel.
    if (c > 0.5) {
        const double k = head ? 1 : -1;
        const double shift = head ? bone.headShift : bone.tailShift;
        const double offset = head ? bone.headOffset : bone.tailOffset;
        out.hasShape = true;
        // The centre moves along the axis by shift × L (inward for the head end) and across by
        // offset × s × zoom. angle is the head-to-tail direction in degrees.
        out.centre = {float(P.x + k * L * shift * dx / L + s * offset * z * nx),
                      float(P.y + k * L * shift * dy / L + s * offset * z * ny)};
        out.angle = float(std::atan2(dy, dx) / kDegToRad);
        out.halfLength = float(c);
        out.halfWidth = float(rw);
    }
    return true;
}

bool HitTestBoneMidpoint(const CanvasObject& part, const PoseViewState& view, PointF p, std::string& boneId) {
    // The first bone in list order whose midpoint lies within 10 view pixels wins, even if a later
    // one is nearer.
    for (const Bone& b : part.bones) {
        const PointF m = PartPointToView(part, (b.headX + b.tailX) / 2, (b.headY + b.tailY) / 2, view);
        if (DistSq(m, p) <= kMidpointPickSq) {
            boneId = b.id;
            return true;
        }
    }
    return false;
}

bool HitTestJoint(const CanvasObject& part, const PoseViewState& view, PointF p, bool tieToHead, std::string& boneId,
                  int& end) {
    std::string found;
    // Heads are scanned with <=, so the later of two equally near heads wins. With tieToHead a
    // tail must be strictly nearer to win. Example: where bone A's tail meets bone B's head,
    // tieToHead picks B's head, and otherwise A's tail. end stays 1 when nothing is found.
    end = 1;
    float best = kJointPickSq;
    for (const Bone& b : part.bones) {
        const float t = DistSq(PartPointToView(part, b.headX, b.headY, view), p);
        if (t <= best) {
            found = b.id;
            end = 0;
            best = t;
        }
    }
    for (const Bone& b : part.bones) {
        const float t = DistSq(PartPointToView(part, b.tailX, b.tailY, view), p);
        if (tieToHead ? t < best : t <= best) {
            found = b.id;
            end = 1;
            best = t;
        }
    }
    boneId = found;
    return !found.empty();
}

bool HitTestAnyJoint(const CanvasDocument& scene, const PoseViewState& view, PointF p, JointLinkEnd& out) {
    out = JointLinkEnd{};
    out.end = 1;
    // The scan covers visible parts on visible layers. Heads win ties with <= and tails need
    // strictly less, so a head and a tail at the same spot give the head.
    float best = kJointPickSq;
    for (const Layer& layer : scene.layers) {
        if (!layer.visible) continue;
        for (const CanvasObject& part : layer.objects) {
            if (!part.visible) continue;
            for (const Bone& b : part.bones) {
                const float t = DistSq(PartPointToView(part, b.headX, b.headY, view), p);
                if (t <= best) {
                    out = JointLinkEnd{part.id, b.id, 0};
                    best = t;
                }
            }
            for (const Bone& b : part.bones) {
                const float t = DistSq(PartPointToView(part, b.tailX, b.tailY, view), p);
                if (t < best) {
                    out = JointLinkEnd{part.id, b.id, 1};
                    best = t;
                }
            }
        }
    }
    return !out.objectId.empty();
}

std::string MakeUniqueSceneBoneId(const CanvasDocument& scene) {
    // Ids are gathered from every object in the scene, so a new id is unique across the scene and
    // not just within one part.
    std::unordered_set<std::string> used;
    for (const Layer& layer : scene.layers)
        for (const CanvasObject& o : layer.objects)
            for (const Bone& b : o.bones) used.insert(b.id);
    char buf[32];
    // Returns the first free number. Example: with bone_1 and bone_3 taken, this gives bone_2.
    for (int n = 1; n <= 99999; ++n) {
        std::snprintf(buf, sizeof buf, "bone_%d", n);
        if (!used.count(buf)) return buf;
    }
    return "bone";
}

// Returns the first bone with the id, or null. The overload below does the same for a mutable
// part.
const Bone* FindBone(const CanvasObject& part, const std::string& boneId) {
    for (const Bone& b : part.bones)
        if (b.id == boneId) return &b;
    return nullptr;
}

Bone* FindBone(CanvasObject& part, const std::string& boneId) {
    for (Bone& b : part.bones)
        if (b.id == boneId) return &b;
    return nullptr;
}
