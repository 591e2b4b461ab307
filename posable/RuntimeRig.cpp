/*
 * Implements the runtime rig: the normalised-to-canvas mapping, rest capture, joint moves, link
 * averaging, chain inverse kinematics, the mapping of rest pixels into the pose, and painting.
 * CaptureRest fills partRests and linkRests, which later calls read. A tail move, SatisfyLinks and
 * MapRestPointToPose do nothing useful for a part or link without a rest record. SolveChainIK
 * solves joint points in plain vectors, writes them back through MoveJoint and then runs
 * SatisfyLinks. Draw reads the rest records through MapRestPointToPose for stretchable parts, and
 * keeps reduced pictures in a per-part cache through DrawnBitmap.
 */
#include "posable/RuntimeRig.h"

#include "platform/Bitmap.h"
#include "platform/MathConstants.h"
#include "platform/Reduce.h"
#include "posable/RuntimeScene.h"

#include <algorithm>
#include <cmath>

namespace {

// Multiply degrees by kDeg to get radians; MoveJoint divides by it to turn an atan2 difference
// back into degrees.
constexpr double kDeg = kPi / 180.0;

struct Vec {
    double x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double Length(Vec a) { return std::hypot(a.x, a.y); }
Vec V(PointF p) { return {p.x, p.y}; }
PointF P(Vec v) { return {float(v.x), float(v.y)}; }

// Turns v by degrees (clockwise on screen).
Vec Turn(Vec v, double degrees) {
    // Standard rotation matrix; with y pointing down, Turn({1,0}, 90) gives c=0, s=1 and so (0,1),
    // straight down the screen.
    const double c = std::cos(degrees * kDeg), s = std::sin(degrees * kDeg);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}

}  // namespace

// Example: an object at (10,20), 100 by 50, rotation 0, with u=1 and v=0.5 maps to (110,45); a
// nonzero rotation then turns that point about (60,45).
PointF NormalizedToCanvas(const CanvasObject& o, float u, float v) {
    const Vec centre{o.x + o.width / 2.0, o.y + o.height / 2.0};
    const Vec p{o.x + double(o.width) * u, o.y + double(o.height) * v};
    return P(centre + Turn(p - centre, o.rotation));
}

std::vector<CanvasObject*> CollectVisibleObjectsByZ(CanvasDocument& scene) {
    std::vector<CanvasObject*> list;
    for (Layer& layer : scene.layers)
        for (CanvasObject& o : layer.objects)
            if (o.visible) list.push_back(&o);
    // A stable sort keeps layer order, then list order, among objects of equal z, so ties paint in
    // a fixed order.
    std::stable_sort(list.begin(), list.end(), [](const CanvasObject* a, const CanvasObject* b) { return a->z < b->z; });
    return list;
}

// Linear search; when two records share an id, the first one wins.
const PartRest* RuntimeRig::FindRest(const std::string& objectId) const {
    for (const PartRest& r : partRests)
        if (r.objectId == objectId) return &r;
    return nullptr;
}

CanvasObject* RuntimeRig::FindOneBonePart(const std::string& objectId, const std::string& boneId) const {
    if (!doc) return nullptr;
    CanvasObject* o = doc->FindObject(objectId);
    // Any object with zero or several bones, or whose single bone has another id, is not treated
    // as a posable part.
    if (!o || o->bones.size() != 1 || o->bones.front().id != boneId) return nullptr;
    return o;
}

void RuntimeRig::CaptureRest() {
    partRests.clear();
    linkRests.clear();
    if (doc) {
        for (PartPose& pose : CanvasDocument::BuildPartPoses(*doc)) {
            PartRest r{std::move(pose), {}, {}};
            // Turns the normalised bone ends into the part's own pixels; for example, width 40 and
            // headX 0.5 give head.x 20.
            r.head = {r.width * r.headX, r.height * r.headY};
            r.tail = {r.width * r.tailX, r.height * r.tailY};
            partRests.push_back(std::move(r));
        }
    }
    if (!links) return;
    for (const JointLink& link : *links) {
        // A link with fewer than two ends holds nothing together; it gets no rest, and
        // SatisfyLinks skips it as well.
        if (link.ends.size() < 2) continue;
        LinkRest rest;
        rest.linkId = link.id;
        PointF first;
        bool ok = true;
        for (size_t i = 0; i < link.ends.size() && ok; ++i) {
            PointF p;
            ok = GetJointPosition(link.ends[i], p);
            // If any end cannot be located, the whole link gets no rest record, so SatisfyLinks
            // leaves it alone. offsets[0] is always (0,0).
            if (!ok) break;
            if (i == 0) first = p;
            rest.offsets.push_back({p.x - first.x, p.y - first.y});
        }
        if (ok) linkRests.push_back(std::move(rest));
    }
}

bool RuntimeRig::GetJointPosition(const JointLinkEnd& end, PointF& out) const {
    const CanvasObject* o = FindOneBonePart(end.objectId, end.boneId);
    if (!o) return false;
    const Bone& b = o->bones.front();
    out = end.end != 0 ? NormalizedToCanvas(*o, b.tailX, b.tailY) : NormalizedToCanvas(*o, b.headX, b.headY);
    return true;
}

bool RuntimeRig::MoveJoint(const JointLinkEnd& end, PointF target) {
    CanvasObject* o = FindOneBonePart(end.objectId, end.boneId);
    if (!o) return false;
    Bone& b = o->bones.front();
    // H is the head's canvas point before anything changes; both branches place the part relative
    // to it.
    const Vec H = V(NormalizedToCanvas(*o, b.headX, b.headY));
    // A head move is a pure translation, so rotation, size and tail stay. For example, a head at
    // (30,40) with target (35,38) adds 5 to x and -2 to y.
    if (end.end == 0) {
        o->x = float(o->x + (target.x - H.x));
        o->y = float(o->y + (target.y - H.y));
        return true;
    }
    const PartRest* rest = FindRest(o->id);
    if (!rest) return false;
    // rho is the head-to-target angle minus the rest head-to-tail angle. The part's rotation is
    // replaced outright rather than accumulated, so repeated moves do not drift.
    const double rho = (std::atan2(target.y - H.y, target.x - H.x) -
                        std::atan2(double(rest->tail.y) - rest->head.y, double(rest->tail.x) - rest->head.x)) /
                       kDeg;
    const double Wr = rest->width, Hr = rest->height;
    const Vec e{Wr * b.headX - Wr / 2, Hr * b.headY - Hr / 2};
    // The size is reset to the rest size, and e is the head's offset from the centre. Example:
    // Wr=40, Hr=10, headX=0, headY=0.5 gives e=(-20,0); rho=90 turns it to (0,-20), so x=H.x-20
    // and y=H.y+15, which keeps the head on H.
    const Vec te = Turn(e, rho);
    // The placement stays fractional: rounding it here would shift the head
    // by up to half a pixel on every move, and the drift adds up over a drag.
    o->rotation = float(rho);
    o->x = float(H.x - (te.x + Wr / 2));
    o->y = float(H.y - (te.y + Hr / 2));
    o->width = float(std::max(Wr, 1.0));
    o->height = float(std::max(Hr, 1.0));
    // Stretchable: the target is turned back by -rho about the centre into unrotated local pixels
    // and normalised, so the tail lands on it. Rigid: the tail returns to its rest place, so the
    // target only sets the direction.
    if (b.stretchable) {
        const Vec centre{o->x + o->width / 2.0, o->y + o->height / 2.0};
        const Vec local = centre + Turn(V(target) - centre, -rho) - Vec{o->x, o->y};
        b.tailX = float(local.x / std::max(double(o->width), 1.0));
        b.tailY = float(local.y / std::max(double(o->height), 1.0));
    } else {
        b.tailX = float(rest->tail.x / std::max(Wr, 1.0));
        b.tailY = float(rest->tail.y / std::max(Hr, 1.0));
    }
    return true;
}

void RuntimeRig::SatisfyLinks() {
    if (!links) return;
    // In each pass, every link's anchor is the mean of (current end position minus rest offset),
    // and each end is moved to anchor plus offset. Passes stop once no end moves more than 0.01
    // units (0.0001 squared).
    for (int pass = 0; pass < kLinkPasses; ++pass) {
        bool moved = false;
        for (const JointLink& link : *links) {
            if (link.ends.size() < 2) continue;
            const LinkRest* rest = nullptr;
            for (const LinkRest& r : linkRests)
                if (r.linkId == link.id) {
                    rest = &r;
                    break;
                }
            // An offset count that differs from the current end count means the link changed after
            // capture, so the link is skipped.
            if (!rest || rest->offsets.size() != link.ends.size()) continue;
            Vec sum;
            int count = 0;
            for (size_t i = 0; i < link.ends.size(); ++i) {
                PointF p;
                if (!GetJointPosition(link.ends[i], p)) continue;
                sum = sum + (V(p) - V(rest->offsets[i]));
                ++count;
            }
            if (count == 0) continue;
            const Vec anchor = sum * (1.0 / count);
            for (size_t i = 0; i < link.ends.size(); ++i) {
                const Vec target = anchor + V(rest->offsets[i]);
                PointF before, after;
                if (!GetJointPosition(link.ends[i], before)) continue;
                // A tail move only turns a rigid part, so the end may miss its target. Later ends
                // on the same part can also shift earlier ones, which is why the measured movement
                // decides whether another pass runs.
                MoveJoint(link.ends[i], P(target));
                if (!GetJointPosition(link.ends[i], after)) continue;
                const Vec d = V(after) - V(before);
                if (d.x * d.x + d.y * d.y > 0.0001) moved = true;
            }
        }
        if (!moved) break;
    }
}

bool RuntimeRig::SolveChainIK(const std::string& grabbedId, PointF target) {
    if (!doc || !links) return false;
    struct Entry {
        std::string partId, boneId;
    };
    std::vector<Entry> chain;
    // The walk goes upward: a part's parent is the tail owner of the first link that holds its
    // head. It stops at a part without exactly one bone, at no parent, at a parent from another
    // source, or at a repeat.
    const std::string source = RuntimePartSourceId(grabbedId);
    std::string current = grabbedId;
    // Every step adds a part not yet in the chain, so the walk ends after at
    // most one step per part, whatever the links say.
    for (;;) {
        const CanvasObject* o = doc->FindObject(current);
        if (!o || o->bones.size() != 1) break;
        chain.push_back({current, o->bones.front().id});
        std::string parent;
        for (const JointLink& link : *links) {
            const bool holdsHead = std::any_of(link.ends.begin(), link.ends.end(), [&](const JointLinkEnd& e) {
                return e.objectId == current && e.end == 0;
            });
            if (!holdsHead) continue;
            auto tail = std::find_if(link.ends.begin(), link.ends.end(), [](const JointLinkEnd& e) { return e.end == 1; });
            if (tail == link.ends.end()) continue;
            parent = tail->objectId;
            break;
        }
        if (parent.empty() || RuntimePartSourceId(parent) != source) break;
        if (std::any_of(chain.begin(), chain.end(), [&](const Entry& e) { return e.partId == parent; })) break;
        current = parent;
    }
    const size_t n = chain.size();
    // A lone part is not solved here; the call returns false and nothing moves.
    if (n < 2) return false;

    // pts runs from the topmost part's head (pts[0]) to the grabbed tail (pts[n]). Each inner
    // joint is the parent's tail; the heads of the lower parts are not read.
    std::vector<Vec> pts(n + 1);
    {
        const CanvasObject* top = doc->FindObject(chain[n - 1].partId);
        const Bone& b = top->bones.front();
        pts[0] = V(NormalizedToCanvas(*top, b.headX, b.headY));
        for (size_t k = 1; k <= n; ++k) {
            const CanvasObject* o = doc->FindObject(chain[n - k].partId);
            const Bone& bk = o->bones.front();
            pts[k] = V(NormalizedToCanvas(*o, bk.tailX, bk.tailY));
        }
    }
    std::vector<double> len(n);
    // Segment lengths come from the current pose and are floored at 0.0001, so later divisions
    // stay finite.
    for (size_t k = 0; k < n; ++k) len[k] = std::max(Length(pts[k + 1] - pts[k]), 0.0001);
    const Vec base = pts[0];
    const Vec goal = V(target);
    // FABRIK: the backward sweep pins the end on the goal and pulls each joint to its segment
    // length; the forward sweep re-pins the base and pushes outward. It stops once the miss is
    // under 0.5 units (0.25 squared).
    for (int iter = 0; iter < kIkIterations; ++iter) {
        pts[n] = goal;
        for (size_t k = n; k-- > 0;) {
            const Vec d = pts[k] - pts[k + 1];
            const double dist = Length(d);
            // Coincident points are left where they are rather than being divided by a near-zero
            // distance.
            if (dist >= 0.0001) pts[k] = pts[k + 1] + d * (len[k] / dist);
        }
        pts[0] = base;
        for (size_t k = 0; k < n; ++k) {
            const Vec d = pts[k + 1] - pts[k];
            const double dist = Length(d);
            if (dist >= 0.0001) pts[k + 1] = pts[k] + d * (len[k] / dist);
        }
        const Vec miss = pts[n] - goal;
        if (miss.x * miss.x + miss.y * miss.y < 0.25) break;
    }
    // Each part's head is moved before its tail, so the turn pivots about the new head. Rigid
    // bones keep their rest length and follow only the direction.
    for (size_t k = 0; k < n; ++k) {
        const Entry& e = chain[n - 1 - k];
        MoveJoint({e.partId, e.boneId, 0}, P(pts[k]));
        MoveJoint({e.partId, e.boneId, 1}, P(pts[k + 1]));
    }
    // Pulling the links back together afterwards can move the chain off the solved points.
    SatisfyLinks();
    return true;
}

// p is expressed as along and across the rest bone, then rebuilt on the current bone. For a
// stretchable bone only the along part scales: rest length 40 and current 80 send along=20 to 40.
// A degenerate current bone falls back to the rest direction, and a degenerate rest bone to +x.
bool RuntimeRig::MapRestPointToPose(const CanvasObject& part, const Bone& bone, PointF p, PointF& out) const {
    const PartRest* rest = FindRest(part.id);
    if (!rest) return false;
    const Vec hr = V(rest->head), tr = V(rest->tail);
    const double lr = Length(tr - hr);
    const Vec hc{double(part.width) * bone.headX, double(part.height) * bone.headY};
    const Vec tc{double(part.width) * bone.tailX, double(part.height) * bone.tailY};
    const double lc = Length(tc - hc);
    const Vec ar = lr > 0.0001 ? (tr - hr) * (1 / lr) : Vec{1, 0};
    const Vec ac = lc >= 0.0001 ? (tc - hc) * (1 / lc) : (tr - hr) * (1 / std::max(lr, 0.0001));
    const Vec rel = V(p) - hr;
    const double along = rel.x * ar.x + rel.y * ar.y;
    const double across = rel.x * -ar.y + rel.y * ar.x;
    double scale = 1;
    if (bone.stretchable && lr > 0.0001) scale = (lc < 0.0001 ? std::max(lr, 0.0001) : lc) / lr;
    const Vec q = hc + ac * (along * scale) + Vec{-ac.y, ac.x} * across;
    const Vec centre{part.x + part.width / 2.0, part.y + part.height / 2.0};
    const Vec canvas = Vec{part.x + q.x, part.y + q.y};
    out = P(centre + Turn(canvas - centre, part.rotation));
    return true;
}

namespace {

void FillDisc(const RasterTarget& target, Vec c, double diameter, uint32_t argb) {
    RasterPath path;
    const float r = float(diameter / 2);
    path.AddEllipse(RectF{float(c.x) - r, float(c.y) - r, 2 * r, 2 * r});
    FillPath(target, path, argb);
}

void StrokeLine(const RasterTarget& target, Vec a, Vec b, double width, uint32_t argb) {
    const Vec d = b - a;
    const double l = Length(d);
    if (l < 1e-6) return;
    // The line is drawn as a filled quad offset by half the width along the normal, with square
    // ends. A line of near-zero length draws nothing.
    const Vec n = Vec{-d.y, d.x} * (width / 2 / l);
    const PointF quad[4] = {P(a + n), P(b + n), P(b - n), P(a - n)};
    FillPolygon(target, quad, 4, argb);
}

}  // namespace

BitmapPtr RuntimeRig::DrawnBitmap(const CanvasObject& part, const BitmapPtr& bitmap, double drawnSide) const {
    if (!bitmap) return bitmap;
    // Twice the drawn side (a stretched part draws longer than its rest size)
    // keeps the final shrink close to one from the full picture.
    const double keep = std::clamp(std::ceil(drawnSide * 2.0), 1.0, 1e9);
    const int factor = ReduceFactorFor(bitmap->Width(), bitmap->Height(), int(keep));
    if (factor <= 1) {
        reduced_.erase(part.id);
        return bitmap;
    }
    ReducedPicture& cached = reduced_[part.id];
    // The copy is rebuilt when the source picture or the factor changes, or when an earlier reduce
    // gave nothing. If reducing fails, the full picture is returned.
    if (cached.source != bitmap || cached.factor != factor || !cached.reduced) {
        cached.reduced = ReduceBitmap(*bitmap, factor);
        cached.source = bitmap;
        cached.factor = factor;
    }
    return cached.reduced ? cached.reduced : bitmap;
}

void RuntimeRig::Draw(const RasterTarget& target, CanvasDocument& scene, const RuntimeRig* rig, float zoom,
                      PointF offset, const RectF& fillRect, float pixelScale) {
    // The background goes first, then every part, then every bone, so bones always sit above the
    // parts. With a null rig, pictures are not reduced and stretched parts are drawn as plain
    // rotated boxes.
    if (target.Empty()) return;
    FillRect(target, fillRect, 0xFF383C42);
    const double z = zoom;
    auto screen = [&](PointF p) { return Vec{z * p.x + offset.x, z * p.y + offset.y}; };
    const std::vector<CanvasObject*> objects = CollectVisibleObjectsByZ(scene);
    for (CanvasObject* o : objects) {
        BitmapPtr bmp = o->ComposeBitmap();
        if (!bmp) continue;
        if (rig) bmp = rig->DrawnBitmap(*o, bmp, z * std::max(o->width, o->height));
        ImageDrawOptions opt;
        opt.interpolation = Interpolation::Bicubic;
        opt.opacity = o->opacity;
        // Three mapped corners of the rest rectangle define a parallelogram. If any mapping fails
        // because the rest record is missing, the part falls through to the box draw.
        if (rig && o->bones.size() == 1 && o->bones.front().stretchable) {
            const Bone& b = o->bones.front();
            PointF ul, ur, ll;
            if (rig->MapRestPointToPose(*o, b, {0, 0}, ul) && rig->MapRestPointToPose(*o, b, {o->width, 0}, ur) &&
                rig->MapRestPointToPose(*o, b, {0, o->height}, ll)) {
                // The source is the whole drawn picture, so a reduced copy fills the same shape as
                // the full one.
                DrawBitmapToPoints(target, *bmp, RectF{0, 0, float(bmp->Width()), float(bmp->Height())},
                                   P(screen(ul)), P(screen(ur)), P(screen(ll)), opt);
                continue;
            }
        }
        const RectF dest{float(z * o->x + offset.x), float(z * o->y + offset.y), float(z * o->width),
                         float(z * o->height)};
        // Rotating about the destination centre matches NormalizedToCanvas, which turns about the
        // object centre, so bone ends line up with the picture.
        const Affine world = Affine::RotationAbout(o->rotation, dest.x + dest.width / 2, dest.y + dest.height / 2);
        opt.world = &world;
        DrawBitmapRect(target, *bmp, dest, opt);
    }
    for (CanvasObject* o : objects) {
        if (o->bones.size() != 1) continue;
        const Bone& b = o->bones.front();
        const Vec head = screen(NormalizedToCanvas(*o, b.headX, b.headY));
        const Vec tail = screen(NormalizedToCanvas(*o, b.tailX, b.tailY));
        // Rigid and stretchable bones get different colour pairs; every head disc shares one
        // colour.
        StrokeLine(target, head, tail, 2.0 * pixelScale, b.stretchable ? 0xFFDC5858 : 0xFFEBCE60);
        FillDisc(target, head, 14.0 * pixelScale, 0xFFF8FAFF);
        FillDisc(target, tail, 14.0 * pixelScale, b.stretchable ? 0xFFF07878 : 0xFFFAD65C);
    }
}
