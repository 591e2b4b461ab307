#pragma once
// Layout numbers of the shell's windows, computed without a window so that
// they can be checked at any dpi: the workspace's four children, the status
// bar's text boxes and size grip.
#include "platform/MulDiv.h"
#include "platform/RectI.h"

#include <string>
#include <vector>


struct WorkspaceLayout {
    PlaceI view, rightPane, propertiesPane, statusBar;
    int rightPaneColumns = 1;
};
// Places the hosted view, the right pane (220 wide), the properties pane
// (140 high: the canvas keeps every other pixel) and the status bar (22 high, 0 when it has no window)
// in the client rectangle; sizes are 96-dpi pixels scaled to dpi.
// rightPaneNeeds is the height (in pixels) the right pane needs to stack its
// parts in one column; a shorter pane gets two columns (twice as wide, its
// parts side by side) when the view keeps kMinViewWidth (scaled) beside it.
// propertiesPaneNeeds is the height (in pixels) the properties pane needs to
// show its lists' rows; a pane that needs more than 140 grows by what it
// lacks, as far as the view keeps kMinViewHeight (scaled) above it: half the
// width it keeps, since the canvas of a wide window is wider than tall.
constexpr int kMinViewWidth = 320;
constexpr int kMinViewHeight = 160;
WorkspaceLayout ComputeWorkspaceLayout(const RectI& client, int dpi, bool hasStatusBar, int rightPaneNeeds = 0,
                                       int propertiesPaneNeeds = 0);

// The columns of tool groups (at most wanted, at least 1) the tool strip
// beside the workspace may have, each taking columnWidth from the
// workspace's width: as many as leave the view kMinViewWidth (scaled) and the
// right pane the columns it gets beside a one-column strip. workspace is the
// client rectangle beside a one-column strip.
int ToolStripColumnsAllowed(const RectI& workspace, int dpi, bool hasStatusBar, int rightPaneNeeds, int columnWidth,
                            int wanted);

struct StatusBarLayout {
    RectI rightText;  // empty when there is no right text
    RectI leftText;   // empty when there is no room
    std::vector<RectI> gripDots;
};
// The boxes of the status bar's two texts and the dots of its size grip.
// rightTextWidth is the measured width of the right text (0 when empty).
StatusBarLayout ComputeStatusBarLayout(const RectI& client, int dpi, int rightTextWidth);
// True when the point lies in the grip square of the bottom-right corner.
bool StatusBarGripHit(const RectI& client, int dpi, int x, int y);
