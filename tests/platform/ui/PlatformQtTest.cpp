#include "QtTestApp.h"
#include "platform/BackgroundWork.h"
#include "platform/qt/QtBackgroundWork.h"
#include "platform/qt/CommandUi.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtProfile.h"
#include "platform/qt/QtPrompts.h"
#include "platform/qt/TextFieldClipboard.h"
#include "platform/qt/WindowBase.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMimeData>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "tests/platform/PostBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

TEST(WindowBase, MulDivRoundsHalfAwayFromZero) {
    EXPECT_EQ(MulDiv(220, 144, 96), 330);
    EXPECT_EQ(MulDiv(3, 1, 2), 2);
    EXPECT_EQ(MulDiv(-3, 1, 2), -2);
    EXPECT_EQ(MulDiv(5, 5, 0), -1);
    EXPECT_EQ(MulDiv(1 << 30, 8, 4), -1);  // does not fit 32 bits
}

namespace {
// Records what the window base hands an owner-drawn window.
class Recorder : public CWndBase {
public:
    using CWndBase::CWndBase;
    std::vector<std::string> log;
    bool OnCommand(int id, int code, CWndBase* sender) override {
        log.push_back("cmd " + std::to_string(id) + " " + std::to_string(code) + (sender ? " s" : ""));
        return true;
    }
    void OnLButtonDown(unsigned, QPoint) override { log.push_back("down"); }
    void OnLButtonUp(unsigned, QPoint) override { log.push_back("up"); }
    void OnLButtonDblClk(unsigned, QPoint) override { log.push_back("dbl"); }
    void OnTimer(int id) override { log.push_back("timer " + std::to_string(id)); }
    void OnCaptureChanged() override { log.push_back("lost"); }
};
}  // namespace

TEST(WindowBase, CommandsTimersAndDoubleClickOrder) {
    EnsureQtApp();
    Recorder parent;
    auto* child = new Recorder(&parent, 4104);
    EXPECT_TRUE(child->SendCommandToParent(0x1001));
    ASSERT_EQ(parent.log.size(), 1u);
    EXPECT_EQ(parent.log[0], "cmd 4104 4097 s");
    EXPECT_FALSE(parent.SendCommandToParent(1));  // no parent window

    parent.resize(50, 50);
    parent.show();
    parent.log.clear();
    // A double click arrives as press, release, double-click, release; the
    // double-click must not show up as a second press.
    QTest::mousePress(&parent, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&parent, Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), parent.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&parent, &dbl);
    QTest::mouseRelease(&parent, Qt::LeftButton, {}, QPoint(5, 5));
    std::vector<std::string> expected{"down", "up", "dbl", "up"};
    EXPECT_EQ(parent.log, expected);

    parent.log.clear();
    parent.SetTimer(7, 5);
    EXPECT_TRUE(parent.HasTimer(7));
    // The system's own timer, so waited for; the bound is for a timer that
    // never fires, far beyond any loaded machine's lateness.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !parent.log.empty(); }, 120000));
    parent.KillTimer(7);
    EXPECT_FALSE(parent.HasTimer(7));
    ASSERT_FALSE(parent.log.empty());
    EXPECT_EQ(parent.log.front(), "timer 7");

    parent.log.clear();
    parent.SetCapture();
    parent.hide();  // losing the window loses the capture
    EXPECT_FALSE(parent.HasCapture());
    EXPECT_EQ(parent.log, std::vector<std::string>{"lost"});
}

namespace {
// Records the window events the base turns into handlers.
class MessageRecorder : public Recorder {
public:
    using Recorder::Recorder;
    void OnPaint(QPaintEvent*) override { ++paints; }
    void OnSize(QResizeEvent* e) override {
        log.push_back("size " + std::to_string(e->size().width()) + "x" + std::to_string(e->size().height()));
    }
    void OnShowWindow(bool show) override { log.push_back(show ? "show" : "hide"); }
    void OnEnable(bool enable) override { log.push_back(enable ? "enable" : "disable"); }
    bool OnToolTipText(QHelpEvent*) override {
        log.push_back("tip");
        return tipHandled;
    }
    bool tipHandled = false;
    int paints = 0;
};
}  // namespace

// Size, show, enable, tooltip and paint reach the handlers; a hidden window
// loses its capture before it hears of the hide.
TEST(WindowBase, WindowEventsReachTheirHandlers) {
    EnsureQtApp();
    MessageRecorder w;
    w.resize(60, 40);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.paints > 0; }, 120000));
    EXPECT_EQ(w.log, (std::vector<std::string>{"size 60x40", "show"}));

    w.log.clear();
    w.setEnabled(false);
    w.setEnabled(true);
    EXPECT_EQ(w.log, (std::vector<std::string>{"disable", "enable"}));

    w.log.clear();
    w.setToolTip("Qt's own");
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w.mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(&w, &help);  // not handled: Qt shows the tooltip text
    w.tipHandled = true;
    QCoreApplication::sendEvent(&w, &help);
    EXPECT_EQ(w.log, (std::vector<std::string>{"tip", "tip"}));

    w.log.clear();
    w.SetCapture();
    w.hide();
    EXPECT_EQ(w.log, (std::vector<std::string>{"lost", "hide"}));
}

// A call posted behind the repaints runs once the window asked to repaint
// has painted; a plain posted call runs before the repaint.
TEST(BackgroundWorkPoster, ACallPostedBehindTheRepaintsRunsAfterThem) {
    EnsureQtApp();
    struct Painted : QWidget {
        std::vector<std::string>* log = nullptr;
        void paintEvent(QPaintEvent*) override {
            if (log) log->push_back("paint");
        }
    };
    std::vector<std::string> log;
    Painted window;
    window.resize(40, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    window.log = &log;
    InstallBackgroundWorkPoster();
    window.update();
    ASSERT_TRUE(BackgroundWork::Get().Post([&] { log.push_back("late"); }, true));
    ASSERT_TRUE(BackgroundWork::Get().Post([&] { log.push_back("plain"); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.size() >= 3; }, 120000));
    BackgroundWork::Get().SetPoster(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"plain", "paint", "late"}));
}

TEST(QtProfile, KeepsValueTypesAcrossReopen) {
    EnsureQtApp();
    QTemporaryDir dir;
    const std::string path = dir.filePath("profile.ini").toStdString();
    {
        QtProfile p(path);
        EXPECT_TRUE(p.WriteDword(kBrushesProfileKey, "BrushSeedVersion", 1));
        EXPECT_TRUE(p.WriteAppString("Settings", "Name", "a=b; c"));
        EXPECT_TRUE(p.WriteAppDword("Settings", "Big", 0xFFFFFFFFu));
        EXPECT_FALSE(p.WriteDword("bad//key", "x", 1));
    }
    QtProfile p(path);
    EXPECT_EQ(p.ReadDword(kBrushesProfileKey, "BrushSeedVersion"), 1u);
    EXPECT_EQ(p.ReadString(kBrushesProfileKey, "BrushSeedVersion"), std::nullopt);
    EXPECT_EQ(p.GetAppString("Settings", "Name", ""), "a=b; c");
    EXPECT_EQ(p.ReadDword(AppProfileSection("Settings"), "Name"), std::nullopt);
    EXPECT_EQ(p.GetAppDword("Settings", "Big", 0), 0xFFFFFFFFu);
    EXPECT_TRUE(p.DeleteValue(AppProfileSection("Settings"), "Big"));
    EXPECT_EQ(p.GetAppDword("Settings", "Big", 7), 7u);
}

// A batch of writes reaches the file once, at its end: another reader sees
// none of them before, and all of them after.
TEST(QtProfile, ABatchOfWritesReachesTheFileAtItsEnd) {
    EnsureQtApp();
    QTemporaryDir dir;
    const std::string path = dir.filePath("profile.ini").toStdString();
    QtProfile p(path);
    ASSERT_TRUE(p.WriteAppString("Recent", "File3", "old"));
    // The file's text (another QSettings in this process would share the
    // unwritten values).
    const auto file = [&] {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    };
    const auto onDisk = [&](const std::string& value) { return file().find(value) != std::string::npos; };
    p.BeginBatch();
    p.BeginBatch();
    EXPECT_TRUE(p.WriteAppString("Recent", "File1", "a.qvk"));
    EXPECT_TRUE(p.WriteAppString("Recent", "File2", "b.qvk"));
    EXPECT_TRUE(p.DeleteValue(AppProfileSection("Recent"), "File3"));
    EXPECT_TRUE(p.EndBatch());
    EXPECT_FALSE(onDisk("a.qvk"));  // the outer batch is still open
    EXPECT_TRUE(onDisk("old"));
    EXPECT_EQ(p.GetAppString("Recent", "File1", "-"), "a.qvk");  // this profile reads its own writes
    EXPECT_TRUE(p.EndBatch());
    EXPECT_TRUE(onDisk("a.qvk"));
    EXPECT_TRUE(onDisk("b.qvk"));
    EXPECT_FALSE(onDisk("old"));
}

// With workers running, a write waits for the disk on a worker, never on the
// interface thread (neither in the write nor in the deferred write QSettings
// asks the event loop for): the file has it only once the profile's job ran,
// and the values written are read back at once meanwhile.
TEST(QtProfile, TheFileIsWrittenOnAWorker) {
    EnsureQtApp();
    QTemporaryDir dir;
    const std::string path = dir.filePath("profile.ini").toStdString();
    const auto onDisk = [&](const std::string& value) {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) && f.readAll().toStdString().find(value) != std::string::npos;
    };
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    // Every worker held: the profile's job waits in the queue behind them.
    std::atomic<bool> release{false};
    std::vector<JobKey> holds;
    for (int i = 0; i < 64; ++i) {
        holds.push_back({JobKind::Thumbnail, nullptr, "hold" + std::to_string(i)});
        work.Submit(holds.back(), [&](const CancelFlag&) {
            while (!release) std::this_thread::yield();
        }, nullptr);
    }
    {
        QtProfile p(path);
        EXPECT_TRUE(p.WriteAppString("Recent", "File1", "a.qvk"));
        EXPECT_TRUE(p.WriteAppString("Recent", "File2", "b.qvk"));
        QCoreApplication::processEvents();
        EXPECT_FALSE(onDisk("a.qvk"));
        EXPECT_EQ(p.GetAppString("Recent", "File2", "-"), "b.qvk");
        release = true;
        work.WaitKind(JobKind::ProfileWrite);
        EXPECT_TRUE(onDisk("a.qvk"));
        EXPECT_TRUE(onDisk("b.qvk"));
    }
    for (const JobKey& key : holds) work.Wait(key);
    box.Pump();
    work.SetPoster(nullptr);
    EXPECT_EQ(QtProfile(path).GetAppString("Recent", "File2", "-"), "b.qvk");
}

TEST(QtClipboard, OneFormatPerCopyAndPngAsMime) {
    EnsureQtApp();
    QtClipboard cb;
    EXPECT_EQ(QtClipboard::MimeTypeOf("PNG"), "image/png");
    EXPECT_EQ(QtClipboard::MimeTypeOf("QuillfenEditor.CanvasObject.v1"), "QuillfenEditor.CanvasObject.v1");
    EXPECT_EQ(QtClipboard::MimeTypeOf("CF_DIB"), "");

    const std::vector<uint8_t> a{'Q', 'V', 'O', '1'}, b{'Q', 'V', 'S', '1'};
    ASSERT_TRUE(cb.SetData("QuillfenEditor.CanvasObject.v1", a));
    ASSERT_TRUE(cb.SetData("QuillfenEditor.CanvasObjectSet.v1", b));
    EXPECT_FALSE(cb.HasFormat("QuillfenEditor.CanvasObject.v1"));
    std::vector<uint8_t> out;
    ASSERT_TRUE(cb.GetData("QuillfenEditor.CanvasObjectSet.v1", out));
    EXPECT_EQ(out, b);
    EXPECT_TRUE(cb.Empty());
    EXPECT_FALSE(cb.HasFormat("QuillfenEditor.CanvasObjectSet.v1"));
    EXPECT_EQ(cb.GetImage(), nullptr);
}

// What the program offers is read from its payload when asked for, and the
// clipboard holds it only until anything else is put there.
TEST(QtClipboard, OfferedContentIsReadWhenAskedAndHeldUntilReplaced) {
    EnsureQtApp();
    QtClipboard cb;
    const std::vector<uint8_t> bytes{'Q', 'V', 'O', '1', 14, 0, 0, 0};
    int makes = 0;
    auto payload = ClipboardPayload::Later([&](std::vector<uint8_t>& out) {
        ++makes;
        out = bytes;
        return true;
    });
    const uint64_t offer = cb.Offer("QuillfenEditor.CanvasObject.v1", payload);
    ASSERT_NE(offer, 0u);
    EXPECT_TRUE(cb.Holds(offer));
    EXPECT_FALSE(cb.Holds(offer + 1));
    EXPECT_TRUE(cb.HasFormat("QuillfenEditor.CanvasObject.v1"));
    EXPECT_FALSE(cb.HasFormat("QuillfenEditor.CanvasObjectSet.v1"));
    std::vector<uint8_t> out;
    ASSERT_TRUE(cb.GetData("QuillfenEditor.CanvasObject.v1", out));
    EXPECT_EQ(out, bytes);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data("QuillfenEditor.CanvasObject.v1"), QByteArray("QVO1\x0e\0\0\0", 8));
    EXPECT_EQ(makes, 1);

    QGuiApplication::clipboard()->setText("another program");
    EXPECT_FALSE(cb.Holds(offer));
    EXPECT_FALSE(cb.HasFormat("QuillfenEditor.CanvasObject.v1"));

    // A payload that could not be made offers nothing to read.
    const uint64_t failed = cb.Offer("QuillfenEditor.CanvasObject.v1", ClipboardPayload::Later([](auto&) { return false; }));
    EXPECT_TRUE(cb.Holds(failed));
    cb.GetData("QuillfenEditor.CanvasObject.v1", out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(cb.Empty());
    EXPECT_FALSE(cb.Holds(failed));
}

// A copy offers its picture beside the program's own format under the
// picture's MIME type; the toolkit reads each from its payload, the picture
// only once a reader asks for it.
TEST(QtClipboard, APictureIsOfferedBesideTheProgramsOwnFormat) {
    EnsureQtApp();
    QtClipboard cb;
    int pictures = 0;
    auto own = ClipboardPayload::Later([](std::vector<uint8_t>& out) {
        out = {'Q', 'V', 'O', '1'};
        return true;
    });
    auto picture = ClipboardPayload::WhenAsked([&pictures](std::vector<uint8_t>& out) {
        ++pictures;
        out = {0x89, 'P', 'N', 'G'};
        return true;
    });
    const uint64_t offer = cb.Offer("QuillfenEditor.CanvasObject.v1", own, {{"PNG", picture}});
    ASSERT_NE(offer, 0u);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), (QStringList{"QuillfenEditor.CanvasObject.v1", "image/png"}));
    EXPECT_TRUE(cb.HasFormat("PNG"));
    EXPECT_EQ(data->data("QuillfenEditor.CanvasObject.v1"), QByteArray("QVO1"));
    EXPECT_EQ(pictures, 0);
    EXPECT_EQ(data->data("image/png"), QByteArray("\x89PNG"));
    EXPECT_EQ(data->data("image/png"), QByteArray("\x89PNG"));
    EXPECT_EQ(pictures, 1);
    EXPECT_TRUE(cb.Holds(offer));
    EXPECT_TRUE(cb.Empty());
}

// Another program's pictures arrive as their file bytes under any of the
// usual names of their type; nothing is decoded by the toolkit's plug-ins,
// and the picture types on offer can be named.
TEST(QtClipboard, PicturesArriveAsTheirBytes) {
    EnsureQtApp();
    QtClipboard cb;
    auto* data = new QMimeData;
    data->setData("image/x-ms-bmp", QByteArray("BM-bytes"));
    data->setData("image/gif", QByteArray("GIF89a"));
    QGuiApplication::clipboard()->setMimeData(data);
    EXPECT_TRUE(cb.HasFormat("BMP"));
    EXPECT_FALSE(cb.HasFormat("JPEG"));
    EXPECT_FALSE(cb.HasFormat("CF_BITMAP"));
    std::vector<uint8_t> out;
    ASSERT_TRUE(cb.GetData("BMP", out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "BM-bytes");
    EXPECT_EQ(cb.GetImage(), nullptr);
    const std::vector<std::string> types = cb.ImageTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), "image/gif"), types.end());
    EXPECT_TRUE(cb.Empty());
}

// The types another X11 client names map to the clipboard's formats: any
// usual name of a picture type, the program's own names as they are; the
// pixmap type is the picture type the toolkit calls it.
TEST(QtClipboard, OtherClientsTypesMapToFormats) {
    const ClipboardOffer offer = QtClipboard::OfferOf(
        {"TARGETS", "PNG", "image/x-MS-bmp", "image/jpeg", "PIXMAP", "QuillfenEditor.CanvasObjectSet.v1", "CF_DIB"});
    for (const char* format : {"BMP", "JPEG", "QuillfenEditor.CanvasObjectSet.v1"}) EXPECT_TRUE(offer.Has(format)) << format;
    for (const char* format : {"PNG", "CF_DIB", "QuillfenEditor.CanvasObject.v1"}) EXPECT_FALSE(offer.Has(format)) << format;
    EXPECT_EQ(offer.imageTypes, (std::vector<std::string>{"image/x-MS-bmp", "image/jpeg", "image/ppm"}));
}

// Where the toolkit reads the clipboard at once (here: no X11), text fields
// paste as they always did, their keys and clicks untouched.
TEST(TextFieldClipboard, LeavesFieldsToTheToolkitWhereItAnswersAtOnce) {
    EnsureQtApp();
    QtClipboard cb;
    TextFieldClipboard fields(cb, nullptr);
    QGuiApplication::clipboard()->setText("42");
    QLineEdit edit;
    edit.show();
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QString("42"));
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_EQ(edit.text(), QString("42a"));
    EXPECT_TRUE(cb.Empty());
}

TEST(QtPrompts, FilterTextForTheFileDialogs) {
    std::vector<FileFilter> f{{"Plindrow Documents (*.qvk)", {"*.qvk"}}, {"Images", {"*.png", "*.jpg"}}};
    EXPECT_EQ(QtPrompts::QtFilterText(f), "Plindrow Documents (*.qvk);;Images (*.png *.jpg)");
}

// The message-box icons are drawn at the screen's pixel ratio: at 2 they have
// twice the pixels and detail of their own, not a blown-up 32-pixel picture.
TEST(QtPrompts, MessageIconsAreDrawnAtThePixelRatio) {
    EnsureQtApp();
    for (PromptIcon icon : {PromptIcon::Information, PromptIcon::Question, PromptIcon::Exclamation, PromptIcon::Error}) {
        SCOPED_TRACE(int(icon));
        const QPixmap one = QtPrompts::MessageIcon(icon, 1);
        const QPixmap two = QtPrompts::MessageIcon(icon, 2);
        EXPECT_EQ(one.size(), QSize(32, 32));
        EXPECT_EQ(two.size(), QSize(64, 64));
        EXPECT_EQ(two.deviceIndependentSize(), QSizeF(32, 32));
        const QImage image = two.toImage().convertToFormat(QImage::Format_ARGB32);
        // 2 x 2 blocks of differing pixels: edges drawn at the finer grid.
        int detailed = 0, partial = 0;
        for (int y = 0; y < 64; y += 2)
            for (int x = 0; x < 64; x += 2) {
                const QRgb a = image.pixel(x, y);
                if (a != image.pixel(x + 1, y) || a != image.pixel(x, y + 1) || a != image.pixel(x + 1, y + 1)) ++detailed;
            }
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) partial += qAlpha(image.pixel(x, y)) > 0 && qAlpha(image.pixel(x, y)) < 255;
        EXPECT_GT(detailed, 60);
        EXPECT_GT(partial, 40);  // anti-aliased, not stair-stepped
    }
}

namespace {
// Qt's file dialogs read and write their settings under the user scope: kept
// in a folder of the test's own while it lives.
struct QtSettingsInFolder {
    QTemporaryDir dir;
    QtSettingsInFolder() {
        for (QSettings::Format f : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(f, QSettings::UserScope, dir.path());
    }
    ~QtSettingsInFolder() {
        for (QSettings::Format f : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(f, QSettings::UserScope, QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }
};

// Runs act on the file dialog once it is up, then rejects it unless act
// closed it.
void WhenFileDialogShows(std::function<void(QFileDialog&)> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<QFileDialog*>(w); dlg && dlg->isVisible()) {
                act(*dlg);
                if (dlg->isVisible()) dlg->reject();
                return;
            }
        ADD_FAILURE() << "no file dialog shown";
    });
}

// What a file dialog shows as it opens, and what accepting it as it is would give.
struct FileDialogStart {
    QString title, folder, typedName, nameFilter, suffix;
    QStringList nameFilters, accepted;
    int fileMode = -1, acceptMode = -1, picked = -1;
    bool confirmsOverwrite = false, showsHidden = false;
    bool operator==(const FileDialogStart& o) const {
        return std::tie(title, folder, typedName, nameFilter, suffix, nameFilters, accepted, fileMode, acceptMode,
                        picked, confirmsOverwrite, showsHidden) ==
               std::tie(o.title, o.folder, o.typedName, o.nameFilter, o.suffix, o.nameFilters, o.accepted, o.fileMode,
                        o.acceptMode, o.picked, o.confirmsOverwrite, o.showsHidden);
    }
};

std::ostream& operator<<(std::ostream& os, const FileDialogStart& s) {
    return os << s.title.toStdString() << " | " << s.folder.toStdString() << " | '" << s.typedName.toStdString()
              << "' | " << s.nameFilter.toStdString() << " of " << s.nameFilters.join(";;").toStdString() << " | suffix '"
              << s.suffix.toStdString() << "' | accepts " << s.accepted.join(",").toStdString() << " | modes "
              << s.fileMode << "/" << s.acceptMode << " | picked " << s.picked << " | confirms " << s.confirmsOverwrite
              << " | hidden " << s.showsHidden;
}

FileDialogStart StartOf(QFileDialog& dlg) {
    FileDialogStart s;
    s.title = dlg.windowTitle();
    s.folder = dlg.directory().absolutePath();
    if (auto* edit = dlg.findChild<QLineEdit*>("fileNameEdit")) s.typedName = edit->text();
    s.nameFilter = dlg.selectedNameFilter();
    s.nameFilters = dlg.nameFilters();
    s.suffix = dlg.defaultSuffix();
    s.accepted = dlg.selectedFiles();
    s.fileMode = dlg.fileMode();
    s.acceptMode = dlg.acceptMode();
    if (auto* list = dlg.findChild<QListView*>("listView")) s.picked = int(list->selectionModel()->selectedIndexes().size());
    s.confirmsOverwrite = !dlg.testOption(QFileDialog::DontConfirmOverwrite);
    s.showsHidden = bool(dlg.filter() & QDir::Hidden);
    return s;
}

// Picks the named entries of the dialog's folder, as clicks in its list would.
void Pick(QFileDialog& dlg, const QStringList& names) {
    auto* list = dlg.findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    QAbstractItemModel* model = list->model();
    QModelIndexList found;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            found.clear();
            for (int row = 0; row < model->rowCount(list->rootIndex()); ++row)
                if (names.contains(model->index(row, 0, list->rootIndex()).data().toString()))
                    found.push_back(model->index(row, 0, list->rootIndex()));
            return found.size() == names.size();
        },
        10000));
    for (const QModelIndex& index : found)
        list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}
}  // namespace

// The open and save dialogs are made once and kept (Qt syncs its settings to
// disk as each one goes), yet every use starts as a new dialog would: nothing
// typed, picked, filtered or shown at the last use is left, and accepting at
// once gives what it would have given.
TEST(QtPrompts, KeptFileDialogsStartAsNewOnesEachTime) {
    EnsureQtApp();
    QtSettingsInFolder settings;
    QTemporaryDir dir;
    const QString a = dir.filePath("a"), b = dir.filePath("b");
    for (const QString& file : {a + "/one.qvk", a + "/two.png", a + "/.hidden", b + "/three.png"}) {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QWidget window;
    QtPrompts prompts(&window);
    const std::vector<FileFilter> projects{{"Projects", {"*.qvk"}}, {"All Files", {"*"}}};
    const std::vector<FileFilter> images{{"PNG", {"*.png"}}, {"JPEG", {"*.jpg"}}};

    // First uses: the user changes everything there is to change.
    QPointer<QFileDialog> saveDialog, openDialog;
    WhenFileDialogShows([&](QFileDialog& dlg) {
        saveDialog = &dlg;
        dlg.selectNameFilter(dlg.nameFilters().last());
        dlg.setFilter(dlg.filter() | QDir::Hidden);
        Pick(dlg, {"two.png"});
        dlg.findChild<QLineEdit*>("fileNameEdit")->setText("typed");
        dlg.resize(900, 640);
    });
    EXPECT_EQ(prompts.AskSaveFile({"Save As", projects, "qvk", (a + "/one.qvk").toStdString(), true}), std::nullopt);
    WhenFileDialogShows([&](QFileDialog& dlg) {
        openDialog = &dlg;
        Pick(dlg, {"one.qvk", "two.png"});
        static_cast<QDialog&>(dlg).accept();  // as its Open button does
    });
    EXPECT_EQ(prompts.AskOpenFiles({"Import", {{"All Files", {"*"}}}, "", a.toStdString(), true, true}).size(), 2u);
    ASSERT_TRUE(saveDialog && openDialog);

    // Second uses, each beside a new dialog for the same request.
    struct Case {
        const char* what;
        std::function<void(Prompts&)> ask;
    };
    const Case cases[] = {
        {"save into a folder, no extension, no overwrite question",
         [&](Prompts& p) { p.AskSaveFile({"Export", images, "", b.toStdString(), false}); }},
        {"save under a name in the same folder",
         [&](Prompts& p) { p.AskSaveFile({"Save As", projects, "qvk", (a + "/new.qvk").toStdString(), true}); }},
        {"open one file in the same folder",
         [&](Prompts& p) { p.AskOpenFiles({"Open", projects, "qvk", a.toStdString(), false, true}); }},
        {"open from a folder that is gone (the last one visited opens)",
         [&](Prompts& p) { p.AskOpenFiles({"Import", images, "", (a + "/gone/deeper").toStdString(), false, true}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileDialogStart reused, fresh;
        QFileDialog* shown = nullptr;
        WhenFileDialogShows([&](QFileDialog& dlg) {
            shown = &dlg;
            reused = StartOf(dlg);
        });
        c.ask(prompts);
        EXPECT_TRUE(shown == saveDialog || shown == openDialog);
        QtPrompts other(&window);
        WhenFileDialogShows([&](QFileDialog& dlg) { fresh = StartOf(dlg); });
        c.ask(other);
        EXPECT_EQ(reused, fresh);
        EXPECT_EQ(reused.picked, 0);
        EXPECT_FALSE(reused.showsHidden);
    }
    EXPECT_EQ(saveDialog->size(), QSize(900, 640));  // the size the user gave it stays
}

// The dialogs belong to the window they were made for: a new window lets go
// of them, and a window that goes takes them along without leaving the
// prompts pointing at it.
TEST(QtPrompts, FileDialogsGoWithTheirWindow) {
    EnsureQtApp();
    QtSettingsInFolder settings;
    const SaveFileRequest request{"Save As", {{"Projects", {"*.qvk"}}}, "qvk", "", true};
    QPointer<QFileDialog> shown;
    const auto ask = [&](QtPrompts& prompts) {
        shown = nullptr;
        WhenFileDialogShows([&](QFileDialog& dlg) { shown = &dlg; });
        prompts.AskSaveFile(request);
        return shown;
    };
    QPointer<QFileDialog> orphan;
    {
        auto* first = new QWidget;
        QtPrompts prompts(first);
        const QPointer<QFileDialog> made = ask(prompts);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->parentWidget(), first);
        auto second = std::make_unique<QWidget>();
        prompts.SetParent(second.get());
        EXPECT_TRUE(made.isNull());
        const QPointer<QFileDialog> remade = ask(prompts);
        ASSERT_TRUE(remade);
        EXPECT_EQ(remade->parentWidget(), second.get());
        delete first;
        second.reset();
        EXPECT_TRUE(remade.isNull());
        orphan = ask(prompts);
        ASSERT_TRUE(orphan);
        EXPECT_EQ(orphan->parentWidget(), nullptr);
    }
    EXPECT_TRUE(orphan.isNull());
}

// A closed dialog leaves the folders it listed alone (following them, it
// would list a whole folder again on the interface thread at each change
// there), and lists its folder afresh when it shows again.
TEST(QtPrompts, AClosedFileDialogListsItsFolderAfreshWhenShownAgain) {
    EnsureQtApp();
    QtSettingsInFolder settings;
    QTemporaryDir dir;
    const auto touch = [&](const char* name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch("old.png");
    QWidget window;
    QtPrompts prompts(&window);
    const OpenFileRequest request{"Import", {{"Images", {"*.png"}}}, "", dir.path().toStdString(), false, true};
    QPointer<QFileDialog> shown;
    WhenFileDialogShows([&](QFileDialog& dlg) {
        shown = &dlg;
        Pick(dlg, {"old.png"});
    });
    prompts.AskOpenFiles(request);
    ASSERT_TRUE(shown);
    touch("new.png");
    QTest::qWait(500);
    auto* list = shown->findChild<QListView*>("listView");
    QStringList listed;
    for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
        listed << list->model()->index(row, 0, list->rootIndex()).data().toString();
    EXPECT_FALSE(listed.contains("new.png")) << listed.join(", ").toStdString();
    WhenFileDialogShows([&](QFileDialog& dlg) { Pick(dlg, {"old.png", "new.png"}); });
    prompts.AskOpenFiles(request);
}

// The folders visited (the Look in list, which Qt keeps across runs) grow by
// the folder each use ends in, whichever kind of dialog it was, as when each
// use had a new dialog reading what the last one had written.
TEST(QtPrompts, EachUseAddsItsFolderToTheFoldersVisited) {
    EnsureQtApp();
    QtSettingsInFolder settings;
    QTemporaryDir dir;
    const QStringList folders{dir.filePath("a"), dir.filePath("b"), dir.filePath("c")};
    for (const QString& folder : folders) QDir().mkpath(folder);
    QStringList shown;
    {
        QWidget window;
        QtPrompts prompts(&window);
        for (const QString& folder : {folders[0], folders[1]}) {
            WhenFileDialogShows([](QFileDialog&) {});
            prompts.AskOpenFiles({"Import", {{"All Files", {"*"}}}, "", folder.toStdString(), false, true});
        }
        WhenFileDialogShows([&](QFileDialog& dlg) { shown = dlg.history(); });
        prompts.AskSaveFile({"Save As", {{"All Files", {"*"}}}, "", folders[2].toStdString(), true});
    }
    EXPECT_EQ(shown.join(" ").toStdString(), folders.join(" ").toStdString());
    QStringList written;
    for (const QString& folder : folders) written << QUrl::fromLocalFile(folder).toString();
    const QSettings qt(QSettings::UserScope, "QtProject");
    EXPECT_EQ(qt.value("FileDialog/history").toStringList().join(" ").toStdString(), written.join(" ").toStdString());
}

// The completion list of a name being typed goes with the dialog: it would
// otherwise stay over the window (or come up there once the folder typed is
// listed) and take its next click.
TEST(QtPrompts, NoCompletionListOutlivesTheFileDialog) {
    EnsureQtApp();
    QtSettingsInFolder settings;
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("other"));
    for (const char* name : {"other/photo.png", "other/photo2.png"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QWidget window;
    QtPrompts prompts(&window);
    WhenFileDialogShows([&](QFileDialog& dlg) {
        QTest::keyClicks(dlg.findChild<QLineEdit*>("fileNameEdit"), dir.filePath("other/pho"));
    });
    EXPECT_TRUE(prompts.AskOpenFiles({"Import", {{"Images", {"*.png"}}}, "", dir.path().toStdString(), false, true}).empty());
    QTest::qWait(1000);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(CommandUi, MenuStatesFollowTheTableWhenIdle) {
    EnsureQtApp();
    CommandTable table;
    CommandUi ui(table);
    QAction handled("a"), unhandled("b"), toggle("c");
    bool on = false;
    int runs = 0;
    table.Add(CommandTarget::Document, 1, [&] { ++runs; });
    table.Add(CommandTarget::Document, 3, [&] { on = !on; }, [&](CommandUpdate& u) { u.SetCheck(on); });
    ui.BindAction(&handled, 1);
    ui.BindAction(&unhandled, 2);
    ui.BindAction(&toggle, 3);
    const int before = ui.UpdateCount();
    QCoreApplication::processEvents();  // the zero-delay idle update
    EXPECT_GT(ui.UpdateCount(), before);
    EXPECT_TRUE(handled.isEnabled());
    EXPECT_FALSE(unhandled.isEnabled());
    EXPECT_FALSE(toggle.isChecked());

    handled.trigger();
    EXPECT_EQ(runs, 1);
    toggle.trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(toggle.isChecked());
}
