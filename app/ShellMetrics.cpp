#include "app/ShellMetrics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

WorkspaceLayout ComputeWorkspaceLayout(const RectI& c, int dpi, bool hasStatusBar, int rightPaneNeeds,
                                       int propertiesPaneNeeds) {
    int R = MulDiv(220, dpi, 96);
    const int S = hasStatusBar ? MulDiv(22, dpi, 96) : 0;
    const int B = c.bottom - S;
    int P = MulDiv(140, dpi, 96);
    // A list in the properties pane too short to be usable (a few rows of
    // tall cells) takes the rows it lacks from the view's height, as far as
    // the view stays usable; the pane never gets shorter than its own height.
    if (propertiesPaneNeeds > P)
        P = std::max(P, std::min(propertiesPaneNeeds, B - c.top - 1 - MulDiv(kMinViewHeight, dpi, 96)));
    WorkspaceLayout l;
    // A short window (a dense screen's few logical pixels) takes the room
    // the right pane's lists lack from the view's width, which has more.
    if (B - c.top < rightPaneNeeds && c.right - c.left - 2 * R - 1 >= MulDiv(kMinViewWidth, dpi, 96)) {
        R *= 2;
        l.rightPaneColumns = 2;
    }
    // The view stops one pixel short of the panes; the black background shows there.
    l.view = {c.left, c.top, c.right - R - c.left - 1, B - P - 1 - c.top};
    l.rightPane = {c.right - R, c.top, R, B - c.top};
    l.propertiesPane = {c.left, B - P, c.right - R - c.left, P};
    l.statusBar = {c.left, B, c.right - c.left, c.bottom - B};
    return l;
}

int ToolStripColumnsAllowed(const RectI& c, int dpi, bool hasStatusBar, int rightPaneNeeds, int columnWidth,
                            int wanted) {
    const int rightColumns = ComputeWorkspaceLayout(c, dpi, hasStatusBar, rightPaneNeeds).rightPaneColumns;
    for (int n = wanted; n > 1; --n) {
        RectI narrower = c;
        narrower.right -= (n - 1) * columnWidth;
        const WorkspaceLayout l = ComputeWorkspaceLayout(narrower, dpi, hasStatusBar, rightPaneNeeds);
        if (l.rightPaneColumns == rightColumns && l.view.width >= MulDiv(kMinViewWidth, dpi, 96)) return n;
    }
    return 1;
}

StatusBarLayout ComputeStatusBarLayout(const RectI& c, int dpi, int w) {
    StatusBarLayout l;
    const int g = MulDiv(16, dpi, 96);
    // The 8 and 6 pixel gaps are fixed, not scaled.
    const int limit = (g > 0 ? c.right - g : c.right) - 8;
    if (w > 0) l.rightText = {limit - w, c.top, limit, c.bottom};
    RectI left{c.left + 8, c.top, w > 0 ? limit - w - 6 : limit, c.bottom};
    if (left.right > left.left) l.leftText = left;
    if (g > 0) {
        const int s = std::max(1, MulDiv(2, dpi, 96));
        const int p = std::max(s + 1, MulDiv(4, dpi, 96));
        const int m = std::max(1, MulDiv(3, dpi, 96));
        for (int r = 0; r < 3; ++r) {
            int y = c.bottom - m - (2 - r) * p;
            for (int k = 0; k <= r; ++k) {
                int x = c.right - m - k * p;
                l.gripDots.push_back({x, y, x + s, y + s});
            }
        }
    }
    return l;
}

bool StatusBarGripHit(const RectI& c, int dpi, int x, int y) {
    const int g = MulDiv(16, dpi, 96);
    return x >= c.right - g && x < c.right && y >= c.bottom - g && y < c.bottom;
}
