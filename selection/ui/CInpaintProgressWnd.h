#pragma once
// The modal "Inpaint" dialog: runs one cancellable task on a worker thread
// behind a busy progress bar. The worker reaches the dialog only by posting
// its completion (a queued call); the dialog joins it after its modal loop,
// so the worker never outlives the dialog.
#include "brushes/InpaintApply.h"
#include "platform/WorkThreads.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class CInpaintProgressWnd : public QDialog {
    Q_OBJECT
public:
    explicit CInpaintProgressWnd(QWidget* parent = nullptr);
    ~CInpaintProgressWnd() override;

    // Runs the task modally. True only when the task returned true and the
    // user did not cancel; cancelled tells whether the user cancelled. When
    // the worker cannot be started the dialog is not shown and the result is
    // false, not cancelled. With showAfterMs above 0 the dialog appears only
    // once the task has run that long: until then the interface keeps
    // painting and answering, the user's input is held back and the cursor
    // shows that work is going on.
    bool RunTask(const InpaintTask& task, bool& cancelled, int showAfterMs = 0);
    // The runner ApplyInpaint takes: a fresh dialog over parent per task.
    static InpaintTaskRunner Runner(QWidget* parent, int showAfterMs = 0);

    // How the worker thread is started; tests replace it to make the start
    // fail (by throwing std::system_error, as StartWorkThread does).
    static std::function<WorkThread(std::function<void()>)> startThread;

    QPushButton* CancelButton() const { return cancelButton_; }
    QLabel* CancellingLabel() const { return cancellingLabel_; }
    bool CancelRequested() const { return cancel_.Cancelled(); }

public slots:
    // Cancel, Escape and the close box ask the task to stop; the dialog
    // stays until the worker reports back.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private slots:
    void OnTaskDone();

private:
    void WorkerBody();
    // Waits up to ms for the task without the dialog; true when it finished.
    bool WaitWithoutDialog(int ms);
    // Once the dialog has closed as the active window: activates the window
    // that was active before it (else its parent's) and puts the keyboard
    // focus back on the widget that had it.
    void GiveFocusBack(QWidget* window, QWidget* focus);

    QLabel* message_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* cancellingLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    InpaintTask task_;
    WorkThread worker_;
    CancelFlag cancel_;
    std::atomic<bool> done_{false};
    bool result_ = false;  // written by the worker before it posts, read after
    bool cancelled_ = false;
    // What had the keyboard before the dialog showed, and whether the dialog
    // became active and had it when the task ended.
    QPointer<QWidget> windowBefore_;
    QPointer<QWidget> focusBefore_;
    bool everActive_ = false;
    bool closedActive_ = false;
};
