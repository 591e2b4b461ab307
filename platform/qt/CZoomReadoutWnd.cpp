/*
 * Paints the zoom as centred text with a drop-down triangle to its right, and on a click opens a
 * menu upward from the readout. The menu offers presets, "Fit to View" and a text field for any
 * percentage. A menu choice passes through OnZoomMenuChoice and typed text through OnZoomTyped to
 * zoomCallback, with -1 meaning fit. Hovering only swaps the background colour and repaints.
 */
#include "platform/qt/CZoomReadoutWnd.h"

#include "platform/ZoomReadout.h"
#include "platform/qt/ShellFonts.h"

#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPolygon>
#include <QWidgetAction>

CZoomReadoutWnd::CZoomReadoutWnd(QWidget* parent) : CWndBase(parent) { setCursor(Qt::PointingHandCursor); }

CZoomReadoutWnd::~CZoomReadoutWnd() { zoomCallback = nullptr; }

void CZoomReadoutWnd::OnPaint(QPaintEvent*) {
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, hovered ? hoverBackground : background);
    // a is the triangle's strip and b its margin (8 and 6 at 96 dpi, 16 and 12 at 192 dpi); the
    // text box gives up a+b so the text centres left of the triangle.
    const int a = MulDiv(8, GetDpi(), 96), b = MulDiv(6, GetDpi(), 96);
    p.setFont(UiFont(MulDiv(9, GetDpi(), 72)));
    p.setPen(textColor);
    QRect textBox = r.adjusted(0, 0, -(a + b), 0);
    p.drawText(textBox, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(ZoomReadoutText(zoom)));
    const int h = a / 2;
    // cx is the middle of that a+b strip: for width W at 96 dpi, W-4-3 = W-7.
    const int cx = r.right() + 1 - a / 2 - b / 2, cy = (r.top() + r.bottom() + 1) / 2;
    QPolygon tri;
    tri << QPoint(cx - h, cy - h / 2 + 1) << QPoint(cx + h, cy - h / 2 + 1) << QPoint(cx, cy + h / 2 + 1);
    p.setPen(Qt::NoPen);
    p.setBrush(textColor);
    p.drawPolygon(tri);
}

QMenu* CZoomReadoutWnd::BuildZoomMenu() {
    if (!zoomCallback) return nullptr;
    auto* menu = new QMenu(this);
    for (int preset : ZoomPresets()) {
        QAction* a = menu->addAction(QString::fromStdString(std::to_string(preset) + "%"));
        a->setData(preset);
        a->setCheckable(true);
        a->setChecked(ZoomPresetChecked(preset, zoom));
    }
    menu->addSeparator();
    menu->addAction("Fit to View")->setData(kZoomFitCommand);
    // Any other zoom is typed: the field sits next to the readout (the menu
    // opens upwards) and has the keys while the menu is open.
    auto* field = new QLineEdit(menu);
    field->setObjectName("ZoomField");
    field->setPlaceholderText("Zoom %");
    field->setText(QString::fromStdString(ZoomReadoutText(zoom)));
    field->selectAll();
    auto* typed = new QWidgetAction(menu);
    typed->setDefaultWidget(field);
    menu->addAction(typed);
    // The menu closes only on a percentage that parses; other text leaves it open for another try.
    connect(field, &QLineEdit::returnPressed, menu, [this, menu, field] {
        if (OnZoomTyped(field->text().toStdString())) menu->close();
    });
    // The field takes focus as the menu shows, so typed keys reach it.
    connect(menu, &QMenu::aboutToShow, field, [menu, typed, field] {
        menu->setActiveAction(typed);
        field->setFocus(Qt::PopupFocusReason);
    });
    return menu;
}

bool CZoomReadoutWnd::OnZoomTyped(const std::string& text) {
    const std::optional<int> percent = ParseZoomPercent(text);
    if (!zoomCallback || !percent) return false;
    zoomCallback(*percent);
    return true;
}

void CZoomReadoutWnd::OnZoomMenuChoice(int id) {
    if (!zoomCallback || id == 0) return;
    zoomCallback(id == kZoomFitCommand ? -1 : id);
}

void CZoomReadoutWnd::ShowZoomMenu() {
    QMenu* menu = BuildZoomMenu();
    if (!menu) return;
    // Opens upwards from the readout's top-left corner.
    QPoint at = mapToGlobal(QPoint(0, 0));
    at.ry() -= menu->sizeHint().height();
    QAction* chosen = menu->exec(at);
    // A dismissed menu and the field's action both give id 0, which OnZoomMenuChoice ignores.
    int id = chosen ? chosen->data().toInt() : 0;
    // The id is read before the menu and its actions are deleted.
    delete menu;
    OnZoomMenuChoice(id);
}

void CZoomReadoutWnd::OnLButtonDown(unsigned, QPoint) { ShowZoomMenu(); }

void CZoomReadoutWnd::OnMouseMove(unsigned, QPoint) {
    if (!hovered) {
        hovered = true;
        update();
    }
}

void CZoomReadoutWnd::OnMouseLeave() {
    if (hovered) {
        hovered = false;
        update();
    }
}
