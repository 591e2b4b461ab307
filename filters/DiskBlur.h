#pragma once
// Disk average of an 8-bit plane (rows tight, width bytes each): every pixel
// becomes the sum over the disk of radius r around it, divided by the disk's
// full area and rounded to the nearest byte. Pixels outside the plane count as
// 0 (edges darken). Disk row i (-r..r) spans half-width trunc(sqrt(r^2 - i^2)).
#include "filters/FilterCancel.h"

#include <cstddef>
#include <cstdint>

// Radii above this act as this: the cost grows linearly with the radius (two
// lookups per disk row and pixel), so the radius is capped where a
// camera-size plane still blurs in a fraction of a second on a few cores.
constexpr int kDiskBlurMaxRadius = 256;

// Nothing when r, width or height is below 1. Sums are exact; runs on several
// threads with the same bytes. Throws std::bad_alloc when memory for its
// prefix sums is short.
void DiskBlur(uint8_t* plane, int width, int height, int r, const FilterJob& job);
// The same over a window of a larger plane, its rows `stride` bytes apart
// (at least width): only the window is read and written, and what lies
// beyond it counts as 0 like the outside of a plane.
void DiskBlur(uint8_t* plane, int width, int height, int r, size_t stride, const FilterJob& job);

// The same a band of output rows at a time (bandRows rounded up to a multiple
// of 64; 0: all at once), holding the prefix sums of the rows within a
// disk's reach of one band only rather than of the whole plane. DiskBlur
// picks the band; the bytes are the same for every band.
void DiskBlurInBands(uint8_t* plane, int width, int height, int r, size_t stride, int bandRows, const FilterJob& job);

// The plain per-pixel sum over the disk (with the same radius cap), for tests.
void DiskBlurReference(uint8_t* plane, int width, int height, int r);
