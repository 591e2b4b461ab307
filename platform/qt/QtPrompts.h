#pragma once
// Message boxes and file dialogs shown with Qt, modal over a parent window.
#include "platform/Prompts.h"

#include <QDir>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class QFileDialog;
class QPixmap;

class QtPrompts : public Prompts {
public:
    explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    ~QtPrompts() override;
    QtPrompts(const QtPrompts&) = delete;
    QtPrompts& operator=(const QtPrompts&) = delete;

    // The file dialogs are kept from one use to the next (Qt writes its own
    // dialog settings to disk, synced, whenever one is destroyed): a new
    // parent, or none as the window goes, lets go of those made for the old
    // one, the one used last going last so that its folders and view are the
    // ones Qt keeps for the next run.
    void SetParent(QWidget* parent);

    PromptAnswer ShowMessage(const MessageRequest& request) override;
    std::vector<std::string> AskOpenFiles(const OpenFileRequest& request) override;
    std::optional<std::string> AskSaveFile(const SaveFileRequest& request) override;

    // The message box's icon, 32 x 32 device-independent pixels drawn at the
    // given device pixel ratio, so it is as sharp at scale 2 as at scale 1.
    static QPixmap MessageIcon(PromptIcon icon, double devicePixelRatio);

    // "Label (*.a *.b);;Label2 (*.c)" as the file dialogs take it.
    static std::string QtFilterText(const std::vector<FileFilter>& filters);

private:
    struct KeptDialog {
        QPointer<QFileDialog> dialog;
        uint64_t lastUse = 0;  // 0: not shown yet
        QDir::Filters filter;  // the entries it listed when new (no hidden files)
    };
    // The dialog of one kind, made on its first use and set up on each one
    // as a new dialog would be for the title, path and filters.
    QFileDialog* FileDialogFor(KeptDialog& kept, const KeptDialog& other, const QString& title,
                               const QString& path, const QString& filters);
    // After a dialog's use: it is hidden (a quit request ends its loop
    // without closing it) and its folder is where a path that no longer
    // exists opens next.
    void Used(KeptDialog& kept);
    void DeleteFileDialogs();

    // Gone with its window: the dialogs are then made without one.
    QPointer<QWidget> parent_;
    KeptDialog open_, save_;
    uint64_t uses_ = 0;
    QString lastFolder_;
};
