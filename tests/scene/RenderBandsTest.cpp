#include "RenderTestScenes.h"
#include "filters/EffectRegistry.h"
#include "platform/Files.h"
#include "platform/PngEncode.h"
#include "scene/SceneCompose.h"
#include "scene/SceneRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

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

// The same file composed and written a deflate band at a time; with
// `ahead`, the filtered pictures made in order get their rows ready before
// the bands ask for them (otherwise the bands make them as they ask).
std::vector<uint8_t> BandedFile(CanvasDocument& scene, int w, int h, bool ahead = true) {
    SceneInBands bands;
    std::string error;
    EXPECT_EQ(bands.Prepare(scene, w, h, &error), SceneInBands::Prepared::kReady) << error;
    // A name of this process and call: tests run side by side in processes
    // of their own, and a shared name would let one read another's file.
    static int calls = 0;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("render_bands_test_" + std::to_string(getpid()) + "_" + std::to_string(++calls) + ".png"))
                                 .string();
    const auto rows = [&bands](int y0, Bitmap& rows) { return bands.Rows(y0, rows); };
    if (ahead) {
        EXPECT_TRUE(bands.WritePngFile(path, &error)) << error;
    } else {
        EXPECT_TRUE(WritePngFileFromRows(w, h, rows, bands.LikelyOpaque(), path, &error)) << error;
    }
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

// Objects whose filters are made a band of rows at a time (a Gaussian Blur
// and a Drop Shadow) give the whole picture's file, their rows got ready
// ahead of the bands or made as the bands ask for them: a photo under both
// filters reaching past the canvas, a translucent picture blurred whole, two
// such objects overlapping, and one on a clear canvas.
TEST(RenderBands, FilteredObjectsMadeInRowsGiveTheWholePicturesFile) {
    const int W = 900, H = 600;
    const auto photo = [](int x, int y) {
        return 0xFF000000u | uint32_t((x / 7 + y * 3) % 256) << 16 | uint32_t((x * y / 50) % 256) << 8 |
               uint32_t((x ^ y) % 256);
    };
    const auto blurAndShadow = [](CanvasObject& o, float radius) {
        EffectInstance blur = MakeEffectInstance(kEffectGaussianBlur);
        blur.params.Get<GaussianBlurParams>()->radius = radius;
        o.effects = {blur, MakeEffectInstance(kEffectDropShadow)};
    };
    struct Case {
        const char* what;
        std::function<void(CanvasDocument&)> make;
    };
    const std::vector<Case> cases = {
        {"a photo over the canvas", [&](CanvasDocument& s) {
             CanvasObject o = PixelObject("photo", 0, 0, W, H, photo);
             blurAndShadow(o, 0.012f);
             OneLayerScene(s, W, H, {o});
         }},
        {"a translucent picture at half opacity", [&](CanvasDocument& s) {
             CanvasObject o = PixelObject("glass", 120, 40, 400, 300, [&](int x, int y) {
                 return uint32_t(x * 255 / 400) << 24 | (photo(x, y) & 0xFFFFFFu);
             });
             blurAndShadow(o, 0.03f);
             o.opacity = 0.5f;
             OneLayerScene(s, W, H, {o}, 0xFF80A0C0);
         }},
        {"two overlapping, one with its shadow alone", [&](CanvasDocument& s) {
             CanvasObject a = PixelObject("a", 30, 20, 300, 200, photo);
             blurAndShadow(a, 0.05f);
             CanvasObject b = PixelObject("b", 200, 150, 250, 260, photo, 1);
             b.effects = {MakeEffectInstance(kEffectDropShadow)};
             OneLayerScene(s, W, H, {a, b});
         }},
        {"on a clear canvas", [&](CanvasDocument& s) {
             CanvasObject o = PixelObject("o", 100, 100, 500, 300, photo, 1);
             blurAndShadow(o, 0.02f);
             OneLayerScene(s, W, H, {o}, 0);
         }},
        // As in a scene being edited: drawn from the output kept, at its offset.
        {"its filters' output kept whole", [&](CanvasDocument& s) {
             CanvasObject o = PixelObject("kept", 60, 50, 500, 300, photo, 1);
             blurAndShadow(o, 0.02f);
             OneLayerScene(s, W, H, {o}, 0xFFFFFFFF);
             CanvasObject& in = *s.FindObject("kept");
             float ex = 0, ey = 0;
             ASSERT_NE(in.GetEffectBitmap(in.GetBaseBitmap(false), ex, ey, FilterJob()), nullptr);
             ASSERT_TRUE(in.KeepsEffectBitmapOf(in.GetBaseBitmap(false)));
         }},
    };
    for (const Case& c : cases)
        for (bool ahead : {true, false}) {
            CanvasDocument whole, banded;
            c.make(whole);
            c.make(banded);
            const std::vector<uint8_t> expected = WholeFile(whole, W, H);
            ASSERT_FALSE(expected.empty()) << c.what;
            EXPECT_TRUE(BandedFile(banded, W, H, ahead) == expected) << c.what << (ahead ? ", ahead" : "");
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

// A banded write is told the share of the rows made before each group of
// bands, and gives up when told to: the file already at the path is left as
// it was and the error says so. Told to go on, the same bands write the
// whole picture's file.
TEST(RenderBands, WriteGivenUpLeavesTheFileAsItWas) {
    // 87 rows of 4000 RGB pixels to a deflate band: several groups of bands.
    const int W = 4000, H = 2000;
    const auto make = [](CanvasDocument& s) {
        CanvasObject o = PixelObject("photo", 0, 0, 3000, 1500, Shade);
        o.effects = {MakeEffectInstance(kEffectDropShadow)};
        OneLayerScene(s, W, H, {o}, 0xFFFFFFFF);
    };
    CanvasDocument scene, whole;
    make(scene);
    make(whole);
    SceneInBands bands;
    std::string error;
    ASSERT_EQ(bands.Prepare(scene, W, H, &error), SceneInBands::Prepared::kReady) << error;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("render_bands_given_up_" + std::to_string(getpid()) + ".png")).string();
    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    ASSERT_TRUE(WriteFileAtomic(path, before));
    std::vector<double> shares;
    EXPECT_FALSE(bands.WritePngFile(path, &error, [&](double share) {
        shares.push_back(share);
        return shares.size() < 2;
    }));
    EXPECT_NE(error.find("given up"), std::string::npos) << error;
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0], 0.0);
    EXPECT_GT(shares[1], 0.0);
    EXPECT_LT(shares[1], 1.0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, before);

    shares.clear();
    EXPECT_TRUE(bands.WritePngFile(path, &error, [&](double share) {
        shares.push_back(share);
        return true;
    })) << error;
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_TRUE(bytes == WholeFile(whole, W, H));
    std::filesystem::remove(path);
}
