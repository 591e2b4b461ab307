/*
 * Passes the widget's paint, size, focus, show, hide, enable, context-menu, font and tooltip
 * events to the virtual handlers of CWndMessages. The default handlers hand each event back to
 * QWidget's own function, so a window that overrides none of them behaves as a plain QWidget.
 */
#include "platform/qt/WindowMessages.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHelpEvent>

void CWndMessages::OnPaint(QPaintEvent* e) { QWidget::paintEvent(e); }
void CWndMessages::OnSize(QResizeEvent* e) { QWidget::resizeEvent(e); }
void CWndMessages::OnSetFocus(QFocusEvent* e) { QWidget::focusInEvent(e); }
void CWndMessages::OnKillFocus(QFocusEvent* e) { QWidget::focusOutEvent(e); }
void CWndMessages::OnShowWindow(bool) {}
void CWndMessages::OnEnable(bool) {}
void CWndMessages::OnContextMenu(QContextMenuEvent* e) { QWidget::contextMenuEvent(e); }

bool CWndMessages::OnToolTipText(QHelpEvent*) { return false; }

bool CWndMessages::event(QEvent* e) {
    // A tooltip the handler dealt with stops here; otherwise QWidget shows the widget's own
    // tooltip text.
    if (e->type() == QEvent::ToolTip && OnToolTipText(static_cast<QHelpEvent*>(e))) return true;
    return QWidget::event(e);
}

void CWndMessages::paintEvent(QPaintEvent* e) { OnPaint(e); }
void CWndMessages::resizeEvent(QResizeEvent* e) { OnSize(e); }
void CWndMessages::focusInEvent(QFocusEvent* e) { OnSetFocus(e); }
void CWndMessages::focusOutEvent(QFocusEvent* e) { OnKillFocus(e); }
void CWndMessages::contextMenuEvent(QContextMenuEvent* e) { OnContextMenu(e); }

void CWndMessages::showEvent(QShowEvent* e) {
    // The show handler runs after QWidget's own processing; the hide handler below runs before it.
    QWidget::showEvent(e);
    OnShowWindow(true);
}

void CWndMessages::hideEvent(QHideEvent* e) {
    OnShowWindow(false);
    QWidget::hideEvent(e);
}

void CWndMessages::changeEvent(QEvent* e) {
    // Both checks run after QWidget's handling, and any other change type reaches no handler.
    QWidget::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) OnEnable(isEnabled());
    if (e->type() == QEvent::ApplicationFontChange) OnSettingChange();
}
