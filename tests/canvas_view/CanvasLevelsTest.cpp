// The canvas pictures at a reduced scale read each object's reduced copies
// (ObjectRenderCaches::levels, maskedLevels) rather than its full image: the
// same bytes as shrinking the full image at every compose, for plain,
// masked, filtered, rotated, blended and stretched objects, whole and in
// part.
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasObjectDraw.h"

#include "filters/EffectRegistry.h"
#include "platform/BackgroundWork.h"
#include "platform/Codecs.h"
#include "scene/CanvasDocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A picture with detail at every scale (noise over gradients) and soft alpha
// at its edge, so a prefilter read from the wrong copy shows.
CanvasObject NoisyObject(const std::string& id, int pw, int ph, float x, float y, float w, float h, uint32_t seed) {
    BitmapPtr bm = Bitmap::Create(pw, ph);
    uint32_t r = seed * 2654435761u + 1;
    for (int yy = 0; yy < ph; ++yy)
        for (int xx = 0; xx < pw; ++xx) {
            r = r * 1664525u + 1013904223u;
            const uint32_t n = r >> 24;
            const uint32_t edge = std::min({xx, yy, pw - 1 - xx, ph - 1 - yy});
            const uint32_t a = edge < 6 ? 60 + edge * 30 : 255;
            bm->SetPixel(xx, yy, a << 24 | ((xx * 255 / pw + n) & 255) << 16 | ((yy * 255 / ph) ^ n) << 8 | (n & 0xC0));
        }
    CanvasObject o;
    o.id = o.name = id;
    o.x = x, o.y = y, o.width = w, o.height = h;
    ImagePart p;
    p.id = "image_1";
    std::vector<uint8_t> png;
    EXPECT_TRUE(EncodePng(*bm, png));
    p.encoded = std::move(png);
    p.pixelWidth = p.displayWidth = float(pw);
    p.pixelHeight = p.displayHeight = float(ph);
    o.parts.push_back(p);
    return o;
}

// Objects stored topmost first, as layers keep them.
CanvasDocument MixedScene() {
    CanvasDocument scene;
    scene.width = 640;
    scene.height = 480;
    scene.canvasColour = 0xFFE0E8F0;
    CanvasObject photo = NoisyObject("object_1", 640, 480, 0, 0, 640, 480, 1);
    CanvasObject masked = NoisyObject("object_2", 300, 200, 100, 50, 300, 200, 2);
    masked.maskWidth = 150, masked.maskHeight = 100;
    std::vector<uint8_t> mask(150 * 100);
    for (int i = 0; i < 150 * 100; ++i) mask[size_t(i)] = uint8_t((i % 150) < 70 ? 255 : (i / 150) * 2);
    masked.maskPixels = std::move(mask);
    masked.maskEnabled = true;
    CanvasObject blurred = NoisyObject("object_3", 200, 160, 300, 250, 200, 160, 3);
    blurred.effects.push_back(MakeEffectInstance(kEffectGaussianBlur));
    CanvasObject turned = NoisyObject("object_4", 250, 180, 50, 260, 250, 180, 4);
    turned.rotation = 25;
    turned.opacity = 0.8f;
    CanvasObject multiplied = NoisyObject("object_5", 320, 240, 280, 40, 320, 240, 5);
    multiplied.blendMode = 4;
    // Blended through a layer of the draw's size, and masked.
    multiplied.maskWidth = 320, multiplied.maskHeight = 240;
    std::vector<uint8_t> fade(320 * 240);
    for (int i = 0; i < 320 * 240; ++i) fade[size_t(i)] = uint8_t(255 - (i % 320) * 255 / 319);
    multiplied.maskPixels = std::move(fade);
    multiplied.maskEnabled = true;
    CanvasObject stretched = NoisyObject("object_6", 333, 217, 400.5f, 300, 180.5f, 120.25f, 6);
    int z = 6;
    for (CanvasObject* o : {&stretched, &multiplied, &turned, &blurred, &masked, &photo}) o->z = z--;
    scene.layers[1].objects = {stretched, multiplied, turned, blurred, masked, photo};
    return scene;
}

// What a canvas picture at `scale` holds, of the part `shown` (all of it when empty).
struct Shot {
    float scale = 1;
    RectI shown = {};
};

void Aim(CanvasCompositeCache& cache, const Shot& shot) {
    cache.scale = shot.scale;
    cache.shown = shot.shown;
    cache.windowLimit = shot.shown.IsEmpty() ? 0 : 1;
}

// The picture as every compose made it before objects kept reduced copies:
// each shrinking draw prefiltering the full image.
void Today(const Shot& shot, CompositeSurface& out) {
    CanvasDocument scene = MixedScene();
    CanvasCompositeCache cache;
    Aim(cache, shot);
    EXPECT_TRUE(cache.Prepare(scene, 1, MakeCanvasObjectPainter(scene)));
    EXPECT_TRUE(out.Create(cache.live.width, cache.live.height));
    std::memcpy(out.pixels, cache.live.pixels, size_t(out.width) * out.height * 4);
}

// The picture at `shot` composed on the view's job, which makes the copies.
void ComposeOnWorker(CanvasCompositeCache& cache, CanvasDocument& scene, const Shot& shot, uint64_t counter) {
    Aim(cache, shot);
    cache.ComposeInBackground(scene, counter, "", JobKey{JobKind::Compose, nullptr, "levels-test"}, nullptr);
}

int MaxDifference(const CompositeSurface& x, const CompositeSurface& y) {
    if (x.width != y.width || x.height != y.height) return 256;
    int worst = 0;
    for (int r = 0; r < x.height; ++r)
        for (int i = 0; i < x.width * 4; ++i) worst = std::max(worst, std::abs(int(x.Row(r)[i]) - int(y.Row(r)[i])));
    return worst;
}

}  // namespace

TEST(CanvasLevels, PicturesFromReducedCopiesMatchTodaysAtEveryScale) {
    ASSERT_TRUE(BackgroundWork::Get().RunsInline());
    const Shot shots[] = {{1, {}},          {0.5f, {}},       {0.25f, {}},
                          {0.125f, {}},     {1.0f / 16, {}},  {1.0f / 32, {}},
                          {1.0f / 64, {}},  {0.5f, {40, 30, 140, 100}}, {0.25f, {10, 5, 60, 50}}};
    for (const Shot& shot : shots) {
        SCOPED_TRACE("scale 1/" + std::to_string(int(1 / shot.scale)) + (shot.shown.IsEmpty() ? "" : ", part"));
        CompositeSurface expected;
        Today(shot, expected);
        CanvasDocument scene = MixedScene();
        // The first picture makes the copies on its worker, the second reads them.
        for (int pass = 0; pass < 2; ++pass) {
            CanvasCompositeCache cache;
            ComposeOnWorker(cache, scene, shot, 1);
            ASSERT_TRUE(cache.Current(scene, 1));
            EXPECT_EQ(MaxDifference(cache.live, expected), 0) << "pass " << pass;
        }
        int withCopies = 0;
        for (const CanvasObject& o : scene.layers[1].objects)
            withCopies += !o.caches.levels.Copies().empty() || !o.caches.maskedLevels.Copies().empty();
        const ObjectRenderCaches& masked = scene.FindObject("object_2")->caches;
        const ObjectRenderCaches& blended = scene.FindObject("object_5")->caches;
        if (shot.scale == 1) {
            EXPECT_EQ(withCopies, 0);
        } else if (shot.shown.IsEmpty()) {
            EXPECT_EQ(withCopies, 6);
            // The masked object's copies are made from its image and its
            // plane: its masked image is never made whole.
            for (const ObjectRenderCaches* c : {&masked, &blended}) {
                EXPECT_FALSE(c->maskedLevels.Copies().empty());
                EXPECT_FALSE(c->masked) << "the masked image was made whole";
            }
        }
    }
}

// The copies are what the picture reads (not the full image again), and
// they go with the image they were made from.
TEST(CanvasLevels, CopiesAreReadAndGoWithTheirImage) {
    ASSERT_TRUE(BackgroundWork::Get().RunsInline());
    const Shot shot{0.25f, {}};
    CompositeSurface expected;
    Today(shot, expected);
    CanvasDocument scene = MixedScene();
    CanvasCompositeCache first;
    ComposeOnWorker(first, scene, shot, 1);
    CanvasObject& photo = *scene.FindObject("object_1");
    ASSERT_EQ(photo.caches.levels.Copies().size(), 1u);
    EXPECT_EQ(photo.caches.levels.Copies()[0]->Width(), 160);
    EXPECT_EQ(photo.caches.levels.Copies()[0]->Height(), 120);
    // A copy spoilt on purpose shows in the next picture.
    std::memset(photo.caches.levels.Copies()[0]->Data(), 0, size_t(photo.caches.levels.Copies()[0]->Stride()) * 120);
    CanvasCompositeCache second;
    ComposeOnWorker(second, scene, shot, 1);
    EXPECT_GT(MaxDifference(second.live, expected), 100);
    // An edit of the object's pixels drops its copies; the next picture is right again.
    photo.InvalidateCaches();
    EXPECT_TRUE(photo.caches.levels.Copies().empty());
    CanvasCompositeCache third;
    ComposeOnWorker(third, scene, shot, 2);
    EXPECT_EQ(MaxDifference(third.live, expected), 0);
}

// Shrunk by less than 1.25, where a preview draws the masked image whole, a
// masked object's picture is made from the masked image, which the compose
// makes on its worker as it did: a preview at that zoom then finds it there
// and does not mask the whole image on the interface thread. Shrunk more,
// the copies are made from the image and the plane.
TEST(CanvasLevels, AMaskedImageNearlyItsSizeIsMadeWholeByTheCompose) {
    ASSERT_TRUE(BackgroundWork::Get().RunsInline());
    for (const float scale : {0.9f, 0.5f}) {
        SCOPED_TRACE(scale);
        const Shot shot{scale, {}};
        CompositeSurface expected;
        Today(shot, expected);
        CanvasDocument scene = MixedScene();
        CanvasCompositeCache cache;
        ComposeOnWorker(cache, scene, shot, 1);
        ASSERT_TRUE(cache.Current(scene, 1));
        EXPECT_EQ(MaxDifference(cache.live, expected), 0);
        const ObjectRenderCaches& c = scene.FindObject("object_2")->caches;
        EXPECT_EQ(c.masked != nullptr, scale > 0.8f);
        EXPECT_EQ(c.maskedLevels.Copies().empty(), scale > 0.8f);
    }
}

// A filtered picture the view draws only from a reduced copy is the one the
// view puts aside at rest; not at a scale that reads it whole or nearly so,
// nor one smaller than asked. Put aside, every picture is the same: those
// from the copies and one at full size, which reads it back.
TEST(CanvasLevels, AFilterResultReadOnlyReducedIsPutAsideAndDrawsTheSame) {
    ASSERT_TRUE(BackgroundWork::Get().RunsInline());
    const auto blurredScene = [] {
        CanvasDocument scene;
        scene.width = 1300, scene.height = 1100;
        scene.canvasColour = 0xFFE0E8F0;
        CanvasObject blurred = NoisyObject("object_1", 1200, 1000, 40.5f, 30, 1200, 1000, 7);
        blurred.rotation = 10;
        blurred.effects.push_back(MakeEffectInstance(kEffectGaussianBlur));
        scene.layers[1].objects = {blurred};
        return scene;
    };
    const auto picture = [](CanvasDocument& scene, float scale, CompositeSurface& out) {
        CanvasCompositeCache cache;
        ComposeOnWorker(cache, scene, {scale, {}}, 1);
        ASSERT_TRUE(cache.Current(scene, 1));
        ASSERT_TRUE(out.Create(cache.live.width, cache.live.height));
        std::memcpy(out.pixels, cache.live.pixels, size_t(out.width) * out.height * 4);
    };
    CompositeSurface expectedReduced, expectedWhole, reduced, whole;
    {
        CanvasDocument fresh = blurredScene();
        picture(fresh, 0.25f, expectedReduced);
        CanvasDocument fresh2 = blurredScene();
        picture(fresh2, 1, expectedWhole);
    }
    CanvasDocument scene = blurredScene();
    picture(scene, 0.25f, reduced);
    const BitmapPtr result = scene.layers[1].objects[0].caches.effect;
    ASSERT_TRUE(result);
    const size_t bytes = size_t(result->Stride()) * size_t(result->Height());
    EXPECT_TRUE(FilterResultsReadReduced(scene, 1, 0).empty());
    EXPECT_TRUE(FilterResultsReadReduced(scene, 0.9f, 0).empty());
    EXPECT_TRUE(FilterResultsReadReduced(scene, 0.25f, bytes + 1).empty());
    const std::vector<BitmapPtr> found = FilterResultsReadReduced(scene, 0.25f, bytes);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], result);
    if (!result->PutPixelsAside(".")) GTEST_SKIP() << "no local disk for a scratch file here";
    picture(scene, 0.25f, reduced);
    EXPECT_EQ(MaxDifference(reduced, expectedReduced), 0);
    EXPECT_TRUE(result->PixelsAside());
    picture(scene, 1, whole);
    EXPECT_EQ(MaxDifference(whole, expectedWhole), 0);
    EXPECT_EQ(scene.layers[1].objects[0].caches.effect, result);
}
