#include "selection/ui/CInpaintProgressWnd.h"

#include "platform/Log.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <set>
#include <system_error>
#include <vector>

std::function<WorkThread(std::function<void()>)> CInpaintProgressWnd::startThread =
    [](std::function<void()> body) { return StartWorkThread(WorkLane::Fill, std::move(body)); };

CInpaintProgressWnd::CInpaintProgressWnd(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Inpaint");
    setModal(true);
    setWindowFlags((windowFlags() | Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) &
                   ~Qt::WindowContextHelpButtonHint);
    // The 309 x 87 dialog-unit template, laid out in the dialog's font.
    const QFontMetrics fm(font());
    const int bx = std::max(1, fm.averageCharWidth()), by = std::max(1, fm.height());
    auto X = [bx](int du) { return du * bx / 4; };
    auto Y = [by](int du) { return du * by / 8; };
    setFixedSize(X(309), Y(87));
    message_ = new QLabel("Inpainting - this may take a moment.", this);
    message_->setGeometry(X(16), Y(15), X(270), std::max(Y(8), fm.height()));
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);  // busy: the length of the fill is not known
    progress_->setTextVisible(false);
    progress_->setGeometry(X(7), Y(31), X(295), Y(14));
    cancellingLabel_ = new QLabel("Cancelling...", this);
    cancellingLabel_->setGeometry(X(7), Y(67), X(227), std::max(Y(8), fm.height()));
    cancellingLabel_->hide();
    cancelButton_ = new QPushButton("Cancel", this);
    cancelButton_->setGeometry(X(252), Y(66), X(50), Y(14));
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &CInpaintProgressWnd::reject);
}

CInpaintProgressWnd::~CInpaintProgressWnd() {
    // RunTask always joins; this only guards a dialog destroyed mid-run.
    if (worker_.Joinable()) {
        cancel_.Cancel();
        worker_.Join();
    }
}

void CInpaintProgressWnd::WorkerBody() {
    bool r = false;
    try {
        r = task_ ? task_(cancel_) : false;
    } catch (const std::exception& e) {
        LogError(std::string("Inpaint worker: ") + e.what());
        r = false;
    }
    result_ = r;
    done_.store(true);
    // The only way the worker touches the dialog: a call queued to its thread.
    QMetaObject::invokeMethod(this, "OnTaskDone", Qt::QueuedConnection);
}

namespace {

// Holds back the user's input (and requests to close a window) while it is
// installed on the application. Presses are dropped; so is the release of a
// key or button pressed during the hold, so the pair goes as one. A release
// whose press came before the hold is kept and delivered once the hold ends:
// dropping it would leave that key or button down for whatever saw the
// press (the held-key record, a button's pressed look, a drag's capture).
class InputHold : public QObject {
public:
    ~InputHold() override { End(); }

    void Begin() { qApp->installEventFilter(this); }

    // Removes the filter and delivers the kept releases, in their order.
    void End() {
        qApp->removeEventFilter(this);
        std::vector<Kept> kept;
        kept.swap(kept_);
        for (Kept& k : kept)
            if (k.receiver) QCoreApplication::sendEvent(k.receiver, k.event.get());
        pressedKeys_.clear();
        pressedButtons_ = Qt::NoButton;
    }

    bool eventFilter(QObject* receiver, QEvent* e) override {
        switch (e->type()) {
            case QEvent::ShortcutOverride:  // a shortcut's press may come only as this
            case QEvent::KeyPress:
            case QEvent::KeyRelease: HoldKey(receiver, static_cast<QKeyEvent*>(e)); break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick: HoldButton(receiver, static_cast<QMouseEvent*>(e)); break;
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletMove:
            case QEvent::TabletRelease:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::Close: break;
            default: return false;
        }
        e->ignore();
        return true;
    }

private:
    struct Kept {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    void HoldKey(QObject* receiver, QKeyEvent* e) {
        if (e->isAutoRepeat()) return;  // repeats of a held key carry nothing to keep
        const int key = e->key();
        if (e->type() != QEvent::KeyRelease) {
            pressedKeys_.insert(key);
            return;
        }
        if (pressedKeys_.erase(key)) return;
        Keep(receiver, e);
    }

    void HoldButton(QObject* receiver, QMouseEvent* e) {
        if (e->type() != QEvent::MouseButtonRelease) {
            pressedButtons_ |= e->button();
            return;
        }
        if (pressedButtons_ & e->button()) {
            pressedButtons_ &= ~e->button();
            return;
        }
        Keep(receiver, e);
    }

    void Keep(QObject* receiver, QEvent* e) {
        std::unique_ptr<QEvent> copy(e->clone());
        copy->setAccepted(true);
        kept_.push_back({receiver, std::move(copy)});
    }

    std::set<int> pressedKeys_;
    Qt::MouseButtons pressedButtons_;
    std::vector<Kept> kept_;
};

}  // namespace

bool CInpaintProgressWnd::WaitWithoutDialog(int ms) {
    InputHold hold;
    hold.Begin();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done_.load() || clock.elapsed() >= ms) loop.quit();
    });
    poll.start(5);
    if (!done_.load()) loop.exec();
    QApplication::restoreOverrideCursor();
    hold.End();
    return done_.load();
}

bool CInpaintProgressWnd::RunTask(const InpaintTask& task, bool& cancelled, int showAfterMs) {
    cancelled = false;
    cancel_ = CancelFlag();
    done_.store(false);
    result_ = false;
    cancelled_ = false;
    task_ = task;
    cancelButton_->setEnabled(true);
    cancellingLabel_->hide();
    bool started = false;
    try {
        worker_ = startThread([this] { WorkerBody(); });
        started = worker_.Joinable();
    } catch (const std::system_error& e) {
        LogError(std::string("Inpaint: the worker thread could not be started: ") + e.what());
    }
    // A task that ends within the quiet wait never shows the dialog; its
    // queued completion, if it comes later, finds the dialog gone.
    if (started && !(showAfterMs > 0 && WaitWithoutDialog(showAfterMs))) {
        windowBefore_ = QApplication::activeWindow();
        focusBefore_ = QApplication::focusWidget();
        everActive_ = closedActive_ = false;
        exec();
        if (closedActive_) GiveFocusBack(windowBefore_, focusBefore_);
        windowBefore_ = focusBefore_ = nullptr;
    }
    if (worker_.Joinable()) worker_.Join();
    worker_ = WorkThread();
    cancelled = cancelled_;
    const bool ok = started && result_ && !cancelled_;
    task_ = nullptr;
    return ok;
}

InpaintTaskRunner CInpaintProgressWnd::Runner(QWidget* parent, int showAfterMs) {
    return [parent, showAfterMs](const InpaintTask& task, bool& cancelled) {
        CInpaintProgressWnd dialog(parent);
        return dialog.RunTask(task, cancelled, showAfterMs);
    };
}

void CInpaintProgressWnd::reject() {
    if (cancel_.Cancelled()) return;
    cancel_.Cancel();
    cancelled_ = true;
    cancelButton_->setEnabled(false);
    cancellingLabel_->show();
}

void CInpaintProgressWnd::closeEvent(QCloseEvent* e) {
    e->ignore();
    reject();
}

void CInpaintProgressWnd::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) everActive_ = true;
    QDialog::changeEvent(e);
}

void CInpaintProgressWnd::OnTaskDone() {
    // The keyboard is ours to give back when the dialog has it, or when the
    // task ended before its activation came through and the window under it
    // still has it. Not when the user has gone to another program meanwhile.
    closedActive_ = isActiveWindow() ||
                    (!everActive_ && windowBefore_ && QApplication::activeWindow() == windowBefore_);
    QDialog::done(1);
}

void CInpaintProgressWnd::GiveFocusBack(QWidget* window, QWidget* focus) {
    // A window manager hands activation back to the window under a closing
    // dialog; without one (or with one that does not) the keyboard would go
    // nowhere and the window's shortcuts would stay dead until a click.
    if (!window) window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window || !window->isVisible()) return;
    if (focus && focus->window() == window && focus->isVisible() && focus->isEnabled())
        focus->setFocus(Qt::ActiveWindowFocusReason);
    window->activateWindow();
}
