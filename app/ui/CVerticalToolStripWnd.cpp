/*
 * Builds the Tools pane from three widgets that work together. CVerticalToolsPane owns the strip
 * and a thin scroll bar, and moves the strip up by the scroll offset. CVerticalToolStripWnd keeps
 * entries_, the model for one workspace mode, and buttons_, built one per entry at the same index,
 * with rectangles from LayoutToolStrip and states from the command table; it also handles hover,
 * press, clicks and the hold timer. CVerticalToolFlyoutWnd is a parentless popup opened by a hold;
 * it takes mouse and keyboard and reports the chosen row back through PickFlyoutItem. SetMode has
 * to run in order: clear, add entries, RebuildButtons, RecalcLayout, then UpdateCommandUI.
 */
#include "app/ui/CVerticalToolStripWnd.h"

#include "platform/qt/CMemDC2.h"
#include "platform/qt/CThinScrollBar.h"
#include "platform/qt/CommandUi.h"
#include "platform/qt/IconImage.h"
#include "platform/qt/ShellFonts.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {
QRect ToQRect(const RectI& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
const QColor kDisabledFill(43, 47, 53);
}  // namespace

// ---------------------------------------------------------------- flyout

CVerticalToolFlyoutWnd::CVerticalToolFlyoutWnd(CVerticalToolStripWnd* strip)
    : CWndBase(nullptr, 0), strip_(strip) {
    // A frameless, always-on-top tool window that accepts no focus, so the popup floats beside the
    // strip without activating itself and taking activation from the main window.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // OnPaint covers every pixel, so Qt does not need to clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setObjectName("ToolFlyout");
}

CVerticalToolFlyoutWnd::~CVerticalToolFlyoutWnd() = default;

bool CVerticalToolFlyoutWnd::Open(int entry, const std::vector<ToolFlyoutItem>& items, const std::vector<bool>& enabled,
                                  int current, const QRect& button) {
    entry_ = entry;
    items_ = items;
    enabled_ = enabled;
    hover_ = current_ = current;
    // With no items the popup is never shown and the call returns false; OpenFlyout then deletes
    // it.
    if (items_.empty()) return false;
    QFontMetrics fm(UiFont(12));
    int widest = 0;
    for (const ToolFlyoutItem& it : items_) widest = std::max(widest, fm.horizontalAdvance(QString::fromStdString(it.label)));
    // The width is at least 170, or the widest label plus 52 for the icon box and margins; the
    // height is 32 per row plus one border pixel at top and bottom, e.g. three rows give 98.
    const int w = std::max(170, widest + 52), h = 32 * int(items_.size()) + 2;
    QScreen* screen = QGuiApplication::screenAt(button.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // If no screen is found, a 32768-square area stands in for the work area so placement can
    // still run.
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 15, 1 << 15);
    // QRect's right() and bottom() are inclusive while RectI's edges are exclusive, hence the +1:
    // a button at x 0 and 36 wide has right() 35 and becomes right 36.
    const RectI placed = PlaceToolFlyout({button.left(), button.top(), button.right() + 1, button.bottom() + 1}, w, h,
                                         {work.left(), work.top(), work.right() + 1, work.bottom() + 1});
    setGeometry(placed.left, placed.top, w, h);
    show();
    raise();
    // Capture lets presses outside the list reach OnLButtonDown, which closes the popup with no
    // pick.
    SetCapture();
    // The popup never takes the focus; it reads the keys while it is open.
    grabKeyboard();
    return true;
}

int CVerticalToolFlyoutWnd::RowAt(QPoint p) const {
    if (!rect().contains(p)) return -1;
    return ToolFlyoutRowAt(p.y(), int(items_.size()));
}

void CVerticalToolFlyoutWnd::Close(int row) {
    // Close acts once; a later call, from CloseFlyout or a capture change, returns here.
    if (closing_) return;
    closing_ = true;
    CVerticalToolStripWnd* strip = strip_;
    // strip_ is cleared before capture is released, so the OnCaptureChanged this may trigger does
    // not close a second time, and painting stops drawing icons.
    strip_ = nullptr;
    ReleaseCapture();
    releaseKeyboard();
    hide();
    // The strip is told last, after the popup has hidden and let go of mouse and keyboard; row -1
    // still reaches PickFlyoutItem, which then only forgets the popup.
    if (strip) strip->PickFlyoutItem(entry_, row);
}

// A press outside the list closes it with nothing picked; a press inside picks whatever row RowAt
// reports there.
void CVerticalToolFlyoutWnd::OnLButtonDown(unsigned, QPoint p) { Close(rect().contains(p) ? RowAt(p) : -1); }

// Only a release over a row picks it, so the release that ends the holding press on the strip
// picks the row it lands on, and a release elsewhere leaves the list open.
void CVerticalToolFlyoutWnd::OnLButtonUp(unsigned, QPoint p) {
    const int row = RowAt(p);
    if (row >= 0) Close(row);
}

void CVerticalToolFlyoutWnd::OnMouseMove(unsigned, QPoint p) {
    // The hover row follows the pointer, also off the list (no row then), so
    // Enter after leaving picks the current tool, not the last row passed.
    const int row = RowAt(p);
    if (row != hover_) {
        hover_ = row;
        update();
    }
}

// Losing the mouse while still attached to the strip ends the popup with nothing picked.
void CVerticalToolFlyoutWnd::OnCaptureChanged() {
    if (strip_) Close(-1);
}

void CVerticalToolFlyoutWnd::keyPressEvent(QKeyEvent* e) {
    const int n = int(items_.size());
    switch (e->key()) {
    case Qt::Key_Return:
    // With the pointer off the list hover_ is -1, so Enter keeps the tool that is current on the
    // button.
    case Qt::Key_Enter: Close(hover_ >= 0 ? hover_ : current_); return;
    case Qt::Key_Escape: Close(-1); return;
    case Qt::Key_Up: hover_ = ToolFlyoutStep(hover_, n, false); update(); return;
    case Qt::Key_Down: hover_ = ToolFlyoutStep(hover_, n, true); update(); return;
    default: CWndBase::keyPressEvent(e);
    }
}

void CVerticalToolFlyoutWnd::OnPaint(QPaintEvent* ev) {
    CMemDC2 dc(this, ev->rect());
    QPainter& p = dc.Painter();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = rect();
    p.fillRect(r, QColor(36, 39, 44));
    p.setPen(QColor(120, 140, 170));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setFont(UiFont(12));
    for (int i = 0; i < int(items_.size()); ++i) {
        // Rows are 32 high and start under the one-pixel top border: row i begins at 1 + 32 * i.
        const int top = 1 + 32 * i;
        if (i == hover_) p.fillRect(QRect(1, top, r.width() - 2, 32), QColor(60, 108, 168));
        // An item with no entry in the enabled list counts as enabled.
        const bool enabled = i >= int(enabled_.size()) || enabled_[size_t(i)];
        const QRect box(7, top, 32, 32);
        // Icons come from the strip, so they are drawn only while the popup is still attached.
        if (strip_) strip_->DrawToolIcon(p, items_[size_t(i)], box, enabled);
        p.setPen(enabled ? QColor(220, 224, 230) : QColor(110, 116, 124));
        p.drawText(QRect(box.right() + 9, top, r.width() - box.right() - 12, 32), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromStdString(items_[size_t(i)].label));
    }
}

// ---------------------------------------------------------------- strip

CVerticalToolStripWnd::CVerticalToolStripWnd(QWidget* parent) : CWndBase(parent, 1) {
    setObjectName("VerticalToolStrip");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    icons_.SetInvertFiles(true);
    // Palette slots as used below: 0 background, 1 rule lines, 2 and 3 hover fill and border, 4
    // pressed fill, 5 and 6 checked fill and border, 7 heading text, 8 flyout mark.
    const QColor pal[9] = {QColor(34, 38, 44),    QColor(58, 63, 71),    QColor(48, 54, 63),
                           QColor(108, 126, 147), QColor(59, 67, 78),    QColor(72, 95, 126),
                           QColor(118, 163, 220), QColor(150, 158, 170), QColor(210, 218, 228)};
    std::copy(pal, pal + 9, palette_);
}

// The flyout has no parent, so it is not destroyed with the strip; closing it here hides it and
// schedules its deletion.
CVerticalToolStripWnd::~CVerticalToolStripWnd() { CloseFlyout(); }

void CVerticalToolStripWnd::SetCommandUi(CommandUi* ui) {
    // All of the old CommandUi's connections to this strip are dropped, so switching tables does
    // not leave the old one's updates connected.
    if (commandUi_) disconnect(commandUi_, nullptr, this, nullptr);
    commandUi_ = ui;
    if (ui) connect(ui, &CommandUi::Updated, this, &CVerticalToolStripWnd::UpdateCommandUI);
    UpdateCommandUI();
}

void CVerticalToolStripWnd::SetMode(int mode, int iconSize) {
    update();
    // Buttons are at least 24 pixels; a new size drops the cached scaled icons, which were made at
    // the old size.
    const int size = std::max(iconSize, 24);
    if (size != buttonSize_) {
        buttonSize_ = size;
        icons_.ClearScaled();
    }
    // The flyout, the hold and the hover and press indices all refer to entry or button indices,
    // so they are ended before the lists are cleared.
    CloseFlyout();
    StopHold();
    entries_.clear();
    buttons_.clear();
    hover_ = pressed_ = -1;
    // Kind 1 is a group heading; a tool with a non-empty flyout list becomes a family button.
    for (ToolStripEntry& e : ToolStripEntriesForMode(mode)) {
        if (e.kind == 1) AddGroup(e.heading);
        else if (e.flyout.empty()) AddTool(e.head);
        else AddToolWithFlyout(e.head, std::move(e.flyout));
    }
    RebuildButtons();
    RecalcLayout();
    UpdateCommandUI();
    update();
}

void CVerticalToolStripWnd::AddGroup(const std::string& heading) {
    ToolStripEntry e;
    e.kind = 1;
    e.heading = heading;
    entries_.push_back(std::move(e));
}

void CVerticalToolStripWnd::AddTool(const ToolItem& item) {
    ToolStripEntry e;
    e.head = item;
    entries_.push_back(std::move(e));
}

void CVerticalToolStripWnd::AddToolWithFlyout(const ToolItem& head, std::vector<ToolFlyoutItem> items) {
    ToolStripEntry e;
    e.head = head;
    e.flyout = std::move(items);
    entries_.push_back(std::move(e));
}

void CVerticalToolStripWnd::RebuildButtons() {
    buttons_.clear();
    // buttons_ runs parallel to entries_: button i has entry i and shows that entry's displayed
    // item.
    for (size_t i = 0; i < entries_.size(); ++i) {
        Button b;
        b.entry = int(i);
        b.kind = entries_[i].kind;
        b.item = entries_[i].Displayed();
        b.hasFlyout = !entries_[i].flyout.empty();
        b.enabled = b.item.enabled;
        b.checked = b.item.checked;
        buttons_.push_back(std::move(b));
    }
}

void CVerticalToolStripWnd::SetColumns(int columns, int columnHeight) {
    columns = std::max(1, columns);
    // With one column the height is stored as 0, so in that case a change of height alone causes
    // no relayout.
    if (columns == 1) columnHeight = 0;
    if (columns == columns_ && columnHeight == columnHeight_) return;
    columns_ = columns;
    columnHeight_ = columnHeight;
    RecalcLayout();
    update();
}

void CVerticalToolStripWnd::RecalcLayout() {
    const std::vector<ToolStripBox> boxes =
        LayoutToolStrip(entries_, width(), buttonSize_, GetDpi(), columnHeight_, columns_);
    // Boxes are matched to buttons by index; any extra on either side is left alone.
    for (size_t i = 0; i < buttons_.size() && i < boxes.size(); ++i) {
        buttons_[i].rect = boxes[i].button;
        buttons_[i].mark = boxes[i].mark;
    }
}

bool CVerticalToolStripWnd::QueryToolEnabled(const ToolItem& item) {
    // With no command, no CommandUi or no update rule, the item's own enabled flag is the answer.
    if (item.commandId == 0 || !commandUi_) return item.enabled;
    CommandTable& t = commandUi_->Table();
    if (!t.HasUpdateRule(item.commandId)) return item.enabled;
    return t.QueryState(item.commandId, CommandUiKind::ToolbarButton).enabled;
}

void CVerticalToolStripWnd::UpdateCommandUI() {
    bool changed = false;
    for (Button& b : buttons_) {
        // Only tool buttons that have a command and ask for state are updated; headings and the
        // rest keep their flags.
        if (b.kind != 0 || b.item.commandId == 0 || !b.item.queryState) continue;
        bool enabled = b.item.enabled, checked = b.item.checked;
        if (commandUi_ && commandUi_->Table().HasUpdateRule(b.item.commandId)) {
            const CommandState s = commandUi_->Table().QueryState(b.item.commandId, CommandUiKind::ToolbarButton);
            enabled = s.enabled;
            // An unset checked state counts as unchecked.
            checked = s.checked.value_or(false);
        }
        if (enabled != b.enabled || checked != b.checked) {
            b.enabled = enabled;
            b.checked = checked;
            changed = true;
        }
    }
    // A repaint is requested only when some button's state has changed.
    if (changed) update();
}

int CVerticalToolStripWnd::ContentHeight(int width) const {
    // The layout is run afresh at the given width without touching buttons_, so the pane can ask
    // about any width.
    return ToolStripContentHeight(LayoutToolStrip(entries_, width, buttonSize_, GetDpi(), columnHeight_, columns_),
                                  GetDpi());
}

int CVerticalToolStripWnd::HitTest(QPoint p) const {
    // Headings and buttons with empty rectangles are never hit; the first match wins.
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i].kind == 0 && !buttons_[i].rect.IsEmpty() && buttons_[i].rect.Contains(p.x(), p.y()))
            return int(i);
    return -1;
}

void CVerticalToolStripWnd::InvalidateButton(int i) {
    if (i >= 0 && i < int(buttons_.size())) update(ToQRect(buttons_[size_t(i)].rect));
}

void CVerticalToolStripWnd::SendCommand(uint32_t id) {
    if (commandUi_ && id != 0) commandUi_->Execute(id, CommandUiKind::ToolbarButton);
}

void CVerticalToolStripWnd::StopHold() {
    KillTimer(kHoldTimer);
    holding_ = false;
}

void CVerticalToolStripWnd::OnMouseMove(unsigned, QPoint p) {
    const int hit = HitTest(p);
    if (hit != hover_) {
        InvalidateButton(hover_);
        hover_ = hit;
        InvalidateButton(hover_);
    }
    // Moving off the pressed button before the 400 ms hold ends cancels the hold.
    if (holding_ && hit != pressed_) StopHold();
}

void CVerticalToolStripWnd::OnMouseLeave() {
    InvalidateButton(hover_);
    hover_ = -1;
}

void CVerticalToolStripWnd::OnLButtonDown(unsigned, QPoint p) {
    const int hit = HitTest(p);
    if (hit < 0) return;
    const Button& b = buttons_[size_t(hit)];
    // A disabled button that has a flyout can still be pressed, so its family can be opened.
    if (!b.enabled && !b.hasFlyout) return;
    pressed_ = hit;
    InvalidateButton(hit);
    SetCapture();
    if (b.hasFlyout) {
        SetTimer(kHoldTimer, 400);
        holding_ = true;
    }
}

void CVerticalToolStripWnd::OnLButtonUp(unsigned, QPoint p) {
    StopHold();
    ReleaseCapture();
    const int was = pressed_;
    pressed_ = -1;
    InvalidateButton(was);
    // A click counts only when the release lands on the button that was pressed.
    if (was < 0 || HitTest(p) != was) return;
    const Button& b = buttons_[size_t(was)];
    // Heading buttons, disabled faces and buttons without a command send nothing.
    if (b.kind != 0 || !b.enabled || b.item.commandId == 0) return;
    SendCommand(b.item.commandId);
    // States are read again after the command, since running it may change them.
    UpdateCommandUI();
    update();
}

void CVerticalToolStripWnd::OnCaptureChanged() {
    // A press whose capture is taken away ends as if released elsewhere.
    StopHold();
    InvalidateButton(pressed_);
    pressed_ = -1;
}

void CVerticalToolStripWnd::OnTimer(int id) {
    if (id != kHoldTimer) return;
    // The hold timer fires once; holding_ being false means the press ended in the meantime.
    KillTimer(kHoldTimer);
    if (!holding_) return;
    holding_ = false;
    // The strip lets go of the mouse so the flyout can take it with its own capture.
    ReleaseCapture();
    const int button = pressed_;
    pressed_ = -1;
    InvalidateButton(button);
    OpenFlyout(button);
}

void CVerticalToolStripWnd::OpenFlyout(int index) {
    if (index < 0 || index >= int(buttons_.size()) || buttons_[size_t(index)].kind != 0) return;
    const int entry = buttons_[size_t(index)].entry;
    if (entry < 0 || entry >= int(entries_.size()) || entries_[size_t(entry)].flyout.empty()) return;
    // Only one flyout is open at a time.
    CloseFlyout();
    const ToolStripEntry& e = entries_[size_t(entry)];
    std::vector<bool> enabled;
    // Each flyout item's enabled state is read from the command table when the flyout opens.
    for (const ToolFlyoutItem& it : e.flyout) enabled.push_back(QueryToolEnabled(it));
    const RectI& r = buttons_[size_t(index)].rect;
    const QRect global(mapToGlobal(QPoint(r.left, r.top)), QSize(r.Width(), r.Height()));
    auto* f = new CVerticalToolFlyoutWnd(this);
    // A popup that did not open was never shown and is deleted at once.
    if (!f->Open(entry, e.flyout, enabled, e.selected, global)) {
        delete f;
        return;
    }
    flyout_ = f;
    flyoutButton_ = index;
    InvalidateButton(index);
}

void CVerticalToolStripWnd::CloseFlyout() {
    if (!flyout_) return;
    CVerticalToolFlyoutWnd* f = flyout_;
    // flyout_ is cleared before Close, so the PickFlyoutItem call that Close makes finds no flyout
    // to schedule again, and its row -1 then returns early.
    flyout_ = nullptr;
    flyoutButton_ = -1;
    f->Close(-1);  // detaches it; it picks nothing now that it is forgotten
    f->deleteLater();
}

void CVerticalToolStripWnd::PickFlyoutItem(int entry, int row) {
    if (flyout_) {
        // The popup that called in is still inside its Close, so it is scheduled for deletion
        // rather than deleted.
        flyout_->deleteLater();
        flyout_ = nullptr;
        flyoutButton_ = -1;
    }
    if (entry < 0 || entry >= int(entries_.size())) return;
    ToolStripEntry& e = entries_[size_t(entry)];
    if (row < 0 || row >= int(e.flyout.size())) return;
    // The pick becomes the entry's selected row, which is the current row the next time it opens,
    // and each button for the entry takes it as its face.
    e.selected = row;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i].entry != entry) continue;
        buttons_[i].item = e.flyout[size_t(row)];
        buttons_[i].enabled = buttons_[i].item.enabled;
        buttons_[i].checked = buttons_[i].item.checked;
        InvalidateButton(int(i));
    }
    const ToolItem& picked = e.flyout[size_t(row)];
    // The picked tool's command is sent only if it is enabled now.
    if (picked.commandId != 0 && QueryToolEnabled(picked)) SendCommand(picked.commandId);
    UpdateCommandUI();
}

IconRequest CVerticalToolStripWnd::IconOf(const ToolItem& item) const {
    IconRequest s;
    s.imageSource = item.imageSource;
    s.name = item.icon;
    s.polygon = item.polygon;
    // A negative tint means the default tint for the strip's background colour, with alpha masked
    // off.
    const uint32_t bg = uint32_t(palette_[0].rgb() & 0xFFFFFF);
    s.tint = item.tint < 0 ? DefaultIconTint(bg) : uint32_t(item.tint);
    s.commandId = item.commandId;
    return s;
}

QImage CVerticalToolStripWnd::GetScaledIcon(const ToolItem& item, int height) {
    return ScaledIconImage(icons_, IconOf(item), height, devicePixelRatioF());
}

void CVerticalToolStripWnd::DrawToolIcon(QPainter& p, const ToolItem& item, const QRect& rect, bool enabled) {
    // The icon is the button height less 10 pixels at 96 dpi, and at least 12: a 36-pixel button
    // at 96 dpi gets a 26-pixel icon.
    const int h = std::max(12, rect.height() - MulDiv(10, GetDpi(), 96));
    const QImage img = GetScaledIcon(item, h);
    if (img.isNull()) {
        // With no image, an outline square inset by 6 pixels at 96 dpi takes the icon's place.
        const int m = MulDiv(6, GetDpi(), 96);
        p.setPen(QColor(170, 170, 170));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect.adjusted(m, m, -m - 1, -m - 1));
        return;
    }
    const QSizeF size = ClientSize(img);
    const int iw = int(std::lround(size.width())), ih = int(std::lround(size.height()));
    // The image's client size is rounded to whole pixels and centred in the box.
    const int x = rect.left() + (rect.width() - iw) / 2, y = rect.top() + (rect.height() - ih) / 2;
    p.drawImage(QPointF(x, y), enabled ? img : DisabledIcon(img));
}

void CVerticalToolStripWnd::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    RecalcLayout();
    update();
}

// The tooltip's title (the tool's name) and text (its description), escaped
// for the tip's rich text.
void CVerticalToolStripWnd::ResolveButtonTexts(const ToolItem& item, QString& title, QString& text) {
    // Both texts are escaped because the tooltip renders rich text.
    title = QString::fromStdString(item.name).toHtmlEscaped();
    text = QString::fromStdString(item.description).toHtmlEscaped();
}

bool CVerticalToolStripWnd::OnToolTipText(QHelpEvent* e) {
    const int hit = HitTest(e->pos());
    // There is no tip over headings, over empty space or while a flyout is open; the event counts
    // as handled either way.
    if (hit < 0 || flyout_) {
        QToolTip::hideText();
        return true;
    }
    QString title, text;
    ResolveButtonTexts(buttons_[size_t(hit)].item, title, text);
    // The bold title stands alone, with the description on a second line only when there is one.
    QToolTip::showText(e->globalPos(), "<b>" + title + "</b>" + (text.isEmpty() ? "" : "<br>" + text), this,
                       ToQRect(buttons_[size_t(hit)].rect));
    return true;
}

// A group's heading: its text over a thin underline.
void CVerticalToolStripWnd::DrawGroupHeader(QPainter& p, const QRect& r, const std::string& text, const QFont& bold) {
    auto s = [](int v) { return MulDiv(v, GetDpi(), 96); };
    p.fillRect(r, palette_[0]);
    // The underline runs along the box's bottom row, inset 4 pixels on the left and 2 on the right
    // at 96 dpi.
    p.fillRect(QRect(r.left() + s(4), r.bottom(), r.width() - s(4) - s(2), 1), palette_[1]);
    p.setFont(bold);
    p.setPen(palette_[7]);
    p.drawText(QRect(r.left() + s(4), r.top() + (r.height() - 14) / 2 - 1, r.width(), 16),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text));
}

void CVerticalToolStripWnd::OnPaint(QPaintEvent* ev) {
    CMemDC2 dc(this, ev->rect());
    QPainter& p = dc.Painter();
    auto s = [](int v) { return MulDiv(v, GetDpi(), 96); };
    p.fillRect(rect(), palette_[0]);
    // A rule at least one pixel wide marks the strip's right edge.
    const int line = std::max(1, s(1));
    p.fillRect(QRect(width() - line, 0, line, height()), palette_[1]);
    QFont bold = UiFont(11, QFont::Bold);
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const Button& b = buttons_[i];
        if (b.rect.IsEmpty()) continue;
        const QRect r = ToQRect(b.rect);
        if (b.kind == 1) {
            DrawGroupHeader(p, r, entries_[size_t(b.entry)].heading, bold);
            continue;
        }
        // Later rules win: checked, then hover, then pressed or disabled; an invalid border colour
        // means no border is drawn.
        QColor fill = palette_[0], border;
        const bool pressed = int(i) == pressed_;
        if (b.checked && b.enabled) fill = palette_[5], border = palette_[6];
        if (int(i) == hover_ && b.enabled) fill = palette_[2], border = palette_[3];
        if (pressed) {
            if (b.enabled) fill = palette_[4], border = palette_[3];
            else fill = kDisabledFill, border = QColor();
        } else if (!b.enabled) {
            fill = kDisabledFill, border = QColor();
        }
        p.fillRect(r, fill);
        if (border.isValid()) {
            p.setPen(border);
            p.setBrush(Qt::NoBrush);
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
        DrawToolIcon(p, b.item, r, b.enabled);
        if (b.hasFlyout && !b.mark.IsEmpty()) {
            // The flyout mark is a triangle in the mark rectangle's bottom-right corner, with a
            // side one less than its shorter side (a 6 by 6 mark gives 5); sides of 1.5 or less
            // are not drawn.
            const float m = float(std::min(b.mark.Width(), b.mark.Height()) - 1);
            if (m > 1.5f) {
                const float R = float(b.mark.right) - 1, B = float(b.mark.bottom) - 1;
                QPainterPath tri;
                tri.moveTo(R - m, B);
                tri.lineTo(R, B);
                tri.lineTo(R, B - m);
                tri.closeSubpath();
                p.setRenderHint(QPainter::Antialiasing, true);
                p.fillPath(tri, palette_[8]);
                p.setRenderHint(QPainter::Antialiasing, false);
            }
        }
    }
}

// ---------------------------------------------------------------- pane

namespace {

// The thin bar over the strip's right padding.
class CToolsScrollBar : public CThinScrollBar {
public:
    explicit CToolsScrollBar(CVerticalToolsPane* pane) : CThinScrollBar(pane, Qt::Vertical), pane_(pane) {}

protected:
    State Current() const override {
        const ToolStripScroll& s = pane_->Scroll();
        return {s.thumb.top, s.thumb.bottom, s.offset, pane_->height() - 20};
    }
    // How far the strip can scroll: content height less pane height.
    int Range() const override { return pane_->Strip()->ContentHeight(pane_->width()) - pane_->height(); }
    void ScrollTo(int offset) override { pane_->ScrollTo(offset); }

private:
    CVerticalToolsPane* pane_;
};

}  // namespace

CVerticalToolsPane::CVerticalToolsPane(QWidget* parent) : CWndBase(parent, 133) {
    setObjectName("ToolsPane");
    strip_ = new CVerticalToolStripWnd(this);
    bar_ = new CToolsScrollBar(this);
    bar_->hide();
    // The strip is filled for the default mode before the first layout.
    SetMode(mode_);
    strip_->show();
    AdjustLayout();
}

void CVerticalToolsPane::SetMode(int mode) {
    mode_ = mode;
    strip_->SetMode(mode, iconSize_);
    AdjustLayout();
    // The owner is told that the number of columns wanted may have changed with the new tools.
    if (columnsMayChange) columnsMayChange();
}

// Re-applying the current offset brings it back into range after size or content changes.
void CVerticalToolsPane::AdjustLayout() { ScrollTo(scroll_.offset); }

int CVerticalToolsPane::ColumnsWanted(int maxColumns, int height) const {
    return ToolStripColumnsWanted(strip_->Entries(), strip_->ButtonSize(), GetDpi(), height, maxColumns);
}

int CVerticalToolsPane::ColumnWidth() const { return ToolStripColumnWidth(strip_->ButtonSize(), GetDpi()); }

void CVerticalToolsPane::SetColumns(int columns) {
    strip_->SetColumns(columns, height());
    AdjustLayout();
}

void CVerticalToolsPane::ScrollTo(int offset) {
    // The column break height follows the pane's current height before the content is measured.
    strip_->SetColumns(strip_->Columns(), height());
    const int content = strip_->ContentHeight(width());
    scroll_ = ScrollToolStrip(offset, content, width(), height(), GetDpi());
    // The strip sits at minus the offset and is at least as tall as the pane, so its own
    // background fills the pane.
    strip_->setGeometry(0, -scroll_.offset, width(), std::max(height(), content));
    // An empty thumb means there is nothing to scroll, so the bar is hidden.
    if (scroll_.thumb.IsEmpty()) {
        bar_->hide();
        return;
    }
    bar_->setGeometry(scroll_.thumb.left, 0, scroll_.thumb.Width(), height());
    // The bar is raised so it paints above the strip, its sibling.
    bar_->raise();
    bar_->show();
    bar_->update();
}

bool CVerticalToolsPane::OnMouseWheel(unsigned, int delta, QPoint) {
    // With nothing to scroll the wheel is reported as not handled.
    if (scroll_.thumb.IsEmpty()) return false;
    // One notch moves about one row of buttons.
    ScrollTo(scroll_.offset - MulDiv(delta, MulDiv(37, GetDpi(), 96), 120));
    return true;
}

QSize CVerticalToolsPane::sizeHint() const { return {MulDiv(78, GetDpi(), 96), 240}; }
QSize CVerticalToolsPane::minimumSizeHint() const { return {MulDiv(78, GetDpi(), 96), 120}; }

void CVerticalToolsPane::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    AdjustLayout();
    // Only a change in height can change how many columns are wanted, so the owner is told only
    // then.
    if (e->oldSize().height() != height() && columnsMayChange) columnsMayChange();
}
