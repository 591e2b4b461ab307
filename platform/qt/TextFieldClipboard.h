#pragma once
// Paste in the program's text fields where another X11 client holds the
// clipboard, or the text last selected (what a middle click pastes). The
// toolkit's own fields ask that client for the text on the interface
// thread, when their context menu opens (to enable Paste), on Ctrl+V and on
// a middle click, and wait up to 5 seconds for each answer; a client that
// has hung froze the program for 15 seconds at a right click. Here the
// menu's Paste follows what the clipboard is known to offer, and the text is
// read on a worker and inserted when it lands. Fields keep the toolkit's
// behaviour where the toolkit answers at once (this program's own content,
// other platforms).
#include <QObject>

class Prompts;
class QtClipboard;
class QLineEdit;
class QPoint;

class TextFieldClipboard : public QObject {
public:
    // The clipboard and the prompts (which say why nothing was pasted) must
    // outlive this object.
    TextFieldClipboard(const QtClipboard& clipboard, Prompts* prompts, QObject* parent = nullptr);
    ~TextFieldClipboard() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowMenu(QLineEdit* edit, const QPoint& at);
    // Inserts the clipboard's text, or the selected text, once it is read.
    void PasteLater(QLineEdit* edit, bool selection = false);

    const QtClipboard& clipboard_;
    Prompts* prompts_;
};
