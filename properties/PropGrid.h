#pragma once
// The grid every property tab places its controls on: groups (or panels)
// side by side, 212 px apart from 6 px inside the client's top-left corner,
// each four columns of 52 px and rows of 27 px; a control is 2 px smaller
// than the cells it spans. Fixed device pixels, never scaled. A group may
// give its columns other widths (fields that must show long numbers); the
// groups after it then start where it ends, 4 px on.
#include <array>
#include <cstdint>

struct PropRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const PropRect&) const = default;
};

inline constexpr int kPropGridMargin = 6;
inline constexpr int kPropGroupPitch = 212;
inline constexpr int kPropCellWidth = 52;
inline constexpr int kPropCellHeight = 27;

// A group's four column widths.
using PropColumns = std::array<int, 4>;
inline constexpr PropColumns kPropStandardColumns = {kPropCellWidth, kPropCellWidth, kPropCellWidth, kPropCellWidth};
// The distance from a group's left edge to the next group's.
inline int PropGroupPitch(const PropColumns& columns) {
    return columns[0] + columns[1] + columns[2] + columns[3] + (kPropGroupPitch - 4 * kPropCellWidth);
}

// The rectangle of a cell of group (panel) index groupIndex with rows rows
// (below 1 counts as 1); column, row and spans are clamped into the group.
PropRect PropCellRect(int originX, int originY, int groupIndex, int rows, int column, int row, int columnSpan,
                      int rowSpan);
// The same in a group whose first cell's top-left corner is (left, top).
PropRect PropCellRectAt(int left, int top, const PropColumns& columns, int rows, int column, int row, int columnSpan,
                        int rowSpan);
// Columns 1 to 3 as wide as wanted (never narrower than the grid's); column 0
// gets what is left of the standard group's width, at least firstMinimum: the
// group keeps its width unless the others need more than it has.
PropColumns PropColumnsGivingTheRestToTheFirst(int firstMinimum, int wanted1, int wanted2, int wanted3);

// The width a page of panels side by side needs: the last one's 4-px gap
// stays as its right margin.
inline int PropPanelsWidth(int panels) { return kPropGridMargin + panels * kPropGroupPitch; }

// A page wider than its pane scrolls sideways: the offset kept within
// [0, content - view], and the thumb's extent along the bar under the page
// (thumbLeft == thumbRight, no bar, when the page fits).
struct PropPageScroll {
    int offset = 0;
    int thumbLeft = 0, thumbRight = 0;
    bool HasBar() const { return thumbRight > thumbLeft; }
};
PropPageScroll ScrollPropPage(int wantedOffset, int contentWidth, int viewWidth);
