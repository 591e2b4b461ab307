/*
 * Works out the scroll bar's rectangles and positions from its public fields on every call,
 * keeping no state of its own. The two arrows sit at the ends of `client`, and the track lies
 * between them. The thumb's size and place in that track follow from `minimum`, `maximum`, `page`
 * and `position`. Hit testing, clamping and the thumb drag all rest on those same rectangles.
 */
#include "platform/ScrollBarGeometry.h"

#include <algorithm>
#include <cmath>

RectI ScrollBarGeometry::GetLineUpRect() const {
    const RectI& c = client;
    return horizontal ? RectI{c.left, c.top, c.left + arrow, c.bottom} : RectI{c.left, c.top, c.right, c.top + arrow};
}

RectI ScrollBarGeometry::GetLineDownRect() const {
    const RectI& c = client;
    return horizontal ? RectI{c.right - arrow, c.top, c.right, c.bottom}
                      : RectI{c.left, c.bottom - arrow, c.right, c.bottom};
}

RectI ScrollBarGeometry::GetTrackRect() const {
    const RectI& c = client;
    return horizontal ? RectI{c.left + arrow, c.top, c.right - arrow, c.bottom}
                      : RectI{c.left, c.top + arrow, c.right, c.bottom - arrow};
}

int ScrollBarGeometry::TrackLength() const {
    RectI t = GetTrackRect();
    return horizontal ? t.Width() : t.Height();
}

RectI ScrollBarGeometry::GetThumbRect() const {
    const long long range = (long long)maximum - minimum;
    const int L = TrackLength();
    if (range < 0 || page <= 0 || L <= 0) return {};
    // The thumb takes the page's share of the range, but is never shorter than an arrow. For
    // example, with minimum 0, maximum 99, page 10 and a track of 200: 10/100*200 = 20 pixels.
    const int T = std::max(arrow, int(double(page) / double(range + 1) * L));
    // This is how many positions the thumb can take: 99+1-10-0 = 90 in that example. It is kept at
    // 1 at least so that the division below never divides by zero.
    const long long movable = std::max(1LL, (long long)maximum + 1 - page - minimum);
    // In that example, position 45 lies 45/90 of the way along the free 200-20 = 180 pixels, so
    // the thumb starts 90 pixels in.
    const int offset = int(double((long long)position - minimum) / double(movable) * (L - T));
    RectI t = GetTrackRect();
    if (horizontal) return {t.left + offset, t.top, t.left + offset + T, t.bottom};
    return {t.left, t.top + offset, t.right, t.top + offset + T};
}

ScrollBarPart ScrollBarGeometry::HitTest(int x, int y) const {
    if (GetLineUpRect().Contains(x, y)) return kPartLineUp;
    if (GetLineDownRect().Contains(x, y)) return kPartLineDown;
    RectI thumb = GetThumbRect();
    if (!thumb.IsEmpty() && thumb.Contains(x, y)) return kPartThumb;
    if (GetTrackRect().Contains(x, y)) {
        if (thumb.IsEmpty()) return kPartPageDown;
        // The point missed the thumb, so any point at or past the thumb's start lies beyond its
        // end and pages down.
        return (horizontal ? x >= thumb.left : y >= thumb.top) ? kPartPageDown : kPartPageUp;
    }
    return kPartNone;
}

int ScrollBarGeometry::Clamp(long long v) const {
    // The last position still shows a whole page: 99-10+1 = 90. It never goes below `minimum` when
    // the page is larger than the range.
    long long hi = std::max<long long>(minimum, (long long)maximum - page + 1);
    return int(std::max<long long>(minimum, std::min(hi, v)));
}

int ScrollBarGeometry::DragPosition(int delta, int startPosition) const {
    const long long d = (long long)maximum - minimum - page + 1;
    const int L = TrackLength();
    if (d <= 0 || L < 1) return startPosition;
    const int T = std::max(arrow, int(double(page) / double((long long)maximum - minimum + 1) * L));
    // A thumb as long as the track has nowhere to go.
    if (L - T <= 0) return startPosition;
    // Pixels are scaled from the thumb's free travel to the positions. With the numbers above, 18
    // pixels give 18/180*90 = 9 positions. `std::trunc` rounds toward zero in both directions.
    double moved = double(delta) / double(L - T) * double(d);
    return Clamp((long long)std::trunc(moved) + startPosition);
}
