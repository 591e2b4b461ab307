#include "platform/qt/QtPrompts.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSignalBlocker>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace {
QMessageBox::StandardButton ButtonOf(PromptAnswer a) {
    switch (a) {
    case PromptAnswer::Yes: return QMessageBox::Yes;
    case PromptAnswer::No: return QMessageBox::No;
    case PromptAnswer::Cancel: return QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

QString TitleOf(const std::string& title) {
    return title.empty() ? QApplication::applicationDisplayName() : QString::fromStdString(title);
}
}  // namespace

std::string QtPrompts::QtFilterText(const std::vector<FileFilter>& filters) {
    std::string out;
    for (const FileFilter& f : filters) {
        if (!out.empty()) out += ";;";
        std::string pats;
        for (const std::string& p : f.patterns) pats += (pats.empty() ? "" : " ") + p;
        // The dialog reads the patterns from the label's last parentheses, so a
        // label that names its own patterns has them replaced by the real ones.
        std::string label = f.label;
        size_t open = label.rfind('(');
        if (!label.empty() && label.back() == ')' && open != std::string::npos) {
            label.erase(open);
            while (!label.empty() && label.back() == ' ') label.pop_back();
        }
        out += label + " (" + pats + ")";
    }
    return out;
}

QPixmap QtPrompts::MessageIcon(PromptIcon icon, double devicePixelRatio) {
    const qreal dpr = std::max<qreal>(1, devicePixelRatio);
    const int side = int(std::ceil(32 * dpr));
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    const QColor white(255, 255, 255);
    switch (icon) {
    case PromptIcon::Information:
    case PromptIcon::Question:
    case PromptIcon::Error: {
        p.setBrush(icon == PromptIcon::Error ? QColor(0xD6, 0x45, 0x41) : QColor(0x2F, 0x6F, 0xD0));
        p.drawEllipse(QRectF(1, 1, 30, 30));
        p.setBrush(white);
        if (icon == PromptIcon::Information) {
            p.drawEllipse(QRectF(14, 6.5, 4, 4));
            p.drawRoundedRect(QRectF(14.25, 13, 3.5, 13), 1.5, 1.5);
        } else if (icon == PromptIcon::Error) {
            QPen pen(white, 3.6, Qt::SolidLine, Qt::RoundCap);
            p.setPen(pen);
            p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
            p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
        } else {
            QPainterPath hook;
            hook.moveTo(11.5, 12.5);
            hook.cubicTo(11.5, 5.5, 21.5, 5.5, 21, 12);
            hook.cubicTo(20.7, 15.5, 16, 16, 16, 20);
            p.setPen(QPen(white, 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(hook);
            p.setPen(Qt::NoPen);
            p.setBrush(white);
            p.drawEllipse(QRectF(14, 22.5, 4, 4));
        }
        break;
    }
    case PromptIcon::Exclamation: {
        QPainterPath triangle;
        triangle.moveTo(16, 2.5);
        triangle.lineTo(30.5, 28.5);
        triangle.lineTo(1.5, 28.5);
        triangle.closeSubpath();
        p.setPen(QPen(QColor(0xF0, 0xB4, 0x29), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(0xF0, 0xB4, 0x29));
        p.drawPath(triangle);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2A, 0x22, 0x10));
        p.drawRoundedRect(QRectF(14.3, 10, 3.4, 10.5), 1.5, 1.5);
        p.drawEllipse(QRectF(14.2, 22, 3.6, 3.6));
        break;
    }
    }
    return pixmap;
}

PromptAnswer QtPrompts::ShowMessage(const MessageRequest& r) {
    QMessageBox box(parent_);
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(QString::fromStdString(r.text));
    // Drawn here rather than taken from the style, whose message-box icons
    // are small bitmaps that come out stair-stepped when scaled up.
    const qreal dpr = std::max(parent_ ? parent_->devicePixelRatioF() : qreal(1), qApp->devicePixelRatio());
    box.setIconPixmap(MessageIcon(r.icon, dpr));
    switch (r.buttons) {
    case PromptButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case PromptButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case PromptButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    box.setDefaultButton(ButtonOf(r.defaultAnswer));
    switch (box.exec()) {
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Cancel: return PromptAnswer::Cancel;
    case QMessageBox::Ok: return PromptAnswer::Ok;
    default:
        // Closing the box: Cancel where offered, else the safe answer.
        if (r.buttons == PromptButtons::YesNoCancel) return PromptAnswer::Cancel;
        return r.buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Ok;
    }
}

namespace {
// The detail view's size, type and date columns take their texts' width;
// the name column takes the rest.
void FitFileDialogColumns(QFileDialog& dlg) {
    if (auto* tree = dlg.findChild<QTreeView*>("treeView")) {
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        for (int c = 0; c < header->count(); ++c)
            header->setSectionResizeMode(c, c == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
}

// Qt's own file dialog draws with the application's palette and fonts, so it
// matches the editor whatever dialogs the desktop offers; it opens wide enough
// for its name, size, type and date columns to show whole.
void PrepareFileDialog(QFileDialog& dlg) {
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.resize(std::max(dlg.width(), 760), std::max(dlg.height(), 460));
    FitFileDialogColumns(dlg);
}

// The file dialog's listing of the file system (its own model, made with it).
QFileSystemModel* ListingOf(QFileDialog& dlg) { return dlg.findChild<QFileSystemModel*>("qt_filesystem_model"); }

// The folder a file dialog opens in for a path and the name it proposes, as
// QFileDialog's constructor takes them: the path's folder (the path itself
// when it is one) if that exists, else the folder last visited, else the
// working directory.
struct StartPlace {
    QString folder;
    QString name;
};

QString ExistingFolderOf(const QString& path) {
    QFileInfo info(path);
    if (info.isRelative()) info = QFileInfo(QDir::current(), path);
    const QFileInfo parent(info.absolutePath());
    if (!parent.exists() || !parent.isDir()) return {};
    if (info.exists() && info.isDir()) return QDir::cleanPath(info.absoluteFilePath());
    return parent.absoluteFilePath();
}

StartPlace StartPlaceOf(const QString& path, const QString& lastFolder) {
    StartPlace place;
    if (!path.isEmpty()) place.folder = ExistingFolderOf(path);
    if (place.folder.isEmpty() && !lastFolder.isEmpty() && lastFolder != path) place.folder = ExistingFolderOf(lastFolder);
    if (place.folder.isEmpty()) place.folder = QDir::currentPath();
    if (!path.isEmpty() && !QFileInfo(path).isDir()) place.name = QFileInfo(path).fileName();
    return place;
}
}  // namespace

QtPrompts::~QtPrompts() {
    // Widgets cannot go once the application has: then they are left to the
    // end of the process.
    if (QCoreApplication::instance()) DeleteFileDialogs();
}

void QtPrompts::SetParent(QWidget* parent) {
    if (parent == parent_) return;
    DeleteFileDialogs();
    parent_ = parent;
}

void QtPrompts::DeleteFileDialogs() {
    KeptDialog* older = open_.lastUse <= save_.lastUse ? &open_ : &save_;
    for (KeptDialog* kept : {older, older == &open_ ? &save_ : &open_}) {
        QFileDialog* dlg = kept->dialog;
        kept->dialog = nullptr;
        kept->lastUse = 0;
        if (!dlg) continue;
        // One still in its loop (asked from within it) returns as rejected.
        if (dlg->isVisible()) dlg->deleteLater();
        else delete dlg;
    }
}

QFileDialog* QtPrompts::FileDialogFor(KeptDialog& kept, const KeptDialog& other, const QString& title,
                                      const QString& path, const QString& filters) {
    QFileDialog* dlg = kept.dialog;
    const bool reused = dlg != nullptr;
    if (!reused) {
        dlg = new QFileDialog(parent_, title, path, filters);
        PrepareFileDialog(*dlg);
        kept.dialog = dlg;
        kept.filter = dlg->filter();
    }
    // A new dialog read the folders visited, the sidebar and the view from
    // the settings the last one closed had written: this one takes them from
    // the other kind's dialog when that was used since.
    if (other.dialog && other.lastUse > kept.lastUse) {
        dlg->restoreState(other.dialog->saveState());
        FitFileDialogColumns(*dlg);
    }
    if (!reused) return dlg;

    // Nothing of the last use is left: the name typed and the files picked
    // (an empty proposed name would not replace them) go, and hidden files
    // are no longer shown. The name is emptied before the filters are set, as
    // a save dialog's filter changes the typed name's extension.
    if (auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit")) edit->clear();
    for (auto* view : dlg->findChildren<QAbstractItemView*>()) {
        if (view->objectName() != "listView" && view->objectName() != "treeView") continue;
        if (view->selectionModel()) view->selectionModel()->clear();
        view->scrollToTop();
    }
    dlg->setFilter(kept.filter);
    // Without filters a new dialog lists all files under Qt's own label.
    dlg->setNameFilter(filters.isEmpty() ? QFileDialog::tr("All Files (*)") : filters);
    const StartPlace place = StartPlaceOf(path, lastFolder_);
    if (QFileSystemModel* model = ListingOf(*dlg)) {
        model->setOption(QFileSystemModel::DontWatchForChanges, false);
        // The folder is listed afresh, as it may have changed unwatched: the
        // model lists a folder it listed before again once it has stopped
        // being its root. Passing through unannounced leaves no step in the
        // dialog's Back list.
        const QModelIndex listed = model->index(place.folder);
        if (listed.isValid() && !model->canFetchMore(listed)) {
            const QSignalBlocker quiet(model);
            model->setRootPath(place.folder);
            model->setRootPath(QString());
        }
    }
    dlg->setDirectory(place.folder);
    dlg->selectFile(place.name);
    dlg->setWindowTitle(title);
    return dlg;
}

void QtPrompts::Used(KeptDialog& kept) {
    QFileDialog* dlg = kept.dialog;
    if (!dlg) return;
    if (dlg->isVisible()) dlg->hide();
    // The completion list of a name being typed is a window of its own: it
    // would stay up over the frame, taking its next click, or come up there
    // once the folder typed is listed; it goes, and forgets what was typed.
    if (auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit"))
        if (QCompleter* completer = edit->completer()) {
            completer->setCompletionPrefix(QString());
            if (completer->popup()->isVisible()) completer->popup()->hide();
        }
    kept.lastUse = ++uses_;
    lastFolder_ = dlg->directory().absolutePath();
    // The folder it closed in joins the folders visited (the Look in list),
    // as it did when each dialog wrote it to the settings the next one read,
    // which kept the last five.
    QStringList history = dlg->history();
    while (history.size() > 5) history.removeFirst();
    dlg->setHistory(history);
    // Closed, it no longer follows the folders it listed: each change there
    // would have it list the whole folder again, on the interface thread.
    if (QFileSystemModel* model = ListingOf(*dlg)) model->setOption(QFileSystemModel::DontWatchForChanges, true);
}

std::vector<std::string> QtPrompts::AskOpenFiles(const OpenFileRequest& r) {
    QFileDialog* dlg = FileDialogFor(open_, save_, TitleOf(r.title), QString::fromStdString(r.initialFolder),
                                     QString::fromStdString(QtFilterText(r.filters)));
    dlg->setAcceptMode(QFileDialog::AcceptOpen);
    dlg->setFileMode(r.multiSelect ? QFileDialog::ExistingFiles
                                   : (r.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    dlg->setDefaultSuffix(QString::fromStdString(r.defaultExtension));
    const QPointer<QFileDialog> guard(dlg);
    const int result = dlg->exec();
    std::vector<std::string> out;
    // The dialog is gone if its parent went while it was open.
    if (!guard) return out;
    if (result == QDialog::Accepted)
        for (const QString& f : dlg->selectedFiles()) out.push_back(f.toStdString());
    Used(open_);
    if (!r.multiSelect && out.size() > 1) out.resize(1);
    return out;
}

std::optional<std::string> QtPrompts::AskSaveFile(const SaveFileRequest& r) {
    QFileDialog* dlg = FileDialogFor(save_, open_, TitleOf(r.title), QString::fromStdString(r.proposedName),
                                     QString::fromStdString(QtFilterText(r.filters)));
    dlg->setAcceptMode(QFileDialog::AcceptSave);
    dlg->setFileMode(QFileDialog::AnyFile);
    dlg->setDefaultSuffix(QString::fromStdString(r.defaultExtension));
    dlg->setOption(QFileDialog::DontConfirmOverwrite, !r.promptOverwrite);
    const QPointer<QFileDialog> guard(dlg);
    const int result = dlg->exec();
    if (!guard) return std::nullopt;
    std::optional<std::string> out;
    if (result == QDialog::Accepted && !dlg->selectedFiles().isEmpty()) out = dlg->selectedFiles().front().toStdString();
    Used(save_);
    return out;
}
