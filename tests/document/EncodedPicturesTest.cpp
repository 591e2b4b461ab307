// New pictures of objects are drawn at once and encoded on a worker: the
// writers wait for the bytes and write what an encode on the spot gives;
// copies of objects share their pictures; the revision follows every edit.
#include "BitmapObjects.h"
#include "DocumentFixture.h"

#include "document/ClipboardFormats.h"
#include "document/DocumentJobs.h"
#include "document/ProjectFile.h"
#include "platform/BackgroundWork.h"
#include "platform/Clipboard.h"
#include "platform/Files.h"
#include "document/CopyPaste.h"
#include "document/ImportExport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

BitmapPtr Gradient(int w, int h) {
    BitmapPtr b = Bitmap::Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, 0xFF000000u | uint32_t(x * 9) << 16 | uint32_t(y * 5) << 8 | 7u);
    return b;
}

// Holds the worker's encode until the test lets it go, so the picture's
// bytes are surely still being made when the edit returns.
std::mutex gateMutex;
std::condition_variable gateCv;
bool gateOpen = true;

bool GatedEncode(const Bitmap& b, std::vector<uint8_t>& out) {
    std::unique_lock<std::mutex> lock(gateMutex);
    gateCv.wait(lock, [] { return gateOpen; });
    lock.unlock();
    return EncodePng(b, out);
}

void SetGate(bool open) {
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = open;
    }
    gateCv.notify_all();
}

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("encoded_" + name)).string();
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes));
    return bytes;
}

// The bytes, wherever they are kept.
std::vector<uint8_t> FileBytesOf(const EncodedBytes& e) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(e.ReadCopy(bytes));
    return bytes;
}

// The picture as the object's new image, its bytes made by `encode`.
void Paint(CQuillfenEditorDoc& doc, const BitmapPtr& picture, EncodedBytes bytes) {
    ASSERT_TRUE(doc.ReplaceObjectBitmap("object_1", std::move(bytes), float(picture->Width()),
                                        float(picture->Height()), {10, 20, 100, 50, 0, 1}, false, {}));
}

}  // namespace

TEST(EncodedPictures, SaveCopyAndExportWaitForBytesInFlightAndWriteTheSame) {
    const BitmapPtr picture = Gradient(40, 30);
    // What the program wrote when the encode ran on the spot.
    DocumentEnv inline_;
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(*picture, png));
    Paint(inline_.doc, picture, png);
    MemoryClipboard inlineClip;
    inline_.doc.SetClipboard(&inlineClip);
    const std::string inlinePath = TempPath("inline.qvk"), inlineExport = TempPath("inline.png");
    ASSERT_TRUE(inline_.doc.OnSaveDocument(inlinePath));
    ASSERT_TRUE(ClipboardCommands(inline_.doc).CopySelectionToClipboard());
    inline_.host.prompts.QueueSaveFile(inlineExport);
    ImportExportCommands(inline_.doc).OnFileExportPng();

    DocumentEnv env;
    MemoryClipboard clip;
    env.doc.SetClipboard(&clip);
    // Workers on; what they hand back is collected (locked: one may still be
    // handing over after the poster is taken back).
    struct Box {
        std::mutex mutex;
        std::vector<std::function<void()>> posted;
    };
    auto box = std::make_shared<Box>();
    BackgroundWork::Get().SetPoster([box](std::function<void()> f) {
        std::lock_guard<std::mutex> lock(box->mutex);
        box->posted.push_back(std::move(f));
    });
    SetGate(false);
    Paint(env.doc, picture, EncodedBytes::Later(picture, GatedEncode));
    ImagePart& part = env.doc.mainScene.FindObject("object_1")->parts.front();
    // The edit returned with the bytes still held at the gate; the object
    // draws the picture itself meanwhile.
    EXPECT_TRUE(part.encoded.Pending());
    EXPECT_EQ(part.GetBitmap(), picture);
    SetGate(true);
    const std::string path = TempPath("waited.qvk"), exported = TempPath("waited.png");
    ASSERT_TRUE(env.doc.OnSaveDocument(path));
    ASSERT_TRUE(ClipboardCommands(env.doc).CopySelectionToClipboard());
    env.host.prompts.QueueSaveFile(exported);
    ImportExportCommands(env.doc).OnFileExportPng();
    BackgroundWork::Get().WaitAll();
    BackgroundWork::Get().SetPoster(nullptr);
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> lock(box->mutex);
        posted.swap(box->posted);
    }
    for (auto& f : posted) f();

    EXPECT_EQ(FileBytes(path), FileBytes(inlinePath));
    EXPECT_EQ(FileBytes(exported), FileBytes(inlineExport));
    std::vector<uint8_t> a, b;
    for (const std::string& format : {GetCanvasObjectClipFormat()}) {
        EXPECT_TRUE(clip.GetData(format, a));
        EXPECT_TRUE(inlineClip.GetData(format, b));
        EXPECT_EQ(a, b);
    }
    for (const std::string& p : {inlinePath, inlineExport, path, exported}) std::filesystem::remove(p);
}

TEST(EncodedPictures, ObjectCopiesShareTheirPicturesAndAnEditOfOneLeavesTheOther) {
    DocumentEnv env;
    CanvasObject& live = *env.doc.mainScene.FindObject("object_2");
    live = MakeSolidObject("object_2", "Rock", 300, 300, 8, 6, 0xFF102030);
    const BitmapPtr drawn = live.parts.front().GetBitmap();
    ASSERT_NE(drawn, nullptr);
    const CanvasObject copy = live;
    EXPECT_TRUE(copy.parts.front().encoded.SharesWith(live.parts.front().encoded));
    EXPECT_EQ(copy.revision, live.revision);
    // A copy that let go of its decoded picture takes the one still drawn
    // instead of decoding the same bytes again.
    CanvasObject again = copy;
    again.parts.front().InvalidateDecoded();
    EXPECT_EQ(again.parts.front().GetBitmap(), drawn);

    const std::vector<uint8_t> before = copy.parts.front().encoded.Bytes();
    env.doc.mainScene.SelectObject("object_2");
    ASSERT_TRUE(env.doc.ReplaceObjectBitmap("object_2", SolidPng(8, 6, 0xFFFFFFFF), 8, 6, {300, 300, 8, 6, 0, 1},
                                            false, {}));
    const CanvasObject& edited = *env.doc.mainScene.FindObject("object_2");
    EXPECT_NE(edited.revision, copy.revision);
    EXPECT_FALSE(edited.parts.front().encoded.SharesWith(copy.parts.front().encoded));
    EXPECT_EQ(copy.parts.front().encoded.Bytes(), before);
    EXPECT_EQ(PictureOf(copy)->Pixel(0, 0), 0xFF102030u);
    EXPECT_EQ(PictureOf(edited)->Pixel(0, 0), 0xFFFFFFFFu);
}

TEST(EncodedPictures, TheRevisionMovesWithEveryEditAndNothingElse) {
    struct Case {
        const char* what;
        bool edits;
        std::function<void(CQuillfenEditorDoc&)> act;
    };
    const Case cases[] = {
        {"move", true, [](CQuillfenEditorDoc& d) { d.CommitObjectTransform("object_1", {10, 20, 100, 50, 0, 1}, {15, 20, 100, 50, 0, 1}); }},
        {"hide", true, [](CQuillfenEditorDoc& d) { d.SetObjectVisible("object_1", false); }},
        {"lock", true, [](CQuillfenEditorDoc& d) { d.SetObjectLocked("object_1", true); }},
        {"blend", true, [](CQuillfenEditorDoc& d) { d.SetObjectBlendMode("object_1", 3); }},
        {"clip", true, [](CQuillfenEditorDoc& d) { d.SetObjectClipToBelow("object_1", true); }},
        {"filter", true, [](CQuillfenEditorDoc& d) { d.AddEffect("object_1", 0); }},
        {"pixels", true, [](CQuillfenEditorDoc& d) { d.ReplaceObjectBitmap("object_1", SolidPng(3, 3, 0xFF00FF00), 3, 3, {10, 20, 3, 3, 0, 1}, false, {}); }},
        {"mask", true, [](CQuillfenEditorDoc& d) { d.SetObjectMask("object_1", std::vector<uint8_t>(100 * 50, 7), 100, 50); }},
        {"bones", true, [](CQuillfenEditorDoc& d) { Bone b; b.id = "bone_1"; d.SetBoneDefinitions("object_1", {}, {b}); }},
        {"undo", true, [](CQuillfenEditorDoc& d) { d.SetObjectVisible("object_1", false); d.mainScene.FindObject("object_1")->revision = 0; d.OnEditUndo(); }},
        {"select", false, [](CQuillfenEditorDoc& d) { d.mainScene.SelectObject("object_2"); }},
        {"other object", false, [](CQuillfenEditorDoc& d) { d.SetObjectVisible("object_2", false); }},
        {"layer", false, [](CQuillfenEditorDoc& d) { d.SetLayerVisible("layer_1", false); }},
        {"canvas colour", false, [](CQuillfenEditorDoc& d) { d.SetCanvasColor(0xFF336699); }},
        {"draw", false, [](CQuillfenEditorDoc& d) { d.mainScene.FindObject("object_1")->ComposeBitmap(); }},
        {"save", false, [](CQuillfenEditorDoc& d) {
             const std::string path = TempPath("revision.qvk");
             EXPECT_TRUE(d.OnSaveDocument(path));
             std::filesystem::remove(path);
         }},
    };
    for (const Case& c : cases) {
        DocumentEnv env;
        const uint64_t before = env.doc.mainScene.FindObject("object_1")->revision;
        c.act(env.doc);
        const CanvasObject* o = env.doc.mainScene.FindObject("object_1");
        ASSERT_NE(o, nullptr) << c.what;
        EXPECT_EQ(o->revision != before && o->revision != 0, c.edits) << c.what;
    }
}

// Ctrl+S writes on a worker from a copy of the records: the call returns
// while the picture of a pending edit is still being encoded, the file then
// holds that finished picture (the bytes an inline save writes), an edit
// made meanwhile stays out of the file and leaves the document modified,
// and a save with no edit meanwhile leaves it unmodified.
TEST(EncodedPictures, ASaveInTheBackgroundWritesTheRecordsAsTheyWereWhenItBegan) {
    const BitmapPtr picture = Gradient(40, 30);
    DocumentEnv inline_;
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(*picture, png));
    Paint(inline_.doc, picture, png);
    const std::string inlinePath = TempPath("bg_inline.qvk");
    ASSERT_TRUE(inline_.doc.OnSaveDocument(inlinePath));

    for (bool editMeanwhile : {true, false}) {
        SCOPED_TRACE(editMeanwhile);
        DocumentEnv env;
        struct Box {
            std::mutex mutex;
            std::vector<std::function<void()>> posted;
        };
        auto box = std::make_shared<Box>();
        BackgroundWork::Get().SetPoster([box](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(box->mutex);
            box->posted.push_back(std::move(f));
        });
        SetGate(false);
        Paint(env.doc, picture, EncodedBytes::Later(picture, GatedEncode));
        env.doc.SetModifiedFlag(true);
        const std::string path = TempPath("bg_saved.qvk");
        std::filesystem::remove(path);
        int outcome = -1;
        DocumentJobs::Of(env.doc).SaveInBackground(path, [&](bool saved) { outcome = saved; });
        EXPECT_EQ(outcome, -1);  // still waiting for the encode
        EXPECT_TRUE(DocumentJobs::Of(env.doc).SavePending());
        if (editMeanwhile) {
            ASSERT_TRUE(env.doc.ReplaceObjectBitmap("object_1", SolidPng(8, 6, 0xFFFFFFFF), 8, 6, {0, 0, 8, 6, 0, 1},
                                                    false, {}));
        }
        SetGate(true);
        DocumentJobs::Of(env.doc).WaitForSave();
        BackgroundWork::Get().WaitAll();
        BackgroundWork::Get().SetPoster(nullptr);
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(box->mutex);
            posted.swap(box->posted);
        }
        for (auto& f : posted) f();
        EXPECT_EQ(outcome, 1);
        EXPECT_FALSE(DocumentJobs::Of(env.doc).SavePending());
        EXPECT_EQ(env.doc.GetPathName(), path);
        EXPECT_EQ(env.doc.IsModified(), editMeanwhile);
        EXPECT_EQ(FileBytes(path), FileBytes(inlinePath));
        std::filesystem::remove(path);
    }
    std::filesystem::remove(inlinePath);
}

// Once a save in the background has landed, nothing it started stays
// queued, and the picture bytes it wrote from memory are let go: they are
// read from the saved file from then on, as those of an opened project are.
// A save after that writes the same file, and undo and redo still give the
// exact bytes of each picture.
TEST(EncodedPictures, ASaveLeavesNothingQueuedAndItsBytesInTheFile) {
    const BitmapPtr picture = Gradient(40, 30);
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(*picture, png));
    DocumentEnv env;
    Paint(env.doc, picture, png);
    const std::string path = TempPath("left_in_file.qvk"), again = TempPath("left_in_file_again.qvk");

    struct Box {
        std::mutex mutex;
        std::vector<std::function<void()>> posted;
    };
    auto box = std::make_shared<Box>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([box](std::function<void()> f) {
        std::lock_guard<std::mutex> lock(box->mutex);
        box->posted.push_back(std::move(f));
    });
    int outcome = -1;
    DocumentJobs::Of(env.doc).SaveInBackground(path, [&](bool saved) { outcome = saved; });
    // The save lands here, with the workers on and nothing posted delivered:
    // a job its landing started would still be pending (its finish waits in
    // the box), however fast it ran.
    DocumentJobs::Of(env.doc).WaitForSave();
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(work.PendingCount(), 0);
    work.WaitAll();
    work.SetPoster(nullptr);
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> lock(box->mutex);
        posted.swap(box->posted);
    }
    for (auto& f : posted) f();
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(work.PendingCount(), 0);

    const EncodedBytes& saved = env.doc.mainScene.FindObject("object_1")->parts.at(0).encoded;
    EXPECT_TRUE(saved.InSource());
    EXPECT_EQ(saved.capacity(), 0u);
    EXPECT_EQ(saved.SourceName(), path);
    EXPECT_EQ(FileBytesOf(saved), png);

    ASSERT_TRUE(env.doc.OnSaveDocument(again));
    EXPECT_EQ(FileBytes(again), FileBytes(path));
    // A later edit undone gives back the picture whose bytes are in the file.
    const std::vector<uint8_t> white = SolidPng(8, 6, 0xFFFFFFFF);
    ASSERT_TRUE(env.doc.ReplaceObjectBitmap("object_1", white, 8, 6, {0, 0, 8, 6, 0, 1}, false, {}));
    env.doc.OnEditUndo();
    EXPECT_EQ(FileBytesOf(env.doc.mainScene.FindObject("object_1")->parts.at(0).encoded), png);
    env.doc.OnEditRedo();
    EXPECT_EQ(FileBytesOf(env.doc.mainScene.FindObject("object_1")->parts.at(0).encoded), white);
    std::filesystem::remove(path);
    std::filesystem::remove(again);
}

namespace {

std::atomic<int> encodes{0};
bool CountedEncode(const Bitmap& b, std::vector<uint8_t>& out) {
    ++encodes;
    return EncodePng(b, out);
}

// Workers on for the test's length; what they hand back is run at the end.
struct WorkersOn {
    struct Box {
        std::mutex mutex;
        std::vector<std::function<void()>> posted;
    };
    std::shared_ptr<Box> box = std::make_shared<Box>();
    WorkersOn() {
        BackgroundWork::Get().SetPoster([box = box](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(box->mutex);
            box->posted.push_back(std::move(f));
        });
    }
    ~WorkersOn() {
        BackgroundWork::Get().WaitAll();
        BackgroundWork::Get().SetPoster(nullptr);
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(box->mutex);
            posted.swap(box->posted);
        }
        for (auto& f : posted) f();
    }
};

bool SamePixels(const BitmapPtr& a, const BitmapPtr& b) {
    if (!a || !b || a->Width() != b->Width() || a->Height() != b->Height()) return false;
    for (int y = 0; y < a->Height(); ++y)
        if (!std::equal(a->Row32(y), a->Row32(y) + a->Width(), b->Row32(y))) return false;
    return true;
}

}  // namespace

// A painted picture's bytes are made when a writer first asks for them, on
// the writer's side: nothing encodes them meanwhile, and the save, the copy
// and the export write what an encode on the spot gives.
TEST(EncodedPictures, BytesMadeOnlyWhenReadAreWrittenAsAnEncodeOnTheSpotWould) {
    const BitmapPtr picture = Gradient(40, 30);
    DocumentEnv inline_;
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(*picture, png));
    Paint(inline_.doc, picture, png);
    MemoryClipboard inlineClip;
    inline_.doc.SetClipboard(&inlineClip);
    const std::string inlinePath = TempPath("asked_inline.qvk"), inlineExport = TempPath("asked_inline.png");
    ASSERT_TRUE(inline_.doc.OnSaveDocument(inlinePath));
    ASSERT_TRUE(ClipboardCommands(inline_.doc).CopySelectionToClipboard());
    inline_.host.prompts.QueueSaveFile(inlineExport);
    ImportExportCommands(inline_.doc).OnFileExportPng();

    DocumentEnv env;
    MemoryClipboard clip;
    env.doc.SetClipboard(&clip);
    const std::string path = TempPath("asked.qvk"), exported = TempPath("asked.png");
    {
        WorkersOn workers;
        encodes = 0;
        Paint(env.doc, picture, EncodedBytes::WhenRead(picture, nullptr, CountedEncode));
        BackgroundWork::Get().WaitAll();
        ImagePart& part = env.doc.mainScene.FindObject("object_1")->parts.front();
        EXPECT_EQ(encodes.load(), 0);
        EXPECT_TRUE(part.encoded.Pending());
        EXPECT_EQ(part.GetBitmap(), picture);
        ASSERT_TRUE(env.doc.OnSaveDocument(path));
        ASSERT_TRUE(ClipboardCommands(env.doc).CopySelectionToClipboard());
        env.host.prompts.QueueSaveFile(exported);
        ImportExportCommands(env.doc).OnFileExportPng();
    }
    EXPECT_EQ(encodes.load(), 1);
    EXPECT_EQ(FileBytes(path), FileBytes(inlinePath));
    EXPECT_EQ(FileBytes(exported), FileBytes(inlineExport));
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(ReadClipboardBytes(inlineClip, GetCanvasObjectClipFormat(), a));
    ASSERT_TRUE(ReadClipboardBytes(clip, GetCanvasObjectClipFormat(), b));
    EXPECT_EQ(a, b);
    for (const std::string& p : {path, inlinePath, exported, inlineExport}) std::filesystem::remove(p);
}

// The step of an edit lets go of a large old picture whose bytes the
// project file still gives: undoing decodes it again, to the same pixels.
// A file changed by another program before the edit, or a small picture
// (cheap to keep against a change to come), leaves the step holding it,
// so nothing is lost.
TEST(EncodedPictures, AStepLetsGoOfALargePictureItsFileGivesBackAndUndoDecodesItExactly) {
    const struct {
        const char* name;
        int width, height;
        bool fileChanged, kept;
    } cases[] = {
        {"large, file intact", 4100, 4100, false, false},
        {"large, file changed", 4100, 4100, true, true},
        {"small, file intact", 40, 30, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BitmapPtr before = Gradient(c.width, c.height), after = Gradient(c.width, c.height);
        after->SetPixel(3, 4, 0xFF102030u);
        std::vector<uint8_t> png;
        ASSERT_TRUE(EncodePng(*before, png));
        DocumentEnv env;
        Paint(env.doc, before, png);
        const std::string path = TempPath("let_go.qvk");
        ASSERT_TRUE(env.doc.OnSaveDocument(path));
        ImagePart& saved = env.doc.mainScene.FindObject("object_1")->parts.front();
        ASSERT_TRUE(saved.encoded.InSource());
        ASSERT_TRUE(SamePixels(saved.GetBitmap(), before));
        if (c.fileChanged) std::filesystem::resize_file(path, 10);
        {
            WorkersOn workers;
            Paint(env.doc, after, EncodedBytes::WhenRead(after, nullptr, CountedEncode));
        }
        EXPECT_EQ(env.doc.mainUndo.undo.back().objectA.parts.front().decoded != nullptr, c.kept);
        env.doc.OnEditUndo();
        EXPECT_TRUE(SamePixels(env.doc.mainScene.FindObject("object_1")->parts.front().GetBitmap(), before));
        env.doc.OnEditRedo();
        EXPECT_TRUE(SamePixels(env.doc.mainScene.FindObject("object_1")->parts.front().GetBitmap(), after));
        std::filesystem::remove(path);
    }
}
