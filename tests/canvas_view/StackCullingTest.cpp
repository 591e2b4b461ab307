// Composing a stack of photos draws each object only where no opaque object
// above it covers it, and the pictures stay byte for byte those of drawing
// every object whole: at every scale and part of the canvas, with
// translucent, stretched, turned, clipped, Dissolve, Multiply and Photo-Bash
// objects among the covering ones.
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "canvas_view/StackCulling.h"

#include "platform/BackgroundWork.h"
#include "platform/Codecs.h"
#include "scene/BlendModes.h"
#include "scene/CanvasDocument.h"
#include "tests/platform/PostBox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Noise over gradients; a soft edge unless opaque, and a translucent hole
// where `hole` is set.
CanvasObject Photo(const std::string& id, int pw, int ph, float x, float y, float w, float h, uint32_t seed,
                   bool opaque = true, bool hole = false) {
    BitmapPtr bm = Bitmap::Create(pw, ph);
    uint32_t r = seed * 2654435761u + 1;
    for (int yy = 0; yy < ph; ++yy)
        for (int xx = 0; xx < pw; ++xx) {
            r = r * 1664525u + 1013904223u;
            const uint32_t n = r >> 24;
            const uint32_t edge = std::min({xx, yy, pw - 1 - xx, ph - 1 - yy});
            uint32_t a = opaque || edge >= 6 ? 255 : 60 + edge * 30;
            if (hole && xx == pw / 2 && yy == ph / 2) a = 0;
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

// Bottom first; stored topmost first, as layers keep them.
CanvasDocument StackScene(uint8_t middleBlend) {
    CanvasDocument scene;
    scene.width = 640;
    scene.height = 480;
    scene.canvasColour = 0xFFE0E8F0;
    std::vector<CanvasObject> bottomUp;
    bottomUp.push_back(Photo("object_1", 640, 480, 0, 0, 640, 480, 1));
    bottomUp.push_back(Photo("object_2", 400, 300, 30.5f, 20, 400, 300, 2, false));
    bottomUp.push_back(Photo("object_3", 600, 400, 17.25f, 13.5f, 600, 400, 3));
    CanvasObject blended = Photo("object_4", 300, 220, 100, 80, 300, 220, 4);
    blended.blendMode = middleBlend;
    blended.opacity = 0.6f;
    bottomUp.push_back(blended);
    CanvasObject clipped = Photo("object_5", 200, 150, 150, 120, 200, 150, 5);
    clipped.clipToLayerBelow = true;
    bottomUp.push_back(clipped);
    // A small image stretched: the draw's reach at its edge is wide.
    bottomUp.push_back(Photo("object_6", 80, 60, 200.3f, 150.7f, 400, 300, 6));
    CanvasObject turned = Photo("object_7", 250, 180, 50, 260, 250, 180, 7);
    turned.rotation = 25;
    bottomUp.push_back(turned);
    // Shrunk by a factor that is no level's, warped and turned.
    bottomUp.push_back(Photo("object_10", 333, 217, 400.5f, 300, 180.5f, 120.25f, 10));
    CanvasObject warped = Photo("object_11", 160, 120, 380, 120, 160, 120, 11);
    warped.warp.x1 = 0.9f, warped.warp.y2 = 1.15f;
    bottomUp.push_back(warped);
    // Opaque but for one pixel: it covers nothing.
    bottomUp.push_back(Photo("object_8", 300, 200, 320, 10, 300, 200, 8, true, true));
    bottomUp.push_back(Photo("object_9", 580, 435, 60, 45, 580, 435, 9));
    std::vector<CanvasObject>& objects = scene.layers[1].objects;
    for (size_t i = 0; i < bottomUp.size(); ++i) bottomUp[i].z = int32_t(i);
    objects.assign(bottomUp.rbegin(), bottomUp.rend());
    return scene;
}

std::vector<CanvasObject*> AllObjects(CanvasDocument& scene) {
    std::vector<CanvasObject*> all;
    WalkDrawOrder(scene, [&](CanvasObject& o) {
        all.push_back(&o);
        return true;
    });
    return all;
}

// The scene drawn onto a w x h target at scale s with the canvas origin at
// (ox, oy), culled or every object whole.
std::vector<uint8_t> Draw(CanvasDocument& scene, int w, int h, float s, float ox, float oy, bool cull,
                          int* draws = nullptr) {
    CompositeSurface target;
    EXPECT_TRUE(target.Create(w, h));
    FillCanvasColour(target, scene.canvasColour);
    const CanvasObjectPainter plain = MakeCanvasObjectPainter(scene, false, nullptr, true);
    const CanvasObjectPainter counted = [&](CompositeSurface& t, CanvasObject& o, float sc, float x, float y,
                                            const FilterJob& job) {
        if (draws) ++*draws;
        plain(t, o, sc, x, y, job);
    };
    DrawStack(target, AllObjects(scene), s, ox, oy, counted, nullptr, nullptr, cull, false);
    return std::vector<uint8_t>(target.pixels, target.pixels + size_t(w) * h * 4);
}

TEST(StackCulling, PicturesAreTodaysAtEveryScaleAndPart) {
    for (uint8_t blend : {uint8_t(kBlendNormal), uint8_t(kBlendDissolve), uint8_t(4), uint8_t(kBlendPhotoBash)}) {
        CanvasDocument scene = StackScene(blend);
        struct Case {
            int w, h;
            float s, ox, oy;
        };
        for (const Case& c : {Case{640, 480, 1, 0, 0}, Case{320, 240, 0.5f, 0, 0}, Case{160, 120, 0.25f, 0, 0},
                              Case{80, 60, 0.125f, 0, 0}, Case{211, 173, 1, -250, -190},
                              Case{120, 90, 0.5f, -97, -61}, Case{700, 520, 1, 31, 17}}) {
            SCOPED_TRACE(testing::Message() << "blend " << int(blend) << " scale " << c.s << " at " << c.ox << ","
                                            << c.oy);
            EXPECT_EQ(Draw(scene, c.w, c.h, c.s, c.ox, c.oy, true), Draw(scene, c.w, c.h, c.s, c.ox, c.oy, false));
        }
    }
}

TEST(StackCulling, APhotoCoveredWholeIsNotDrawn) {
    CanvasDocument scene;
    scene.width = 400;
    scene.height = 300;
    scene.canvasColour = 0xFFFFFFFF;
    std::vector<CanvasObject>& objects = scene.layers[1].objects;
    // Three photos under a fourth that covers them with room to spare.
    for (int i = 3; i >= 0; --i) {
        CanvasObject o = i == 3 ? Photo("object_4", 400, 300, 0, 0, 400, 300, 4)
                                : Photo("object_" + std::to_string(i + 1), 100, 80, 50.0f + 30 * i, 40, 100, 80,
                                        uint32_t(i + 1));
        o.z = i;
        objects.push_back(o);
    }
    int culled = 0, whole = 0;
    EXPECT_EQ(Draw(scene, 200, 150, 0.5f, 0, 0, true, &culled), Draw(scene, 200, 150, 0.5f, 0, 0, false, &whole));
    EXPECT_EQ(whole, 4);
    EXPECT_EQ(culled, 1);
    // Moved half off the canvas, the top one leaves the others to show.
    for (CanvasObject& o : objects)
        if (o.id == "object_4") o.x = 200;
    culled = 0;
    EXPECT_EQ(Draw(scene, 200, 150, 0.5f, 0, 0, true, &culled), Draw(scene, 200, 150, 0.5f, 0, 0, false));
    EXPECT_GT(culled, 1);
}

TEST(StackCulling, SubtractingKeepsThePiecesDisjointAndWhole) {
    std::vector<RectI> parts{{0, 0, 100, 80}};
    ASSERT_TRUE(SubtractRect(parts, {20, 10, 60, 50}, 64));
    ASSERT_TRUE(SubtractRect(parts, {50, 40, 120, 90}, 64));
    // Every pixel is in at most one piece, and in one exactly where no cut covers it.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            int in = 0;
            for (const RectI& r : parts) in += r.Contains(x, y);
            const bool cut = RectI{20, 10, 60, 50}.Contains(x, y) || RectI{50, 40, 120, 90}.Contains(x, y);
            ASSERT_EQ(in, cut ? 0 : 1) << x << "," << y;
        }
    // Past the limit the pieces stay as they were.
    const std::vector<RectI> before = parts;
    EXPECT_FALSE(SubtractRect(parts, {1, 1, 99, 79}, parts.size()));
    EXPECT_EQ(parts, before);
}

// A move of the selected photo, and its undo, compose the whole picture
// from the kept picture below it: the same pixels as composing all of it.
TEST(StackCulling, AMoveAndItsUndoDrawOverTheKeptPictureBelow) {
    CanvasDocument scene = StackScene(kBlendNormal);
    scene.SelectObject("object_6");
    CanvasCompositeCache cache;
    cache.scale = 0.5f;
    const JobKey key{JobKind::Compose, nullptr, "test"};
    cache.ComposeInBackground(scene, 1, "", key, nullptr);
    ASSERT_TRUE(cache.Current(scene, 1));
    EXPECT_EQ(cache.keptBelowCount, 0);
    CanvasObject* moved = scene.FindObject("object_6");
    for (float x : {260.0f, 200.3f}) {
        moved->x = x;
        moved->Touch();
        const uint64_t counter = x == 260 ? 2 : 3;
        cache.ComposeInBackground(scene, counter, "", key, nullptr);
        ASSERT_TRUE(cache.Current(scene, counter));
        EXPECT_EQ(cache.keptBelowCount, int(counter) - 1);
        const std::vector<uint8_t> today = Draw(scene, 320, 240, 0.5f, 0, 0, false);
        ASSERT_EQ(cache.live.width * cache.live.height * 4, int(today.size()));
        EXPECT_EQ(0, std::memcmp(cache.live.pixels, today.data(), today.size())) << x;
    }
}

// A job lent the picture below lands nothing when that picture changed
// before it was read, and reads no freed pixels (run under the sanitizers).
TEST(StackCulling, AJobWhosePictureBelowChangedNeverLands) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    CanvasDocument scene = StackScene(kBlendNormal);
    scene.SelectObject("object_6");
    CanvasCompositeCache cache;
    cache.scale = 0.5f;
    const JobKey key{JobKind::Compose, nullptr, "test"};
    cache.ComposeInBackground(scene, 1, "", key, nullptr);
    work.Wait(key);
    ASSERT_TRUE(cache.Current(scene, 1));
    for (int round = 0; round < 4; ++round) {
        scene.FindObject("object_6")->x += 3;
        scene.FindObject("object_6")->Touch();
        int landed = 0;
        cache.ComposeInBackground(scene, uint64_t(2 + round), "", key, [&] { ++landed; });
        cache.Release();
        work.Wait(key);
        box.Pump();
        EXPECT_EQ(landed, 0);
        cache.ComposeInBackground(scene, uint64_t(10 + round), "", key, nullptr);
        work.Wait(key);
    }
    box.Pump();
    work.SetPoster(nullptr);
}

}  // namespace
