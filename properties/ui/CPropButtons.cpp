/*
 * Paints and drives three custom controls: a rounded text button, a checkbox and a link toggle
 * drawn as a bracket. The text button tracks its own `hover` and `pressed` flags and sends
 * `kPropClick` on a release inside itself after a press. The checkbox and the link button share
 * `CPropToggleWnd`, where a press takes the capture and the focus, and a release inside or the
 * Space key flips `checked` before notifying. Texts too wide for their control are cut by
 * `ElidePropText`, and the uncut text is offered as a tooltip.
 */
#include "properties/ui/CPropButtons.h"

#include "platform/qt/CMemDC2.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainterPath>

namespace {
// The text button's face lies 2 px inside the window; a button sized for its
// text leaves 6 px of air either side of it inside the face.
constexpr int kButtonInset = 2, kButtonTextAir = 6;
// The checkbox's label starts right of the box.
constexpr int kCheckLabelLeft = 21;
// A text cut with an ellipsis keeps this clear of the button's outline and
// of the checkbox's edge.
constexpr int kCutTextAir = 3;

QPainterPath RoundedRect(const QRectF& r, double diameter) {
    QPainterPath path;
    // The corner radius is half the diameter given, so 6 gives 3 px corners.
    path.addRoundedRect(r, diameter / 2, diameter / 2);
    return path;
}

void DrawFocusRect(QPainter& p, const QRect& r) {
    p.save();
    // Antialiasing is off so the dots land on whole pixels. The rect loses 1 px on the right and
    // bottom because a 1 px pen draws one pixel past the rect's width and height.
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(QColor(200, 204, 210), 1, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.restore();
}
}  // namespace

// --- Text button ---
bool CPropTextButton::Create(QWidget* parent, int id, const QString& t, const QRect& rect) {
    text = t;
    if (!CreatePropChildWnd(this, parent, id, rect)) return false;
    setCursor(Qt::PointingHandCursor);
    // With no focus policy, a click on the button does not take the focus from the field being
    // worked in.
    setFocusPolicy(Qt::NoFocus);
    return true;
}

QString CPropTextButton::ShownText() const {
    // The text may fill the face width less 3 px of air on each side.
    return ElidePropText(text, CreateUiFont(), width() - 2 * kButtonInset, 2 * kCutTextAir);
}

int CPropTextButton::WidthForText() const {
    // A text 40 px wide needs 40 + 2 × (2 + 6) = 56 px.
    return PropTextWidth(text, CreateUiFont()) + 2 * (kButtonInset + kButtonTextAir);
}

bool CPropTextButton::OnToolTipText(QHelpEvent*) {
    ShowCutTextAsTooltip(this, text, ShownText());
    return false;  // Qt's own tooltip handling follows, as for any window
}

void CPropTextButton::OnMouseMove(unsigned, QPoint point) {
    if (HasCapture()) {
        const bool inside = rect().contains(point);
        // While captured, `pressed` follows whether the pointer is inside, so dragging out shows
        // the button raised, and a release there sends nothing.
        if (inside != pressed) pressed = inside, update();
    } else if (!hover) {
        // Any move without capture sets `hover`, and `OnMouseLeave` clears it again.
        hover = true;
        update();
    }
}

void CPropTextButton::OnMouseLeave() {
    if (hover) hover = false, update();
}

void CPropTextButton::OnLButtonDown(unsigned, QPoint) {
    SetCapture();
    pressed = true;
    update();
}

void CPropTextButton::OnLButtonUp(unsigned, QPoint point) {
    // `pressed` is read before the capture is released, in case releasing it runs
    // `OnCaptureChanged`, which clears the flag.
    const bool wasPressed = pressed;
    ReleaseCapture();
    pressed = false;
    update();
    if (wasPressed && rect().contains(point)) SendCommandToParent(kPropClick);
}

void CPropTextButton::OnCaptureChanged() {
    if (pressed) pressed = false, update();
}

void CPropTextButton::OnEnable(bool) {
    // An enable change drops any press and hover, so a disabled button never keeps the capture or
    // shows a pressed or hovered face.
    if (pressed) {
        pressed = false;
        ReleaseCapture();
    }
    hover = false;
    update();
}

void CPropTextButton::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    const bool on = isEnabled();
    p.fillRect(rect(), ArgbColor(kPropPanelBackground));
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(kButtonInset, kButtonInset, width() - 2 * kButtonInset, height() - 2 * kButtonInset);
    // Disabled wins over pressed, and pressed wins over hover. The outline only tells disabled,
    // hovered and plain apart.
    const uint32_t fill = !on ? 0xFF32363C : pressed ? 0xFF485F7E : hover ? 0xFF525A66 : 0xFF3A3F46;
    const uint32_t outline = !on ? 0xFF484E58 : hover ? 0xFF8AA0BE : 0xFF606C7C;
    p.setBrush(ArgbColor(fill));
    p.setPen(QPen(ArgbColor(outline), 1));
    // The half-pixel inset centres the 1 px outline on pixels inside the 2 px margin.
    p.drawPath(RoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6));
    if (!text.isEmpty()) {
        p.setFont(CreateUiFont());
        p.setPen(ArgbColor(!on ? 0xFF6E747C : pressed ? 0xFFFFFFFF : 0xFFDCE2E8));
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, ShownText());
    }
}

// --- Checkbox and link button ---
void CPropToggleWnd::SetCheck(bool b) {
    if (checked == b) return;
    checked = b;
    update();
}

void CPropToggleWnd::Toggle() {
    checked = !checked;
    update();
    SendCommandToParent(kPropClick);
}

void CPropToggleWnd::OnLButtonDown(unsigned, QPoint) {
    SetCapture();
    // Taking the focus on a press lets Space toggle afterwards.
    setFocus(Qt::MouseFocusReason);
    pressed = true;
}

void CPropToggleWnd::OnLButtonUp(unsigned, QPoint point) {
    const bool wasPressed = pressed;
    pressed = false;
    ReleaseCapture();
    // A release outside the control, or after a lost capture, only ends the press.
    if (wasPressed && rect().contains(point)) Toggle();
}

void CPropToggleWnd::OnCaptureChanged() { pressed = false; }

void CPropToggleWnd::keyPressEvent(QKeyEvent* e) {
    // Auto-repeats are ignored, so holding Space down toggles once.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        Toggle();
        return;
    }
    CWndBase::keyPressEvent(e);
}

void CPropToggleWnd::OnSetFocus(QFocusEvent* e) {
    CWndBase::OnSetFocus(e);
    focused = true;
    update();
}

void CPropToggleWnd::OnKillFocus(QFocusEvent* e) {
    CWndBase::OnKillFocus(e);
    focused = false;
    update();
}

void CPropToggleWnd::OnEnable(bool) {
    if (pressed) {
        pressed = false;
        ReleaseCapture();
    }
    update();
}

bool CPropCheckbox::Create(QWidget* parent, int id, const QString& text, const QRect& rect) {
    label = text;
    return CreatePropControl(this, parent, id, rect);
}

QString CPropCheckbox::ShownText() const {
    // The label gets the space from 21 px to the right edge, keeping 3 px clear of that edge.
    return ElidePropText(label, CreateUiFont(), width() - kCheckLabelLeft, kCutTextAir);
}

int CPropCheckbox::WidthForText() const { return kCheckLabelLeft + PropTextWidth(label, CreateUiFont()); }

bool CPropCheckbox::OnToolTipText(QHelpEvent*) {
    ShowCutTextAsTooltip(this, label, ShownText());
    return false;  // Qt's own tooltip handling follows, as for any window
}

void CPropCheckbox::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    const bool on = isEnabled();
    const int h = height();
    p.fillRect(rect(), ArgbColor(kPropPanelBackground));
    // The 13 px box is centred vertically, so h = 20 gives y = 3. The outline is drawn 12 × 12
    // because a 1 px pen covers 13 px.
    const int x = 2, y = (h - 13) / 2;
    p.fillRect(QRect(x, y, 13, 13), ArgbColor(on ? 0xFF24272C : 0xFF2A2D32));
    p.setPen(QPen(ArgbColor(on ? 0xFF788CAA : 0xFF565C64), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(x, y, 12, 12));
    if (checked) {
        p.setRenderHint(QPainter::Antialiasing);
        QPen tick(ArgbColor(on ? 0xFF78C88C : 0xFF5C8266), 2);
        tick.setCapStyle(Qt::RoundCap);
        p.setPen(tick);
        // The tick is two strokes meeting at (x + 5.5, y + 9.5), a short one down to the right and
        // a long one up to the right.
        p.drawLine(QPointF(x + 2.5, y + 6.5), QPointF(x + 5.5, y + 9.5));
        p.drawLine(QPointF(x + 5.5, y + 9.5), QPointF(x + 10.5, y + 3.5));
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    DrawPropText(p, ShownText(), kCheckLabelLeft, (h - 14) / 2.0, on ? 0xFFDCE0E6 : 0xFF6E747C, CreateUiFont());
    // The focus frame is drawn only on an enabled checkbox, 1 px inside its edge.
    if (on && focused) DrawFocusRect(p, rect().adjusted(1, 1, -1, -1));
}

bool CPropLinkButton::Create(QWidget* parent, int id, const QRect& rect) {
    return CreatePropControl(this, parent, id, rect);
}

void CPropLinkButton::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    const int w = width(), h = height();
    p.fillRect(rect(), ArgbColor(0xFF32363C));
    const int cy = h / 2;
    // The bracket's spine sits right of centre by 30% of the width, at least 4 px. Its arms reach
    // w / 8 px (at least 3) to the right, and the spine spans 2 × ext + 1 rows. For w = 20 and h =
    // 40: x0 = 16, ext = 14 and arm = 3.
    const int x0 = w / 2 + std::max(4, 3 * w / 10);
    const int ext = std::max(6, 7 * h / 20);
    const int arm = std::max(3, w / 8);
    const QColor c = ArgbColor(checked ? 0xFFDCE0E6 : 0xFF8C9096);
    p.fillRect(QRect(x0, cy - ext, 1, 2 * ext + 1), c);
    p.fillRect(QRect(x0, cy - ext, arm, 1), c);
    p.fillRect(QRect(x0, cy + ext, arm, 1), c);
    if (checked) {
        // The linked dot is a square at least 4 px wide, centred on the spine. The cross's
        // half-size below is likewise at least 4 px.
        const int s = std::max(4, std::min(w, h) / 6);
        p.fillRect(QRect(x0 - s / 2, cy - s / 2, s, s), c);
    } else {
        const int m = std::max(4, std::min(w, h) / 8);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c, 1.4));
        p.drawLine(QPointF(x0 - m, cy - m), QPointF(x0 + m, cy + m));
        p.drawLine(QPointF(x0 - m, cy + m), QPointF(x0 + m, cy - m));
    }
}
