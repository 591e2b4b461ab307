#pragma once
// How the canvas view draws one object of the main scene: the scene's object
// drawing at a scale and origin. A clipped object is clipped by the object
// below it in its layer and is not drawn without one.
#include "canvas_view/CanvasCompositeCache.h"

#include <memory>

class CanvasDocument;
struct OffThreadPreviewCopies;

// A painter for the cache and the uncached path that draws objects of scene;
// with `preview`, the quick form a drag shows (CompositeRenderer::preview),
// and with `copies` as well, the form drawn on the interface thread, whose
// reduced copies of large images are made by jobs.
// With `makeLevels` (a painter used on a worker), the objects' reduced copies
// at the scale drawn are made where missing and kept on them
// (CompositeRenderer::makeLevels). With `keptOnly` (a painter used on the
// interface thread), objects draw only from images and reduced copies made
// already (CompositeRenderer::keptOnly); with `nearestKept` as well, a draw
// no kept copy of its size serves reads the nearest one the object keeps
// (CompositeRenderer::nearestKept).
CanvasObjectPainter MakeCanvasObjectPainter(CanvasDocument& scene, bool preview = false,
                                            std::shared_ptr<const OffThreadPreviewCopies> copies = nullptr,
                                            bool makeLevels = false, bool keptOnly = false, bool nearestKept = false);
