/*
 * Runs the Move tool: screen rectangles for objects and for the selection, hit testing of the
 * selection's handles, and MoveToolDrag's press, move and release cycle. A press snapshots each
 * selected object's transform and the group box. Each move then recomputes the transforms from
 * those snapshots and the press point, never from the previous step. The release turns the
 * difference into undo steps, and End clears the drag state and flushes the invalidations a resize
 * deferred. A press with no object and no handle under it runs a marquee instead, and between
 * drags the unselected object under the pointer is tracked for the hover outline.
 */
#include "canvas_view/MoveDrag.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "platform/Profile.h"
#include "posable/PosedPreview.h"

#include <algorithm>
#include <cstdlib>

namespace {
// The six values that both a drag snapshot and an undo step record.
ObjectTransform TransformOf(const CanvasObject& o) { return {o.x, o.y, o.width, o.height, o.rotation, o.opacity}; }

bool SameTransform(const ObjectTransform& a, const ObjectTransform& b) {
    // Exact float comparison, so any change at all counts as moved.
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.rotation == b.rotation &&
           a.opacity == b.opacity;
}

// Within the few pixels of a press that do not start a drag yet.
bool NearPress(const ToolPointer& p, const ToolPointer& press) {
    // Both axes must stay under 4 pixels: a 3-pixel wobble stays put, while 4 pixels on either
    // axis leaves the neighbourhood.
    return std::abs(p.x - press.x) < 4 && std::abs(p.y - press.y) < 4;
}

bool HighlightUnderMouse(CQuillfenEditorDoc& doc) {
    DocumentHost* host = doc.Host();
    Profile* profile = host ? host->GetProfile() : nullptr;
    // Highlighting is on unless a profile exists and stores 0; with no host or no profile it stays
    // on.
    return !profile || profile->GetAppDword("Settings", "HighlightObjectUnderMouse", 1) != 0;
}
}  // namespace

FrameRect ObjectScreenRect(const CanvasObject& o, const CanvasViewGeometry& geo) {
    // Sizes below 1 count as 1, so the frame never collapses.
    const float w = std::max(o.width, 1.0f), h = std::max(o.height, 1.0f);
    float x0 = 0, y0 = 0, x1 = w, y1 = h;
    // A warped frame becomes the box round its four warp corners, which are fractions of the size:
    // a corner at 1.2 on width 100 moves the right edge to 120.
    if (!o.warp.IsIdentity()) {
        const Quad& q = o.warp;
        const float xs[4] = {q.x0, q.x1, q.x2, q.x3}, ys[4] = {q.y0, q.y1, q.y2, q.y3};
        x0 = y0 = 1e30f;
        x1 = y1 = -1e30f;
        for (int i = 0; i < 4; ++i) {
            x0 = std::min(x0, w * xs[i]), x1 = std::max(x1, w * xs[i]);
            y0 = std::min(y0, h * ys[i]), y1 = std::max(y1, h * ys[i]);
        }
    }
    const float z = geo.zoom, ox = geo.OriginX(), oy = geo.OriginY();
    // Width and height are at least one client pixel.
    return {(o.x + x0) * z + ox, (o.y + y0) * z + oy, std::max((x1 - x0) * z, 1.0f), std::max((y1 - y0) * z, 1.0f)};
}

bool GetSelectionCanvasBounds(const CanvasDocument& scene, GroupBox& out) {
    bool any = false;
    float l = 0, t = 0, r = 0, b = 0;
    for (const std::string& id : scene.selectedIds) {
        const CanvasObject* o = scene.FindObject(id);
        if (!o || !o->visible) continue;
        const SceneRect bb = o->GetBounds();
        // Negative sizes count as zero, so a box never turns inside out.
        const float bl = bb.x, bt = bb.y, br = bb.x + std::max(bb.width, 0.0f), bbm = bb.y + std::max(bb.height, 0.0f);
        if (!any) l = bl, t = bt, r = br, b = bbm, any = true;
        else l = std::min(l, bl), t = std::min(t, bt), r = std::max(r, br), b = std::max(b, bbm);
    }
    if (!any) return false;
    // Width and height are at least 1 canvas unit.
    out = {l, t, std::max(r - l, 1.0f), std::max(b - t, 1.0f)};
    return true;
}

bool SelectionScreenBounds(const CanvasDocument& scene, const CanvasViewGeometry& geo, FrameRect& out) {
    GroupBox g;
    if (!GetSelectionCanvasBounds(scene, g)) return false;
    const float z = geo.zoom;
    out = {g.x * z + geo.OriginX(), g.y * z + geo.OriginY(), std::max(g.width * z, 1.0f), std::max(g.height * z, 1.0f)};
    return true;
}

TransformHandle HitTestSelectionHandles(const CanvasDocument& scene, const CanvasViewGeometry& geo,
                                        const TransformHandleStyle& style, float x, float y) {
    // With two or more objects selected, the handles belong to the unrotated group box.
    if (scene.selectedIds.size() >= 2) {
        FrameRect r;
        if (!SelectionScreenBounds(scene, geo, r)) return kHandleNone;
        return HitTestObjectHandles(x, y, style, r, 0);
    }
    const CanvasObject* o = scene.primarySelectedId.empty() ? nullptr : scene.FindObject(scene.primarySelectedId);
    // A missing or locked primary object offers no handles.
    if (!o || o->locked) return kHandleNone;
    const FrameRect r = ObjectScreenRect(*o, geo);
    const float w = std::max(o->width, 1.0f), h = std::max(o->height, 1.0f);
    float cx, cy;
    geo.CanvasToClient(o->x + w / 2, o->y + h / 2, cx, cy);
    // The single object's frame turns by its rotation about its centre, taken in client pixels.
    return HitTestObjectHandles(x, y, style, r, o->rotation, true, cx, cy);
}

FrameRect MoveToolDrag::MarqueeRect() const {
    const int x = std::min(marqueeStart.x, marqueeEnd.x), y = std::min(marqueeStart.y, marqueeEnd.y);
    const int dw = std::abs(marqueeEnd.x - marqueeStart.x), dh = std::abs(marqueeEnd.y - marqueeStart.y);
    // A span under 2 pixels counts as 1: from (5,5) to (6,9) gives (5,5,1,4).
    return {float(x), float(y), dw < 2 ? 1.0f : float(dw), dh < 2 ? 1.0f : float(dh)};
}

// Snapshots the primary object, every selected object and the group's canvas box, so that Apply
// can work each step out from the state at the press.
void MoveToolDrag::Arm(CanvasDocument& scene, int h, const ToolPointer& p) {
    armed = true;
    handle = h;
    press = p;
    primarySnap = {};
    if (const CanvasObject* o = scene.FindObject(scene.primarySelectedId)) primarySnap = {o->id, TransformOf(*o)};
    snaps.clear();
    for (const std::string& id : scene.selectedIds)
        if (const CanvasObject* o = scene.FindObject(id)) snaps.push_back({id, TransformOf(*o)});
    groupBox = {};
    // When nothing visible is selected, the box stays default.
    GetSelectionCanvasBounds(scene, groupBox);
    groupAngle = 0;
}

void MoveToolDrag::OnMoveToolDown(CanvasToolSite& site, CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo,
                         const TransformHandleStyle& style, const ToolPointer& p, bool control) {
    CanvasDocument& scene = doc.mainScene;
    // Kept so the end of the press can tell whether the selection changed, which calls for a full
    // update instead of a repaint.
    const std::vector<std::string> before = scene.selectedIds;
    const std::string hit = scene.HitTest({p.canvasX, p.canvasY});
    // Handles are tested in client pixels against the selection as it stood before this press
    // changes it.
    const int h = HitTestSelectionHandles(scene, geo, style, float(p.x), float(p.y));
    if (h == kHandleNone || h == kHandleInside || scene.selectedIds.empty()) {
        // Ctrl toggles the hit object and starts no drag; End also drops any earlier drag or
        // marquee state.
        if (!hit.empty() && control) {
            if (scene.IsSelected(hit)) scene.RemoveFromSelection(hit);
            else scene.AddToSelection(hit);
            End(doc);
            doc.UpdateAllViews();
            return;
        }
        if (!hit.empty()) {
            // A press on an object not selected yet picks it; it moves only
            // once the pointer has left the press.
            const bool picked = !scene.IsSelected(hit);
            if (picked) {
                scene.ClearSelection();
                scene.selectedMaskObjectId.clear();
                scene.SelectObject(hit);
            }
            Arm(scene, kHandleInside, p);
            awaitingThreshold = picked;
        } else if (h == kHandleInside && !scene.selectedIds.empty()) {
            // A press inside the frame but on no object still drags the whole selection, with no
            // threshold.
            Arm(scene, kHandleInside, p);
            awaitingThreshold = false;
        } else {
            // Empty canvas: earlier state is cleared and a marquee is armed, additive when Ctrl is
            // held.
            End(doc);
            marqueeArmed = true;
            additiveMarquee = control;
            press = marqueeStart = marqueeEnd = p;
        }
        site.CaptureMouse();
        if (scene.selectedIds != before) doc.UpdateAllViews();
        else doc.RefreshAllViews();
        return;
    }
    Arm(scene, h, p);
    awaitingThreshold = false;
    // The handles from kHandleTopLeft to kHandleLeft resize; during one, the scene collects cache
    // invalidations until End flushes them.
    if (h >= kHandleTopLeft && h <= kHandleLeft) {
        scene.deferInvalidation = true;
        scene.scaleDragActive = true;
        scene.pendingInvalidations.clear();
    }
    site.CaptureMouse();
    doc.RefreshAllViews();
}

void MoveToolDrag::OnMoveToolMove(CanvasToolSite& site, CQuillfenEditorDoc& doc, const ToolPointer& p, bool buttonDown) {
    if (armed && buttonDown) {
        // The hover outline disappears as soon as a drag moves.
        ClearHover(site, &doc);
        if (awaitingThreshold) {
            // Once the pointer is past the threshold, this drag never waits for it again.
            if (NearPress(p, press)) return;
            awaitingThreshold = false;
        }
        Apply(doc, p);
        return;
    }
    // Not dragging: the hover follows the pointer, even during a marquee, where UpdateHover clears
    // it.
    UpdateHover(site, doc, p);
    if (MarqueeActive() && buttonDown) {
        // The marquee only shows once the pointer leaves the press's neighbourhood; a click
        // without movement stays armed, and its release clears the selection unless the marquee is
        // additive.
        if (marqueeArmed && !marqueeDragging) {
            if (NearPress(p, press)) return;
            marqueeDragging = true;
            marqueeArmed = false;
        }
        marqueeEnd = p;
        site.Repaint();
    }
}

void MoveToolDrag::Apply(CQuillfenEditorDoc& doc, const ToolPointer& p) {
    if (handle == kHandleNone) return;
    CanvasDocument& scene = doc.mainScene;
    const CanvasObject* primary = scene.FindObject(primarySnap.id);
    if (!primary || primary->locked) return;
    // One object: its snapshot and the offset from press to pointer give its new transform.
    if (scene.selectedIds.size() < 2) {
        scene.SetObjectTransform(primarySnap.id,
                                 ApplySingleDrag(primarySnap.t, handle, press.canvasX, press.canvasY, p.canvasX,
                                                 p.canvasY));
    } else {
        float angle = 0;
        // Several objects: each is recomputed from its snapshot against the group box, and angle
        // reports the group's turn for the rotate handle.
        const std::vector<ObjectTransform> out =
            ApplyGroupDrag(snaps, groupBox, handle, press.canvasX, press.canvasY, p.canvasX, p.canvasY, &angle);
        if (handle == kHandleRotate) groupAngle = angle;
        // Outputs pair with snapshots by index; locked or deleted objects are skipped.
        for (size_t i = 0; i < snaps.size() && i < out.size(); ++i) {
            const CanvasObject* o = scene.FindObject(snaps[i].id);
            if (!o || o->locked) continue;
            scene.SetObjectTransform(snaps[i].id, out[i]);
        }
    }
    doc.SetModifiedFlag();
    doc.RefreshAllViews();
}

void MoveToolDrag::Release(CanvasToolSite& site, CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo) {
    if (armed) {
        CanvasDocument& scene = doc.mainScene;
        // With at most one snapshot, each changed object gets its own undo step. A group commits
        // one step holding every object still found, including unchanged ones.
        if (snaps.size() < 2) {
            for (const TransformSnapshot& s : snaps)
                if (const CanvasObject* o = scene.FindObject(s.id))
                    if (!SameTransform(s.t, TransformOf(*o))) doc.CommitObjectTransform(s.id, s.t, TransformOf(*o));
        } else {
            std::vector<UndoTransformEntry> entries;
            for (const TransformSnapshot& s : snaps)
                if (const CanvasObject* o = scene.FindObject(s.id)) {
                    UndoTransformEntry e;
                    e.objectId = s.id;
                    e.before = s.t;
                    e.after = TransformOf(*o);
                    entries.push_back(e);
                }
            doc.CommitObjectTransforms(entries);
        }
        // A posable object drawn larger than its preview is rendered again
        // at its new size rather than left stretched.
        bool rerendered = false;
        for (const TransformSnapshot& s : snaps)
            if (CanvasObject* o = scene.FindObject(s.id)) rerendered |= UpdatePosableImageResolution(*o);
        if (rerendered) doc.UpdateAllViews();
    } else {
        // Neither a drag nor a marquee is active, so the release returns here.
        if (!MarqueeActive()) return;
        if (marqueeDragging) {
            SelectObjectsInMarquee(doc, geo, additiveMarquee);
        } else if (!additiveMarquee) {
            doc.mainScene.ClearSelection();
            doc.UpdateAllViews();
        }
    }
    End(doc);
    site.ReleaseMouse();
    site.Repaint();
}

void MoveToolDrag::End(CQuillfenEditorDoc& doc) {
    CanvasDocument& scene = doc.mainScene;
    // Flushes the invalidations collected during a resize: each object that still exists drops its
    // caches once, then the views refresh.
    if (scene.deferInvalidation) {
        scene.deferInvalidation = false;
        scene.scaleDragActive = false;
        for (const std::string& id : scene.pendingInvalidations)
            if (CanvasObject* o = scene.FindObject(id)) o->InvalidateCaches();
        scene.pendingInvalidations.clear();
        doc.RefreshAllViews();
    }
    // Never leave the drag flag on, whoever set it.
    if (!scene.deferInvalidation) scene.scaleDragActive = false;
    // Every flag drops, so the next press starts clean; hoverId is kept.
    armed = awaitingThreshold = marqueeArmed = marqueeDragging = additiveMarquee = false;
    handle = kHandleNone;
    primarySnap = {};
    snaps.clear();
    groupAngle = 0;
}

void MoveToolDrag::SelectObjectsInMarquee(CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo, bool additive) {
    CanvasDocument& scene = doc.mainScene;
    const FrameRect m = MarqueeRect();
    const float left = m.x, top = m.y, w = m.width, h = m.height;
    // Without Ctrl the marquee's objects replace the selection.
    if (!additive) scene.ClearSelection();
    const float z = geo.zoom, ox = geo.OriginX(), oy = geo.OriginY();
    for (Layer& layer : scene.layers) {
        // Hidden or locked layers and objects are never marquee-selected.
        if (!layer.visible || layer.locked) continue;
        for (CanvasObject& o : layer.objects) {
            if (!o.visible || o.locked) continue;
            const SceneRect b = o.GetBounds();
            // A quick reject on the bounds box in client pixels; an object that passes is then
            // tested by its exact warped outline.
            const float bl = b.x * z + ox, bt = b.y * z + oy, br = bl + b.width * z, bb = bt + b.height * z;
            if (!(bl < left + w && br > left && bt < top + h && bb > top)) continue;
            const float ow = std::max(o.width, 1.0f), oh = std::max(o.height, 1.0f);
            const float qx[4] = {o.warp.x0, o.warp.x1, o.warp.x2, o.warp.x3};
            const float qy[4] = {o.warp.y0, o.warp.y1, o.warp.y2, o.warp.y3};
            QuadPoints outline{};
            for (int i = 0; i < 4; ++i) {
                // Warp corners, as fractions of the size, go through the object's own transform to
                // the canvas and are then scaled to client pixels.
                const ScenePoint c = o.LocalToCanvas({ow * qx[i], oh * qy[i]});
                outline.x[i] = c.x * z + ox;
                outline.y[i] = c.y * z + oy;
            }
            if (OutlineOverlapsRect(outline, left, top, w, h)) scene.AddToSelection(o.id);
        }
    }
    doc.UpdateAllViews();
}

void MoveToolDrag::UpdateHover(CanvasToolSite& site, CQuillfenEditorDoc& doc, const ToolPointer& p) {
    // A tool other than 0, an armed drag, a marquee or the setting turned off all clear the hover.
    if (doc.activeTool != 0 || armed || MarqueeActive() || !HighlightUnderMouse(doc)) {
        ClearHover(site, &doc);
        return;
    }
    std::string id = doc.mainScene.HitTest({p.canvasX, p.canvasY});
    // Selected objects get no hover outline.
    if (!id.empty() && doc.mainScene.IsSelected(id)) id.clear();
    // Repaints and tells the layer list only when the hovered object changes, so moves over the
    // same object cost nothing.
    if (id != hoverId) {
        hoverId = id;
        site.Repaint();
        if (DocumentHost* host = doc.Host()) host->SetLayerListHoverObject(hoverId);
    }
}

void MoveToolDrag::ClearHover(CanvasToolSite& site, CQuillfenEditorDoc* doc) {
    // Already clear: no repaint and no layer-list call.
    if (hoverId.empty()) return;
    hoverId.clear();
    site.Repaint();
    if (doc)
        if (DocumentHost* host = doc->Host()) host->SetLayerListHoverObject({});
}
