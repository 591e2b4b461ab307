#pragma once
// Small copies of large pictures for what the screen shows of them (layer
// thumbnails, a drag's preview at the view's zoom): each output pixel is the
// average of a whole block of input pixels, so the cost is one read of the
// input and the result is as smooth as a prefiltered shrink.
#include "platform/Bitmap.h"

#include <cstdint>
#include <vector>

// The largest whole factor that keeps the longer side at least `minSide`
// pixels (1 when the picture is not larger than that).
int ReduceFactorFor(int width, int height, int minSide);

// Straight B, G, R, A rows shrunk by `factor`: colours averaged weighted by
// alpha (a clear pixel lends no colour), alpha averaged; blocks cut by the
// right and bottom edges average the pixels they hold. Null when the input
// is empty or memory is short.
BitmapPtr ReduceBitmap(const uint8_t* pixels, int width, int height, int64_t stride, int factor);
BitmapPtr ReduceBitmap(const Bitmap& source, int factor);
// The same one pixel at a time (the form the vector one is tested against).
BitmapPtr ReduceBitmapReference(const uint8_t* pixels, int width, int height, int64_t stride, int factor);

// The same for one byte per pixel (a mask plane): out is outWidth x outHeight.
bool ReducePlane(const uint8_t* plane, int width, int height, int64_t stride, int factor, std::vector<uint8_t>& out,
                 int& outWidth, int& outHeight);
