#pragma once
// Gaussian blur of interleaved 8-bit images (1, 3 or 4 bytes per pixel, rows
// tight, every byte a channel of its own): a fourth-order recursive filter
// (Deriche) whose cost does not depend on the radius, and a small integer
// convolution for radii up to 1. A radius r means sigma = (|r| + 1) / sqrt(2 ln 255),
// the sigma at which the kernel falls to 1/255 at |r| + 1 pixels. rx is the
// horizontal radius, ry the vertical one.
#include "filters/FilterCancel.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// sqrt(2 ln 255): a Gaussian falls to 1/255 of its peak at this many sigmas.
inline const double kSigmasTo1Of255 = std::sqrt(2.0 * std::log(255.0));

// The recursive filter for one sigma: causal numerator n, anti-causal
// numerator np, the shared denominator d (d[0] = 0), and the edge terms bc, bcp
// that put the filter in its steady state for a constant run beyond each end.
struct DericheCoefficients {
    double n[5] = {}, np[5] = {}, d[5] = {}, bc[5] = {}, bcp[5] = {};
};
DericheCoefficients MakeDericheCoefficients(double sigma);

// Blurs in place: columns with ry, then rows with rx, each line in double
// precision, results truncated to bytes (not rounded). When rx <= 1 or ry <= 1
// the whole blur is GaussianBlurKernel. Runs on several threads with the same
// bytes as one. Nothing for a null image, a size below 1, a channel count other
// than 1, 3 or 4, or a radius that is not finite.
void GaussianBlurRecursive(uint8_t* image, int width, int height, double rx, double ry, int bytesPerPixel,
                           const FilterJob& job);
// The same filtering every line, zeros included (the form the line skipping
// is tested against).
void GaussianBlurRecursiveReference(uint8_t* image, int width, int height, double rx, double ry, int bytesPerPixel);

// The two passes of the recursive blur apart, for a picture made a row at a
// time: the columns with ry (> 1) over the whole image in place, and then
// each row on its own with rx (> 1). Each gives the bytes its pass gives
// inside GaussianBlurRecursive: every byte of a line is filtered alone, so
// the channel count and the grouping of lines do not change them.
void GaussianBlurColumnsRecursive(uint8_t* image, int width, int height, double ry, int bytesPerPixel,
                                  const FilterJob& job);
// One row in place, or two rows `stride` bytes apart (filtered side by side,
// as the whole pass does); scratch is the caller's (grown as needed), so
// rows made on several threads each bring their own.
void GaussianBlurRowRecursive(uint8_t* row, int width, double rx, int bytesPerPixel, std::vector<double>& scratch,
                              int rows = 1, ptrdiff_t stride = 0);
// The colour lanes alone (B, G, R) of one row of BGRA pixels in place, or
// of two or four rows `stride` bytes apart filtered side by side; the
// alpha lanes are left as they are. Each colour byte is the one
// GaussianBlurRowRecursive gives it. bytesPerPixel 3: rows of the colour
// lanes alone, packed (the same bytes).
void GaussianBlurRowColourRecursive(uint8_t* row, int width, double rx, std::vector<double>& scratch, int rows = 1,
                                    ptrdiff_t stride = 0, int bytesPerPixel = 4);

// The columns' filter state of a whole recursive blur, kept every `every`
// rows (rows every, 2 every, ... below height): a band of the columns'
// pass can then be made again alone, starting from the marks above and
// below it rather than from the column's ends, to the same bytes. For each
// lane (a byte of a row), the causal history as it stands before the
// marked row c and the anti-causal history before row c - 1, 64 bytes a
// lane a mark.
struct RecursiveColumnMarks {
    int lanes = 0, height = 0, every = 0, count = 0;
    std::vector<double> causal, anti;  // [mark][history 1..4][lane]
    size_t MarkStride() const { return size_t(4) * size_t(lanes); }
    size_t Bytes() const { return (causal.size() + anti.size()) * sizeof(double); }
    // The marked rows (or the column's ends, 0 and height) around rows [a, b).
    void Around(int a, int b, int& c0, int& c1) const;
};
// Zeroed marks for an image of `lanes` bytes a row; false when memory is short.
bool StartColumnMarks(RecursiveColumnMarks& marks, int lanes, int height, int every);
// The columns' pass of `lanes` adjacent lanes of a column block (height
// rows `step` apart) in place on this thread, as the whole pass gives them;
// with marks, those of lanes lane0 .. lane0 + lanes are made again, and
// without output (marks given) only they are: the lanes are left as they
// are.
void GaussianBlurColumnsMarked(uint8_t* column, int lanes, ptrdiff_t step, int height, double ry, int lane0,
                               RecursiveColumnMarks* marks, std::vector<double>& scratch, bool output = true);
// The columns' pass of `lanes` adjacent lanes of a column block after a
// change to its rows [t, b) alone (height rows `step` apart), in place on
// this thread as GaussianBlurColumnsMarked gives it, with the marks of lanes
// lane0 .. lane0 + lanes made again (when given). before holds the same
// lanes' rows t .. b - 1 as they were (`step` apart), and changed[y] is set
// to 1 where a byte of output row y differs from the output before the
// change (left as it is elsewhere). Above row t both passes share the
// forward filter and below row b - 1 the backward one.
void GaussianBlurColumnsChanged(const uint8_t* before, uint8_t* after, int lanes, ptrdiff_t step, int height, int t,
                                int b, double ry, int lane0, RecursiveColumnMarks* marks, uint8_t* changed,
                                std::vector<double>& scratch);
// Rows [a, b) of the columns' pass of lanes lane0 .. lane0 + lanes, made
// from the marks around them on this thread: in holds the lanes' input
// rows c0 - 4 .. c1 + 3 of Around (within the image) `step` apart from row
// r0; out gets rows a .. b - 1, outStep apart.
void GaussianBlurColumnsBand(const uint8_t* in, ptrdiff_t step, int r0, int lanes, int height, int a, int b,
                             double ry, const RecursiveColumnMarks& marks, int lane0, uint8_t* out, ptrdiff_t outStep,
                             std::vector<double>& scratch);

// The integer convolution: vertical with ry, then horizontal with rx, each only
// when its radius is above 0; edges repeat the end samples; each output is
// (sum + D / 2) / D with D the sum of all the taps, so constant images stay.
void GaussianBlurKernel(uint8_t* image, int width, int height, double rx, double ry, int bytesPerPixel);

// Taps w[-n..n] (stored from -n) with w[0] = 255 and w[j] = trunc(255 exp(-j^2 / (2 sigma^2))),
// n = ceil(sigma * sqrt(2 ln 255)), and their sum.
struct GaussianKernelTaps {
    int n = 0;
    std::vector<int32_t> weights;
    int64_t divisor = 0;
};
GaussianKernelTaps BuildGaussianKernel(double sigma);

// sigma for a radius: (|r| + 1) / sqrt(2 ln 255), |r| limited to kMaxGaussianRadius.
// Past it the recursive filter's poles come so close to 1 that double precision
// no longer keeps a flat image flat; sigma is then about 2460, wider than any
// bitmap needs.
constexpr double kMaxGaussianRadius = 8192.0;
double GaussianSigmaForRadius(double radius);
