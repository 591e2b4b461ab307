/*
 * Tests the step that turns a source scene into a runtime scene: each bone of each visible object
 * becomes its own part, cut to the opaque pixels of its region, and the links that join bone ends
 * are merged into numbered runtime links. Each test builds a source with SceneOf, runs
 * BuildRuntimeDocument, and then checks the parts it finds in the runtime document and the link
 * list it gets back. The helpers below flatten the runtime layers and print link ends so that a
 * whole link can be compared as one string.
 */
#include "posable/RuntimeScene.h"

#include "PosableFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace posable_test;

namespace {

// Walks the layers in order and collects pointers into their object vectors, so the pointers hold
// only while the scene is not changed.
std::vector<CanvasObject*> Objects(CanvasDocument& scene) {
    std::vector<CanvasObject*> out;
    for (Layer& l : scene.layers)
        for (CanvasObject& o : l.objects) out.push_back(&o);
    return out;
}

// Each end prints as object:bone:end followed by a space, in the link's own order, so tests can
// check both the membership and the order of a merged link.
std::string Ends(const JointLink& l) {
    std::string s;
    for (const JointLinkEnd& e : l.ends) s += e.objectId + ":" + e.boneId + ":" + std::to_string(e.end) + " ";
    return s;
}

// A 20 x 10 picture opaque only in columns 5 to 14.
CanvasObject Striped(const std::string& id, float x, float y) {
    // Columns 5 to 14 give ten opaque columns across all ten rows, so the trimmed cut is 10 x 10
    // and starts 5 px in.
    return PictureObject(id, x, y, 20, 10, [](int col, int) { return col >= 5 && col < 15 ? 0xFF336699u : 0u; });
}

}  // namespace

TEST(RuntimeScene, Keys) {
    EXPECT_EQ(RuntimePartId("object_1", "bone_2"), "object_1__bone_2");
    // A source id is the text before the first "__"; an id without "__" comes back whole.
    EXPECT_EQ(RuntimePartSourceId("object_1__bone_2__x"), "object_1");
    EXPECT_EQ(RuntimePartSourceId("plain"), "plain");
    EXPECT_EQ(MakeJointKey({"o", "b", 1}), "o|b|1");
}

TEST(RuntimeScene, WholeImageBoneIsTrimmedToItsPixels) {
    CanvasDocument source, runtime;
    CanvasObject o = Striped("obj", 100, 50);
    o.bones.push_back(MakeBone("bone_1", 0.1f, 0.5f, 0.9f, 0.5f));
    SceneOf(source, {o});
    std::vector<JointLink> links;
    BuildRuntimeDocument(source, {}, runtime, links);
    auto objects = Objects(runtime);
    ASSERT_EQ(objects.size(), 1u);
    const CanvasObject& part = *objects[0];
    EXPECT_EQ(part.id, "obj__bone_1");
    EXPECT_EQ(part.name, "obj / bone_1");
    EXPECT_EQ(part.x, 105);
    EXPECT_EQ(part.y, 50);
    EXPECT_EQ(part.width, 10);
    EXPECT_EQ(part.height, 10);
    ASSERT_EQ(part.parts.size(), 1u);
    EXPECT_EQ(part.parts[0].id, "runtime_layer_0");
    EXPECT_FALSE(part.parts[0].encoded.empty());
    ASSERT_EQ(part.bones.size(), 1u);
    // The head, 2 px into the picture, is 3 px before the cut.
    EXPECT_FLOAT_EQ(part.bones[0].headX, -0.3f);
    // The tail sits at 0.9 x 20 = 18 px, which is 13 px past the cut's start at 5; 13 / 10 = 1.3.
    EXPECT_FLOAT_EQ(part.bones[0].tailX, 1.3f);
    EXPECT_TRUE(links.empty());
    // The reset's backdrop layer stays, empty.
    ASSERT_NE(runtime.FindLayer("backdrop"), nullptr);
    EXPECT_TRUE(runtime.FindLayer("backdrop")->objects.empty());
}

// In the second case the pixel has zero alpha but non-zero colour bits, so the picture differs
// from its cut and cannot be shared.
TEST(RuntimeScene, WholeImageBoneSharesThePictureOnlyWhenItIsTheCut) {
    // An opaque picture is its whole-image part as it is, shared; a picture
    // with colour under a clear pixel inside the part is cut, that pixel all zero.
    const struct {
        uint32_t clearPixel;
        bool shared;
    } cases[] = {{0xFF336699u, true}, {0x00FF0000u, false}};
    for (const auto& c : cases) {
        CanvasDocument source, runtime;
        CanvasObject o = PictureObject("obj", 0, 0, 20, 10,
                                       [&](int col, int row) { return col == 8 && row == 3 ? c.clearPixel : 0xFF336699u; });
        o.bones.push_back(MakeBone("bone_1", 0.1f, 0.5f, 0.9f, 0.5f));
        const BitmapPtr picture = o.parts[0].GetBitmap();
        ASSERT_TRUE(picture);
        SceneOf(source, {o});
        std::vector<JointLink> links;
        BuildRuntimeDocument(source, {}, runtime, links);
        auto objects = Objects(runtime);
        ASSERT_EQ(objects.size(), 1u);
        const BitmapPtr cut = objects[0]->parts[0].decoded;
        ASSERT_TRUE(cut);
        // This compares the pointers, not the pixels: a shared cut is the very bitmap the source
        // part decodes to.
        EXPECT_EQ(cut == picture, c.shared);
        ASSERT_EQ(cut->Width(), 20);
        ASSERT_EQ(cut->Height(), 10);
        EXPECT_EQ(cut->Row32(3)[8], c.shared ? 0xFF336699u : 0u);
        EXPECT_EQ(cut->Row32(0)[0], 0xFF336699u);
    }
}

TEST(RuntimeScene, TwoBonesCutTheirRegionsAndStackAboveTheirObject) {
    CanvasDocument source, runtime;
    CanvasObject below = SolidObject("below", 0, 0, 10, 10, 0xFF000000);
    CanvasObject boned = PictureObject("boned", 0, 0, 40, 20, [](int, int) { return 0xFFFFFFFFu; });
    boned.z = 1;
    Bone left = MakeBone("l", 0.1f, 0.5f, 0.4f, 0.5f), right = MakeBone("r", 0.6f, 0.5f, 0.9f, 0.5f);
    // With zero feather the two regions do not overlap, so the left cut ends near its tail at 0.4
    // x 40 = 16 and the right one starts near its head at 0.6 x 40 = 24.
    left.feather = right.feather = 0;
    boned.bones = {left, right};
    CanvasObject above = SolidObject("above", 0, 0, 10, 10, 0xFF000000);
    above.z = 2;
    SceneOf(source, {above, boned, below});
    std::vector<JointLink> links;
    BuildRuntimeDocument(source, {}, runtime, links);
    const CanvasObject* l = runtime.FindObject("boned__l");
    const CanvasObject* r = runtime.FindObject("boned__r");
    ASSERT_TRUE(l && r);
    // The bone parts take new z values, 1000 and 1001 here in bone order, while objects without
    // bones keep their own z.
    EXPECT_EQ(l->z, 1000);
    EXPECT_EQ(r->z, 1001);
    EXPECT_EQ(runtime.FindObject("above")->z, 2);
    // Each cut covers its own bone only: the left ends before the middle.
    EXPECT_LT(l->x + l->width, 21);
    EXPECT_GT(r->x, 19);
}

TEST(RuntimeScene, RotatedObjectPartsSitWhereTheirPixelsWere) {
    CanvasDocument source, runtime;
    CanvasObject o = Striped("obj", 100, 100);
    o.rotation = 90;
    o.bones.push_back(MakeBone("bone_1", 0.1f, 0.5f, 0.9f, 0.5f));
    SceneOf(source, {o});
    std::vector<JointLink> links;
    BuildRuntimeDocument(source, {}, runtime, links);
    const CanvasObject* part = runtime.FindObject("obj__bone_1");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->rotation, 90);
    // The cut's centre (10, 5) is the object's centre (110, 105): it stays there.
    EXPECT_FLOAT_EQ(part->x + part->width / 2, 110);
    EXPECT_FLOAT_EQ(part->y + part->height / 2, 105);
}

TEST(RuntimeScene, HiddenLayersAndObjectsContributeNothing) {
    CanvasDocument source, runtime;
    CanvasObject hidden = SolidObject("hidden", 0, 0, 4, 4, 0xFF000000);
    hidden.visible = false;
    SceneOf(source, {hidden});
    Layer& off = source.AddLayer();
    off.visible = false;
    off.objects.push_back(SolidObject("off", 0, 0, 4, 4, 0xFF000000));
    // Both ends of this link lie on hidden objects, so the link has nothing left to join and is
    // dropped.
    std::vector<JointLink> links{{"lj_1", "L", {{"hidden", "b", 0}, {"off", "b", 1}}}};
    std::vector<JointLink> out;
    BuildRuntimeDocument(source, links, runtime, out);
    EXPECT_TRUE(Objects(runtime).empty());
    EXPECT_TRUE(out.empty());
}

TEST(RuntimeScene, ChildBonesAndUserLinksMergeIntoRuntimeLinks) {
    CanvasDocument source, runtime;
    CanvasObject o = PictureObject("o", 0, 0, 100, 100, [](int, int) { return 0xFF808080u; });
    Bone parent = MakeBone("p", 0.5f, 0.1f, 0.5f, 0.5f);
    std::vector<Bone> bones{parent};
    for (const char* id : {"c1", "c2", "c3"}) {
        Bone c = MakeBone(id, 0.5f, 0.5f, 0.9f, 0.9f);
        c.hasParent = true;
        c.parentId = "p";
        // parentEnd 1 hangs these children on the parent's tail, while onHead below uses parentEnd
        // 0 and joins the head group instead.
        c.parentEnd = 1;
        bones.push_back(c);
    }
    Bone onHead = MakeBone("h", 0.5f, 0.1f, 0.1f, 0.1f);
    onHead.hasParent = true;
    onHead.parentId = "p";
    onHead.parentEnd = 0;
    bones.push_back(onHead);
    o.bones = bones;
    CanvasObject other = PictureObject("x", 200, 0, 50, 50, [](int, int) { return 0xFF808080u; });
    other.bones.push_back(MakeBone("b", 0.1f, 0.5f, 0.9f, 0.5f));
    SceneOf(source, {o, other});
    // A user link on the parent's tail joins the tail group.
    std::vector<JointLink> user{{"lj_1", "Link", {{"o", "p", 1}, {"x", "b", 0}}},
                                {"lj_2", "Gone", {{"x", "b", 1}, {"missing", "b", 0}}}};
    std::vector<JointLink> links;
    BuildRuntimeDocument(source, user, runtime, links);
    ASSERT_EQ(links.size(), 2u);
    // Keys "o|p|0" before "o|p|1": the head group first, then the tail group.
    EXPECT_EQ(links[0].id, "runtime_link_1");
    EXPECT_EQ(links[0].name, "Runtime Link 1");
    // The ends name the runtime parts (object__bone) rather than the source objects. The link to
    // "missing" keeps only one end, so it does not appear.
    EXPECT_EQ(Ends(links[0]), "o__p:p:0 o__h:h:0 ");
    EXPECT_EQ(links[1].id, "runtime_link_2");
    EXPECT_EQ(Ends(links[1]), "o__p:p:1 o__c1:c1:0 o__c2:c2:0 o__c3:c3:0 x__b:b:0 ");
}

TEST(RuntimeScene, BuildRuntimeLinksMergesSharedEndsWithoutGaps) {
    // Records "a" and "c" share q:b:0 and merge into one link that holds q only once. "lonely" has
    // one end and is dropped, so "d" is numbered 2 rather than 4.
    const std::vector<JointLink> records{
        {"a", "A", {{"p", "b", 1}, {"q", "b", 0}, {"q", "b", 0}}},
        {"lonely", "", {{"z", "b", 0}}},
        {"c", "C", {{"r", "b", 0}, {"q", "b", 0}}},
        {"d", "D", {{"s", "b", 1}, {"t", "b", 0}}},
    };
    const std::vector<JointLink> links = BuildRuntimeLinks(records);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(Ends(links[0]), "p:b:1 q:b:0 r:b:0 ");
    EXPECT_EQ(links[1].id, "runtime_link_2");
    EXPECT_EQ(Ends(links[1]), "s:b:1 t:b:0 ");
}

TEST(RuntimeScene, AlphaBounds) {
    BitmapPtr b = Bitmap::Create(6, 5);
    PixelRect none = AlphaBounds(*b);
    EXPECT_EQ(none.width, 0);
    // An alpha of 1 is enough for a pixel to count. With (1,3) and (4,2) the box spans x 1 to 4
    // and y 2 to 3, which gives width 4 and height 2.
    b->SetPixel(1, 3, 0x01000000);
    b->SetPixel(4, 2, 0xFF000000);
    const PixelRect r = AlphaBounds(*b);
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.y, 2);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 2);
}
