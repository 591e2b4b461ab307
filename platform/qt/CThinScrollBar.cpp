/*
 * Draws and drives the thin bar. Every paint and mouse event asks the subclass for the thumb span,
 * the offset and the page through Current, so the bar keeps no copy of the scroll apart from a
 * drag's starting point. A press on the thumb records where the pointer and the offset were; later
 * moves turn the pointer's travel into an offset through Range and pass it to ScrollTo. A press
 * off the thumb pages towards the pointer, and a release or a lost grab ends the drag.
 */
#include "platform/qt/CThinScrollBar.h"

#include "platform/qt/WindowBase.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cstdint>

CThinScrollBar::CThinScrollBar(CWndBase* owner, Qt::Orientation orientation, QColor trackColour)
    : QWidget(owner), owner_(owner), orientation_(orientation), trackColour_(trackColour) {
    // Tracking lets moves without a button update the lit thumb.
    setMouseTracking(true);
}

int CThinScrollBar::Along(QPointF p) const { return int(orientation_ == Qt::Horizontal ? p.x() : p.y()); }

void CThinScrollBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const State s = Current();
    if (trackColour_.isValid()) p.fillRect(rect(), trackColour_);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(dragging_ || hot_ ? QColor(120, 128, 140) : QColor(78, 84, 94));
    const bool across = orientation_ == Qt::Horizontal;
    // A radius of half the thickness makes both ends of the thumb fully round.
    const qreal r = (across ? height() : width()) / 2.0;
    const int length = s.thumbEnd - s.thumbBegin;
    p.drawRoundedRect(across ? QRectF(s.thumbBegin, 0, length, height()) : QRectF(0, s.thumbBegin, width(), length), r,
                      r);
}

bool CThinScrollBar::event(QEvent* e) {
    switch (e->type()) {
    // The second press of a double click pages again, as the first did.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: Press(*static_cast<QMouseEvent*>(e)); return true;
    case QEvent::MouseMove: Move(*static_cast<QMouseEvent*>(e)); return true;
    case QEvent::MouseButtonRelease: EndDrag(); return true;
    case QEvent::Wheel: Wheel(*static_cast<QWheelEvent*>(e)); return true;
    case QEvent::Leave:
        hot_ = false;
        update();
        break;
    // A drag that loses the mouse ends where it is, as a release does.
    case QEvent::UngrabMouse: EndDrag(); break;
    default: break;
    }
    return QWidget::event(e);
}

void CThinScrollBar::Press(const QMouseEvent& e) {
    if (e.button() != Qt::LeftButton) return;
    const State s = Current();
    const int at = Along(e.position());
    // thumbEnd is exclusive: a press on that pixel counts as the track below the thumb.
    if (at >= s.thumbBegin && at < s.thumbEnd) {
        dragging_ = true;
        pressAt_ = at;
        pressOffset_ = s.offset;
    } else {
        // A page towards the press.
        ScrollTo(s.offset + (at < s.thumbBegin ? -1 : 1) * std::max(1, s.page));
    }
    update();
}

void CThinScrollBar::Move(const QMouseEvent& e) {
    const State s = Current();
    const int at = Along(e.position());
    const bool hot = at >= s.thumbBegin && at < s.thumbEnd;
    if (hot != hot_) {
        hot_ = hot;
        update();
    }
    if (!dragging_) return;
    // travel is the length the thumb can move. The pointer's distance is scaled by range over
    // travel in 64 bits, so a long range times a long drag cannot overflow: with range 900 and
    // travel 300, a 30-pixel drag moves 90.
    const int travel = (orientation_ == Qt::Horizontal ? width() : height()) - (s.thumbEnd - s.thumbBegin);
    const int range = Range();
    if (travel > 0 && range > 0) ScrollTo(pressOffset_ + int(int64_t(at - pressAt_) * range / travel));
}

void CThinScrollBar::Wheel(const QWheelEvent& e) {
    // A sideways bar also takes a sideways wheel.
    int delta = e.angleDelta().y();
    // The vertical wheel comes first; the sideways wheel is used only when the vertical delta is
    // zero.
    if (delta == 0 && orientation_ == Qt::Horizontal) delta = e.angleDelta().x();
    owner_->OnMouseWheel(0, delta, e.position().toPoint());
}

void CThinScrollBar::EndDrag() {
    // A release that ends no drag does not repaint.
    if (!dragging_) return;
    dragging_ = false;
    update();
}
