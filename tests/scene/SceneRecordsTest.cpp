/*
 * Pins the record rules the scene code relies on: defaults, bitwise warp identity, float equality
 * for light cones, and mask validity tied to exact byte counts. It checks that copies of a
 * CanvasObject share cache bitmaps until one copy drops its own, and which caches each change
 * drops, driven by ObjectWithFilledCaches and the DropCase table. It also covers ImagePart's
 * single decode attempt, loading whole files, and SharedPlane's copy-on-write and deferred fill.
 * Its ordering rule is that a pending fill completes on its first read, from any thread.
 */
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "scene/CanvasDocument.h"
#include "scene/ImageLoading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

// EXPECT_TRUE records an encoder failure but still returns the vector, so a caller gets whatever
// bytes were written.
std::vector<uint8_t> SmallPng(int w, int h, uint32_t argb) {
    auto b = Bitmap::Create(w, h);
    b->Clear(argb);
    std::vector<uint8_t> png;
    EXPECT_TRUE(EncodePng(*b, png));
    return png;
}

// An object whose every cache holds a bitmap, as after a full draw.
CanvasObject ObjectWithFilledCaches() {
    CanvasObject o;
    o.id = "object_1";
    ImagePart p;
    p.encoded = SmallPng(4, 4, 0xFF112233);
    o.parts.push_back(p);
    // Decoding now fills the part's decoded bitmap and argb entry, so the drop table can see each
    // of them kept or lost.
    o.parts[0].GetBitmapSized();
    auto bmp = [] { return Bitmap::Create(2, 2); };
    ObjectRenderCaches& c = o.caches;
    c.base = bmp(); c.baseValid = true;
    c.warp = bmp(); c.warpValid = true;
    c.masked = bmp(); c.maskedValid = true;
    c.effect = bmp(); c.effectValid = true;
    c.thumb = bmp(); c.thumbDimmed = bmp(); c.maskThumb = bmp(); c.thumbsValid = true;
    // Four bytes for a 2 x 2 mask is the exact size, so the mask is in force before any change is
    // applied.
    o.maskPixels.assign(4, 255);
    o.maskWidth = o.maskHeight = 2;
    o.maskEnabled = true;
    return o;
}

TEST(SceneRecords, DefaultsTheRestOfTheSystemRelyOn) {
    CanvasDocument doc;
    EXPECT_EQ(doc.width, 1024);
    EXPECT_EQ(doc.canvasColour, 0xFFFFFFFFu);
    ASSERT_EQ(doc.layers.size(), 2u);
    EXPECT_EQ(doc.layers[0].id, "backdrop");
    EXPECT_EQ(doc.layers[0].name, "Backdrop");
    EXPECT_TRUE(doc.layers[0].locked);
    EXPECT_EQ(doc.layers[1].id, "layer_1");
    EXPECT_EQ(doc.layers[1].order, 1);
    EXPECT_EQ(doc.activeLayerId, "layer_1");

    CanvasObject o;
    EXPECT_EQ(o.opacity, 1.0f);
    EXPECT_TRUE(o.warp.IsIdentity());
    EXPECT_EQ(o.posableScene.width, 1024);
    EXPECT_EQ(o.posableScene.colour, 0xFF5C6068u);
    EXPECT_FALSE(o.posableScene.usePartialIK);
    EXPECT_EQ(o.photoBash.fgRadius, 60);
    EXPECT_EQ(o.lightCone.height, 200);
    EXPECT_EQ(o.lightCone.tint, 0xFFFFFFFFu);
    Bone b;
    EXPECT_EQ(b.parentEnd, 1);  // a bone hangs from its parent's tail even before it has one
    EXPECT_TRUE(b.wholeImage);
}

TEST(SceneRecords, WarpIdentityIsBitForBit) {
    Quad q;
    // -0.0 equals 0.0 as a float, yet the identity check rejects it, so IsIdentity compares bits.
    q.x0 = -0.0f;
    EXPECT_FALSE(q.IsIdentity());
}

TEST(SceneRecords, LightConeEqualityComparesFloatsAsFloats) {
    LightConeParams a, b;
    // -0.0 equals the default 0, and NaN never compares equal. The tint is an integer and must
    // match exactly.
    b.lightX = -0.0f;
    EXPECT_EQ(a, b);
    b.lightX = NAN;
    EXPECT_NE(a, b);
    b = a;
    b.tint = 0xFFFFFFFE;
    EXPECT_NE(a, b);
}

TEST(SceneRecords, MaskInForceOnlyWithExactBytes) {
    CanvasObject o;
    o.maskEnabled = true;
    o.maskWidth = o.maskHeight = 100;
    // A 100 x 100 mask needs 10000 bytes. 9999 is one short, and the push below makes it exact.
    o.maskPixels.assign(9999, 255);
    EXPECT_FALSE(o.HasUsableMask());
    o.maskPixels.push_back(0);
    EXPECT_TRUE(o.HasUsableMask());
}

TEST(SceneRecords, CopiesShareCachesAndDropOnlyTheirOwn) {
    CanvasObject a = ObjectWithFilledCaches();
    CanvasObject b = a;
    // Both copies hold the same cache bitmap. InvalidateCaches on b then clears only b's pointer
    // and flag, and a keeps its base cache and its part's argb.
    EXPECT_EQ(b.caches.base, a.caches.base);
    EXPECT_EQ(b.parts[0].argb, a.parts[0].argb);
    b.InvalidateCaches();
    EXPECT_EQ(b.caches.base, nullptr);
    EXPECT_TRUE(a.caches.baseValid);
    EXPECT_NE(a.caches.base, nullptr);
    EXPECT_TRUE(a.parts[0].argbValid);
    // A copied posable scene shares nothing.
    a.posableScene.parts.resize(1);
    a.posableScene.parts[0].bones.resize(1);
    // Bones default to a width of 0.25, so an unchanged a after writing 9 into c shows the posable
    // scene is deep-copied.
    CanvasObject c = a;
    c.posableScene.parts[0].bones[0].width = 9;
    EXPECT_EQ(a.posableScene.parts[0].bones[0].width, 0.25f);
}

// Each flag says whether that entry is still filled after op runs on a fully cached object.
struct DropCase {
    const char* op;
    std::function<void(CanvasObject&)> apply;
    bool base, warp, masked, effect, thumbs, partArgb, partDecoded, mask;
};

TEST(SceneRecords, EachChangeDropsItsCaches) {
    // Reading a row: BumpGeneration keeps the base, warp and masked caches but drops the effect
    // cache. ClearMask keeps base and warp and drops masked, effect, thumbnails and the mask flag.
    // InvalidateDecoded drops only the part's argb and decoded bitmap.
    const DropCase cases[] = {
        {"InvalidateEffectCache", [](CanvasObject& o) { o.InvalidateEffectCache(); }, false, false, false, false, true, true, true, true},
        {"ReleaseMaskCaches", [](CanvasObject& o) { o.ReleaseMaskCaches(); }, true, true, false, false, true, true, true, true},
        {"BumpGeneration", [](CanvasObject& o) { o.BumpGeneration(); }, true, true, true, false, true, true, true, true},
        {"InvalidateCaches", [](CanvasObject& o) { o.InvalidateCaches(); }, false, false, false, false, false, false, true, true},
        {"ClearMask", [](CanvasObject& o) { o.ClearMask(); }, true, true, false, false, false, true, true, false},
        {"InvalidateDecoded", [](CanvasObject& o) { o.parts[0].InvalidateDecoded(); }, true, true, true, true, true, false, false, true},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.op);
        CanvasObject o = ObjectWithFilledCaches();
        const uint64_t gen = o.generation;
        c.apply(o);
        // An entry counts as kept only while its valid flag is set and it still holds a bitmap, so
        // clearing either one counts as dropped.
        EXPECT_EQ(o.caches.baseValid && o.caches.base, c.base);
        EXPECT_EQ(o.caches.warpValid && o.caches.warp, c.warp);
        EXPECT_EQ(o.caches.maskedValid && o.caches.masked, c.masked);
        EXPECT_EQ(o.caches.effectValid && o.caches.effect, c.effect);
        EXPECT_EQ(o.caches.thumbsValid, c.thumbs);
        EXPECT_EQ(o.parts[0].argbValid && o.parts[0].argb, c.partArgb);
        EXPECT_EQ(o.parts[0].decodeTried && o.parts[0].decoded, c.partDecoded);
        EXPECT_EQ(o.maskEnabled, c.mask);
        // Only BumpGeneration moves the generation, and only by one.
        EXPECT_EQ(o.generation, gen + (std::string(c.op) == "BumpGeneration" ? 1 : 0));
    }
}

TEST(SceneRecords, ClearMaskResetsEnabledMaskWithoutBytes) {
    CanvasObject o;
    o.maskEnabled = true;
    o.maskWidth = 5;
    o.caches.masked = Bitmap::Create(1, 1);
    o.caches.maskedValid = true;
    // ClearMask must reset an enabled mask even when it holds no bytes, also zeroing the width and
    // freeing the masked cache.
    o.ClearMask();
    EXPECT_FALSE(o.maskEnabled);
    EXPECT_EQ(o.maskWidth, 0);
    EXPECT_EQ(o.caches.masked, nullptr);
}

TEST(ImagePart, FailedDecodeIsNotRetriedUntilInvalidated) {
    ImagePart p;
    p.encoded = {1, 2, 3};
    // Three bytes that are not an image fail to decode and set decodeTried. Valid bytes put in
    // afterwards are ignored until InvalidateDecoded clears that flag.
    EXPECT_EQ(p.GetBitmapSized(), nullptr);
    EXPECT_TRUE(p.decodeTried);
    p.encoded = SmallPng(3, 3, 0xFF00FF00);
    EXPECT_EQ(p.GetBitmapSized(), nullptr);  // not decoded again
    p.InvalidateDecoded();
    auto bmp = p.GetBitmapSized();
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->Pixel(1, 1), 0xFF00FF00u);
}

TEST(ImageLoading, LoadsWholeFileAndKeepsNothingOpen) {
    // The process id in the folder name keeps concurrent test runs apart.
    auto dir = std::filesystem::temp_directory_path() / ("plindrow_load_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string empty = (dir / "empty.png").string(), good = (dir / "good.png").string();
    // A zero-byte file loads as null instead of an empty bitmap.
    ASSERT_TRUE(WriteFileAtomic(empty, nullptr, 0));
    EXPECT_EQ(LoadBitmapFromFileUnlocked(empty), nullptr);
    ASSERT_TRUE(WriteFileAtomic(good, SmallPng(2, 3, 0x80FFFFFF)));
    auto bmp = LoadBitmapFromFileUnlocked(good);
    ASSERT_NE(bmp, nullptr);
    // The loaded bitmap is still read correctly after its file is removed, so the whole file was
    // read during the load.
    ASSERT_TRUE(std::filesystem::remove(good));
    EXPECT_EQ(bmp->Height(), 3);
    EXPECT_EQ(bmp->Pixel(1, 2), 0x80FFFFFFu);
    EXPECT_EQ(LoadBitmapFromFileUnlocked((dir / "missing.png").string()), nullptr);
    EXPECT_EQ(CreateBitmapFromMemory(std::vector<uint8_t>{}), nullptr);
    std::filesystem::remove_all(dir);
}

}  // namespace

// Copies of an object share its mask plane; a write through one copy leaves
// every other holder's bytes as they were.
TEST(SharedPlane, CopiesShareTheMaskUntilOneWrites) {
    CanvasObject a;
    a.maskPixels = std::vector<uint8_t>{1, 2, 3, 4};
    CanvasObject b = a;
    // A copy shares the plane's buffer. The non-const index write below gives b its own bytes and
    // leaves a's bytes as they were.
    EXPECT_TRUE(b.maskPixels.SharesWith(a.maskPixels));
    EXPECT_EQ(b.maskPixels.data(), a.maskPixels.data());

    b.maskPixels[2] = 99;
    EXPECT_FALSE(b.maskPixels.SharesWith(a.maskPixels));
    EXPECT_EQ(a.maskPixels.Get(), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(b.maskPixels.Get(), (std::vector<uint8_t>{1, 2, 99, 4}));

    // A sole holder writes in place.
    const uint8_t* before = b.maskPixels.data();
    // Once b is the sole holder, Mutable writes in place and the data pointer stays the same.
    b.maskPixels.Mutable()[0] = 7;
    EXPECT_EQ(b.maskPixels.data(), before);

    CanvasObject c = a;
    c.ClearMask();
    EXPECT_TRUE(c.maskPixels.empty());
    EXPECT_EQ(a.maskPixels.size(), 4u);
}

// A plane filled later has its size at once and is whole for every reader:
// a comparison with a plane of another size leaves it to its job, a read
// before the fill ran fills it on the spot, two threads reading at
// once both see it whole, a write through one copy leaves the other as it
// was, and a fill whose plane was let go of first writes nothing.
TEST(SharedPlane, AFilledPlaneIsWholeForEveryReader) {
    constexpr size_t kBytes = size_t(40) << 20;  // large enough to be prefaulted
    std::shared_ptr<PixelsBeingMade> fill;
    CanvasObject a;
    // Filled returns a plane whose size is known at once while its bytes are still pending. It
    // also hands back the job that completes the fill.
    a.maskPixels = SharedPlane::Filled(kBytes, 255, fill);
    ASSERT_TRUE(fill);
    EXPECT_TRUE(a.maskPixels.BeingMade());
    EXPECT_EQ(a.maskPixels.size(), kBytes);
    // Compared with no plane or one of another size, it is not made.
    EXPECT_FALSE(a.maskPixels == SharedPlane());
    // Each of these comparisons involves a plane of another size, so it answers false without
    // running the fill; the plane is still BeingMade afterwards.
    EXPECT_FALSE(SharedPlane(std::vector<uint8_t>(16, 255)) == a.maskPixels);
    EXPECT_FALSE(a.maskPixels == std::vector<uint8_t>());
    EXPECT_TRUE(a.maskPixels.BeingMade());
    CanvasObject b = a;
    EXPECT_TRUE(b.maskPixels.SharesWith(a.maskPixels));

    std::vector<const uint8_t*> seen(2);
    // Two threads read at once, and both get the same fully filled buffer. The first read runs the
    // fill, which is why BeingMade turns false before Complete is called.
    std::thread other([&] { seen[0] = b.maskPixels.data(); });
    seen[1] = a.maskPixels.data();
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_FALSE(a.maskPixels.BeingMade());
    EXPECT_EQ(a.maskPixels.Get(), std::vector<uint8_t>(kBytes, 255));
    fill->Complete();  // the job, landing after the readers: nothing more to do
    EXPECT_EQ(a.maskPixels[kBytes - 1], 255);

    // Copy-on-write still applies after a deferred fill: b's write leaves a at 255.
    b.maskPixels[kBytes / 2] = 3;
    EXPECT_EQ(a.maskPixels[kBytes / 2], 255);
    EXPECT_EQ(b.maskPixels[kBytes / 2], 3);

    std::shared_ptr<PixelsBeingMade> dropped;
    {
        // The copy kept after clear still reads sixteen 7s, filled on read, even though its job
        // never ran.
        SharedPlane gone = SharedPlane::Filled(16, 7, dropped);
        const SharedPlane kept = gone;
        gone.clear();
        EXPECT_EQ(kept.Get(), std::vector<uint8_t>(16, 7));
    }
    std::shared_ptr<PixelsBeingMade> never;
    { const SharedPlane gone = SharedPlane::Filled(16, 7, never); }
    // Complete on a job whose planes are all gone still marks it made.
    never->Complete();
    EXPECT_TRUE(never->Made());
}
