/*
 * Places property controls on the grid and scrolls wide pages. PropCellRect turns a group index
 * into that group's corner and hands off to PropCellRectAt, which adds up the column widths it is
 * given. ScrollPropPage keeps an offset in range and sizes the scroll thumb.
 */
#include "properties/PropGrid.h"

#include <algorithm>
#include <cstdint>

PropRect PropCellRect(int originX, int originY, int groupIndex, int rows, int column, int row, int columnSpan,
                      int rowSpan) {
    return PropCellRectAt(originX + kPropGridMargin + kPropGroupPitch * groupIndex, originY + kPropGridMargin,
                          kPropStandardColumns, rows, column, row, columnSpan, rowSpan);
}

PropRect PropCellRectAt(int left, int top, const PropColumns& columns, int rows, int column, int row, int columnSpan,
                        int rowSpan) {
    rows = std::max(1, rows);
    column = std::clamp(column, 0, 3);
    row = std::clamp(row, 0, rows - 1);
    // Spans are cut at the group's right and bottom edges, so column 2 with span 5 becomes span 2.
    columnSpan = std::clamp(columnSpan, 1, 4 - column);
    rowSpan = std::clamp(rowSpan, 1, rows - row);
    PropRect r;
    r.left = left;
    for (int c = 0; c < column; ++c) r.left += columns[size_t(c)];
    int width = 0;
    for (int c = column; c < column + columnSpan; ++c) width += columns[size_t(c)];
    r.top = top + kPropCellHeight * row;
    r.right = r.left + width - 2;
    r.bottom = r.top + kPropCellHeight * rowSpan - 2;
    return r;
}

PropColumns PropColumnsGivingTheRestToTheFirst(int firstMinimum, int wanted1, int wanted2, int wanted3) {
    PropColumns c = {0, std::max(wanted1, kPropCellWidth), std::max(wanted2, kPropCellWidth),
                     std::max(wanted3, kPropCellWidth)};
    // Example: wanted 60, 40 and 52 give {0, 60, 52, 52}, and column 0 gets max(firstMinimum, 208
    // - 164 = 44).
    c[0] = std::max(firstMinimum, 4 * kPropCellWidth - c[1] - c[2] - c[3]);
    return c;
}

PropPageScroll ScrollPropPage(int wantedOffset, int contentWidth, int viewWidth) {
    PropPageScroll out;
    const int range = contentWidth - viewWidth;
    // A page that fits, or an empty view, leaves everything 0, so HasBar is false.
    if (range <= 0 || viewWidth <= 0) return out;
    out.offset = std::clamp(wantedOffset, 0, range);
    // A thumb as long as the share of the page shown, never too short to grab.
    const int thumb = std::clamp(int(int64_t(viewWidth) * viewWidth / contentWidth), std::min(24, viewWidth), viewWidth);
    out.thumbLeft = int(int64_t(out.offset) * (viewWidth - thumb) / range);
    out.thumbRight = out.thumbLeft + thumb;
    return out;
}
