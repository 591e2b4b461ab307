/*
 * Casts a shadow from the object's alpha. The silhouette is mapped into a trapezoid standing on
 * the source's bottom edge; its tip edge is raised by length × height, moved sideways by tilt and
 * sized by spread. Each pixel of that outline inverts the bilinear patch, in a scalar path or an
 * eight-lane AVX2 path that does the same arithmetic. The sharp coverage plane may be blurred into
 * a second plane. Each row then mixes the two by its height fraction, colours them from base to
 * tip and fades them, and the source is drawn over the result.
 */
#include "filters/NewtonianShadow.h"

#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "filters/StackBlur.h"
#include "platform/CpuLevel.h"
#include "platform/WorkParallel.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

void InitNewtonianShadowParams(EffectParams& p) { p.Set(NewtonianShadowParams{}); }

// Softness is scaled plainly. Contact becomes trunc(f × contact + 0.5) and is left unchanged when
// that is NaN.
void ScaleNewtonianShadowParams(EffectParams& p, float f) {
    auto* r = p.Get<NewtonianShadowParams>();
    if (!r) return;
    r->softness = f * r->softness;
    const float c = std::trunc(f * static_cast<float>(r->contact) + 0.5f);
    // An out-of-range float does not convert to int32; saturate instead.
    if (std::isnan(c)) return;
    // 2147483520 is the largest float below 2^31, so anything from it upward saturates to the
    // int32 maximum; -2^31 itself is exact.
    if (c >= 2147483520.0f)
        r->contact = std::numeric_limits<int32_t>::max();
    else if (c <= -2147483648.0f)
        r->contact = std::numeric_limits<int32_t>::min();
    else
        r->contact = static_cast<int32_t>(c);
}

namespace {

struct QuadPoint {
    float x, y;
};

// The sharp coverage of one output pixel: its centre mapped back into the
// source by the inverse of the bilinear patch TL + u e1 + v e2 + u v e3, then
// the source's alpha sampled bilinearly there (0 outside).
inline uint8_t ShadowQuadPixel(const Bitmap& src, QuadPoint tl, QuadPoint e1, QuadPoint e2, QuadPoint e3, float k2,
                               int x, int y) {
    // With P = TL + u e1 + v e2 + u v e3, eliminating u gives k2 v² + k1 v + k0 = 0 in the
    // centre's offset (px, py) from TL. k2 does not depend on the pixel, so it is passed in.
    const float px = float(x) + 0.5f - tl.x, py = float(y) + 0.5f - tl.y;
    const float k0 = e1.x * py - e1.y * px;
    const float k1 = py * e3.x - px * e3.y + e1.y * e2.x - e1.x * e2.y;
    float v;
    // k2 near 0 means e3 is parallel to e2 or zero, which leaves a linear equation.
    if (std::fabs(k2) <= 1e-7f) {
        v = -k0 / k1;
    } else {
        // A negative discriminant is clamped to 0. The + root is used unless it is NaN or outside
        // [0, 1], in which case the - root is taken.
        const float q = std::max(k1 * k1 - 4.0f * k2 * k0, 0.0f);
        v = (-k1 + std::sqrt(q)) / (2.0f * k2);
        if (!(v >= 0.0f && v <= 1.0f)) v = (-k1 - std::sqrt(q)) / (2.0f * k2);
    }
    // u comes from the x equation. A zero denominator gives an infinite or NaN u, which the next
    // test rejects.
    const float u = (px - v * e2.x) / (e1.x + v * e3.x);
    if (!std::isfinite(u) || !std::isfinite(v) || u < -0.001f || u > 1.001f || v < -0.001f || v > 1.001f) return 0;
    const int w = src.Width(), h = src.Height();
    // u and v in [0, 1] span the whole source with pixel centres at half-integers. So u = 0 gives
    // sx = -0.5, an even mix of column 0 and the transparent outside.
    const float sx = u * float(w) - 0.5f, sy = v * float(h) - 0.5f;
    const int i = int(std::floor(sx)), j = int(std::floor(sy));
    const float fx = sx - float(i), fy = sy - float(j);
    auto alpha = [&](int xx, int yy) -> float {
        return (xx < 0 || yy < 0 || xx >= w || yy >= h) ? 0.0f : float(src.Row(yy)[4 * xx + 3]);
    };
    const float a00 = alpha(i, j), a10 = alpha(i + 1, j), a01 = alpha(i, j + 1), a11 = alpha(i + 1, j + 1);
    const float top = a00 + (a10 - a00) * fx, bottom = a01 + (a11 - a01) * fx;
    return TruncToByte(top + (bottom - top) * fy + 0.5f);
}

struct QuadRowArgs {
    const Bitmap* src;
    QuadPoint tl, e1, e2, e3;
    float k2;
};

void QuadRowBaseline(const QuadRowArgs& a, uint8_t* row, int x0, int x1, int y) {
    for (int x = x0; x <= x1; ++x) row[x] = ShadowQuadPixel(*a.src, a.tl, a.e1, a.e2, a.e3, a.k2, x, y);
}

// The alpha of the source pixels at `index` (pixels from the start of its
// data) in the lanes `in`, 0 in the others.
__attribute__((target("avx2"), always_inline)) inline __m256 AlphaLanesAvx2(const int* base, __m256i index, __m256i in) {
    // A masked-off lane gets index 0 and keeps the zero of the first operand, so nothing is read
    // for it. Alpha is the top byte of each 32-bit pixel, matching byte 3 in the scalar path.
    const __m256i p = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, _mm256_and_si256(index, in), in, 4);
    return _mm256_cvtepi32_ps(_mm256_srli_epi32(p, 24));
}

// Eight pixels side by side, one per 32-bit lane, each doing ShadowQuadPixel's
// arithmetic in its order (no fused multiply-add), so the bytes are the same;
// the four alpha samples come from gathers, lanes outside the source masked.
template <bool kLinear>
__attribute__((target("avx2"))) void QuadRowAvx2(const QuadRowArgs& a, uint8_t* row, int x0, int x1, int y) {
    const Bitmap& src = *a.src;
    const int w = src.Width(), h = src.Height();
    const __m256 zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 sign = _mm256_set1_ps(-0.0f), inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256 lo = _mm256_set1_ps(-0.001f), hi = _mm256_set1_ps(1.001f);
    // This is k1's constant tail e1.y e2.x - e1.x e2.y. It is added and then subtracted in the
    // scalar order so the sums round alike.
    const float c = a.e1.y * a.e2.x, d = a.e1.x * a.e2.y;
    const __m256 e1x = _mm256_set1_ps(a.e1.x), e1y = _mm256_set1_ps(a.e1.y), e2x = _mm256_set1_ps(a.e2.x);
    const __m256 e3x = _mm256_set1_ps(a.e3.x), e3y = _mm256_set1_ps(a.e3.y);
    const __m256 cv = _mm256_set1_ps(c), dv = _mm256_set1_ps(d), tlx = _mm256_set1_ps(a.tl.x);
    const __m256 fourK2 = _mm256_set1_ps(4.0f * a.k2), twoK2 = _mm256_set1_ps(2.0f * a.k2);
    const __m256 fw = _mm256_set1_ps(float(w)), fh = _mm256_set1_ps(float(h));
    const __m256i wi = _mm256_set1_epi32(w), hi32 = _mm256_set1_epi32(h), minus1 = _mm256_set1_epi32(-1);
    const __m256i pitch = _mm256_set1_epi32(src.Stride() / 4);
    const int* base = reinterpret_cast<const int*>(src.Data());
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const float pyScalar = float(y) + 0.5f - a.tl.y;
    const __m256 py = _mm256_set1_ps(pyScalar);
    // k1's first product does not change along the row.
    const __m256 pyE3x = _mm256_mul_ps(py, e3x);
    int x = x0;
    // Whole groups of eight inside [x0, x1] are handled here; the leftover columns go through the
    // scalar pixel.
    for (; x + 7 <= x1; x += 8) {
        const __m256 xf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), lanes));
        const __m256 px = _mm256_sub_ps(_mm256_add_ps(xf, half), tlx);
        const __m256 k0 = _mm256_sub_ps(_mm256_mul_ps(e1x, py), _mm256_mul_ps(e1y, px));
        const __m256 k1 = _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(pyE3x, _mm256_mul_ps(px, e3y)), cv), dv);
        __m256 v;
        if constexpr (kLinear) {
            // XOR with -0.0 flips the sign, giving -k0 / k1.
            v = _mm256_div_ps(_mm256_xor_ps(k0, sign), k1);
        } else {
            __m256 q = _mm256_sub_ps(_mm256_mul_ps(k1, k1), _mm256_mul_ps(fourK2, k0));
            q = _mm256_blendv_ps(q, zero, _mm256_cmp_ps(q, zero, _CMP_LT_OQ));  // std::max(q, 0)
            const __m256 root = _mm256_sqrt_ps(q), minusK1 = _mm256_xor_ps(k1, sign);
            const __m256 first = _mm256_div_ps(_mm256_add_ps(minusK1, root), twoK2);
            const __m256 second = _mm256_div_ps(_mm256_sub_ps(minusK1, root), twoK2);
            const __m256 inRange =
                _mm256_and_ps(_mm256_cmp_ps(first, zero, _CMP_GE_OQ), _mm256_cmp_ps(first, one, _CMP_LE_OQ));
            // A NaN or out-of-range first root fails both ordered compares and falls back to the
            // second root, as the scalar test does.
            v = _mm256_blendv_ps(second, first, inRange);
        }
        const __m256 u =
            _mm256_div_ps(_mm256_sub_ps(px, _mm256_mul_ps(v, e2x)), _mm256_add_ps(e1x, _mm256_mul_ps(v, e3x)));
        // Finite and within [-0.001, 1.001] (ordered compares fail on NaN).
        __m256 ok = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, u), inf, _CMP_LT_OQ),
                                  _mm256_cmp_ps(_mm256_andnot_ps(sign, v), inf, _CMP_LT_OQ));
        ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(u, lo, _CMP_GE_OQ), _mm256_cmp_ps(u, hi, _CMP_LE_OQ)));
        ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GE_OQ), _mm256_cmp_ps(v, hi, _CMP_LE_OQ)));
        alignas(32) int32_t bytes[8];
        // When no lane survives, eight zero bytes are written and the sampling is skipped.
        if (!_mm256_movemask_ps(ok)) {
            std::memset(row + x, 0, 8);
            continue;
        }
        // Lanes that keep 0 sample nothing: park them at the origin first.
        const __m256 sx = _mm256_and_ps(_mm256_sub_ps(_mm256_mul_ps(u, fw), half), ok);
        const __m256 sy = _mm256_and_ps(_mm256_sub_ps(_mm256_mul_ps(v, fh), half), ok);
        const __m256 flx = _mm256_floor_ps(sx), fly = _mm256_floor_ps(sy);
        const __m256i i = _mm256_cvttps_epi32(flx), j = _mm256_cvttps_epi32(fly);
        const __m256 fx = _mm256_sub_ps(sx, flx), fy = _mm256_sub_ps(sy, fly);
        const __m256i okBits = _mm256_castps_si256(ok);
        // Columns i and i + 1, rows j and j + 1, each inside the source or not.
        const __m256i colIn0 = _mm256_and_si256(_mm256_cmpgt_epi32(i, minus1), _mm256_cmpgt_epi32(wi, i));
        const __m256i i1 = _mm256_add_epi32(i, _mm256_set1_epi32(1)), j1 = _mm256_add_epi32(j, _mm256_set1_epi32(1));
        const __m256i colIn1 = _mm256_and_si256(_mm256_cmpgt_epi32(i1, minus1), _mm256_cmpgt_epi32(wi, i1));
        // Both row masks also carry ok, so every gather for a rejected lane is masked off.
        const __m256i rowIn0 =
            _mm256_and_si256(okBits, _mm256_and_si256(_mm256_cmpgt_epi32(j, minus1), _mm256_cmpgt_epi32(hi32, j)));
        const __m256i rowIn1 =
            _mm256_and_si256(okBits, _mm256_and_si256(_mm256_cmpgt_epi32(j1, minus1), _mm256_cmpgt_epi32(hi32, j1)));
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(j, pitch), i);
        const __m256 a00 = AlphaLanesAvx2(base, at, _mm256_and_si256(rowIn0, colIn0));
        const __m256 a10 =
            AlphaLanesAvx2(base, _mm256_add_epi32(at, _mm256_set1_epi32(1)), _mm256_and_si256(rowIn0, colIn1));
        const __m256i at1 = _mm256_add_epi32(at, pitch);
        const __m256 a01 = AlphaLanesAvx2(base, at1, _mm256_and_si256(rowIn1, colIn0));
        const __m256 a11 =
            AlphaLanesAvx2(base, _mm256_add_epi32(at1, _mm256_set1_epi32(1)), _mm256_and_si256(rowIn1, colIn1));
        const __m256 top = _mm256_add_ps(a00, _mm256_mul_ps(_mm256_sub_ps(a10, a00), fx));
        const __m256 bottom = _mm256_add_ps(a01, _mm256_mul_ps(_mm256_sub_ps(a11, a01), fx));
        __m256 value = _mm256_add_ps(_mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), fy)), half);
        // The value is clamped to [0, 255] before truncation, and rejected lanes are forced to 0.
        value = _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(value, zero), _mm256_set1_ps(255.0f)), ok);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), _mm256_cvttps_epi32(value));
        for (int k = 0; k < 8; ++k) row[x + k] = uint8_t(bytes[k]);
    }
    for (; x <= x1; ++x) row[x] = ShadowQuadPixel(src, a.tl, a.e1, a.e2, a.e3, a.k2, x, y);
}

}  // namespace

void RasterizeShadowQuad(const Bitmap& source, float blX, float blY, float brX, float brY, float tlX, float tlY,
                         float trX, float trY, int planeWidth, int x0, int x1, int y0, int y1, uint8_t* sharp,
                         const FilterJob& job) {
    // e1 runs along the tip edge, e2 down the left side, and e3 bends the patch away from a
    // parallelogram. Here both tip corners share a y and both base corners share a y, so e3.y = 0.
    // k2 depends only on the corners, so it is computed once and selects the linear or quadratic
    // AVX2 kernel at the scalar path's 1e-7 threshold.
    const QuadPoint tl{tlX, tlY};
    const QuadPoint e1{trX - tlX, trY - tlY}, e2{blX - tlX, blY - tlY};
    const QuadPoint e3{tlX - trX - blX + brX, tlY - trY - blY + brY};
    const float k2 = e3.y * e2.x - e3.x * e2.y;
    const QuadRowArgs args{&source, tl, e1, e2, e3, k2};
    void (*quadRow)(const QuadRowArgs&, uint8_t*, int, int, int) = &QuadRowBaseline;
    if (ActiveCpuLevel() >= CpuLevel::Avx2) quadRow = std::fabs(k2) <= 1e-7f ? &QuadRowAvx2<true> : &QuadRowAvx2<false>;
    const FilterCancelCheck cancel(job);
    const FilterRowProgress progress(job, y1 + 1 - y0);
    // Each row from y0 to y1 writes only columns x0 to x1 of the plane. A row checked after
    // cancellation returns without writing or reporting progress.
    ParallelFor(y0, y1 + 1, Split::Static(int64_t(x1 - x0 + 1) * (y1 - y0 + 1) > kFilterParallelPixels), [&](int y) {
        if (cancel()) return;
        quadRow(args, sharp + size_t(y) * size_t(planeWidth), x0, x1, y);
        progress.Done();
    });
}

BitmapPtr ApplyNewtonianShadow(const Bitmap& source, const EffectParams& params, float& offsetX,
                               float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* rec = params.Get<NewtonianShadowParams>();
    const int w = source.Width(), h = source.Height();
    if (!rec || w < 1 || h < 1) return nullptr;
    const float length = ClampedParam<kNewtonianShadowParams, &NewtonianShadowParams::length>(rec->length);
    const float tilt = ClampedParam<kNewtonianShadowParams, &NewtonianShadowParams::tilt>(rec->tilt);
    const float spread = ClampedParam<kNewtonianShadowParams, &NewtonianShadowParams::spread>(rec->spread);
    const float softness = ClampedParam<kNewtonianShadowParams, &NewtonianShadowParams::softness>(rec->softness);
    const float tipOpacity = ClampedParam<kNewtonianShadowParams, &NewtonianShadowParams::tipOpacity>(rec->tipOpacity);
    const int contact = ClampedIntParam<kNewtonianShadowParams, &NewtonianShadowParams::contact>(rec->contact);
    const float opacity = ClampedParam<kNewtonianShadowParams, &NewtonianShadowParams::opacity>(rec->opacity);
    const float T = tilt * kDegreesToRadians;
    // With length or opacity below 0.001 there is no shadow to draw, so the source is returned as
    // an exact copy.
    if (length < 0.001f || opacity < 0.001f) return CopyFilterSource(source);

    const float fw = float(w), fh = float(h);
    // Take a 100 × 200 source with length 0.5, tilt 30°, spread 0.5 and softness 6. The tip sits
    // at y = 100 with half-width 25, centred near 0.5 × 0.5 × 200 + 50 = 100, so it spans x 75 to
    // 125.
    const float tipY = fh - fh * length;
    const float half = fw * 0.5f;
    const float tipHalf = half * spread;
    const float tipCentre = std::sin(T) * length * fh + half;
    const float tipLeft = tipCentre - tipHalf, tipRight = tipCentre + tipHalf;
    const float pad = softness + 4.0f;
    const float minX = std::min({0.0f, tipLeft, tipRight});
    const float maxX = std::max({fw, tipLeft, tipRight});
    const float minY = std::min(0.0f, tipY);
    const float X0 = minX - pad, Y0 = minY - pad;
    // In the example pad = 10, so X0 = Y0 = -10, W = ceil(125 + 20) = 145 and H = ceil(200 + 10) =
    // 210. Nothing is added below the base.
    const int W = int(std::ceil(maxX + pad - X0)), H = int(std::ceil(fh - Y0));
    if (W < 1 || H < 1) return nullptr;
    // The source's top-left lands at (ox, oy) in the output, which is (10, 10) in the example.
    const int ox = RoundAway(-X0), oy = RoundAway(-Y0);
    offsetX = float(-ox);
    offsetY = float(-oy);
    BitmapPtr out = CreateFilterOutput(W, H);
    if (!out) return nullptr;
    const size_t n = size_t(W) * size_t(H);
    const WorkPlane<uint8_t> sharp = MakeWorkPlane<uint8_t>(n);

    // In plane coordinates the example's corners are bl (10, 210), br (110, 210), tl (85, 110) and
    // tr (135, 110). Their box, cut to the plane, is x 10 to 135 and y 110 to 209.
    const float blX = -X0, blY = fh - Y0, brX = fw - X0, brY = fh - Y0;
    const float tlX = tipLeft - X0, tlY = tipY - Y0, trX = tipRight - X0, trY = tipY - Y0;
    const int x0 = std::max(int(std::floor(std::min({blX, brX, tlX, trX}))), 0);
    const int x1 = std::min(int(std::ceil(std::max({blX, brX, tlX, trX}))), W - 1);
    const int y0 = std::max(int(std::floor(std::min({blY, brY, tlY, trY}))), 0);
    const int y1 = std::min(int(std::ceil(std::max({blY, brY, tlY, trY}))), H - 1);
    // The plane is 0 outside the outline's box; the box is rasterised whole.
    ParallelFor(0, H, Split::Static(int64_t(W) * H > kFilterParallelPixels), [&](int y) {
        uint8_t* row = sharp.get() + size_t(y) * size_t(W);
        // A row outside the box is cleared whole, as is every row when the box is empty. Any other
        // row is cleared only left of x0 and right of x1.
        if (y < y0 || y > y1 || x0 > x1) {
            std::memset(row, 0, size_t(W));
        } else {
            std::memset(row, 0, size_t(x0));
            std::memset(row + x1 + 1, 0, size_t(W - 1 - x1));
        }
    });
    // Shares of the filter's time: the outline's pixels, the blur and the colouring.
    const double quadDone = softness > 0.5f ? 0.3 : 0.6, blurDone = softness > 0.5f ? 0.8 : quadDone;
    // With softening the shares are 0 to 0.3, 0.3 to 0.8 and 0.8 to 1. Without it the outline
    // takes 0 to 0.6 and the colouring the rest.
    RasterizeShadowQuad(source, blX, blY, brX, brY, tlX, tlY, trX, trY, W, x0, x1, y0, y1, sharp.get(),
                        job.Narrow(0, quadDone));

    // Without softening the blurred plane is the sharp one.
    WorkPlane<uint8_t> blurredPlane;
    const uint8_t* blurred = sharp.get();
    if (softness > 0.5f) {
        blurredPlane = MakeWorkPlane<uint8_t>(n);
        // The colouring pass still reads the sharp plane, so the blur runs on a copy.
        ParallelFor(0, H, Split::Static(int64_t(W) * H > kFilterParallelPixels), [&](int y) {
            std::memcpy(blurredPlane.get() + size_t(y) * size_t(W), sharp.get() + size_t(y) * size_t(W), size_t(W));
        });
        const int r = RoundAway(softness);
        StackBlurAlpha8Around(blurredPlane.get(), W, H, r, r, 0, job.Narrow(quadDone, blurDone));
        blurred = blurredPlane.get();
    }

    const ColourBytes baseC(rec->baseColour), tipC(rec->tipColour);
    // base is the plane row of the source's bottom edge and span is its distance to the tip row,
    // at least 1. So t runs from 0 at the base to 1 at the tip, with base 210 and span 100 in the
    // example.
    const float base = fh - Y0;
    const float span = std::max(base - tlY, 1.0f);
    const FilterCancelCheck cancel(job);
    const FilterRowProgress progress(job.Narrow(blurDone, 1), H);
    ParallelFor(0, H, Split::Static(int64_t(W) * H > kFilterParallelPixels), [&, W](int y) {
        if (cancel()) return;
        const float d = base - float(y);
        float t = ClampParam(d / span, 0, 1);
        // Smooth falloff is 3t² - 2t³ and sharp is t²; at t = 0.5 these give 0.5 and 0.25. Any
        // other falloff keeps t linear.
        if (rec->falloff == kFalloffSmooth)
            t = t * t * (3.0f - 2.0f * t);
        else if (rec->falloff == kFalloffSharp)
            t = t * t;
        float c = 1.0f;
        // Within contact rows above the base, alpha is boosted up to 1.6× at d = 0, easing
        // quadratically to 1. For example, contact 10 and d 5 give k 0.5 and c 1.15.
        if (contact > 0 && d >= 0 && d < float(contact)) {
            const float k = 1.0f - d / float(contact);
            c = 1.0f + 0.6f * k * k;
        }
        // The colour runs from the base colour to the tip colour with t, packed with blue in the
        // low byte and red in bits 16 to 23.
        const uint32_t rgb = uint32_t(RoundToByte((float(tipC.b) - float(baseC.b)) * t + float(baseC.b))) |
                             uint32_t(RoundToByte((float(tipC.g) - float(baseC.g)) * t + float(baseC.g))) << 8 |
                             uint32_t(RoundToByte((float(tipC.r) - float(baseC.r)) * t + float(baseC.r))) << 16;
        // The alpha factor falls from opacity at the base to opacity × tipOpacity at the tip.
        // tipOpacity 0.2 at t 0.5 gives 0.6 × opacity, which is then multiplied by the contact
        // boost.
        const float fade = (1.0f - (1.0f - tipOpacity) * t) * opacity * c;
        const uint8_t* s = sharp.get() + size_t(y) * size_t(W);
        const uint8_t* b = blurred + size_t(y) * size_t(W);
        uint32_t* o = out->Row32(y);
        for (int x = 0; x < W; ++x) {
            // Coverage moves from the sharp plane at the base to the blurred one at the tip.
            // Without softening both pointers name the same plane.
            const float a = (float(b[x]) - float(s[x])) * t + float(s[x]);
            o[x] = rgb | uint32_t(TruncToByte(a * fade)) << 24;
        }
        progress.Done();
    });
    // The source is drawn over the shadow at (ox, oy), its own place once the caller applies the
    // offset.
    DrawSourceOver(*out, source, ox, oy);
    return out;
}
