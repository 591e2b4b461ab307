/*
 * Checks how canvas objects and object sets are turned into clipboard payloads and read back, how
 * the reader picks a picture from the clipboard's image formats, how pasted bones are renamed, and
 * a few image helpers. Helpers at the top build an object that fills every field the payload must
 * carry, raw payload headers, and packed 24-bit bitmaps. Payload tests splice these headers onto
 * project-file records to check which versions and magics are accepted. They also feed truncated,
 * padded and malformed byte blocks to the readers, and check that a failed read leaves its output
 * unchanged.
 */
#include "BitmapObjects.h"

#include "document/ClipboardFormats.h"
#include "document/ProjectFile.h"
#include "platform/Archive.h"
#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Sets fractional placement, bones with a parent link and a mask, so a round trip shows rounding,
// parent references and mask bytes together.
CanvasObject RichObject() {
    // The fractional 10.4 and -3.6 are chosen so rounding is visible: the paste test expects 10
    // and -4.
    CanvasObject o = MakeSolidObject("object_7", "Tree", 10.4f, -3.6f, 3, 2, 0xFF102030);
    o.width = 3.2f;
    o.rotation = 12.5f;
    o.opacity = 0.5f;
    o.blendMode = 3;
    o.clipToLayerBelow = true;
    Bone a;
    a.id = "bone_1";
    Bone b;
    b.id = "bone_2";
    b.hasParent = true;
    b.parentId = "bone_1";
    o.bones = {a, b};
    // Six mask bytes, matching maskWidth 3 times maskHeight 2.
    o.maskPixels = {0, 255, 128, 7, 9, 1};
    o.maskWidth = 3;
    o.maskHeight = 2;
    o.maskEnabled = true;
    return o;
}

// Produces exactly 8 bytes (4 of magic, 4 of version); the refusal test relies on this when it
// cuts a real payload at begin() + 8.
std::vector<uint8_t> Header(const char* magic, uint32_t version) {
    ArchiveWriter ar;
    ar.WriteBytes(magic, 4);
    ar.WriteU32(version);
    return ar.TakeBytes();
}

// A packed bitmap: 40-byte header, bottom-up rows of 24-bit pixels.
std::vector<uint8_t> Dib24(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    // Rows are padded to a multiple of 4 bytes: for w = 5, 15 + 3 = 18 masked to 16; for w = 2, 9
    // masked to 8.
    const int row = (w * 3 + 3) & ~3;
    ArchiveWriter ar;
    ar.WriteU32(40);
    ar.WriteI32(w);
    ar.WriteI32(h);
    ar.WriteU16(1);
    ar.WriteU16(24);
    // The six remaining 32-bit header fields are zero, bringing the header to 4+4+4+2+2+24 = 40
    // bytes, with compression left at 0.
    for (int i = 0; i < 6; ++i) ar.WriteU32(0);
    // Each row holds w pixels in blue, green, red byte order, followed by zero padding up to the
    // row stride.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < row; ++x) ar.WriteU8(x < w * 3 ? (x % 3 == 0 ? b : x % 3 == 1 ? g : r) : 0);
    return ar.TakeBytes();
}

}  // namespace

// A single copy replaces whatever the clipboard held. Paste rounds placement and size to whole
// units and leaves render caches empty.
TEST(ClipboardPayload, OneObjectRoundTripsWithRoundedPlacementAndNoCaches) {
    MemoryClipboard cb;
    cb.AddFormat("PNG", {1, 2, 3});
    CanvasObject src = RichObject();
    src.ComposeBitmap();  // caches on the source must not travel
    ASSERT_TRUE(CopyObjectToClipboard(cb, src));
    EXPECT_FALSE(cb.HasFormat("PNG"));  // a copy leaves its one format only
    EXPECT_FALSE(cb.HasFormat(kCanvasObjectSetClipFormat));

    CanvasObject out;
    ASSERT_TRUE(PasteObjectFromClipboard(cb, out));
    EXPECT_EQ(out.id, "object_7");
    EXPECT_EQ(out.name, "Tree");
    // Rounding goes to the nearest value, not toward zero: 10.4 gives 10, -3.6 gives -4
    // (truncation would give -3), and width 3.2 gives 3.
    EXPECT_EQ(out.x, 10.0f);
    EXPECT_EQ(out.y, -4.0f);
    EXPECT_EQ(out.width, 3.0f);
    EXPECT_EQ(out.rotation, 12.5f);
    EXPECT_EQ(out.blendMode, 3);
    EXPECT_TRUE(out.clipToLayerBelow);
    ASSERT_EQ(out.bones.size(), 2u);
    EXPECT_EQ(out.bones[1].parentId, "bone_1");
    EXPECT_EQ(out.maskPixels, src.maskPixels);
    ASSERT_EQ(out.parts.size(), 1u);
    EXPECT_TRUE(out.parts[0].encoded.WaitEqual(src.parts[0].encoded));
    // ComposeBitmap filled the source's caches, yet the pasted object starts with none.
    EXPECT_FALSE(out.caches.baseValid);
    EXPECT_EQ(out.caches.base, nullptr);
}

TEST(ClipboardPayload, SetRoundTripsInOrderAndLeavesOnlyItsFormat) {
    MemoryClipboard cb;
    std::vector<CanvasObject> objects = {RichObject(), MakeSolidObject("object_2", "Rock", 1, 2, 2, 2, 0xFFFFFFFF)};
    ASSERT_TRUE(CopyObjectSetToClipboard(cb, objects));
    EXPECT_FALSE(cb.HasFormat(kCanvasObjectClipFormat));
    // Starts with one entry so the size check below shows that paste replaces the vector's
    // contents instead of appending.
    std::vector<CanvasObject> out = {CanvasObject{}};
    ASSERT_TRUE(PasteObjectSetFromClipboard(cb, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name, "Tree");
    EXPECT_EQ(out[1].name, "Rock");
    CanvasObject single;
    EXPECT_FALSE(PasteObjectFromClipboard(cb, single));  // no object format there
}

// A payload another running copy of the program put on the clipboard: its
// header names version 14 and its record is the project file's object
// record. Only that version reads, as the object and as the set.
TEST(ClipboardPayload, TodaysVersionWithTheProjectRecordReadsAndNoOtherVersion) {
    // The record comes from the project file's writer, so this test ties the clipboard record to
    // the project's object record.
    ArchiveWriter record;
    WriteCanvasObject(record, RichObject());
    const std::vector<uint8_t> bytes = record.TakeBytes();
    // 13 and 15 bracket 14, so both an older and a newer version are checked for refusal.
    for (const uint32_t version : {13u, 14u, 15u}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> one = Header("QVO1", version);
        one.insert(one.end(), bytes.begin(), bytes.end());
        std::vector<uint8_t> set = Header("QVS1", version);
        // An object count of 1, written as four bytes with the low byte first, between the set
        // header and its single record.
        set.insert(set.end(), {1, 0, 0, 0});
        set.insert(set.end(), bytes.begin(), bytes.end());
        CanvasObject out;
        std::vector<CanvasObject> outSet;
        EXPECT_EQ(ReadObjectPayload(one.data(), one.size(), out), version == 14);
        EXPECT_EQ(ReadObjectSetPayload(set.data(), set.size(), outSet), version == 14);
        if (version != 14) continue;
        EXPECT_EQ(out.name, "Tree");
        ASSERT_EQ(outSet.size(), 1u);
        EXPECT_EQ(outSet[0].bones.size(), 2u);
    }
}

TEST(ClipboardPayload, ForeignAndBrokenPayloadsAreRefused) {
    const std::vector<uint8_t> good = WriteObjectPayload(RichObject());
    const std::vector<uint8_t> goodSet = WriteObjectSetPayload({RichObject(), RichObject()});
    std::vector<uint8_t> v13 = Header("QVO1", 13);
    // Skipping the real payload's 8-byte header gives a valid record under a refused version.
    v13.insert(v13.end(), good.begin() + 8, good.end());
    std::vector<uint8_t> setInObjectFormat = Header("QVS1", 14);
    // A real object record behind the set magic: the object reader must refuse the set magic.
    setInObjectFormat.insert(setInObjectFormat.end(), good.begin() + 8, good.end());
    std::vector<uint8_t> emptySet = Header("QVS1", 14);
    emptySet.insert(emptySet.end(), {0, 0, 0, 0});
    std::vector<uint8_t> hugeSet = Header("QVS1", 14);
    // A count of 0xFFFFFFFF followed by a single record must be refused.
    hugeSet.insert(hugeSet.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    hugeSet.insert(hugeSet.end(), good.begin() + 8, good.end());

    CanvasObject untouched;
    untouched.name = "keep";
    CanvasObject out = untouched;
    EXPECT_FALSE(ReadObjectPayload(v13.data(), v13.size(), out));
    EXPECT_FALSE(ReadObjectPayload(setInObjectFormat.data(), setInObjectFormat.size(), out));
    EXPECT_FALSE(ReadObjectPayload(nullptr, 0, out));
    // None of the three failed reads changed the object.
    EXPECT_EQ(out.name, "keep");
    std::vector<CanvasObject> set;
    EXPECT_FALSE(ReadObjectSetPayload(emptySet.data(), emptySet.size(), set));
    EXPECT_FALSE(ReadObjectSetPayload(hugeSet.data(), hugeSet.size(), set));
    EXPECT_TRUE(set.empty());

    // Every truncation of a valid payload fails cleanly (no throw, no crash).
    for (size_t n = 0; n < good.size(); ++n) {
        // Each prefix from 0 up to size - 1 bytes is tried, and the object must stay unchanged
        // after every failure.
        ASSERT_FALSE(ReadObjectPayload(good.data(), n, out)) << n;
        ASSERT_EQ(out.name, "keep");
    }
    for (size_t n = 0; n < goodSet.size(); ++n) ASSERT_FALSE(ReadObjectSetPayload(goodSet.data(), n, set)) << n;

    // A block longer than its payload (clipboard blocks may be rounded up) reads.
    std::vector<uint8_t> padded = good;
    // Sixteen trailing 0xCD bytes after a complete payload are ignored.
    padded.resize(good.size() + 16, 0xCD);
    EXPECT_TRUE(ReadObjectPayload(padded.data(), padded.size(), out));
    EXPECT_EQ(out.name, "Tree");
}

TEST(ClipboardImage, PackedBitmapPixelOffsets) {
    struct Case {
        uint32_t headerSize;
        uint16_t bits;
        uint32_t compression;
        uint32_t used;
        size_t size;
        bool ok;
        uint64_t offset;
    };
    // With 8 bits and a used count of 0, a 1024-byte table follows the header (40 + 1024); a used
    // count of 3 shrinks it to 12 bytes. Compression 3 adds 12 bytes, compression 6 adds 16.
    const Case cases[] = {
        {40, 8, 0, 0, 2000, true, 40 + 1024},
        {40, 8, 0, 3, 2000, true, 40 + 12},
        {40, 32, 3, 0, 100, true, 52},
        {40, 32, 6, 0, 100, true, 56},
        {124, 32, 3, 0, 200, true, 124},   // a V5 header carries its masks itself
        {40, 8, 0, 0, 1064, false, 0},     // the pixels would start at the end
        {40, 1, 0, 0xFFFFFFFF, 2000, false, 0},  // a colour count no data can hold
        {12, 24, 0, 0, 100, false, 0},     // a header size this reader does not know
        {40, 24, 0, 0, 39, false, 0},      // shorter than a header
    };
    for (const Case& c : cases) {
        // The buffer is at least 40 bytes so the field writes stay in range when c.size is 39; the
        // reader is still given only c.size.
        std::vector<uint8_t> dib(std::max<size_t>(c.size, 40), 0);
        // Fields go at header offsets 0 (header size), 14 (bits per pixel), 16 (compression) and
        // 32 (colours used), in host byte order.
        std::memcpy(&dib[0], &c.headerSize, 4);
        std::memcpy(&dib[14], &c.bits, 2);
        std::memcpy(&dib[16], &c.compression, 4);
        std::memcpy(&dib[32], &c.used, 4);
        uint64_t offset = 0;
        EXPECT_EQ(DibPixelOffset(dib.data(), c.size, offset), c.ok) << c.headerSize << "/" << c.bits;
        if (c.ok) {
            EXPECT_EQ(offset, c.offset);
        }
    }
}

TEST(ClipboardImage, SourcesAreTriedInOrder) {
    const std::vector<uint8_t> png = SolidPng(3, 2, 0xFF00FF00);
    std::vector<uint8_t> bytes;
    std::string name;
    float w = 0, h = 0;

    MemoryClipboard both;  // PNG wins and is taken unchanged
    both.AddFormat("PNG", png);
    both.AddFormat("CF_DIB", Dib24(5, 5, 1, 2, 3));
    ASSERT_TRUE(ReadClipboardImage(both, bytes, name, w, h));
    EXPECT_EQ(bytes, png);
    // Whatever the source, the image is given the fixed name "Clipboard Image".
    EXPECT_EQ(name, "Clipboard Image");
    EXPECT_EQ(w, 3.0f);
    EXPECT_EQ(h, 2.0f);

    MemoryClipboard dib;  // a broken PNG and a 39-byte DIBV5 fall through to CF_DIB
    dib.AddFormat("PNG", {0x89, 'P', 'N', 'G'});
    dib.AddFormat("CF_DIBV5", std::vector<uint8_t>(39, 0));
    dib.AddFormat("CF_DIB", Dib24(2, 3, 10, 20, 30));
    ASSERT_TRUE(ReadClipboardImage(dib, bytes, name, w, h));
    EXPECT_EQ(w, 2.0f);
    EXPECT_EQ(h, 3.0f);
    BitmapPtr decoded = DecodeImage(bytes);
    ASSERT_NE(decoded, nullptr);
    // Blue 10, green 20 and red 30 come back as 0xFF1E140A: opaque alpha, then 0x1E = 30, 0x14 =
    // 20, 0x0A = 10.
    EXPECT_EQ(decoded->Pixel(1, 2), 0xFF1E140Au);

    MemoryClipboard bitmap;  // the decoded picture of another program
    BitmapPtr picture = Bitmap::Create(4, 1);
    picture->Clear(0x80112233);
    // The format carries no bytes; the picture itself comes through SetImage.
    bitmap.AddFormat("CF_BITMAP", {});
    bitmap.SetImage(picture);
    ASSERT_TRUE(ReadClipboardImage(bitmap, bytes, name, w, h));
    EXPECT_EQ(w, 4.0f);
    // Alpha 0x80 survives the round trip; the pixel reads back as the cleared value.
    EXPECT_EQ(DecodeImage(bytes)->Pixel(3, 0), 0x80112233u);

    MemoryClipboard nothing;
    nothing.AddFormat("CF_DIB", std::vector<uint8_t>(39, 0));
    // The byte vector still holds the previous image, so the empty check below shows that a failed
    // read clears it.
    EXPECT_FALSE(ReadClipboardImage(nothing, bytes, name, w, h));
    EXPECT_TRUE(bytes.empty());

    MemoryClipboard empty;  // a picture of no bytes is said to be empty
    empty.AddFormat("PNG", {});
    empty.AddFormat("image/png", {});
    std::string why;
    EXPECT_FALSE(ReadClipboardImage(empty, bytes, name, w, h, &why));
    // The message names the PNG format, the first of the two empty sources.
    EXPECT_EQ(why, "The clipboard's PNG picture is empty (0 bytes): there is nothing to paste.");
}

TEST(ClipboardBones, PastedBonesGetFreshIdsAndParentsFollow) {
    CanvasDocument scene;
    CanvasObject holder;
    holder.id = "object_1";
    Bone b1, b2;
    b1.id = "bone_1";
    b2.id = "bone_2";
    holder.bones = {b1, b2};
    // The scene already uses bone_1 and bone_2, so pasted bones with those ids clash.
    scene.AddObjectToLayer(*scene.FindLayer("layer_1"), holder);

    CanvasObject pasted;
    pasted.id = "object_9";
    Bone p1, p2, p3;
    p1.id = "bone_1";
    p2.id = "bone_2";
    p2.hasParent = true;
    p2.parentId = "bone_1";
    p3.id = "bone_5";
    p3.hasParent = true;
    p3.parentId = "elsewhere";
    pasted.bones = {p1, p2, p3};
    // Bone ids are renamed but the object id is kept, as the next check shows.
    PreparePastedObject(pasted, scene);
    EXPECT_EQ(pasted.id, "object_9");
    // Clashing ids take the next free numbers, bone_3 and then bone_4, and bone_2's parent
    // reference follows bone_1's rename.
    EXPECT_EQ(pasted.bones[0].id, "bone_3");
    EXPECT_EQ(pasted.bones[1].id, "bone_4");
    EXPECT_EQ(pasted.bones[1].parentId, "bone_3");
    // bone_5 is not in use, so it keeps its id.
    EXPECT_EQ(pasted.bones[2].id, "bone_5");
    EXPECT_EQ(pasted.bones[2].parentId, "elsewhere");  // names no bone of the object: left alone
    // With bone_3 passed as taken, along with the scene's bone_1 and bone_2, the first free id is
    // bone_4.
    EXPECT_EQ(MakeUniqueBoneId(scene, {"bone_3"}), "bone_4");
}

TEST(ImageUtilities, RotatedAndPartsBounds) {
    CanvasObject o;
    o.width = 100;
    o.height = 50;
    o.rotation = 90;
    // A 100 × 50 box turned 90° becomes 50 × 100 about the same centre (50, 25), so its corner is
    // at (50 − 25, 25 − 50) = (25, −25).
    const SceneRect r = GetRotatedBounds(o);
    EXPECT_NEAR(r.x, 25, 1e-3);
    EXPECT_NEAR(r.y, -25, 1e-3);
    EXPECT_NEAR(r.width, 50, 1e-3);
    EXPECT_NEAR(r.height, 100, 1e-3);

    SceneRect parts;
    // An object without parts has no parts bounds.
    EXPECT_FALSE(o.GetPartsBounds(parts));
    ImagePart a, b;
    a.displayWidth = a.displayHeight = 10;
    b.offsetX = -5;
    b.offsetY = 20;
    b.displayWidth = b.displayHeight = 10;
    // The hidden part still counts: the union of x −5..10 and y 0..30 gives 15 × 30 at (−5, 0).
    b.visible = false;
    o.parts = {a, b};
    ASSERT_TRUE(o.GetPartsBounds(parts));
    EXPECT_EQ(parts.x, -5);
    EXPECT_EQ(parts.y, 0);
    EXPECT_EQ(parts.width, 15);
    EXPECT_EQ(parts.height, 30);
}

TEST(ImageUtilities, DrawImageTransformedSkipsHiddenAndPartlessObjects) {
    BitmapPtr target = Bitmap::Create(4, 4);
    CanvasObject hidden = MakeSolidObject("o", "o", 0, 0, 4, 4, 0xFFFF0000);
    hidden.visible = false;
    CanvasObject light;
    light.kind = kObjectLightCone;
    light.width = light.height = 4;
    // A hidden object and a light cone with no parts both leave the target blank.
    DrawImageTransformed(RasterTarget::Of(*target), hidden, 0, 0);
    DrawImageTransformed(RasterTarget::Of(*target), light, 0, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(target->Pixel(x, y), 0u);
    CanvasObject shown = MakeSolidObject("o", "o", 1, 1, 2, 2, 0xFFFF0000);
    shown.opacity = 0.5f;
    DrawImageTransformed(RasterTarget::Of(*target), shown, -1, 0, Interpolation::Nearest);
    // Opacity 0.5 yields alpha 128, while the colour channels read back as pure red.
    EXPECT_EQ(target->Pixel(0, 1) >> 24, 128u);
    EXPECT_EQ(target->Pixel(0, 1) & 0xFFFFFF, 0xFF0000u);
    // Column 2 stays empty, showing the −1 x offset shifted the object left.
    EXPECT_EQ(target->Pixel(2, 1), 0u);
}
