#include "platform/qt/QtPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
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
// Qt's own file dialog draws with the application's palette and fonts, so it
// matches the editor whatever dialogs the desktop offers; it opens wide enough
// for its name, size, type and date columns to show whole.
void PrepareFileDialog(QFileDialog& dlg) {
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.resize(std::max(dlg.width(), 760), std::max(dlg.height(), 460));
    // The detail view's size, type and date columns take their texts' width;
    // the name column takes the rest.
    if (auto* tree = dlg.findChild<QTreeView*>("treeView")) {
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        for (int c = 0; c < header->count(); ++c)
            header->setSectionResizeMode(c, c == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
}
}  // namespace

std::vector<std::string> QtPrompts::AskOpenFiles(const OpenFileRequest& r) {
    QFileDialog dlg(parent_, TitleOf(r.title), QString::fromStdString(r.initialFolder),
                    QString::fromStdString(QtFilterText(r.filters)));
    PrepareFileDialog(dlg);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(r.multiSelect ? QFileDialog::ExistingFiles
                                  : (r.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    if (!r.defaultExtension.empty()) dlg.setDefaultSuffix(QString::fromStdString(r.defaultExtension));
    std::vector<std::string> out;
    if (dlg.exec() != QDialog::Accepted) return out;
    for (const QString& f : dlg.selectedFiles()) out.push_back(f.toStdString());
    if (!r.multiSelect && out.size() > 1) out.resize(1);
    return out;
}

std::optional<std::string> QtPrompts::AskSaveFile(const SaveFileRequest& r) {
    QFileDialog dlg(parent_, TitleOf(r.title), QString::fromStdString(r.proposedName),
                    QString::fromStdString(QtFilterText(r.filters)));
    PrepareFileDialog(dlg);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    if (!r.defaultExtension.empty()) dlg.setDefaultSuffix(QString::fromStdString(r.defaultExtension));
    if (!r.promptOverwrite) dlg.setOption(QFileDialog::DontConfirmOverwrite);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return dlg.selectedFiles().front().toStdString();
}
