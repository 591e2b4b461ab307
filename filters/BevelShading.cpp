/*
 * Turns a bevel profile into shading. A built-in slope function, or a custom curve sampled by
 * Evaluate, fills a 1024-entry slope table, and BevelSlopeAt reads it by distance over width.
 * BevelLightVector and BevelShadeValue turn a surface slope into a signed shade, and
 * BevelShadeByte stores that shade around 128. ComposeShadedColours then applies a plane of those
 * bytes to a bitmap's colours. Evaluate assumes points sorted by x, as NormalizeCurvePoints leaves
 * them.
 */
#include "filters/BevelShading.h"

#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "platform/Bitmap.h"
#include "platform/MathConstants.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr float kHalfPi = kPiF / 2;
}  // namespace

float BevelSlopeFlat(float) { return 1.0f; }
float BevelSlopeSmooth(float t) { return kHalfPi * std::cos(t * kHalfPi); }
float BevelSlopeBall(float t) {
    // The clamp keeps the slope finite where the quarter circle turns vertical: t = 0 gives 0.95 /
    // sqrt(0.0975) ≈ 3.04 instead of a division by zero.
    const float u = std::max(t, 0.05f);
    return (1.0f - u) / std::sqrt((2.0f - u) * u);
}
float BevelSlopeSloped(float t) { return kHalfPi * std::sin(t * kPiF); }

std::vector<CurvePoint> NormalizeCurvePoints(const std::vector<CurvePoint>& points) {
    std::vector<CurvePoint> kept;
    kept.reserve(points.size());
    for (CurvePoint p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        p.y = std::clamp(p.y, 0.0f, 1.0f);
        kept.push_back(p);
    }
    if (kept.size() < 2) return DefaultBevelCurve();
    std::stable_sort(kept.begin(), kept.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    // Inner points outside [0, 1] would lie before the first or after the
    // last point; held to the ends the array stays sorted.
    for (CurvePoint& p : kept) p.x = std::clamp(p.x, 0.0f, 1.0f);
    // Forcing the ends stretches the curve over the full range: [(0.2, 0.3), (0.8, 0.9)] becomes
    // [(0, 0.3), (1, 0.9)].
    kept.front().x = 0;
    kept.back().x = 1;
    return kept;
}

float BevelCurve::Evaluate(const std::vector<CurvePoint>& pts, float x) {
    const size_t n = pts.size();
    if (n == 0) return 0.0f;
    if (n == 1) return ClampParam(pts[0].y, 0, 1);
    if (x <= pts[0].x) return pts[0].y;
    if (x >= pts[n - 1].x) return pts[n - 1].y;
    size_t i = 0;
    while (i < n - 2 && !(x <= pts[i + 1].x)) ++i;
    const float d = pts[i + 1].x - pts[i].x;
    // A zero-width segment (duplicate x) takes its left y instead of dividing by d.
    if (d <= 1e-6f) return pts[i].y;
    // Tangents are slopes across both neighbours, or the segment's own slope at the first and last
    // segment; with sorted points every denominator is at least d.
    const float m0 = i >= 1 ? (pts[i + 1].y - pts[i - 1].y) / (pts[i + 1].x - pts[i - 1].x)
                            : (pts[i + 1].y - pts[i].y) / d;
    const float m1 = i < n - 2 ? (pts[i + 2].y - pts[i].y) / (pts[i + 2].x - pts[i].x)
                               : (pts[i + 1].y - pts[i].y) / d;
    const float s = (x - pts[i].x) / d, s2 = s * s, s3 = s2 * s;
    // Hermite basis with tangents scaled by d: for [(0,0), (1,1)] at x = 0.5 both tangents are 1,
    // and the terms give 0 + 0.125 + 0.5 - 0.125 = 0.5.
    return (2 * s3 - 3 * s2 + 1) * pts[i].y + (s3 - 2 * s2 + s) * d * m0 + (3 * s2 - 2 * s3) * pts[i + 1].y +
           (s3 - s2) * d * m1;
}

std::vector<float> SampleCurve(const std::vector<CurvePoint>& points, int n) {
    const int m = std::max(n, 2);
    std::vector<float> out(static_cast<size_t>(m));
    const float step = 1.0f / float(m - 1);
    for (int k = 0; k < m; ++k) out[size_t(k)] = ClampParam(BevelCurve::Evaluate(points, float(k) * step), 0, 1);
    return out;
}

BevelSlopeTable BuildBevelSlopeTable(uint8_t profile, const std::vector<CurvePoint>& points) {
    constexpr int N = kBevelSlopeTableSize;
    BevelSlopeTable table(N);
    if (profile == kBevelCustom) {
        const std::vector<float> s = SampleCurve(points, N);
        // Samples are 1/1023 apart in t, so a one-sided difference is multiplied by 1023 and a
        // central one, spanning two steps, by 511.5.
        table[0] = (s[1] - s[0]) * 1023.0f;
        for (int i = 1; i < N - 1; ++i) table[size_t(i)] = (s[size_t(i) + 1] - s[size_t(i) - 1]) * 511.5f;
        table[N - 1] = (s[N - 1] - s[N - 2]) * 1023.0f;
        return table;
    }
    float (*slope)(float) = BevelSlopeFlat;
    if (profile == kBevelSmooth) slope = BevelSlopeSmooth;
    if (profile == kBevelBall) slope = BevelSlopeBall;
    if (profile == kBevelSloped) slope = BevelSlopeSloped;
    for (int i = 0; i < N; ++i) table[size_t(i)] = slope(float(i) * 0.0009775171f);
    return table;
}

float BevelSlopeAt(const BevelSlopeTable& table, float distance, float width) {
    // Example: distance 5 and width 10 give q = 511.5, blending entries 511 and 512 equally; j
    // stays at 1023 at the far end.
    const float q = ClampParam(distance / width * 1023.0f, 0, 1023);
    const int i = int(q);
    const int j = i < 1023 ? i + 1 : 1023;
    const float f = q - float(i);
    return (1 - f) * table[size_t(i)] + f * table[size_t(j)];
}

BevelLight BevelLightVector(float angleDegrees) {
    const float r = ClampParam(angleDegrees, -1e6f, 1e6f) * kPiF / 180.0f;
    const float c = std::cos(r), s = -std::sin(r);
    // 0.48999998 is 0.7 squared as a float, so dividing by k gives unit length; at 135 degrees the
    // vector is about (-0.579, -0.579, 0.573).
    const float k = std::sqrt(c * c + s * s + 0.48999998f);
    return {c / k, s / k, 0.7f / k};
}

float BevelShadeValue(float nx, float ny, const BevelLight& light, float strength) {
    const float len = std::sqrt(nx * nx + ny * ny + 1.0f);
    // Only the light's x and y enter: slope (-1, -1) under the 135-degree light at strength 1
    // gives (0.579 + 0.579) / sqrt(3) ≈ 0.669.
    return ClampParam(strength * (nx * light.x + ny * light.y) / len, -1, 1);
}

uint8_t BevelShadeByte(float value) { return RoundToByte(value * 127.0f + 128.0f); }

uint8_t ShadeColorChannel(uint8_t c, float t) {
    float v = float(c);
    // Example: c = 100 with t = 0.5 gives 177.5 before rounding; with t = -0.5 it gives 50.
    if (t > 0)
        v = v + (255.0f - v) * t;
    else if (t < 0)
        v = v * (1.0f + t);
    return RoundToByte(v);
}

DistanceGradientAt DistanceGradient(const float* F, int W, int H, int x, int y) {
    const float* row = F + size_t(y) * size_t(W);
    const float gx = (row[std::min(x + 1, W - 1)] - row[std::max(x - 1, 0)]) * 0.5f;
    const float gy = (F[size_t(std::min(y + 1, H - 1)) * size_t(W) + size_t(x)] -
                      F[size_t(std::max(y - 1, 0)) * size_t(W) + size_t(x)]) *
                     0.5f;
    return {gx, gy, std::sqrt(gx * gx + gy * gy)};
}

// Colour bytes of every pixel with alpha moved by its shade byte (128 level);
// alpha kept, transparent pixels copied unchanged.
void ComposeShadedColours(Bitmap& out, const Bitmap& source, const uint8_t* shade, const FilterJob& job) {
    const int w = source.Width(), h = source.Height();
    const FilterCancelCheck cancel(job);
    const FilterRowProgress progress(job, h);
    // Rows run in parallel only above kFilterParallelPixels, and a cancelled row is left
    // unwritten; shade holds w bytes per row with no padding.
    ParallelFor(0, h, Split::Static(int64_t(w) * h > kFilterParallelPixels), [&, w](int y) {
        if (cancel()) return;
        const uint8_t* s = source.Row(y);
        const uint8_t* S = shade + size_t(y) * size_t(w);
        uint8_t* d = out.Row(y);
        std::memcpy(d, s, size_t(w) * 4);
        for (int x = 0; x < w; ++x) ShadePixelColours(d + 4 * size_t(x), s + 4 * size_t(x), S[x]);
        progress.Done();
    });
}
