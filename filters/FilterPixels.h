#pragma once
// Small pieces every filter shares: the size rule of the rescale functions,
// the float-to-byte rules, parameter clamps (EffectParamTable.h), output bitmaps
// within the size caps, straight-alpha copies and source-over draws at whole
// pixel positions, and an image's alpha plane.
//
// Filters read and write straight-alpha B, G, R, A bitmaps.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"
#include "platform/PixelRounding.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

// Sizes never turn negative when an object shrinks or is mirrored by a negative factor.
inline float ScaledFilterSize(float value, float f) { return std::max(f * value, 0.0f); }


// Filters turn their float results into bytes by RoundToByte (+ 0.5, clamp
// to [0, 255], truncate) or, where a filter asks for it, TruncToByte
// (platform/PixelRounding.h), in single precision.

// A size in pixels made whole: trunc(max(v, 0) + 0.5). Values far beyond any
// bitmap side are capped so that sums of sizes stay within int.
constexpr int kMaxFilterPixels = 1 << 20;
inline int WholePixels(float v) {
    const float x = std::trunc(ClampParam(v, 0.0f, float(kMaxFilterPixels)) + 0.5f);
    return int(std::min(x, float(kMaxFilterPixels)));
}

// The object's diagonal in whole pixels. A width, softness or distance past it
// reaches nothing more inside the object, so filters whose output keeps the
// object's size clamp their sizes here: any record then costs what the
// diagonal costs.
inline int FilterDiagonal(int w, int h) { return int(std::ceil(std::hypot(double(w), double(h)))); }

// The nearest integer, halves away from zero, capped to +-kMaxFilterPixels.
inline int RoundAway(float v) {
    return int(std::round(ClampParam(v, -float(kMaxFilterPixels), float(kMaxFilterPixels))));
}

// Angles in degrees to radians in single precision.
constexpr float kDegreesToRadians = 0.017453292f;

// A zero-filled output (transparent black), or null when the size is not
// positive or exceeds the bitmap caps.
BitmapPtr CreateFilterOutput(int64_t width, int64_t height);
// Whether CreateFilterOutput refused an output on this thread since the last
// clear: a filter that then gives no output could not be drawn, unlike one
// that has no effect.
void ClearFilterOutputRefused();
bool FilterOutputRefused();

// An exact same-size copy of source (source-copy drawing at its own size), or
// null when memory is short.
BitmapPtr CopyFilterSource(const Bitmap& source);



// The same from the working-plane cache: a fresh working plane of a large
// image costs a page fault for every 4 KiB its passes first touch, and on a
// busy or virtualised machine those faults, not the pixels, set the filter's
// time.
// Elements are not initialised; throws std::bad_alloc when memory is short.
struct WorkPlaneFree {
    void operator()(void* p) const;
};
template <typename T>
using WorkPlane = std::unique_ptr<T[], WorkPlaneFree>;
void* AllocateWorkPlaneBytes(size_t bytes);
template <typename T>
WorkPlane<T> MakeWorkPlane(size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    return WorkPlane<T>(static_cast<T*>(AllocateWorkPlaneBytes(n * sizeof(T))));
}

// Draws source over target with its top-left corner at (x, y), at its own
// size, straight alpha on both (Porter-Duff over).
void DrawSourceOver(Bitmap& target, const Bitmap& source, int x, int y);

// The alpha bytes of source in a working plane, tight rows of width bytes.
WorkPlane<uint8_t> AlphaWorkPlane(const Bitmap& source);

// Colour bytes of a 0xAARRGGBB parameter (its alpha byte is never used).
struct ColourBytes {
    uint8_t b, g, r;
    explicit ColourBytes(uint32_t argb)
        : b(uint8_t(argb & 0xFF)), g(uint8_t((argb >> 8) & 0xFF)), r(uint8_t((argb >> 16) & 0xFF)) {}
};

// Pixel loops go to worker threads only when the image is large enough to pay for them.
constexpr int64_t kFilterParallelPixels = 65536;
// Loops whose rows are quick work read the cancel flag and tell their
// progress once per band of this many rows.
constexpr int kFilterBandRows = 16;
// row(y) for every row of an h-row picture w pixels wide, shared out among
// threads (when large enough) a band of kFilterBandRows at a time: the job's
// cancel flag read before each band, the band counted into its share of
// progress after it.
// A template so that the row's loop is compiled into the band loop: a call
// through std::function per row cost a cheap colour map about 15 %.
template <class Row>
void ForRowsInBands(int w, int h, const FilterJob& job, const Row& row) {
    const FilterCancelCheck cancel(job);
    const int bands = (h + kFilterBandRows - 1) / kFilterBandRows;
    const FilterRowProgress progress(job, bands);
    ParallelFor(0, bands, Split::Static(int64_t(w) * h > kFilterParallelPixels), [&](int band) {
        if (cancel()) return;
        for (int y = band * kFilterBandRows, y1 = std::min(h, y + kFilterBandRows); y < y1; ++y) row(y);
        progress.Done();
    });
}

// A same-size copy of source with blue, green and red each looked up in its
// own 256-entry table and alpha copied; null when memory is short.
BitmapPtr MapColourBytes(const Bitmap& source, const uint8_t blue[256], const uint8_t green[256],
                         const uint8_t red[256], const FilterJob& job);

// Copies source into out (which is at least as large) with its top-left
// corner at (x, y), replacing what was there (source-copy at whole pixels).
void CopySourceInto(Bitmap& out, const Bitmap& source, int x, int y);

// The shared frame of Blur and Gaussian Blur: r = trunc(max(w, h) x radius
// + 0.5) (0 when that product is not positive); below 1 an exact copy with
// offset (0, 0); otherwise the source on a transparent border of r pixels,
// premultiplied, run through `kernel` (tight 32-bit pixels, width, height, r),
// unpremultiplied, with offset (-r, -r).
// `reach`: how far the kernel carries a value at radius r, when that is less
// than r (Stack Blur's radius cap): only the source and that many pixels
// around it are blurred, the rest of the border stays transparent black. The
// kernel must then turn a line of zeros into zeros and treat samples beyond a
// line's ends as copies of its end samples.
using PremultipliedBlurKernel = void (*)(uint8_t* pixels, int width, int height, int r, const FilterJob& job);
BitmapPtr BlurWithBorder(const Bitmap& source, float radius, PremultipliedBlurKernel kernel, float& offsetX,
                         float& offsetY, const FilterJob& job, int reach = kMaxFilterPixels);
// The same over the whole padded image, whatever the reach (for tests).
BitmapPtr BlurWithBorderReference(const Bitmap& source, float radius, PremultipliedBlurKernel kernel, float& offsetX,
                                  float& offsetY, const FilterJob& job);

// A plane byte p at an opacity: trunc(clamp(p x opacity, 0, 255)), without
// the half; p itself when opacity is 1 or more.
inline uint8_t ScaleByOpacity(uint8_t p, float opacity) { return opacity < 1.0f ? TruncToByte(float(p) * opacity) : p; }

// out (the source's size) gets, for each colour byte, (colour x P + source x
// (255 - P) + 128) / 255 with P the plane's byte, and the source's alpha.
void BlendColourByPlane(Bitmap& out, const Bitmap& source, const uint8_t* plane, uint32_t colour,
                        const FilterJob& job);

// Every pixel of out (plane-sized) whose plane byte, scaled by opacity as
// ScaleByOpacity does, is above 0 becomes the colour with that alpha; the
// others are left as they are.
void FillColourWithPlaneAlpha(Bitmap& out, const uint8_t* plane, uint32_t colour, const FilterJob& job,
                              float opacity = 1.0f);

// FillColourWithPlaneAlpha at full opacity and then DrawSourceOver of source
// at (x, y), in one pass over the rows of out shared out among threads, to
// the same bytes. out is as CreateFilterOutput made it (transparent black)
// and holds the whole source at (x, y).
// The plane covers the window [px0, px1) x [py0, py1) of out (none when
// empty): byte (x, y) of out at plane[(y - py0) x planeStride + x - px0];
// out takes no colour beyond it. Runs of wholly transparent source pixels
// leave the colour and runs of opaque ones replace it, which is what the
// blend gives for them; only the others are blended.
void FillColourUnderSource(Bitmap& out, const uint8_t* plane, size_t planeStride, int px0, int py0, int px1, int py1,
                           uint32_t colour, const Bitmap& source, int x, int y, const FilterJob& job);
// One row of it: d (a row of out, transparent black) takes the colour where
// the plane's row (columns [px0, px1) of out; null for none) is above 0,
// then the source's row (null for none) w pixels from column x drawn over.
void FillColourUnderSourceRow(uint32_t* d, const uint8_t* plane, int px0, int px1, uint32_t colour,
                              const uint8_t* source, int x, int w);
