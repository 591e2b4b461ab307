#pragma once
// Posing a posable object in place on the canvas: while the Pose tool is
// active the view holds the object's runtime scene and rig, the user drags
// the joints of its one-bone parts, and the pose is written back into the
// object (one undo step) when the session ends.
#include "canvas_view/CanvasToolSite.h"
#include "canvas_view/CanvasViewGeometry.h"
#include "posable/RuntimeRig.h"
#include "scene/CanvasDocument.h"

#include <string>
#include <vector>

class CQuillfenEditorDoc;

struct CanvasPoseSession {
    bool open = false;
    std::string objectId;
    float scaleX = 1, scaleY = 1;
    CanvasDocument runtime;
    std::vector<JointLink> links;
    RuntimeRig rig;
    SceneRect bounds{0, 0, 1, 1};
    bool dragActive = false;
    std::string dragPartId;
    int dragEnd = 1;
    // A joint moved since the pose was last written into the object.
    bool dirty = false;
    // The stored pose the session was built from. When the object's changes
    // under the session (undo, Reset Pose), it is built again rather than
    // left to write a stale pose back on closing.
    bool builtHasPose = false;
    std::vector<PartPose> builtPoses;
    // What the rig was made from: the object's revision, its size and its
    // posable scene (parts, bones, links; the images shared, not copied).
    // When the object changed under the session (undo or redo of a Finish,
    // Open, New, an edit of a part's pixels) the rig is made again: a drag on
    // the old one would store a pose of parts that no longer exist.
    uint64_t builtRevision = 0;
    float builtWidth = 0, builtHeight = 0;
    PosableScene builtScene;
    // True when the rig still stands for the object: the same revision, or
    // an edit that left the size and the posable scene as they were (then
    // the newer revision is taken).
    bool RigMatches(const CanvasObject& object);

    // Opens on the posable object (replacing a session on another object,
    // whose pose is committed first; one on the same object is kept unless
    // the object's stored pose changed). True when open on it afterwards.
    bool Open(CQuillfenEditorDoc& doc, const std::string& id);
    // Closes; with commit a pose changed since it was last stored is stored
    // in the object first.
    void EndPoseSession(CQuillfenEditorDoc* doc, bool commit);
    // Stores the runtime pose in the object as one undo step (marking the
    // document modified) when a joint moved since it was last stored; nothing
    // otherwise. The view then rebuilds the session from the posed object.
    bool CommitPose(CQuillfenEditorDoc& doc);

    // Runtime point -> canvas point through the posed object; false without it.
    bool RuntimeToCanvas(const CanvasDocument& main, PointF r, PointF& out) const;
    bool CanvasToRuntime(const CanvasDocument& main, PointF c, PointF& out) const;

    // The joint within 14 client pixels of (px, py): part id and end. toClient
    // maps a canvas point to client pixels.
    bool PickJoint(const CanvasDocument& main, float zoom, float ox, float oy, float px, float py,
                   std::string& partId, int& end);
    // Moves the held joint to the canvas point (IK for a tail with partial IK on).
    bool DragTo(const CanvasDocument& main, PointF canvas);

    // The Pose tool as the canvas view forwards it. SyncPoseSession opens the session
    // where the tool applies (the Pose tool on the main canvas, a posable
    // object primary) and elsewhere closes it, keeping the pose (one undo
    // step); the updates that causes do not sync again.
    void SyncPoseSession(CanvasToolSite& site, CQuillfenEditorDoc& doc);
    // A press takes the joint under the pointer.
    void OnPoseToolDown(CanvasToolSite& site, CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo, const ToolPointer& p);
    // The held joint follows the pointer while the view holds the mouse.
    void OnPoseToolDrag(CanvasToolSite& site, CQuillfenEditorDoc& doc, const ToolPointer& p, bool captured);
    // Ends a drag: the pose is stored at once, one undo step, so Save, Copy,
    // Export and the rest see the pose the screen shows.
    void Release(CanvasToolSite& site, CQuillfenEditorDoc* doc);
    // An open session's joint lies under the pointer.
    bool OverJoint(const CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo, const ToolPointer& p);

    bool syncing = false;
};
