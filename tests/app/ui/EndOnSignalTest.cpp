// SIGTERM (and SIGHUP, SIGINT) ends the program in any state: here with
// unsaved changes and the save prompt open, a question nobody is there to answer. (The program itself
// is ended during its start-up warning by plindrow.EndsOnSigtermDuringTheStartupWarning.)
#include "tests/platform/ui/QtTestApp.h"
#include "app/ui/CMainFrame.h"
#include "app/ui/CQuillfenEditorApp.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentJobs.h"
#include "document/ProjectFile.h"
#include "platform/Clipboard.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/qt/QtPrompts.h"
#include "platform/qt/QtBackgroundWork.h"
#include "platform/qt/QuitSignals.h"
#include "platform/BackgroundWork.h"
#include "platform/Codecs.h"
#include "platform/EncodedBytes.h"
#include "scene/SceneRender.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <unistd.h>

namespace {
// Opened once the signal has been taken.
std::shared_future<void> g_encodeGate;
bool EncodeOnceOpened(const Bitmap& b, std::vector<uint8_t>& out) {
    g_encodeGate.wait();
    return EncodePng(b, out);
}
}  // namespace

TEST(EndOnSignal, SigtermWhileTheSavePromptIsOpenEndsWithoutTouchingTheFile) {
    EnsureQtApp();
    QTemporaryDir dir;
    const std::string path = dir.filePath("saved.qvk").toStdString();
    CanvasDocument scene;
    ASSERT_TRUE(SaveProjectFile(path, scene));
    std::vector<uint8_t> before;
    ASSERT_TRUE(ReadWholeFile(path, before));

    CQuillfenEditorApp app;
    app.UseServices(std::make_unique<MemoryProfile>(), std::make_unique<QtPrompts>(),
                    std::make_unique<MemoryClipboard>());
    app.showMainWindow = false;
    app.programFolder = dir.path().toStdString();
    ASSERT_TRUE(app.InitInstance({"plindrow", path}));
    app.Document()->mainScene.width = 77;
    app.Document()->SetModifiedFlag(true);
    ASSERT_TRUE(InstallQuitSignals([&app] { app.EndOnSignal(); }));

    // Closing asks whether to save; while that box is open, SIGTERM comes.
    bool promptOpen = false;
    QTimer::singleShot(0, [&app] { app.MainFrame()->close(); });
    QTimer::singleShot(300, [&promptOpen] {
        promptOpen = QApplication::activeModalWidget() != nullptr;
        ::kill(::getpid(), SIGTERM);
    });
    const int code = QApplication::exec();
    RemoveQuitSignals();

    EXPECT_TRUE(promptOpen);
    EXPECT_TRUE(app.Ending());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    std::vector<uint8_t> after;
    ASSERT_TRUE(ReadWholeFile(path, after));
    EXPECT_EQ(after, before);
    // Whatever asks afterwards gets no question.
    EXPECT_TRUE(app.SaveModified());
    app.ExitInstance(code);
}

// A signal while a file is being written: the program ends once the file
// is whole, with no temporary left beside it, however long that takes (no
// timer ends it meanwhile). A closing terminal's SIGHUP is answered as a
// session manager's SIGTERM: an export, and a save still waiting for its
// picture's bytes, are finished first.
TEST(EndOnSignal, ASignalDuringAnExportOrASaveEndsOnceTheFileIsWritten) {
    EnsureQtApp();
    struct Case {
        const char* name;
        int signal;
        bool save;
    };
    for (const Case& c : {Case{"SIGTERM, export", SIGTERM, false}, Case{"SIGHUP, export", SIGHUP, false},
                          Case{"SIGHUP, save", SIGHUP, true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        CQuillfenEditorApp app;
        app.UseServices(std::make_unique<MemoryProfile>(), std::make_unique<QtPrompts>(),
                        std::make_unique<MemoryClipboard>());
        app.showMainWindow = false;
        app.programFolder = dir.path().toStdString();
        ASSERT_TRUE(app.InitInstance({"plindrow"}));
        CQuillfenEditorDoc* doc = app.Document();
        doc->mainScene.width = 5000;
        doc->mainScene.height = 4000;
        doc->mainScene.canvasColour = 0xFF336699;
        InstallBackgroundWorkPoster();
        // The save's picture is encoded only once the signal has been taken:
        // the save is still writing then, whatever the machine's speed.
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> opened = gate->get_future().share();
        BitmapPtr picture = Bitmap::Create(64, 48);
        ASSERT_NE(picture, nullptr);
        picture->Clear(0xFFCC8844);
        if (c.save) {
            CanvasObject o;
            o.id = "object_1";
            o.kind = kObjectBitmap;
            o.width = 64;
            o.height = 48;
            ImagePart part;
            part.id = "image_1";
            g_encodeGate = opened;
            part.encoded = EncodedBytes::Later(picture, &EncodeOnceOpened);
            part.pixelWidth = part.displayWidth = 64;
            part.pixelHeight = part.displayHeight = 48;
            o.parts.push_back(std::move(part));
            ASSERT_TRUE(doc->mainScene.AddObjectToLayer(doc->mainScene.GetActiveLayer(), o));
        }
        bool writingAtSignal = false;
        ASSERT_TRUE(InstallQuitSignals([&] {
            writingAtSignal = c.save ? DocumentJobs::Of(*doc).SavePending()
                                     : BackgroundWork::Get().PendingKind(JobKind::Export);
            gate->set_value();
            app.EndOnSignal();
        }));

        const std::string target = dir.filePath(c.save ? "saved.qvk" : "out.png").toStdString();
        if (c.save)
            DocumentJobs::Of(*doc).SaveInBackground(target, [](bool) {});
        else
            DocumentJobs::Of(*doc).Export(MakeRenderSnapshot(doc->mainScene), target, 5000, 4000,
                                          "5000 x 4000 pixels");
        ::kill(::getpid(), c.signal);
        const int code = QApplication::exec();
        // What the program does after its loop: the file is finished, the rest ended.
        BackgroundWork::Get().EndBeforeExit();
        RemoveQuitSignals();
        BackgroundWork::Get().SetPoster(nullptr);

        EXPECT_EQ(code, 0);
        EXPECT_TRUE(writingAtSignal);
        EXPECT_EQ(::alarm(0), 0u);
        if (c.save) {
            CanvasDocument saved;
            ASSERT_EQ(LoadProjectFile(target, saved), ProjectLoadResult::kLoaded);
            const CanvasObject* o = saved.FindObject("object_1");
            ASSERT_NE(o, nullptr);
            ASSERT_EQ(o->parts.size(), 1u);
            BitmapPtr read = o->parts.front().encoded.Decode(nullptr);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->Pixel(63, 47), 0xFFCC8844u);
        } else {
            std::vector<uint8_t> png;
            ASSERT_TRUE(ReadWholeFile(target, png));
            BitmapPtr written = DecodeImage(png);
            ASSERT_NE(written, nullptr);
            EXPECT_EQ(written->Width(), 5000);
            EXPECT_EQ(written->Height(), 4000);
            EXPECT_EQ(written->Pixel(4999, 3999), 0xFF336699u);
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QString::fromStdString(FileNameOf(target))});
        app.ExitInstance(code);
    }
}
