#pragma once
// A faster way through the image data of the commonest PNGs: non-interlaced
// 8-bit RGB or RGBA without a transparent colour (what photographs are, and
// what the program writes). The image data is inflated in one go
// (libdeflate) and unfiltered into the bitmap's rows. RGB data is inflated
// into the tail of the bitmap's own storage, where it fits because three
// bytes a pixel and a filter byte a row take less room than four bytes a
// pixel, each row written only where the data still to be read no longer
// is; RGBA data at the start of a bitmap made with a spare byte a row (see
// Bitmap::Create), else into a buffer of its own, up to a size.
#include "platform/Bitmap.h"

#include <cstddef>
#include <cstdint>

// bytes: the file up to the end of its image data (or further), whose chunks
// are known to lie within it; bitmap: owned, tight rows, the size the header
// declares. True when the image data decoded whole into the bitmap; what
// follows the run of image data chunks is not looked at. False hands the file
// back to the general decoder as it was (the bitmap's pixels are then
// undefined and rewritten): for damaged or unusual data (a stream that does
// not inflate to exactly the rows, or goes on past them), for RGBA data too
// large for its buffer and when memory is short, so that what is accepted or
// refused does not change.
// channels: 3 (RGB) or 4 (RGBA). scratch, when given, is bytes itself made
// writable: several image data chunks are then joined where they lie instead
// of in a copy (and put back as they were should the decode hand back).
bool DecodePngImageData(const uint8_t* bytes, size_t size, int channels, Bitmap& bitmap, uint8_t* scratch = nullptr);

// One row of image data (its filter type byte, then width pixels of
// `channels` bytes, R, G, B (, A)) unfiltered into B, G, R, A pixels, opaque
// for RGB, with the row functions of the active CPU level (every level gives
// the same bytes as the scalar ones); above: the row above's pixels, or null
// for the first row. False for an unknown filter type. The row functions the
// decode above uses, for tests and benchmarks.
bool UnfilterPngRow(const uint8_t* row, int channels, const uint32_t* above, uint32_t* out, int width);
