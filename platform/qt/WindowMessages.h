#pragma once
// The paint, size, focus, show, enable, context-menu and tooltip events of an owner-drawn window,
// handed to handlers named for what happened. CWndBase builds on it; windows
// override the handlers, never Qt's event functions, so each window reads the
// same way whichever event it answers.
#include <QWidget>

class QContextMenuEvent;
class QFocusEvent;
class QHelpEvent;
class QPaintEvent;
class QResizeEvent;

class CWndMessages : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The window is painted; a QPainter on the window clips to e's region.
    virtual void OnPaint(QPaintEvent* e);
    // The client area changed size (e holds the old and the new size).
    virtual void OnSize(QResizeEvent* e);
    // Keyboard focus came or went.
    virtual void OnSetFocus(QFocusEvent* e);
    virtual void OnKillFocus(QFocusEvent* e);
    // The window was shown (true) or hidden (false).
    virtual void OnShowWindow(bool show);
    // The window was enabled or disabled.
    virtual void OnEnable(bool enable);
    // A context menu is asked for, by the right button or the keyboard's menu
    // key (e->reason() tells which). Unused, it goes to the parent.
    virtual void OnContextMenu(QContextMenuEvent* e);
    // The pointer rests over the window: true when the handler showed (or
    // hid) the tip itself; false leaves it to Qt (the widget's tooltip text).
    virtual bool OnToolTipText(QHelpEvent* e);
    // The desktop's settings changed (its interface font): a window that took
    // its font or sized its pictures once takes them again.
    virtual void OnSettingChange() {}

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) final;
    void resizeEvent(QResizeEvent* e) final;
    void focusInEvent(QFocusEvent* e) final;
    void focusOutEvent(QFocusEvent* e) final;
    void showEvent(QShowEvent* e) final;
    void contextMenuEvent(QContextMenuEvent* e) final;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;
};
