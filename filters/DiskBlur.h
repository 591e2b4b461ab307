#pragma once
// Disk average of an 8-bit plane (rows tight, width bytes each): every pixel
// becomes the sum over the disk of radius r around it, divided by the disk's
// full area and rounded to the nearest byte. Pixels outside the plane count as
// 0 (edges darken). Disk row i (-r..r) spans half-width trunc(sqrt(r^2 - i^2)).
#include "filters/FilterCancel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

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

// DiskBlur of a plane that is never whole: its rows are asked for as the
// output rows that reach them are made, and only the prefix sums of the rows
// within a disk's reach of one band of kDiskBlurStreamRows output rows are
// held. The bytes are DiskBlur's of the whole plane.
constexpr int kDiskBlurStreamRows = 64;
class DiskBlurStream {
public:
    // row(y, out): plane row y (width bytes) into out; called from several
    // threads at once for different rows, each row once per pass.
    using PlaneRow = std::function<void(int y, uint8_t* out)>;
    // Throws std::bad_alloc when memory for the sums is short.
    DiskBlurStream(int width, int height, int r, PlaneRow row);
    ~DiskBlurStream();
    DiskBlurStream(const DiskBlurStream&) = delete;
    DiskBlurStream& operator=(const DiskBlurStream&) = delete;
    // Output rows [y0, y1) into out (rows stride bytes apart). y0 is a
    // multiple of kDiskBlurStreamRows; rows below those made last start the
    // plane again from the top. False for rows outside the plane or when
    // the job was cancelled.
    bool Rows(int y0, int y1, uint8_t* out, size_t stride, const FilterJob& job);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The plain per-pixel sum over the disk (with the same radius cap), for tests.
void DiskBlurReference(uint8_t* plane, int width, int height, int r);
