/*
 * Builds the painter the canvas view uses for one scene object: a lambda that skips hidden, fully
 * transparent or baseless clipped objects, then hands the object to a CompositeRenderer set up
 * with the view's scale, origin and drawing options.
 */
#include "canvas_view/CanvasObjectDraw.h"

#include "scene/CanvasDocument.h"
#include "scene/ObjectRender.h"

CanvasObjectPainter MakeCanvasObjectPainter(CanvasDocument& scene, bool preview,
                                            std::shared_ptr<const OffThreadPreviewCopies> copies,
                                            bool makeLevels, bool keptOnly, bool nearestKept) {
    // The scene is captured by reference, so it must outlive the painter; the flags and copies are
    // captured by value.
    return [&scene, preview, copies, makeLevels, keptOnly, nearestKept](CompositeSurface& target, CanvasObject& o,
                                                                        float s, float ox, float oy,
                                                                        const FilterJob& job) {
        // Written as !(opacity > 0) so a NaN opacity is skipped too.
        if (!o.visible || !(o.opacity > 0)) return;
        CanvasObject* base = nullptr;
        if (o.clipToLayerBelow) {
            base = scene.FindObjectBelow(o);
            if (!base) return;
        }
        // The scene's own object drawing, with the view's scale and origin as
        // the world transform.
        CompositeRenderer renderer(target);
        renderer.world = Affine{s, 0, 0, s, ox, oy};
        renderer.preview = preview;
        renderer.scaleDrag = scene.scaleDragActive;
        renderer.makeLevels = makeLevels;
        renderer.keptOnly = keptOnly;
        renderer.nearestKept = nearestKept;
        renderer.filterJob = job;
        // Copies are ignored unless preview is set.
        if (preview) renderer.copiesOffThread = copies;
        renderer.DrawObject(target, o, base);
    };
}
