/*
 * Lays out the layer list from a LayerListView alone. It computes content height and scroll
 * limits, the boxes to paint, what a point hits, where a dragged object drops and the line that
 * shows it, and the scroll bar's rectangles. Each walker starts at kTop minus the scroll offset
 * and steps through layers in display order: one header pitch per layer, then, if the layer is
 * expanded, one object block (its row plus sub-rows) per object, and finally the canvas row.
 * Painting, hit testing and dropping agree only while they keep this order and these heights. It
 * also toggles canvas transparency and counts wheel notches.
 */
#include "app/LayerListLayout.h"

#include <algorithm>

namespace {
constexpr int kTop = 8, kLeft = 8;
// A header fills 34 pixels of its 36-pixel pitch, leaving a 2-pixel gap before the next row.
constexpr int kHeaderHeight = 34, kHeaderPitch = 36;
constexpr int kCanvasRowHeight = 34;

// Tests a point against a circle of radius 8 (64 = 8²) centred at x = cx, where dy is the offset
// from the row's centre. x=24, dy=3, cx=18 gives 36 + 9 = 45, which is a hit.
bool WithinDot(int x, int dy, int cx) { return (x - cx) * (x - cx) + dy * dy <= 64; }
}  // namespace

bool LayerListView::IsExpanded(const std::string& layerId) const {
    // With no map every layer is expanded, and a layer missing from the map also counts as
    // expanded.
    if (!expanded) return true;
    auto it = expanded->find(layerId);
    return it == expanded->end() || it->second;
}

int LayerListView::GetSubRows(const CanvasObject& o) const {
    // A supplied predicate takes precedence over the object's own mask test. An object has at most
    // one sub-row.
    return (hasMaskRow ? hasMaskRow(o) : o.HasUsableMask()) ? 1 : 0;
}

int LayerListView::GetObjectBlockHeight(const CanvasObject& o) const {
    // 58 or 108 is the row height (56 or 106) plus a 2-pixel gap. A compact object with a mask
    // takes 58 + 36 = 94.
    return (compact ? 58 : 108) + GetSubRows(o) * SubRowPitch();
}

int LayerListView::GetContentHeight() const {
    if (!scene) return 0;
    // 10 pixels at the top and 46 at the bottom. One expanded layer with one full-size object and
    // no mask gives 10 + 36 + 108 + 46 = 200.
    int h = 10;
    for (const Layer& layer : scene->layers) {
        h += kHeaderPitch;
        if (IsExpanded(layer.id))
            for (const CanvasObject& o : layer.objects) h += GetObjectBlockHeight(o);
    }
    return h + 46;
}

// The height counts as at least 1. Content of 200 in a 150-pixel list allows a scroll of 50.
int LayerListView::GetMaximumScroll() const { return std::max(0, GetContentHeight() - std::max(1, height)); }

int LayerListView::ClampScroll(int offset) const { return std::max(0, std::min(offset, GetMaximumScroll())); }

std::vector<const Layer*> GetLayersInDisplayOrder(const CanvasDocument& scene) {
    std::vector<const Layer*> out;
    for (const Layer& l : scene.layers) out.push_back(&l);
    std::stable_sort(out.begin(), out.end(), [](const Layer* a, const Layer* b) { return a->order > b->order; });
    return out;
}

std::vector<const CanvasObject*> GetObjectsInDisplayOrder(const Layer& layer) {
    std::vector<const CanvasObject*> out;
    for (const CanvasObject& o : layer.objects) out.push_back(&o);
    std::stable_sort(out.begin(), out.end(), [](const CanvasObject* a, const CanvasObject* b) { return a->z > b->z; });
    return out;
}

std::vector<LayerListBox> LayoutLayerList(const LayerListView& v) {
    std::vector<LayerListBox> out;
    if (!v.scene) return out;
    // 26 pixels are kept for the scroll strip and margins, and the width stays at least 1.
    const int w = std::max(1, v.width - 26);
    int y = kTop - v.scroll;
    for (const Layer* layer : GetLayersInDisplayOrder(*v.scene)) {
        out.push_back({LayerListBox::Header, {kLeft, y, kLeft + w, y + kHeaderHeight}, layer, nullptr});
        y += kHeaderPitch;
        if (!v.IsExpanded(layer->id)) continue;
        for (const CanvasObject* o : GetObjectsInDisplayOrder(*layer)) {
            out.push_back({LayerListBox::Object, {kLeft, y, kLeft + w, y + v.ObjectRowHeight()}, layer, o});
            // Sub-rows start after the same base as GetObjectBlockHeight, so painted boxes and hit
            // tests line up.
            const int subTop = y + (v.compact ? 58 : 108);
            for (int i = 0; i < v.GetSubRows(*o); ++i) {
                const int t = subTop + i * v.SubRowPitch();
                out.push_back({LayerListBox::Mask, {kLeft, t, kLeft + w, t + v.SubRowHeight()}, layer, o});
            }
            y += v.GetObjectBlockHeight(*o);
        }
    }
    // The canvas row always comes last, even when there are no layers.
    out.push_back({LayerListBox::Canvas, {kLeft, y, kLeft + w, y + kCanvasRowHeight}, nullptr, nullptr});
    return out;
}

LayerListRow LayerListHitTest(const LayerListView& v, int x, int y) {
    LayerListRow r;
    // The rightmost 20 pixels belong to the scroll strip. This is tested before the scene, so it
    // works without a document.
    if (x >= v.width - 20) {
        r.kind = kRowScrollStrip;
        return r;
    }
    if (!v.scene) return r;
    int top = kTop - v.scroll;
    for (const Layer* layer : GetLayersInDisplayOrder(*v.scene)) {
        if (y >= top && y < top + kHeaderHeight) {
            // dy is measured from the header's centre, 17 pixels down. The dots are checked before
            // the expander span of x 48..71.
            const int dy = y - (top + 17);
            r.kind = WithinDot(x, dy, 18)   ? kRowLayerVisible
                     : WithinDot(x, dy, 36) ? kRowLayerLock
                     : (x >= 48 && x <= 71) ? kRowExpander
                                            : kRowLayerHeader;
            r.layerId = layer->id;
            return r;
        }
        top += kHeaderPitch;
        if (!v.IsExpanded(layer->id)) continue;
        int p = 0;
        for (const CanvasObject* o : GetObjectsInDisplayOrder(*layer)) {
            const int h = v.ObjectRowHeight();
            if (y >= top && y < top + h) {
                const int dy = y - (top + h / 2);
                r.kind = WithinDot(x, dy, 18) ? kRowObjectVisible : WithinDot(x, dy, 36) ? kRowObjectLock : kRowObject;
                // Only a click on the plain object row carries p, the object's display position. A
                // click on either dot gives -1.
                r.position = r.kind == kRowObject ? p : -1;
                r.layerId = layer->id;
                r.objectId = o->id;
                return r;
            }
            for (int i = 0; i < v.GetSubRows(*o); ++i) {
                const int t = top + (v.compact ? 58 : 108) + i * v.SubRowPitch();
                if (y >= t && y < t + v.SubRowHeight()) {
                    r.kind = kRowMask;
                    r.position = p;
                    r.layerId = layer->id;
                    r.objectId = o->id;
                    return r;
                }
            }
            top += v.GetObjectBlockHeight(*o);
            ++p;
        }
    }
    // The canvas dot sits at x 18. Points in the 2-pixel gaps or below everything return
    // kRowNothing.
    if (y >= top && y < top + kCanvasRowHeight) r.kind = WithinDot(x, y - (top + 17), 18) ? kRowCanvasDot : kRowCanvas;
    return r;
}

LayerListDropTarget DropTargetAt(const LayerListView& v, int y) {
    LayerListDropTarget fallback;
    if (!v.scene) return fallback;
    int top = kTop - v.scroll;
    for (const Layer* layer : GetLayersInDisplayOrder(*v.scene)) {
        // Dropping on a header puts the object at the top of that layer.
        if (y >= top && y < top + kHeaderHeight) return {layer->id, 0, true};
        // fallback tracks the last place passed. A y that matches no row ends after the last
        // object of the bottom layer.
        fallback = {layer->id, 0, true};
        top += kHeaderPitch;
        if (!v.IsExpanded(layer->id)) continue;
        int j = 0;
        for (const CanvasObject* o : GetObjectsInDisplayOrder(*layer)) {
            const int b = v.GetObjectBlockHeight(*o);
            // The upper half of a block drops above it and the lower half below it. For a 108
            // block at top 100, y 150 gives j and y 154 gives j + 1.
            if (y >= top && y < top + b) return {layer->id, y < top + b / 2 ? j : j + 1, true};
            fallback = {layer->id, j + 1, true};
            top += b;
            ++j;
        }
    }
    return fallback;
}

int GetDropLineY(const LayerListView& v, const LayerListDropTarget& t) {
    int y = kTop - v.scroll;
    if (!v.scene) return y;
    for (const Layer* layer : GetLayersInDisplayOrder(*v.scene)) {
        y += kHeaderPitch;
        const bool expanded = v.IsExpanded(layer->id);
        if (layer->id == t.layerId) {
            // Position 0 or less puts the line just under the header.
            if (t.position <= 0) return y;
            if (expanded) {
                int j = 0;
                for (const CanvasObject* o : GetObjectsInDisplayOrder(*layer)) {
                    if (j == t.position) return y;
                    y += v.GetObjectBlockHeight(*o);
                    ++j;
                }
            }
            // A position past the last object, or in a collapsed layer, puts the line at the
            // layer's bottom. An unknown layer id gives the y after all layers.
            return y;
        }
        if (expanded)
            for (const CanvasObject& o : layer->objects) y += v.GetObjectBlockHeight(o);
    }
    return y;
}

LayerListScrollBar LayerListScrollBarRects(const LayerListView& v) {
    LayerListScrollBar s;
    const int content = v.GetContentHeight();
    const int H = std::max(1, v.height);
    if (!v.scene || content <= H) return s;
    s.shown = true;
    // The track is inset 6 pixels at the top and the bottom.
    const int t = std::max(1, v.height - 12);
    s.track = {v.width - 14, 6, v.width - 7, 6 + t};
    // The thumb length is proportional to the visible share, but at least 28. With H 400 and
    // content 1000, t = 388 and k = 155.
    const int k = std::max(28, H * t / content);
    // The thumb travels over t - k while the scroll goes from 0 to its maximum. Scroll 300 of 600
    // gives 6 + 233 * 300 / 600 = 122.
    const int top = 6 + std::max(1, t - k) * v.scroll / std::max(1, v.GetMaximumScroll());
    s.thumb = {v.width - 15, top, v.width - 6, top + k};
    return s;
}

int LayerListThumbDragOffset(const LayerListView& v, int startY, int startOffset, int y) {
    const int H = std::max(1, v.height);
    const int content = v.GetContentHeight();
    const int t = std::max(1, v.height - 12);
    const int k = H * t / std::max(H, content);
    const int m = content - H;
    // The drag distance is scaled by the scroll range over the thumb's travel, using the same
    // 28-pixel minimum as the drawn thumb. With the numbers above, 50 pixels of drag add 50 * 600
    // / 233 = 128.
    const int offset = (m < 1 ? 0 : (y - startY) * m) / std::max(1, t - std::max(28, k)) + startOffset;
    return v.ClampScroll(offset);
}

uint32_t ToggleCanvasTransparency(uint32_t c) {
    // A colour with zero alpha turns opaque and keeps its RGB: 0x00336699 becomes 0xFF336699. Any
    // non-zero alpha, even a partial one, clears the alpha instead.
    if ((c >> 24) == 0) return (c & 0xFFFFFF) == 0 ? 0xFFFFFFFFu : (0xFF000000u | (c & 0xFFFFFF));
    return c & 0xFFFFFF;
}

int WheelNotches::Add(int delta) {
    rest_ += delta;
    // The remainder keeps its sign. 130 gives 1 notch and keeps 10. -50 followed by +80 gives 0
    // notches and keeps 30.
    const int notches = rest_ / 120;  // truncates toward zero
    rest_ -= notches * 120;
    return notches;
}
