/*
 * Builds and lets go of the clone backdrop's pixels. Render reuses or reallocates the surface,
 * draws the scene into it, drops the session's picture, un-premultiplies every pixel and then
 * points the view at the result. Fail and Release empty the view so that Source reads nothing.
 */
#include "brushes/CloneBackdrop.h"

#include "platform/WorkParallel.h"
#include "scene/SceneRender.h"

#include <algorithm>

bool CloneBackdrop::Render(CanvasDocument& scene, ScenePaintSession& session, int32_t W, int32_t H,
                           std::shared_ptr<const void> picture) {
    if (!surface_.pixels || surface_.width != W || surface_.height != H) {
        if (!surface_.Create(W, H)) {
            view_.Reset(nullptr, 0, 0, 0);
            return false;
        }
    }
    surface_.Clear(0);
    CompositeRenderer renderer(surface_);
    renderer.RenderForSession(surface_, scene, &session);
    picture.reset();
    const int64_t count = int64_t(W) * int64_t(H);
    ParallelFor<int64_t>(0, count, Split::Static(), [&](int64_t i) {
        uint8_t* p = surface_.pixels + i * 4;
        const unsigned a = p[3];
        if (a == 0 || a == 255) return;
        // Alpha 0 and 255 are skipped. Otherwise each channel is scaled by 255/a with rounding: a
        // = 128 gives g = 510, and a premultiplied 64 becomes (510 x 64 + 128) >> 8 = 128.
        const unsigned g = 65280u / a;
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::min(255u, (g * p[k] + 128) >> 8));
    });
    view_.Reset(surface_.pixels, W * 4, W, H);
    return true;
}

void CloneBackdrop::Fail() { view_.Reset(nullptr, 0, 0, 0); }

void CloneBackdrop::Release(CompositeSurface& into) {
    into.Swap(surface_);
    view_.Reset(nullptr, 0, 0, 0);
    surface_.Release();
    valid_ = false;
}
