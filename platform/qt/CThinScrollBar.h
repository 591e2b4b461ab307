#pragma once
// The thin bar along content that scrolls: a rounded thumb to drag, the
// track to page towards a press, the wheel to scroll; the thumb is lit while
// the pointer is over it or drags it. The owner keeps the scroll: the bar
// asks it where the thumb is and hands it every new offset, and passes the
// wheel to the owner's OnMouseWheel.
#include <QColor>
#include <QWidget>

class QMouseEvent;
class QWheelEvent;

class CWndBase;

class CThinScrollBar : public QWidget {
public:
    // trackColour fills the bar under the thumb; an invalid colour leaves
    // what lies under the bar showing.
    CThinScrollBar(CWndBase* owner, Qt::Orientation orientation, QColor trackColour = QColor());

protected:
    struct State {
        int thumbBegin = 0, thumbEnd = 0;  // along the bar, in its coordinates
        int offset = 0;                    // the current scroll
        int page = 0;                      // what a press on the track scrolls
    };
    virtual State Current() const = 0;
    // The content beyond the view, the scroll's whole range.
    virtual int Range() const = 0;
    virtual void ScrollTo(int offset) = 0;

    void paintEvent(QPaintEvent* e) override;
    // The mouse, the wheel and a lost grab, each taken here and never passed
    // on to the owner.
    bool event(QEvent* e) override;

private:
    int Along(QPointF p) const;
    void Press(const QMouseEvent& e);
    void Move(const QMouseEvent& e);
    void Wheel(const QWheelEvent& e);
    void EndDrag();

    CWndBase* owner_;
    Qt::Orientation orientation_;
    QColor trackColour_;
    bool dragging_ = false, hot_ = false;
    int pressAt_ = 0, pressOffset_ = 0;
};
