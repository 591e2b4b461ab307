/*
 * Tests the project file reader and writer, the effect stack reader and writer, the bone and pose
 * records and the JSON project summary. RawObject and RawFile write a file field by field, so a
 * test can store values that WriteProjectBytes would never produce. LoadOne wraps one such object
 * in a one-layer file and reads it back. StackBytes, FilterRecord and WriteBevel build effect
 * stacks whose declared lengths and counts can disagree with their payloads. The tests expect
 * byte-exact round trips, expect bad stored values to be clamped, defaulted or dropped on load,
 * and expect ArchiveError when a payload does not fit.
 */
#include "document/EffectPayload.h"
#include "document/ProjectFile.h"
#include "document/ProjectInfo.h"
#include "platform/Files.h"
#include "ProjectFileTestScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

namespace {

// Non-finite values for the stored floats; the load tests expect each one to come back as that
// field's default rather than as NaN or infinity.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A minimal object record written field by field, so tests can store values
// the production writer never would.
struct RawObject {
    // With these defaults the object loads cleanly, so each case changes only the field under
    // test.
    std::string id = "object_1";
    float x = 0, y = 0, width = 10, height = 10, rotation = 0, opacity = 1;
    // Corner coordinates in the order x0, y0, x1, y1 and so on: warp[2] is read back as warp.x1
    // and warp[7] as warp.y3.
    std::vector<float> warp = {0, 0, 1, 0, 1, 1, 0, 1};
    uint8_t blend = 0;
    uint8_t clip = 0;
    uint8_t kind = 0;
    // Slot 7 is never written as a float; Write puts the raw word 0xFF00FF00 there instead, and
    // the light cone case expects that word as the tint.
    std::vector<float> light;  // written after the kind byte when not empty
    uint8_t hasMask = 0;
    // Signed sides and a separate byte count let a case store a mask whose sides and data
    // disagree, or whose sides are negative.
    int32_t maskWidth = 0, maskHeight = 0;
    uint32_t maskCount = 0;  // bytes written: maskCount (all 7)
    // Four zero bytes are a stack count of zero, as StackBytes writes it.
    std::vector<uint8_t> filters = {0, 0, 0, 0};  // the raw filter stack

    // The field order must match the reader's. A field stored out of place shifts everything after
    // it, and the next object is then misread.
    void Write(ArchiveWriter& ar, uint32_t version) const {
        ar.WriteString(id);
        ar.WriteString("name");
        for (float v : {x, y, width, height, rotation, opacity}) ar.WriteF32(v);
        ar.WriteFlag(true);
        ar.WriteFlag(false);
        ar.WriteI32(0);
        ar.WriteU32(0);  // parts
        ar.WriteU32(0);  // bones
        ar.WriteFlag(false);
        ar.WriteFlag(false);
        for (float v : warp) ar.WriteF32(v);
        ar.WriteU8(blend);
        // The clip byte exists only from version 14. If the reader expected it in a version 13
        // file, the second object in Version13HasNoClipByte would be read from the wrong offset.
        if (version >= 14) ar.WriteU8(clip);
        // Three fixed floats that none of the load cases checks.
        for (float v : {50.0f, 60.0f, 0.75f}) ar.WriteF32(v);
        ar.WriteU8(kind);
        for (size_t i = 0; i < light.size(); ++i) {
            // Writes the tint slot as an integer bit pattern, so the reader must take that slot as
            // a u32 rather than convert it from a float.
            if (i == 7)
                ar.WriteU32(0xFF00FF00);
            else
                ar.WriteF32(light[i]);
        }
        // The flag, the sides and the byte count are written independently, so a case can store
        // any mismatch among them.
        ar.WriteU8(hasMask);
        ar.WriteI32(maskWidth);
        ar.WriteI32(maskHeight);
        ar.WriteU32(maskCount);
        for (uint32_t i = 0; i < maskCount; ++i) ar.WriteU8(7);
        // The filter stack bytes are appended exactly as given.
        ar.WriteBytes(filters.data(), filters.size());
    }
};

// A header followed by at most one layer, "layer_1", which holds every object in objects.
struct RawFile {
    uint32_t version = 14;
    float width = 640, height = 480;
    std::string active = "layer_1", primary;
    std::vector<RawObject> objects;  // one layer "layer_1" holding these
    bool noLayers = false;

    // Order: magic, version, canvas sides, a fixed 32-bit word, the active layer id, the primary
    // selection id, a layer count of 0 or 1, then the layer record and its objects.
    std::vector<uint8_t> Bytes() const {
        ArchiveWriter ar;
        ar.WriteMagic("QVK1");
        ar.WriteU32(version);
        ar.WriteF32(width);
        ar.WriteF32(height);
        ar.WriteU32(0xFF202020);
        ar.WriteString(active);
        ar.WriteString(primary);
        // With noLayers set the count is 0 and no layer record follows; SceneRulesOnLoad expects a
        // 1024 by 1024 default scene in that case.
        ar.WriteU32(noLayers ? 0 : 1);
        if (!noLayers) {
            ar.WriteString("layer_1");
            ar.WriteString("Layer 1");
            ar.WriteFlag(true);
            ar.WriteFlag(false);
            ar.WriteI32(0);
            ar.WriteU32(uint32_t(objects.size()));
            for (const RawObject& o : objects) o.Write(ar, version);
        }
        return ar.TakeBytes();
    }
};

// Uses EXPECT_TRUE because gtest's ASSERT macros need a void function. The .at() calls throw if
// the read produced no layer or no object, so such a read fails the test instead of reading past
// the end.
CanvasObject LoadOne(const RawObject& o, uint32_t version = 14) {
    RawFile f;
    f.version = version;
    f.objects = {o};
    CanvasDocument scene;
    std::string error;
    EXPECT_TRUE(ReadProjectBytes(f.Bytes(), scene, &error)) << error;
    return scene.layers.at(0).objects.at(0);
}

TEST(ProjectFile, RoundTripIsByteExact) {
    const CanvasDocument original = TestScene();
    // Writing, reading and writing again must give the same bytes, so every field the writer
    // stores has to survive the reader unchanged.
    const std::vector<uint8_t> first = WriteProjectBytes(original);
    CanvasDocument loaded;
    ASSERT_TRUE(ReadProjectBytes(first, loaded));
    EXPECT_EQ(WriteProjectBytes(loaded), first);

    EXPECT_EQ(loaded.width, 800);
    EXPECT_EQ(loaded.activeLayerId, "layer_2");
    EXPECT_EQ(loaded.selectedIds, std::vector<std::string>{"object_1"});
    const CanvasObject& b = *loaded.FindObject("object_1");
    const CanvasObject& ref = original.layers[1].objects[0];
    EXPECT_EQ(b.name, ref.name);
    EXPECT_EQ(b.effects, ref.effects);
    EXPECT_EQ(b.maskPixels, ref.maskPixels);
    EXPECT_TRUE(b.clipToLayerBelow);
    EXPECT_EQ(b.posableScene.parts[0].bones[1].headX, 0.3f);  // not snapped
    EXPECT_EQ(b.posableScene.links[0].ends[1].boneId, "bone_2");
    EXPECT_EQ(b.partPoses[0].tailY, 0.4f);
    const CanvasObject& light = *loaded.FindObject("object_2");
    EXPECT_EQ(light.lightCone, original.layers[0].objects[0].lightCone);
    EXPECT_EQ(light.effects[1].params.Get<DropShadowParams>()->distance, 0.04f);
    EXPECT_EQ(loaded.FindObject("object_3")->kind, kObjectPosable);
}

TEST(ProjectFile, SaveIsAtomicAndLoadsBack) {
    const auto dir = std::filesystem::temp_directory_path() / "persist_project_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "scene.qvk").string();
    std::string error;
    // A part larger than the writer's buffer streams straight into the file.
    CanvasDocument saved = TestScene();
    // 3 << 20 bytes is 3 MiB of 0xA5, written into one encoded part.
    saved.layers[1].objects[0].parts[0].encoded = std::vector<uint8_t>(size_t(3) << 20, 0xA5);
    ASSERT_TRUE(SaveProjectFile(path, saved, &error)) << error;
    std::vector<uint8_t> file;
    // The 1 << 30 limit (1 GiB) leaves ample room for the 3 MiB part.
    ASSERT_TRUE(ReadWholeFile(path, file, size_t(1) << 30));
    // The file on disk must equal the in-memory bytes, including the large part.
    EXPECT_EQ(file, WriteProjectBytes(saved));
    CanvasDocument scene;
    EXPECT_EQ(LoadProjectFile(path, scene, &error), ProjectLoadResult::kLoaded);
    EXPECT_EQ(scene.layers.size(), 3u);
    // The "missing" directory is never created, so the save has to fail and report false.
    EXPECT_FALSE(SaveProjectFile((dir / "missing" / "x.qvk").string(), scene, &error));
    EXPECT_EQ(LoadProjectFile((dir / "none.qvk").string(), scene, &error), ProjectLoadResult::kCannotOpen);
    // Reached only if no ASSERT above failed; a failed run leaves the directory in the temp
    // folder.
    std::filesystem::remove_all(dir);
}

TEST(ProjectFile, Version13HasNoClipByte) {
    RawObject o;
    o.blend = 5;
    o.x = 3;
    RawFile f;
    f.version = 13;
    // Two identical objects: a reader that took a clip byte from a version 13 file would shift the
    // second record, so its blend and x would not match.
    f.objects = {o, o};
    f.objects[1].id = "object_2";
    CanvasDocument scene;
    ASSERT_TRUE(ReadProjectBytes(f.Bytes(), scene));
    ASSERT_EQ(scene.layers[0].objects.size(), 2u);
    for (const CanvasObject& obj : scene.layers[0].objects) {
        EXPECT_FALSE(obj.clipToLayerBelow);
        EXPECT_EQ(obj.blendMode, 5);
        EXPECT_EQ(obj.x, 3);
    }
    // Saved again, it is a version 14 file.
    const auto saved = WriteProjectBytes(scene);
    uint32_t version;
    // The version is the u32 that follows the four-byte magic, compared in the host's byte order.
    std::memcpy(&version, saved.data() + 4, 4);
    EXPECT_EQ(version, 14u);
}

TEST(ProjectFile, ObjectFieldRulesOnLoad) {
    struct Case {
        const char* what;
        RawObject raw;
        std::function<void(const CanvasObject&)> check;
    };
    // Starts from a default RawObject and applies one mutation, so each case differs from a valid
    // object only where it states.
    auto with = [](auto mutate) {
        RawObject o;
        mutate(o);
        return o;
    };
    const Case cases[] = {
        {"halves round away from zero", with([](RawObject& o) { o.x = 10.5f, o.y = -10.5f; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.x, 11); EXPECT_EQ(c.y, -11); }},
        {"sizes at least 1", with([](RawObject& o) { o.width = 0.3f, o.height = -7; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.width, 1); EXPECT_EQ(c.height, 1); }},
        // Posing places the box to fractions of a pixel; it opens where it was shown.
        {"posable box as stored", with([](RawObject& o) { o.kind = 1, o.x = 10.25f, o.y = -3.5f, o.width = 186.4f, o.height = 0.3f; }),
         [](const CanvasObject& c) {
             // Positions and width keep their fractions, but a height of 0.3 still becomes 1, as
             // it does for the other kinds.
             EXPECT_EQ(c.x, 10.25f); EXPECT_EQ(c.y, -3.5f); EXPECT_EQ(c.width, 186.4f); EXPECT_EQ(c.height, 1);
         }},
        {"non-finite posable box", with([](RawObject& o) { o.kind = 1, o.x = kNaN, o.y = kInf, o.width = kNaN, o.height = -kInf; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.x, 0); EXPECT_EQ(c.y, 0); EXPECT_EQ(c.width, 1); EXPECT_EQ(c.height, 1); }},
        {"non-finite placement", with([](RawObject& o) { o.x = kNaN, o.y = kInf, o.width = kNaN, o.height = -kInf; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.x, 0); EXPECT_EQ(c.y, 0); EXPECT_EQ(c.width, 1); EXPECT_EQ(c.height, 1); }},
        {"non-finite rotation and opacity", with([](RawObject& o) { o.rotation = kNaN, o.opacity = kInf; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.rotation, 0); EXPECT_EQ(c.opacity, 1); }},
        {"rotation and opacity as stored", with([](RawObject& o) { o.rotation = 725, o.opacity = 3; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.rotation, 725); EXPECT_EQ(c.opacity, 3); }},
        {"non-finite warp corner", with([](RawObject& o) { o.warp[2] = kNaN, o.warp[7] = 0.5f; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.warp.x1, 1); EXPECT_EQ(c.warp.y3, 0.5f); }},
        {"blend 45 kept", with([](RawObject& o) { o.blend = 45; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.blendMode, 45); }},
        {"blend 46 normal", with([](RawObject& o) { o.blend = 46; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.blendMode, 0); }},
        {"blend 200 normal", with([](RawObject& o) { o.blend = 200; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.blendMode, 0); }},
        {"clip 1", with([](RawObject& o) { o.clip = 1; }),
         [](const CanvasObject& c) { EXPECT_TRUE(c.clipToLayerBelow); }},
        {"clip 2 is not clipped", with([](RawObject& o) { o.clip = 2; }),
         [](const CanvasObject& c) { EXPECT_FALSE(c.clipToLayerBelow); }},
        {"kind 3 is a bitmap", with([](RawObject& o) { o.kind = 3; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.kind, kObjectBitmap); }},
        {"light cone values in file order",
         with([](RawObject& o) { o.kind = 2, o.light = {150, 0.1f, 0.2f, 30, 0.9f, 0.4f, 2, 0, 0.3f, 0.4f}; }),
         [](const CanvasObject& c) {
             // Mapping traced from the stored list: slot 0 is height, 1 and 2 are the target, 3 is
             // the cone angle, 6 is falloff, 7 is the tint, and 8 and 9 are the light position.
             // Slots 4 and 5 are not checked.
             EXPECT_EQ(c.kind, kObjectLightCone);
             EXPECT_EQ(c.lightCone.height, 150); EXPECT_EQ(c.lightCone.targetX, 0.1f);
             EXPECT_EQ(c.lightCone.targetY, 0.2f); EXPECT_EQ(c.lightCone.coneAngle, 30);
             // The 0 at slot 7 of the list is never stored; Write puts 0xFF00FF00 there.
             EXPECT_EQ(c.lightCone.falloff, 2); EXPECT_EQ(c.lightCone.tint, 0xFF00FF00u);
             EXPECT_EQ(c.lightCone.lightX, 0.3f); EXPECT_EQ(c.lightCone.lightY, 0.4f);
         }},
        {"non-finite light values default",
         with([](RawObject& o) { o.kind = 2, o.light = {kNaN, 0, 0, kInf, 1, 0.5f, 1, 0, 0, 0}; }),
         [](const CanvasObject& c) { EXPECT_EQ(c.lightCone.height, 200); EXPECT_EQ(c.lightCone.coneAngle, 25); }},
        {"mask kept", with([](RawObject& o) { o.hasMask = 1, o.maskWidth = 4, o.maskHeight = 2, o.maskCount = 8; }),
         [](const CanvasObject& c) {
             // 4 × 2 = 8 bytes matches the stored count, so the mask is kept.
             EXPECT_TRUE(c.maskEnabled); EXPECT_EQ(c.maskWidth, 4); EXPECT_EQ(c.maskPixels.size(), 8u);
         }},
        {"mask 4x4 with 15 bytes dropped",
         with([](RawObject& o) { o.hasMask = 1, o.maskWidth = 4, o.maskHeight = 4, o.maskCount = 15; }),
         [](const CanvasObject& c) {
             // A 4 × 4 mask needs 16 bytes. With 15 stored, the mask is dropped and its sides read
             // as 0.
             EXPECT_FALSE(c.maskEnabled); EXPECT_EQ(c.maskWidth, 0); EXPECT_TRUE(c.maskPixels.empty());
         }},
        {"mask flag off drops bytes",
         with([](RawObject& o) { o.hasMask = 0, o.maskWidth = 2, o.maskHeight = 1, o.maskCount = 2; }),
         [](const CanvasObject& c) { EXPECT_FALSE(c.maskEnabled); EXPECT_TRUE(c.maskPixels.empty()); }},
        {"mask size whose 32-bit product wraps",
         with([](RawObject& o) { o.hasMask = 1, o.maskWidth = 65536, o.maskHeight = 65536, o.maskCount = 0; }),
         [](const CanvasObject& c) { EXPECT_FALSE(c.maskEnabled); EXPECT_EQ(c.maskHeight, 0); }},
        {"mask side above the bitmap cap",
         with([](RawObject& o) { o.hasMask = 1, o.maskWidth = 40000, o.maskHeight = 1, o.maskCount = 40000; }),
         [](const CanvasObject& c) { EXPECT_FALSE(c.maskEnabled); }},
        {"negative mask sides", with([](RawObject& o) { o.hasMask = 1, o.maskWidth = -2, o.maskHeight = -2; o.maskCount = 4; }),
         [](const CanvasObject& c) { EXPECT_FALSE(c.maskEnabled); }},
    };
    // SCOPED_TRACE tags any failure with the case name, because every case runs in this one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(LoadOne(c.raw));
    }
}

// Each case is the one-object base file with one header field changed. The expected sides trace as
// follows: 0.4 and -20 become 1, NaN becomes 1, and 1e9 and infinity are capped at 32767.
TEST(ProjectFile, SceneRulesOnLoad) {
    struct Case {
        const char* what;
        RawFile file;
        float width, height;
        const char* active;
        std::vector<std::string> selected;
    };
    RawFile base;
    base.objects = {RawObject{}};
    auto with = [&](auto mutate) {
        RawFile f = base;
        mutate(f);
        return f;
    };
    // With no layers the loaded scene is 1024 by 1024. The stored active id is kept only when it
    // is "layer_1"; otherwise the active layer is "backdrop". An active id that names no layer
    // falls back to the only layer.
    const Case cases[] = {
        {"as stored", base, 640, 480, "layer_1", {}},
        {"width 0.4", with([](RawFile& f) { f.width = 0.4f; }), 1, 480, "layer_1", {}},
        {"negative width", with([](RawFile& f) { f.width = -20; }), 1, 480, "layer_1", {}},
        {"NaN height", with([](RawFile& f) { f.height = kNaN; }), 640, 1, "layer_1", {}},
        {"huge sides capped", with([](RawFile& f) { f.width = 1e9f, f.height = kInf; }), 32767, 32767, "layer_1", {}},
        {"no layers: default scene", with([](RawFile& f) { f.noLayers = true, f.active = "nothing"; }), 1024, 1024,
         "backdrop", {}},
        {"no layers, active layer_1", with([](RawFile& f) { f.noLayers = true; }), 1024, 1024, "layer_1", {}},
        {"unknown active layer", with([](RawFile& f) { f.active = "layer_9"; }), 640, 480, "layer_1", {}},
        {"primary names an object", with([](RawFile& f) { f.primary = "object_1"; }), 640, 480, "layer_1",
         {"object_1"}},
        {"primary names nothing", with([](RawFile& f) { f.primary = "object_5"; }), 640, 480, "layer_1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasDocument scene;
        // Stale selection state is set before the read, so the expectations prove the reader
        // replaces it rather than leaving it in place.
        scene.selectedIds = {"stale"};
        scene.selectedMaskObjectId = "stale";
        ASSERT_TRUE(ReadProjectBytes(c.file.Bytes(), scene));
        EXPECT_EQ(scene.width, c.width);
        EXPECT_EQ(scene.height, c.height);
        EXPECT_EQ(scene.activeLayerId, c.active);
        EXPECT_EQ(scene.selectedIds, c.selected);
        // The primary selection is the first selected id, or empty when nothing is selected.
        EXPECT_EQ(scene.primarySelectedId, c.selected.empty() ? "" : c.selected[0]);
        EXPECT_TRUE(scene.selectedMaskObjectId.empty());
    }
}

// A u32 record count followed by the records, concatenated as given.
std::vector<uint8_t> StackBytes(const std::vector<std::vector<uint8_t>>& records) {
    ArchiveWriter ar;
    ar.WriteU32(uint32_t(records.size()));
    for (const auto& r : records) ar.WriteBytes(r.data(), r.size());
    return ar.TakeBytes();
}

// A record header is a type byte, an enabled flag of true and a declared payload length, followed
// by the payload. The length is passed separately, so it can disagree with what payload writes.
std::vector<uint8_t> FilterRecord(uint8_t type, uint32_t length, const std::function<void(ArchiveWriter&)>& payload) {
    ArchiveWriter ar;
    ar.WriteU8(type);
    ar.WriteFlag(true);
    ar.WriteU32(length);
    payload(ar);
    return ar.TakeBytes();
}

// The bytes that WriteEffectInstance produces for one instance, used to check record sizes and
// header bytes.
std::vector<uint8_t> Written(const EffectInstance& e) {
    ArchiveWriter ar;
    WriteEffectInstance(ar, e);
    return ar.TakeBytes();
}

// Four fixed floats, a profile byte and a point count make 21 bytes, and each point adds 8. The
// count is passed apart from points, so it can overstate them.
void WriteBevel(ArchiveWriter& ar, uint8_t profile, const std::vector<CurvePoint>& points, uint32_t count) {
    for (float v : {8.0f, 8.0f, 1.0f, 135.0f}) ar.WriteF32(v);
    ar.WriteU8(profile);
    ar.WriteU32(count);
    for (const CurvePoint& p : points) ar.WriteF32(p.x), ar.WriteF32(p.y);
}

TEST(EffectPayload, StoredCurvesAreHeldToWhatTheCurveEditorAllows) {
    struct Case {
        std::vector<CurvePoint> stored, read;
    };
    // Expected results follow these rules: points with a non-finite x or y are dropped, the rest
    // are sorted by x, y is clamped to [0, 1], and the first and last x become 0 and 1. Tracing
    // the first case: (0.2, -0.3) becomes (0, 0), (0.4, 0.6) is kept, and (0.7, 1.5) becomes (1,
    // 1). In the third case the infinite x is dropped, and 0.9 becomes the last end at 1.
    const Case cases[] = {
        // Unsorted, y out of range, points with a non-finite x or y dropped.
        {{{0.7f, 1.5f}, {kNaN, 0.2f}, {0.2f, -0.3f}, {0.5f, kInf}, {0.4f, 0.6f}}, {{0, 0}, {0.4f, 0.6f}, {1, 1}}},
        {{{0.1f, 0.2f}, {0.6f, -kNaN}, {0.8f, 0.9f}}, {{0, 0.2f}, {1, 0.9f}}},
        // x beyond the ends is held to them.
        {{{0.9f, 0.4f}, {-2, 0.3f}, {kInf, 0.1f}}, {{0, 0.3f}, {1, 0.4f}}},
        // One usable point is no curve.
        {{{kNaN, 0.5f}, {0.4f, 0.5f}}, DefaultBevelCurve()},
    };
    for (const Case& c : cases) {
        const uint32_t n = uint32_t(c.stored.size());
        // The declared length is 21 + 8n, the exact size of what WriteBevel writes for n points.
        const auto bytes = StackBytes(
            {FilterRecord(kEffectInnerBevel, 21 + 8 * n, [&](ArchiveWriter& ar) { WriteBevel(ar, 4, c.stored, n); })});
        ArchiveReader ar(bytes);
        const auto stack = ReadEffectStack(ar);
        ASSERT_EQ(stack.size(), 1u);
        EXPECT_EQ(stack[0].params.Get<InnerBevelParams>()->points, c.read);
    }
}

TEST(EffectPayload, WrittenLengths) {
    EffectInstance emptyShadow;
    emptyShadow.type = kEffectDropShadow;
    const auto shadow = Written(emptyShadow);
    // A default drop shadow has a 6-byte header and a 20-byte payload. Byte 2 is the low byte of
    // the length.
    ASSERT_EQ(shadow.size(), 26u);
    EXPECT_EQ(shadow[2], 20);
    // Invert carries no payload, so its record is just the header: type 15, flag 1 and a zero
    // length.
    EXPECT_EQ(Written(MakeEffectInstance(kEffectInvert)), (std::vector<uint8_t>{15, 1, 0, 0, 0, 0}));
    EffectInstance unknown;
    unknown.type = 25;
    // An unknown type is written as a header with no payload.
    EXPECT_EQ(Written(unknown).size(), 6u);

    EffectInstance outer = MakeEffectInstance(kEffectOuterBevel);
    outer.params.Get<OuterBevelParams>()->points.resize(5);
    // An outer bevel payload is 26 + 8n bytes, the inner layout plus a flag byte and a colour
    // word, so 5 points give 26 + 40 = 66.
    EXPECT_EQ(Written(outer)[2], 66);
    EXPECT_EQ(Written(outer).size(), 6u + 66u);
    for (uint8_t t : {kEffectInnerBevel, kEffectOuterBevel, kEffectEmboss}) {
        EffectInstance e;
        e.type = t;  // empty record: the default curve's length
        // 37 is 21 + 8 × 2 and 42 is 26 + 8 × 2, the sizes of a two-point curve in the inner and
        // outer layouts.
        EXPECT_EQ(Written(e)[2], t == kEffectOuterBevel ? 42 : 37);
        EXPECT_EQ(Written(e).size(), 6u + Written(e)[2]);
    }
    // For every known type, the declared length must equal the bytes that follow the 6-byte
    // header.
    for (int t = 0; t < kEffectTypeCount; ++t) {
        const auto bytes = Written(MakeEffectInstance(uint8_t(t)));
        uint32_t length;
        std::memcpy(&length, bytes.data() + 2, 4);
        EXPECT_EQ(bytes.size(), 6u + length) << t;
    }
}

TEST(EffectPayload, ReaderRules) {
    // 81 bytes is a channel selector byte plus four channels of 20 bytes each. The selector 9
    // reads back as 0, and the NaN gamma in the third channel reads back as 1.
    const auto levels = FilterRecord(kEffectLevels, 81, [](ArchiveWriter& ar) {
        ar.WriteU8(9);
        for (int i = 0; i < 4; ++i) WriteLevelsChannel(ar, LevelsChannel{1, 200, i == 2 ? kNaN : 2.0f, 3, 250});
    });
    // 37 bytes is five floats, an i32, a byte, two u32 values and a float. No stored field is 0,
    // yet falloff reads as 0, so an out-of-range stored value is replaced.
    const auto newton = FilterRecord(kEffectNewtonianShadow, 37, [](ArchiveWriter& ar) {
        for (int i = 0; i < 5; ++i) ar.WriteF32(1);
        ar.WriteI32(5);
        ar.WriteU8(3);
        ar.WriteU32(1), ar.WriteU32(2), ar.WriteF32(0.5f);
    });
    const auto innerOnePoint =
        FilterRecord(kEffectInnerBevel, 29, [](ArchiveWriter& ar) { WriteBevel(ar, 4, {{0.3f, 0.3f}}, 1); });
    // The profile 5 reads back as 0 while 4 is kept; the first and last x are moved to 0 and 1.
    const auto innerThree = FilterRecord(kEffectInnerBevel, 45, [](ArchiveWriter& ar) {
        WriteBevel(ar, 5, {{0.2f, 0.1f}, {0.5f, 0.6f}, {0.9f, 0.8f}}, 3);
    });
    // 300 points: 256 kept and the rest skipped, so the colour after them is read right.
    std::vector<CurvePoint> many(300, CurvePoint{0.5f, 0.5f});
    // The declared length covers all 300 points, so the reader has to skip the 44 points past 256
    // before it reads the flag and the colour.
    const auto outerMany = FilterRecord(kEffectOuterBevel, 26 + 8 * 300, [&](ArchiveWriter& ar) {
        WriteBevel(ar, 4, many, 300);
        ar.WriteU8(0);
        ar.WriteU32(0xFF445566);
    });
    // Type 25 has no parameters: its 12 payload bytes are skipped, and the record writes back as 6
    // bytes.
    const auto unknown = FilterRecord(25, 12, [](ArchiveWriter& ar) { ar.WriteBytes("twelve bytes", 12); });
    // 9 declared bytes hold a 4-byte radius and 5 surplus bytes. The surplus is skipped, so the
    // next record starts where it should.
    const auto surplus = FilterRecord(kEffectBlur, 9, [](ArchiveWriter& ar) {
        ar.WriteF32(0.25f);
        ar.WriteBytes("extra", 5);
    });
    const auto emptyPayload = FilterRecord(kEffectGlow, 0, [](ArchiveWriter&) {});
    // 13 bytes is three floats and a byte. The NaN hue and the infinite lightness read as 0, and
    // colorize 7 reads as 1.
    const auto nanHue = FilterRecord(kEffectHueSaturation, 13, [](ArchiveWriter& ar) {
        ar.WriteF32(kNaN), ar.WriteF32(0.5f), ar.WriteF32(kInf), ar.WriteU8(7);
    });

    const auto bytes = StackBytes({levels, newton, innerOnePoint, innerThree, outerMany, unknown, surplus,
                                   emptyPayload, nanHue});
    ArchiveReader ar(bytes);
    const auto stack = ReadEffectStack(ar);
    // Every declared length was used exactly, including the skipped surplus and the unread points,
    // so nothing is left over.
    EXPECT_TRUE(ar.AtEnd());
    ASSERT_EQ(stack.size(), 9u);

    const auto* l = stack[0].params.Get<LevelsParams>();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->channel, 0);
    EXPECT_EQ(l->red.inputHigh, 200);
    EXPECT_EQ(l->green.gamma, 1.0f);  // non-finite: default
    EXPECT_EQ(l->blue.outputHigh, 250);
    EXPECT_EQ(stack[1].params.Get<NewtonianShadowParams>()->falloff, 0);
    EXPECT_EQ(stack[1].params.Get<NewtonianShadowParams>()->opacity, 0.5f);
    const auto* one = stack[2].params.Get<InnerBevelParams>();
    EXPECT_EQ(one->profile, 4);
    EXPECT_EQ(one->points, DefaultBevelCurve());
    const auto* three = stack[3].params.Get<InnerBevelParams>();
    EXPECT_EQ(three->profile, 0);
    EXPECT_EQ(three->points, (std::vector<CurvePoint>{{0, 0.1f}, {0.5f, 0.6f}, {1, 0.8f}}));
    const auto* outer = stack[4].params.Get<OuterBevelParams>();
    EXPECT_EQ(outer->points.size(), 256u);
    EXPECT_EQ(outer->points.back(), (CurvePoint{1, 0.5f}));
    EXPECT_FALSE(outer->useObjectColor);
    EXPECT_EQ(outer->color, 0xFF445566u);
    EXPECT_EQ(stack[5].type, 25);
    EXPECT_EQ(stack[5].params.Alternative(), 0);
    EXPECT_EQ(Written(stack[5]).size(), 6u);
    EXPECT_EQ(stack[6].params.Get<BlurParams>()->radius, 0.25f);
    EXPECT_EQ(stack[7].type, kEffectGlow);
    EXPECT_EQ(stack[7].params.Alternative(), 0);
    const auto* hs = stack[8].params.Get<HueSaturationParams>();
    EXPECT_EQ(hs->hue, 0); EXPECT_EQ(hs->saturation, 0.5f); EXPECT_EQ(hs->lightness, 0); EXPECT_EQ(hs->colorize, 1);
}

TEST(EffectPayload, PayloadsThatDoNotFitAreErrors) {
    // Each stack below declares more data than it holds, or holds too little for its type, so
    // reading it must throw rather than return a partial stack.
    const std::vector<std::vector<uint8_t>> broken = {
        // Drop Shadow payload that stops after one field.
        StackBytes({FilterRecord(kEffectDropShadow, 4, [](ArchiveWriter& ar) { ar.WriteF32(1); }),
                    FilterRecord(kEffectInvert, 0, [](ArchiveWriter&) {})}),
        // Length beyond the data.
        StackBytes({FilterRecord(kEffectBlur, 1000, [](ArchiveWriter& ar) { ar.WriteF32(1); })}),
        // A curve count larger than the payload.
        StackBytes({FilterRecord(kEffectEmboss, 21, [](ArchiveWriter& ar) { WriteBevel(ar, 0, {}, 0x10000000); })}),
        // A stack count larger than the data.
        {0xFF, 0xFF, 0xFF, 0xFF, 15, 1, 0, 0, 0, 0},
    };
    for (const auto& b : broken) {
        ArchiveReader ar(b);
        // ArchiveError is the only exception type accepted here.
        EXPECT_THROW(ReadEffectStack(ar), ArchiveError);
    }
}

TEST(ProjectFile, BoneAndPoseRecords) {
    ArchiveWriter w;
    Bone root;
    root.id = "bone_1";
    WriteBone(w, root);
    // A bone without a parent writes no parent fields, so the record size is fixed.
    EXPECT_EQ(w.Size(), 20u + 1 + 16 + 1 + 20 + 8 + 4 + 1 + 16);  // no parent fields
    ArchiveReader r(w.Bytes());
    const Bone back = ReadBone(r);
    EXPECT_TRUE(back.parentId.empty());
    // The parent end reads as 1 when there is no parent.
    EXPECT_EQ(back.parentEnd, 1);

    Bone odd = root;
    odd.hasParent = true;
    odd.parentId = "bone_0";
    odd.parentEnd = 7;
    odd.roundHeadCap = -1;
    odd.roundTailCap = 0;
    ArchiveWriter w2;
    WriteBone(w2, odd);
    ArchiveReader r2(w2.Bytes());
    const Bone b2 = ReadBone(r2);
    // A stored parent end of 7 reads as 1, and a head cap of -1 reads as 1, while a cap of 0 stays
    // 0.
    EXPECT_EQ(b2.parentEnd, 1);
    EXPECT_EQ(b2.roundHeadCap, 1);
    EXPECT_EQ(b2.roundTailCap, 0);

    ArchiveWriter w3;
    WriteJointLink(w3, JointLink{"lj_1", "", {{"a", "b", 2}, {"c", "d", 0}}});
    ArchiveReader r3(w3.Bytes());
    const JointLink link = ReadJointLink(r3);
    // A stored end of 2 reads as 1; an end of 0 stays 0.
    EXPECT_EQ(link.ends[0].end, 1);
    EXPECT_EQ(link.ends[1].end, 0);

    PosablePart part;
    part.x = 2.5f;
    part.width = 0.2f;
    part.height = kNaN;
    ArchiveWriter w4;
    WritePosablePart(w4, part);
    ArchiveReader r4(w4.Bytes());
    const PosablePart p = ReadPosablePart(r4);
    // Placement rounds half away from zero, so 2.5 becomes 3. A width of 0.2 and a NaN height both
    // become 1.
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.width, 1);
    EXPECT_EQ(p.height, 1);

    ArchiveWriter w5;
    WritePartPoses(w5, {});
    // An empty pose list is only its u32 count of zero.
    EXPECT_EQ(w5.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
    ArchiveWriter w6;
    WritePartPoses(w6, {PartPose{"o", -0.5f, 1.5f, 0.4f, 9.6f, 1, 1, 0, 0, 0, 0}});
    ArchiveReader r6(w6.Bytes());
    const auto poses = ReadPartPoses(r6);
    // Pose placement also rounds: -0.5 becomes -1, 1.5 becomes 2, 0.4 becomes 1 and 9.6 becomes
    // 10.
    EXPECT_EQ(poses[0].x, -1);
    EXPECT_EQ(poses[0].y, 2);
    EXPECT_EQ(poses[0].width, 1);
    EXPECT_EQ(poses[0].height, 10);
}

// A stored float that is not finite reads as its field's default: a bone's
// is the member's initializer, a pose's is not always (its opacity opens as
// 1, its sizes as 1, though a new PartPose holds 0).
TEST(ProjectFile, NonFiniteBoneAndPoseFieldsReadAsTheirDefaults) {
    Bone bone;
    bone.headX = kNaN, bone.tailY = kInf, bone.width = kInf, bone.headCapLength = -kInf;
    bone.feather = kNaN, bone.tailCapWidth = kNaN, bone.tailOffset = -kInf;
    ArchiveWriter w;
    WriteBone(w, bone);
    ArchiveReader r(w.Bytes());
    const Bone b = ReadBone(r);
    const Bone d;
    // Non-finite values do not change how many bytes a record takes; the reader ends exactly at
    // the end of the data.
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(b.headX, d.headX);
    EXPECT_EQ(b.tailY, d.tailY);
    EXPECT_EQ(b.width, d.width);
    EXPECT_EQ(b.headCapLength, d.headCapLength);
    EXPECT_EQ(b.feather, d.feather);
    EXPECT_EQ(b.tailCapWidth, d.tailCapWidth);
    EXPECT_EQ(b.tailOffset, d.tailOffset);

    ArchiveWriter w2;
    WritePartPoses(w2, {PartPose{"o", kNaN, kInf, kNaN, -kInf, kNaN, kInf, kNaN, kNaN, kInf, -kInf}});
    ArchiveReader r2(w2.Bytes());
    const PartPose p = ReadPartPoses(r2).at(0);
    EXPECT_TRUE(r2.AtEnd());
    // The order is x, y, width, height, rotation, opacity, head x and y, then tail x and y,
    // matching read below.
    const float expected[] = {0, 0, 1, 1, 0, 1, 0, 0, 0, 0};
    const float read[] = {p.x, p.y, p.width, p.height, p.rotation, p.opacity, p.headX, p.headY, p.tailX, p.tailY};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(read[i], expected[i]) << "field " << i;
}

// Parent cycles and duplicate ids in stored bones are repaired so that no
// later walk over them can loop; sound lists of parts are kept as stored.
TEST(ProjectFile, StoredBoneCyclesAreBroken) {
    CanvasDocument scene = TestScene();
    CanvasObject& o = scene.layers[1].objects[0];
    // Bones a and b name each other as parent. The part's list adds a second bone with id "y" as
    // well as the x and y cycle.
    o.bones = {TestBone("a", "b", 0, 0, 1, 1), TestBone("b", "a", 0, 0, 1, 1)};
    PosablePart& part = o.posableScene.parts[0];
    part.bones = {TestBone("x", "y", 0, 0, 1, 1), TestBone("y", "x", 0.5f, 0.5f, 1, 1),
                  TestBone("y", "", 0, 0, 1, 1)};
    CanvasDocument loaded;
    ASSERT_TRUE(ReadProjectBytes(WriteProjectBytes(scene), loaded));
    // Follows the parent chain from each bone. A chain longer than the list must revisit some
    // bone, so that means a cycle; a parent id that matches no bone ends the walk.
    auto acyclic = [](const std::vector<Bone>& bones) {
        for (const Bone& b : bones) {
            const Bone* cur = &b;
            for (size_t steps = 0; cur && cur->hasParent; ++steps) {
                if (steps > bones.size()) return false;
                const Bone* next = nullptr;
                for (const Bone& c : bones)
                    if (c.id == cur->parentId) next = &c;
                cur = next;
            }
        }
        return true;
    };
    const CanvasObject& lo = *loaded.FindObject("object_1");
    EXPECT_TRUE(acyclic(lo.bones));
    const auto& pb = lo.posableScene.parts[0].bones;
    EXPECT_TRUE(acyclic(pb));
    // Duplicate ids must come back distinct, so that a parent id names at most one bone.
    EXPECT_NE(pb[1].id, pb[2].id);
    EXPECT_EQ(lo.posableScene.parts[1].bones[1].headX, 0.3f);  // the sound part is untouched
}

}  // namespace

namespace {

// The stored fixture was written by an earlier build: reading and writing it
// again gives the same bytes, so the format has not drifted.
TEST(ProjectFile, StoredFixtureStillRoundTrips) {
    std::vector<uint8_t> stored;
    // TEST_FIXTURES_DIR is expected to be defined by the build as the fixtures folder.
    ASSERT_TRUE(ReadWholeFile(std::string(TEST_FIXTURES_DIR) + "/qvk/full_scene.qvk", stored));
    CanvasDocument scene;
    ASSERT_TRUE(ReadProjectBytes(stored, scene));
    EXPECT_EQ(WriteProjectBytes(scene), stored);
    // TestScene must also write exactly these bytes, so changing the scene helper or the writer
    // breaks this check.
    EXPECT_EQ(WriteProjectBytes(TestScene()), stored);
}

TEST(ProjectInfo, JsonSummary) {
    CanvasDocument scene = TestScene();
    // Each piece is looked up as a substring. The output must therefore keep exact key order,
    // spacing and number formatting: 0.3f prints as 0.300000012, and the height keeps its
    // fractional part.
    const std::string json = ProjectInfoJson(scene);
    for (const char* piece : {
             "\"canvas\": {\"width\": 800, \"height\": 600.5, \"colour\": \"0x80123456\"}",
             "{\"id\": \"backdrop\", \"name\": \"Backdrop\", \"order\": 0, \"visible\": true, \"locked\": true, "
             "\"active\": false, \"objects\": [",
             "{\"id\": \"layer_2\", \"name\": \"\xE5\xB1\x82\", \"order\": 7, \"visible\": false, \"locked\": false, "
             "\"active\": true, \"objects\": []}",
             "{\"id\": \"object_1\", \"name\": \"Bitmap \xE2\x80\x94 \\ud800\", \"kind\": 0, \"x\": -10, \"y\": 20, "
             "\"width\": 300, \"height\": 200, \"rotation\": 12.5, \"opacity\": 0.5, \"blendMode\": 45, "
             "\"clipToLayerBelow\": true, \"maskEnabled\": true, \"imageParts\": 2, \"imagePixels\": [[",
             "]], \"bones\": 2, \"filters\": [[0, true], [1, true]",
             "[17, false], [25, false]], \"posableParts\": [{\"id\": \"object_7\"",
             "\"bones\": [{\"id\": \"bone_1\", \"name\": \"Bone bone_1\", \"parent\": null, \"head\": [0, 0], "
             "\"tail\": [1, 1]}, {\"id\": \"bone_2\", \"name\": \"Bone bone_2\", \"parent\": \"bone_1\", "
             "\"head\": [0.300000012, 0.300000012], \"tail\": [0.600000024, 0.600000024]}]}, {\"id\": \"object_8\"",
             "\"jointLinks\": 1, \"hasPose\": true, \"poses\": [{\"part\": \"object_7\", \"x\": 1, \"y\": 2, "
             "\"width\": 3, \"height\": 4, \"rotation\": 5, \"opacity\": 0.5, \"head\": [0.100000001, "
             "0.200000003], \"tail\": [0.300000012, 0.400000006]}]}",
             "\"kind\": 2",
         }) {
        // A failure prints both the missing piece and the whole JSON, so the difference is easy to
        // find.
        EXPECT_NE(json.find(piece), std::string::npos) << piece << "\n" << json;
    }
    // Objects are listed from the top: object_1 (z 1) before object_3.
    EXPECT_LT(json.find("object_1"), json.find("object_3"));
}

}  // namespace
