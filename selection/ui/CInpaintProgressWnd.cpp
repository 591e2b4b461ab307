#include "selection/ui/CInpaintProgressWnd.h"

#include "platform/BackgroundWork.h"
#include "platform/qt/JobInputQueue.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {
// How often the window looks at its job: often enough that it goes as the
// job lands, and that its bar moves smoothly.
constexpr int kLookEveryMs = 30;
CInpaintProgressWnd* current = nullptr;

qint64 NowMs() { return QDeadlineTimer::current().deadline(); }
}  // namespace

CInpaintProgressWnd::CInpaintProgressWnd(QWidget* parent, const JobKey& key) : QDialog(parent), key_(key) {
    setWindowTitle("Inpaint");
    // Not modal: the job input queue holds the input of the other windows
    // while the job runs, and lets this one's through.
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    setProperty(kJobViewProperty, true);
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
    look_ = new QTimer(this);
    look_->setInterval(kLookEveryMs);
    connect(look_, &QTimer::timeout, this, &CInpaintProgressWnd::Look);
    current = this;
}

CInpaintProgressWnd::~CInpaintProgressWnd() {
    if (current == this) current = nullptr;
}

CInpaintProgressWnd* CInpaintProgressWnd::Current() { return current; }

CInpaintProgressWnd* CInpaintProgressWnd::Watch(QWidget* parent, const JobKey& key, int showAfterMs) {
    if (!BackgroundWork::Get().PendingKind(key.kind)) return nullptr;
    auto* w = new CInpaintProgressWnd(parent, key);
    w->showAt_ = NowMs() + std::max(0, showAfterMs);
    w->look_->start();
    w->Look();
    return w;
}

InpaintJobView CInpaintProgressWnd::View(QWidget* parent) {
    QPointer<QWidget> over(parent);
    return [over](const JobKey& key, int showAfterMs) { Watch(over, key, showAfterMs); };
}

void CInpaintProgressWnd::Look() {
    if (ended_) return;
    BackgroundWork& work = BackgroundWork::Get();
    // A cancelled job is still pending until it lands: the window stays.
    if (!work.PendingKind(key_.kind)) return OnTaskDone();
    const double done = work.Progress(key_);
    if (done >= 0) {
        progress_->setRange(0, 1000);
        progress_->setValue(int(done * 1000 + 0.5));
    }
    if (!isVisible() && NowMs() >= showAt_) {
        windowBefore_ = QApplication::activeWindow();
        focusBefore_ = QApplication::focusWidget();
        show();
        raise();
        activateWindow();
    }
}

void CInpaintProgressWnd::OnTaskDone() {
    ended_ = true;
    look_->stop();
    // The keyboard is ours to give back when the window has it, or when the
    // job ended before its activation came through and the window under it
    // still has it. Not when the user has gone to another program meanwhile.
    const bool wasShown = isVisible();
    const bool giveBack = wasShown && (isActiveWindow() || (!everActive_ && windowBefore_ &&
                                                            QApplication::activeWindow() == windowBefore_));
    QPointer<QWidget> window = windowBefore_, focus = focusBefore_;
    QWidget* parent = parentWidget();
    hide();
    if (giveBack) {
        if (!window) window = parent ? parent->window() : nullptr;
        GiveFocusBack(window, focus);
    }
    deleteLater();
}

void CInpaintProgressWnd::reject() { OnCancel(); }

void CInpaintProgressWnd::OnCancel() {
    if (cancelRequested_ || ended_) return;
    cancelRequested_ = true;
    BackgroundWork::Get().Cancel(key_);
    cancelButton_->setEnabled(false);
    cancellingLabel_->show();
}

void CInpaintProgressWnd::closeEvent(QCloseEvent* e) {
    e->ignore();
    OnClose();
}

void CInpaintProgressWnd::OnClose() { OnCancel(); }

void CInpaintProgressWnd::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) everActive_ = true;
    QDialog::changeEvent(e);
}

void CInpaintProgressWnd::GiveFocusBack(QWidget* window, QWidget* focus) {
    // A window manager hands activation back to the window under a closing
    // dialog; without one (or with one that does not) the keyboard would go
    // nowhere and the window's shortcuts would stay dead until a click.
    if (!window || !window->isVisible()) return;
    if (focus && focus->window() == window && focus->isVisible() && focus->isEnabled())
        focus->setFocus(Qt::ActiveWindowFocusReason);
    window->activateWindow();
}
