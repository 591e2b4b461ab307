/*
 * Shared filter helpers: output bitmaps that record a refusal on the calling thread, alpha planes
 * taken from the working-plane cache, byte-table colour maps, the padded blur frame, and colour
 * fills with the source drawn over them. Row loops go through ParallelFor and split across threads
 * only above kFilterParallelPixels. Loops that take a FilterJob poll its cancel check once per row
 * or band and count finished rows into the job's progress share. BlurWithBorder blurs only a
 * window of `reach` pixels around the source and copies that window into the full-border output.
 */
#include "filters/FilterPixels.h"

#include "filters/BlurKernels.h"
#include "filters/FilterCancel.h"
#include "filters/WorkPlaneCache.h"
#include "platform/LargePages.h"
#include "platform/Raster.h"
#include "platform/WorkParallel.h"

#include <cstdlib>
#include <cstring>

namespace {
// Set on the thread that runs a filter when its output could not be made.
thread_local bool outputRefused = false;

// A stretch of straight source pixels: all transparent, all opaque, or
// neither.
enum class SourceRun { Clear, Opaque, Mixed };
// A run's kind is decided one chunk of 16 pixels at a time, so one visible pixel among 15 clear
// ones makes the whole chunk Mixed.
constexpr int kRunChunk = 16;

// OR and AND over all the pixels at once. With the B, G, R, A bytes loaded little-endian, bits
// 24-31 hold alpha. For example, alphas 0, 0, 5 give an OR of 5 (not Clear) and an AND of 0 (not
// Opaque), so the chunk is Mixed.
SourceRun ChunkRun(const uint8_t* s, int n) {
    uint32_t any = 0, all = ~0u;
    for (int i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, s + 4 * i, 4);
        any |= v;
        all &= v;
    }
    return (any >> 24) == 0 ? SourceRun::Clear : (all >> 24) == 255 ? SourceRun::Opaque : SourceRun::Mixed;
}

// Source-over of n straight pixels onto d, taken in runs of whole chunks of
// one kind: a transparent source gives back every target pixel whose alpha
// is above 0 and every all-zero one, an opaque one gives itself.
void DrawRowOverColour(uint8_t* d, const uint8_t* s, int n) {
    // The first chunk is classified before the loop, and `next` carries each later chunk's kind
    // into the following run, so every chunk is read only once. With n = 0 the first chunk is
    // Clear and the loop never runs.
    int i = 0;
    SourceRun run = ChunkRun(s, std::min(kRunChunk, n));
    // Trace for n = 40 with chunks Clear, Clear, Opaque: the first run spans [0, 32) and is
    // skipped. The break leaves run = Opaque, so [32, 40) is copied.
    while (i < n) {
        int j = std::min(i + kRunChunk, n);
        SourceRun next = run;
        while (j < n) {
            const int m = std::min(kRunChunk, n - j);
            next = ChunkRun(s + 4 * size_t(j), m);
            if (next != run) break;
            j += m;
        }
        // Clear runs fall through with no write, which keeps the target pixels.
        if (run == SourceRun::Opaque) std::memcpy(d + 4 * size_t(i), s + 4 * size_t(i), 4 * size_t(j - i));
        else if (run == SourceRun::Mixed)
            DrawPixelRow(d + 4 * size_t(i), s + 4 * size_t(i), j - i, Compositing::SourceOver, false);
        i = j;
        run = next;
    }
}
}  // namespace

// The refusal flag is only ever set here and only cleared by ClearFilterOutputRefused. A caller
// clears it before a filter and reads it afterwards, on the same thread.
BitmapPtr CreateFilterOutput(int64_t width, int64_t height) {
    BitmapPtr out = BitmapSizeAllowed(width, height) ? Bitmap::Create(int(width), int(height)) : nullptr;
    if (!out) outputRefused = true;
    return out;
}

void ClearFilterOutputRefused() { outputRefused = false; }
bool FilterOutputRefused() { return outputRefused; }

BitmapPtr CopyFilterSource(const Bitmap& source) { return source.Clone(); }

// Nearest sampling without anti-aliasing, at the source's own size, puts each source pixel on
// exactly one target pixel.
void DrawSourceOver(Bitmap& target, const Bitmap& source, int x, int y) {
    ImageDrawOptions o;
    o.interpolation = Interpolation::Nearest;
    o.compositing = Compositing::SourceOver;
    o.antiAlias = false;
    DrawBitmapRect(RasterTarget::Of(target), source,
                   RectF{float(x), float(y), float(source.Width()), float(source.Height())}, o);
}

// Blocks come from the working-plane cache and must go back through WorkPlaneFree, which is what a
// WorkPlane's deleter does.
void* AllocateWorkPlaneBytes(size_t bytes) { return AcquireWorkPlaneBlock(bytes); }

void WorkPlaneFree::operator()(void* p) const { ReleaseWorkPlaneBlock(p); }

WorkPlane<uint8_t> AlphaWorkPlane(const Bitmap& source) {
    const int w = source.Width(), h = source.Height();
    // The plane is uninitialised; the loop below writes every byte. Rows are packed w bytes apart,
    // whatever the bitmap's stride.
    WorkPlane<uint8_t> plane = MakeWorkPlane<uint8_t>(size_t(w) * size_t(h));
    ParallelFor(0, h, Split::Static(int64_t(w) * h > kFilterParallelPixels), [&, w](int y) {
        const uint8_t* s = source.Row(y);
        uint8_t* d = plane.get() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) d[x] = s[4 * x + 3];
    });
    return plane;
}

BitmapPtr MapColourBytes(const Bitmap& source, const uint8_t blue[256], const uint8_t green[256],
                         const uint8_t red[256], const FilterJob& job) {
    const int w = source.Width(), h = source.Height();
    BitmapPtr out = CreateFilterOutput(w, h);
    if (!out) return nullptr;
    // Only bytes 0 to 2 go through the tables, so each table is indexed by a byte value from 0 to
    // 255. Bands skipped after a cancel stay transparent black in out.
    ForRowsInBands(w, h, job, [&, w, blue, green, red](int y) {
        const uint8_t* s = source.Row(y);
        uint8_t* d = out->Row(y);
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            d[0] = blue[s[0]];
            d[1] = green[s[1]];
            d[2] = red[s[2]];
            d[3] = s[3];
        }
    });
    return out;
}

// Nothing is clipped: out must hold all of source at (x, y). Whole rows are replaced, alpha
// included, with no blending.
void CopySourceInto(Bitmap& out, const Bitmap& source, int x, int y) {
    ParallelFor(0, source.Height(), Split::Static(int64_t(source.Width()) * source.Height() > kFilterParallelPixels),
                [&](int j) {
        std::memcpy(out.Row(y + j) + size_t(x) * 4, source.Row(j), size_t(source.Width()) * 4);
    });
}

BitmapPtr BlurWithBorderReference(const Bitmap& source, float radius, PremultipliedBlurKernel kernel, float& offsetX,
                                  float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const int w = source.Width(), h = source.Height();
    // Example: w = 200, h = 100 and radius 0.05 give x = 10 and r = 10. The output is 220 x 120,
    // the source sits at (10, 10), and the offset is (-10, -10). A negative or NaN product fails x
    // > 0, and the source is then copied.
    const float x = float(std::max(w, h)) * radius;
    const int r = x > 0 ? WholePixels(x) : 0;
    if (r < 1) return CopyFilterSource(source);
    BitmapPtr out = CreateFilterOutput(int64_t(w) + 2 * int64_t(r), int64_t(h) + 2 * int64_t(r));
    if (!out) return nullptr;
    // Premultiplying reads the whole border before the blur writes it.
    PrefaultForWriting(out->Data(), size_t(out->Stride()) * size_t(out->Height()));
    CopySourceInto(*out, source, r, r);
    // Premultiplying treats the bitmap as one run of width x height pixels, so rows are taken to
    // be packed, as the kernel's tight pixels need.
    const size_t count = size_t(out->Width()) * size_t(out->Height());
    PremultiplyAlpha(out->Data(), count);
    kernel(out->Data(), out->Width(), out->Height(), r, job);
    UnpremultiplyAlpha(out->Data(), count);
    offsetX = offsetY = float(-r);
    return out;
}

BitmapPtr BlurWithBorder(const Bitmap& source, float radius, PremultipliedBlurKernel kernel, float& offsetX,
                         float& offsetY, const FilterJob& job, int reach) {
    offsetX = offsetY = 0;
    const int w = source.Width(), h = source.Height();
    const float x = float(std::max(w, h)) * radius;
    const int r = x > 0 ? WholePixels(x) : 0;
    if (r < 1) return CopyFilterSource(source);
    // The default reach of kMaxFilterPixels clamps to r and takes the full-border path. Example: w
    // = h = 100 and radius 0.5 give r = 50. With reach 20, k = 20, the window is 140 x 140, and it
    // lands in the 200 x 200 output at (30, 30).
    const int k = std::clamp(reach, 1, r);
    if (k == r) return BlurWithBorderReference(source, radius, kernel, offsetX, offsetY, job);
    BitmapPtr out = CreateFilterOutput(int64_t(w) + 2 * int64_t(r), int64_t(h) + 2 * int64_t(r));
    if (!out) return nullptr;
    // Only the source and k pixels around it can turn non-zero: the rest of
    // the border stays transparent black. The blur runs on that window with
    // its own k-pixel border, whose edge samples are zero like the full
    // border's, so every line of the window blurs to the same bytes.
    BitmapPtr window = CreateFilterOutput(int64_t(w) + 2 * int64_t(k), int64_t(h) + 2 * int64_t(k));
    // A null return here also frees out, so the call gives null as it would for a refused output.
    if (!window) return nullptr;
    PrefaultForWriting(window->Data(), size_t(window->Stride()) * size_t(window->Height()));
    CopySourceInto(*window, source, k, k);
    const size_t count = size_t(window->Width()) * size_t(window->Height());
    PremultiplyAlpha(window->Data(), count);
    // The kernel still gets the full radius r; only the padding shrinks to k.
    kernel(window->Data(), window->Width(), window->Height(), r, job);
    UnpremultiplyAlpha(window->Data(), count);
    // Placing the window at r - k puts the source at (r, r), as in the full-border path, so the
    // offset is the same.
    CopySourceInto(*out, *window, r - k, r - k);
    offsetX = offsetY = float(-r);
    return out;
}

void BlendColourByPlane(Bitmap& out, const Bitmap& source, const uint8_t* plane, uint32_t colour,
                        const FilterJob& job) {
    const ColourBytes c(colour);
    const int w = source.Width(), h = source.Height();
    const FilterCancelCheck cancel(job);
    const FilterRowProgress progress(job, h);
    ParallelFor(0, h, Split::Static(int64_t(w) * h > kFilterParallelPixels), [&, w](int y) {
        if (cancel()) return;
        const uint8_t* s = source.Row(y);
        const uint8_t* p = plane + size_t(y) * size_t(w);
        uint8_t* d = out.Row(y);
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            // Rounded division by 255. Example: colour 255, source 0, P = 128 gives (32640 + 128)
            // / 255 = 128. The largest sum, 255 x 255 + 128, divides to 255, so the byte never
            // overflows.
            const int P = p[x], Q = 255 - P;
            d[0] = uint8_t((c.b * P + s[0] * Q + 128) / 255);
            d[1] = uint8_t((c.g * P + s[1] * Q + 128) / 255);
            d[2] = uint8_t((c.r * P + s[2] * Q + 128) / 255);
            d[3] = s[3];
        }
        progress.Done();
    });
}

void FillColourWithPlaneAlpha(Bitmap& out, const uint8_t* plane, uint32_t colour, const FilterJob& job,
                              float opacity) {
    // The colour's own alpha byte is dropped; the alpha comes from the plane.
    const uint32_t rgb = colour & 0x00FFFFFFu;
    const int w = out.Width(), h = out.Height();
    const FilterCancelCheck cancel(job);
    const FilterRowProgress progress(job, h);
    ParallelFor(0, h, Split::Static(int64_t(w) * h > kFilterParallelPixels), [&, w](int y) {
        if (cancel()) return;
        const uint8_t* p = plane + size_t(y) * size_t(w);
        uint32_t* d = out.Row32(y);
        for (int x = 0; x < w; ++x)
            if (const uint8_t a = ScaleByOpacity(p[x], opacity)) d[x] = rgb | (uint32_t(a) << 24);
        progress.Done();
    });
}

void FillColourUnderSource(Bitmap& out, const uint8_t* plane, size_t planeStride, int px0, int py0, int px1, int py1,
                           uint32_t colour, const Bitmap& source, int x, int y, const FilterJob& job) {
    const int W = out.Width(), H = out.Height(), w = source.Width(), h = source.Height();
    // An empty window leaves every row's plane pointer null, so the plane is never read.
    const bool window = px0 < px1 && py0 < py1;
    // Rows differ much in work (colour only, copies, blends): a few at a time.
    const FilterCancelCheck cancel(job);
    const FilterRowProgress progress(job, H);
    ParallelFor(0, H, Split::Dynamic(8, int64_t(W) * H > kFilterParallelPixels), [&](int r) {
        if (cancel()) return;
        progress.Done();
        // Row r reads plane row r - py0 only inside [py0, py1), and source row r - y only inside
        // [y, y + h).
        FillColourUnderSourceRow(out.Row32(r), window && r >= py0 && r < py1 ? plane + size_t(r - py0) * planeStride : nullptr,
                                 px0, px1, colour, r >= y && r < y + h ? source.Row(r - y) : nullptr, x, w);
    });
}

void FillColourUnderSourceRow(uint32_t* d, const uint8_t* plane, int px0, int px1, uint32_t colour,
                              const uint8_t* source, int x, int w) {
    const uint32_t rgb = colour & 0x00FFFFFFu;
    if (plane) {
        uint32_t* q = d + px0;
        // A zero plane byte keeps the pixel that is already there, which is transparent black in a
        // fresh output.
        for (int c = 0; c < px1 - px0; ++c) q[c] = plane[c] ? rgb | uint32_t(plane[c]) << 24 : q[c];
    }
    // The colour goes in first and the source is drawn over it, which matches
    // FillColourWithPlaneAlpha followed by DrawSourceOver.
    if (source) DrawRowOverColour(reinterpret_cast<uint8_t*>(d) + 4 * size_t(x), source, w);
}
