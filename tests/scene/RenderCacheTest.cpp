#include "RenderTestScenes.h"

#include "platform/BackgroundWork.h"
#include "platform/Raster.h"
#include "tests/platform/PostBox.h"
#include "scene/ObjectRender.h"
#include "scene/SceneRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using render_test::OneLayerScene;
using render_test::PixelObject;
using render_test::SolidObject;

namespace {

void Draw(CanvasDocument& scene) {
    CompositeSurface surface;
    ASSERT_TRUE(surface.Create(int(scene.width), int(scene.height)));
    sceneRender(surface, scene, nullptr);
}

}  // namespace

// A clear pixel with colour bits at every place of rows of every length
// around the eight-pixel steps, among pixels that hide nothing: all zero,
// opaque, and seen with no colour (alpha alone).
TEST(RenderCache, HiddenColourFoundWhereverItIs) {
    const uint32_t plain[] = {0u, 0xFF102030u, 0x01000000u, 0x80FFFFFFu};
    const uint32_t hidden[] = {0x00000001u, 0x00FF0000u, 0x00FFFFFFu};
    for (int n = 0; n <= 25; ++n)
        for (int at = -1; at < n; ++at)
            for (uint32_t h : hidden) {
                std::vector<uint32_t> row(size_t(n) + 1, 0xDEADBEEFu);  // one past the end hides nothing read
                for (int x = 0; x < n; ++x) row[size_t(x)] = plain[size_t(x * 7 + at + 4) % 4];
                row[size_t(n)] = 0x00ABCDEFu;
                if (at >= 0) row[size_t(at)] = h;
                EXPECT_EQ(HiddenColourInRow(row.data(), n), at >= 0) << n << " " << at;
                EXPECT_EQ(HiddenColourInRowReference(row.data(), n), at >= 0) << n << " " << at;
            }
    BitmapPtr b = Bitmap::Create(37, 5);
    ASSERT_TRUE(b);
    b->Clear(0);
    EXPECT_FALSE(HasHiddenColour(*b));
    b->Row32(4)[36] = 0x00000100u;
    EXPECT_TRUE(HasHiddenColour(*b));
}

TEST(RenderCache, CopiesShareAndDropIndependently) {
    CanvasDocument scene;
    OneLayerScene(scene, 20, 20, {SolidObject("o", 0, 0, 10, 10, 0xFF102030)});
    Draw(scene);
    CanvasObject& o = scene.layers[0].objects[0];
    ASSERT_TRUE(o.caches.baseValid);
    const BitmapPtr base = o.caches.base;
    const BitmapPtr decoded = o.parts[0].decoded;
    ASSERT_TRUE(decoded);

    CanvasObject copy = o;
    EXPECT_EQ(copy.ComposeBitmap(), base);  // the copy draws from the shared image
    copy.InvalidateCaches();
    EXPECT_FALSE(copy.caches.base);
    EXPECT_EQ(o.caches.base, base);
    // Decoded part images survive: recomposing does not decode again.
    EXPECT_EQ(copy.parts[0].decoded, decoded);
    // A lone part covering the object is its own base image: the copy draws
    // from the shared decoded picture again, with no copy of it made.
    EXPECT_EQ(copy.ComposeBitmap(), decoded);
    EXPECT_EQ(copy.parts[0].decoded, decoded);
}

// The base image shares the decoded picture only where drawing it would give
// the very same bytes; every other case draws its own, and both look alike.
TEST(RenderCache, BaseSharesTheDecodedPictureOnlyWhenItIsTheDrawnOne) {
    struct Case {
        const char* what;
        uint32_t hiddenPixel;  // pixel (0, 0)
        float offsetX, opacity, display;
        bool shared;
    } cases[] = {
        {"whole part", 0x00000000, 0, 1, 12, true},
        {"clear pixel with colour bits", 0x00FF0000, 0, 1, 12, false},
        {"offset part", 0x00000000, 1, 1, 12, false},
        {"part half opaque", 0x00000000, 0, 0.5f, 12, false},
        {"part stretched", 0x00000000, 0, 1, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasObject o = PixelObject("o", 0, 0, 12, 9, [&](int x, int y) {
            return x == 0 && y == 0 ? c.hiddenPixel : 0x80000000u | uint32_t(x * 20) << 8 | uint32_t(y * 25);
        });
        ImagePart& p = o.parts[0];
        p.offsetX = c.offsetX;
        p.opacity = c.opacity;
        p.displayWidth = c.display;
        const BitmapPtr decoded = p.GetBitmapSized();
        ASSERT_TRUE(decoded);
        const BitmapPtr base = o.ComposeBitmap();
        ASSERT_TRUE(base);
        EXPECT_EQ(base == decoded, c.shared);

        const BitmapPtr drawn = Bitmap::Create(12, 9);
        const ColorMatrix alpha = ColorMatrix::AlphaScale(c.opacity);
        ImageDrawOptions opt;
        opt.interpolation = Interpolation::Bicubic;
        opt.colorMatrix = &alpha;
        DrawBitmapRect(RasterTarget::Of(*drawn), *decoded, RectF{c.offsetX, 0, c.display, 9}, opt);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) ASSERT_EQ(base->Pixel(x, y), drawn->Pixel(x, y)) << x << "," << y;
    }
}

TEST(RenderCache, QuadChangeRewarpsAndRemasksWithoutRecomposing) {
    CanvasDocument scene;
    // Left half opaque, mask hides the bottom half.
    CanvasObject o = PixelObject("o", 0, 0, 16, 16, [](int c, int) { return c < 8 ? 0xFFFFFFFFu : 0x00000000u; });
    o.maskWidth = o.maskHeight = 2;
    o.maskPixels = {255, 255, 0, 0};
    o.maskEnabled = true;
    o.warp = Quad{0.25f, 0, 1.25f, 0, 1.25f, 1, 0.25f, 1};
    OneLayerScene(scene, 40, 40, {o});
    Draw(scene);
    CanvasObject& obj = scene.layers[0].objects[0];
    const BitmapPtr base = obj.caches.base, warp1 = obj.caches.warp, masked1 = obj.caches.masked;
    ASSERT_TRUE(base && warp1 && masked1);
    EXPECT_EQ(obj.caches.maskedSource, warp1);

    // Same bounding-box size, different placement of the image inside it.
    obj.warp = Quad{0.25f, 0, 1.25f, 0, 1.25f, 1, 0.25f, 1};
    obj.warp.x0 = obj.warp.x3 = 0.5f;  // now spans 0.5 .. 1.25: a narrower box
    Draw(scene);
    EXPECT_EQ(obj.caches.base, base);
    EXPECT_NE(obj.caches.warp, warp1);
    EXPECT_EQ(obj.caches.maskedSource, obj.caches.warp);

    // A flip that keeps the box size exactly: the mask result must follow.
    obj.warp = Quad{1.25f, 0, 0.25f, 0, 0.25f, 1, 1.25f, 1};
    Draw(scene);
    ASSERT_EQ(obj.caches.warp->Width(), warp1->Width());
    EXPECT_NE(obj.caches.masked, masked1);
    EXPECT_EQ(obj.caches.maskedSource, obj.caches.warp);
    // Flipped: the opaque half is now on the right of the masked image's top row.
    const Bitmap& m = *obj.caches.masked;
    EXPECT_EQ(m.Pixel(1, 1) >> 24, 0u);
    EXPECT_EQ(m.Pixel(m.Width() - 2, 1) >> 24, 255u);
    EXPECT_EQ(m.Pixel(m.Width() - 2, m.Height() - 2) >> 24, 0u);  // masked half

    // Drawing again reuses every stage.
    const BitmapPtr warp3 = obj.caches.warp, masked3 = obj.caches.masked;
    Draw(scene);
    EXPECT_EQ(obj.caches.warp, warp3);
    EXPECT_EQ(obj.caches.masked, masked3);
}

TEST(RenderCache, LightRenderAndComposedPartsKeepSeparateSlots) {
    CanvasObject light;
    light.kind = kObjectLightCone;
    light.width = light.height = 12;
    const BitmapPtr render = light.GetLightConeBitmap();
    ASSERT_TRUE(render);
    const BitmapPtr composed = light.ComposeBitmap();  // what a thumbnail or hit test may ask for
    ASSERT_TRUE(composed);
    EXPECT_NE(composed, render);
    EXPECT_EQ(light.GetLightConeBitmap(), render);
    EXPECT_EQ(light.GetBaseBitmap(), render);
}

TEST(RenderCache, UndecodablePartContributesNothing) {
    CanvasObject o = SolidObject("o", 0, 0, 4, 4, 0xFF00FF00);
    ImagePart broken = o.parts[0];
    broken.id = "image_2";
    broken.encoded = {1, 2, 3};
    broken.z = 1;
    o.parts.push_back(broken);
    BitmapPtr b = o.ComposeBitmap();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Pixel(2, 2), 0xFF00FF00u);
}

// A preview draws the mask over a reduced copy: that copy has a slot of its
// own, so full-size and preview draws taking turns never mask the whole
// image again, and the preview's picture is still masked.
TEST(RenderCache, APreviewKeepsTheFullSizeMaskedImage) {
    CanvasObject o = PixelObject("o", 0, 0, 64, 64, [](int, int) { return 0xFFFFFFFFu; });
    o.maskWidth = o.maskHeight = 2;
    o.maskPixels = {255, 255, 0, 0};
    o.maskEnabled = true;
    CompositeSurface full, small;
    ASSERT_TRUE(full.Create(64, 64));
    ASSERT_TRUE(small.Create(8, 8));
    auto draw = [&](CompositeSurface& surface, double scale, bool preview) {
        CompositeRenderer r(surface);
        r.world = Affine{scale, 0, 0, scale, 0, 0};
        r.preview = preview;
        r.DrawObject(surface, o, nullptr);
    };
    draw(full, 1, false);
    const BitmapPtr masked = o.caches.masked;
    ASSERT_TRUE(masked);
    draw(small, 0.125, true);
    EXPECT_TRUE(o.caches.maskedPreview.Copy());
    EXPECT_EQ(small.Row(1)[3], 255);  // top half shown
    EXPECT_EQ(small.Row(6)[3], 0);    // bottom half masked
    draw(full, 1, false);
    EXPECT_EQ(o.caches.masked, masked);
}

// A preview drawn on the interface thread never shrinks a large image there:
// a job makes the copy, the picture shown last stands in meanwhile, and the
// copy, once landed, draws what a copy made in place draws.
TEST(RenderCache, APreviewLeavesTheCopyOfALargeImageToAJob) {
    auto gradient = [](int c, int r) { return 0xFF000000u | uint32_t(c * 4) << 16 | uint32_t(r * 4) << 8; };
    CanvasDocument scene, reference;
    OneLayerScene(scene, 64, 64, {PixelObject("o", 0, 0, 64, 64, gradient)});
    OneLayerScene(reference, 64, 64, {PixelObject("o", 0, 0, 64, 64, gradient)});
    CanvasObject& o = scene.layers[0].objects[0];
    auto posted = std::make_shared<PostBox>();
    BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    int repaints = 0;
    auto copies = std::make_shared<OffThreadPreviewCopies>();
    copies->scene = &scene;
    copies->ready = [&repaints] { ++repaints; };
    copies->readHere = 1000;  // the 64 x 64 image counts as large
    auto draw = [](CanvasObject& object, double scale, std::shared_ptr<const OffThreadPreviewCopies> offThread,
                   bool preview = true) {
        CompositeSurface surface;
        EXPECT_TRUE(surface.Create(int(64 * scale), int(64 * scale)));
        CompositeRenderer r(surface);
        r.world = Affine{scale, 0, 0, scale, 0, 0};
        r.preview = preview;
        r.copiesOffThread = std::move(offThread);
        r.DrawObject(surface, object, nullptr);
        return std::vector<uint8_t>(surface.pixels, surface.pixels + size_t(surface.Pitch()) * surface.height);
    };
    const JobKey key = PreviewCopyJobKey("o");
    // The full-size pictures, which a preview draws from.
    draw(o, 1, nullptr, false);
    draw(reference.layers[0].objects[0], 1, nullptr, false);

    // Never shown, no copy: nothing is drawn until the job lands.
    const std::vector<uint8_t> waiting = draw(o, 0.25, copies);
    EXPECT_FALSE(o.caches.preview.Copy());
    EXPECT_TRUE(BackgroundWork::Get().Pending(key));
    EXPECT_EQ(std::count(waiting.begin(), waiting.end(), 0), std::ptrdiff_t(waiting.size()));
    BackgroundWork::Get().Wait(key);
    EXPECT_EQ(repaints, 1);
    ASSERT_TRUE(o.caches.preview.Copy());
    EXPECT_EQ(o.caches.preview.Factor(), 4);
    const std::vector<uint8_t> quarter = draw(o, 0.25, copies);
    EXPECT_EQ(quarter, draw(reference.layers[0].objects[0], 0.25, nullptr));
    EXPECT_FALSE(BackgroundWork::Get().Pending(key));

    // Zoomed in past what the copy serves: the quarter-size picture, fitted
    // to the box, stands in while the finer copy is made.
    const std::vector<uint8_t> standIn = draw(o, 0.5, copies);
    EXPECT_TRUE(BackgroundWork::Get().Pending(key));
    EXPECT_EQ(o.caches.preview.Factor(), 4);
    EXPECT_LT(std::count(standIn.begin(), standIn.end(), 0), std::ptrdiff_t(standIn.size()));
    BackgroundWork::Get().Wait(key);
    EXPECT_EQ(o.caches.preview.Factor(), 2);
    EXPECT_EQ(draw(o, 0.5, copies), draw(reference.layers[0].objects[0], 0.5, nullptr));

    // A copy that lands after the object's image was dropped is not taken.
    draw(o, 0.125, copies);
    o.InvalidateCaches();
    BackgroundWork::Get().Wait(key);
    EXPECT_EQ(o.caches.preview.Factor(), 2);
    BackgroundWork::Get().SetPoster(nullptr);
    posted->Pump();
}

// A distort drag bends its copy at every frame: zoomed out from where a
// finer copy was made, it makes the coarser copy it asks for rather than
// bending up to four times the pixels at every frame; a resize drag, whose
// factor moves every few pixels, keeps the finer one.
TEST(RenderCache, ADistortPreviewBendsTheCopyOfItsOwnFactor) {
    for (const bool scaling : {false, true}) {
        SCOPED_TRACE(scaling ? "scale drag" : "distort drag");
        CanvasDocument scene;
        OneLayerScene(scene, 240, 240, {PixelObject("o", 0, 0, 240, 240, [](int x, int y) {
                          return 0xFF000000u | uint32_t((x * 5) & 255) << 16 | uint32_t((y * 3) & 255);
                      })});
        CanvasObject& o = scene.layers[0].objects[0];
        o.warp = Quad{0.05f, 0.0f, 1.0f, 0.04f, 0.95f, 1.0f, 0.0f, 0.97f};
        bool scaleDrag = false;
        const auto draw = [&o, &scaleDrag](double scale, bool preview = true) {
            CompositeSurface s;
            EXPECT_TRUE(s.Create(240, 240));
            CompositeRenderer r(s);
            r.world = Affine{scale, 0, 0, scale, 0, 0};
            r.preview = preview;
            r.scaleDrag = scaleDrag;
            r.DrawObject(s, o, nullptr);
        };
        draw(1, false);  // the object's image, which a preview draws from
        draw(0.5);       // factor 2
        ASSERT_EQ(o.caches.preview.Factor(), 2);
        scaleDrag = scaling;
        draw(1.0 / 3);  // factor 3
        scaleDrag = false;
        EXPECT_EQ(o.caches.preview.Factor(), scaling ? 2 : 3);
    }
}

// A preview of a warped, turned object drawn onto a surface that shows part
// of it (a view zoomed in) bends only that part, with the very pixels the
// whole preview has there; with a mask plane too, which is then applied to
// the shown part only.
TEST(RenderCache, APreviewBendsOnlyTheShownPartOfAWarp) {
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "plain");
        CanvasDocument scene;
        OneLayerScene(scene, 240, 200, {PixelObject("o", 10, 12, 200, 160, [](int x, int y) {
                          return 0xFF000000u | uint32_t((x * 37) & 255) << 16 | uint32_t((y * 11) & 255) << 8 |
                                 uint32_t((x ^ y) & 255);
                      })});
        CanvasObject& o = scene.layers[0].objects[0];
        o.warp = Quad{0.05f, 0.0f, 1.1f, 0.08f, 0.95f, 1.05f, -0.02f, 0.9f};
        o.rotation = 8;
        if (masked) {
            o.maskWidth = 23, o.maskHeight = 17;
            std::vector<uint8_t> plane(23 * 17);
            for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 53);
            o.maskPixels = std::move(plane);
            o.maskEnabled = true;
        }
        const auto draw = [&o](int w, int h, float ox, float oy, bool preview = true) {
            CompositeSurface s;
            EXPECT_TRUE(s.Create(w, h));
            CompositeRenderer r(s);
            r.world = Affine{1, 0, 0, 1, ox, oy};
            r.preview = preview;
            r.DrawObject(s, o, nullptr);
            return std::vector<uint8_t>(s.pixels, s.pixels + size_t(w) * size_t(h) * 4);
        };
        draw(240, 200, 0, 0, false);  // the object's image, which a preview draws from
        const std::vector<uint8_t> whole = draw(240, 200, 0, 0);
        ASSERT_GT(std::count_if(whole.begin(), whole.end(), [](uint8_t b) { return b != 0; }), masked ? 50000 : 100000);
        for (const auto& [px, py] : {std::pair{120, 90}, std::pair{0, 0}, std::pair{180, 150}}) {
            SCOPED_TRACE(std::to_string(px) + "," + std::to_string(py));
            const std::vector<uint8_t> part = draw(50, 40, float(-px), float(-py));
            for (int y = 0; y < 40 && py + y < 200; ++y)
                ASSERT_EQ(0, std::memcmp(part.data() + size_t(y) * 50 * 4,
                                         whole.data() + (size_t(py + y) * 240 + size_t(px)) * 4,
                                         size_t(std::min(50, 240 - px)) * 4))
                    << "row " << y;
        }
    }
}
