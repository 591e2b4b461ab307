#pragma once
// An integer rectangle in window client coordinates: right and bottom are
// exclusive, as the layouts of the shell and the views compute them.
struct RectI {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const RectI&) const = default;
};

// The smallest rectangle holding both.
inline RectI BoundsOf(const RectI& a, const RectI& b) {
    return {a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top, a.right > b.right ? a.right : b.right,
            a.bottom > b.bottom ? a.bottom : b.bottom};
}

// Takes r into run when the grown box costs little more than both: each piece
// may add at most twice its own area. (A box allowed to grow by half each time
// ends, over a diagonal band of pieces, as the band's bounding box.)
inline bool GrowRunCheaply(RectI& run, const RectI& r) {
    const auto area = [](const RectI& x) { return (long long)x.Width() * x.Height(); };
    const RectI grown = BoundsOf(run, r);
    if (area(grown) > area(run) + 2 * area(r)) return false;
    run = grown;
    return true;
}

// A rectangle given by position and size, the form window placement uses.
struct PlaceI {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PlaceI&) const = default;
};
