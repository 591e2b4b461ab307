#include "document/CopyPaste.h"
#include "BitmapObjects.h"
#include "DocumentFixture.h"

#include "document/ClipboardFormats.h"
#include "document/DocumentCommands.h"
#include "document/ProjectFile.h"
#include "platform/BackgroundWork.h"
#include "platform/CommandTable.h"
#include "platform/Clipboard.h"
#include "platform/Codecs.h"
#include "scene/SelectionMask.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A paint session that paints object_1 and offers a premultiplied surface.
struct SurfaceSession : FakeSession {
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    std::string PaintedObjectId() const override { return "object_1"; }
    bool GetWorkingSurface(WorkingSurface& out) const override {
        out.pixels = pixels.data();
        out.width = w;
        out.height = h;
        out.stride = int64_t(w) * 4;
        out.premultiplied = true;
        return true;
    }
};

class CopyPasteFixture : public DocumentFixture {
protected:
    CopyPasteFixture() { doc.SetClipboard(&clipboard); }

    // object_1 becomes a 4 x 4 picture at the canvas origin, opaque except a
    // transparent top row; pixel (x, y) has blue x, green y.
    void MakePictureAtOrigin() {
        CanvasObject& o = Obj("object_1");
        o = MakeBitmapObject("object_1", "Tree", 0, 0, 4, 4,
                             PngOf(4, 4, [](int x, int y) { return (y == 0 ? 0u : 0xFF000000u) | 0x800000u | (uint32_t(y) << 8) | uint32_t(x); }));
        o.opacity = 0.75f;
        o.blendMode = 5;
    }

    void Select(int x, int y, int w, int h, uint8_t value = 255) {
        doc.mainScene.EnsureSelectionMask();
        std::vector<uint8_t> cov(size_t(w) * size_t(h), value);
        doc.mainScene.selectionMask->WriteRect(x, y, w, h, cov.data());
    }

    CanvasObject Copied() {
        CanvasObject out;
        EXPECT_TRUE(PasteObjectFromClipboard(clipboard, out));
        return out;
    }

    MemoryClipboard clipboard;
};

// object_1 as a 6 x 4 picture with a mask, a filter and a bone, at places
// and in states the reader normalises (a fractional place, a blend mode out
// of range, a disabled mask); object_2 a plain picture.
void MakeObjectsToCopy(CQuillfenEditorDoc& doc, bool maskEnabled) {
    CanvasObject& o = *doc.mainScene.FindObject("object_1");
    o = MakeBitmapObject("object_1", "Tree", 10.4f, 20, 6, 4, PngOf(6, 4, [](int x, int y) {
                             return 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 60);
                         }));
    o.rotation = 12.5f;
    o.blendMode = maskEnabled ? 7 : 60;
    o.maskWidth = 6;
    o.maskHeight = 4;
    o.maskPixels = std::vector<uint8_t>(24, 200);
    o.maskEnabled = maskEnabled;
    o.effects.push_back(EffectInstance{});
    Bone bone;
    bone.id = "bone_9";
    o.bones.push_back(bone);
    CanvasObject& r = *doc.mainScene.FindObject("object_2");
    r = MakeBitmapObject("object_2", "Rock", 300, 300, 3, 3, SolidPng(3, 3, 0xFF336699));
}

// Workers on (a poster installed), finished jobs collected; a worker may
// still hand one over after the poster was taken back, so the box outlives
// the test and is locked.
struct Workers {
    struct Box {
        std::mutex mutex;
        std::vector<std::function<void()>> posted;
    };
    std::shared_ptr<Box> box = std::make_shared<Box>();
    Workers() {
        BackgroundWork::Get().SetPoster([box = box](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(box->mutex);
            box->posted.push_back(std::move(f));
        });
    }
    void Land() {
        BackgroundWork::Get().WaitAll();
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(box->mutex);
            posted.swap(box->posted);
        }
        for (auto& f : posted) f();
    }
    ~Workers() {
        Land();
        BackgroundWork::Get().SetPoster(nullptr);
        Land();
    }
};

// An encoder held at a gate: the picture's bytes, and so a copy's payload,
// stay in the making until the test opens it.
std::mutex gateMutex;
std::condition_variable gateCv;
bool gateOpen = true;
void OpenGate(bool open) {
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = open;
    }
    gateCv.notify_all();
}
bool GatedEncode(const Bitmap& b, std::vector<uint8_t>& out) {
    std::unique_lock<std::mutex> lock(gateMutex);
    gateCv.wait(lock, [] { return gateOpen; });
    return EncodePng(b, out);
}
bool FailingEncode(const Bitmap&, std::vector<uint8_t>&) {
    std::unique_lock<std::mutex> lock(gateMutex);
    gateCv.wait(lock, [] { return gateOpen; });
    return false;
}

}  // namespace

// Paste of this editor's own copy comes from memory; it must give exactly
// what parsing the clipboard's bytes gives, and share the copied blocks.
TEST_F(CopyPasteFixture, APasteOfOurOwnCopyEqualsAPasteOfItsBytes) {
    struct Case {
        const char* name;
        bool maskEnabled;
        std::vector<std::string> selected;
        const char* format;
    };
    const Case cases[] = {
        {"one object with a mask", true, {"object_1"}, kCanvasObjectClipFormat},
        {"a disabled mask and an unknown blend mode", false, {"object_1"}, kCanvasObjectClipFormat},
        {"a set", true, {"object_2", "object_1"}, kCanvasObjectSetClipFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentEnv env;
        CQuillfenEditorDoc& d = env.doc;
        MemoryClipboard clip;
        d.SetClipboard(&clip);
        MakeObjectsToCopy(d, c.maskEnabled);
        d.mainScene.ClearSelection();
        for (const std::string& id : c.selected) d.mainScene.AddToSelection(id);
        ASSERT_TRUE(ClipboardCommands(d).CopySelectionToClipboard());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(clip.GetData(c.format, bytes));
        // What a copy always wrote.
        std::vector<CanvasObject> sources;
        for (const std::string& id : c.selected) sources.push_back(*d.mainScene.FindObject(id));
        EXPECT_EQ(bytes, sources.size() > 1 ? WriteObjectSetPayload(sources) : WriteObjectPayload(sources.front()));

        ASSERT_TRUE(ClipboardCommands(d).PasteFromClipboard());
        const std::string fromMemory = Signature(d.mainScene);
        const std::vector<uint8_t> memoryProject = WriteProjectBytes(d.mainScene);
        const CanvasObject& pasted = *d.mainScene.FindObject(d.mainScene.selectedIds.back());
        const CanvasObject& source = *d.mainScene.FindObject("object_1");
        EXPECT_TRUE(pasted.parts[0].encoded.SharesWith(source.parts[0].encoded));
        EXPECT_EQ(pasted.maskPixels.SharesWith(source.maskPixels), c.maskEnabled);
        ASSERT_EQ(d.mainUndo.undo.size(), 1u);
        d.OnEditUndo();

        // The same bytes put there by another program are parsed.
        clip.SetData(c.format, bytes);
        ASSERT_TRUE(ClipboardCommands(d).PasteFromClipboard());
        EXPECT_EQ(Signature(d.mainScene), fromMemory);
        EXPECT_EQ(WriteProjectBytes(d.mainScene), memoryProject);
        EXPECT_FALSE(d.mainScene.FindObject(d.mainScene.selectedIds.back())->parts[0].encoded.SharesWith(
            source.parts[0].encoded));
    }
}

TEST_F(CopyPasteFixture, AnotherProgramsClipboardReplacesOurCopy) {
    ASSERT_TRUE(ClipboardCommands(doc).CopySelectionToClipboard());
    CanvasObject foreign = MakeObject("object_7", "Foreign", 5, 5);
    clipboard.Empty();
    clipboard.AddFormat(kCanvasObjectClipFormat, WriteObjectPayload(foreign));
    ASSERT_TRUE(ClipboardCommands(doc).PasteFromClipboard());
    EXPECT_EQ(doc.mainScene.FindObject(doc.mainScene.primarySelectedId)->name, "Foreign copy");
    // And once our copy is gone it stays gone, even where nothing replaced it.
    clipboard.Empty();
    EXPECT_FALSE(ClipboardCommands(doc).CanPasteFromClipboard());
    EXPECT_FALSE(ClipboardCommands(doc).PasteFromClipboard());
}

// With workers, Copy returns before the payload is written. A Paste meanwhile
// lands when it is, before the next command, with the finished copy; a
// reader of the clipboard gets the finished bytes; and a payload that cannot
// be made is taken off the clipboard with a warning.
TEST_F(CopyPasteFixture, APasteWhileTheCopyIsBeingMadeGetsTheFinishedCopy) {
    MakeObjectsToCopy(doc, true);
    BitmapPtr picture = PictureOf(Obj("object_1"));
    ASSERT_NE(picture, nullptr);
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(*picture, png));
    const std::vector<uint8_t> expected = [&] {
        CanvasObject o = Obj("object_1");
        o.parts[0].encoded = png;
        return WriteObjectPayload(o);
    }();
    {
        Workers workers;
        CommandTable table;
        RegisterDocumentCommands(doc, table);
        OpenGate(false);
        // The picture's bytes are still being made: so is the payload.
        Obj("object_1").parts[0].encoded = EncodedBytes::Later(picture, GatedEncode);
        const std::string before = Main();
        ASSERT_TRUE(table.Execute(kCmdEditCopy));
        EXPECT_TRUE(clipboard.HasFormat(kCanvasObjectClipFormat));
        EXPECT_TRUE(BackgroundWork::Get().Pending(kClipboardJobKey));
        ASSERT_TRUE(table.Execute(kCmdEditPaste));
        EXPECT_EQ(Main(), before);
        EXPECT_TRUE(doc.mainUndo.undo.empty());
        std::thread opener([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            OpenGate(true);
        });
        // Any command first lands the paste (even one that is not there).
        EXPECT_FALSE(table.Execute(0));
        opener.join();
        const CanvasObject& pasted = *doc.mainScene.FindObject(doc.mainScene.primarySelectedId);
        EXPECT_EQ(pasted.name, "Tree copy");
        EXPECT_EQ(pasted.parts[0].encoded.Bytes(), png);
        EXPECT_TRUE(pasted.maskPixels.SharesWith(Obj("object_1").maskPixels));
        EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(clipboard.GetData(kCanvasObjectClipFormat, bytes));
        EXPECT_EQ(bytes, expected);
        workers.Land();
        EXPECT_TRUE(host.prompts.MessageTexts().empty());

        // Another program takes the clipboard before the paste lands: what
        // was on it when Paste was asked for is pasted.
        doc.OnEditUndo();
        OpenGate(false);
        Obj("object_1").parts[0].encoded = EncodedBytes::Later(picture, GatedEncode);
        doc.mainScene.SelectObject("object_1");
        ASSERT_TRUE(table.Execute(kCmdEditCopy));
        ASSERT_TRUE(table.Execute(kCmdEditPaste));
        clipboard.Empty();
        clipboard.AddFormat("text/plain", {'h', 'i'});
        EXPECT_FALSE(ClipboardCommands(doc).CanPasteFromClipboard());
        OpenGate(true);
        workers.Land();
        EXPECT_EQ(doc.mainScene.FindObject(doc.mainScene.primarySelectedId)->name, "Tree copy");
        workers.Land();

        // A payload that cannot be made: the copy is not offered any longer.
        OpenGate(false);
        Obj("object_1").parts[0].encoded = EncodedBytes::Later(picture, FailingEncode);
        doc.mainScene.SelectObject("object_1");
        ASSERT_TRUE(ClipboardCommands(doc).CopySelectionToClipboard());
        OpenGate(true);
        workers.Land();
        EXPECT_FALSE(clipboard.HasFormat(kCanvasObjectClipFormat));
        ASSERT_EQ(host.prompts.MessageTexts().size(), 1u);
        EXPECT_NE(host.prompts.MessageTexts()[0].find("could not be put on the clipboard"), std::string::npos);
    }
    // Without workers the same failure is known at once, and the clipboard is
    // left as it was.
    clipboard.SetData("PNG", png);
    EXPECT_FALSE(ClipboardCommands(doc).CopySelectionToClipboard());
    EXPECT_TRUE(clipboard.HasFormat("PNG"));
}

TEST_F(CopyPasteFixture, CopyOfSelectedPixelsKeepsOnlyVisibleSelectedOnes) {
    MakePictureAtOrigin();
    Select(1, 0, 2, 3);  // columns 1-2, rows 0-2; row 0 is transparent
    std::vector<uint8_t> half(1, 128);
    doc.mainScene.selectionMask->WriteRect(2, 2, 1, 1, half.data());
    ASSERT_TRUE(ClipboardCommands(doc).CopySelectionToClipboard());
    const CanvasObject c = Copied();
    EXPECT_EQ(c.x, 1);
    EXPECT_EQ(c.y, 1);
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.height, 2);
    EXPECT_EQ(c.name, "Tree");
    EXPECT_EQ(c.opacity, 0.75f);
    EXPECT_EQ(c.blendMode, 5);
    EXPECT_TRUE(c.id.empty());
    BitmapPtr p = PictureOf(c);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Pixel(0, 0), 0xFF800101u);  // canvas (1, 1), colour exact
    EXPECT_EQ(p->Pixel(1, 1), 0x80800202u);  // half coverage: (128 * 255 + 127) / 255 = 128

    // Nothing to cut off: the opaque rows whole.
    doc.mainScene.selectionMask.reset();
    Select(0, 1, 4, 3);
    ASSERT_TRUE(ClipboardCommands(doc).CopySelectionToClipboard());
    const CanvasObject whole = Copied();
    EXPECT_EQ(whole.y, 1);
    EXPECT_EQ(whole.width, 4);
    EXPECT_EQ(whole.height, 3);
    EXPECT_EQ(PictureOf(whole)->Pixel(3, 2), 0xFF800303u);
}

TEST_F(CopyPasteFixture, CopyFromPaintSessionUnpremultiplies) {
    MakePictureAtOrigin();
    SurfaceSession session;
    session.w = 3;
    session.h = 2;
    session.pixels.assign(3 * 2 * 4, 0);
    // Canvas (2, 1): straight (B 200, G 100, R 50) at alpha 128, premultiplied.
    uint8_t* px = &session.pixels[(1 * 3 + 2) * 4];
    px[0] = 100;
    px[1] = 50;
    px[2] = 25;
    px[3] = 128;
    doc.paintSession = &session;
    Select(0, 0, 4, 4);
    ASSERT_TRUE(ClipboardCommands(doc).CopySelectionToClipboard());
    const CanvasObject c = Copied();
    EXPECT_EQ(c.x, 2);
    EXPECT_EQ(c.y, 1);
    EXPECT_EQ(c.width, 1);
    // Straight colour back from premultiplied: (v * 255 + 64) / 128.
    EXPECT_EQ(PictureOf(c)->Pixel(0, 0), 0x803264C7u);  // R 50, G 100, B 199, A 128
}

TEST_F(CopyPasteFixture, CopyFallsBackToWholeObjects) {
    MakePictureAtOrigin();
    Select(0, 0, 2, 2);
    Obj("object_1").x = 1;  // no longer at the origin: the whole object goes
    ASSERT_TRUE(ClipboardCommands(doc).CopySelectionToClipboard());
    EXPECT_EQ(Copied().id, "object_1");
    EXPECT_EQ(Copied().width, 4);

    doc.mainScene.AddToSelection("object_2");  // two objects: a set, pixels ignored
    ASSERT_TRUE(ClipboardCommands(doc).CopySelectionToClipboard());
    std::vector<CanvasObject> set;
    ASSERT_TRUE(PasteObjectSetFromClipboard(clipboard, set));
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0].id, "object_1");
    EXPECT_EQ(set[1].id, "object_2");

    doc.mainScene.ClearSelection();
    EXPECT_FALSE(ClipboardCommands(doc).CanCopySelection());
    EXPECT_FALSE(ClipboardCommands(doc).CopySelectionToClipboard());
}

TEST_F(CopyPasteFixture, PasteSetGetsFreshIdsNamesAndOneUndoStep) {
    std::vector<CanvasObject> set = {MakeObject("object_1", "A", 10.4f, 20), MakeObject("object_2", "B", 30, 40),
                                     MakeObject("object_3", "C", 50, 60)};
    ASSERT_TRUE(CopyObjectSetToClipboard(clipboard, set));
    doc.mainScene.DeleteObject("object_2");  // the scene holds object_1 only
    const std::string before = Main();
    ASSERT_TRUE(ClipboardCommands(doc).CanPasteFromClipboard());
    ASSERT_TRUE(ClipboardCommands(doc).PasteFromClipboard());
    const CanvasObject* a = doc.mainScene.FindObject("object_2");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "A copy");
    EXPECT_EQ(a->x, 10);  // inside the canvas: rounded, not moved
    ASSERT_NE(doc.mainScene.FindObject("object_4"), nullptr);
    EXPECT_EQ(doc.mainScene.FindObject("object_4")->name, "C copy");
    EXPECT_EQ(doc.mainScene.selectedIds, (std::vector<std::string>{"object_2", "object_3", "object_4"}));
    EXPECT_EQ(doc.mainScene.primarySelectedId, "object_4");
    // Pasted objects land on top, in paste order.
    EXPECT_EQ(doc.mainScene.FindLayer("layer_1")->objects.front().id, "object_4");
    ASSERT_EQ(doc.mainUndo.undo.size(), 1u);
    EXPECT_EQ(doc.mainUndo.undo.back().kind, kUndoObjectsAdded);
    const std::string after = Main();
    doc.OnEditUndo();
    EXPECT_EQ(Main(), before);
    doc.OnEditRedo();
    EXPECT_EQ(Main(), after);
}

TEST_F(CopyPasteFixture, PastedSetReachingPastTheCanvasIsCentred) {
    doc.mainScene.width = 200;
    doc.mainScene.height = 100;
    std::vector<CanvasObject> set = {MakeObject("x", "A", 150, 10), MakeObject("y", "B", 170, 30)};
    // Bounds 150..270 x 10..80: 120 wide, so x moves to (200 - 120) / 2 = 40.
    ASSERT_TRUE(CopyObjectSetToClipboard(clipboard, set));
    ASSERT_TRUE(ClipboardCommands(doc).PasteFromClipboard());
    const CanvasObject* a = doc.mainScene.FindObject(doc.mainScene.selectedIds[0]);
    const CanvasObject* b = doc.mainScene.FindObject(doc.mainScene.selectedIds[1]);
    EXPECT_EQ(a->x, 40);
    EXPECT_EQ(b->x, 60);
    EXPECT_EQ(a->y, 15);  // (100 - 70) / 2 = 15
    EXPECT_EQ(b->y, 35);
}

TEST_F(CopyPasteFixture, PasteRefusalsAndFallbacks) {
    ASSERT_TRUE(CopyObjectToClipboard(clipboard, MakeObject("object_1", "Tree", -5, 0)));
    doc.mainScene.FindLayer("layer_1")->locked = true;
    EXPECT_FALSE(ClipboardCommands(doc).CanPasteFromClipboard());
    const std::string before = Main();
    ClipboardCommands(doc).OnEditPaste();
    EXPECT_EQ(Main(), before);
    doc.mainScene.FindLayer("layer_1")->locked = false;

    // One object outside the canvas: centred, made whole.
    doc.activeTool = kToolEyedropper;
    ClipboardCommands(doc).OnEditPaste();
    EXPECT_EQ(doc.activeTool, kToolMove);
    const CanvasObject* pasted = doc.mainScene.FindObject("object_3");
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->x, 462);  // (1024 - 100) / 2
    EXPECT_EQ(pasted->name, "Tree copy");
    EXPECT_EQ(doc.mainUndo.undo.back().kind, kUndoObjectAdded);

    // A foreign payload under our name falls through to a picture.
    clipboard.Empty();
    clipboard.AddFormat(kCanvasObjectClipFormat, {'Q', 'V', 'O', '1', 13, 0, 0, 0});
    clipboard.AddFormat("PNG", SolidPng(3, 3, 0xFFFFFFFF));
    ASSERT_TRUE(ClipboardCommands(doc).PasteFromClipboard());
    EXPECT_EQ(doc.mainScene.FindObject(doc.mainScene.primarySelectedId)->name, "Clipboard Image copy");

    clipboard.Empty();
    clipboard.AddFormat(kCanvasObjectClipFormat, {1, 2, 3});
    EXPECT_TRUE(ClipboardCommands(doc).CanPasteFromClipboard());
    EXPECT_FALSE(ClipboardCommands(doc).PasteFromClipboard());
}

TEST_F(CopyPasteFixture, CutDeletesOnlyAfterASuccessfulCopy) {
    doc.SetClipboard(nullptr);
    ClipboardCommands(doc).OnEditCut();
    EXPECT_NE(doc.mainScene.FindObject("object_1"), nullptr);
    doc.SetClipboard(&clipboard);
    ClipboardCommands(doc).OnEditCut();
    EXPECT_EQ(doc.mainScene.FindObject("object_1"), nullptr);
    EXPECT_EQ(Copied().name, "Tree");
}

TEST_F(CopyPasteFixture, PasteInThePoseEditorResetsLookAndBoneIds) {
    doc.workspaceMode = kWorkspacePoseEditor;
    doc.poseEditorObjectId = "object_1";
    CanvasObject part = MakeObject("object_1", "Arm");
    Bone bone;
    bone.id = "bone_1";
    part.bones = {bone};
    AddTo(doc.poseScene, "layer_1", part);
    CanvasObject pasted = part;
    pasted.opacity = 0.3f;
    pasted.blendMode = 7;
    pasted.clipToLayerBelow = true;
    ASSERT_TRUE(CopyObjectToClipboard(clipboard, pasted));
    ASSERT_TRUE(ClipboardCommands(doc).PasteFromClipboard());
    const CanvasObject* o = doc.poseScene.FindObject("object_2");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->opacity, 1.0f);
    EXPECT_EQ(o->blendMode, 0);
    EXPECT_FALSE(o->clipToLayerBelow);
    ASSERT_EQ(o->bones.size(), 1u);
    EXPECT_EQ(o->bones[0].id, "bone_2");
    EXPECT_EQ(doc.poseUndo.undo.size(), 1u);
}

// Pictures another program put on the clipboard are read by the project's
// own decoders: a whole JPEG or BMP is pasted with its bytes, a truncated one
// is refused with a message instead of being pasted with a made-up part, and
// a kind other than PNG, JPEG and BMP is refused by name.
TEST_F(CopyPasteFixture, ForeignPicturesGoThroughOurDecoders) {
    cv::Mat picture(40, 30, CV_8UC3, cv::Scalar(20, 140, 220));
    std::vector<uchar> jpegBuf, bmpBuf;
    ASSERT_TRUE(cv::imencode(".jpg", picture, jpegBuf));
    ASSERT_TRUE(cv::imencode(".bmp", picture, bmpBuf));
    const std::vector<uint8_t> jpeg(jpegBuf.begin(), jpegBuf.end()), bmp(bmpBuf.begin(), bmpBuf.end());
    const std::vector<uint8_t> cutJpeg(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 6 / 10));
    const std::vector<uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> offered;
        bool pasted;
        const char* message;  // part of the warning, when refused
    } cases[] = {
        {"JPEG", {{kJpegClipFormat, jpeg}}, true, nullptr},
        {"BMP", {{kBmpClipFormat, bmp}}, true, nullptr},
        {"truncated JPEG", {{kJpegClipFormat, cutJpeg}}, false, "JPEG picture cannot be pasted. The image data is truncated"},
        {"truncated JPEG beside a GIF", {{kJpegClipFormat, cutJpeg}, {"image/gif", gif}}, false, "truncated"},
        {"GIF", {{"image/gif", gif}}, false, "(image/gif). Only PNG, JPEG and BMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard.Empty();
        host.prompts.ClearRecords();
        for (const auto& [format, bytes] : c.offered) clipboard.AddFormat(format, bytes);
        ASSERT_TRUE(ClipboardCommands(doc).CanPasteFromClipboard());
        const size_t before = doc.mainScene.FindLayer("layer_1")->objects.size();
        EXPECT_EQ(ClipboardCommands(doc).PasteFromClipboard(), c.pasted);
        const std::vector<std::string> messages = host.prompts.MessageTexts();
        if (c.pasted) {
            EXPECT_TRUE(messages.empty());
            const CanvasObject* o = doc.mainScene.FindObject(doc.mainScene.primarySelectedId);
            ASSERT_NE(o, nullptr);
            EXPECT_TRUE(o->parts.at(0).encoded.WaitEqual(c.offered[0].second));
            EXPECT_EQ(o->parts.at(0).pixelWidth, 30);
            EXPECT_EQ(o->parts.at(0).pixelHeight, 40);
        } else {
            EXPECT_EQ(doc.mainScene.FindLayer("layer_1")->objects.size(), before);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
        }
    }
}

// Another program's content is fetched at once, or where the window system
// allows it asked what it offers and fetched on the worker too, and read
// (parsed, decoded) on a worker; the
// paste lands before the next command with exactly what the read on the spot
// gives, falls through to the next format the same way, and refuses with the
// same message.
TEST_F(CopyPasteFixture, AnotherProgramsContentReadOnAWorkerPastesWhatAnInlineReadDoes) {
    CanvasObject tree = MakeObject("object_1", "Tree", 10, 20);
    tree.rotation = 12.5f;
    tree.maskWidth = 2;
    tree.maskHeight = 2;
    tree.maskPixels = std::vector<uint8_t>(4, 200);
    const CanvasObject rock = MakeObject("object_2", "Rock", 300, 300);
    const std::vector<uint8_t> png = PngOf(5, 3, [](int x, int y) { return 0xFF000000u | uint32_t(x * 50) << 8 | uint32_t(y * 80); });
    const std::vector<uint8_t> cutPng(png.begin(), png.begin() + long(png.size() / 2));
    cv::Mat picture(4, 6, CV_8UC3, cv::Scalar(20, 140, 220));
    std::vector<uchar> jpegBuf;
    ASSERT_TRUE(cv::imencode(".jpg", picture, jpegBuf));
    const std::vector<uint8_t> jpeg(jpegBuf.begin(), jpegBuf.end());

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> offered;
        bool pasted;
        const char* message;  // part of the warning, when refused
    } cases[] = {
        {"an object", {{kCanvasObjectClipFormat, WriteObjectPayload(tree)}}, true, nullptr},
        {"a set", {{kCanvasObjectSetClipFormat, WriteObjectSetPayload({tree, rock})}}, true, nullptr},
        {"a PNG", {{kPngClipFormat, png}}, true, nullptr},
        {"a broken payload beside a PNG", {{kCanvasObjectClipFormat, {'Q', 'V', 'O', '1', 13, 0, 0, 0}}, {kPngClipFormat, png}}, true, nullptr},
        {"a truncated PNG beside a JPEG", {{kPngClipFormat, cutPng}, {kJpegClipFormat, jpeg}}, true, nullptr},
        {"a truncated PNG", {{kPngClipFormat, cutPng}}, false, "The clipboard's PNG picture cannot be pasted."},
        {"a broken payload", {{kCanvasObjectClipFormat, {1, 2, 3}}}, false, nullptr},
        // An empty picture is said to be empty, not of a kind that cannot
        // be pasted (the toolkit lists it among the picture types too).
        {"an empty PNG", {{kPngClipFormat, {}}, {"image/png", {}}}, false,
         "The clipboard's PNG picture is empty (0 bytes): there is nothing to paste."},
        {"an empty JPEG beside a GIF", {{kJpegClipFormat, {}}, {"image/gif", {'G', 'I', 'F'}}}, false,
         "The clipboard's JPEG picture is empty"},
        {"an empty PNG beside a JPEG", {{kPngClipFormat, {}}, {kJpegClipFormat, jpeg}}, true, nullptr},
        {"an empty payload", {{kCanvasObjectClipFormat, {}}}, false, nullptr},
    };
    struct Outcome {
        std::string scene;
        std::vector<uint8_t> project;
        std::vector<std::string> messages;
        int32_t tool;
        size_t steps;
        BitmapPtr decoded;
    };
    const auto paste = [](const Case& c, bool onWorkers, bool transferLater = false) {
        DocumentEnv env;
        MemoryClipboard clip;
        env.doc.SetClipboard(&clip);
        for (const auto& [format, bytes] : c.offered) clip.AddFormat(format, bytes);
        clip.TransferLater(transferLater);
        env.doc.activeTool = kToolEyedropper;
        CommandTable table;
        RegisterDocumentCommands(env.doc, table);
        {
            std::unique_ptr<Workers> workers = onWorkers ? std::make_unique<Workers>() : nullptr;
            const std::string before = Signature(env.doc.mainScene);
            EXPECT_TRUE(table.Execute(kCmdEditPaste));
            if (onWorkers) {
                // Nothing lands until the interface thread takes it, here the
                // next command. Where no format a paste reads came with bytes
                // there is nothing to read on a worker: the refusal may be
                // said at once.
                const bool somethingToRead = std::any_of(c.offered.begin(), c.offered.end(), [](const auto& offer) {
                    return !offer.second.empty() && std::find(std::begin(kPasteFormats), std::end(kPasteFormats),
                                                              offer.first) != std::end(kPasteFormats);
                });
                EXPECT_EQ(Signature(env.doc.mainScene), before);
                if (somethingToRead) {
                    EXPECT_TRUE(env.host.prompts.MessageTexts().empty());
                }
                EXPECT_FALSE(table.Execute(0));
            }
        }
        Outcome out{Signature(env.doc.mainScene), WriteProjectBytes(env.doc.mainScene), env.host.prompts.MessageTexts(),
                    env.doc.activeTool, env.doc.mainUndo.undo.size(), nullptr};
        if (const CanvasObject* o = env.doc.mainScene.FindObject(env.doc.mainScene.primarySelectedId);
            o && !o->parts.empty())
            out.decoded = o->parts[0].decoded;
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome inline_ = paste(c, false), worker = paste(c, true), transfer = paste(c, true, true);
        for (const Outcome* o : {&worker, &transfer}) {
            EXPECT_EQ(o->scene, inline_.scene);
            EXPECT_EQ(o->project, inline_.project);
            EXPECT_EQ(o->messages, inline_.messages);
            EXPECT_EQ(o->tool, inline_.tool);
            EXPECT_EQ(o->steps, inline_.steps);
        }
        EXPECT_EQ(worker.steps, c.pasted ? 1u : 0u);
        EXPECT_EQ(worker.tool, c.pasted ? kToolMove : kToolEyedropper);
        if (c.message) {
            ASSERT_EQ(worker.messages.size(), 1u);
            EXPECT_NE(worker.messages[0].find(c.message), std::string::npos) << worker.messages[0];
        } else {
            EXPECT_TRUE(worker.messages.empty());
        }
    }
    // A picture's decode on the worker is the one the pasted object draws.
    const Outcome pngPaste = paste(cases[2], true);
    ASSERT_NE(pngPaste.decoded, nullptr);
    const BitmapPtr again = DecodeImage(png);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(pngPaste.decoded->Width(), again->Width());
    for (int y = 0; y < again->Height(); ++y)
        EXPECT_EQ(std::memcmp(pngPaste.decoded->Row(y), again->Row(y), size_t(again->Width()) * 4), 0);
}

// A transfer from the program that holds the clipboard that fails (it
// stopped answering, the content is too large) pastes nothing, adds no undo
// step and says why, once; a later format it offers is still tried.
TEST_F(CopyPasteFixture, AFailedTransferFromAnotherProgramSaysWhyAndPastesNothing) {
    const std::string why = "the program that holds it stopped answering for 5 seconds";
    const std::vector<uint8_t> png = SolidPng(3, 2, 0xFF336699);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> offered;
        const char* message;
        bool offerUnsaid;  // it never said what it offers
    } cases[] = {
        {"an object", {{kCanvasObjectClipFormat, WriteObjectPayload(MakeObject("object_1", "Tree", 1, 2))}},
         "The clipboard's content could not be read: ", false},
        {"a PNG", {{kPngClipFormat, png}}, "The clipboard's PNG picture could not be read: ", false},
        {"what is offered", {{kPngClipFormat, png}}, "The clipboard's content could not be read: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentEnv env;
        MemoryClipboard clip;
        env.doc.SetClipboard(&clip);
        for (const auto& [format, bytes] : c.offered) clip.AddFormat(format, bytes);
        if (c.offerUnsaid) {
            clip.TransferLater(true);
            clip.OfferUnsaid(why);
        } else {
            clip.TransferLater(true, why);
        }
        const std::string before = Signature(env.doc.mainScene);
        {
            Workers workers;
            EXPECT_TRUE(ClipboardCommands(env.doc).PasteFromClipboard());
        }
        EXPECT_EQ(Signature(env.doc.mainScene), before);
        EXPECT_TRUE(env.doc.mainUndo.undo.empty());
        EXPECT_EQ(env.host.prompts.MessageTexts(), std::vector<std::string>{c.message + why + "."});
    }
    // The next format offered is still tried: a working transfer after a
    // failed one pastes, silently.
    DocumentEnv env;
    MemoryClipboard clip;
    env.doc.SetClipboard(&clip);
    clip.AddFormat(kCanvasObjectClipFormat, WriteObjectPayload(MakeObject("object_1", "Tree", 1, 2)));
    clip.AddFormat(kPngClipFormat, png);
    clip.TransferLater(true, why, kCanvasObjectClipFormat);
    {
        Workers workers;
        EXPECT_TRUE(ClipboardCommands(env.doc).PasteFromClipboard());
    }
    EXPECT_EQ(env.doc.mainUndo.undo.size(), 1u);
    EXPECT_EQ(env.doc.mainScene.FindObject(env.doc.mainScene.primarySelectedId)->name, "Clipboard Image copy");
    EXPECT_TRUE(env.host.prompts.MessageTexts().empty());

    // A picture of a kind that cannot be pasted is named from what was offered.
    DocumentEnv gifEnv;
    MemoryClipboard gif;
    gifEnv.doc.SetClipboard(&gif);
    gif.AddFormat("image/gif", {'G', 'I', 'F', '8', '9', 'a'});
    gif.TransferLater(true);
    {
        Workers workers;
        ClipboardCommands(gifEnv.doc).PasteFromClipboard();
    }
    ASSERT_EQ(gifEnv.host.prompts.MessageTexts().size(), 1u);
    EXPECT_NE(gifEnv.host.prompts.MessageTexts()[0].find("cannot be pasted (image/gif)"), std::string::npos);
}

// A paste still being read when the user acts lands first: an Undo right
// after Paste takes it away again as one step. A layer locked meanwhile takes
// nothing, and a document closed meanwhile drops it.
TEST_F(CopyPasteFixture, APasteBeingReadLandsBeforeTheNextCommandOrNotAtAll) {
    clipboard.Empty();
    clipboard.AddFormat(kPngClipFormat, SolidPng(7, 5, 0xFF336699));
    CommandTable table;
    RegisterDocumentCommands(doc, table);
    Workers workers;
    const std::string before = Main();
    ASSERT_TRUE(table.Execute(kCmdEditPaste));
    ASSERT_TRUE(table.Execute(kCmdEditUndo));
    EXPECT_EQ(Main(), before);
    EXPECT_TRUE(doc.mainUndo.undo.empty());
    ASSERT_TRUE(table.Execute(kCmdEditRedo));
    EXPECT_EQ(doc.mainScene.FindObject(doc.mainScene.primarySelectedId)->name, "Clipboard Image copy");
    const std::string pasted = Main();

    ASSERT_TRUE(ClipboardCommands(doc).PasteFromClipboard());
    doc.mainScene.FindLayer("layer_1")->locked = true;
    workers.Land();
    doc.mainScene.FindLayer("layer_1")->locked = false;
    EXPECT_EQ(Main(), pasted);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);

    {
        DocumentEnv other;
        MemoryClipboard clip;
        other.doc.SetClipboard(&clip);
        clip.AddFormat(kPngClipFormat, SolidPng(7, 5, 0xFF336699));
        ASSERT_TRUE(ClipboardCommands(other.doc).PasteFromClipboard());
    }
    workers.Land();
    EXPECT_EQ(Main(), pasted);
    EXPECT_TRUE(host.prompts.MessageTexts().empty());
}
