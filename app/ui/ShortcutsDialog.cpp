/*
 * Builds the keyboard-shortcuts help dialog: a read-only two-column tree with two bold sections.
 * One section lists the menu rows from KeyboardShortcutRows and the other lists the fixed canvas
 * gestures. ShowKeyboardShortcuts keeps at most one such dialog per parent by looking for a direct
 * child carrying kObjectName. The dialog shows without blocking and deletes itself on close, so
 * the next call builds it afresh.
 */
#include "app/ui/ShortcutsDialog.h"

#include "app/MainMenu.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Both tags the dialog and finds it again, so the two uses must agree.
constexpr const char* kObjectName = "KeyboardShortcuts";

// What the canvas does with keys and buttons held, beside its commands.
struct Gesture {
    const char* what;
    const char* keys;
};
constexpr Gesture kCanvasGestures[] = {
    {"Scroll the view (any tool)", "Space + drag, middle-button drag"},
    {"Zoom about the pointer", "Mouse wheel"},
    {"Pick a colour (Paint, Mixer and Recolor brushes)", "Alt + click"},
    {"Set the clone source (clone brushes)", "Alt + click"},
    {"Add to / take from / intersect the selection", "Shift / Alt / Shift+Alt + drag"},
    {"Add to the object selection (Move tool)", "Ctrl + marquee drag"},
    {"Close a polygon or curve lasso", "Enter, double-click"},
    {"Cancel the drag or lasso in progress", "Escape"},
    {"Erase the selected pixels", "Backspace"},
    {"Delete the selection, mask or objects", "Delete"},
    {"Hide the stencil while held (Stencil Kitbash)", "Tab"},
    {"Move the stencil (Stencil Kitbash)", "Right-button drag"},
    {"Pose or aim a posable object or light (Move tool)", "Double-click"},
};

// Section headers are bold, span both columns and start expanded.
QTreeWidgetItem* Section(QTreeWidget* tree, const QString& title) {
    auto* item = new QTreeWidgetItem(tree, QStringList{title});
    QFont bold = item->font(0);
    bold.setBold(true);
    item->setFont(0, bold);
    item->setFirstColumnSpanned(true);
    item->setExpanded(true);
    return item;
}
}  // namespace

QDialog* MakeShortcutsDialog(QWidget* parent) {
    auto* dlg = new QDialog(parent);
    dlg->setObjectName(kObjectName);
    dlg->setWindowTitle("Keyboard Shortcuts");
    auto* layout = new QVBoxLayout(dlg);
    auto* tree = new QTreeWidget(dlg);
    tree->setColumnCount(2);
    tree->setHeaderLabels({"Command", "Keys"});
    // No root decoration and no selection, so the tree reads as a plain list.
    tree->setRootIsDecorated(false);
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    QTreeWidgetItem* menus = Section(tree, "Menu commands");
    for (const ShortcutRow& r : KeyboardShortcutRows())
        new QTreeWidgetItem(menus, {QString::fromStdString(r.command), QString::fromStdString(r.keys)});
    QTreeWidgetItem* canvas = Section(tree, "On the canvas");
    for (const Gesture& g : kCanvasGestures) new QTreeWidgetItem(canvas, {g.what, g.keys});
    tree->expandAll();
    // Column widths are measured only after every row is added and expanded.
    tree->resizeColumnToContents(0);
    tree->resizeColumnToContents(1);
    // The keys column takes any width left over.
    tree->header()->setStretchLastSection(true);
    layout->addWidget(tree);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dlg);
    // Close emits rejected, which closes the dialog.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    layout->addWidget(buttons);
    // Wide enough for both columns whole, beside the scroll bar.
    dlg->resize(tree->columnWidth(0) + tree->columnWidth(1) + 60, 600);
    return dlg;
}

void ShowKeyboardShortcuts(QWidget* parent) {
    // With a null parent nothing is searched, so each call makes a new dialog.
    if (parent)
        if (auto* open = parent->findChild<QDialog*>(kObjectName, Qt::FindDirectChildrenOnly)) {
            open->raise();
            open->activateWindow();
            return;
        }
    QDialog* dlg = MakeShortcutsDialog(parent);
    // Freeing the dialog on close means the next lookup finds none.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
}
