#include "app/LayerListThumbnails.h"
#include "../document/DocumentFixture.h"
#include "../document/OpenProject.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentJobs.h"
#include "document/DeleteCommands.h"
#include "document/ImageCommands.h"
#include "platform/BackgroundWork.h"
#include "tests/platform/PostBox.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "scene/CanvasDocument.h"
#include "scene/ObjectRender.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

CanvasObject Photo(const std::string& id, int w, int h) {
    BitmapPtr b = Bitmap::Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, 0xFF000000u | uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h));
    CanvasObject o;
    o.id = id;
    o.width = float(w);
    o.height = float(h);
    ImagePart p;
    p.id = "image_1";
    std::vector<uint8_t> pngBytes;
    EncodePng(*b, pngBytes);
    p.encoded = std::move(pngBytes);
    p.pixelWidth = p.displayWidth = float(w);
    p.pixelHeight = p.displayHeight = float(h);
    o.parts.push_back(std::move(p));
    o.maskWidth = w;
    o.maskHeight = h;
    o.maskEnabled = true;
    o.maskPixels.assign(size_t(w) * h, 200);
    return o;
}

TEST(LayerListThumbnails, MadeAgainAfterAChangeAndNotOtherwise) {
    CanvasObject o = Photo("object_1", 600, 400);
    UpdateObjectThumbnails(o, {}, 90);
    const BitmapPtr first = o.caches.thumb;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Width(), 90);
    const BitmapPtr mask = MaskThumbnail(o, 48);
    ASSERT_TRUE(mask);
    // Shrunk to its drawn size, grey of the plane's value.
    EXPECT_EQ(mask->Width(), 50);
    EXPECT_EQ(mask->Pixel(3, 3), 0xFFC8C8C8u);
    UpdateObjectThumbnails(o, {}, 90);
    EXPECT_EQ(o.caches.thumb, first);
    EXPECT_EQ(MaskThumbnail(o, 48), mask);
    // An edit drops them; the mask thumbnail is shown until its new one is made.
    o.InvalidateCaches();
    EXPECT_EQ(o.caches.maskThumb, mask);
    UpdateObjectThumbnails(o, {}, 90);
    EXPECT_NE(o.caches.thumb, first);
    o.maskPixels.assign(o.maskPixels.size(), 0);
    o.caches.maskThumbValid = false;
    EXPECT_EQ(MaskThumbnail(o, 48)->Pixel(3, 3), 0xFF000000u);
}

TEST(LayerListThumbnails, WithAPaintSessionOpenTheReducedPictureIsUsedOnceUntilTheSessionMarksThemStale) {
    // The layer list draws every few hundred milliseconds while a brush is
    // picked: the thumbnail comes from the session's reduced picture, never
    // from its canvas-sized surface, and only again after a change.
    CanvasObject o = Photo("object_1", 600, 400);
    const std::vector<uint8_t> poison(size_t(600) * 400 * 4, 0x5A);  // what the surface must not give
    ThumbnailSessionSource src{poison.data(), 600, 400, 600 * 4, Bitmap::Create(120, 80)};
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) src.picture->SetPixel(x, y, 0xFF00FF00u);
    UpdateObjectThumbnails(o, src, 90);
    const BitmapPtr first = o.caches.thumb;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Pixel(45, 45), 0xFF00FF00u);
    for (int i = 0; i < 3; ++i) UpdateObjectThumbnails(o, src, 90);
    EXPECT_EQ(o.caches.thumb, first);
    // A stroke landed: the session marks them stale, and the next draw takes the new picture.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) src.picture->SetPixel(x, y, 0xFFFF0000u);
    o.caches.thumbsValid = false;
    UpdateObjectThumbnails(o, src, 90);
    ASSERT_NE(o.caches.thumb, first);
    EXPECT_EQ(o.caches.thumb->Pixel(45, 45), 0xFFFF0000u);
}

TEST(LayerListThumbnails, AnImageNotMadeYetIsMadeByAJobAndTakenWhenItLands) {
    auto posted = std::make_shared<PostBox>();
    BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    CanvasDocument scene;
    scene.layers.back().objects.push_back(Photo("object_9", 300, 200));
    CanvasObject& o = *scene.FindObject("object_9");
    int repaints = 0;
    RequestObjectThumbnails(scene, o, 90, [&repaints] { ++repaints; });
    // Nothing was decoded here: the image is the job's to make.
    EXPECT_FALSE(o.parts[0].decodeTried);
    BackgroundWork::Get().Wait(JobKey{JobKind::Thumbnail, nullptr, "object_9"});
    EXPECT_EQ(repaints, 1);
    ASSERT_TRUE(o.caches.thumbsValid);
    EXPECT_TRUE(o.caches.baseValid);  // the job's image went to the object
    // The same again finds them current.
    RequestObjectThumbnails(scene, o, 90, [&repaints] { ++repaints; });
    EXPECT_FALSE(BackgroundWork::Get().Pending(JobKey{JobKind::Thumbnail, nullptr, "object_9"}));
    BackgroundWork::Get().SetPoster(nullptr);
    posted->Pump();
    EXPECT_EQ(repaints, 1);
}

// An object edited while its thumbnail job ran: the thumbnails are taken
// when it still has the image they were made from (a move leaves it), else
// the list asks again and the next job makes them from the new image.
TEST(LayerListThumbnails, AnObjectEditedWhileItsJobRanTakesThemOnlyForTheImageItStillHas) {
    const struct {
        const char* name;
        std::function<void(CanvasDocument&, CanvasObject&)> edit;
        bool taken;
        int repaints;
    } cases[] = {
        {"moved",
         [](CanvasDocument&, CanvasObject& o) {
             o.x += 40;
             o.Touch();
         },
         true, 1},
        {"given another picture",
         [](CanvasDocument&, CanvasObject& o) {
             o.parts = Photo("other", 200, 300).parts;
             o.InvalidateCaches();
             o.Touch();
         },
         false, 1},
        {"deleted", [](CanvasDocument& scene, CanvasObject&) { scene.layers.back().objects.clear(); }, false, 0},
    };
    BackgroundWork& work = BackgroundWork::Get();
    auto posted = std::make_shared<PostBox>();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    const JobKey key{JobKind::Thumbnail, nullptr, "object_9"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasDocument scene;
        scene.layers.back().objects.push_back(Photo("object_9", 300, 200));
        int repaints = 0;
        RequestObjectThumbnails(scene, *scene.FindObject("object_9"), 90, [&repaints] { ++repaints; });
        ASSERT_TRUE(work.Pending(key));
        c.edit(scene, *scene.FindObject("object_9"));
        work.Wait(key);
        EXPECT_EQ(repaints, c.repaints);
        CanvasObject* o = scene.FindObject("object_9");
        if (!o) continue;
        EXPECT_EQ(o->caches.thumbsValid, c.taken);
        EXPECT_EQ(o->caches.baseValid, c.taken);  // the job's image went to the object only then
        if (c.taken) continue;
        // Asked again, the thumbnail shows the new picture.
        RequestObjectThumbnails(scene, *o, 90, [&repaints] { ++repaints; });
        work.Wait(key);
        EXPECT_EQ(repaints, 2);
        ASSERT_TRUE(o->caches.thumbsValid);
        CanvasObject fresh = *o;
        fresh.InvalidateCaches();
        UpdateObjectThumbnails(fresh, {}, 90);
        EXPECT_EQ(o->caches.thumb->Pixel(45, 45), fresh.caches.thumb->Pixel(45, 45));
    }
    work.SetPoster(nullptr);
    posted->Pump();
}

// A resize drag gives the object a new size at every move: the list makes no
// picture (a whole compose each) until the drag has ended and shows the
// thumbnails the object had, the mask's included.
TEST(LayerListThumbnails, NoneAreMadeWhileAResizeDragRuns) {
    CanvasDocument scene;
    scene.layers.back().objects.push_back(Photo("object_4", 120, 80));
    CanvasObject& o = *scene.FindObject("object_4");
    UpdateObjectThumbnails(o, {}, 90);
    const BitmapPtr before = o.caches.thumb, mask = MaskThumbnail(o, 48);
    ASSERT_TRUE(mask);
    int repaints = 0;
    scene.scaleDragActive = true;
    o.width = 100;
    o.InvalidateCaches(scene.scaleDragActive);
    RequestObjectThumbnails(scene, o, 90, [&repaints] { ++repaints; });
    EXPECT_FALSE(o.caches.thumbsValid);
    EXPECT_FALSE(o.caches.baseValid);  // nothing was composed
    EXPECT_EQ(o.caches.thumb, before);  // the list shows it meanwhile
    EXPECT_EQ(RequestMaskThumbnail(scene, o, 48, [&repaints] { ++repaints; }), mask);
    scene.scaleDragActive = false;
    RequestObjectThumbnails(scene, o, 90, [&repaints] { ++repaints; });
    EXPECT_TRUE(o.caches.thumbsValid);
    EXPECT_NE(o.caches.thumb, before);
    EXPECT_EQ(repaints, 0);
}

// While the canvas's job runs, which makes the object's image, the list
// waits for it rather than composing the same picture at the same time.
TEST(LayerListThumbnails, AnImageTheCanvasJobMakesIsNotMadeTwice) {
    auto posted = std::make_shared<PostBox>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    CanvasDocument scene;
    scene.layers.back().objects.push_back(Photo("object_5", 300, 200));
    CanvasObject& o = *scene.FindObject("object_5");
    const JobKey canvas{JobKind::Compose, nullptr, "view"};
    work.Submit(canvas, [](const CancelFlag&) {}, [](JobOutcome) {});
    RequestObjectThumbnails(scene, o, 90, {});
    EXPECT_FALSE(work.Pending(JobKey{JobKind::Thumbnail, nullptr, "object_5"}));
    work.Wait(canvas);
    RequestObjectThumbnails(scene, o, 90, {});
    EXPECT_TRUE(work.Pending(JobKey{JobKind::Thumbnail, nullptr, "object_5"}));
    work.Wait(JobKey{JobKind::Thumbnail, nullptr, "object_5"});
    EXPECT_TRUE(o.caches.thumbsValid);
    work.SetPoster(nullptr);
    posted->Pump();
}

}  // namespace

// A saved project whose file another program then truncated: undo and redo
// put back objects whose pictures are only in that file, and the list shows
// those pictures (as the canvas does), not an empty square; a save keeps them.
TEST(LayerListThumbnails, UndoAndRedoShowThePicturesOfAProjectWhoseFileChanged) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("thumbs_changed_" + std::to_string(::getpid()));
    const auto same = [](const BitmapPtr& a, const BitmapPtr& b) {
        if (!a || !b || a->Width() != b->Width() || a->Height() != b->Height()) return a == b;
        for (int y = 0; y < a->Height(); ++y)
            if (!std::equal(a->Row32(y), a->Row32(y) + a->Width(), b->Row32(y))) return false;
        return true;
    };
    enum Shows { kNothing, kImported, kEdited };
    const struct {
        const char* name;
        // The project is opened again after it was saved (the history
        // starts anew, holding nothing of the import).
        bool reopened;
        // Done then, before the file changes.
        std::function<void(CQuillfenEditorDoc&, const std::string& project)> edit;
        Shows afterUndo, afterRedo;
    } cases[] = {
        // The step was stored while the bytes were in the photo's file.
        {"the import", false, [](CQuillfenEditorDoc&, const std::string&) {}, kNothing, kImported},
        // The step stored the object whose bytes are in the project's file.
        {"a deletion", true, [](CQuillfenEditorDoc& doc, const std::string&) { DeleteCommands(doc).OnEditDelete(); },
         kImported, kNothing},
        // The inverted picture's bytes were in memory when its step was
        // stored; the save put them in the file.
        {"an inversion, then saved", true,
         [](CQuillfenEditorDoc& doc, const std::string& project) {
             ImageCommands(doc).OnImageInvert();
             ASSERT_TRUE(doc.OnSaveDocument(project));
         },
         kImported, kEdited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string photo = (dir / "photo.png").string(), project = (dir / "project.qvk").string();
        ASSERT_TRUE(WriteFileAtomic(photo, Photo("photo", 300, 200).parts[0].encoded.Bytes()));
        DocumentEnv env;
        DocumentJobs::Of(env.doc).ImportInOrder({photo});
        const std::string id = env.doc.mainScene.primarySelectedId;
        ASSERT_TRUE(env.doc.OnSaveDocument(project));
        if (c.reopened) {
            ASSERT_TRUE(OpenProject(env.doc, project));
            env.doc.mainScene.SelectObject(id);
        }
        const auto thumbnail = [&]() -> BitmapPtr {
            CanvasObject* o = env.doc.mainScene.FindObject(id);
            if (!o) return nullptr;
            o->InvalidateCaches();
            RequestObjectThumbnails(env.doc.mainScene, *o, 90, {});
            return o->caches.thumb;
        };
        BitmapPtr shown[3] = {nullptr, thumbnail(), nullptr};
        c.edit(env.doc, project);
        shown[kEdited] = thumbnail();

        fs::resize_file(project, 1000);
        env.doc.OnEditUndo();
        EXPECT_TRUE(same(thumbnail(), shown[c.afterUndo]));
        env.doc.OnEditRedo();
        EXPECT_TRUE(same(thumbnail(), shown[c.afterRedo]));
        EXPECT_TRUE(env.doc.OnSaveDocument((dir / "again.qvk").string()));
    }
    fs::remove_all(dir);
}
