// The recent-file list opens its files from any working folder (a desktop
// launcher's included), and a file gone since says so and leaves the list.
#include "tests/platform/ui/QtTestApp.h"
#include "app/ui/CMainFrame.h"
#include "app/ui/CQuillfenEditorApp.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/ProjectFile.h"
#include "platform/Clipboard.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/Prompts.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The working folder for a scope.
struct InFolder {
    std::filesystem::path before = std::filesystem::current_path();
    explicit InFolder(const QString& path) { std::filesystem::current_path(path.toStdString()); }
    ~InFolder() { std::filesystem::current_path(before); }
};

// The menu's entry n for path, as the user sees it.
QAction* RecentEntry(CMainFrame* frame, int n, const std::string& path) {
    const QString text = QString("&%1 %2").arg(n).arg(QString::fromStdString(path));
    for (QMenu* menu : frame->findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

TEST(RecentFiles, AFileOpenedByARelativePathReopensFromAnotherFolderAndAGoneOneLeavesTheList) {
    EnsureQtApp();
    QTemporaryDir work, elsewhere;
    ASSERT_TRUE(QDir(work.path()).mkdir("w"));
    CanvasDocument scene;
    scene.width = 321;
    ASSERT_TRUE(WriteFileAtomic(work.filePath("w/x.qvk").toStdString(), WriteProjectBytes(scene)));
    scene.width = 123;
    ASSERT_TRUE(WriteFileAtomic(work.filePath("w/y.qvk").toStdString(), WriteProjectBytes(scene)));
    const std::string x = work.filePath("w/x.qvk").toStdString(), y = work.filePath("w/y.qvk").toStdString();

    CQuillfenEditorApp app;
    auto prompts = std::make_unique<ScriptedPrompts>();
    ScriptedPrompts* said = prompts.get();
    auto profile = std::make_unique<MemoryProfile>();
    MemoryProfile* stored = profile.get();
    app.UseServices(std::move(profile), std::move(prompts), std::make_unique<MemoryClipboard>());
    app.showMainWindow = false;
    app.programFolder = elsewhere.path().toStdString();
    {
        // As `plindrow w/./x.qvk` typed in the folder above w.
        InFolder in(work.path());
        ASSERT_TRUE(app.InitInstance({"plindrow", "w/./x.qvk"}));
        app.OpenDocumentFileInBackground("w/../w/y.qvk");
    }
    ASSERT_EQ(app.RecentFiles(), (std::vector<std::string>{y, x}));

    // From another folder, a launcher's: the entry opens its file.
    InFolder in(elsewhere.path());
    QAction* entry = RecentEntry(app.MainFrame(), 2, x);
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_EQ(app.Document()->mainScene.width, 321);
    EXPECT_EQ(app.Document()->GetPathName(), x);
    EXPECT_TRUE(said->MessageTexts().empty());
    ASSERT_EQ(app.RecentFiles(), (std::vector<std::string>{x, y}));

    // y is deleted: its entry says so, without asking about this document's
    // changes first, and leaves the list; the document stays as it was.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(y)));
    app.Document()->SetCanvasColor(0xFF102030);
    entry = RecentEntry(app.MainFrame(), 2, y);
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_EQ(said->MessageTexts(), std::vector<std::string>{"Failed to open document.\n\nThe file " + y +
                                                             " no longer exists. It is removed from the recent files."});
    EXPECT_EQ(app.RecentFiles(), std::vector<std::string>{x});
    EXPECT_EQ(RecentEntry(app.MainFrame(), 2, y), nullptr);
    EXPECT_EQ(app.Document()->GetPathName(), x);
    EXPECT_TRUE(app.Document()->IsModified());
    app.ExitInstance(0);
    EXPECT_EQ(stored->GetAppString("Recent File List", "File1", ""), x);
    EXPECT_EQ(stored->GetAppString("Recent File List", "File2", ""), "");
}
