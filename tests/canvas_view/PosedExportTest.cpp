// Export as PNG of a posed posable object writes the very bytes that the
// project, saved and opened again, renders (what `qvk-tool render` writes):
// a pose places the object to fractions of a pixel, and the canvas view has
// drawn the object (its filters, its reduced copies) before the export.
#include "../document/DocumentFixture.h"
#include "../posable/PosableFixtures.h"

#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "document/ProjectFile.h"
#include "filters/EffectRegistry.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "posable/PosedPreview.h"
#include "posable/RuntimeScene.h"
#include "scene/BlendModes.h"
#include "scene/ObjectRender.h"
#include "scene/SceneRender.h"
#include "document/ImportExport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace posable_test;

namespace {

// The process id and name keep the export and the saved project apart from each other and from
// other processes.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("posed_export_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

// An arm of two chained bones over a gradient backdrop, made posable at 1.5
// times its size, its lower bone turned and moved by the canvas pose.
void PosedJob(DocumentEnv& env, uint8_t blendMode) {
    CQuillfenEditorDoc& doc = env.doc;
    doc.mainScene.width = 400;
    doc.mainScene.height = 300;
    Layer* layer = doc.mainScene.FindLayer("layer_1");
    ASSERT_NE(layer, nullptr);
    // The layer is emptied so the backdrop and the posable object are its only contents.
    layer->objects.clear();
    layer->objects.push_back(PictureObject("object_9", 0, 0, 400, 300, [](int x, int y) {
        return 0xFF000000u | uint32_t(x * 255 / 400) << 16 | uint32_t(y * 255 / 300) << 8 | 0x80u;
    }));

    PosablePart arm;
    arm.id = arm.name = "arm";
    arm.x = arm.y = 100;
    arm.width = 120;
    arm.height = 40;
    ImagePartRecord picture;
    picture.id = "image_1";
    // Rows whose doubled offset from the middle squares above 1200 are transparent (row 2: 35
    // squared is 1225, row 3: 33 squared is 1089), leaving rows 3 to 36; alpha rises from 120 at x
    // 0 to 239 at x 119, so every drawn pixel is translucent.
    picture.encoded = PngOf(120, 40, [](int x, int y) {
        const int dy = 2 * y - 39;
        if (dy * dy > 1200) return 0u;
        return uint32_t(std::min(255, 120 + x)) << 24 | uint32_t(200 - x) << 16 | uint32_t(60 + y * 3) << 8 |
               uint32_t((x * 7) & 0xFF);
    });
    picture.pixelWidth = picture.displayWidth = 120;
    picture.pixelHeight = picture.displayHeight = 40;
    arm.parts.push_back(picture);
    Bone upper = MakeBone("bone_1", 0.05f, 0.5f, 0.5f, 0.5f), lower = MakeBone("bone_2", 0.5f, 0.5f, 0.95f, 0.5f);
    upper.wholeImage = lower.wholeImage = false;
    // Parenting bone_2 to bone_1 chains the two bones.
    lower.hasParent = true;
    lower.parentId = "bone_1";
    arm.bones = {upper, lower};
    PosableScene scene;
    scene.width = scene.height = 3000;
    scene.parts.push_back(arm);

    CanvasObject o;
    o.id = "object_1";
    o.name = "Posable";
    o.x = 60;
    o.y = 70;
    o.z = 1;
    ASSERT_TRUE(ApplyPosableScene(o, scene, 1.5f, 1.5f));
    layer->objects.push_back(o);
    // Looked up again because o is a local copy; the object that counts is the one stored in the
    // layer.
    CanvasObject* object = doc.mainScene.FindObject("object_1");

    CanvasDocument unfolded, runtime;
    std::vector<JointLink> links, runtimeLinks;
    // Unfolds the object's posable scene into a document and joint links, builds the runtime
    // document from them, and renders it to get the rest rectangle that CommitPose needs.
    CanvasDocument::LoadFromScene(object->posableScene, unfolded, links);
    BuildRuntimeDocument(unfolded, links, runtime, runtimeLinks);
    PosePreviewImage image;
    SceneRect rest;
    ASSERT_TRUE(RenderPosedScene(runtime, image, rest));
    CanvasObject* turned = runtime.FindObject("arm__bone_2");
    ASSERT_NE(turned, nullptr);
    // Turning bone_2 by 33 degrees and moving it 7.3 down gives the pose that the assertion below
    // requires to land between pixels.
    turned->rotation = 33;
    turned->y += 7.3f;
    // The scale factors are the object's size over its first part's pixel size, so the pose is
    // mapped back at the same 1.5 scale.
    ASSERT_TRUE(CommitPose(doc, "object_1", CanvasDocument::BuildPartPoses(runtime),
                           object->width / object->parts[0].pixelWidth, object->height / object->parts[0].pixelHeight,
                           rest.x, rest.y));
    // Looked up again after the commit, which may have replaced the stored object.
    object = doc.mainScene.FindObject("object_1");
    ASSERT_NE(object->y, std::round(object->y));  // the pose placed it between pixels
    object->blendMode = blendMode;
    // Two filters keep their defaults; hue and saturation get values that visibly change the
    // picture.
    for (uint8_t type : {kEffectDropShadow, kEffectHueSaturation, kEffectGaussianBevel}) {
        EffectInstance e = MakeEffectInstance(type);
        if (auto* p = e.params.Get<HueSaturationParams>()) *p = {40, -0.3f, 0.1f, 0};
        object->effects.push_back(e);
    }
    object->BumpGeneration();
}

}  // namespace

TEST(PosedExport, ExportIsTheRenderOfTheSavedFile) {
    for (uint8_t blendMode : {uint8_t(kBlendMultiply), uint8_t(kBlendNormal)}) {
        SCOPED_TRACE(int(blendMode));
        DocumentEnv env;
        PosedJob(env, blendMode);
        CQuillfenEditorDoc& doc = env.doc;
        // What the canvas shows first.
        CanvasCompositeCache canvas;
        // The canvas draws the object, with its filters, before the export, so the export must
        // come out the same after that drawing.
        ASSERT_TRUE(canvas.Prepare(doc.mainScene, 0, MakeCanvasObjectPainter(doc.mainScene)));

        const std::string png = TempPath("export.png"), qvk = TempPath("saved.qvk");
        env.host.prompts.QueueSaveFile(png);
        ImportExportCommands(doc).OnFileExportPng();
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadWholeFile(png, bytes)) << ::testing::PrintToString(env.host.prompts.MessageTexts());
        BitmapPtr exported = DecodeImage(bytes);
        ASSERT_TRUE(exported);
        ASSERT_TRUE(doc.OnSaveDocument(qvk));

        // What qvk-tool render does with the file.
        CanvasDocument reopened;
        ASSERT_EQ(LoadProjectFile(qvk, reopened), ProjectLoadResult::kLoaded);
        EXPECT_EQ(UnshowableObjectsWarning(reopened, true), "");
        // Same size as the export, so the two can be compared row by row.
        BitmapPtr rendered = Bitmap::Create(exported->Width(), exported->Height());
        ASSERT_TRUE(RenderSceneImage(reopened, ComposeOutput{rendered->Data(), rendered->Width(),
                                                             rendered->Height(), rendered->Stride()}));
        int differ = 0;
        for (int y = 0; y < rendered->Height(); ++y)
            differ += std::memcmp(exported->Row(y), rendered->Row(y), size_t(rendered->Width()) * 4) != 0;
        EXPECT_EQ(differ, 0) << "rows that differ";

        // The box comes back where the pose placed it.
        const CanvasObject& shown = *doc.mainScene.FindObject("object_1");
        const CanvasObject& back = *reopened.FindObject("object_1");
        // Exact equality: saving and reopening must keep the fractional position the pose
        // produced.
        EXPECT_EQ(back.x, shown.x);
        EXPECT_EQ(back.y, shown.y);
        EXPECT_EQ(back.width, shown.width);
        EXPECT_EQ(back.height, shown.height);
        std::filesystem::remove(png);
        std::filesystem::remove(qvk);
    }
}
