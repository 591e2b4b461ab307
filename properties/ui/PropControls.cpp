/*
 * Implements the shared helpers of the owner-drawn property controls: drawing, measuring and
 * cutting text, frames, child creation, the typed-value interaction logic and the two grid
 * layouts. NotifyBegin and NotifyEnd share one flag, so the commit, step, drag and Escape paths
 * can all call them and begin and end still alternate. The event filter turns the field's keys and
 * focus loss into commits, steps or a restore. Both layouts write each cell's computed place back
 * into the cell before moving its window, so owners can later find caption cells to paint.
 */
#include "properties/ui/PropControls.h"

#include "platform/qt/ShellFonts.h"
#include "properties/PropNumbers.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cmath>

QFont CreateUiFont(int pixelSize) { return UiFont(pixelSize); }

void DrawPropText(QPainter& p, const QString& text, double x, double y, uint32_t argb, const QFont& font) {
    p.setFont(font);
    p.setPen(ArgbColor(argb));
    const QFontMetricsF m(font);
    // drawText takes a baseline point, so adding the ascent puts the text's top edge at y.
    p.drawText(QPointF(x, y + m.ascent()), text);
}

int PropTextWidth(const QString& text, const QFont& font) {
    // Rounding up means an advance of 37.2 reserves 38 px, so the text is never clipped by a
    // fraction.
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

QString ElidePropText(const QString& text, const QFont& font, int room, int cutAir) {
    // Text that fits comes back unchanged, so callers can compare the result with the original to
    // tell whether it was cut.
    if (PropTextWidth(text, font) <= room) return text;
    // The cut is made in room minus cutAir, never below 0: room 50 with cutAir 6 cuts to 44 px.
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0, room - cutAir));
}

void ShowCutTextAsTooltip(QWidget* control, const QString& text, const QString& shown) {
    const QString tip = shown == text ? QString() : text;
    // The tooltip is set only when it differs, so repeated calls with the same text do not reset
    // it.
    if (control->toolTip() != tip) control->setToolTip(tip);
}

void DrawPropFrame(QPainter& p, const QRect& r, uint32_t argb) {
    p.save();
    // With antialiasing off, the 1-px fills land on whole pixels; save and restore hand the caller
    // its painter state back.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor c = ArgbColor(argb);
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
    p.restore();
}

bool CreatePropChildWnd(CWndBase* control, QWidget* parent, int id, const QRect& rect) {
    if (!control) return false;
    // The control is reparented only when it has another parent.
    if (parent && control->parentWidget() != parent) control->setParent(parent);
    control->SetDlgCtrlID(id);
    control->setGeometry(rect);
    control->setAttribute(Qt::WA_OpaquePaintEvent);
    control->show();
    return true;
}

bool CreatePropControl(CWndBase* control, QWidget* parent, int id, const QRect& rect) {
    if (!CreatePropChildWnd(control, parent, id, rect)) return false;
    control->setFocusPolicy(Qt::StrongFocus);
    return true;
}

void CPropValueWnd::NotifyBegin() {
    // A second begin while an interaction is open sends nothing.
    if (interactionOpen_) return;
    interactionOpen_ = true;
    NotifyParent(kPropBegin);
}

void CPropValueWnd::NotifyEnd() {
    if (!interactionOpen_) return;
    interactionOpen_ = false;
    NotifyParent(kPropEnd);
}

// With no field there is never typed text.
bool CPropTypedValueWnd::HasTypedText() const { return edit_ && edit_->text() != shownText_; }

void CPropTypedValueWnd::ShowText(const QString& text) {
    shownText_ = text;
    edit_->setText(text);
}

void CPropTypedValueWnd::ShowValueUnlessTyped() {
    if (!edit_->hasFocus() || !HasTypedText()) ShowValue();
}

void CPropTypedValueWnd::CommitTypedValue(float& value) {
    const QString text = edit_->text();
    // Empty text, or text the control wrote itself, commits nothing; ShowValue below still
    // restores the field.
    if (!text.isEmpty() && HasTypedText()) {
        const float v = Limit(float(ParsePropNumber(text.toStdString())));
        // A typed number that limits to the current value sends no notification at all.
        if (v != value) {
            NotifyBegin();
            value = v;
            update();
            NotifyParent(kPropChanged);
            NotifyEnd();
        }
    }
    ShowValue();
}

void CPropTypedValueWnd::StepValue(float& value, float step, int direction) {
    // Begin and end are always sent, even when the step changes nothing: at a clamped maximum of
    // 10, stepping +1 limits back to 10 and sends no kPropChanged.
    NotifyBegin();
    const float v = Limit(value + float(direction) * step);
    if (v != value) {
        value = v;
        ShowValue();
        update();
        NotifyParent(kPropChanged);
    }
    NotifyEnd();
}

void CPropTypedValueWnd::EndDrag() {
    // Button release and capture loss both arrive here; the flag makes the second call do nothing.
    if (!dragging) return;
    dragging = false;
    ReleaseCapture();
    NotifyEnd();
}

void CPropTypedValueWnd::OnLButtonUp(unsigned, QPoint) { EndDrag(); }
void CPropTypedValueWnd::OnCaptureChanged() { EndDrag(); }

void CPropTypedValueWnd::OnEnable(bool) {
    update();
}

bool CPropTypedValueWnd::eventFilter(QObject* watched, QEvent* e) {
    // Only the field's events are handled here; other watched objects go to the base class.
    if (watched != edit_) return CPropValueWnd::eventFilter(watched, e);
    if (e->type() == QEvent::FocusOut) {
        OnCommitEdit();
        // Returning false lets the field handle its own focus loss as well.
        return false;
    }
    if (e->type() != QEvent::KeyPress) return false;
    switch (static_cast<QKeyEvent*>(e)->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: OnCommitEdit(); return true;
    case Qt::Key_Escape:
        // The value is shown again before the interaction closes, and the focus moves to the
        // parent so the field stops taking keys.
        ShowValue();
        NotifyEnd();
        if (parentWidget()) parentWidget()->setFocus();
        return true;
    case Qt::Key_Up: Step(+1); return true;
    case Qt::Key_Down: Step(-1); return true;
    default: return false;
    }
}

void LayoutPropGroups(QPoint origin, std::vector<PropGroup>& groups) {
    // Groups sit side by side, and left advances by each group's pitch.
    int left = origin.x() + kPropGridMargin;
    for (PropGroup& g : groups) {
        for (PropCell& c : g.cells) {
            c.rect = PropCellRectAt(left, origin.y() + kPropGridMargin, g.columns, g.rows, c.column, c.row,
                                    c.columnSpan, c.rowSpan);
            // The rect is stored even for caption cells, so FindPropCell can report their place
            // for painting.
            if (c.noWindow || !c.window) continue;
            c.window->setGeometry(c.rect.left, c.rect.top, c.rect.Width(), c.rect.Height());
            c.window->show();
        }
        left += PropGroupPitch(g.columns);
    }
}

int PropGroupsWidth(const std::vector<PropGroup>& groups) {
    // With no groups the width is 0, not a bare margin.
    if (groups.empty()) return 0;
    int width = kPropGridMargin;
    for (const PropGroup& g : groups) width += PropGroupPitch(g.columns);
    return width;
}

PropCell PropCaptionCell(int kind, int column, int row, int columnSpan, int rowSpan) {
    PropCell c;
    c.noWindow = true;
    c.kind = kind;
    c.column = column, c.row = row, c.columnSpan = columnSpan, c.rowSpan = rowSpan;
    return c;
}

PropCell PropWindowCell(QWidget* window, int column, int row, int columnSpan, int rowSpan) {
    PropCell c;
    c.window = window;
    c.column = column, c.row = row, c.columnSpan = columnSpan, c.rowSpan = rowSpan;
    return c;
}

const PropCell* FindPropCell(const std::vector<PropGroup>& groups, int kind) {
    for (const PropGroup& g : groups)
        for (const PropCell& c : g.cells)
            if (c.noWindow && c.kind == kind) return &c;
    return nullptr;
}

void DrawPropCaption(QPainter& p, const PropRect& cell, const QString& text, const QFont& font, uint32_t argb) {
    p.setFont(font);
    p.setPen(ArgbColor(argb));
    const QRect r(cell.left, cell.top, cell.Width() - 4, cell.Height());
    p.drawText(r, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

PropGridCell GridWindowCell(QWidget* window, int column, int row, int columnSpan, int rowSpan) {
    PropGridCell c;
    c.window = window;
    c.column = column;
    c.row = row;
    c.columnSpan = columnSpan;
    c.rowSpan = rowSpan;
    return c;
}

PropGridCell GridCaptionCell(int label, int column, int row) {
    PropGridCell c;
    c.noWindow = true;
    c.column = column;
    c.row = row;
    c.label = label;
    return c;
}

void MoveChildWindow(const QRect& client, std::vector<PropGridPanel>& panels) {
    for (size_t k = 0; k < panels.size(); ++k) {
        for (PropGridCell& c : panels[k].cells) {
            // The panel's index k selects its column of the client area.
            const PropRect r = PropCellRect(client.left(), client.top(), int(k), panels[k].rows, c.column, c.row,
                                            c.columnSpan, c.rowSpan);
            c.left = r.left, c.top = r.top, c.right = r.right, c.bottom = r.bottom;
            if (c.noWindow || !c.window) continue;
            c.window->setGeometry(r.left, r.top, r.Width(), r.Height());
            c.window->show();
        }
    }
}
