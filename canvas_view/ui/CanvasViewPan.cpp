#include "canvas_view/ui/CanvasViewPan.h"

#include "canvas_view/ui/CCanvasLayoutView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

CanvasViewPan::CanvasViewPan(CCanvasLayoutView& view) : QObject(&view), view_(view) {
    view.installEventFilter(this);
}

bool CanvasViewPan::OnKey(bool press, bool autoRepeat) {
    if (autoRepeat) return true;
    if (press) {
        if (spaceHeld_) return true;
        spaceHeld_ = true;
        // A drag already under way goes on as it began; the hand is for the next press.
        if (Panning() || QGuiApplication::mouseButtons() != Qt::NoButton) return true;
        view_.OnMouseLeave();  // no brush circle or hover outline under the hand
        view_.setCursor(Qt::OpenHandCursor);
        return true;
    }
    spaceHeld_ = false;
    if (!Panning()) GiveBackCursor();
    return true;
}

void CanvasViewPan::GiveBackCursor() {
    view_.unsetCursor();
    if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
    const QPoint p = view_.mapFromGlobal(QCursor::pos());
    if (view_.rect().contains(p)) view_.OnMouseMove(0, p);
}

void CanvasViewPan::Stop() {
    button_ = Qt::NoButton;
    if (spaceHeld_) view_.setCursor(Qt::OpenHandCursor);
    else GiveBackCursor();
}

bool CanvasViewPan::eventFilter(QObject* watched, QEvent* e) {
    if (watched != &view_) return false;
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_Space || k->modifiers() != Qt::NoModifier) return false;
        return OnKey(e->type() == QEvent::KeyPress, k->isAutoRepeat());
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (Panning()) return true;  // another button during a pan does nothing
        const bool pans = m->button() == Qt::MiddleButton || (m->button() == Qt::LeftButton && spaceHeld_);
        // Only a press with no other button held: a tool's drag goes on.
        if (!pans || m->buttons() != m->button()) return false;
        view_.setFocus(Qt::MouseFocusReason);
        button_ = m->button();
        start_ = m->globalPosition().toPoint();
        startScrollX_ = view_.Geometry().scrollX;
        startScrollY_ = view_.Geometry().scrollY;
        view_.OnMouseLeave();
        view_.setCursor(Qt::ClosedHandCursor);
        return true;
    }
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (Panning()) {
            const QPoint d = m->globalPosition().toPoint() - start_;
            // The thumb codes take the offset as given, limited to the range.
            view_.OnHScroll(SB_THUMBPOSITION, startScrollX_ - d.x(), nullptr);
            view_.OnVScroll(SB_THUMBPOSITION, startScrollY_ - d.y(), nullptr);
            return true;
        }
        // With Space held and no button the hand stays: nothing hovers.
        return spaceHeld_ && m->buttons() == Qt::NoButton;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (!Panning()) return false;
        if (m->button() == button_) Stop();
        return true;
    }
    case QEvent::FocusOut:
        // Space's release goes elsewhere now.
        if (spaceHeld_) {
            spaceHeld_ = false;
            if (!Panning()) GiveBackCursor();
        }
        return false;
    case QEvent::Hide:
        // Neither the release of Space nor that of the button comes now.
        spaceHeld_ = false;
        button_ = Qt::NoButton;
        view_.unsetCursor();
        return false;
    default: return false;
    }
}
