// What Copy offers other programs: the picture of what was copied as drawn
// (as the export draws it), made only when a reader asks for it; and what a
// paste of files copied in a file manager does.
#include "DocumentFixture.h"
#include "document/ClipboardFormats.h"
#include "document/CopyPaste.h"
#include "document/ImportExport.h"
#include "filters/DropShadow.h"
#include "platform/Clipboard.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "scene/SelectionMask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string TempFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("plindrow_copy_picture_" + name)).string();
}

// A w x h picture of colours that change along both axes, partly see-through.
std::vector<uint8_t> GradientPng(int w, int h, uint32_t alpha) {
    BitmapPtr b = Bitmap::Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixel(x, y, alpha << 24 | uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x40u);
    std::vector<uint8_t> png;
    EXPECT_TRUE(EncodePng(*b, png));
    return png;
}

CanvasObject PictureObject(const std::string& id, float x, float y, float w, float h, int pw, int ph,
                           uint32_t alpha = 255) {
    CanvasObject o;
    o.id = id;
    o.name = id;
    o.x = x;
    o.y = y;
    o.width = w;
    o.height = h;
    ImagePart part;
    part.id = "image_1";
    part.encoded = GradientPng(pw, ph, alpha);
    part.pixelWidth = part.displayWidth = float(pw);
    part.pixelHeight = part.displayHeight = float(ph);
    o.parts.push_back(std::move(part));
    return o;
}

BitmapPtr ExportOf(DocumentEnv& env, const std::string& name) {
    const std::string path = TempFile(name);
    env.host.prompts.QueueSaveFile(path);
    ImportExportCommands(env.doc).OnFileExportPng();
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes));
    std::filesystem::remove(path);
    return DecodeImage(bytes);
}

}  // namespace

// The picture offered beside the objects is the export of those objects
// alone over transparency (turned, scaled, warped, see-through, blended onto
// one another, their filters drawn), cut to their outlines' box and to what
// a filter drew past it.
TEST(CopyPicture, IsTheExportOfTheObjectsCutToThem) {
    struct Case {
        const char* name;
        std::vector<std::string> copied;
        bool shadow;
    };
    for (const Case& c : {Case{"one turned, scaled and see-through", {"a"}, false},
                          Case{"two, the upper one blended and warped", {"a", "b"}, false},
                          Case{"one whose shadow falls past its outline", {"a"}, true}}) {
        SCOPED_TRACE(c.name);
        DocumentEnv env;
        MemoryClipboard clip;
        env.doc.SetClipboard(&clip);
        CanvasDocument& scene = env.doc.mainScene;
        for (Layer& l : scene.layers) l.objects.clear();
        scene.width = 240;
        scene.height = 180;
        scene.canvasColour = 0;
        CanvasObject a = PictureObject("a", 30.5f, 40.25f, 90, 60, 45, 30, 200);
        a.rotation = 30;
        a.opacity = 0.7f;
        if (c.shadow) {
            EffectInstance shadow;
            shadow.type = kEffectDropShadow;
            InitDropShadowParams(shadow.params);
            a.effects.push_back(shadow);
        }
        CanvasObject b = PictureObject("b", 70, 60, 80, 70, 80, 70);
        b.blendMode = 2;
        b.warp.x1 = 0.9f;
        b.warp.y2 = 0.8f;
        AddTo(scene, "layer_1", a);
        AddTo(scene, "layer_1", b);
        scene.selectedIds = c.copied;
        scene.primarySelectedId = c.copied.back();

        ASSERT_TRUE(ClipboardCommands(env.doc).CopySelectionToClipboard());
        ASSERT_TRUE(clip.HasFormat(kPngClipFormat));
        std::vector<uint8_t> png;
        ASSERT_TRUE(clip.GetData(kPngClipFormat, png));
        BitmapPtr copied = DecodeImage(png);
        ASSERT_NE(copied, nullptr);

        // The export of the same objects alone, cut to their drawn bounds.
        double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
        for (Layer& l : scene.layers)
            std::erase_if(l.objects, [&c](const CanvasObject& o) {
                return std::find(c.copied.begin(), c.copied.end(), o.id) == c.copied.end();
            });
        for (const Layer& l : scene.layers)
            for (const CanvasObject& o : l.objects) {
                const SceneRect r = o.GetBounds();
                minX = std::min(minX, double(r.x));
                minY = std::min(minY, double(r.y));
                maxX = std::max(maxX, double(r.x + r.width));
                maxY = std::max(maxY, double(r.y + r.height));
            }
        int x0 = int(std::floor(minX)), y0 = int(std::floor(minY));
        int x1 = int(std::ceil(maxX)), y1 = int(std::ceil(maxY));
        ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 <= 240 && y1 <= 180);  // on the canvas, for the export
        BitmapPtr exported = ExportOf(env, "export.png");
        ASSERT_NE(exported, nullptr);
        // What the filters drew past the outlines is kept too.
        int past = 0;
        for (int y = 0; y < exported->Height(); ++y)
            for (int x = 0; x < exported->Width(); ++x)
                if (exported->Pixel(x, y) >> 24 && (x < x0 || y < y0 || x >= x1 || y >= y1)) {
                    ++past;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
                }
        EXPECT_EQ(past > 0, c.shadow);
        const int w = x1 - x0, h = y1 - y0;
        ASSERT_EQ(copied->Width(), w);
        ASSERT_EQ(copied->Height(), h);
        int differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) differing += copied->Pixel(x, y) != exported->Pixel(x0 + x, y0 + y);
        EXPECT_EQ(differing, 0);
    }
}

// Pixels copied from a selection are offered as the picture they make as
// drawn: the selected pixels, weighted by the object's opacity.
TEST(CopyPicture, SelectedPixelsAreOfferedAsTheirPicture) {
    DocumentEnv env;
    MemoryClipboard clip;
    env.doc.SetClipboard(&clip);
    CanvasDocument& scene = env.doc.mainScene;
    for (Layer& l : scene.layers) l.objects.clear();
    scene.width = 64;
    scene.height = 48;
    CanvasObject o = PictureObject("p", 0, 0, 64, 48, 64, 48);
    o.opacity = 0.5f;
    AddTo(scene, "layer_1", o);
    scene.SelectObject("p");
    scene.selectionMask = std::make_unique<SelectionMask>(64, 48);
    const std::vector<uint8_t> all(20 * 15, 255);
    scene.selectionMask->WriteRect(10, 5, 20, 15, all.data());
    ASSERT_TRUE(ClipboardCommands(env.doc).CopySelectionToClipboard());
    std::vector<uint8_t> png;
    ASSERT_TRUE(clip.GetData(kPngClipFormat, png));
    BitmapPtr copied = DecodeImage(png);
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->Width(), 20);
    ASSERT_EQ(copied->Height(), 15);
    BitmapPtr source = DecodeImage(GradientPng(64, 48, 255));
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{19, 14}, std::pair{7, 9}}) {
        const uint32_t got = copied->Pixel(x, y), want = source->Pixel(10 + x, 5 + y);
        // Half see-through: the colour as near as 8 bits of it at half weight keep it.
        for (int shift : {24, 16, 8, 0})
            EXPECT_NEAR(int(got >> shift & 0xFF), shift == 24 ? 128 : int(want >> shift & 0xFF), 1)
                << x << "," << y << " bits " << shift;
    }
}

// A copy's picture is made only when a reader asks for it, once, and says
// when it could not be made; the program's own format is offered as before.
TEST(CopyPicture, IsMadeOnlyWhenAskedFor) {
    MemoryClipboard clip;
    int makes = 0;
    bool landedMade = true;
    auto picture = ClipboardPayload::WhenAsked(
        [&makes](std::vector<uint8_t>& out) {
            ++makes;
            out = {1, 2, 3};
            return makes == 1;
        },
        [&landedMade](bool made) { landedMade = made; });
    auto own = ClipboardPayload::Later([](std::vector<uint8_t>& out) {
        out = {9};
        return true;
    });
    ASSERT_NE(clip.Offer(kCanvasObjectClipFormat, own, {{kPngClipFormat, picture}}), 0u);
    EXPECT_TRUE(clip.HasFormat(kPngClipFormat));
    EXPECT_EQ(makes, 0);
    std::vector<uint8_t> out;
    ASSERT_TRUE(clip.GetData(kCanvasObjectClipFormat, out));
    EXPECT_EQ(makes, 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clip.GetData(kPngClipFormat, out));
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(makes, 1);
    EXPECT_TRUE(landedMade);
    // Anything else on the clipboard replaces both.
    clip.AddFormat("text/plain", {'x'});
    EXPECT_FALSE(clip.HasFormat(kPngClipFormat));
}

// The files a file manager copies arrive as a list of URIs: the local files
// are read from it, decoded from their %XX escapes, in order.
TEST(CopyPicture, FilesOfAUriList) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> files;
    } cases[] = {
        {"two lines, CRLF", "file:///home/u/a.png\r\nfile:///home/u/b%20c.jpg\r\n",
         {"/home/u/a.png", "/home/u/b c.jpg"}},
        {"comments, a blank line, no last line end", "# copied\n\nfile:///x/y.png", {"/x/y.png"}},
        {"localhost and an empty host", "file://localhost/p/q.png\nFILE:/r.png", {"/p/q.png", "/r.png"}},
        {"other schemes and hosts left out", "http://example.org/a.png\nfile://elsewhere/b.png\nsftp:///c.png", {}},
        {"bad escapes kept as they are, a NUL refused", "file:///a%2.png\nfile:///b%zz.png\nfile:///c%00d.png",
         {"/a%2.png", "/b%zz.png"}},
        {"a query and fragment dropped, a relative path refused", "file:///a.png?x=1#y\nfile:relative.png",
         {"/a.png"}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FilesOfUriList(reinterpret_cast<const uint8_t*>(c.list.data()), c.list.size()), c.files);
    }
}

// Pasting files copied in a file manager imports them as Import Image does,
// each its own undo step; a file that is no picture is reported, and a list
// of no local file says why nothing was pasted.
TEST(CopyPicture, PastingCopiedFilesImportsThem) {
    DocumentEnv env;
    MemoryClipboard clip;
    env.doc.SetClipboard(&clip);
    const std::string picture = TempFile("pasted file.png"), text = TempFile("notes.txt");
    ASSERT_TRUE(WriteFileAtomic(picture, GradientPng(12, 8, 255)));
    const std::string notes = "not a picture";
    ASSERT_TRUE(WriteFileAtomic(text, notes.data(), notes.size()));
    std::string escaped;
    for (char ch : picture) escaped += ch == ' ' ? std::string("%20") : std::string(1, ch);
    const std::string list = "file://" + escaped + "\r\nfile://" + text + "\r\n";
    clip.AddFormat(kUriListClipFormat, std::vector<uint8_t>(list.begin(), list.end()));

    const size_t objects = env.doc.mainScene.layers[1].objects.size() + env.doc.mainScene.layers[0].objects.size();
    const size_t steps = env.doc.mainUndo.undo.size();
    ASSERT_TRUE(ClipboardCommands(env.doc).CanPasteFromClipboard());
    EXPECT_TRUE(ClipboardCommands(env.doc).PasteFromClipboard(true));
    size_t now = 0;
    for (const Layer& l : env.doc.mainScene.layers) now += l.objects.size();
    EXPECT_EQ(now, objects + 1);
    EXPECT_EQ(env.doc.mainUndo.undo.size(), steps + 1);
    const CanvasObject* pasted = env.doc.mainScene.FindObject(env.doc.mainScene.primarySelectedId);
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->width, 12);
    const std::vector<std::string> said = env.host.prompts.MessageTexts();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said.front().find(text + ": "), std::string::npos);

    env.host.prompts.ClearRecords();
    const std::string remote = "http://example.org/a.png\r\n";
    clip.Empty();
    clip.AddFormat(kUriListClipFormat, std::vector<uint8_t>(remote.begin(), remote.end()));
    EXPECT_FALSE(ClipboardCommands(env.doc).PasteFromClipboard(true));
    EXPECT_EQ(env.host.prompts.MessageTexts(),
              std::vector<std::string>{
                  "The files on the clipboard cannot be pasted: only files on this computer can be imported."});
    std::filesystem::remove(picture);
    std::filesystem::remove(text);
}
