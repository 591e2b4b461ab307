#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>
#include <string>
#include <vector>

class QEvent;
class QKeyEvent;
class QTimer;
class QWidget;

// A top-level widget with this property set true is a view of the job being
// waited for (its progress window, whose Cancel stops it): its input is
// never held.
inline constexpr const char* kJobViewProperty = "jobView";

// Holds the user's keys, clicks, drags, wheel turns and the window system's
// request to close a window while a job of a kind
// that holds input is pending (a paste or an import being read), and
// hands them on in the order they came once none is: what they do acts on
// what the job lands, and meanwhile the interface keeps drawing and
// answering instead of waiting for the job inside the first key's handler.
// Input is taken where the system delivers it, at the window; a shortcut's
// key is held before the shortcut fires and tried as a shortcut again when
// handed on. Input meant for a window a modal dialog blocks by then (an
// error the job shows) is dropped, as the dialog would have it.
// The job's view has the keyboard while it shows, yet the window under it
// keeps its commands: a key pressed there that is a shortcut of that window
// and none the view answers itself (Ctrl+Q as the fill runs) is held too,
// and acts on that window once the job has landed.
class JobInputQueue : public QObject {
public:
    explicit JobInputQueue(QObject* parent = nullptr);
    ~JobInputQueue() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Events held and not handed on yet.
    size_t Held() const { return held_.size(); }

private:
    struct HeldEvent {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
        // A key pressed in a job's view for the window under it: the command
        // it stands for there.
        QPointer<QObject> command;
    };
    bool JobPending() const;
    static QWidget* JobView(QObject* watched);
    static bool IsJobView(QObject* watched) { return JobView(watched) != nullptr; }
    // The shortcut or action of the window under the view that the key
    // stands for; null when none, or when it is a key the view answers.
    static QObject* CommandBelow(QWidget* view, const QKeyEvent& key);
    static bool Trigger(QObject* command);
    void HandOn();

    std::deque<HeldEvent> held_;
    bool handingOn_ = false;
    QTimer* timer_ = nullptr;
};
