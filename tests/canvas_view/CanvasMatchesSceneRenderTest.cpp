/*
 * Checks that the canvas view's composite cache gives the same pixels as the scene compositor for
 * a small scene holding a plain, a rotated translucent and a multiplied object. It checks this for
 * the whole scene and with the cache split at each selected object. A second cache holds only a
 * shown part plus a margin, and it must match the same region of the reference to within one step.
 */
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasObjectDraw.h"

#include "platform/Codecs.h"
#include "scene/CanvasDocument.h"
#include "scene/SceneRender.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
CanvasObject Picture(const std::string& id, int z, float x, float y, uint32_t a, uint32_t b) {
    BitmapPtr bm = Bitmap::Create(16, 12);
    for (int yy = 0; yy < 12; ++yy)
        for (int xx = 0; xx < 16; ++xx) bm->SetPixel(xx, yy, ((xx / 4 + yy / 4) & 1) ? a : b);
    CanvasObject o;
    o.id = id;
    o.name = id;
    o.z = z;
    // Drawn at 24 x 18 from 16 x 12 pixels, so every draw scales by 1.5 and resamples.
    o.x = x, o.y = y, o.width = 24, o.height = 18;
    ImagePart p;
    p.id = "image_1";
    std::vector<uint8_t> pngBytes;
    EXPECT_TRUE(EncodePng(*bm, pngBytes));
    p.encoded = std::move(pngBytes);
    p.pixelWidth = 16, p.pixelHeight = 12, p.displayWidth = 16, p.displayHeight = 12;
    o.parts.push_back(p);
    return o;
}

// Objects stored topmost first, as layers keep them.
CanvasDocument SmallScene() {
    CanvasDocument scene;
    scene.width = 64;
    scene.height = 48;
    scene.canvasColour = 0xFFE0E8F0;
    CanvasObject a = Picture("object_1", 0, 4, 5, 0xFF2060A0, 0xFFF0C020);
    CanvasObject b = Picture("object_2", 1, 20, 14, 0xC0D03030, 0xFF30A050);
    b.rotation = 30;
    b.opacity = 0.7f;
    CanvasObject c = Picture("object_3", 2, 30, 20, 0xFF808080, 0xFFFFFFFF);
    c.blendMode = 4;  // Multiply
    // Listed by falling z, so c (z 2) is first.
    scene.layers[1].objects = {c, b, a};
    return scene;
}

// Largest difference of any single byte, over x's rows and width.
int MaxDifference(const CompositeSurface& x, const CompositeSurface& y) {
    int worst = 0;
    for (int r = 0; r < x.height; ++r)
        for (int i = 0; i < x.width * 4; ++i) worst = std::max(worst, std::abs(int(x.Row(r)[i]) - int(y.Row(r)[i])));
    return worst;
}
}  // namespace

TEST(CanvasView, ComposedCanvasMatchesTheSceneCompositor) {
    CanvasDocument reference = SmallScene();
    CompositeSurface expected;
    ASSERT_TRUE(expected.Create(64, 48));
    // The reference comes from its own copy of the scene, so caches the view builds cannot reach
    // it.
    sceneRender(expected, reference, nullptr);

    // Whole scene in the cache (nothing selected), and split at each object.
    for (const char* selected : {"", "object_1", "object_2", "object_3"}) {
        CanvasDocument scene = SmallScene();
        if (*selected) {
            scene.selectedIds = {selected};
            scene.primarySelectedId = selected;
        }
        CanvasCompositeCache cache;
        ASSERT_TRUE(cache.Prepare(scene, 0, MakeCanvasObjectPainter(scene)));
        ASSERT_EQ(cache.live.width, 64);
        EXPECT_EQ(MaxDifference(cache.live, expected), 0) << "split at '" << selected << "'";

        // A picture of only the part a view shows, the rotated and the
        // multiplied object across its edges, holds the same pixels there
        // (the rotated corner's coverage, computed shifted by the part's
        // offset, may round one step apart).
        CanvasCompositeCache part;
        part.shown = {20, 14, 44, 34};
        part.windowLimit = 1;
        ASSERT_TRUE(part.Prepare(scene, 0, MakeCanvasObjectPainter(scene)));
        // Shown 20..44 x 14..34 grows by 6 on each side across and 5 down, giving 14..50 x 9..39,
        // which is 36 pixels wide.
        ASSERT_EQ(part.livePart.window, (RectI{14, 9, 50, 39}));
        ASSERT_EQ(part.live.width, 36);
        int worst = 0;
        for (int y = 0; y < part.live.height; ++y)
            for (int i = 0; i < part.live.width * 4; ++i)
                worst = std::max(worst, std::abs(int(part.live.Row(y)[i]) - int(expected.Row(y + 9)[14 * 4 + i])));
        EXPECT_LE(worst, 1) << "part, split at '" << selected << "'";
    }
}
