/*
 * Lays out, paints and runs the toolbar. SetButtons turns descriptors into entries, RecalcLayout
 * places them with LayoutToolbar, and UpdateCommandUI sets each entry's enabled and checked state
 * from the command table; paint then draws each entry by its kind. hot_ and pressed_ index
 * entries_, with -1 for none, and are reset whenever the entries are rebuilt. A click runs the
 * entry's command through CommandUi; a group also flips its expanded state, which is then laid out
 * again. The icon tint and whether icon files are inverted follow from how dark the theme's
 * background is.
 */
#include "platform/qt/CToolbarHostWnd.h"

#include "platform/MulDiv.h"
#include "platform/qt/CMemDC2.h"
#include "platform/qt/CommandUi.h"
#include "platform/qt/IconImage.h"
#include "platform/qt/ShellFonts.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {
// Packs a colour as 0xRRGGBB for IsDarkColor, red in bits 16 to 23.
uint32_t Rgb(const QColor& c) { return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue()); }
}  // namespace

CToolbarHostWnd::CToolbarHostWnd(QWidget* parent, int controlId) : CWndBase(parent, controlId) {
    setObjectName("ToolbarHost");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // The bar starts with light colours; SetDarkTheme and SetThemeColours replace all seven.
    theme_ = {QColor(248, 248, 248), QColor(218, 218, 218), QColor(236, 242, 249), QColor(170, 196, 227),
              QColor(222, 232, 245), QColor(226, 236, 248), QColor(158, 186, 218)};
    UpdateFont();
}

void CToolbarHostWnd::UpdateFont() { font_ = UiFont(12); }

// A setting change can alter the font and the scale, so scaled icons are dropped and the layout is
// redone.
void CToolbarHostWnd::OnSettingChange() {
    UpdateFont();
    icons_.ClearScaled();
    RecalcLayout();
    update();
}

void CToolbarHostWnd::SetCommandUi(CommandUi* ui) {
    // The old table's signal is cut first, so a replaced CommandUi no longer refreshes this bar.
    if (commandUi_) disconnect(commandUi_, nullptr, this, nullptr);
    commandUi_ = ui;
    if (ui) connect(ui, &CommandUi::Updated, this, &CToolbarHostWnd::UpdateCommandUI);
    // Refreshes at once rather than waiting for the first Updated signal.
    UpdateCommandUI();
}

void CToolbarHostWnd::SetButtons(const std::vector<CToolbarButtonDesc>& buttons) {
    entries_.clear();
    entries_.reserve(buttons.size());
    // Tooltips come from the descriptors; the program has no command strings.
    for (const CToolbarButtonDesc& d : buttons) entries_.push_back(MakeToolbarEntry(d, {}));
    // Old indices may point past the new entries, so hover and press are cleared.
    hot_ = pressed_ = -1;
    RecalcLayout();
    UpdateCommandUI();
    update();
}

void CToolbarHostWnd::SetIconSize(int size) {
    // Sizes below 24 are raised to 24; an unchanged size does no work. updateGeometry lets a
    // layout around the bar ask for its size again.
    size = std::max(size, 24);
    if (size == iconSize_) return;
    iconSize_ = size;
    icons_.ClearScaled();
    RecalcLayout();
    update();
    updateGeometry();
}

void CToolbarHostWnd::SetDarkTheme() {
    theme_ = {QColor(34, 38, 44), QColor(58, 63, 71), QColor(48, 54, 63), QColor(108, 126, 147),
              QColor(59, 67, 78), QColor(72, 95, 126), QColor(118, 163, 220)};
    // Inversion applies only while the background is dark, so turning it on over a light theme
    // changes nothing until a dark theme arrives.
    icons_.SetInvertFiles(invertIcons_ && BackgroundIsDark());
    RecalcLayout();
    update();
}

void CToolbarHostWnd::SetThemeColours(const uint32_t (&rgb)[7]) {
    // Each value is unpacked the way Rgb packs it: 0x202428 gives red 32, green 36, blue 40.
    auto c = [](uint32_t v) { return QColor(int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)); };
    theme_ = {c(rgb[0]), c(rgb[1]), c(rgb[2]), c(rgb[3]), c(rgb[4]), c(rgb[5]), c(rgb[6])};
    icons_.SetInvertFiles(invertIcons_ && BackgroundIsDark());
    RecalcLayout();
    update();
}

void CToolbarHostWnd::SetInvertIcons(bool invert) {
    if (invert == invertIcons_) return;
    invertIcons_ = invert;
    icons_.SetInvertFiles(invertIcons_ && BackgroundIsDark());
    RecalcLayout();
    update();
}

bool CToolbarHostWnd::BackgroundIsDark() const { return IsDarkColor(Rgb(theme_.background)); }

IconRequest CToolbarHostWnd::IconOf(const ToolbarButtonEntry& e) const {
    const bool group = e.desc.kind == CToolbarButtonDesc::Group;
    IconRequest s;
    s.imageSource = group ? e.desc.group.imageSource : e.desc.face.imageSource;
    s.name = group ? e.desc.group.imageName : e.desc.face.imageName;
    s.polygon = group ? e.desc.group.polygon : e.desc.face.polygon;
    const int64_t tint = group ? e.desc.group.tint : e.desc.face.tint;
    // A negative tint means none was given: a near-white tint is used on a dark background and a
    // near-black one on a light background.
    s.tint = tint < 0 ? (BackgroundIsDark() ? 0xF4F6F8u : 0x181A1Cu) : uint32_t(tint);
    s.commandId = uint32_t(e.CommandId());
    return s;
}

QImage CToolbarHostWnd::GetIconBitmap(const ToolbarButtonEntry& e, int height) {
    // Separators and labels have no icon.
    if (!e.IsButton()) return {};
    return ScaledIconImage(icons_, IconOf(e), height, devicePixelRatioF());
}

void CToolbarHostWnd::RecalcLayout() {
    // The width an icon will have at that height, from its unscaled image:
    // the layout runs before the bar has its size (at the default widget
    // height it would scale every icon to hundreds of pixels), and painting
    // scales each icon once, at the height it is shown.
    auto iconWidth = [this](const ToolbarButtonEntry& e, int h) {
        BitmapPtr b = icons_.Base(IconOf(e));
        // The width keeps the unscaled image's aspect: a 32 by 16 image at height 24 becomes 48
        // wide. With no image or no height the width is 0; otherwise it is at least 1.
        return b && b->Height() > 0 && h > 0 ? std::max(1, MulDiv(b->Width(), h, b->Height())) : 0;
    };
    QFontMetrics fm(font_);
    auto textWidth = [&fm](const std::string& t) { return fm.horizontalAdvance(QString::fromStdString(t)); };
    LayoutToolbar(entries_, width(), height(), GetDpi(), iconWidth, textWidth);
}

void CToolbarHostWnd::UpdateCommandUI() {
    bool changed = false;
    for (ToolbarButtonEntry& e : entries_) {
        if (!e.IsButton()) continue;
        const int id = e.CommandId();
        bool enabled = true, checked = false;
        // An entry without a command takes enabled from its descriptor and is never checked. For a
        // command, the table decides, but only a plain button can show as checked; without a
        // CommandUi, command entries stay enabled and unchecked.
        if (id == 0) {
            enabled = e.desc.kind == CToolbarButtonDesc::Group ? e.desc.group.enabled : e.desc.face.enabled;
        } else if (commandUi_) {
            CommandTable& table = commandUi_->Table();
            const CommandState s = table.QueryState(uint32_t(id), CommandUiKind::ToolbarButton);
            enabled = s.enabled;
            checked = e.desc.kind == CToolbarButtonDesc::Button && s.checked.value_or(false);
        }
        if (enabled != e.enabled || checked != e.checked) {
            e.enabled = enabled;
            e.checked = checked;
            changed = true;
        }
    }
    // The bar repaints only when some entry actually changed, not on every Updated signal.
    if (changed) update();
}

void CToolbarHostWnd::InvalidateEntry(int index) {
    // Out-of-range indices, -1 among them, are ignored, so callers can pass hot_ or pressed_
    // unchecked.
    if (index < 0 || index >= int(entries_.size())) return;
    const RectI& r = entries_[size_t(index)].rect;
    update(QRect(r.left, r.top, r.Width(), r.Height()));
}

void CToolbarHostWnd::OnMouseMove(unsigned, QPoint p) {
    const int hit = ToolbarHitTest(entries_, p.x(), p.y());
    // Only the old and the new hot entries are repainted.
    if (hit != hot_) {
        InvalidateEntry(hot_);
        hot_ = hit;
        InvalidateEntry(hot_);
    }
}

void CToolbarHostWnd::OnMouseLeave() {
    InvalidateEntry(hot_);
    hot_ = -1;
}

void CToolbarHostWnd::OnLButtonDown(unsigned, QPoint p) {
    const int hit = ToolbarHitTest(entries_, p.x(), p.y());
    // A miss or a disabled entry takes no press and no capture.
    if (hit < 0 || !entries_[size_t(hit)].enabled) return;
    pressed_ = hit;
    InvalidateEntry(hit);
    SetCapture();
}

void CToolbarHostWnd::OnCaptureChanged() {
    // A press whose capture is taken away ends without a click.
    InvalidateEntry(pressed_);
    pressed_ = -1;
}

void CToolbarHostWnd::OnLButtonUp(unsigned, QPoint p) {
    ReleaseCapture();
    const int was = pressed_;
    pressed_ = -1;
    InvalidateEntry(was);
    const int hit = ToolbarHitTest(entries_, p.x(), p.y());
    // A click counts only when the button is released over the same entry it was pressed on.
    if (was < 0 || hit != was) return;
    ToolbarButtonEntry& e = entries_[size_t(hit)];
    if (!e.enabled) return;
    const bool flip = e.desc.kind == CToolbarButtonDesc::Group;
    // A group flips before its command runs; RecalcLayout then shows or hides its buttons.
    if (flip) e.expanded = !e.expanded;
    const int id = e.CommandId();  // e may not survive the command
    if (id != 0 && commandUi_) commandUi_->Execute(uint32_t(id), CommandUiKind::ToolbarButton);
    if (flip) RecalcLayout();
    // The command may have changed the state of other entries, so all of them are queried again.
    UpdateCommandUI();
    update();
}

void CToolbarHostWnd::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    RecalcLayout();
    update();
}

bool CToolbarHostWnd::OnToolTipText(QHelpEvent* e) {
    const int hit = ToolbarHitTest(entries_, e->pos().x(), e->pos().y());
    // Over no entry the tip is hidden and the event ignored, yet it is reported as handled.
    if (hit < 0) {
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    const ToolbarButtonEntry& entry = entries_[size_t(hit)];
    const QString title = QString::fromStdString(entry.tipTitle).toHtmlEscaped();
    const QString text =
        QString::fromStdString(entry.tipText.empty() ? entry.tipTitle : entry.tipText).toHtmlEscaped();
    // The title is shown in bold, with the text on a second line only when it differs; when the
    // text is empty it falls back to the title, so a tip with only a title is shown once, in bold.
    QString html = title.isEmpty() ? text : "<b>" + title + "</b>";
    if (!title.isEmpty() && !text.isEmpty() && text != title) html += "<br>" + text;
    const RectI& r = entry.rect;
    // Passing the entry's rectangle keeps the tip up only while the pointer stays on that button.
    QToolTip::showText(e->globalPos(), html, this, QRect(r.left, r.top, r.Width(), r.Height()));
    return true;
}

void CToolbarHostWnd::DrawButton(QPainter& p, const ToolbarButtonEntry& e, bool hot, bool pressed) {
    const QRect r(e.rect.left, e.rect.top, e.rect.Width(), e.rect.Height());
    QColor fill = theme_.background, frame;
    // Later lines win: pressed over hot over checked. A disabled entry ignores all three and gets
    // a flat fill with no frame.
    if (e.checked && e.enabled) fill = theme_.checkedFill, frame = theme_.checkedFrame;
    if (hot && e.enabled) fill = theme_.hoverFill, frame = theme_.hoverFrame;
    if (pressed && e.enabled) fill = theme_.pressedFill, frame = theme_.hoverFrame;
    if (!e.enabled) fill = BackgroundIsDark() ? QColor(43, 47, 53) : QColor(242, 242, 242), frame = QColor();
    p.fillRect(r, fill);
    if (frame.isValid()) {
        p.setPen(frame);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    DrawButtonContent(p, e);
    if (e.desc.kind == CToolbarButtonDesc::Group) DrawGroupArrow(p, e);
}

// The icon (with the caption beside it when the button shows one), left of
// a group's arrow; a grey box when there is no icon.
void CToolbarHostWnd::DrawButtonContent(QPainter& p, const ToolbarButtonEntry& e) {
    const QRect r(e.rect.left, e.rect.top, e.rect.Width(), e.rect.Height());
    auto s = [](int v) { return MulDiv(v, GetDpi(), 96); };
    const bool group = e.desc.kind == CToolbarButtonDesc::Group;
    // The icon height is the button's height less a 4-pixel margin above and below, at least 12
    // when scaled: a 32-pixel button at 96 dots per inch gets 24.
    const int d = std::max(s(12), r.height() - 2 * s(4));
    QImage icon = GetIconBitmap(e, d);
    // A group keeps 16 scaled pixels on the right (2 plus 14) for its arrow, the same span
    // DrawGroupArrow uses.
    const int contentRight = group ? std::max(r.left(), r.right() + 1 - s(2) - s(14)) : r.right() + 1;
    const bool caption = !group && e.desc.face.displayMode == 2 && !e.desc.face.caption.empty();
    if (!icon.isNull()) {
        const QSizeF size = ClientSize(icon);
        const int iw = int(std::lround(size.width())), ih = int(std::lround(size.height()));
        // With a caption the icon sits 8 pixels in from the left; otherwise it is centred in the
        // content area.
        const int x = caption ? r.left() + s(8) : r.left() + (contentRight - r.left() - iw) / 2;
        const int y = r.top() + (r.height() - ih) / 2;
        p.drawImage(QPointF(x, y), e.enabled ? icon : DisabledIcon(icon));
        if (caption) {
            p.setPen(BackgroundIsDark() ? (e.enabled ? QColor(226, 231, 238) : QColor(120, 126, 134))
                                        : (e.enabled ? QColor(30, 30, 30) : QColor(140, 140, 140)));
            // The caption runs from 6 pixels past the icon to 8 short of the content's right edge,
            // and is cut with an ellipsis when it is too long.
            const QRect box(x + iw + s(6), r.top(), contentRight - s(8) - (x + iw + s(6)), r.height());
            p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                       p.fontMetrics().elidedText(QString::fromStdString(e.desc.face.caption), Qt::ElideRight, box.width()));
        }
    } else {
        p.setPen(QColor(170, 170, 170));
        p.setBrush(Qt::NoBrush);
        // Without an icon, a grey box inset 10 by 8 scaled pixels holds the icon's place.
        p.drawRect(r.adjusted(s(10), s(8), -s(10) - 1, -s(8) - 1));
    }
}

// A group's bar and the arrow telling whether its buttons show.
void CToolbarHostWnd::DrawGroupArrow(QPainter& p, const ToolbarButtonEntry& e) {
    const QRect r(e.rect.left, e.rect.top, e.rect.Width(), e.rect.Height());
    auto s = [](int v) { return MulDiv(v, GetDpi(), 96); };
    // The divider sits 16 scaled pixels from the right edge, but never closer than 10 to the left
    // edge of a narrow button.
    const int x = std::max(r.left() + s(10), r.right() + 1 - s(2) - s(14));
    p.fillRect(QRect(x, r.top() + s(4), std::max(1, s(1)), r.height() - 2 * s(4)), QColor(208, 208, 208));
    p.setPen(e.enabled ? QColor(70, 70, 70) : QColor(140, 140, 140));
    // The arrow shows "<" while the group's buttons are shown and ">" while they are hidden.
    p.drawText(QRect(x + 1, r.top(), r.right() + 1 - s(2) - x - 1, r.height()), Qt::AlignCenter,
               e.expanded ? "<" : ">");
}

void CToolbarHostWnd::OnPaint(QPaintEvent* ev) {
    // A bar with no area is not painted at all.
    if (width() <= 0 || height() <= 0) return;
    CMemDC2 dc(this, ev->rect());
    QPainter& p = dc.Painter();
    p.setFont(font_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int W = width(), H = height();
    // The bottom line is at least one pixel thick at any scale.
    const int line = std::max(1, MulDiv(1, GetDpi(), 96));
    p.fillRect(rect(), theme_.background);
    p.fillRect(QRect(0, H - line, W, line), theme_.bottomLine);
    auto s = [](int v) { return MulDiv(v, GetDpi(), 96); };
    for (size_t i = 0; i < entries_.size(); ++i) {
        const ToolbarButtonEntry& e = entries_[i];
        // Entries that the layout left without area are skipped, except separators, which check
        // their own width below.
        if (e.rect.IsEmpty() && e.desc.kind != CToolbarButtonDesc::Separator) continue;
        const QRect r(e.rect.left, e.rect.top, e.rect.Width(), e.rect.Height());
        switch (e.desc.kind) {
        case CToolbarButtonDesc::Button:
        case CToolbarButtonDesc::Group: DrawButton(p, e, int(i) == hot_, int(i) == pressed_); break;
        case CToolbarButtonDesc::Separator:
            if (r.width() > 0)
                p.fillRect(QRect(r.left() + r.width() / 2, r.top() + s(3), std::max(1, s(1)), r.height() - 2 * s(3)),
                           QColor(196, 196, 196));
            break;
        case CToolbarButtonDesc::Label:
            p.setPen(BackgroundIsDark() ? QColor(150, 158, 170) : QColor(72, 72, 72));
            p.drawText(r.adjusted(s(6), 0, -s(6), 0), Qt::AlignVCenter | Qt::AlignLeft,
                       p.fontMetrics().elidedText(QString::fromStdString(e.desc.labelText), Qt::ElideRight,
                                                  r.width() - 2 * s(6)));
            break;
        }
    }
}
