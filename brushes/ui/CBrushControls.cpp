/*
 * Three hand-painted widgets for the brush panel. The first is a well that draws a slot's brush
 * tip and reports a click. The second is a scrolling list of the loaded library's presets, with
 * preview pictures and a scroll strip. The third is a list of library names that switches the
 * current library. Each widget tells its parent through SendCommandToParent. The two lists keep a
 * pixel scroll offset that is clamped by their geometry helper on each resize, wheel turn and
 * reload.
 */
#include "brushes/ui/CBrushControls.h"

#include "brushes/BrushLibrary.h"
#include "brushes/BrushLibraryEdits.h"
#include "platform/Codecs.h"
#include "platform/qt/CMemDC2.h"
#include "platform/qt/ShellFonts.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The bitmap's pixels as an image, not copied: drawn while the bitmap is held.
QImage ImageOf(const Bitmap& b) {
    // Passing the bitmap's own stride lets padded rows be read correctly.
    return QImage(static_cast<const uchar*>(b.Data()), b.Width(), b.Height(), b.Stride(), QImage::Format_ARGB32);
}

QString LocalText(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }

// Names of different lengths never match; otherwise letters compare ignoring case, so "Inks" and
// "inks" name the same library.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// ------------------------------------------------------------------ well

CPropBrushWell::CPropBrushWell(QWidget* parent, int id) : CWndBase(parent, id) { setCursor(Qt::PointingHandCursor); }

void CPropBrushWell::SetSlot(ToolBrushSlot* slot) {
    slot_ = slot;
    update();
}

void CPropBrushWell::SetActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    update();
}

// Capture makes sure the release arrives even if it happens outside the well.
void CPropBrushWell::OnLButtonDown(unsigned, QPoint) {
    SetCapture();
    pressed_ = true;
    update();
}

// While the button is held, pressed_ follows whether the pointer is inside, so dragging off clears
// the highlight and dragging back restores it.
void CPropBrushWell::OnMouseMove(unsigned, QPoint point) {
    if (!HasCapture()) return;
    const bool inside = rect().contains(point);
    if (inside != pressed_) {
        pressed_ = inside;
        update();
    }
}

// The command fires only when both the press and the release happen inside the well.
void CPropBrushWell::OnLButtonUp(unsigned, QPoint point) {
    ReleaseCapture();
    const bool was = pressed_;
    pressed_ = false;
    update();
    if (was && rect().contains(point)) SendCommandToParent(0);
}

// Losing capture clears the pressed look without sending a command.
void CPropBrushWell::OnCaptureChanged() {
    if (!pressed_) return;
    pressed_ = false;
    update();
}

void CPropBrushWell::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    const QRect client = rect();
    p.fillRect(client, QColor(40, 44, 50));
    // An active well gets a 2-pixel frame made of four filled strips. An inactive one gets a
    // 1-pixel outline that turns lighter while pressed.
    if (active_) {
        p.setPen(Qt::NoPen);
        const QColor c(80, 110, 160);
        p.fillRect(QRect(0, 0, client.width(), 2), c);
        p.fillRect(QRect(0, client.height() - 2, client.width(), 2), c);
        p.fillRect(QRect(0, 0, 2, client.height()), c);
        p.fillRect(QRect(client.width() - 2, 0, 2, client.height()), c);
    } else {
        p.setPen(pressed_ ? QColor(92, 100, 112) : QColor(72, 78, 86));
        p.drawRect(client.adjusted(0, 0, -1, -1));
    }
    // Keeps a 4-pixel margin on each side and reserves the bottom 22 pixels for the size label.
    const QRect area(client.left() + 4, client.top() + 4, client.width() - 8, client.height() - 26);
    if (!slot_) {
        p.setFont(UiFont(18));
        p.setPen(QColor(0xAA, 0xB4, 0xC3));
        p.drawText(area, Qt::AlignCenter, "?");
        return;
    }
    const BrushSettings& settings = slot_->settings;
    // The tip is fitted into the area's shorter side, with a floor of 4. For an area of 56x40,
    // limit is 40. A size of 12.3 gives s = 13, a size of 300 gives 40, and a size below 1 gives
    // 1.
    const int limit = std::max(4, std::min(area.width(), area.height()));
    const int s = std::min(limit, int(std::ceil(std::max(1.0f, std::min(settings.size, 100000.0f)))));
    BrushSettings copy = settings;
    copy.size = float(s);
    // The tip is built at s rather than at the real size, so a large brush is shown scaled down.
    const std::vector<float>& tip = renderer_.BuildTip(copy).Tip();
    const int n = renderer_.TipSize();
    // Nothing is drawn unless the renderer produced exactly an s x s tip.
    if (!tip.empty() && s > 0 && n == s) {
        // The cached image is rebuilt only when the renderer's tip generation or the size changes.
        // A tip value of 0.5 becomes alpha 128 on light grey.
        if (tipImageFor_ != renderer_.TipGeneration() || tipImage_.width() != s) {
            tipImage_ = QImage(s, s, QImage::Format_ARGB32);
            for (int y = 0; y < s; ++y) {
                QRgb* row = reinterpret_cast<QRgb*>(tipImage_.scanLine(y));
                for (int x = 0; x < s; ++x) {
                    const float v = std::clamp(tip[size_t(y) * s + x], 0.0f, 1.0f);
                    row[x] = qRgba(0xE6, 0xE8, 0xEE, int(255.0f * v + 0.5f));
                }
            }
            tipImageFor_ = renderer_.TipGeneration();
        }
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QPoint(area.left() + (area.width() - s) / 2, area.top() + (area.height() - s) / 2), tipImage_);
    }
    p.setFont(UiFont(11));
    p.setPen(QColor(220, 226, 235));
    // The label shows the real size, not s, rounded and clamped to at least 1 pixel.
    const int px = int(std::lround(std::max(1.0f, std::min(settings.size, 1e6f))));
    p.drawText(QRect(area.left(), client.bottom() - 20, area.width(), 16), Qt::AlignCenter,
               QString("%1 px").arg(px));
}

// ------------------------------------------------------------------ preset list

CPropBrushLibrary::CPropBrushLibrary(QWidget* parent, int id) : CWndBase(parent, id) {
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
}

BrushLibrary& CPropBrushLibrary::Library() const { return GetBrushLibrary(); }
int CPropBrushLibrary::Count() const {
    // Empty while the library is read at start-up.
    const BrushLibrary* lib = LoadedBrushLibrary();
    return lib ? int(lib->entries.size()) : 0;
}
// The strip takes kStripWidth pixels from the right, but only when the widget is wider than that.
// Otherwise the whole width is list and no strip is drawn.
int CPropBrushLibrary::ListWidth() const {
    return width() > PresetListGeometry::kStripWidth ? width() - PresetListGeometry::kStripWidth : width();
}

// On an empty library, selected_ drops to -1, meaning no selection. A hot row past the end is
// cleared.
void CPropBrushLibrary::ClampSelection() {
    const int count = Count();
    selected_ = std::min(selected_, count - 1);
    if (hot_ >= count) hot_ = -1;
    offset_ = PresetListGeometry{count, height()}.ClampOffset(offset_);
    update();
}

const BrushSettings* CPropBrushLibrary::GetSelectedEntry() const {
    BrushLibrary& lib = Library();
    if (selected_ < 0 || selected_ >= int(lib.entries.size())) return nullptr;
    return &lib.entries[size_t(selected_)].settings;
}

void CPropBrushLibrary::SetSelectedIndex(int index) {
    // The index is clamped to the range from -1 to Count() - 1. Setting the current value does
    // nothing and skips the repaint.
    const int next = std::min(std::max(index, -1), Count() - 1);
    if (next == selected_) return;
    selected_ = next;
    update();
}

void CPropBrushLibrary::OnLButtonDown(unsigned, QPoint point) {
    const PresetListGeometry g{Count(), height()};
    if (point.x() >= ListWidth() && width() > PresetListGeometry::kStripWidth) {
        // The scroll strip: grab the thumb, or jump a page toward the click.
        int top = 0, h = 0;
        if (!g.Thumb(offset_, top, h)) return;
        if (point.y() >= top && point.y() < top + h) {
            dragging_ = true;
            dragY_ = point.y();
            dragOffset_ = offset_;
            SetCapture();
        } else {
            // A click above or below the thumb scrolls by one widget height.
            offset_ = g.ClampOffset(offset_ + (point.y() < top ? -height() : height()));
        }
        update();
        return;
    }
    const int row = g.RowAt(point.y(), offset_);
    // Clicking the already selected row or empty space sends nothing. A new row sends command 0.
    if (row < 0 || row == selected_) return;
    selected_ = row;
    update();
    SendCommandToParent(0);
}

void CPropBrushLibrary::OnMouseMove(unsigned, QPoint point) {
    const PresetListGeometry g{Count(), height()};
    if (dragging_) {
        int top = 0, h = 0;
        // Thumb travel maps linearly onto the scroll range. With height 400, thumb 100 and
        // MaxOffset 900, a 30-pixel drag scrolls 90 pixels. The product is taken in 64 bits.
        if (g.Thumb(dragOffset_, top, h) && height() > h) {
            const int travel = height() - h;
            offset_ = g.ClampOffset(dragOffset_ + int(int64_t(point.y() - dragY_) * g.MaxOffset() / travel));
        }
        update();
        return;
    }
    const int row = point.x() < ListWidth() ? g.RowAt(point.y(), offset_) : -1;
    if (row != hot_) {
        hot_ = row;
        update();
    }
}

void CPropBrushLibrary::OnLButtonUp(unsigned, QPoint) {
    ReleaseCapture();
    dragging_ = false;
}

void CPropBrushLibrary::OnCaptureChanged() { dragging_ = false; }

bool CPropBrushLibrary::OnMouseWheel(unsigned, int delta, QPoint) {
    // Each wheel event scrolls 30 pixels, whatever the size of delta. A zero or negative delta
    // scrolls down.
    const int next = PresetListGeometry{Count(), height()}.ClampOffset(offset_ + (delta <= 0 ? 30 : -30));
    if (next != offset_) {
        offset_ = next;
        update();
    }
    return true;
}

void CPropBrushLibrary::OnMouseLeave() {
    if (hot_ != -1) {
        hot_ = -1;
        update();
    }
}

void CPropBrushLibrary::OnSize(QResizeEvent*) {
    offset_ = PresetListGeometry{Count(), height()}.ClampOffset(offset_);
    update();
}

void CPropBrushLibrary::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    p.fillRect(rect(), QColor(40, 44, 50));
    // Nothing but the background while the library is read at start-up.
    static BrushLibrary unread;
    BrushLibrary* loaded = LoadedBrushLibrary();
    // The static empty library makes the row loop draw nothing until loading finishes.
    BrushLibrary& lib = loaded ? *loaded : unread;
    const int count = int(lib.entries.size());
    const int listW = ListWidth();
    p.save();
    p.setClipRect(QRect(0, 0, listW, height()));
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const int rowH = PresetListGeometry::kRowHeight, previewH = PresetListGeometry::kPreviewHeight;
    // first is the topmost row, which may be partly hidden. With rowH 60, offset 130 and height
    // 200, first is 2 (top at -10) and end stops at 6, whose top of 230 is below the bottom.
    const int first = offset_ / rowH;
    int end = first;
    while (end < count && end * rowH - offset_ < height()) ++end;
    // The pictures of the rows shown are made on a worker: a row shows none
    // until its picture lands (where jobs run at once, it is here already).
    std::vector<int> missing;
    for (int i = first; i < end; ++i)
        if (!lib.entries[size_t(i)].decodedPreview) missing.push_back(i);
    if (!missing.empty())
        RequestBrushPreviews(missing, [list = QPointer<CPropBrushLibrary>(this)] {
            if (list) list->update();
        });
    for (int i = first; i < end; ++i) {
        const int top = i * rowH - offset_;
        QColor preview, name;
        if (i == selected_) preview = QColor(0x42, 0x60, 0x80), name = QColor(0x30, 0x48, 0x64);
        else if (i == hot_) preview = QColor(0x3A, 0x40, 0x48), name = QColor(0x28, 0x2E, 0x36);
        else if (i % 2 == 0) preview = QColor(0x2C, 0x30, 0x36), name = QColor(0x20, 0x24, 0x2A);
        else preview = QColor(0x28, 0x2C, 0x32), name = QColor(0x20, 0x24, 0x2A);
        p.fillRect(QRect(0, top, listW, previewH), preview);
        p.fillRect(QRect(0, top + previewH, listW, rowH - previewH), name);
        const BrushEntry& entry = lib.entries[size_t(i)];
        if (const BitmapPtr picture = entry.decodedPreview)
            p.drawImage(QRect(0, top, listW, previewH), ImageOf(*picture));
        // A name too long for the row is set a little smaller rather than cut;
        // only a name that fits at no readable size is elided.
        const QString label = LocalText(entry.name);
        const QRect nameRect(6, top + previewH, listW - 8, rowH - previewH);
        QFont font = UiFont(11);
        // Tries sizes 11 down to 8. If none fits, size 8 stays and elidedText cuts the name.
        for (int size = 11; size >= 8; --size) {
            font = UiFont(size);
            if (QFontMetrics(font).horizontalAdvance(label) <= nameRect.width()) break;
        }
        p.setFont(font);
        p.setPen(QColor(235, 238, 242));
        p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(label, Qt::ElideRight, nameRect.width()));
        p.fillRect(QRect(0, top + rowH - 1, listW, 1), QColor(0x38, 0x3D, 0x44));
    }
    // An empty list because the library could not be read says so.
    if (count == 0 && loaded && !BrushLibraryProblem().empty()) {
        p.setFont(UiFont(11));
        p.setPen(QColor(0xE8, 0xB0, 0x60));
        p.drawText(QRect(6, 6, listW - 12, height() - 12), Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap,
                   LocalText(BrushLibraryProblem()));
    }
    p.restore();
    // The thumb is drawn brighter while it is being dragged.
    if (width() > PresetListGeometry::kStripWidth) {
        p.fillRect(QRect(listW, 0, width() - listW, height()), QColor(32, 35, 40));
        int top = 0, h = 0;
        if (PresetListGeometry{count, height()}.Thumb(offset_, top, h))
            p.fillRect(QRect(listW + 2, top, width() - listW - 4, h),
                       dragging_ ? QColor(110, 122, 138) : QColor(86, 96, 108));
    }
}

// ------------------------------------------------------------------ library list

CPropBrushLibraryList::CPropBrushLibraryList(QWidget* parent, int id) : CWndBase(parent, id) {
    setMouseTracking(true);
    Reload();
}

// Names are re-read and the offset re-clamped, because the list may have shrunk.
void CPropBrushLibraryList::Reload() {
    names_ = ListBrushLibraries();
    offset_ = LibraryListGeometry{int(names_.size()), height()}.ClampOffset(offset_);
    update();
}

void CPropBrushLibraryList::OnLButtonDown(unsigned, QPoint point) {
    const int row = LibraryListGeometry{int(names_.size()), height()}.RowAt(point.y(), offset_);
    if (row < 0) return;
    const std::string name = names_[size_t(row)];
    // Clicking the current library only repaints. Another library is loaded; on failure the parent
    // gets kLoadFailed and the reason stays in lastFailure_.
    if (!SameName(name, GetBrushLibrary().name)) {
        if (SelectBrushLibrary(name, &lastFailure_)) {
            update();
            SendCommandToParent(0);
        } else {
            SendCommandToParent(kLoadFailed);
        }
        return;
    }
    update();
}

void CPropBrushLibraryList::OnMouseMove(unsigned, QPoint point) {
    const int row = LibraryListGeometry{int(names_.size()), height()}.RowAt(point.y(), offset_);
    if (row != hot_) {
        hot_ = row;
        update();
    }
}

bool CPropBrushLibraryList::OnMouseWheel(unsigned, int delta, QPoint) {
    // Scrolls whole rows per 120 units of delta; integer division makes a delta of 60 scroll
    // nothing. A positive delta scrolls up.
    const int next = LibraryListGeometry{int(names_.size()), height()}.ClampOffset(
        offset_ - (delta / 120) * LibraryListGeometry::kRowHeight);
    if (next != offset_) {
        offset_ = next;
        update();
    }
    return true;
}

void CPropBrushLibraryList::OnMouseLeave() {
    if (hot_ != -1) {
        hot_ = -1;
        update();
    }
}

void CPropBrushLibraryList::OnSize(QResizeEvent*) {
    offset_ = LibraryListGeometry{int(names_.size()), height()}.ClampOffset(offset_);
    update();
}

void CPropBrushLibraryList::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    p.fillRect(rect(), QColor(50, 54, 60));
    const int rowH = LibraryListGeometry::kRowHeight;
    const int count = int(names_.size());
    // No library is marked current while it is read at start-up.
    const BrushLibrary* loaded = LoadedBrushLibrary();
    const std::string current = loaded ? loaded->name : std::string();
    p.setFont(UiFont(11));
    // Runs from the first visible row to the last row touched by the bottom edge, capped at count
    // - 1, so an empty list draws no rows.
    for (int i = offset_ / rowH; i <= std::min((height() + offset_) / rowH, count - 1); ++i) {
        const int top = i * rowH - offset_;
        const bool isCurrent = SameName(names_[size_t(i)], current);
        if (isCurrent) p.fillRect(QRect(0, top, width(), rowH), QColor(0x50, 0x6E, 0xA0));
        else if (i == hot_) p.fillRect(QRect(0, top, width(), rowH), QColor(0x46, 0x4C, 0x56));
        p.setPen(isCurrent ? QColor(0xDC, 0xE0, 0xE6) : QColor(0x96, 0x9A, 0xA0));
        p.drawText(QRect(8, top + 4, width() - 10, rowH - 4), Qt::AlignLeft | Qt::AlignTop,
                   LocalText(LibraryDisplayName(names_[size_t(i)])));
    }
}
