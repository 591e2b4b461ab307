/*
 * Describes the tool strip's buttons for each editing mode and computes where they go.
 * ToolStripEntriesForMode lists headings, single tools and flyouts; LayoutToolStrip places them
 * two buttons to a row in one or more columns of groups; the remaining functions derive column
 * counts, the scroll thumb, flyout placement, keyboard stepping through a flyout and an icon tint.
 * Sizes are 96-dpi values scaled by MulDiv. The column pitch from ToolStripColumnWidth is shared
 * by the layout, the column count and the heading widths, so all three must agree.
 */
#include "app/ToolTable.h"

#include "app/IconShapes.h"
#include "platform/MulDiv.h"

#include <algorithm>

// The label starts as the name, and the outline shape comes from BuiltInIcon for the icon's file
// name.
ToolFlyoutItem MakeToolItem(uint32_t id, const std::string& icon, const std::string& name,
                            const std::string& description) {
    ToolFlyoutItem t;
    t.commandId = id;
    t.icon = icon;
    t.polygon = BuiltInIcon(icon);
    t.name = name;
    t.description = description;
    t.label = name;
    return t;
}

namespace {
// Accumulates entries in the order they are shown. Group adds a heading (kind 1) that starts a new
// group in the layout; Tool adds a single button; Flyout adds a button whose head is a copy of the
// first item and whose flyout holds all items, the head included, so the list must not be empty.
struct Table {
    std::vector<ToolStripEntry> entries;
    void Group(const char* text) {
        ToolStripEntry e;
        e.kind = 1;
        e.heading = text;
        entries.push_back(std::move(e));
    }
    void Tool(uint32_t id, const char* icon, const char* name, const char* description) {
        ToolStripEntry e;
        e.head = MakeToolItem(id, icon, name, description);
        entries.push_back(std::move(e));
    }
    void Flyout(std::vector<ToolFlyoutItem> items) {
        ToolStripEntry e;
        e.head = items.front();
        e.flyout = std::move(items);
        entries.push_back(std::move(e));
    }
};

// The painting tools, shared by modes 0 and 1. The numbers are the command ids each button sends.
void BitmapGroup(Table& t) {
    t.Group("Bitmap");
    t.Tool(32817, "paintbrush.png", "Paint Brush", "Paint color and alpha onto the selected Bitmap");
    t.Flyout({MakeToolItem(32818, "mixer.png", "Mixer Brush", "Wet paint that picks up and redistributes color from the canvas"),
              MakeToolItem(32819, "blendbrush.png", "Blend Brush",
                           "Smear-only mixer \u2014 redistributes existing paint without adding foreground color"),
              MakeToolItem(32820, "smudge.png", "Smudge Brush", "Finger-smear: drag a patch of canvas through itself"),
              MakeToolItem(32857, "recolor.png", "Recolor Brush",
                           "Replace pixel chroma with the foreground colour while preserving luminance")});
    t.Flyout({MakeToolItem(32821, "clonebrush.png", "Clone Brush",
                           "Alt-click to set a source point, then paint to stamp pixels from there"),
              MakeToolItem(32856, "healclone.png", "Healing Clone Brush",
                           "Like Clone, but each dab seamlessly blends source tone into the destination")});
    t.Tool(32827, "eraser.png", "Eraser", "Erase pixels from the selected Bitmap (alpha reduction)");
    t.Tool(32873, "kitbash.png", "Stencil Kitbash", "Pick a part from the library, position with the gizmo, then paint to imprint");
}

// The selection tools shared by modes 0 and 1: two flyouts and the magic wand.
void SelectionFlyouts(Table& t) {
    t.Group("Selection");
    t.Flyout({MakeToolItem(32822, "sel_rect.png", "Rectangle Marquee", "Select a rectangular region"),
              MakeToolItem(32823, "sel_circle.png", "Ellipse Marquee", "Select an elliptical region"),
              MakeToolItem(32832, "sel_circle_center.png", "Ellipse From Center",
                           "Drag from the ellipse's center point outward")});
    t.Flyout({MakeToolItem(32824, "sel_poly.png", "Polygon Lasso",
                           "Click to lay down vertices of a straight-edge selection; double-click or close to finish"),
              MakeToolItem(32825, "sel_laso.png", "Freehand Lasso", "Drag to trace a freehand selection boundary"),
              MakeToolItem(32831, "sel_curve.png", "Curve Lasso",
                           "Click to lay down control points; a smooth curve is fitted through them on close")});
    t.Tool(32826, "magicwand.png", "Magic Wand", "Select contiguous regions of similar color");
}
}  // namespace

// Mode 0 gets the full strip. Mode 1 has a shorter Select group with the eyedropper and a Rigging
// group, then the same Bitmap and Selection groups. Mode 2 has only the Source painting tools, and
// any other mode gets a single Move Tool without a heading.
std::vector<ToolStripEntry> ToolStripEntriesForMode(int mode) {
    Table t;
    if (mode == 0) {
        t.Group("Select");
        t.Tool(32789, "arrow.png", "Move Tool", "Select, move, resize and rotate objects on the canvas");
        t.Tool(32848, "arrow2.png", "Vector Edit", "Edit bezier handles and control points on vector objects");
        t.Tool(32808, "skew.png", "Skew", "Shear the selected object along its axes");
        t.Tool(32809, "distort.png", "Distort", "Drag the four corners of the selected object to distort it");
        t.Group("Pose");
        t.Tool(32805, "movebone.png", "Pose Tool", "Pose the selected posable object directly on the canvas");
        t.Tool(32792, "poseeditor.png", "Open Pose Editor",
               "Open the selected object in the Pose Editor to rig bones and sub-parts");
        BitmapGroup(t);
        SelectionFlyouts(t);
        t.Tool(32849, "objectselect.png", "Object Selection...",
               "Open the Object Selection view to refine the selection on the active object");
        t.Group("Mask");
        t.Tool(32833, "mask_paint.png", "Paint Mask", "Paint onto the layer mask to reveal pixels");
        t.Tool(32834, "mask_erase.png", "Erase Mask", "Paint onto the layer mask to hide pixels");
        t.Group("Light");
        t.Tool(32816, "light.png", "Light Tool", "Select and manipulate the selected light cone's 3D gizmo");
        t.Tool(32814, "addlight.png", "Add Light", "Insert a new light cone at the centre of the canvas");
        t.Group("Color");
        t.Tool(32872, "colorpick.png", "Eyedropper", "Pick a colour from anywhere on screen");
    } else if (mode == 1) {
        t.Group("Select");
        t.Tool(32789, "arrow.png", "Move Tool", "Select, move, resize and rotate items in the posable editor");
        t.Tool(32872, "colorpick.png", "Eyedropper", "Pick a colour from anywhere on screen");
        t.Group("Rigging");
        t.Tool(32795, "movebone.png", "Select/Move Joint", "Select and reposition Joint of bone");
        t.Tool(32794, "addbone.png", "Add Bone", "Create a bone or extend a new bone from an existing bone");
        t.Tool(32796, "linkjoints.png", "Link Joints", "Link two joints across different objects");
        BitmapGroup(t);
        SelectionFlyouts(t);
    } else if (mode == 2) {
        t.Group("Source");
        t.Tool(32861, "paintbrush.png", "Add to Source",
               "Paint the region where the algorithm IS allowed to sample patches from");
        t.Tool(32862, "eraser.png", "Remove from Source", "Paint to exclude regions from the source-sampling area");
        t.Tool(32863, "brushall.png", "Select All as Source",
               "Mark the entire object footprint (minus the destination selection) as allowed source \u2014 the Auto preset");
        t.Tool(32864, "clearbrush.png", "Clear Source",
               "Clear the source mask entirely \u2014 start blank and dab in only the regions you want");
    } else {
        t.Tool(32789, "arrow.png", "Move Tool", "Select, move, resize and rotate objects");
    }
    return std::move(t.entries);
}

std::vector<ToolStripBox> LayoutToolStrip(const std::vector<ToolStripEntry>& entries, int clientWidth,
                                          int buttonSize, int dpi, int columnHeight, int maxColumns) {
    auto s = [dpi](int v) { return MulDiv(v, dpi, 96); };
    // Buttons never exceed 33 scaled pixels, whatever buttonSize asks for. heading is a heading's
    // height, above and below are its gaps, and mark is the side of the flyout corner mark.
    const int pad = s(4), side = s(std::min(buttonSize, 33)), heading = s(18), above = s(6), below = s(2),
              mark = s(7);
    const int pitch = ToolStripColumnWidth(buttonSize, dpi);
    std::vector<ToolStripBox> out(entries.size());
    std::vector<int> headingColumn(entries.size(), 0);
    // Lays out the group of entries [first, last) from y in the column of
    // groups at x0; returns the y below it and the lowest box's bottom.
    auto place = [&](size_t first, size_t last, int x0, int y, int& bottom) {
        // Headings take a whole row. Tools fill two to a row, with column toggling between 0 and
        // 1.
        int column = 0;
        bottom = y;
        for (size_t i = first; i < last; ++i) {
            if (entries[i].kind == 1) {
                const int top = y + above;
                out[i].button = {x0 + pad, top, x0 + pad + 1, top + heading};  // the right edge is set below
                y = top + heading + below;
                bottom = std::max(bottom, top + heading);
                continue;
            }
            const int x = x0 + pad + column * (pad + side);
            out[i].button = {x, y, x + side, y + side};
            // Cleared first so that only flyout heads carry the corner mark, also when a group is
            // placed a second time.
            out[i].mark = {};
            if (!entries[i].flyout.empty()) out[i].mark = {x + side - mark, y + side - mark, x + side, y + side};
            bottom = std::max(bottom, y + side);
            column ^= 1;
            if (column == 0) y += pad + side;
        }
        // A group ending with a lone button in the left column still moves y past that row, so the
        // next heading does not overlap it.
        if (column == 1) y += pad + side;
        return y;
    };
    int groupColumn = 0, y = pad;
    bool columnEmpty = true;
    // Each group is a heading plus the tools up to the next heading; an entry list that starts
    // with tools makes them a group of their own.
    for (size_t first = 0; first < entries.size();) {
        size_t last = first + 1;
        while (last < entries.size() && entries[last].kind != 1) ++last;
        int bottom = 0;
        int next = place(first, last, groupColumn * pitch, y, bottom);
        // A group whose bottom plus padding would pass the column's height is moved whole to the
        // top of the next column. This happens only when the current column already holds a group
        // and another column is allowed, so a group taller than a column stays where it starts. A
        // columnHeight of 0 or less keeps a single column.
        if (columnHeight > 0 && !columnEmpty && groupColumn + 1 < maxColumns && bottom + pad > columnHeight) {
            ++groupColumn;
            y = pad;
            next = place(first, last, groupColumn * pitch, y, bottom);
        }
        for (size_t i = first; i < last; ++i) headingColumn[i] = groupColumn;
        columnEmpty = false;
        y = next;
        first = last;
    }
    // Every column's headings are as wide as the one-column strip's.
    const int ownWidth = clientWidth - groupColumn * pitch;
    // ownWidth is the client width left after the extra columns. Each heading spans from its
    // column's offset to that width minus padding, and is at least 1 pixel wide.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == 1) {
            RectI& b = out[i].button;
            b.right = std::max(b.left + 1, headingColumn[i] * pitch + ownWidth - pad);
        }
    return out;
}

int ToolStripColumnWidth(int buttonSize, int dpi) {
    // Padding plus two buttons, each with its padding: at 96 dpi and buttonSize 32, 4 + 2 * (32 +
    // 4) = 76.
    return MulDiv(4, dpi, 96) + 2 * (MulDiv(std::min(buttonSize, 33), dpi, 96) + MulDiv(4, dpi, 96));
}

int ToolStripColumnsUsed(const std::vector<ToolStripBox>& boxes, int buttonSize, int dpi) {
    const int pitch = ToolStripColumnWidth(buttonSize, dpi);
    int columns = 1;
    // A box's column is its left edge divided by the pitch. With a pitch of 76, a box at x 80 is
    // in column 1, so two columns are used.
    for (const ToolStripBox& b : boxes) columns = std::max(columns, b.button.left / pitch + 1);
    return columns;
}

int ToolStripColumnsWanted(const std::vector<ToolStripEntry>& entries, int buttonSize, int dpi, int columnHeight,
                           int maxColumns) {
    if (columnHeight <= 0) return 1;
    // Lays the strip out at widths of 1, 2, ... columns and returns the first count whose content
    // fits columnHeight. When no count below maxColumns fits, maxColumns is returned, but never
    // less than 1.
    for (int n = 1; n < maxColumns; ++n) {
        const std::vector<ToolStripBox> boxes =
            LayoutToolStrip(entries, n * ToolStripColumnWidth(buttonSize, dpi), buttonSize, dpi, columnHeight, n);
        if (ToolStripContentHeight(boxes, dpi) <= columnHeight) return n;
    }
    return std::max(1, maxColumns);
}

int ToolStripContentHeight(const std::vector<ToolStripBox>& boxes, int dpi) {
    int bottom = 0;
    for (const ToolStripBox& b : boxes) bottom = std::max(bottom, b.button.bottom);
    // The lowest box's bottom plus the 4-pixel padding below it.
    return bottom + MulDiv(4, dpi, 96);
}

ToolStripScroll ScrollToolStrip(int wantedOffset, int contentHeight, int viewWidth, int viewHeight, int dpi) {
    ToolStripScroll out;
    // Nothing scrolls when the content fits or the view has no height: the offset is 0 and the
    // thumb is empty.
    const int range = contentHeight - viewHeight;
    if (range <= 0 || viewHeight <= 0) return out;
    out.offset = std::clamp(wantedOffset, 0, range);
    // The bar lies in the strip's right padding, so it covers no button.
    const int bar = std::max(2, MulDiv(4, dpi, 96) - 1);
    // The thumb's share of the view equals the view's share of the content, at least 20 scaled
    // pixels; the 64-bit products avoid overflow. With content 400 and view 200 the thumb is 100
    // high, and an offset of 100 out of a range of 200 puts its top at 100 * 100 / 200 = 50.
    const int thumbHeight = std::clamp(int(int64_t(viewHeight) * viewHeight / contentHeight), MulDiv(20, dpi, 96), viewHeight);
    const int top = int(int64_t(out.offset) * (viewHeight - thumbHeight) / range);
    out.thumb = {viewWidth - bar, top, viewWidth, top + thumbHeight};
    return out;
}

RectI PlaceToolFlyout(const RectI& b, int width, int height, const RectI& work) {
    // The flyout opens 2 pixels right of the button, or left of it when the work area's right edge
    // would cut it off, but never past the work area's left edge. Vertically it aligns with the
    // button's top, moving up to end at the work area's bottom but never above its top.
    int x = b.right + 2;
    if (work.right < b.right + 2 + width) x = std::max(work.left, b.left - width - 2);
    int y = b.top;
    if (work.bottom < b.top + height) y = std::max(work.top, work.bottom - height);
    return {x, y, x + width, y + height};
}

int ToolFlyoutRowAt(int y, int count) {
    // Rows are 32 pixels high below a 1-pixel top edge: y 1 to 32 is row 0 and y 40 is row 1.
    // Points above the first row or past the last give -1.
    if (y < 1) return -1;
    const int row = (y - 1) / 32;
    return row >= 0 && row < count ? row : -1;
}

int ToolFlyoutStep(int hover, int count, bool down) {
    if (count <= 0) return -1;
    // Wraps both ways: down from the last row or from no hover (-1) goes to row 0, and up from row
    // 0 or from no hover goes to the last row.
    if (down) return hover < 0 || hover >= count - 1 ? 0 : hover + 1;
    return hover <= 0 ? count - 1 : hover - 1;
}

uint32_t DefaultIconTint(uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Luma with the 299/587/114 weights, in 0..255. Grey 0x808080 gives 128, which is below 140,
    // so it gets the first tint; colours at or above 140 get the second.
    return (r * 299 + g * 587 + b * 114) / 1000 < 140 ? 0xF4F6F8u : 0x181A1Cu;
}
