/*
 * Shows an angle as a dial square on the left with a text field to its right, and keeps `value`
 * within its range through `ClampValue`. A press inside the dial opens an interaction with
 * `NotifyBegin`, takes the mouse capture and sets the value from the pointer's direction from the
 * dial centre, and moves keep doing so while `dragging` is set. Each change made on the dial sends
 * `kPropChanged`. `SetValue` changes the value silently, while typed text and `Step` go through
 * the shared typed-value helpers.
 */
#include "properties/ui/CPropAngleEdit.h"

#include "platform/MathConstants.h"
#include "platform/qt/CMemDC2.h"
#include "properties/PropNumbers.h"
#include "properties/ui/CPropNumericEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>

#include <cmath>

CPropAngleEdit::CPropAngleEdit(QWidget* parent) : CPropTypedValueWnd(parent) {
    edit_ = new QLineEdit(this);
    edit_->setObjectName("PropAngleEditField");
    StylePropEdit(edit_);
    edit_->installEventFilter(this);
    UpdateText();
}

bool CPropAngleEdit::Create(QWidget* parent, int id, const QRect& rect) {
    if (!CreatePropChildWnd(this, parent, id, rect)) return false;
    UpdateText();
    Layout();
    return true;
}

QRect CPropAngleEdit::DialRect() const {
    const int h = height();
    // The dial is a square as tall as the window, but it shrinks to leave 50 px for the field, and
    // it is centred vertically. For example, height 24 with width 80 gives d = min(30, 24) = 24,
    // width 60 gives 10, and width 40 gives 0.
    const int d = std::max(0, std::min(width() - 50, h));
    return QRect(0, (h - d) / 2, d, d);
}

void CPropAngleEdit::Layout() {
    const int h = height();
    const int d = DialRect().width();
    // The field is 16 px tall and starts 2 px right of the dial. For h = 24 its top is 2 + 4 = 6.
    edit_->setGeometry(d + 2, 2 + (h - 16) / 2, std::max(0, width() - d - 4), 16);
}

void CPropAngleEdit::SetDecimals(int n) {
    decimals = n;
    UpdateText();
}

float CPropAngleEdit::ClampValue(float v) const { return AngleClampValue(v, minimum, maximum); }

void CPropAngleEdit::SetValue(float v) {
    v = ClampValue(v);
    // The check comes after clamping, so an out-of-range value that clamps to the current one
    // leaves the text and the paint alone.
    if (v == value) return;
    value = v;
    ShowValueUnlessTyped();
    update();
}

void CPropAngleEdit::UpdateText() { ShowText(QString::fromStdString(FormatPropNumber(value, decimals))); }

void CPropAngleEdit::CommitText() { CommitTypedValue(value); }

void CPropAngleEdit::Step(int direction) { StepValue(value, step, direction); }

void CPropAngleEdit::SetAngleFromPoint(QPoint p) {
    const int h = height();
    const int d = DialRect().width();
    // This is the centre of `DialRect`, and for h = d = 24 it is (12, 12).
    const int cx = d / 2, cy = (h - d) / 2 + d / 2;
    const int dx = p.x() - cx, dy = p.y() - cy;
    // A pointer exactly on the centre has no direction, so the value stays as it is.
    if (dx == 0 && dy == 0) return;
    const float v = ClampValue(AngleFromOffset(dx, dy));
    if (v == value) return;
    value = v;
    UpdateText();
    update();
    // Unlike `SetValue`, a change made on the dial is reported to the parent, and only when the
    // clamped value actually differs.
    NotifyParent(kPropChanged);
}

void CPropAngleEdit::OnLButtonDown(unsigned, QPoint point) {
    if (!DialRect().contains(point)) return;
    dragging = true;
    SetCapture();
    // The begin notice goes out before the first `SetAngleFromPoint`, so the press's own change
    // already falls inside the interaction.
    NotifyBegin();
    SetAngleFromPoint(point);
}

void CPropAngleEdit::OnMouseMove(unsigned, QPoint point) {
    setCursor(DialRect().contains(point) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The capture taken on the press keeps moves coming, so the needle follows the pointer even
    // outside the dial square.
    if (dragging) SetAngleFromPoint(point);
}

void CPropAngleEdit::OnSize(QResizeEvent* e) {
    CPropValueWnd::OnSize(e);
    Layout();
}

void CPropAngleEdit::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    p.fillRect(rect(), ArgbColor(kPropEditBackground));
    DrawDial(p);
    DrawPropFrame(p, rect(), kPropFrame);
}

// The disc with the needle at the value and a knob on its end; nothing when
// the dial square is too small.
void CPropAngleEdit::DrawDial(QPainter& p) {
    const bool on = isEnabled();
    const QRect sq = DialRect();
    // The disc is 9 px narrower than the square and inset by 4.5 px, which puts its 1 px outline
    // on pixel centres.
    const int w = sq.width() - 9;
    if (w <= 2) return;
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(sq.left() + 4.5, sq.top() + 4.5, w, w);
    p.setPen(QPen(ArgbColor(on ? 0xFF646A74 : 0xFF484D55), 1));
    p.setBrush(ArgbColor(on ? 0xFF1E2126 : 0xFF26292E));
    p.drawEllipse(disc);
    const QPointF c = disc.center();
    const double r = w / 2.0 - 1;
    const double a = double(value) * kPi / 180.0;
    // Screen y grows downwards, so the sine is subtracted. A value of 90 puts the needle end at
    // (c.x, c.y - r), straight up.
    const QPointF end(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
    QPen needle(ArgbColor(on ? 0xFFDCE0E6 : 0xFF828890), 1.5);
    needle.setCapStyle(Qt::RoundCap);
    p.setPen(needle);
    p.drawLine(c, end);
    p.setPen(Qt::NoPen);
    p.setBrush(ArgbColor(on ? 0xFF6E9EDC : 0xFF56667C));
    // The knob radius is 18% of the needle length, but never below 2 px. For w = 15, r = 6.5 gives
    // 1.17, so the radius becomes 2.
    const double knob = std::max(0.18 * r, 2.0);
    p.drawEllipse(end, knob, knob);
    p.setRenderHint(QPainter::Antialiasing, false);
}
