#include "properties/PropGrid.h"

#include <algorithm>
#include <cstdint>

PropRect PropCellRect(int originX, int originY, int groupIndex, int rows, int column, int row, int columnSpan,
                      int rowSpan) {
    rows = std::max(1, rows);
    column = std::clamp(column, 0, 3);
    row = std::clamp(row, 0, rows - 1);
    columnSpan = std::clamp(columnSpan, 1, 4 - column);
    rowSpan = std::clamp(rowSpan, 1, rows - row);
    const int x = originX + kPropGridMargin + kPropGroupPitch * groupIndex;
    const int y = originY + kPropGridMargin;
    PropRect r;
    r.left = x + kPropCellWidth * column;
    r.top = y + kPropCellHeight * row;
    r.right = r.left + kPropCellWidth * columnSpan - 2;
    r.bottom = r.top + kPropCellHeight * rowSpan - 2;
    return r;
}

PropPageScroll ScrollPropPage(int wantedOffset, int contentWidth, int viewWidth) {
    PropPageScroll out;
    const int range = contentWidth - viewWidth;
    if (range <= 0 || viewWidth <= 0) return out;
    out.offset = std::clamp(wantedOffset, 0, range);
    // A thumb as long as the share of the page shown, never too short to grab.
    const int thumb = std::clamp(int(int64_t(viewWidth) * viewWidth / contentWidth), std::min(24, viewWidth), viewWidth);
    out.thumbLeft = int(int64_t(out.offset) * (viewWidth - thumb) / range);
    out.thumbRight = out.thumbLeft + thumb;
    return out;
}
