/*
 * Paints and drives the themed scroll bar. Each paint and each mouse event builds a fresh
 * ScrollBarGeometry from the public minimum, maximum, page and position fields and the bar's
 * current size, so whatever the owner writes takes effect at the next event. A press on an arrow
 * or on the track steps the position at once, notifies the owner and arms kRepeatTimer, which
 * keeps stepping while the button is held. A press on the thumb starts a drag whose moves set the
 * position and report SB_THUMBTRACK. A release or a lost capture ends the press, and sends
 * SB_ENDSCROLL only when a drag was under way.
 */
#include "platform/qt/CThemedScrollCtrl.h"

#include "platform/qt/CMemDC2.h"

#include <QPaintEvent>
#include <QPolygon>

#include <algorithm>

namespace {
QRect ToQRect(const RectI& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
}  // namespace

// The bar starts hidden; Create hides it again after setting its parent and size.
CThemedScrollCtrl::CThemedScrollCtrl(QWidget* parent) : CWndBase(parent) { hide(); }

bool CThemedScrollCtrl::Create(QWidget* parent, int id, bool horizontal) {
    horizontal_ = horizontal;
    setParent(parent);
    SetDlgCtrlID(id);
    const int a = ArrowLength();
    // Only the thickness is meant here: the arrow length, 20 pixels at 96 dots per inch and 40 at
    // 192; the owner sets the length along the bar when it places it.
    setGeometry(horizontal ? QRect(0, 0, 100, a) : QRect(0, 0, a, 100));
    hide();
    return true;
}

// Overwrites every colour that OnPaint reads and repaints; nothing switches back to the light
// defaults except writing the fields again.
void CThemedScrollCtrl::ApplyDarkTheme() {
    background = QColor(34, 38, 44);
    thumb = QColor(90, 100, 115);
    thumbHot = QColor(126, 136, 151);
    arrowGlyph = QColor(180, 190, 205);
    arrowHover = QColor(50, 56, 65);
    arrowPressed = QColor(67, 75, 86);
    trackHover = QColor(42, 47, 54);
    update();
}

// Nothing is cached: a change to the range fields or to the bar's size shows up in the very next
// hit test or paint.
ScrollBarGeometry CThemedScrollCtrl::Geometry() const {
    ScrollBarGeometry g;
    g.client = {0, 0, width(), height()};
    g.horizontal = horizontal_;
    g.arrow = ArrowLength();
    g.minimum = minimum;
    g.maximum = maximum;
    g.page = page;
    g.position = position;
    return g;
}

// Sends to the horizontal or the vertical handler according to the orientation and passes the bar
// itself, so an owner with two bars can tell which one moved; without an owner the change stays in
// the bar.
void CThemedScrollCtrl::Notify(int code, int pos) {
    if (!owner) return;
    if (horizontal_) owner->OnHScroll(code, pos, this);
    else owner->OnVScroll(code, pos, this);
}

// The target is 64-bit, so position plus or minus a page cannot overflow int before Clamp brings
// it back into range. The position is stored before Notify, so the owner's handler reads the new
// value.
void CThemedScrollCtrl::Step(long long v, int code) {
    position = Geometry().Clamp(v);
    update();
    Notify(code, position);
}

void CThemedScrollCtrl::DrawArrow(QPainter& p, const QRect& r, bool first, bool hovered, bool pressed) {
    p.fillRect(r, pressed ? arrowPressed : hovered ? arrowHover : background);
    // The glyph's half size is a quarter of the box's shorter side, with a minimum of 2: a 20 by
    // 20 box gives 5, a triangle 10 pixels across.
    const int g = std::max(2, std::min(r.width(), r.height()) / 4);
    const int cx = r.left() + r.width() / 2, cy = r.top() + r.height() / 2;
    QPolygon tri;
    // The first arrow points left or up, the second right or down.
    if (horizontal_) {
        if (first) tri << QPoint(cx - g, cy) << QPoint(cx + g, cy - g) << QPoint(cx + g, cy + g);
        else tri << QPoint(cx + g, cy) << QPoint(cx - g, cy - g) << QPoint(cx - g, cy + g);
    } else {
        if (first) tri << QPoint(cx, cy - g) << QPoint(cx - g, cy + g) << QPoint(cx + g, cy + g);
        else tri << QPoint(cx, cy + g) << QPoint(cx - g, cy - g) << QPoint(cx + g, cy - g);
    }
    // save and restore keep the caller's pen and brush unchanged.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(arrowGlyph);
    p.drawPolygon(tri);
    p.restore();
}

void CThemedScrollCtrl::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    // An empty repaint area leaves the buffer's painter inactive, and then nothing is drawn.
    if (!p.isActive()) return;
    ScrollBarGeometry g = Geometry();
    p.fillRect(rect(), background);
    DrawArrow(p, ToQRect(g.GetLineUpRect()), true, hoverPart_ == kPartLineUp, pressedPart_ == kPartLineUp);
    DrawArrow(p, ToQRect(g.GetLineDownRect()), false, hoverPart_ == kPartLineDown, pressedPart_ == kPartLineDown);
    // The whole track lights when the pointer is over either page part, not only the half it is
    // in.
    p.fillRect(ToQRect(g.GetTrackRect()),
               (hoverPart_ == kPartPageUp || hoverPart_ == kPartPageDown) ? trackHover : background);
    if (g.HasThumb()) {
        QRect t = ToQRect(g.GetThumbRect());
        // The thumb is inset from both long edges, by 4 pixels at 96 dots per inch and 8 at 192,
        // so it looks slimmer than the bar.
        const int s = MulDiv(4, GetDpi(), 96);
        t = horizontal_ ? t.adjusted(0, s, 0, -s) : t.adjusted(s, 0, -s, 0);
        p.fillRect(t, (hoverPart_ == kPartThumb || dragging) ? thumbHot : thumb);
    }
}

void CThemedScrollCtrl::OnLButtonDown(unsigned, QPoint pt) {
    // With capture, the release and the drag moves arrive even when the pointer is outside the
    // bar.
    SetCapture();
    ScrollBarGeometry g = Geometry();
    pressedPart_ = g.HitTest(pt.x(), pt.y());
    // action holds the same codes as repeatAction_; it stays -1 for the thumb and for a miss,
    // which step once and never repeat.
    int action = -1;
    switch (pressedPart_) {
    case kPartLineUp: Step((long long)position - 1, SB_LINEUP); action = 0; break;
    case kPartLineDown: Step((long long)position + 1, SB_LINEDOWN); action = 1; break;
    case kPartThumb:
        dragStartCoord_ = horizontal_ ? pt.x() : pt.y();
        dragStartPos_ = position;
        dragging = true;
        update();
        break;
    case kPartPageUp: Step((long long)position - page, SB_PAGEUP); action = 2; break;
    case kPartPageDown: Step((long long)position + page, SB_PAGEDOWN); action = 3; break;
    default: break;
    }
    // The timer is killed first, so a new press restarts the 300 ms delay instead of inheriting
    // the faster rate.
    if (action >= 0) {
        KillTimer(kRepeatTimer);
        repeatAction_ = action;
        firstRepeat_ = true;
        SetTimer(kRepeatTimer, 300);
    }
}

void CThemedScrollCtrl::OnTimer(int id) {
    if (id != kRepeatTimer) return;
    // The first tick re-arms the timer at 50 ms. Holding therefore gives one step at the press, a
    // pause, then quick steps; the steps go on even after the pointer leaves the pressed part.
    if (firstRepeat_) {
        SetTimer(kRepeatTimer, 50);
        firstRepeat_ = false;
    }
    switch (repeatAction_) {
    case 0: Step((long long)position - 1, SB_LINEUP); break;
    case 1: Step((long long)position + 1, SB_LINEDOWN); break;
    case 2: Step((long long)position - page, SB_PAGEUP); break;
    case 3: Step((long long)position + page, SB_PAGEDOWN); break;
    }
}

void CThemedScrollCtrl::OnMouseMove(unsigned, QPoint pt) {
    // Without a drag the move only tracks the hovered part, and repaints only when that part
    // changes.
    if (!dragging) {
        ScrollBarPart part = Geometry().HitTest(pt.x(), pt.y());
        if (part != hoverPart_) {
            hoverPart_ = part;
            update();
        }
        return;
    }
    ScrollBarGeometry g = Geometry();
    // d is the number of positions the thumb can take. With minimum 0, maximum 99 and page 10 it
    // is 90; when there is no room or no track there is nothing to drag over.
    const long long d = (long long)maximum - minimum - page + 1;
    if (d <= 0 || g.TrackLength() < 1) return;
    const int coord = horizontal_ ? pt.x() : pt.y();
    // The pointer's distance from the press point is applied to the position at the press, not to
    // the current position, so errors do not add up from move to move.
    const int pos = g.DragPosition(coord - dragStartCoord_, dragStartPos_);
    position = pos;
    // repaint draws at once rather than queueing, so the thumb is already in place when the owner
    // reacts.
    repaint();
    // The owner gets the full position rather than its low 16 bits.
    Notify(SB_THUMBTRACK, pos);
}

// Release and lost capture both come through here, so neither one can leave the repeat timer
// running.
void CThemedScrollCtrl::EndPress() {
    pressedPart_ = kPartNone;
    dragging = false;
    KillTimer(kRepeatTimer);
    repeatAction_ = 0;
    update();
}

void CThemedScrollCtrl::OnLButtonUp(unsigned, QPoint) {
    ReleaseCapture();
    // dragging is read before EndPress clears it; arrow and track presses end without
    // SB_ENDSCROLL.
    const bool wasDragging = dragging;
    EndPress();
    if (wasDragging) Notify(SB_ENDSCROLL, position);
}

// A press whose capture is taken away ends like a release, at the position the drag last reported.
void CThemedScrollCtrl::OnCaptureChanged() {
    const bool wasDragging = dragging;
    EndPress();
    if (wasDragging) Notify(SB_ENDSCROLL, position);
}

void CThemedScrollCtrl::OnMouseLeave() {
    hoverPart_ = kPartNone;
    update();
}

bool CThemedScrollCtrl::OnMouseWheel(unsigned flags, int delta, QPoint p) {
    if (!owner) return false;
    // The point is translated into the owner's coordinates through global ones; with no owner,
    // false leaves the wheel unhandled.
    return owner->OnMouseWheel(flags, delta, owner->mapFromGlobal(mapToGlobal(p)));
}
