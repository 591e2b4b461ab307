#pragma once
// The Move tool's drag on the canvas: a press picks, toggles or keeps the
// selection and arms a drag of its frame (moving, resizing or turning it
// through the handle under the pointer), or arms a marquee on empty canvas.
// A drag starts once the pointer is a few pixels from the press when the
// press picked a new object; the release stores it as one undo step, or
// selects what the marquee touches. Between drags the unselected object under
// the pointer is outlined (the hover). The view forwards its input and draws
// the frame, the marquee and the hover from what this holds.
#include "canvas_view/CanvasToolSite.h"
#include "canvas_view/CanvasViewGeometry.h"
#include "canvas_view/TransformDrag.h"
#include "canvas_view/TransformHandles.h"

#include <string>
#include <vector>

class CQuillfenEditorDoc;

// The client rectangle of an object's unrotated frame, widened to its warp.
FrameRect ObjectScreenRect(const CanvasObject& o, const CanvasViewGeometry& geo);
// The canvas box round the visible selected objects; false when none shows.
bool GetSelectionCanvasBounds(const CanvasDocument& scene, GroupBox& out);
// The same box in client pixels.
bool SelectionScreenBounds(const CanvasDocument& scene, const CanvasViewGeometry& geo, FrameRect& out);
// The handle of the selection's frame at a client point: the group's box for
// several objects, else the primary object's turned frame (none when locked).
TransformHandle HitTestSelectionHandles(const CanvasDocument& scene, const CanvasViewGeometry& geo,
                                        const TransformHandleStyle& style, float x, float y);

struct MoveToolDrag {
    // A drag of the selection's frame is armed; it waits for the pointer to
    // leave the press's neighbourhood when the press picked a new object.
    bool armed = false, awaitingThreshold = false;
    // A marquee is armed (pressed on empty canvas) or being dragged; additive
    // adds what it touches to the selection (Ctrl at the press).
    bool marqueeArmed = false, marqueeDragging = false, additiveMarquee = false;
    int handle = kHandleNone;
    ToolPointer press, marqueeStart, marqueeEnd;
    // The objects as they were at the press: each step starts from them.
    TransformSnapshot primarySnap;
    std::vector<TransformSnapshot> snaps;
    GroupBox groupBox;
    float groupAngle = 0;  // the group's turn while its rotate handle is dragged
    std::string hoverId;   // the unselected object outlined under the pointer

    bool MarqueeActive() const { return marqueeArmed || marqueeDragging; }
    // The frame moves with the pointer (past the threshold).
    bool Dragging() const { return armed && !awaitingThreshold && handle != kHandleNone; }
    // A resize handle is dragged: the scene defers its objects' redraws.
    bool Resizing() const { return armed && handle >= kHandleTopLeft && handle <= kHandleLeft; }
    // The marquee's client rectangle, at least a pixel each way.
    FrameRect MarqueeRect() const;

    // A press of the left button; control is Ctrl held.
    void OnMoveToolDown(CanvasToolSite& site, CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo,
               const TransformHandleStyle& style, const ToolPointer& p, bool control);
    // The pointer moved; buttonDown is the left button held (or the mouse held).
    void OnMoveToolMove(CanvasToolSite& site, CQuillfenEditorDoc& doc, const ToolPointer& p, bool buttonDown);
    // The release (or whatever ends the drag as one): stores the drag or
    // applies the marquee, then ends it. geo places the objects the marquee meets.
    void Release(CanvasToolSite& site, CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo);
    // Forgets the drag and ends the scene's deferred redraws of a resize.
    void End(CQuillfenEditorDoc& doc);
    // The hover follows the pointer, or clears (another tool, a drag, or
    // the setting off).
    void UpdateHover(CanvasToolSite& site, CQuillfenEditorDoc& doc, const ToolPointer& p);
    void ClearHover(CanvasToolSite& site, CQuillfenEditorDoc* doc);

private:
    void Arm(CanvasDocument& scene, int handle, const ToolPointer& p);
    void Apply(CQuillfenEditorDoc& doc, const ToolPointer& p);
    void SelectObjectsInMarquee(CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo, bool additive);
};
