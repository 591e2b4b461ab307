#include "platform/qt/JobInputQueue.h"

#include "platform/BackgroundWork.h"

#include <QApplication>
#include <QGuiApplication>
#include <QAction>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <QWindow>

// The toolkit's own way to offer a key to the shortcuts first, as a key from
// the window system is (exported for its test library).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace {
// How often a queue waiting for its job looks again.
constexpr int kLookEveryMs = 10;

bool IsHeldInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        // The window's close asks whether to save: it waits, as a key would,
        // for the object being made, which changes the answer.
        case QEvent::Close: return true;
        default: return false;
    }
}
}  // namespace

JobInputQueue::JobInputQueue(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setInterval(kLookEveryMs);
    connect(timer_, &QTimer::timeout, this, [this] { HandOn(); });
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

JobInputQueue::~JobInputQueue() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool JobInputQueue::JobPending() const { return BackgroundWork::Get().InputHeld(); }

QWidget* JobInputQueue::JobView(QObject* watched) {
    QWidget* top = nullptr;
    if (auto* widget = qobject_cast<QWidget*>(watched)) top = widget->window();
    else if (auto* window = qobject_cast<QWindow*>(watched))
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowHandle() == window) top = w;
    return top && top->property(kJobViewProperty).toBool() ? top : nullptr;
}

QObject* JobInputQueue::CommandBelow(QWidget* view, const QKeyEvent& key) {
    QWidget* below = view->parentWidget() ? view->parentWidget()->window() : nullptr;
    if (!below || key.isAutoRepeat()) return nullptr;
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    // The view's own keys: its button, its Escape and moving between its controls.
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) switch (key.key()) {
            case Qt::Key_Escape:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
            case Qt::Key_Tab:
            case Qt::Key_Backtab: return nullptr;
            default: break;
        }
    const QKeySequence pressed(QKeyCombination(key.modifiers(), Qt::Key(key.key())));
    const auto matches = [&pressed](const QList<QKeySequence>& keys) {
        for (const QKeySequence& k : keys)
            if (k.matches(pressed) == QKeySequence::ExactMatch) return true;
        return false;
    };
    for (QShortcut* sc : below->findChildren<QShortcut*>()) {
        const auto* owner = qobject_cast<const QWidget*>(sc->parent());
        if (sc->isEnabled() && owner && owner->window() == below && matches(sc->keys())) return sc;
    }
    for (QAction* action : below->findChildren<QAction*>())
        if (action->isEnabled() && matches(action->shortcuts())) return action;
    return nullptr;
}

bool JobInputQueue::Trigger(QObject* command) {
    if (auto* sc = qobject_cast<QShortcut*>(command)) {
        if (!sc->isEnabled()) return false;
        emit sc->activated();
        return true;
    }
    if (auto* action = qobject_cast<QAction*>(command)) {
        if (!action->isEnabled()) return false;
        action->trigger();
        return true;
    }
    return false;
}

bool JobInputQueue::eventFilter(QObject* watched, QEvent* event) {
    if (handingOn_) return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::ShortcutOverride) {
        // Taken as the focus widget's own key, the shortcut does not fire
        // and the key goes on to the window, where it is held.
        if (held_.empty() && !JobPending()) return false;
        if (IsJobView(watched)) return false;
        event->accept();
        return true;
    }
    if (!IsHeldInput(type) || !watched->isWindowType()) return false;
    if (type == QEvent::KeyPress)
        if (QWidget* view = JobView(watched))
            if (QObject* command = CommandBelow(view, *static_cast<QKeyEvent*>(event))) {
                held_.push_back({view->parentWidget()->window()->windowHandle(), nullptr, command});
                if (!timer_->isActive()) timer_->start();
                return true;
            }
    if (held_.empty()) {
        // A move of the pointer alone may pass while nothing is held.
        if (type == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) return false;
        if (!JobPending()) return false;
    }
    if (IsJobView(watched)) return false;
    held_.push_back({watched, std::unique_ptr<QEvent>(event->clone()), nullptr});
    if (!timer_->isActive()) timer_->start();
    return true;
}

void JobInputQueue::HandOn() {
    if (JobPending()) return;
    handingOn_ = true;
    while (!held_.empty()) {
        HeldEvent h = std::move(held_.front());
        held_.pop_front();
        if (!h.receiver) continue;
        const QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->window()->windowHandle() != h.receiver) continue;
        if (!h.event) {
            // The view may still have the keyboard as the job lands: its
            // window's command is run as the key would have run it there.
            if (h.command) Trigger(h.command);
            if (JobPending()) break;
            continue;
        }
        bool done = false;
        if (h.event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<const QKeyEvent*>(h.event.get());
            if (QObject* focus = QGuiApplication::focusObject())
                done = qt_sendShortcutOverrideEvent(focus, ulong(key->timestamp()), key->key(), key->modifiers(),
                                                    key->text(), key->isAutoRepeat(), ushort(key->count()));
        }
        if (!done && h.receiver) QCoreApplication::sendEvent(h.receiver, h.event.get());
        // What it did started another such job: the rest waits for that.
        if (JobPending()) break;
    }
    handingOn_ = false;
    if (held_.empty()) timer_->stop();
}
