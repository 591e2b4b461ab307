#pragma once
// Scrolling the canvas view by hand in every tool: Space held with a left
// drag, or a middle-button drag, moves the view with the pointer (the open
// hand shows while Space is held, the closed hand while dragging). It
// watches the view's input ahead of the tools, so while it pans no tool sees
// the press, the moves or the release, and Space itself does nothing else.
#include <QObject>
#include <QPoint>

class CCanvasLayoutView;

class CanvasViewPan : public QObject {
    Q_OBJECT
public:
    // Watches view's events from now on; the view owns it.
    explicit CanvasViewPan(CCanvasLayoutView& view);

    bool SpaceHeld() const { return spaceHeld_; }
    bool Panning() const { return button_ != Qt::NoButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    bool OnKey(bool press, bool autoRepeat);
    // The pointer's tool cursor (and brush circle) again, once no hand is due.
    void GiveBackCursor();
    void Stop();

    CCanvasLayoutView& view_;
    bool spaceHeld_ = false;
    Qt::MouseButton button_ = Qt::NoButton;  // the button that pans, while it is held
    QPoint start_;                           // the pointer where the pan began, in screen pixels
    int startScrollX_ = 0, startScrollY_ = 0;
};
