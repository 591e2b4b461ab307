#pragma once
// Help > Keyboard Shortcuts: every key of the accelerator table with its
// command (made from the table, KeyboardShortcutRows), then the mouse and
// key gestures of the canvas.
class QDialog;
class QWidget;

// The dialog, built and not shown; the caller owns it.
QDialog* MakeShortcutsDialog(QWidget* parent);
// Shows the dialog beside the frame, without blocking it (the keys can be
// tried while it is open); a second call raises the one already open.
void ShowKeyboardShortcuts(QWidget* parent);
