#include "filters/DropShadow.h"

#include "filters/DiskBlur.h"
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "platform/MathConstants.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cstring>
#include <vector>

void InitDropShadowParams(EffectParams& p) { p.Set(DropShadowParams{}); }

namespace {

// Where the shadow goes: the output's size, the source's place in it and
// the shadow's (the source's place moved by the offset), the blur radius and
// the opacity, all as the record asks.
struct ShadowLayout {
    int w = 0, h = 0;        // source
    int left = 0, top = 0;   // source's top-left corner in the output
    int right = 0, bottom = 0;  // margins beyond the source
    int x0 = 0, y0 = 0;      // shadow's top-left corner in the output
    int sp = 0;              // blur radius in whole pixels (0: none)
    float opacity = 0;
};

bool LayOutShadow(const Bitmap& source, const DropShadowParams& rec, ShadowLayout& l) {
    l.w = source.Width();
    l.h = source.Height();
    if (l.w < 1 || l.h < 1) return false;
    const float m = float(std::max(l.w, l.h));
    const float distance = m * rec.distance, softness = m * rec.softness;
    const int dp = distance > 0 ? WholePixels(distance) : 0;
    l.sp = softness > 0 ? WholePixels(softness) : 0;
    l.opacity = ClampedParam<kDropShadowParams, &DropShadowParams::opacity>(rec.opacity);
    const float a = ClampedParam<kDropShadowParams, &DropShadowParams::angle>(rec.angle) * kPiF / 180.0f;
    const int dx = RoundAway(std::cos(a) * float(dp)), dy = RoundAway(-std::sin(a) * float(dp));
    l.left = std::max(l.sp - dx, 0);
    l.top = std::max(l.sp - dy, 0);
    l.right = std::max(l.sp + dx, 0);
    l.bottom = std::max(l.sp + dy, 0);
    l.x0 = l.left + dx;
    l.y0 = l.top + dy;
    return true;
}

// The first and one past the last non-zero byte of a row ([n, n) when there
// is none), eight bytes at a time.
void NonZeroSpan(const uint8_t* p, int n, int& lo, int& hi) {
    int a = 0, b = n;
    while (a + 8 <= b) {
        uint64_t v;
        std::memcpy(&v, p + a, 8);
        if (v) break;
        a += 8;
    }
    while (a < b && !p[a]) ++a;
    if (a == b) {
        lo = hi = n;
        return;
    }
    while (b - 8 >= a) {
        uint64_t v;
        std::memcpy(&v, p + b - 8, 8);
        if (v) break;
        b -= 8;
    }
    while (!p[b - 1]) --b;
    lo = a;
    hi = b;
}

// The record, the layout and the transparent output both forms of the
// filter start from; null where there is nothing to draw.
BitmapPtr StartShadow(const Bitmap& source, const EffectParams& params, const DropShadowParams*& rec,
                      ShadowLayout& l, float& offsetX, float& offsetY) {
    offsetX = offsetY = 0;
    rec = params.Get<DropShadowParams>();
    if (!rec || !LayOutShadow(source, *rec, l)) return nullptr;
    return CreateFilterOutput(int64_t(l.left) + l.w + l.right, int64_t(l.top) + l.h + l.bottom);
}

}  // namespace

BitmapPtr ApplyDropShadow(const Bitmap& source, const EffectParams& params, float& offsetX,
                          float& offsetY, const FilterJob& job) {
    const DropShadowParams* rec = nullptr;
    ShadowLayout l;
    BitmapPtr out = StartShadow(source, params, rec, l, offsetX, offsetY);
    if (!out) return nullptr;
    const int w = l.w, h = l.h, W = out->Width(), H = out->Height();
    const bool parallel = int64_t(W) * H > kFilterParallelPixels;
    const FilterCancelCheck cancel(job);

    // The coverage of each alpha byte at the opacity.
    uint8_t coverage[256];
    for (int a = 0; a < 256; ++a) coverage[a] = RoundToByte(float(a) * l.opacity);

    // The coverage plane, indexed like the output. Only the window that the
    // blurred shadow can reach is ever read: the silhouette's non-zero
    // extent, widened by the blur radius. First the silhouette at its moved
    // place, with each row's non-zero span.
    const WorkPlane<uint8_t> plane = MakeWorkPlane<uint8_t>(size_t(W) * size_t(H));
    std::vector<int32_t> spanLo(size_t(h), w), spanHi(size_t(h), w);
    ParallelFor(0, h, Split::Dynamic(16, parallel), [&, w](int y) {
        if (cancel()) return;
        const uint8_t* s = source.Row(y);
        uint8_t* p = plane.get() + size_t(l.y0 + y) * size_t(W) + size_t(l.x0);
        for (int x = 0; x < w; ++x) p[x] = coverage[s[4 * x + 3]];
        int lo, hi;
        NonZeroSpan(p, w, lo, hi);
        spanLo[size_t(y)] = lo;
        spanHi[size_t(y)] = hi;
    });
    int bx0 = w, bx1 = 0, by0 = h, by1 = 0;
    for (int y = 0; y < h; ++y)
        if (spanLo[size_t(y)] < spanHi[size_t(y)]) {
            bx0 = std::min(bx0, int(spanLo[size_t(y)]));
            bx1 = std::max(bx1, int(spanHi[size_t(y)]));
            by0 = std::min(by0, y);
            by1 = y + 1;
        }

    // The window: beyond it every blurred byte is 0, and inside it the blur
    // meets nothing non-zero beyond it, so blurring the window alone gives
    // the bytes of blurring the whole plane.
    int wx0 = 0, wy0 = 0, wx1 = 0, wy1 = 0;
    if (bx0 < bx1) {
        const int reach = std::min(l.sp, kDiskBlurMaxRadius);
        wx0 = std::max(l.x0 + bx0 - reach, 0);
        wx1 = std::min(l.x0 + bx1 + reach, W);
        wy0 = std::max(l.y0 + by0 - reach, 0);
        wy1 = std::min(l.y0 + by1 + reach, H);
        // Zeros in the window around the silhouette's rectangle.
        ParallelFor(wy0, wy1, Split::Dynamic(64, parallel), [&](int y) {
            uint8_t* p = plane.get() + size_t(y) * size_t(W);
            if (y < l.y0 || y >= l.y0 + h) {
                std::memset(p + wx0, 0, size_t(wx1 - wx0));
                return;
            }
            if (wx0 < l.x0) std::memset(p + wx0, 0, size_t(l.x0 - wx0));
            if (wx1 > l.x0 + w) std::memset(p + l.x0 + w, 0, size_t(wx1 - l.x0 - w));
        });
        // Most of the filter's time is the blur's.
        if (l.sp > 0 && !cancel())
            DiskBlur(plane.get() + size_t(wy0) * size_t(W) + size_t(wx0), wx1 - wx0, wy1 - wy0, l.sp, size_t(W),
                     job.Narrow(0, 0.8));
    }
    FillColourUnderSource(*out, plane.get() + size_t(wy0) * size_t(W) + size_t(wx0), size_t(W), wx0, wy0, wx1, wy1,
                          rec->colour, source, l.left, l.top, job.Narrow(0.8, 1));
    offsetX = float(-l.left);
    offsetY = float(-l.top);
    return out;
}

BitmapPtr ApplyDropShadowReference(const Bitmap& source, const EffectParams& params, float& offsetX,
                                   float& offsetY, const FilterJob& job) {
    const DropShadowParams* rec = nullptr;
    ShadowLayout l;
    BitmapPtr out = StartShadow(source, params, rec, l, offsetX, offsetY);
    if (!out) return nullptr;
    const int w = l.w, h = l.h, W = out->Width(), H = out->Height();
    std::vector<uint8_t> plane(size_t(W) * size_t(H), 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = source.Row(y);
        uint8_t* p = plane.data() + size_t(l.y0 + y) * size_t(W) + size_t(l.x0);
        for (int x = 0; x < w; ++x) p[x] = RoundToByte(float(s[4 * x + 3]) * l.opacity);
    }
    if (l.sp > 0) DiskBlur(plane.data(), W, H, l.sp, job);
    FillColourWithPlaneAlpha(*out, plane.data(), rec->colour, job);
    DrawSourceOver(*out, source, l.left, l.top);
    offsetX = float(-l.left);
    offsetY = float(-l.top);
    return out;
}
