/*
 * Shows a one-line choice button that opens a frameless popup of its items near itself and reports
 * a new choice to the parent as kPropClick. The dropdown holds at most one popup and tracks
 * whether it is open. The popup keeps a guarded pointer back to its owner, and each way it closes
 * (a pick, Return, Escape, a press outside or a hide from elsewhere) goes through Close, which
 * passes the index or -1 to PopupEnded. PopupEnded schedules the popup's deletion, clears the open
 * state and notifies only on a changed pick. Item layout, hit tests and stepping come from the
 * shared dropdown layout functions.
 */
#include "properties/ui/CPropDropdown.h"

#include "platform/qt/CMemDC2.h"
#include "properties/DropdownLayout.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>

// --- Popup ---
CPropDropdownPopup::CPropDropdownPopup(CPropDropdown* owner, const std::vector<std::string>& items, int selected)
    : CWndMessages(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      hot(selected), opening(selected), owner_(owner), items_(items) {
    setAttribute(Qt::WA_NoMouseReplay);  // a press outside only closes the popup
    // Tracking lets hot follow the pointer with no button held.
    setMouseTracking(true);
    setObjectName("PropDropdownPopup");
}

bool CPropDropdownPopup::Create(const QRect& screenRect) {
    setGeometry(screenRect);
    show();
    // Creation fails when the window did not become visible.
    if (!isVisible()) return false;
    setFocus(Qt::PopupFocusReason);
    return true;
}

int CPropDropdownPopup::HitTest(QPoint p) const { return DropdownHitTest(items_, width(), height(), p.x(), p.y()); }

void CPropDropdownPopup::Close(int index) {
    QPointer<CPropDropdown> owner = owner_;
    owner_ = nullptr;  // the hide that follows is no cancel
    hide();
    // With no owner the popup deletes itself; otherwise PopupEnded schedules its deletion.
    if (owner) owner->PopupEnded(index);
    else deleteLater();
}

void CPropDropdownPopup::Cancel() { Close(-1); }

void CPropDropdownPopup::hideEvent(QHideEvent* e) {
    CWndMessages::hideEvent(e);
    if (owner_) Cancel();  // closed from outside: the capture is gone
}

void CPropDropdownPopup::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    // A press outside the rectangle, or on no item, cancels.
    const int hit = rect().contains(p) ? HitTest(p) : -1;
    if (hit >= 0) Close(hit);
    else Cancel();
}

void CPropDropdownPopup::mouseMoveEvent(QMouseEvent* e) {
    const int h = HitTest(e->position().toPoint());
    if (h != hot) hot = h, update();
}

void CPropDropdownPopup::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    // Return picks the hot item, or the item selected when the popup opened if nothing is hot; if
    // both are -1, it closes as a cancel.
    case Qt::Key_Enter: Close(hot >= 0 ? hot : opening); return;
    case Qt::Key_Escape: Cancel(); return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int h = DropdownStepHot(items_, hot, e->key() == Qt::Key_Up ? -1 : +1);
        // A step that lands on an item that cannot be picked is ignored.
        if (h != hot && h >= 0 && IsDropdownPickable(items_[size_t(h)])) hot = h, update();
        return;
    }
    default: QWidget::keyPressEvent(e);
    }
}

void CPropDropdownPopup::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    p.fillRect(rect(), ArgbColor(0xFF24272C));
    DrawPropFrame(p, rect(), 0xFF788CAA);
    const QFont font = CreateUiFont();
    const std::vector<PropRect> rects = DropdownItemRects(items_, width());
    for (size_t i = 0; i < items_.size(); ++i) {
        const PropRect& r = rects[i];
        // Column breaks draw nothing; separators get a 1-pixel line inset by 4 pixels.
        if (IsDropdownColumnBreak(items_[i])) continue;
        if (IsDropdownSeparator(items_[i])) {
            p.fillRect(QRect(r.left + 4, r.top + 3, r.Width() - 8, 1), ArgbColor(0xFF50555C));
            continue;
        }
        if (int(i) == hot) p.fillRect(QRect(r.left, r.top, r.Width(), r.Height()), ArgbColor(0xFF3C6CA8));
        DrawPropText(p, QString::fromStdString(items_[i]), r.left + 6, r.top + 4, 0xFFDCE0E6, font);
    }
}

// --- Dropdown ---
CPropDropdown::~CPropDropdown() { ClosePopup(); }

void CPropDropdown::SetItems(const std::vector<std::string>& list) {
    items = list;
    // A selection past the end of the new list is cleared to -1.
    if (selected >= int(items.size())) selected = -1;
    update();
}

void CPropDropdown::SetCurSel(int i) {
    // Indexes past the list are ignored; a negative one is stored and no text is shown.
    if (i >= int(items.size()) || i == selected) return;
    selected = i;
    update();
}

void CPropDropdown::OpenPopup() {
    if (open || items.empty()) return;
    int w = 0, h = 0;
    DropdownPopupSize(items, width(), w, h);
    const QPoint topLeft = mapToGlobal(QPoint(0, 0));
    const PropRect self{topLeft.x(), topLeft.y(), topLeft.x() + width(), topLeft.y() + height()};
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the placement gets a very large work area.
    const QRect a = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
    const PropRect work{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
    const PropRect r = DropdownPopupPlacement(self, work, w, h);
    // A leftover popup is removed before a new one is made.
    if (popup_) {
        popup_->hide();
        popup_->deleteLater();
        popup_ = nullptr;
    }
    popup_ = new CPropDropdownPopup(this, items, selected);
    if (!popup_->Create(QRect(r.left, r.top, r.Width(), r.Height()))) {
        delete popup_;
        popup_ = nullptr;
        return;
    }
    open = true;
    update();
}

void CPropDropdown::ClosePopup() {
    if (!open) return;
    if (popup_) popup_->Close(-1);
}

void CPropDropdown::PopupEnded(int pick) {
    if (popup_) {
        popup_->deleteLater();
        popup_ = nullptr;
    }
    open = false;
    // Only an in-range pick that differs from the current one changes the selection and notifies
    // the parent.
    if (pick >= 0 && pick != selected && pick < int(items.size())) {
        selected = pick;
        update();
        SendCommandToParent(kPropClick);
    }
    update();
}

void CPropDropdown::OnLButtonDown(unsigned, QPoint) {
    setFocus(Qt::MouseFocusReason);
    if (open) ClosePopup();
    else OpenPopup();
}

void CPropDropdown::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_Down:
    case Qt::Key_F4:
        if (!open) OpenPopup();
        return;
    case Qt::Key_Escape:
        if (open) {
            ClosePopup();
            return;
        }
        // Escape with no popup open goes on to the base class.
        break;
    default: break;
    }
    CWndBase::keyPressEvent(e);
}

void CPropDropdown::OnSetFocus(QFocusEvent* e) {
    CWndBase::OnSetFocus(e);
    focused = true;
    update();
}

void CPropDropdown::OnKillFocus(QFocusEvent* e) {
    CWndBase::OnKillFocus(e);
    focused = false;
    update();
}

void CPropDropdown::OnEnable(bool) {
    update();
}

void CPropDropdown::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    const bool on = isEnabled();
    const int h = height();
    p.fillRect(rect(), ArgbColor(!on ? 0xFF2C2F34 : open ? 0xFF373C44 : 0xFF2A2D32));
    DrawPropFrame(p, rect(), !on ? 0xFF383C42 : (focused || open) ? 0xFF788CAA : 0xFF3C4046);
    if (selected >= 0 && selected < int(items.size()))
        DrawPropText(p, QString::fromStdString(items[size_t(selected)]), 6, (h - 14) / 2.0,
                     on ? 0xFFDCE0E6 : 0xFF6E747C, CreateUiFont());
    // The arrow is 8 pixels wide and 5 high, centred 9 pixels from the right edge.
    const double ax = width() - 9, ay = h / 2.0;
    QPolygonF arrow;
    arrow << QPointF(ax - 4, ay - 2) << QPointF(ax + 4, ay - 2) << QPointF(ax, ay + 3);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ArgbColor(on ? 0xFFB4B8BE : 0xFF60666E));
    p.drawPolygon(arrow);
}
