// The brush headers come before any Qt header: Qt's `slots` keyword macro
// would otherwise rewrite the brush slots' member of that name.
#include "brushes/ui/StencilOverlayDrawing.h"

#include "brushes/StencilLibraryStore.h"
#include "brushes/ui/CPropStencilLibrary.h"
#include "platform/qt/CMemDC2.h"
#include "platform/qt/ShellFonts.h"

#include <QFontMetrics>
#include <QPaintEvent>

#include <algorithm>

namespace {

// Compares the two names with case ignored, through QString. A library listed as "Faces" therefore
// still matches an active name stored as "faces".
bool SameNoCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Colour of the scroll strip. DrawStrip fills the strip with it, and so does the grid's
// empty-library branch, which draws no thumb.
const QColor kStripColour(32, 35, 40);

}  // namespace

// ------------------------------------------------------------------ strip

CStripScrolledWnd::CStripScrolledWnd(QWidget* parent, int id, int wheelStep, int minThumb)
    : CWndBase(parent, id), wheelStep_(wheelStep), minThumb_(minThumb) {
    // Each OnPaint below fills the whole client before drawing, so Qt is told it need not clear
    // the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void CStripScrolledWnd::ClampScroll() {
    // Keeps scrollOffset between 0 and ContentHeight() - height(). When the content fits, the
    // upper bound becomes 0 and the view snaps to the top. For example, with content 500 and
    // client 200 the offset stays within 0..300.
    scrollOffset = std::clamp(scrollOffset, 0, std::max(0, ContentHeight() - height()));
}

bool CStripScrolledWnd::Thumb(int& top, int& h) const {
    const int client = height(), content = ContentHeight();
    if (content <= client || client <= 0) return false;
    // The thumb's height is client² / content, but never less than minThumb_. Its top maps
    // scrollOffset onto the free track. For example, client 200, content 800 and offset 300 give h
    // = 50 and top = 150*300/600 = 75. The 64-bit products keep tall content from overflowing.
    h = std::max(minThumb_, int(int64_t(client) * client / content));
    top = int(int64_t(client - h) * scrollOffset / (content - client));
    return true;
}

bool CStripScrolledWnd::StripPress(QPoint point) {
    // A press left of the strip belongs to the content, and the caller goes on to hit-test it.
    if (point.x() < std::max(0, width() - kStrip)) return false;
    int top = 0, h = 0;
    // A press in the strip with nothing to scroll is still consumed, so it never falls through to
    // select an entry.
    if (!Thumb(top, h)) return true;
    if (point.y() >= top && point.y() < top + h) {
        // Capture keeps moves arriving at ThumbDragMove while the button is held. The grab y and
        // the offset at grab time let each move be computed from the start point instead of
        // accumulating.
        SetCapture();
        thumbDragging = true;
        dragStartY = point.y();
        dragStartScroll = scrollOffset;
    } else {
        // A press above the thumb pages up by one client height and a press below pages down.
        // ClampScroll stops the page at either end.
        scrollOffset += point.y() < top ? -height() : height();
        ClampScroll();
    }
    update();
    return true;
}

bool CStripScrolledWnd::ThumbDragMove(QPoint point) {
    // Returns false when no drag runs, so the caller goes on to hover tracking. It returns true
    // during a drag even when the content has come to fit.
    if (!thumbDragging || !HasCapture()) return false;
    int top = 0, h = 0;
    if (!Thumb(top, h)) return true;
    const int range = ContentHeight() - height(), track = height() - h;
    // Rebuilds the thumb top the drag started from, shifts it by the mouse travel, keeps it on the
    // track and scales it back to an offset. For example, range 600, track 150 and a start offset
    // of 300 give a start top of 75. Moving the mouse 30 px down gives top 105, and offset
    // 105*600/150 = 420.
    const int startTop = int(int64_t(track) * dragStartScroll / std::max(1, range));
    const int thumbTop = std::clamp(startTop + (point.y() - dragStartY), 0, track);
    scrollOffset = track > 0 ? int(int64_t(thumbTop) * range / track) : 0;
    ClampScroll();
    update();
    return true;
}

void CStripScrolledWnd::OnLButtonUp(unsigned, QPoint) {
    if (!thumbDragging) return;
    thumbDragging = false;
    ReleaseCapture();
    update();
}

// Capture lost some other way also ends the drag, so later moves do not keep scrolling.
void CStripScrolledWnd::OnCaptureChanged() {
    thumbDragging = false;
    update();
}

bool CStripScrolledWnd::OnMouseWheel(unsigned, int delta, QPoint) {
    // The wheel is counted in whole 120-unit notches, so a smaller delta scrolls nothing. A
    // positive delta scrolls up by wheelStep_ per notch.
    scrollOffset -= (delta / 120) * wheelStep_;
    ClampScroll();
    update();
    return true;
}

// A resize changes the client height, and for the grid also the column count, so the offset is
// clamped again.
void CStripScrolledWnd::OnSize(QResizeEvent*) { ClampScroll(); }

void CStripScrolledWnd::DrawStrip(QPainter& p, int thumbInset) {
    // content is the x where the strip starts. It is 0 when the window is narrower than the strip.
    const int content = std::max(0, width() - kStrip);
    p.fillRect(content, 0, width() - content, height(), kStripColour);
    int top = 0, th = 0;
    if (Thumb(top, th))
        p.fillRect(content + thumbInset, top, kStrip - thumbInset, th,
                   thumbDragging ? QColor(110, 122, 138) : QColor(86, 96, 108));
}

// ------------------------------------------------------------------ grid

CPropStencilLibrary::CPropStencilLibrary(QWidget* parent, int id) : CStripScrolledWnd(parent, id, kPitchY, 16) {}

// The count is read from the store's single instance on each call, so the grid follows a library
// switch without keeping a copy.
int CPropStencilLibrary::EntryCount() const { return int(StencilLibraryStore::Instance().entries.size()); }

int CPropStencilLibrary::Columns() const {
    const int content = std::max(0, width() - kStrip);
    // Columns are the tiles that fit between the left margin and the strip, with at least one. For
    // example, width 280 leaves 266 px, and (266-4)/64 gives 4 columns.
    return std::max(1, (content - kMargin) / kPitchX);
}

int CPropStencilLibrary::ContentHeight() const {
    const int n = EntryCount(), cols = Columns();
    // Rows are rounded up. For example, 9 entries in 4 columns make 3 rows, and 3*76+4 = 232 px.
    const int rows = n > 0 ? (n + cols - 1) / cols : 0;
    return rows * kPitchY + kMargin;
}

int CPropStencilLibrary::HitTest(QPoint p) const {
    const int content = std::max(0, width() - kStrip);
    if (p.x() < 0 || p.x() >= content || p.y() < 0 || p.y() >= height()) return -1;
    // Moves the point into content coordinates: the scroll is added back and the margin removed
    // before dividing by the pitches.
    const int bx = p.x() - kMargin, by = p.y() + scrollOffset - kMargin;
    if (bx < 0 || by < 0) return -1;
    const int col = bx / kPitchX, cols = Columns();
    if (col >= cols) return -1;
    const int index = col + cols * (by / kPitchY);
    if (index >= EntryCount()) return -1;
    // Rejects the gap right of each tile (pitch 64, tile 60) and the gap below its caption (pitch
    // 76, tile plus caption 72). For example, (70, 20) at scroll 0 gives bx 66 and by 16, which is
    // column 1, row 0, index 1, inside the tile.
    if (bx % kPitchX >= kTile || by % kPitchY >= kTile + kCaption) return -1;
    return index;
}

void CPropStencilLibrary::OnLButtonDown(unsigned, QPoint point) {
    if (StripPress(point)) return;
    const int index = HitTest(point);
    if (index < 0) return;
    // Repaints only when the selection changes, but the parent is notified on every press on a
    // stencil, including one that is already selected.
    if (index != selectedIndex) {
        selectedIndex = index;
        update();
    }
    SendCommandToParent(0);
}

void CPropStencilLibrary::OnMouseMove(unsigned, QPoint point) {
    // During a thumb drag the hover index is left alone.
    if (ThumbDragMove(point)) return;
    const int hit = HitTest(point);
    if (hit != hoverIndex) {
        hoverIndex = hit;
        update();
    }
}

void CPropStencilLibrary::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    const int w = width(), h = height(), content = std::max(0, w - kStrip);
    p.fillRect(0, 0, w, h, QColor(44, 48, 54));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    StencilLibraryStore& store = StencilLibraryStore::Instance();
    const int n = int(store.entries.size());
    // An empty library shows the store's hint centred over the content, draws the bare strip and
    // returns.
    if (n == 0) {
        p.setFont(UiFont(11));
        p.setPen(QColor::fromRgba(0xFF82868C));
        p.drawText(QRect(8, 0, std::max(0, content - 16), h), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(EmptyStencilLibraryHint(store.activeName)));
        p.fillRect(content, 0, w - content, h, kStripColour);
        return;
    }
    const int cols = Columns();
    p.save();
    // Clips tiles and captions to the content, so a partly shown column never paints over the
    // strip.
    p.setClipRect(0, 0, content, h);
    p.setFont(UiFont(9));
    const QFontMetrics fm(p.font());
    for (int i = 0; i < n; ++i) {
        const int y = (i / cols) * kPitchY - scrollOffset + kMargin, x = (i % cols) * kPitchX + kMargin;
        // Skips tiles whose row lies wholly above or below the client.
        if (y + kPitchY < 0 || y > h) continue;
        const bool selected = i == selectedIndex;
        p.fillRect(x, y, kTile, kTile,
                   QColor::fromRgba(selected ? 0xFF3C5882 : i == hoverIndex ? 0xFF383E48 : 0xFF24272C));
        const QImage thumb = StencilPreviewImage(store.GetThumbnail(i));
        if (!thumb.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(QRectF(x, y, kTile, kTile), thumb);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(selected ? QPen(QColor::fromRgba(0xFF78A0DC), 2) : QPen(QColor::fromRgba(0xFF484E56), 1));
        p.drawRect(QRectF(x, y, 59, 59));
        p.setPen(QColor::fromRgba(selected ? 0xFFC8CCD2 : 0xFF82868C));
        // Captions are cut with an ellipsis at the tile's width, so long names stay under their
        // own tile.
        const QString caption = fm.elidedText(QString::fromStdString(store.entries[size_t(i)].name), Qt::ElideRight, kTile);
        p.drawText(QRect(x, y + kTile, kTile, kCaption), Qt::AlignCenter | Qt::TextSingleLine, caption);
    }
    p.restore();
    // Drawn after restore(), because the strip lies outside the clip set for the tiles.
    DrawStrip(p, 0);
}

// ------------------------------------------------------------------ library list

CPropStencilLibraryList::CPropStencilLibraryList(QWidget* parent, int id)
    : CStripScrolledWnd(parent, id, kRow, 24) {
    // Fills names at construction, so the list shows the libraries before any Reload from outside.
    Reload();
}

void CPropStencilLibraryList::Reload() {
    // Reloads the names from the store. The list may have shrunk, so the offset is clamped again.
    names = StencilLibraryStore::Instance().ListLibraries();
    ClampScroll();
    update();
}

int CPropStencilLibraryList::HitTest(QPoint p) const {
    if (p.x() >= std::max(0, width() - kStrip)) return -1;
    const int row = (p.y() + scrollOffset) / kRow;
    // The explicit sign check matters because integer division rounds toward zero. A y + scroll of
    // -1..-21 would otherwise give row 0.
    if (p.y() + scrollOffset < 0 || row >= int(names.size())) return -1;
    return row;
}

void CPropStencilLibraryList::OnLButtonDown(unsigned, QPoint point) {
    if (StripPress(point)) return;
    const int row = HitTest(point);
    if (row < 0) return;
    StencilLibraryStore& store = StencilLibraryStore::Instance();
    // A press on the active library, matched with case ignored, only repaints. Nothing is saved
    // and the parent is not notified.
    if (SameNoCase(names[size_t(row)], store.activeName)) {
        update();
        return;
    }
    // Saves and activates the chosen library before the repaint. The parent therefore gets code 0
    // only after the switch is done.
    store.SaveActiveLibrary(names[size_t(row)]);
    update();
    SendCommandToParent(0);
}

void CPropStencilLibraryList::OnMouseMove(unsigned, QPoint point) {
    if (ThumbDragMove(point)) return;
    const int hit = HitTest(point);
    if (hit != hoverRow) {
        hoverRow = hit;
        update();
    }
}

void CPropStencilLibraryList::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    const int w = width(), h = height(), content = std::max(0, w - kStrip);
    p.fillRect(0, 0, w, h, QColor(50, 54, 60));
    p.setFont(UiFont(11));
    const std::string& active = StencilLibraryStore::Instance().activeName;
    // Draws only the visible rows, with the last one held at the final name. For example, scroll
    // 30 and height 100 give rows 1 through min(5, n-1).
    const int first = scrollOffset / kRow, last = std::min((h + scrollOffset) / kRow, int(names.size()) - 1);
    for (int row = first; row <= last; ++row) {
        const int top = row * kRow - scrollOffset;
        const bool isActive = SameNoCase(names[size_t(row)], active);
        // The active highlight is tested before hover, so hovering the active row keeps its
        // colour.
        if (isActive) p.fillRect(0, top, content, kRow, QColor::fromRgba(0xFF506EA0));
        else if (row == hoverRow) p.fillRect(0, top, content, kRow, QColor::fromRgba(0xFF464C56));
        p.setPen(QColor::fromRgba(isActive ? 0xFFDCE0E6 : 0xFF969AA0));
        p.drawText(QRect(8, top + 4, content - 8, kRow - 4), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   QString::fromStdString(names[size_t(row)]));
    }
    DrawStrip(p, 1);
}
