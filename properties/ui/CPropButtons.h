#pragma once
// The buttons of the property control family: a push button with a text, a
// checkbox with a label and the link toggle between two fields (width and
// height). Each sends kPropClick; setting a state from code sends nothing.
// A press that loses the mouse capture ends without a click. A text wider
// than its control ends in an ellipsis inside it, and the whole text is the
// control's tooltip when it is asked for one.
#include "properties/ui/PropControls.h"

#include <QString>

class CPropTextButton : public CWndBase {
    Q_OBJECT
public:
    explicit CPropTextButton(QWidget* parent = nullptr) : CWndBase(parent) {}
    bool Create(QWidget* parent, int id, const QString& text, const QRect& rect);
    void SetText(const QString& t) { text = t, update(); }
    // The text as drawn at the current width, font and device pixel ratio.
    QString ShownText() const;
    // The width that shows the whole text.
    int WidthForText() const;

    QString text;
    bool hover = false, pressed = false;

    void OnLButtonDown(unsigned flags, QPoint point) override;
    void OnLButtonUp(unsigned flags, QPoint point) override;
    void OnMouseMove(unsigned flags, QPoint point) override;
    void OnMouseLeave() override;
    void OnCaptureChanged() override;

protected:
    void OnPaint(QPaintEvent* e) override;
    void OnEnable(bool enable) override;
    // Asked for its tooltip, the button gives its text when it shows it cut.
    bool OnToolTipText(QHelpEvent* e) override;
};

// The press, release, Space and focus handling the checkbox and the link
// button share: a click released inside or Space toggles and sends kPropClick
// after the new state is stored.
class CPropToggleWnd : public CWndBase {
    Q_OBJECT
public:
    explicit CPropToggleWnd(QWidget* parent = nullptr) : CWndBase(parent) {}
    void SetCheck(bool b);
    void Toggle();

    bool checked = false, pressed = false, focused = false;

    void OnLButtonDown(unsigned flags, QPoint point) override;
    void OnLButtonUp(unsigned flags, QPoint point) override;
    void OnCaptureChanged() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void OnSetFocus(QFocusEvent* e) override;
    void OnKillFocus(QFocusEvent* e) override;
    void OnEnable(bool enable) override;
};

class CPropCheckbox : public CPropToggleWnd {
    Q_OBJECT
public:
    explicit CPropCheckbox(QWidget* parent = nullptr) : CPropToggleWnd(parent) {}
    bool Create(QWidget* parent, int id, const QString& label, const QRect& rect);
    // The label as drawn at the current width, font and device pixel ratio.
    QString ShownText() const;
    // The width that shows the whole label.
    int WidthForText() const;
    QString label;

protected:
    void OnPaint(QPaintEvent* e) override;
    // Asked for its tooltip, the checkbox gives its label when it shows it cut.
    bool OnToolTipText(QHelpEvent* e) override;
};

// Drawn as a bracket open to the right with a dot when linked, a cross when not.
class CPropLinkButton : public CPropToggleWnd {
    Q_OBJECT
public:
    explicit CPropLinkButton(QWidget* parent = nullptr) : CPropToggleWnd(parent) {}
    bool Create(QWidget* parent, int id, const QRect& rect);

protected:
    void OnPaint(QPaintEvent* e) override;
};
