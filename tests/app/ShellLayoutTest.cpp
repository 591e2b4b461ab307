#include "app/ShellMetrics.h"

#include <gtest/gtest.h>

TEST(WorkspaceLayout, PlacesChildrenAt96And144Dpi) {
    WorkspaceLayout l = ComputeWorkspaceLayout({0, 0, 1000, 700}, 96, true);
    EXPECT_EQ(l.view, (PlaceI{0, 0, 779, 537}));
    EXPECT_EQ(l.rightPane, (PlaceI{780, 0, 220, 678}));
    EXPECT_EQ(l.propertiesPane, (PlaceI{0, 538, 780, 140}));
    EXPECT_EQ(l.statusBar, (PlaceI{0, 678, 1000, 22}));

    WorkspaceLayout h = ComputeWorkspaceLayout({0, 0, 1000, 700}, 144, true);
    EXPECT_EQ(h.rightPane.width, 330);
    EXPECT_EQ(h.propertiesPane.height, 210);
    EXPECT_EQ(h.statusBar.height, 33);

    // Without a status bar window the panes reach the bottom.
    WorkspaceLayout n = ComputeWorkspaceLayout({0, 0, 1000, 700}, 96, false);
    EXPECT_EQ(n.rightPane.height, 700);
    EXPECT_EQ(n.statusBar.height, 0);
}

TEST(WorkspaceLayout, PropertiesPaneKeepsItsHeightAtEveryWindowHeight) {
    // From a small window to a maximised one on a 1920 x 1080 screen the pane
    // is 140 high (scaled with the dpi); the view takes the rest.
    struct Case {
        int clientHeight, dpi, paneHeight;
    };
    const Case cases[] = {{300, 96, 140}, {702, 96, 140}, {1000, 96, 140}, {700, 144, 210}, {1300, 144, 210}};
    for (const Case& c : cases) {
        const WorkspaceLayout l = ComputeWorkspaceLayout({0, 0, 1000, c.clientHeight}, c.dpi, true);
        const int B = l.statusBar.y;
        EXPECT_EQ(l.propertiesPane.height, c.paneHeight) << c.clientHeight << " at " << c.dpi;
        EXPECT_EQ(l.propertiesPane.y + l.propertiesPane.height, B) << c.clientHeight;
        EXPECT_EQ(l.view.height, B - l.propertiesPane.height - 1) << c.clientHeight;
    }
}

TEST(WorkspaceLayout, ShortRightPaneTakesASecondColumnFromTheView) {
    // A pane shorter than it needs for its parts one above the other is
    // twice as wide while the view keeps 320 pixels; the properties pane
    // keeps its height and runs under the view.
    struct Case {
        int width, height, needs, columns;
    } cases[] = {{900, 520, 646, 2},   // a 1920 x 1080 screen at scale 2
                 {900, 700, 646, 1},   // tall enough
                 {700, 520, 646, 1},   // the view would be too narrow
                 {761, 520, 646, 2},   // the view keeps exactly 320
                 {900, 520, 0, 1}};    // a pane that needs nothing
    for (const Case& c : cases) {
        const WorkspaceLayout l = ComputeWorkspaceLayout({0, 0, c.width, c.height}, 96, true, c.needs);
        const int R = 220 * c.columns;
        EXPECT_EQ(l.rightPaneColumns, c.columns) << c.width << " x " << c.height;
        EXPECT_EQ(l.rightPane, (PlaceI{c.width - R, 0, R, c.height - 22})) << c.width << " x " << c.height;
        EXPECT_EQ(l.view.width, c.width - R - 1);
        EXPECT_EQ(l.propertiesPane, (PlaceI{0, c.height - 22 - 140, c.width - R, 140}));
    }
}

TEST(WorkspaceLayout, PropertiesPaneGrowsForItsListsWhileTheViewKeepsItsHeight) {
    // A pane that needs more than its 140 gets what it needs, as far as the
    // view keeps 160 (scaled) above it, and never less than its own height.
    struct Case {
        int height, dpi, needs, paneHeight;
    } cases[] = {{700, 96, 0, 140},     // lists that fit ask nothing
                 {700, 96, 100, 140},   // nor do lists that need less
                 {700, 96, 190, 190},   // three presets on a tall window
                 {520, 96, 268, 268},   // three stencil rows at scale 2
                 {450, 96, 268, 267},   // the view keeps exactly 160
                 {300, 96, 268, 140},   // no room: the pane's own height
                 {700, 144, 190, 210},  // already tall enough at 144 dpi
                 {700, 192, 400, 335}}; // the view keeps 160 scaled to 320
    for (const Case& c : cases) {
        const WorkspaceLayout l = ComputeWorkspaceLayout({0, 0, 1000, c.height}, c.dpi, true, 0, c.needs);
        const int B = l.statusBar.y;
        EXPECT_EQ(l.propertiesPane.height, c.paneHeight) << c.height << " needing " << c.needs;
        EXPECT_EQ(l.propertiesPane.y, B - c.paneHeight);
        EXPECT_EQ(l.view.height, B - c.paneHeight - 1);
        if (c.paneHeight > MulDiv(140, c.dpi, 96)) {
            EXPECT_GE(l.view.height, MulDiv(kMinViewHeight, c.dpi, 96));
        }
    }
}

TEST(WorkspaceLayout, ToolStripTakesColumnsTheViewCanSpare) {
    // The workspace beside a one-column strip; each further column takes 76.
    struct Case {
        int width, height, needs, wanted, allowed;
    } cases[] = {{870, 430, 646, 2, 2},    // a 1920 x 1080 screen at scale 2
                 {870, 430, 646, 4, 2},    // a third would cost the right pane its second column
                 {1200, 700, 646, 3, 3},   // wide: what it wants
                 {800, 430, 646, 2, 1},    // so would a second one here
                 {500, 700, 646, 2, 1},    // the view would be narrower than 320
                 {617, 700, 646, 2, 2},    // the view keeps exactly 320
                 {616, 700, 646, 2, 1},
                 {870, 430, 646, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ToolStripColumnsAllowed({0, 0, c.width, c.height}, 96, true, c.needs, 76, c.wanted), c.allowed)
            << c.width << " x " << c.height << " wanting " << c.wanted;
}

TEST(StatusBarLayout, TextBoxesAndGrip) {
    const RectI bar{0, 0, 400, 22};
    StatusBarLayout l = ComputeStatusBarLayout(bar, 96, 100);
    // Right limit: 400 - 16 - 8 = 376.
    EXPECT_EQ(l.rightText, (RectI{276, 0, 376, 22}));
    EXPECT_EQ(l.leftText, (RectI{8, 0, 270, 22}));
    ASSERT_EQ(l.gripDots.size(), 6u);
    // The bottom row holds three dots, 4 pixels apart, 3 in from the edges.
    EXPECT_EQ(l.gripDots[3], (RectI{397, 19, 399, 21}));
    EXPECT_EQ(l.gripDots[5], (RectI{389, 19, 391, 21}));
    EXPECT_EQ(l.gripDots[0], (RectI{397, 11, 399, 13}));

    // A right text wider than the bar leaves no room for the left text.
    EXPECT_TRUE(ComputeStatusBarLayout(bar, 96, 600).leftText.IsEmpty());
    // No right text: the left box runs to the limit.
    EXPECT_EQ(ComputeStatusBarLayout(bar, 96, 0).leftText.right, 376);

    EXPECT_TRUE(StatusBarGripHit(bar, 96, 384, 6));
    EXPECT_FALSE(StatusBarGripHit(bar, 96, 383, 6));
    EXPECT_FALSE(StatusBarGripHit(bar, 96, 400, 21));
}
