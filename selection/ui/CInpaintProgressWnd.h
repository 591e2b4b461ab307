#pragma once
// The "Inpaint" window: a view of the document's smart-fill job while it
// runs. It shows the job's progress (a busy bar while the fill does not know
// its length) and its Cancel raises the job's cancel flag; it closes itself
// once the job has landed. It runs no event loop of its own: the user's
// input to the other windows is held by the job input queue while the job
// is pending, as for any job that holds input, and only this window answers.
#include "selection/InpaintSession.h"
#include "platform/JobKinds.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class CInpaintProgressWnd : public QDialog {
    Q_OBJECT
public:
    // A window over parent for the job under key, which deletes itself once
    // the job has landed; with showAfterMs above 0 it appears only once the
    // job has run that long. Null when no smart-fill job is pending.
    static CInpaintProgressWnd* Watch(QWidget* parent, const JobKey& key, int showAfterMs = 0);
    // The view the fill's code is handed: a window over parent per job.
    static InpaintJobView View(QWidget* parent);

    CInpaintProgressWnd(QWidget* parent, const JobKey& key);
    ~CInpaintProgressWnd() override;

    QPushButton* CancelButton() const { return cancelButton_; }
    QLabel* CancellingLabel() const { return cancellingLabel_; }
    bool CancelRequested() const { return cancelRequested_; }
    // The window watching a smart-fill job now, if any (tests).
    static CInpaintProgressWnd* Current();

public slots:
    // Cancel, Escape and the close box ask the job to stop; the window stays
    // until the job has landed.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // Shows the job's progress, the window once the quiet wait is over, and
    // ends the window once the job has landed.
    void Look();
    void OnTaskDone();
    // Cancel and Escape, and the close box, which does the same.
    void OnCancel();
    void OnClose();
    // Once the window has closed as the active window: activates the window
    // that was active before it (else its parent's) and puts the keyboard
    // focus back on the widget that had it.
    void GiveFocusBack(QWidget* window, QWidget* focus);

    JobKey key_;
    QLabel* message_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* cancellingLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QTimer* look_ = nullptr;
    qint64 showAt_ = 0;  // ms since the epoch of the steady clock
    bool cancelRequested_ = false;
    bool ended_ = false;
    // What had the keyboard before the window showed, and whether the window
    // became active.
    QPointer<QWidget> windowBefore_;
    QPointer<QWidget> focusBefore_;
    bool everActive_ = false;
};
