/*
 * Tests the image Import and PNG Export commands of ImportExportCommands. They run against a
 * DocumentFixture or DocumentEnv whose host records every prompt and answers dialogs from queued
 * files. Each test queues the dialog answers, runs the command, then checks the prompt records,
 * the scene, the undo stack and the files written. Background work is made visible by a poster
 * that only collects finished jobs in a PostBox. The tests wait on the job, set the poster back to
 * null and pump the box, in that order. Each test removes the files it made at its end.
 */
#include "BitmapObjects.h"
#include "DocumentFixture.h"

#include "document/DocumentCommands.h"
#include "document/FileDialogFolders.h"
#include "document/ProjectFile.h"
#include "platform/CommandTable.h"
#include "document/DocumentJobs.h"
#include "platform/BackgroundWork.h"
#include "tests/platform/PostBox.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "scene/BlendModes.h"
#include "document/ImportExport.h"

#include <opencv2/imgcodecs.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

// Gives each test file a common prefix in the shared temp folder, e.g. "bad.png" becomes
// <temp>/cmdsA_bad.png.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("cmdsA_" + name)).string();
}

// Returns null when the file can't be read, so callers assert on it before looking at pixels; for
// unreadable image bytes DecodeImage's own result is passed through.
BitmapPtr ReadPng(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) return nullptr;
    return DecodeImage(bytes);
}

}  // namespace

// Only the last extension is replaced, so "a.b.qvk" keeps "a.b". A name that is only ".qvk" counts
// as having no extension and gets ".png" appended, as does a title without one.
TEST(ExportPng, ProposedNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"picture.qvk", "picture.png"}, {"a.b.qvk", "a.b.png"}, {".qvk", ".qvk.png"}, {"Untitled", "Untitled.png"}};
    for (const auto& [title, name] : cases) EXPECT_EQ(ImportExportCommands::ProposedPngName(title), name);
}

// Import and Export start in the document's folder, else in the folder last
// used for that kind of file, else in the Pictures folder; never in the
// working directory. What the user picks is remembered per kind.
TEST_F(DocumentFixture, ImportAndExportStartInTheDocumentsOrTheLastFolder) {
    namespace fs = std::filesystem;
    // The process id keeps concurrent runs apart, and remove_all first clears what an earlier run
    // left.
    const fs::path base = fs::temp_directory_path() / ("dialog_folders_" + std::to_string(::getpid()));
    fs::remove_all(base);
    for (const char* d : {"doc", "pictures", "lastImport", "lastExport", "picked"}) fs::create_directories(base / d);
    const std::string dir = base.string();
    // The Pictures fallback is read from XDG_PICTURES_DIR, so it is pointed at a folder the test
    // owns. The old value, or its absence, is restored at the end.
    const char* oldPictures = std::getenv("XDG_PICTURES_DIR");
    const std::string savedPictures = oldPictures ? oldPictures : "";
    ::setenv("XDG_PICTURES_DIR", (dir + "/pictures").c_str(), 1);
    // No open files are queued, so the dialog is cancelled; its first record still shows the
    // folder it would have started in.
    const auto importFolder = [&] {
        host.prompts.ClearRecords();
        ImportExportCommands(doc).OnFileImportImage();  // cancelled
        return host.prompts.Records().at(0).open.initialFolder;
    };
    // The save dialog's starting place is read as the folder of the file name it proposes.
    const auto exportFolder = [&] {
        host.prompts.ClearRecords();
        ImportExportCommands(doc).OnFileExportPng();  // cancelled
        return FolderOf(host.prompts.Records().at(0).save.proposedName);
    };
    // In "gone folders" the document's folder and the last import folder don't exist and the last
    // export folder is relative, so both dialogs fall back to Pictures.
    struct Case {
        const char* what;
        std::string documentPath, lastImport, lastExport;
        std::string importStart, exportStart;
    } cases[] = {
        {"nothing known", "", "", "", dir + "/pictures", dir + "/pictures"},
        {"last folders", "", dir + "/lastImport", dir + "/lastExport", dir + "/lastImport", dir + "/lastExport"},
        {"document first", dir + "/doc/scene.qvk", dir + "/lastImport", dir + "/lastExport", dir + "/doc", dir + "/doc"},
        {"gone folders", "/nowhere/scene.qvk", dir + "/gone", "relative/folder", dir + "/pictures", dir + "/pictures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc.SetPathName(c.documentPath);
        host.profile.WriteAppString("Settings", "LastImportFolder", c.lastImport);
        host.profile.WriteAppString("Settings", "LastExportFolder", c.lastExport);
        EXPECT_EQ(importFolder(), c.importStart);
        EXPECT_EQ(exportFolder(), c.exportStart);
    }
    // A choice is remembered for its own kind only.
    doc.SetPathName("");
    // Picking a real file sets only LastImportFolder, to that file's folder. LastExportFolder
    // keeps the relative value the last case wrote.
    const std::string png = dir + "/picked/one.png";
    ASSERT_TRUE(WriteFileAtomic(png, SolidPng(2, 2, 0xFF112233)));
    host.prompts.QueueOpenFiles({png});
    ImportExportCommands(doc).OnFileImportImage();
    EXPECT_EQ(host.profile.GetAppString("Settings", "LastImportFolder", ""), dir + "/picked");
    EXPECT_EQ(host.profile.GetAppString("Settings", "LastExportFolder", ""), "relative/folder");
    EXPECT_EQ(importFolder(), dir + "/picked");

    // The environment is restored before the folders go, so later tests see the caller's Pictures
    // folder again.
    if (oldPictures) ::setenv("XDG_PICTURES_DIR", savedPictures.c_str(), 1);
    else ::unsetenv("XDG_PICTURES_DIR");
    fs::remove_all(base);
}

// The bad file sits between two good ones. Each good file adds one object and one undo step, and
// the records hold just the open dialog and one summary.
TEST_F(DocumentFixture, ImportReportsEveryFailureAndImportsTheRest) {
    const std::string good1 = TempPath("good1.png"), good2 = TempPath("good2.png"), bad = TempPath("bad.png");
    ASSERT_TRUE(WriteFileAtomic(good1, SolidPng(3, 2, 0xFF112233)));
    ASSERT_TRUE(WriteFileAtomic(bad, std::vector<uint8_t>{'n', 'o', 't'}));
    ASSERT_TRUE(WriteFileAtomic(good2, SolidPng(2, 2, 0xFF445566)));
    const size_t objectsBefore = doc.mainScene.FindLayer("layer_1")->objects.size();

    host.prompts.QueueOpenFiles({good1, bad, good2});
    ImportExportCommands(doc).OnFileImportImage();
    EXPECT_EQ(doc.mainScene.FindLayer("layer_1")->objects.size(), objectsBefore + 2);
    EXPECT_EQ(doc.mainUndo.undo.size(), 2u);
    const auto& records = host.prompts.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].open.multiSelect);
    ASSERT_FALSE(records[0].open.filters.empty());
    EXPECT_EQ(records[0].open.filters[0].label, "Image Files (*.png;*.jpg;*.jpeg;*.bmp)");
    // The expected reason comes from importing the bad file into a scratch document, so the test
    // doesn't pin the wording of the reader's error.
    std::string error;
    CanvasDocument scratch;
    ASSERT_FALSE(scratch.ImportImageFile(bad, error));
    EXPECT_EQ(records[1].message.text, "Imported 2 image(s).\n\nFailed imports:\n" + bad + ": " + error + "\n");
    EXPECT_EQ(records[1].message.icon, PromptIcon::Exclamation);

    // A run without failures shows no summary at all.
    host.prompts.ClearRecords();
    host.prompts.QueueOpenFiles({good1});
    ImportExportCommands(doc).OnFileImportImage();
    EXPECT_EQ(host.prompts.Records().size(), 1u);  // the dialog only: no summary
    for (const std::string& p : {good1, good2, bad}) std::filesystem::remove(p);
}

// File > Import through the worker lands what the inline run gives: the same
// scene and project bytes, messages and undo steps, the files in the order
// chosen, and each picture decoded once (the object draws the worker's bitmap).
TEST(ImportOnWorker, LandsWhatTheInlineImportGives) {
    // cv::Mat takes rows, then columns, so this picture is 40 wide and 30 high, the same size as
    // the PNG.
    cv::Mat picture(30, 40, CV_8UC3, cv::Scalar(20, 140, 220));
    std::vector<uchar> jpegBuf;
    ASSERT_TRUE(cv::imencode(".jpg", picture, jpegBuf));
    const std::vector<uint8_t> png = SolidPng(40, 30, 0xFF336699);
    const std::string pngPath = TempPath("worker.png"), jpegPath = TempPath("worker.jpg"),
                      cutPath = TempPath("worker-cut.png");
    ASSERT_TRUE(WriteFileAtomic(pngPath, png));
    ASSERT_TRUE(WriteFileAtomic(jpegPath, std::vector<uint8_t>(jpegBuf.begin(), jpegBuf.end())));
    // The first half of the PNG bytes makes a file that starts like a picture but can't be
    // decoded.
    ASSERT_TRUE(WriteFileAtomic(cutPath, std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2))));

    struct Outcome {
        std::string scene, messages;
        std::vector<uint8_t> project;
        size_t undo = 0;
        bool kept = false;  // the last picture drawn from the bitmap read with it
    };
    // Runs File > Import in a fresh DocumentEnv: inline when no poster is set, or as a background
    // job whose completion is collected in a PostBox when onWorker is true.
    auto import = [](const std::vector<std::string>& paths, bool onWorker) {
        auto posted = std::make_shared<PostBox>();
        if (onWorker)
            BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
        Outcome out;
        {
            DocumentEnv env;
            env.host.prompts.QueueOpenFiles(paths);
            ImportExportCommands(env.doc).OnFileImportImage();
            if (onWorker) {
                // Nothing lands until the job is completed on the interface thread.
                EXPECT_EQ(env.doc.mainUndo.undo.size(), 0u);
                BackgroundWork::Get().WaitKind(JobKind::Import);
            }
            // The outcome is read inside the block, before the environment is destroyed. Clearing
            // the poster and pumping afterwards runs whatever was collected once that document no
            // longer exists.
            out.scene = Signature(env.doc.mainScene);
            out.project = WriteProjectBytes(env.doc.mainScene);
            out.undo = env.doc.mainUndo.undo.size();
            for (const std::string& text : env.host.prompts.MessageTexts()) out.messages += text + "|";
            const CanvasObject* last = env.doc.mainScene.FindObject(env.doc.mainScene.primarySelectedId);
            // kept holds when the last object has one part already tried and decoded, i.e. it
            // draws the bitmap read with the file.
            out.kept = last && last->parts.size() == 1 && last->parts[0].decodeTried && last->parts[0].decoded;
        }
        BackgroundWork::Get().SetPoster(nullptr);
        posted->Pump();
        return out;
    };
    // imported is both the expected undo count and whether the last object must be kept. The mixed
    // case shows a cut file in the middle doesn't stop the PNG after it.
    const struct Case {
        const char* name;
        std::vector<std::string> paths;
        size_t imported;
        bool failure;
    } cases[] = {
        {"PNG", {pngPath}, 1, false},
        {"JPEG", {jpegPath}, 1, false},
        {"truncated", {cutPath}, 0, true},
        {"two, one cut between", {jpegPath, cutPath, pngPath}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs inline and then on the worker, each in its own environment. The scene,
        // project bytes and messages must match exactly.
        const Outcome inline_ = import(c.paths, false), worker = import(c.paths, true);
        EXPECT_EQ(worker.scene, inline_.scene);
        EXPECT_EQ(worker.project, inline_.project);
        EXPECT_EQ(worker.messages, inline_.messages);
        EXPECT_EQ(worker.undo, c.imported);
        EXPECT_EQ(inline_.undo, c.imported);
        EXPECT_EQ(worker.messages.find("Failed imports:") != std::string::npos, c.failure);
        EXPECT_EQ(worker.kept, c.imported > 0);
    }
    for (const std::string& p : {pngPath, jpegPath, cutPath}) std::filesystem::remove(p);
}

// An import still being read when the user acts lands first, as one step the
// next Undo takes away; a document closed meanwhile takes nothing and says
// nothing.
TEST_F(DocumentFixture, AnImportBeingReadLandsBeforeTheNextCommandOrNotAtAll) {
    const std::string path = TempPath("pending.png");
    ASSERT_TRUE(WriteFileAtomic(path, SolidPng(6, 4, 0xFF445566)));
    auto posted = std::make_shared<PostBox>();
    // With a poster set, the import is still a pending job when OnFileImportImage returns.
    BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    CommandTable table;
    RegisterDocumentCommands(doc, table);
    const std::string before = Main();
    host.prompts.QueueOpenFiles({path});
    ImportExportCommands(doc).OnFileImportImage();
    // Undo through the command table lands the pending import first, then undoes it. The scene is
    // as before, and the import is the single redo step.
    ASSERT_TRUE(table.Execute(kCmdEditUndo));
    EXPECT_EQ(Main(), before);
    EXPECT_TRUE(doc.mainUndo.undo.empty());
    EXPECT_EQ(doc.mainUndo.redo.size(), 1u);

    {
        // A second document starts its own import and is destroyed at the end of the block; its
        // job must go with it.
        DocumentEnv other;
        other.host.prompts.QueueOpenFiles({path});
        ImportExportCommands(other.doc).OnFileImportImage();
    }
    EXPECT_FALSE(BackgroundWork::Get().PendingKind(JobKind::Import));
    BackgroundWork::Get().SetPoster(nullptr);
    // Pumping after the poster is cleared runs what was collected; the fixture's document must
    // stay unchanged and show no message.
    posted->Pump();
    EXPECT_EQ(Main(), before);
    EXPECT_TRUE(host.prompts.MessageTexts().empty());
    std::filesystem::remove(path);
}

TEST_F(DocumentFixture, ExportComposesTheMainSceneWithTheBlendFormulas) {
    // The original objects are replaced so every pixel of the 4 x 2 canvas has a known source: red
    // covers x 0 and 1, tan x 2, and x 3 shows the white canvas.
    doc.mainScene.width = 4;
    doc.mainScene.height = 2;
    doc.mainScene.canvasColour = 0xFFFFFFFF;
    doc.mainScene.DeleteObject("object_1");
    doc.mainScene.DeleteObject("object_2");
    CanvasObject red = MakeSolidObject("object_1", "Red", 0, 0, 2, 2, 0xFFFF0000);
    red.opacity = 0.25f;
    CanvasObject tan = MakeSolidObject("object_2", "Tan", 2, 0, 1, 2, 0xFFC86432);  // R 200, G 100, B 50
    tan.opacity = 0.8f;
    tan.blendMode = kBlendMultiply;
    AddTo(doc.mainScene, "layer_1", red);
    AddTo(doc.mainScene, "layer_1", tan);
    doc.SetPathName("/somewhere/scene.qvk");
    FakeSession session;
    // The fake session counts commits; the export must commit it once so painting in progress is
    // in the picture.
    doc.paintSession = &session;

    const std::string path = TempPath("export.png");
    std::filesystem::remove(path);
    host.prompts.QueueSaveFile(path);
    ImportExportCommands(doc).OnFileExportPng();
    EXPECT_EQ(session.commits, 1);  // what was painted is exported
    ASSERT_EQ(host.prompts.Records().size(), 1u);
    const SaveFileRequest& asked = host.prompts.Records()[0].save;
    // The proposed name is the document path "/somewhere/scene.qvk" with its extension changed.
    EXPECT_EQ(FileNameOf(asked.proposedName), "scene.png");
    EXPECT_EQ(asked.defaultExtension, "png");
    EXPECT_TRUE(asked.promptOverwrite);

    BitmapPtr png = ReadPng(path);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(png->Width(), 4);
    ASSERT_EQ(png->Height(), 2);
    // Normal at 0.25 over white: 255 * 0.25 + 255 * 0.75 = 255, 0 * 0.25 + 255 * 0.75 = 191.25.
    // Multiply over white is the source itself, at 0.8: 0.8 * s + 0.2 * 255.
    const uint32_t expected[2][4] = {{0xFFFFBFBF, 0xFFFFBFBF, 0xFFD3835B, 0xFFFFFFFF},
                                     {0xFFFFBFBF, 0xFFFFBFBF, 0xFFD3835B, 0xFFFFFFFF}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(png->Pixel(x, y), expected[y][x]) << x << "," << y;
    // Every pixel is opaque, so the file has no alpha channel (colour type 2).
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    // A PNG starts with an 8-byte signature, the IHDR chunk's length and type, then 4-byte width
    // and height and the bit depth. That puts the colour type at offset 25.
    EXPECT_EQ(bytes.at(25), 2);
    // Exporting does not mark the document modified.
    EXPECT_FALSE(doc.IsModified());
    std::filesystem::remove(path);
}

TEST_F(DocumentFixture, ExportSizeAndCancel) {
    // A fractional canvas of 1023.5 x 0.4 is written as a 1024 x 1 picture.
    doc.mainScene.width = 1023.5f;
    doc.mainScene.height = 0.4f;
    const std::string path = TempPath("thin.png");
    // A cancelled dialog writes nothing.
    host.prompts.QueueSaveFile(std::nullopt);
    ImportExportCommands(doc).OnFileExportPng();
    EXPECT_FALSE(std::filesystem::exists(path));
    // An unsaved document proposes its own default name.
    ASSERT_EQ(host.prompts.Records().size(), 1u);
    EXPECT_EQ(FileNameOf(host.prompts.Records()[0].save.proposedName), "Unnamed.png");
    host.prompts.QueueSaveFile(path);
    ImportExportCommands(doc).OnFileExportPng();
    BitmapPtr png = ReadPng(path);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->Width(), 1024);
    EXPECT_EQ(png->Height(), 1);
    // A successful export shows no message.
    EXPECT_EQ(host.prompts.MessageTexts().size(), 0u);
    std::filesystem::remove(path);
}

// Each way an export can fail names the file and gives the reason, writes
// nothing at the path and leaves no temporary behind.
TEST_F(DocumentFixture, ExportFailureNamesTheFileAndTheReason) {
    doc.mainScene.width = 64;
    doc.mainScene.height = 64;
    const std::filesystem::path dir = TempPath("export_failures");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The named pipe is a path that exists but is not a regular file; it must still be a pipe
    // after the export.
    const std::string pipe = (dir / "pipe.png").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Too large a picture for the file-size limit: the write stops half-way
    // with an error, as on a full disk.
    auto fileSizeLimit = [](rlim_t bytes) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return before;
    };
    // spoil runs just before the export and mend just after it, so neither the changed limit nor
    // the changed canvas reaches the checks or the next case.
    struct Case {
        const char* name;
        std::string path;
        std::function<void()> spoil, mend;
        std::vector<std::string> said;
    };
    rlim_t savedLimit = 0;
    void (*savedSignal)(int) = nullptr;
    const Case cases[] = {
        {"missing folder", (dir / "no_such_dir" / "x.png").string(), {}, {}, {"No such file or directory"}},
        {"named pipe", pipe, {}, {}, {"not a regular file"}},
        {"write failure",
         (dir / "limited.png").string(),
         [&] {
             // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process.
             // Ignored, the write fails with EFBIG instead, reported as "File too large".
             savedSignal = std::signal(SIGXFSZ, SIG_IGN);
             savedLimit = fileSizeLimit(16);
         },
         [&] {
             fileSizeLimit(savedLimit);
             std::signal(SIGXFSZ, savedSignal);
         },
         {"Write failed", "File too large"}},
        {"canvas too large for a picture",
         (dir / "wide.png").string(),
         [&] { doc.mainScene.width = 40000; },
         [&] { doc.mainScene.width = 64; },
         {"The canvas of 40000 x 64 pixels is too large"}},
        {"object that cannot be drawn",
         (dir / "sky.png").string(),
         [&] {
             CanvasObject& sky = *doc.mainScene.FindObject("object_1");
             sky = MakeSolidObject("object_1", "Sky", -20000, 0, 2, 2, 0xFFFF0000);
             sky.width = 40000;  // covers the canvas, but no image of it can be made
         },
         {},
         {"The object \"Sky\" is too large to render."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.prompts.ClearRecords();
        host.prompts.QueueSaveFile(c.path);
        if (c.spoil) c.spoil();
        ImportExportCommands(doc).OnFileExportPng();
        if (c.mend) c.mend();
        ASSERT_EQ(host.prompts.MessageTexts().size(), 1u);
        const std::string text = host.prompts.MessageTexts().back();
        // rfind at 0 checks that the text starts with the quoted path and a blank line; each
        // reason in said must appear somewhere in it.
        EXPECT_EQ(text.rfind("Could not export \"" + c.path + "\".\n\n", 0), 0u) << text;
        for (const std::string& part : c.said) EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_EQ(host.prompts.Records().back().message.icon, PromptIcon::Error);
        // The pipe path exists from the start, so only the other paths are checked for absence.
        if (c.path != pipe) {
            EXPECT_FALSE(std::filesystem::exists(c.path));
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    std::vector<std::string> left;
    // Only the pipe is left, so no failed export left a temporary file or a partial picture
    // behind.
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"pipe.png"});
    std::filesystem::remove_all(dir);
}

TEST_F(DocumentFixture, ExportInTheBackgroundWritesTheSceneAsItWasAskedFor) {
    // Finished jobs would be posted to the interface thread; here they are
    // only collected, so the export is finished by the writer's Wait.
    auto posted = std::make_shared<PostBox>();
    BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    doc.mainScene.width = 2;
    doc.mainScene.height = 1;
    doc.mainScene.canvasColour = 0xFF0000FF;
    const std::string path = TempPath("background.png");
    std::filesystem::remove(path);
    host.prompts.QueueSaveFile(path);
    // With the poster set, the export runs as a job keyed by ExportJobKey(path).
    ImportExportCommands(doc).OnFileExportPng();
    // An edit made while the export runs is not in the file.
    doc.mainScene.canvasColour = 0xFFFF0000;
    BackgroundWork::Get().Wait(ExportJobKey(path));
    EXPECT_FALSE(BackgroundWork::Get().Pending(ExportJobKey(path)));
    BitmapPtr png = ReadPng(path);
    ASSERT_NE(png, nullptr);
    // Both pixels show the canvas colour at the time of the command, not the edit made after it.
    EXPECT_EQ(png->Pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(png->Pixel(1, 0), 0xFF0000FFu);
    BackgroundWork::Get().SetPoster(nullptr);
    posted->Pump();  // finds the job done already
    std::filesystem::remove(path);
}
