#include "RenderTestScenes.h"
#include "filters/EffectRegistry.h"
#include "platform/Files.h"
#include "platform/PngEncode.h"
#include "scene/SceneCompose.h"
#include "scene/SceneRender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace render_test;

namespace {

// The exported file as the whole picture makes it: composed whole, then encoded.
std::vector<uint8_t> WholeFile(CanvasDocument& scene, int w, int h) {
    BitmapPtr image = Bitmap::Create(w, h);
    std::string error;
    EXPECT_TRUE(RenderSceneImage(scene, ComposeOutput{image->Data(), w, h, image->Stride()}, &error, nullptr, {}, true))
        << error;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodePng(*image, bytes, PngAlpha::kDropIfOpaque));
    return bytes;
}

// The same file composed and written a deflate band at a time.
std::vector<uint8_t> BandedFile(CanvasDocument& scene, int w, int h) {
    SceneInBands bands;
    std::string error;
    EXPECT_EQ(bands.Prepare(scene, w, h, &error), SceneInBands::Prepared::kReady) << error;
    const std::string path = (std::filesystem::temp_directory_path() / "render_bands_test.png").string();
    const auto rows = [&bands](int y0, Bitmap& rows) { return bands.Rows(y0, rows); };
    EXPECT_TRUE(WritePngFileFromRows(w, h, rows, bands.LikelyOpaque(), path, &error)) << error;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes));
    std::filesystem::remove(path);
    return bytes;
}

uint32_t Shade(int x, int y) { return 0xFF000000u | uint32_t(x * 7 % 256) << 16 | uint32_t(y * 3 % 256) << 8 | 0x40u; }

}  // namespace

// A picture composed and encoded a band of rows at a time is the very file
// the whole picture gives, whichever colour type it turns out to be: the
// encoder's first guess (from the canvas colour) is wrong for the pictures
// marked so, and the file is then made again as the other type. The
// pictures are wide enough that several deflate bands are made and objects
// straddle them.
TEST(RenderBands, BandedFileIsTheWholePicturesFile) {
    const int W = 1000, H = 700;
    struct Case {
        const char* what;
        int h;
        std::function<void(CanvasDocument&, int)> make;
    };
    const std::vector<Case> cases = {
        {"opaque but one pixel, found last (guessed RGBA, is RGBA)", H,
         [](CanvasDocument& s, int h) {
             OneLayerScene(s, W, float(h), {PixelObject("p", 0, 0, W, h, [h](int x, int y) {
                               return x == W - 1 && y == h - 1 ? 0x80102030u : Shade(x, y);
                           })}, 0);
         }},
        {"wholly opaque on a clear canvas (guessed RGBA, is RGB)", H,
         [](CanvasDocument& s, int h) {
             OneLayerScene(s, W, float(h), {PixelObject("a", 0, 0, W, h / 2, Shade),
                                            PixelObject("b", 0, float(h / 2), W, h - h / 2, Shade, 1)}, 0);
         }},
        {"wholly transparent", H, [](CanvasDocument& s, int h) { OneLayerScene(s, W, float(h), {}, 0); }},
        {"one band tall, translucent", 40,
         [](CanvasDocument& s, int h) {
             OneLayerScene(s, W, float(h), {PixelObject("p", 3, -2, W - 200, h + 4, [](int x, int y) {
                               return uint32_t(x % 256) << 24 | (Shade(x, y) & 0xFFFFFFu);
                           })}, 0);
         }},
        {"hidden colour under clear pixels, off the edges, filters, half opacity", H,
         [](CanvasDocument& s, int h) {
             // Clear pixels keep colour bits: the rows read are cleared as read.
             CanvasObject hidden = PixelObject("hidden", -5, 300, W + 10, 500, [](int x, int y) {
                 return (x + y) % 3 ? uint32_t((x * 5) % 256) << 24 | (Shade(x, y) & 0xFFFFFFu) : 0x00FF8040u;
             });
             CanvasObject filtered = PixelObject("filtered", 100, 20, 300, 260, Shade, 1);
             filtered.effects = {MakeEffectInstance(kEffectGaussianBlur), MakeEffectInstance(kEffectDropShadow)};
             filtered.opacity = 0.5f;
             OneLayerScene(s, W, float(h), {hidden, filtered}, 0xFFE0F0FF);
         }},
        {"an opaque canvas with a translucent picture on it (guessed RGB, is RGB)", H,
         [](CanvasDocument& s, int h) {
             OneLayerScene(s, W, float(h), {PixelObject("p", 0, 0, W, h, [](int x, int y) {
                               return uint32_t((x + y) % 256) << 24 | (Shade(x, y) & 0xFFFFFFu);
                           })}, 0xFF204060);
         }},
        {"an RGBA picture on a clear canvas (guessed RGBA, is RGBA)", H,
         [](CanvasDocument& s, int h) {
             OneLayerScene(s, W, float(h), {PixelObject("p", 0, 17, W, h - 17, Shade)}, 0);
         }},
    };
    for (const Case& c : cases) {
        CanvasDocument whole, banded;
        c.make(whole, c.h);
        c.make(banded, c.h);
        const std::vector<uint8_t> expected = WholeFile(whole, W, c.h);
        ASSERT_FALSE(expected.empty()) << c.what;
        EXPECT_TRUE(BandedFile(banded, W, c.h) == expected) << c.what;
    }
}

// Scenes whose rows could differ from the whole picture's, or whose images
// would cost more than the picture, are declined before any image is made.
TEST(RenderBands, ScenesNotDrawnInBandsAreLeftToTheWholePicture) {
    const auto make = [](CanvasDocument& s, const std::function<void(CanvasObject&)>& change) {
        CanvasObject o = SolidObject("p", 10, 10, 40, 30, 0xFF336699);
        change(o);
        OneLayerScene(s, 100, 80, {o}, 0);
    };
    const std::vector<std::pair<const char*, std::function<void(CanvasObject&)>>> cases = {
        {"turned", [](CanvasObject& o) { o.rotation = 10; }},
        {"between pixels", [](CanvasObject& o) { o.x = 10.5f; }},
        {"a part of a pixel wide", [](CanvasObject& o) { o.width = 40.5f; }},
        {"blended", [](CanvasObject& o) { o.blendMode = 4; }},
        {"warped", [](CanvasObject& o) { o.warp = Quad{0, 0, 1.2f, 0.1f, 1, 1, -0.1f, 0.9f}; }},
        {"larger than the picture", [](CanvasObject& o) { o.x = 0, o.width = 200, o.height = 80; }},
    };
    for (const auto& [what, change] : cases) {
        CanvasDocument scene;
        make(scene, change);
        SceneInBands bands;
        EXPECT_EQ(bands.Prepare(scene, 100, 80), SceneInBands::Prepared::kNotBanded) << what;
        // Nothing was made or let go of: the whole picture still draws it.
        std::vector<uint8_t> pixels(100 * 80 * 4);
        EXPECT_TRUE(RenderSceneImage(scene, ComposeOutput{pixels.data(), 100, 80, 400})) << what;
    }
}
