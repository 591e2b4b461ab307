#pragma once
// Qt's raster engine shares any single operation that covers about a hundred
// rows or more out to its thread pool, then waits for every piece. On a busy
// machine each of those waits lasts until the slowest pool thread gets a core,
// often several milliseconds, and a frame of the canvas makes dozens of
// them: a frame must not wait on pool threads. Painting a large area in
// bands of fewer rows keeps every operation on the calling thread, with the
// same pixels.
#include <functional>

class QPainter;
class QRect;
class QWidget;

// The tallest band, in device pixels: below the height at which the engine shares out.
constexpr int kInlineBandRows = 64;

// Calls draw once per band of area (the painter's logical coordinates, no
// transform set), the painter clipped to the band within any clip it had and
// its state restored after each call. Nothing for an empty area.
void PaintInBands(QPainter& p, const QRect& area, const std::function<void()>& draw);

// Grows the window image of `top` (a top-level window) to the window's size
// now and makes its fresh pages present over the cores. The toolkit grows it
// at the first paint after a resize instead, and that paint then faults in
// every page of a new shared image one by one on the interface thread: about
// 30 ms of a frame for a 2560 x 1440 window here. Nothing for a hidden
// window or one without an image.
void MakeWindowImagePresent(QWidget* top);
