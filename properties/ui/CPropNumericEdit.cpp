/*
 * Implements the labelled number field, which owns a frameless QLineEdit placed to the right of a
 * label area and keeps a float value clamped to [minimum, maximum]. The value is written back into
 * the edit with the set decimals and suffix. A left-button drag that starts over the label area
 * sets the value from the horizontal distance since the press and sends kPropChanged for each new
 * value. Committing typed text and stepping are handed to the CPropTypedValueWnd helpers
 * CommitTypedValue and StepValue. Painting draws the label area, an optional fill bar for the
 * value's place in a finite range, and the field background.
 */
#include "properties/ui/CPropNumericEdit.h"

#include "platform/qt/CMemDC2.h"
#include "properties/PropNumbers.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>

#include <cmath>

void StylePropEdit(QLineEdit* edit) {
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setFont(CreateUiFont());
    edit->setTextMargins(0, 0, 0, 0);
    edit->setContentsMargins(0, 0, 0, 0);
    edit->setStyleSheet(
        "QLineEdit { background: rgb(42,45,50); color: rgb(220,224,230); border: none; padding: 0px; "
        "selection-background-color: rgb(60,108,168); }"
        "QLineEdit:disabled { color: rgb(110,116,124); }");
}

// The edit exists from construction, so the setters work before Create. installEventFilter routes
// the edit's events through this control's eventFilter. FormatValue gives the field its text for
// the initial value 0.
CPropNumericEdit::CPropNumericEdit(QWidget* parent) : CPropTypedValueWnd(parent) {
    edit_ = new QLineEdit(this);
    edit_->setObjectName("PropNumericEditField");
    StylePropEdit(edit_);
    edit_->installEventFilter(this);
    FormatValue();
}

// The edit can only be laid out after the window has its rect, because LayoutEdit reads width()
// and height().
bool CPropNumericEdit::Create(QWidget* parent, int id, const QRect& rect) {
    if (!CreatePropChildWnd(this, parent, id, rect)) return false;
    FormatValue();
    LayoutEdit();
    return true;
}

// Example: a label whose advance is 9.3 px gives ceil(9.3) + 8 = 18. An empty label gives 0, which
// also leaves DragArea empty. After SetLabelWidth this does nothing, so a fixed width survives
// later SetLabel calls.
void CPropNumericEdit::MeasureLabel() {
    if (!autoMeasureLabel) return;
    if (label.isEmpty()) {
        labelWidth = 0;
        return;
    }
    labelWidth = int(std::ceil(QFontMetricsF(CreateUiFont()).horizontalAdvance(label))) + 8;
}

// The edit is 16 px tall and centred with a 2-px offset; its width is clamped at 0. Example:
// height 22 with label width 14 gives x = 16, y = 2 + 3 = 5 and width = width() - 17.
void CPropNumericEdit::LayoutEdit() {
    const int h = height();
    const int x = labelWidth + 2;
    edit_->setGeometry(x, 2 + (h - 16) / 2, std::max(0, width() - x - 1), 16);
}

void CPropNumericEdit::SetLabel(const QString& text) {
    label = text;
    MeasureLabel();
    LayoutEdit();
    update();
}

void CPropNumericEdit::SetLabelWidth(int px) {
    autoMeasureLabel = false;
    labelWidth = px;
    LayoutEdit();
    update();
}

void CPropNumericEdit::SetSuffix(const QString& s) {
    suffix = s;
    FormatValue();
}

// Passing the current value through SetValue clamps it into the new range. It repaints only when
// the clamp moves it.
void CPropNumericEdit::SetRange(float lo, float hi) {
    minimum = lo;
    maximum = hi;
    SetValue(value);
}

// An equal clamped value returns before anything is shown or repainted.
void CPropNumericEdit::SetValue(float v) {
    v = ClampPropValue(v, minimum, maximum);
    if (v == value) return;
    value = v;
    ShowValueUnlessTyped();
    update();
}

void CPropNumericEdit::SetDecimals(int n) {
    decimals = n;
    FormatValue();
}

// The comma operator runs both the assignment and the repaint.
void CPropNumericEdit::SetPivot(float p) { pivot = p, update(); }
void CPropNumericEdit::SetBorderless(bool b) {
    if (borderless == b) return;
    borderless = b;
    update();
}

// The number comes from FormatPropNumber with the set decimals; a non-empty suffix follows after
// one space.
QString CPropNumericEdit::FormattedText(float v) const {
    QString text = QString::fromStdString(FormatPropNumber(v, decimals));
    if (!suffix.isEmpty()) text += " " + suffix;
    return text;
}

void CPropNumericEdit::FormatValue() { ShowText(FormattedText(value)); }

int CPropNumericEdit::WidthToShow(const QString& text) const {
    // QLineEdit keeps 2 px free inside either side of its text line and shows
    // a text whole when its advance and one pixel for the caret fit
    // in that line; LayoutEdit gives the field all but the label area and a
    // 1-px right border.
    constexpr int kLineEditInnerMargins = 2 * 2, kCaret = 1;
    // Example: label width 14 and a text advance of 30 give 14 + 2 + 30 + 1 + 4 + 1 = 52.
    const int advance = int(std::ceil(QFontMetricsF(edit_->font(), edit_).horizontalAdvance(text)));
    return labelWidth + 2 + advance + kCaret + kLineEditInnerMargins + 1;
}

int CPropNumericEdit::WidthToShow(float v) const { return WidthToShow(FormattedText(v)); }

float CPropNumericEdit::Normalize(float v) const { return NumericNormalize(v, minimum, maximum, pivot); }

float CPropNumericEdit::Limit(float v) const { return ClampPropValue(v, minimum, maximum); }

void CPropNumericEdit::CommitEdit() { CommitTypedValue(value); }

void CPropNumericEdit::Step(int direction) { StepValue(value, step, direction); }

// The area is the label plus the 2-px gap before the edit, over the full height. With no label
// width it is empty, so IsInDragArea is always false and no drag can start.
QRect CPropNumericEdit::DragArea() const {
    if (labelWidth < 1) return {};
    return QRect(0, 0, labelWidth + 2, height());
}

// The start value and start point are kept because each move computes the value from the total
// offset since the press, not from the last step.
void CPropNumericEdit::OnLButtonDown(unsigned, QPoint point) {
    if (!IsInDragArea(point)) return;
    // The owner may bring the value up to date when an edit begins.
    NotifyBegin();
    dragStartValue = value;
    dragStart = point;
    dragging = true;
    SetCapture();
}

void CPropNumericEdit::OnSetCursor(QPoint point) {
    setCursor(IsInDragArea(point) || dragging ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void CPropNumericEdit::OnMouseMove(unsigned, QPoint point) {
    OnSetCursor(point);
    if (!dragging) return;
    // A move that leaves the value unchanged sends nothing and does not repaint.
    const float v = NumericDragValue(dragStartValue, point.x() - dragStart.x(), pixelsPerStep, step, dragStep,
                                     minimum, maximum, pivot);
    if (v == value) return;
    value = v;
    FormatValue();
    update();
    NotifyParent(kPropChanged);
}

void CPropNumericEdit::OnSize(QResizeEvent* e) {
    CPropValueWnd::OnSize(e);
    LayoutEdit();
}

// The fill bar needs a label area wider than 32 px and a finite range; t is clamped to [0,1].
// Example: areaW 100 and t 0.25 give int(25.5) = 25 px.
void CPropNumericEdit::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    const bool on = isEnabled();
    const int w = width(), h = height();
    p.fillRect(rect(), ArgbColor(0xFF24272C));
    if (labelWidth > 0) {
        const int areaW = labelWidth + 2;
        p.fillRect(QRect(0, 0, areaW, h), ArgbColor(on ? 0xFF1E2126 : 0xFF22252A));
        if (showFillBar && areaW > 32 && NumericRangeIsFinite(minimum, maximum)) {
            const float t = std::clamp(Normalize(value), 0.0f, 1.0f);
            const int bar = int(float(areaW) * t + 0.5f);
            if (bar > 0) p.fillRect(QRect(0, 0, bar, h), ArgbColor(on ? 0x505A8CD2 : 0x325A8CD2));
        }
        if (!label.isEmpty()) DrawPropText(p, label, 4, (h - 14) / 2.0, on ? 0xFFA0A4AA : 0xFF6E747C, CreateUiFont());
    }
    const int x0 = labelWidth + 2;
    // The edit background spans from the label area to the 1-px right border, inset 1 px at top
    // and bottom. It is skipped when the label leaves no room.
    if (x0 < w - 1) p.fillRect(QRect(x0, 1, w - x0 - 1, h - 2), ArgbColor(kPropEditBackground));
    if (!borderless) DrawPropFrame(p, rect(), kPropFrame);
}
