/*
 * Implements the Pose Editor's pointer tools: the part tool (moving, sizing and turning selected
 * parts, and marquee selection), Add Bone, Select/Move Joint with its bone handles, and Link
 * Joints. Each gesture keeps its state in PoseEditorTools fields between a press, the moves that
 * follow and the release. Part drags record every selected part's transform at the press, apply
 * each move from those records, and commit one undo step on release. Bone edits open a
 * BoneListEdit at the press, write through it while dragging, and commit only when the bone list
 * really changed. Reset clears all gesture state, and CaptureLost finishes any open gesture as if
 * the button were released at the last point.
 */
#include "posable/PoseEditorTools.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "document/LiveRecordEdits.h"
#include "platform/MathConstants.h"
#include "posable/RuntimeRig.h"
#include "scene/BoneList.h"
#include "scene/BoxDrag.h"
#include "scene/JointLinks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// The part every bone tool acts on is the scene's primary selection; an empty primary id, or one
// that no longer finds an object, gives null.
CanvasObject* SelectedPoseEditorPart(CQuillfenEditorDoc& doc) {
    if (doc.poseScene.primarySelectedId.empty()) return nullptr;
    return doc.poseScene.FindObject(doc.poseScene.primarySelectedId);
}

namespace {

// Angles are stored in degrees and converted to radians only around the trigonometric calls.
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;
// Distance in view pixels, checked on each axis separately, that a pending part drag or marquee
// must exceed before it starts.
constexpr float kDragThreshold = 4;
// Add Bone compares against this after scaling the normalized drag by the part's width and height,
// so the limit does not change with zoom.
constexpr float kMinBoneLength = 16;  // scene units

// Squared distance, so callers compare it with squared radii: 100 for 10 pixels, 4 for 2 pixels.
float DistSq(PointF a, PointF b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

// Used as the before and after values of transform undo entries.
ObjectTransform TransformOf(const CanvasObject& o) { return {o.x, o.y, o.width, o.height, o.rotation, o.opacity}; }

// Exact float comparison: any change at all, however small, counts as a change.
bool SameTransform(const ObjectTransform& a, const ObjectTransform& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.rotation == b.rotation &&
           a.opacity == b.opacity;
}

// Compares each listed bone field in order. A size difference or any one differing field means the
// lists differ. CommitBones uses this to skip edits that changed nothing.
bool BonesEqual(const std::vector<Bone>& a, const std::vector<Bone>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const Bone &x = a[i], &y = b[i];
        if (x.id != y.id || x.name != y.name || x.hasParent != y.hasParent || x.parentId != y.parentId ||
            x.parentEnd != y.parentEnd || x.headX != y.headX || x.headY != y.headY || x.tailX != y.tailX ||
            x.tailY != y.tailY || x.stretchable != y.stretchable || x.width != y.width ||
            x.headCapLength != y.headCapLength || x.tailCapLength != y.tailCapLength || x.headShift != y.headShift ||
            x.tailShift != y.tailShift || x.headOffset != y.headOffset || x.tailOffset != y.tailOffset ||
            x.headCapWidth != y.headCapWidth || x.tailCapWidth != y.tailCapWidth ||
            x.roundHeadCap != y.roundHeadCap || x.roundTailCap != y.roundTailCap || x.feather != y.feather ||
            x.wholeImage != y.wholeImage)
            return false;
    }
    return true;
}

CanvasObject* PrimaryPart(CQuillfenEditorDoc& doc) { return SelectedPoseEditorPart(doc); }

// End 0 is the head; any other value is treated as the tail.
PointF JointOf(const Bone& b, int end) { return end == 0 ? PointF{b.headX, b.headY} : PointF{b.tailX, b.tailY}; }

// Uses the same end convention as JointOf: 0 sets the head, anything else sets the tail.
void SetJoint(Bone& b, int end, PointF p) {
    if (end == 0) {
        b.headX = p.x;
        b.headY = p.y;
    } else {
        b.tailX = p.x;
        b.tailY = p.y;
    }
}

// Keeps pairs unique in first-seen order. This matters because movedStarts is filled by index in
// the same order as movedJoints.
void AddPair(std::vector<std::pair<std::string, int>>& list, const std::string& id, int end) {
    for (const auto& e : list)
        if (e.first == id && e.second == end) return;
    list.emplace_back(id, end);
}

// Records the bone edit as one undo step and marks the document changed; an
// edit that left the list as it was records nothing.
void CommitBones(CQuillfenEditorDoc& doc, BoneListEdit& edit) {
    // The part may have been deleted since the edit began; the edit is then dropped rather than
    // committed.
    const CanvasObject* part = doc.poseScene.FindObject(edit.PartId());
    if (!part || BonesEqual(edit.Before(), part->bones)) {
        edit.Drop();
        return;
    }
    edit.Commit(doc);
    doc.SetModifiedFlag(true);
}

// Lets the link rules keep at most one end per part in any group.
bool PartGroupContains(const JointLink& group, const std::string& objectId) {
    for (const JointLinkEnd& e : group.ends)
        if (e.objectId == objectId) return true;
    return false;
}

// Returns the index of the first group holding an equal end, or -1. ApplyLinkDrop only adds an end
// after this found it in no group, so an end sits in at most one group.
int FindGroupIndex(const std::vector<JointLink>& links, const JointLinkEnd& end) {
    for (size_t i = 0; i < links.size(); ++i)
        for (const JointLinkEnd& e : links[i].ends)
            if (e.Equals(end)) return int(i);
    return -1;
}

}  // namespace

// Corners come out in the order top-left, top-right, bottom-right, bottom-left of the unturned
// box, turned by degrees about its centre. For example, a 10 x 4 box at (0,0) turned 90 degrees
// has centre (5,2), and its top-left corner maps to (5+2, 2-5) = (7,-3).
void RotatedCorners(const RectF& r, float rotation, PointF out[4]) {
    const double cx = r.x + r.width / 2.0, cy = r.y + r.height / 2.0;
    const double a = rotation * kDegToRad, c = std::cos(a), s = std::sin(a);
    const double dx[4] = {-r.width / 2.0, r.width / 2.0, r.width / 2.0, -r.width / 2.0};
    const double dy[4] = {-r.height / 2.0, -r.height / 2.0, r.height / 2.0, r.height / 2.0};
    for (int i = 0; i < 4; ++i) out[i] = {float(cx + dx[i] * c - dy[i] * s), float(cy + dx[i] * s + dy[i] * c)};
}

// Returns false without change when both ends are on the same part or either end has no bone.
bool ApplyLinkDrop(std::vector<JointLink>& links, const JointLinkEnd& source, const JointLinkEnd& target) {
    if (source.objectId == target.objectId || target.boneId.empty() || source.boneId.empty()) return false;
    // There are four cases: both ends grouped, only the source grouped, only the target grouped,
    // or neither grouped.
    const int g = FindGroupIndex(links, source), h = FindGroupIndex(links, target);
    if (g >= 0 && h >= 0) {
        if (g == h) return false;
        // A merge is refused if any part in the target's group already has an end in the source's
        // group. For example, {a1,b1} and {c1,d1} merge into {a1,b1,c1,d1}, but {a1,b1} and
        // {a2,c1} stay apart because part a would appear twice.
        for (const JointLinkEnd& e : links[size_t(h)].ends)
            if (PartGroupContains(links[size_t(g)], e.objectId)) return false;
        const std::vector<JointLinkEnd> moved = links[size_t(h)].ends;
        links[size_t(g)].ends.insert(links[size_t(g)].ends.end(), moved.begin(), moved.end());
        links.erase(links.begin() + h);
        return true;
    }
    // Only one end is grouped: the other end joins that group, unless its part is already present
    // there.
    if (g >= 0) {
        if (PartGroupContains(links[size_t(g)], target.objectId)) return false;
        links[size_t(g)].ends.push_back(target);
        return true;
    }
    if (h >= 0) {
        if (PartGroupContains(links[size_t(h)], source.objectId)) return false;
        links[size_t(h)].ends.push_back(source);
        return true;
    }
    // Neither end is grouped: a new two-end group is made, and its name starts out equal to its
    // generated id.
    JointLink link;
    link.id = MakeJointLinkId(links);
    link.name = link.id;
    link.ends = {source, target};
    links.push_back(std::move(link));
    return true;
}

// Removes every end equal to the given one from its group. Returns false when the end is in no
// group.
bool RemoveLinkEnd(std::vector<JointLink>& links, const JointLinkEnd& end) {
    const int g = FindGroupIndex(links, end);
    if (g < 0) return false;
    auto& ends = links[size_t(g)].ends;
    ends.erase(std::remove_if(ends.begin(), ends.end(), [&](const JointLinkEnd& e) { return e.Equals(end); }),
               ends.end());
    // A group left with fewer than two ends no longer joins anything, so it is removed as a whole.
    if (ends.size() < 2) links.erase(links.begin() + g);
    return true;
}

// Replaces the part's bones with the given list and maps them from the old placement to the part's
// current one. An empty list leaves the part's own bones untouched.
void RemapBonesToPart(CanvasObject& part, const ObjectTransform& old, const std::vector<Bone>& bones) {
    if (bones.empty()) return;
    ChangeBones(part, [&](CanvasObject& p) {
        p.bones = bones;
        BoneList::MapToPlacement(p.bones, old, {p.x, p.y, p.width, p.height, p.rotation, p.opacity});
        return true;
    });
}

// Clears every gesture. The end fields go back to 1 (tail) as their default. hoveredEnd and
// dragBoneId are not cleared here.
void PoseEditorTools::Reset() {
    partDrag = waitThreshold = marqueePending = marqueeActive = marqueeAdditive = false;
    grabbedHandle = kPartHandleNone;
    records.clear();
    addActive = false;
    addTarget.clear();
    addParent.clear();
    addParentEnd = 1;
    grabbedJoints.clear();
    jointDragStarted = false;
    activeHandle = BoneHandle::None;
    boneMovePending = boneMoveActive = false;
    movedJoints.clear();
    movedStarts.clear();
    boneEdit.Drop();
    linkDrag = false;
    linkSource = linkTarget = JointLinkEnd{};
    linkTarget.end = 1;
    hoverBone.clear();
    hoverEnd = 1;
    hoverMidpoint.clear();
}

// True while a press gesture of any tool is open. Hover fields do not count.
bool PoseEditorTools::Busy() const {
    return partDrag || marqueePending || marqueeActive || addActive || linkDrag || activeHandle != BoneHandle::None ||
           boneMovePending || boneMoveActive || !grabbedJoints.empty();
}

// --- Part tool ---

bool PoseEditorTools::SelectionSceneBounds(const CanvasDocument& scene, RectF& out) const {
    // Builds the scene-unit box around the turned corners of every visible selected part. Returns
    // false when none is visible. Width and height are kept at least 1.
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const std::string& id : scene.selectedIds) {
        const CanvasObject* o = scene.FindObject(id);
        if (!o || !o->visible) continue;
        PointF c[4];
        RotatedCorners(RectF{o->x, o->y, o->width, o->height}, o->rotation, c);
        for (const PointF& p : c) {
            x0 = any ? std::min(x0, p.x) : p.x;
            y0 = any ? std::min(y0, p.y) : p.y;
            x1 = any ? std::max(x1, p.x) : p.x;
            y1 = any ? std::max(y1, p.y) : p.y;
            any = true;
        }
    }
    if (!any) return false;
    out = {x0, y0, std::max(x1 - x0, 1.0f), std::max(y1 - y0, 1.0f)};
    return true;
}

// Handle codes come from HitTestObjectHandles using the view's frame style.
int PoseEditorTools::HitTestTransformHandle(CQuillfenEditorDoc& doc, PointF p) const {
    CanvasDocument& scene = doc.poseScene;
    // With fewer than two parts selected, the handles sit on the primary part's own turned frame
    // in view coordinates. A locked or missing primary has no handles.
    if (scene.selectedIds.size() < 2) {
        const CanvasObject* o = scene.primarySelectedId.empty() ? nullptr : scene.FindObject(scene.primarySelectedId);
        if (!o || o->locked) return kPartHandleNone;
        const PointF tl = view.SceneToView({o->x, o->y});
        return HitTestObjectHandles(p.x, p.y, frameStyle, {tl.x, tl.y, o->width * view.zoom, o->height * view.zoom},
                                    o->rotation);
    }
    // With two or more parts selected, the handles sit on an unturned box around the whole
    // selection.
    RectF r;
    if (!GetSelectionScreenBounds(scene, r)) return kPartHandleNone;
    return HitTestObjectHandles(p.x, p.y, frameStyle, {r.x, r.y, r.width, r.height}, 0);
}

// Maps the top-left corner to view coordinates and multiplies both sizes by the zoom.
bool PoseEditorTools::GetSelectionScreenBounds(const CanvasDocument& scene, RectF& out) const {
    RectF b;
    if (!SelectionSceneBounds(scene, b)) return false;
    const PointF tl = view.SceneToView({b.x, b.y});
    out = {tl.x, tl.y, b.width * view.zoom, b.height * view.zoom};
    return true;
}

// Records every selected part's transform at the press, so each move is applied from that state
// rather than piling up from the last move.
void PoseEditorTools::BeginPartDrag(CQuillfenEditorDoc& doc, int handle, PointF p, bool wait) {
    CanvasDocument& scene = doc.poseScene;
    grabbedHandle = handle;
    partDrag = true;
    waitThreshold = wait;
    pressView = lastPoint = p;
    pressScene = view.ViewToScene(p);
    records.clear();
    for (const std::string& id : scene.selectedIds)
        if (const CanvasObject* o = scene.FindObject(id)) records.push_back({id, TransformOf(*o)});
    // The fallback box keeps later divisions and centres defined even when no selected part is
    // visible.
    if (!SelectionSceneBounds(scene, selectionBounds)) selectionBounds = {0, 0, 1, 1};
    if (const CanvasObject* o = PrimaryPart(doc)) anchor = TransformOf(*o);
}

// Cases are checked in order: a transform handle, a press on empty scene, a Ctrl click, a press on
// a selected part, and a press on an unselected part. Always returns true and redraws.
bool PoseEditorTools::PartPress(CQuillfenEditorDoc& doc, PointF p, bool ctrl) {
    CanvasDocument& scene = doc.poseScene;
    const PointF q = view.ViewToScene(p);
    const std::string hit = scene.HitTest(ScenePoint{q.x, q.y});
    const int h = HitTestTransformHandle(doc, p);
    // A handle code of 2 or more grabs the handle at once, even where another part lies under the
    // pointer.
    if (h >= 2 && !scene.selectedIds.empty()) {
        BeginPartDrag(doc, h, p, false);
        return true;
    }
    // Inside the selection frame but on no part, the whole selection drags. Anywhere else on empty
    // scene, a marquee waits for the pointer to move.
    if (hit.empty()) {
        if (h == kPartHandleInside && !scene.selectedIds.empty()) {
            BeginPartDrag(doc, kPartHandleInside, p, false);
        } else {
            Reset();
            doc.ClearBoneSelection();
            marqueePending = true;
            marqueeAdditive = ctrl;
            pressView = marqueeStart = marqueeEnd = p;
        }
    } else if (ctrl) {
        // Ctrl toggles the part in the selection and starts no drag.
        if (scene.IsSelected(hit))
            scene.RemoveFromSelection(hit);
        else
            scene.AddToSelection(hit);
        Reset();
    } else if (scene.IsSelected(hit)) {
        BeginPartDrag(doc, kPartHandleInside, p, false);
    } else {
        scene.SelectObject(hit);
        doc.ClearBoneSelection();
        BeginPartDrag(doc, kPartHandleInside, p, true);
    }
    doc.UpdateAllViews();
    return true;
}

// Returns true when the move changed the drag or marquee, and false while still under the
// threshold or when idle.
bool PoseEditorTools::PartMove(CQuillfenEditorDoc& doc, PointF p) {
    if (partDrag) {
        // For example, after a press at (100,100), a move to (103,98) is ignored, while (104,100)
        // starts the drag.
        if (waitThreshold && std::abs(p.x - pressView.x) < kDragThreshold &&
            std::abs(p.y - pressView.y) < kDragThreshold)
            return false;
        waitThreshold = false;
        ApplyTransformDrag(doc, p);
        return true;
    }
    // The marquee end is kept in view coordinates; selection happens only on release.
    if (marqueePending || marqueeActive) {
        if (marqueePending && std::abs(p.x - pressView.x) < kDragThreshold &&
            std::abs(p.y - pressView.y) < kDragThreshold)
            return false;
        marqueePending = false;
        marqueeActive = true;
        marqueeEnd = p;
        return true;
    }
    return false;
}

namespace {
// Sizes the part to W x H and moves it so that the point (fx, fy) of its own
// unrotated frame lands on the scene point (Fx, Fy); its turn (cosine cr,
// sine sr) stays.
void PlaceWithFixedPoint(ObjectTransform& t, double Fx, double Fy, double fx, double fy, double W, double H,
                         double cr, double sr) {
    double x, y;
    box_drag::PlaceAtAnchor(Fx, Fy, fx, fy, W, H, cr, sr, x, y);
    t.x = float(x);
    t.y = float(y);
    t.width = float(W);
    t.height = float(H);
}
}  // namespace

// Applies the drag from the press state. A single part is placed from its anchor transform; a
// group is placed from each record and the selection box taken at the press.
void PoseEditorTools::ApplyTransformDrag(CQuillfenEditorDoc& doc, PointF p) {
    CanvasDocument& scene = doc.poseScene;
    CanvasObject* primary = PrimaryPart(doc);
    if (!primary || primary->locked || grabbedHandle == kPartHandleNone) return;
    const PointF c = view.ViewToScene(p), s = pressScene;
    const double dx = c.x - s.x, dy = c.y - s.y;
    lastPoint = p;
    // Here only the primary part moves, even if the one record belongs to another part.
    if (records.size() < 2) {
        ObjectTransform t = anchor;
        // Width and height are taken as at least 1, so the centre and the fixed points stay
        // defined for degenerate parts.
        const double u = std::max(anchor.width, 1.0f), v = std::max(anchor.height, 1.0f);
        const double cx = anchor.x + u / 2, cy = anchor.y + v / 2;
        const double r0 = anchor.rotation * kDegToRad, cr = std::cos(r0), sr = std::sin(r0);
        if (grabbedHandle == kPartHandleInside) {
            t.x = float(anchor.x + dx);
            t.y = float(anchor.y + dy);
        } else if (grabbedHandle == kPartHandleRotate) {
            // Adds the angle swept about the part's centre between the press point and the
            // pointer. For example, with the centre at (0,0), a press at (10,0) and the pointer at
            // (0,10) add 90 degrees.
            t.rotation = float(anchor.rotation +
                               (std::atan2(c.y - cy, c.x - cx) - std::atan2(s.y - cy, s.x - cx)) * kRadToDeg);
        } else {
            // The mouse delta in the part's own frame.
            const double ldx = cr * dx + sr * dy, ldy = -sr * dx + cr * dy;
            double W = u, H = v, fx = 0, fy = 0;
            // A side handle changes one size (at least 1) and keeps the middle of the opposite
            // side fixed. For example, at rotation 0 with u=100 and v=50, dragging the top handle
            // so that ldy=-20 gives H=70 with (50,50) kept in place.
            switch (grabbedHandle) {
                case kPartHandleTop: H = std::max(v - ldy, 1.0); fx = u / 2; fy = v; break;
                case kPartHandleBottom: H = std::max(v + ldy, 1.0); fx = u / 2; fy = 0; break;
                case kPartHandleRight: W = std::max(u + ldx, 1.0); fx = 0; fy = v / 2; break;
                case kPartHandleLeft: W = std::max(u - ldx, 1.0); fx = u; fy = v / 2; break;
                // A corner handle keeps the opposite corner fixed: a negative sign along an axis
                // puts the fixed point at the far side u or v.
                default: {
                    const double sx = box_drag::CornerSignX(grabbedHandle), sy = box_drag::CornerSignY(grabbedHandle);
                    box_drag::ResizeFromCorner(sx, sy, u, v, ldx, ldy, W, H);
                    fx = sx < 0 ? u : 0;
                    fy = sy < 0 ? v : 0;
                }
            }
            // The fixed point in the scene, on the unchanged part.
            const double Fx = cx + (fx - u / 2) * cr - (fy - v / 2) * sr;
            const double Fy = cy + (fx - u / 2) * sr + (fy - v / 2) * cr;
            // The same point of the resized part's own frame.
            const double nfx = (grabbedHandle == kPartHandleTop || grabbedHandle == kPartHandleBottom) ? W / 2
                               : fx == 0                                                                ? 0
                                                                                                        : W;
            const double nfy = (grabbedHandle == kPartHandleLeft || grabbedHandle == kPartHandleRight) ? H / 2
                               : fy == 0                                                                ? 0
                                                                                                        : H;
            // Places the part so that the fixed point on its new size lands where that same point
            // was on the part as it stood at the press.
            PlaceWithFixedPoint(t, Fx, Fy, nfx, nfy, W, H, cr, sr);
        }
        scene.SetObjectTransform(primary->id, t);
    } else {
        // Group placement works in scene units from the box captured at the press, not from the
        // current bounds.
        const RectF& B = selectionBounds;
        const double bw = std::max(B.width, 1.0f), bh = std::max(B.height, 1.0f);
        const double gx = B.x + bw / 2, gy = B.y + bh / 2;
        double left = B.x, top = B.y, right = B.x + bw, bottom = B.y + bh;
        double angle = 0;
        // Rotation turns the whole group about the centre of its press-time box by the angle the
        // pointer swept.
        if (grabbedHandle == kPartHandleRotate)
            angle = (std::atan2(c.y - gy, c.x - gx) - std::atan2(s.y - gy, s.x - gx)) * kRadToDeg;
        else if (grabbedHandle != kPartHandleInside)
            box_drag::DragGroupSides(grabbedHandle, double(B.x), double(B.y), bw, bh, dx, dy, left, top, right, bottom);
        for (const PartDragRecord& rec : records) {
            CanvasObject* o = scene.FindObject(rec.objectId);
            // Locked or deleted parts in the selection keep their place.
            if (!o || o->locked) continue;
            ObjectTransform t = rec.before;
            const double cx0 = t.x + t.width / 2.0, cy0 = t.y + t.height / 2.0;
            if (grabbedHandle == kPartHandleInside) {
                t.x = float(t.x + dx);
                t.y = float(t.y + dy);
            } else if (grabbedHandle == kPartHandleRotate) {
                const double a = angle * kDegToRad, ca = std::cos(a), sa = std::sin(a);
                // Turns the part's centre about the group centre and adds the same angle to its
                // own rotation; its size stays. For example, a centre at (10,0) about (0,0) at 90
                // degrees moves to (0,10).
                const double ncx = gx + (cx0 - gx) * ca - (cy0 - gy) * sa, ncy = gy + (cx0 - gx) * sa + (cy0 - gy) * ca;
                t.rotation = float(t.rotation + angle);
                t.x = float(ncx - t.width / 2.0);
                t.y = float(ncy - t.height / 2.0);
            } else {
                box_drag::PlaceInScaledGroup(t, double(B.x), double(B.y), bw, bh, left, top, right, bottom);
            }
            scene.SetObjectTransform(o->id, t);
        }
    }
    // Marks the document changed on every move; the undo step is recorded only on release.
    doc.SetModifiedFlag(true);
}

// Works in view coordinates. Each visible, unlocked part on a visible, unlocked layer is tested by
// the unturned box around its turned view corners. Overlap with the marquee is enough; containment
// is not needed.
void PoseEditorTools::SelectInMarquee(CQuillfenEditorDoc& doc) {
    CanvasDocument& scene = doc.poseScene;
    const float x = std::min(marqueeStart.x, marqueeEnd.x), y = std::min(marqueeStart.y, marqueeEnd.y);
    float w = std::abs(marqueeEnd.x - marqueeStart.x), h = std::abs(marqueeEnd.y - marqueeStart.y);
    // A marquee under 2 pixels across on an axis becomes 1 pixel wide on that axis, so it still
    // picks what lies at that point.
    if (w < 2) w = 1;
    if (h < 2) h = 1;
    // Without Ctrl the selection is replaced; with Ctrl, hit parts are added to it.
    if (!marqueeAdditive) scene.ClearSelection();
    for (const Layer& layer : scene.layers) {
        if (!layer.visible || layer.locked) continue;
        for (const CanvasObject& o : layer.objects) {
            if (!o.visible || o.locked) continue;
            const PointF tl = view.SceneToView({o.x, o.y});
            PointF c[4];
            RotatedCorners({tl.x, tl.y, o.width * view.zoom, o.height * view.zoom}, o.rotation, c);
            float x0 = c[0].x, y0 = c[0].y, x1 = c[0].x, y1 = c[0].y;
            for (const PointF& q : c) {
                x0 = std::min(x0, q.x);
                y0 = std::min(y0, q.y);
                x1 = std::max(x1, q.x);
                y1 = std::max(y1, q.y);
            }
            if (x0 < x + w && x < x0 + std::max(x1 - x0, 1.0f) && y0 < y + h && y < y0 + std::max(y1 - y0, 1.0f))
                scene.AddToSelection(o.id);
        }
    }
    doc.UpdateAllViews();
}

// Returns true when a part drag or marquee was open, and false otherwise.
bool PoseEditorTools::PartRelease(CQuillfenEditorDoc& doc, PointF) {
    CanvasDocument& scene = doc.poseScene;
    if (partDrag) {
        std::vector<UndoTransformEntry> entries;
        for (const PartDragRecord& rec : records)
            if (const CanvasObject* o = scene.FindObject(rec.objectId))
                entries.push_back({rec.objectId, rec.before, TransformOf(*o)});
        // A single record is committed with the single-object call. Several records go into one
        // undo step holding only the parts that moved. If nothing moved, no undo step is recorded.
        if (entries.size() < 2) {
            for (const auto& e : entries)
                if (!SameTransform(e.before, e.after)) {
                    doc.CommitObjectTransform(e.objectId, e.before, e.after);
                    doc.SetModifiedFlag(true);
                }
        } else {
            std::vector<UndoTransformEntry> changed;
            for (const auto& e : entries)
                if (!SameTransform(e.before, e.after)) changed.push_back(e);
            if (!changed.empty()) {
                doc.CommitObjectTransforms(changed);
                doc.SetModifiedFlag(true);
            }
        }
        Reset();
        doc.UpdateAllViews();
        return true;
    }
    // An active marquee selects what it covers. A marquee that never passed the threshold is a
    // click on empty scene, which clears the selection unless Ctrl was held.
    if (marqueeActive || marqueePending) {
        if (marqueeActive) {
            SelectInMarquee(doc);
        } else if (!marqueeAdditive) {
            scene.ClearSelection();
            doc.UpdateAllViews();
        }
        Reset();
        return true;
    }
    return false;
}

// --- Add Bone ---

bool PoseEditorTools::OnAddBoneButtonDown(CQuillfenEditorDoc& doc, PointF p) {
    // Always returns true, so the event is consumed even when nothing starts.
    CanvasObject* part = PrimaryPart(doc);
    if (!part || part->locked) return true;
    const PointF n = CanvasToPartNormalized(*part, view.ViewToScene(p));
    // A part with no bones takes its first, parentless bone from any point, in coordinates
    // normalized to the part.
    if (part->bones.empty()) {
        addStart = n;
        addParent.clear();
        addParentEnd = 1;
    } else {
        std::string id;
        int end = 1;
        // Once the part has bones, the press must land on a joint. The new bone then starts at
        // that joint with that bone and end as its parent; a press elsewhere starts nothing.
        if (!HitTestJoint(*part, view, p, false, id, end)) return true;
        const Bone* b = FindBone(*part, id);
        addStart = JointOf(*b, end);
        addParent = id;
        addParentEnd = end;
    }
    addActive = true;
    addTarget = part->id;
    addEnd = addStart;
    return true;
}

bool PoseEditorTools::OnAddBoneMouseMove(CQuillfenEditorDoc& doc, PointF p) {
    // During a drag the target part is followed by id even if the selection changes.
    CanvasObject* part = addActive ? doc.poseScene.FindObject(addTarget) : PrimaryPart(doc);
    if (!part) return false;
    lastPoint = p;
    std::string id;
    int end = 1;
    if (HitTestJoint(*part, view, p, false, id, end)) {
        hoverBone = id;
        hoverEnd = end;
    } else {
        hoverBone.clear();
    }
    // addEnd stays in normalized part coordinates, like addStart.
    if (addActive) addEnd = CanvasToPartNormalized(*part, view.ViewToScene(p));
    return true;
}

// Does nothing unless an add is open. Resets and returns true if the target part is gone or
// locked.
bool PoseEditorTools::OnAddBoneButtonUp(CQuillfenEditorDoc& doc, PointF p) {
    if (!addActive) return true;
    CanvasObject* part = doc.poseScene.FindObject(addTarget);
    if (!part || part->locked) {
        Reset();
        return true;
    }
    const PointF n = CanvasToPartNormalized(*part, view.ViewToScene(p));
    // The normalized drag is scaled by the part size to measure length in scene units. For
    // example, on a 200 x 100 part, a drag from (0.1,0.5) to (0.15,0.5) is 10 units long and is
    // discarded as under 16.
    const double lx = part->width * (n.x - addStart.x), ly = part->height * (n.y - addStart.y);
    if (std::sqrt(lx * lx + ly * ly) < kMinBoneLength) {
        Reset();
        doc.UpdateAllViews();
        return true;
    }
    Bone bone;
    // The id is made unique across the whole Pose Editor scene, not only within this part.
    bone.id = MakeUniqueSceneBoneId(doc.poseScene);
    char name[32];
    std::snprintf(name, sizeof name, "Bone %d", int(part->bones.size()) + 1);
    bone.name = name;
    bone.hasParent = !addParent.empty();
    bone.parentId = addParent;
    bone.parentEnd = addParentEnd;
    bone.headX = addStart.x;
    bone.headY = addStart.y;
    bone.tailX = n.x;
    bone.tailY = n.y;
    BoneListEdit edit;
    edit.Begin(doc, part->id);
    edit.Write(doc, [&](CanvasObject& o) {
        o.bones.push_back(bone);
        // The new bone is already in the list when SnapToParents runs over it.
        BoneList::SnapToParents(o.bones);
        return true;
    });
    // Reset does not touch the local edit, so the commit that follows still sees the snapshot
    // taken at Begin.
    Reset();
    CommitBones(doc, edit);
    doc.UpdateAllViews();
    return true;
}

// --- Select/Move Joint ---

bool PoseEditorTools::OnMoveBoneButtonDown(CQuillfenEditorDoc& doc, PointF p) {
    // Three kinds of press are tried in order: a handle of the selected bone, a bone's midpoint,
    // then a joint.
    CanvasObject* part = PrimaryPart(doc);
    if (!part || part->locked || part->bones.empty()) return true;
    const BoneSelection& sel = doc.boneSelection;
    const PointF n = CanvasToPartNormalized(*part, view.ViewToScene(p));
    const Bone* selBone = sel.objectId == part->id ? FindBone(*part, sel.boneId) : nullptr;
    // A handleIndex of 0 means the head is selected; any other value means the tail.
    const int selEnd = sel.handleIndex == 0 ? 0 : 1;
    auto takeSnapshot = [&] { boneEdit.Begin(doc, part->id); };
    // 1. A handle of the selected bone.
    if (selBone) {
        const BoneHandle h = HitTestBoneHandles(*part, *selBone, selEnd, sel.selected, view, p);
        if (h != BoneHandle::None) {
            dragBoneId = selBone->id;
            dragEnd = selEnd;
            takeSnapshot();
            activeHandle = h;
            jointPress = p;
            // The hint set here is cleared again in OnMoveBoneButtonUp.
            if (h == BoneHandle::RoundCapWidth)
                if (DocumentHost* host = doc.Host()) host->SetStatusHint(kCapWidthHint);
            return true;
        }
    }
    // 2. A bone's midpoint.
    std::string mid;
    // Midpoint drags move the whole bone together with every joint of other bones that touches its
    // ends.
    if (HitTestBoneMidpoint(*part, view, p, mid)) {
        const Bone* b = FindBone(*part, mid);
        // The selected end is kept when this bone is already selected; otherwise the tail is
        // selected.
        const int end = (selBone && selBone->id == mid && sel.selected) ? selEnd : 1;
        dragBoneId = mid;
        dragEnd = end;
        takeSnapshot();
        grabPoint = n;
        movedJoints.clear();
        movedStarts.clear();
        const PointF h = JointOf(*b, 0), t = JointOf(*b, 1);
        // Only exact coordinate matches count as touching, so joints that are merely close are
        // left behind.
        for (const Bone& o : part->bones) {
            const PointF oh = JointOf(o, 0), ot = JointOf(o, 1);
            if (oh.x == h.x && oh.y == h.y) AddPair(movedJoints, o.id, 0);
            if (ot.x == h.x && ot.y == h.y) AddPair(movedJoints, o.id, 1);
            if (oh.x == t.x && oh.y == t.y) AddPair(movedJoints, o.id, 0);
            if (ot.x == t.x && ot.y == t.y) AddPair(movedJoints, o.id, 1);
        }
        // movedStarts is filled by index in the same order as movedJoints, holding each joint's
        // position at the press.
        for (const auto& j : movedJoints) movedStarts.push_back(JointOf(*FindBone(*part, j.first), j.second));
        boneMovePending = true;
        doc.SetBoneSelection(part->id, mid, end);
        jointPress = p;
        return true;
    }
    // 3. A joint: the selected bone's own first, so its joint wins over a
    // nearer one of another bone; then any joint. The tool selects a bone
    // as it becomes active, so a press on another bone's joint must pick
    // that joint at once, or the first drag after a tool switch does nothing.
    std::string id;
    int end = 1;
    // A miss clears the bone selection and dragBoneId, so the button-up that follows commits
    // nothing.
    const bool found = SelectedBoneJointAt(*part, selBone, p, id, end) || HitTestJoint(*part, view, p, true, id, end);
    if (!found) {
        dragBoneId.clear();
        doc.ClearBoneSelection();
        return true;
    }
    const PointF at = JointOf(*FindBone(*part, id), end);
    // Every bone end at exactly the grabbed point is collected, so joints that share that point
    // move together.
    grabbedJoints.clear();
    for (const Bone& o : part->bones)
        for (int e = 0; e < 2; ++e) {
            const PointF q = JointOf(o, e);
            if (q.x == at.x && q.y == at.y) AddPair(grabbedJoints, o.id, e);
        }
    takeSnapshot();
    dragBoneId = id;
    dragEnd = end;
    doc.SetBoneSelection(part->id, id, end);
    jointPress = p;
    // The joint drag stays unstarted until the pointer moves 2 pixels; see OnBoneDrag.
    jointDragStarted = false;
    return true;
}

bool PoseEditorTools::SelectedBoneJointAt(const CanvasObject& part, const Bone* bone, PointF p, std::string& id,
                                          int& end) const {
    // Tests the head first, then the tail, within 10 view pixels.
    if (!bone) return false;
    for (int e = 0; e < 2; ++e) {
        const PointF j = JointOf(*bone, e);
        if (DistSq(PartPointToView(part, j.x, j.y, view), p) <= 100) {
            id = bone->id;
            end = e;
            return true;
        }
    }
    return false;
}

void PoseEditorTools::ApplyHandleDrag(CanvasObject& part, PointF pv, bool ctrl, bool alt) {
    Bone* bone = FindBone(part, dragBoneId);
    if (!bone) return;
    // Works in part pixels, with W and H at least 1. Sizes across the bone are stored divided by
    // s, the larger side; cap lengths along the bone are stored divided by the bone length L.
    const double W = std::max<double>(part.width, 1), H = std::max<double>(part.height, 1), s = std::max(W, H);
    const PointF n = CanvasToPartNormalized(part, view.ViewToScene(pv));
    const double px = n.x * W, py = n.y * H;
    const double hx = bone->headX * W, hy = bone->headY * H, tx = bone->tailX * W, ty = bone->tailY * H;
    const double L = std::hypot(tx - hx, ty - hy);
    // A bone of zero length has no axis to measure along, so nothing changes.
    if (!(L > 0.0001)) return;
    // a is the unit vector from head to tail, and n is its left normal.
    const double ax = (tx - hx) / L, ay = (ty - hy) / L, nx = -ay, ny = ax;
    const double mx = (hx + tx) / 2, my = (hy + ty) / 2;
    const bool head = dragEnd == 0;
    const double jx = head ? hx : tx, jy = head ? hy : ty;
    // The Before list holds the bones as they were at the press; ratios below scale from it, so
    // repeated moves do not compound.
    const std::vector<Bone>& snapshot = boneEdit.Before();
    const Bone* snap = nullptr;
    for (const Bone& b : snapshot)
        if (b.id == bone->id) snap = &b;
    switch (activeHandle) {
        case BoneHandle::CapLength: {
            const double k = head ? -1 : 1;
            // Cap length is the distance past the joint along the axis, minus a 28 pixel handle
            // offset, divided by L, and never negative. For example, with L=200, a tail handle 78
            // pixels past the tail gives (78-28)/200 = 0.25.
            const float c = float(std::max((((px - jx) * ax + (py - jy) * ay) * k - 28) / L, 0.0));
            (head ? bone->headCapLength : bone->tailCapLength) = c;
            break;
        }
        case BoneHandle::Width: {
            const double t = (px - mx) * nx + (py - my) * ny - 18;
            // Width is twice the normal distance from the midpoint, less an 18 pixel offset, over
            // s. For example, 58 pixels out with s=400 gives t=40 and a width of 80/400 = 0.2.
            bone->width = float(std::max(2 * std::max(t, 1.0) / s, 0.01));
            // Without Ctrl, both cap widths scale by the same ratio as the width, measured from
            // the Before list.
            if (!ctrl && snap && snap->width > 0.0001f) {
                const double ratio = bone->width / snap->width;
                bone->headCapWidth = float(std::max(ratio * snap->headCapWidth, 0.01));
                bone->tailCapWidth = float(std::max(ratio * snap->tailCapWidth, 0.01));
            }
            break;
        }
        case BoneHandle::Feather: {
            const double hw = std::max(s * bone->width, 1.0) / 2;
            const double ox = mx - hw * nx, oy = my - hw * ny;
            const double t = -((px - ox) * nx + (py - oy) * ny) - 18;
            // Feather is measured inward from the edge on the negative-normal side, as a fraction
            // f of the half width, clamped to 0..1.
            const double f = hw <= 0.0001 ? 0 : std::min(std::max(t, 0.0) / hw, 1.0);
            // Stored as f squared times the half width, over s. For example, hw=40 and t=20 give
            // f=0.5 and a feather of 10/s.
            bone->feather = float(std::max(f * f * hw / s, 0.0));
            break;
        }
        case BoneHandle::RoundCapOffset: {
            const double k = head ? 1 : -1, cap = head ? bone->headCapLength : bone->tailCapLength;
            // The shift is how far past the cap the pointer lies along the axis, as a fraction of
            // L, clamped to between 0 and the cap.
            const double shift = std::clamp(((px - jx) * ax + (py - jy) * ay) * k / L - cap, 0.0, std::max(cap, 0.0));
            const double lim = std::abs(cap * L);
            // The sideways offset is clamped to plus or minus cap times L pixels, then divided by
            // s.
            const double offset = std::clamp((px - jx) * nx + (py - jy) * ny, -lim, lim) / s;
            (head ? bone->headShift : bone->tailShift) = float(shift);
            (head ? bone->headOffset : bone->tailOffset) = float(offset);
            break;
        }
        case BoneHandle::RoundCapWidth: {
            // Cap width is twice the normal distance from the joint, less 18 pixels, over s, and
            // at least 0.01. Unless Ctrl is held, the caps that meet at this joint follow it.
            const float w =
                float(std::max(2 * std::max(std::abs((px - jx) * nx + (py - jy) * ny) - 18, 1.0) / s, 0.01));
            (head ? bone->headCapWidth : bone->tailCapWidth) = w;
            if (ctrl || !snap) break;
            const float snapW = head ? snap->headCapWidth : snap->tailCapWidth;
            // Without Alt, caps scale by the ratio to the Before width, so a zero Before width
            // gives no ratio and nothing else changes. With Alt, every cap at the joint is set to
            // w.
            if (!alt && snapW <= 0.0001f) break;
            const double ratio = alt ? 1 : w / snapW;
            auto scaled = [&](float v) { return alt ? w : float(std::max(ratio * v, 0.01)); };
            std::string ownerId = bone->id;
            int ownerEnd = dragEnd;
            // A child's head sits on its parent's end, so that parent end owns the joint, and its
            // cap and all sibling heads on it are updated.
            if (head && bone->hasParent) {
                ownerId = bone->parentId;
                ownerEnd = bone->parentEnd == 0 ? 0 : 1;
            }
            const std::string draggedId = bone->id;
            const int draggedEnd = dragEnd;
            // The owner end gets its cap unless it is the end being dragged, which was already set
            // above.
            if (!(ownerId == draggedId && ownerEnd == draggedEnd)) {
                Bone* owner = FindBone(part, ownerId);
                const Bone* ownerSnap = nullptr;
                for (const Bone& b : snapshot)
                    if (b.id == ownerId) ownerSnap = &b;
                if (owner && ownerSnap)
                    (ownerEnd == 0 ? owner->headCapWidth : owner->tailCapWidth) =
                        scaled(ownerEnd == 0 ? ownerSnap->headCapWidth : ownerSnap->tailCapWidth);
            }
            // Each child's head cap at the owner end is scaled from its Before value, except the
            // dragged head itself.
            for (size_t i = 0; i < part.bones.size(); ++i) {
                Bone& b = part.bones[i];
                if (!b.hasParent || b.parentId != ownerId || (b.parentEnd == 0 ? 0 : 1) != ownerEnd) continue;
                if (b.id == draggedId && draggedEnd == 0) continue;
                for (const Bone& sb : snapshot)
                    if (sb.id == b.id) {
                        b.headCapWidth = scaled(sb.headCapWidth);
                        break;
                    }
            }
            break;
        }
        default:
            break;
    }
}

bool PoseEditorTools::OnBoneDrag(CQuillfenEditorDoc& doc, PointF p, bool buttonDown, bool ctrl, bool alt) {
    // Returns false when there is no primary part and true otherwise.
    CanvasObject* part = PrimaryPart(doc);
    if (!part) return false;
    lastPoint = p;
    // With the button up, only hover is tracked, picking the same joint a press here would grab.
    if (!buttonDown) {
        const BoneSelection& sel = doc.boneSelection;
        const Bone* selBone = sel.objectId == part->id ? FindBone(*part, sel.boneId) : nullptr;
        std::string id;
        int end = 1;
        // The joint a press here would grab.
        const bool found =
            SelectedBoneJointAt(*part, selBone, p, id, end) || HitTestJoint(*part, view, p, true, id, end);
        hoverBone = found ? id : std::string();
        hoverEnd = end;
        std::string mid;
        HitTestBoneMidpoint(*part, view, p, mid);
        hoverMidpoint = mid;
        return true;
    }
    // The part changed under the drag.
    if (!boneEdit.Open() || boneEdit.PartId() != part->id) return true;
    if (activeHandle != BoneHandle::None) {
        boneEdit.Write(doc, [&](CanvasObject& o) {
            ApplyHandleDrag(o, p, ctrl, alt);
            return true;
        });
    } else if (boneMovePending || boneMoveActive) {
        if (boneMovePending) {
            // A midpoint drag starts once the pointer is 2 pixels from the press.
            if (DistSq(p, jointPress) < 4) return true;
            boneMovePending = false;
            boneMoveActive = true;
        }
        boneEdit.Write(doc, [&](CanvasObject& o) {
            const PointF n = CanvasToPartNormalized(o, view.ViewToScene(p));
            // Each moved joint is placed at its press position plus the pointer's normalized
            // movement since the press, so the bone and its touching joints move rigidly.
            for (size_t i = 0; i < movedJoints.size(); ++i)
                if (Bone* b = FindBone(o, movedJoints[i].first))
                    SetJoint(*b, movedJoints[i].second,
                             {movedStarts[i].x + n.x - grabPoint.x, movedStarts[i].y + n.y - grabPoint.y});
            return true;
        });
    } else if (!grabbedJoints.empty() && !dragBoneId.empty()) {
        // A joint drag starts after 2 pixels on either axis. With Ctrl the ends move through
        // MoveBoneEnd; without it each grabbed joint is set to the pointer.
        if (!jointDragStarted && std::abs(p.x - jointPress.x) < 2 && std::abs(p.y - jointPress.y) < 2) return true;
        jointDragStarted = true;
        boneEdit.Write(doc, [&](CanvasObject& o) {
            const PointF n = CanvasToPartNormalized(o, view.ViewToScene(p));
            for (const auto& j : grabbedJoints) {
                if (ctrl) {
                    BoneList::MoveBoneEnd(o.bones, j.first, j.second, n.x, n.y);
                } else if (Bone* b = FindBone(o, j.first)) {
                    SetJoint(*b, j.second, n);
                }
            }
            return true;
        });
        // Once the drag has started, jointPress is no longer used to gate it.
        jointPress = p;
    } else {
        return true;
    }
    doc.UpdateAllViews();
    return true;
}

bool PoseEditorTools::OnMoveBoneButtonUp(CQuillfenEditorDoc& doc) {
    // Commits only when something was really dragged, so a click that selects records no undo
    // step. All drag state is cleared in any case.
    CanvasObject* part = PrimaryPart(doc);
    const bool edited = boneMoveActive || jointDragStarted || activeHandle != BoneHandle::None;
    if (edited && part && !dragBoneId.empty() && boneEdit.Open() && boneEdit.PartId() == part->id)
        CommitBones(doc, boneEdit);
    activeHandle = BoneHandle::None;
    boneMovePending = boneMoveActive = jointDragStarted = false;
    boneEdit.Drop();
    grabbedJoints.clear();
    movedJoints.clear();
    movedStarts.clear();
    // Clears the cap-width hint set when the press began.
    if (DocumentHost* host = doc.Host()) host->SetStatusHint(std::string());
    doc.UpdateAllViews();
    return true;
}

bool PoseEditorTools::GetBoneToolCursor(CQuillfenEditorDoc& doc, PointF p) const {
    // True while a bone drag is open, or when the pointer is over a selected bone's handle, a
    // joint or a midpoint.
    if (activeHandle != BoneHandle::None || boneMovePending || boneMoveActive || !grabbedJoints.empty()) return true;
    const CanvasObject* part = SelectedPoseEditorPart(doc);
    if (!part) return false;
    const BoneSelection& sel = doc.boneSelection;
    // Handles are tested only for the bone selected on this part.
    if (const Bone* b = sel.objectId == part->id ? FindBone(*part, sel.boneId) : nullptr)
        if (HitTestBoneHandles(*part, *b, sel.handleIndex == 0 ? 0 : 1, sel.selected, view, p) != BoneHandle::None)
            return true;
    std::string id;
    int end = 1;
    return HitTestJoint(*part, view, p, true, id, end) || HitTestBoneMidpoint(*part, view, p, id);
}

bool PoseEditorTools::DeleteSelectedBone(CQuillfenEditorDoc& doc) {
    // Returns false when there is no primary part, the part is locked, the selection is on another
    // part, or the bone is not found.
    CanvasObject* part = PrimaryPart(doc);
    // The selected bone: the one shown highlighted and edited in the tabs.
    const BoneSelection& sel = doc.boneSelection;
    if (!part || part->locked || sel.objectId != part->id || sel.boneId.empty()) return false;
    const std::string boneId = sel.boneId;
    if (!FindBone(*part, boneId)) return false;
    // A bone that is still a parent is not deleted, so no bone is left pointing at a missing
    // parent.
    for (const Bone& b : part->bones)
        if (b.hasParent && b.parentId == boneId) return false;
    const std::string partId = part->id;
    BoneListEdit edit;
    edit.Begin(doc, partId);
    edit.Write(doc, [&](CanvasObject& o) {
        std::erase_if(o.bones, [&](const Bone& b) { return b.id == boneId; });
        return true;
    });
    // Link ends naming the bone are removed through the document, apart from the bone-list undo
    // step.
    doc.RemoveBoneFromLinks(partId, boneId);
    doc.ClearBoneSelection();
    dragBoneId.clear();
    grabbedJoints.clear();
    CommitBones(doc, edit);
    doc.UpdateAllViews();
    return true;
}

// --- Link Joints ---

bool PoseEditorTools::OnLinkJointsButtonDown(CQuillfenEditorDoc& doc, PointF p) {
    // A press must hit some joint of any part; otherwise nothing starts.
    JointLinkEnd end;
    if (!HitTestAnyJoint(doc.poseScene, view, p, end)) return true;
    linkDrag = true;
    linkSource = end;
    linkLast = p;
    linkTarget = JointLinkEnd{};
    linkTarget.end = 1;
    return true;
}

bool PoseEditorTools::OnLinkJointsMouseMove(CQuillfenEditorDoc& doc, PointF p) {
    JointLinkEnd found;
    const bool hit = HitTestAnyJoint(doc.poseScene, view, p, found);
    if (linkDrag) {
        linkLast = p;
        // Only a joint on a different part can be a target; hovering the source's own part clears
        // the target.
        if (hit && found.objectId != linkSource.objectId) {
            linkTarget = found;
        } else {
            linkTarget = JointLinkEnd{};
            linkTarget.end = 1;
        }
    } else {
        // Hover while idle feeds RemoveSelectedLinkEnd.
        hoveredEnd = found;
    }
    return true;
}

bool PoseEditorTools::OnLinkJointsButtonUp(CQuillfenEditorDoc& doc) {
    if (linkDrag && !linkTarget.boneId.empty() && linkTarget.objectId != linkSource.objectId) {
        // A copy of the groups before the drop is kept for the undo record.
        const std::vector<JointLink> before = doc.poseLinkGroups;
        ApplyLinkDrop(doc.poseLinkGroups, linkSource, linkTarget);
        doc.CommitLinks(before, doc.poseLinkGroups);
        doc.SetModifiedFlag(true);
        doc.UpdateAllViews();
    }
    linkDrag = false;
    linkSource = JointLinkEnd{};
    linkTarget = JointLinkEnd{};
    linkTarget.end = 1;
    return true;
}

bool PoseEditorTools::RemoveSelectedLinkEnd(CQuillfenEditorDoc& doc) {
    // Acts on the end hovered while no link drag was open. Returns false when that end is
    // incomplete or in no group.
    if (hoveredEnd.objectId.empty() || hoveredEnd.boneId.empty()) return false;
    const std::vector<JointLink> before = doc.poseLinkGroups;
    if (!RemoveLinkEnd(doc.poseLinkGroups, hoveredEnd)) return false;
    doc.CommitLinks(before, doc.poseLinkGroups);
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    return true;
}

void PoseEditorTools::CaptureLost(CQuillfenEditorDoc& doc, int tool) {
    // Each open gesture is finished as if the button were released at the last point, so a pending
    // Add Bone may still create a bone there.
    if (partDrag || marqueePending || marqueeActive) PartRelease(doc, lastPoint);
    (void)tool;
    if (addActive) OnAddBoneButtonUp(doc, lastPoint);
    if (activeHandle != BoneHandle::None || boneMovePending || boneMoveActive || !grabbedJoints.empty())
        OnMoveBoneButtonUp(doc);
    if (linkDrag) OnLinkJointsButtonUp(doc);
}
