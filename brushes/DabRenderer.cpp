// The dab renderer: places dabs along path pieces at the brush spacing and
// stamps paint, erase, mixer, smudge, clone and host dabs into a write view.
// Every dab reads the pixels under its clipped square, blends them in memory
// and writes them back with one WriteRect; a smudge dab on a view that lets
// several threads at its rows does that row by row on each thread. Pixels
// are 0xAARRGGBB words with straight alpha; floats become bytes as
// clamp(v, 0, 1) x 255 + 0.5.
#include "brushes/DabRenderer.h"

#include "platform/CpuLevel.h"
#include "platform/PixelRounding.h"
#include "platform/RowCrew.h"
#include "platform/WorkParallel.h"
#include "scene/CanvasWriteViews.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline float Channel(uint32_t argb, int shift) { return float((argb >> shift) & 0xFF) * (1.0f / 255.0f); }

// Dab centres farther than this from the canvas are treated as off the canvas
// outright (keeps the integer conversions of the dab square defined).
constexpr float kFarAway = 1.0e8f;

}  // namespace

// Takes straight channels in 0..1 and places red at bits 16-23 and blue in the low byte, each
// rounded as the header describes.
uint32_t PackArgb(float r, float g, float b, float a) {
    return (uint32_t(UnitToByte(a)) << 24) | (uint32_t(UnitToByte(r)) << 16) | (uint32_t(UnitToByte(g)) << 8) |
           uint32_t(UnitToByte(b));
}

float SpacingFactor(const BrushSettings& s) {
    // Image tips use the spacing as given. Procedural tips scale it by hardness + 0.1, clamped to
    // [0.4, 1]. Hardness 0.2 gives 0.4 (0.3 raised), so soft dabs sit closer together, while
    // hardness 0.9 or more keeps the full spacing.
    if (s.tipKind == kBrushTipBitmap || s.tipKind == kBrushTipTextured) return s.spacing;
    return s.spacing * std::min(std::max(s.hardness + 0.1f, 0.4f), 1.0f);
}

void BrushStrokeState::Reset() {
    // Zeroing the distance puts the next stroke's first dab at its start. Reseeding from the
    // device makes each stroke's jitter differ.
    nextDabDistance = 0.0f;
    angleAccumulator = 0.0f;
    std::random_device device;
    random.seed(device());
}

bool DabRenderer::ClipDab(const ICanvasWriteView& view, float x, float y, int n, DabRect& rect) {
    // The negated test also rejects NaN centres. Centres beyond kFarAway and sizes below 1 give no
    // rectangle.
    if (!(std::fabs(x) < kFarAway && std::fabs(y) < kFarAway) || n < 1) return false;
    // left and top are the unclipped corner of the dab square, kept because tip indexes count from
    // it. n = 5 at x = 10 gives lround(7.5) = 8, so the dab covers columns 8..12.
    rect.left = int(std::lround(x - float(n) * 0.5f));
    rect.top = int(std::lround(y - float(n) * 0.5f));
    rect.x0 = std::max(rect.left, 0);
    rect.y0 = std::max(rect.top, 0);
    // The sum is formed in 64 bits and then clamped to the view; x1 and y1 are exclusive ends. An
    // empty result means the dab misses the view.
    rect.x1 = int(std::min<int64_t>(int64_t(rect.left) + n, view.Width()));
    rect.y1 = int(std::min<int64_t>(int64_t(rect.top) + n, view.Height()));
    return rect.x1 > rect.x0 && rect.y1 > rect.y0;
}

uint32_t* DabRenderer::ReadDestination(ICanvasWriteView& view, const DabRect& r) {
    const size_t count = size_t(r.Width()) * size_t(r.Height());
    // destination_ only grows and is reused by every dab. It holds this dab's pixels until
    // WriteDestination, so any other ReadDestination between the two calls would overwrite them.
    if (destination_.size() < count) destination_.resize(count);
    // The buffer is zeroed before the read, so any word the view does not fill is transparent
    // rather than left over from an earlier dab.
    std::fill_n(destination_.data(), count, 0u);
    view.ReadRect(r.x0, r.y0, r.Width(), r.Height(), destination_.data());
    return destination_.data();
}

void DabRenderer::WriteDestination(ICanvasWriteView& view, const DabRect& r) {
    view.WriteRect(r.x0, r.y0, r.Width(), r.Height(), destination_.data());
}

void DabRenderer::CompositeStraight(uint8_t& b, uint8_t& g, uint8_t& r, uint8_t& a, float sr, float sg, float sb,
                                    float coverage, float alpha) {
    // The source alpha is coverage x alpha. If either part, or their product, is at or below
    // 0.001, the pixel is left untouched.
    if (alpha <= 0.001f) return;
    const float l = coverage * alpha;
    if (l <= 0.001f) return;
    const float ad = a * (1.0f / 255.0f);
    // Straight-alpha over: ao is the result alpha and keep is the share of the old colour. Over
    // opaque blue 0, with source blue 1 and l = 0.5, ao = 1 and keep = 0.5, so blue becomes 0.5,
    // byte 128.
    const float ao = l + ad * (1.0f - l);
    const float keep = ad * (1.0f - l);
    if (ao > 0.0001f) {
        const float inv = 1.0f / ao;
        b = UnitToByte((b * (1.0f / 255.0f) * keep + sb * l) * inv);
        g = UnitToByte((g * (1.0f / 255.0f) * keep + sg * l) * inv);
        r = UnitToByte((r * (1.0f / 255.0f) * keep + sr * l) * inv);
    } else {
        b = UnitToByte(sb);
        g = UnitToByte(sg);
        r = UnitToByte(sr);
    }
    a = UnitToByte(ao);
}

namespace {
// CompositeStraight on a 0xAARRGGBB word.
inline void CompositeWord(uint32_t& px, float sr, float sg, float sb, float coverage, float alpha) {
    // Unpacks the word into bytes, composites them and repacks them in the same 0xAARRGGBB order.
    uint8_t b = px & 0xFF, g = (px >> 8) & 0xFF, r = (px >> 16) & 0xFF, a = px >> 24;
    DabRenderer::CompositeStraight(b, g, r, a, sr, sg, sb, coverage, alpha);
    px = (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Four pixels of CompositeStraight at once (SSE2 is the x86-64 baseline):
// the same operations in the same order, lane by lane, and the same
// thresholds as masks, so the bytes equal the one-pixel form exactly.
typedef float V4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

inline V4 Splat(float f) { return V4{f, f, f, f}; }
inline V4 Channel4(const uint32_t* p, int shift) {
    return V4{float((p[0] >> shift) & 0xFF), float((p[1] >> shift) & 0xFF), float((p[2] >> shift) & 0xFF),
              float((p[3] >> shift) & 0xFF)};
}
inline I4 Byte4(V4 v) {
    // Clamps to [0, 1] with lane masks, then scales, adds 0.5 and truncates on conversion,
    // matching the header's byte rounding.
    v = v < Splat(0.0f) ? Splat(0.0f) : v;
    v = v > Splat(1.0f) ? Splat(1.0f) : v;
    return __builtin_convertvector(v * Splat(255.0f) + Splat(0.5f), I4);
}

// Source colour per lane (sr, sg, sb), coverage and alpha per lane.
inline void CompositeWords4(uint32_t* px, V4 sr, V4 sg, V4 sb, V4 coverage, V4 alpha) {
    const V4 l = coverage * alpha;
    // apply marks the lanes the one-pixel form would change; a group with none set returns at
    // once.
    const I4 apply = (alpha > Splat(0.001f)) & (l > Splat(0.001f));
    if (!(apply[0] | apply[1] | apply[2] | apply[3])) return;
    const V4 ad = Channel4(px, 24) * Splat(1.0f / 255.0f);
    const V4 ao = l + ad * (Splat(1.0f) - l);
    const V4 keep = ad * (Splat(1.0f) - l);
    const I4 solid = ao > Splat(0.0001f);
    // Lanes that are not solid divide by 1 instead of a near-zero ao and then take the source
    // colour, as the one-pixel else branch does.
    const V4 inv = Splat(1.0f) / (solid ? ao : Splat(1.0f));
    const V4 b = solid ? (Channel4(px, 0) * Splat(1.0f / 255.0f) * keep + sb * l) * inv : sb;
    const V4 g = solid ? (Channel4(px, 8) * Splat(1.0f / 255.0f) * keep + sg * l) * inv : sg;
    const V4 r = solid ? (Channel4(px, 16) * Splat(1.0f / 255.0f) * keep + sr * l) * inv : sr;
    const I4 B = Byte4(b), G = Byte4(g), R = Byte4(r), A = Byte4(ao);
    // Only applied lanes are stored, so skipped pixels keep their exact words.
    for (int k = 0; k < 4; ++k)
        if (apply[k]) px[k] = (uint32_t(A[k]) << 24) | (uint32_t(R[k]) << 16) | (uint32_t(G[k]) << 8) | uint32_t(B[k]);
}
}  // namespace

namespace {
// Calls visit(tip index, canvas pixel, tip value) for every pixel of the
// clipped dab square whose tip value is above 0.001 (mixer and smudge dabs).
template <typename Visit>
void ForEachCoveredPixel(const std::vector<float>& tip, int n, int left, int top, int x0, int y0, int x1, int y1,
                         uint32_t* pixels, Visit&& visit) {
    // w is the clipped width. Tip indexes count from the unclipped corner (left, top), and pixel
    // indexes from the clipped one (x0, y0).
    const int w = x1 - x0;
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) {
            const size_t ti = size_t(py - top) * n + (px - left);
            const float t = tip[ti];
            // Pixels with a tip value of 0.001 or less are skipped entirely, so they neither pick
            // up nor deposit paint.
            if (t > 0.001f) visit(ti, pixels[size_t(py - y0) * w + (px - x0)], t);
        }
}
}  // namespace

template <typename Dab>
void DabRenderer::WalkSegment(float x0, float y0, float x1, float y1, BrushStrokeState& state,
                              const BrushSettings& settings, float baseStep, float scatterHalf, float reach,
                              int viewWidth, int viewHeight, Dab&& dab) {
    // Dabs fall at distances d, d + step, and so on along the piece. d starts at the distance
    // carried from the previous piece, and the distance past the end is carried on, so spacing
    // runs unbroken across pieces. With len 10, step 4 and d 0, dabs fall at 0, 4 and 8, and 2 is
    // carried.
    const float dx = x1 - x0, dy = y1 - y0;
    const float len = std::sqrt(dx * dx + dy * dy);
    // Pieces of zero, NaN or infinite length place no dab and keep the carried distance.
    if (!(len > 0.0001f) || !std::isfinite(len)) return;
    float d = std::max(state.nextDabDistance, 0.0f);
    // The step is at least half a pixel, so the loop always advances.
    baseStep = std::max(baseStep, 0.5f);

    // Dabs whose squares cannot reach the canvas change nothing: jump over
    // the parts of the piece outside the canvas grown by the dab's reach, so
    // a long piece far off the canvas costs no time.
    const float grow = reach + settings.scatter * scatterHalf + 2.0f;
    // grow widens the canvas bounds by the dab's reach, the largest scatter offset and two pixels
    // of margin.
    float tEnter = 0.0f, tLeave = len;
    {
        float lo = 0.0f, hi = 1.0f;
        // A Liang-Barsky clip of the piece's parameter t in [0, 1] against the grown rectangle.
        // Each call trims lo or hi, and a piece that runs parallel to an edge and lies outside it
        // returns false.
        auto clip = [&](float p, float q) {  // p t <= q
            if (p == 0.0f) return q >= 0.0f;
            const float t = q / p;
            if (p < 0.0f) lo = std::max(lo, t);
            else hi = std::min(hi, t);
            return true;
        };
        const bool inside = clip(-dx, x0 + grow) && clip(dx, float(viewWidth) + grow - x0) &&
                            clip(-dy, y0 + grow) && clip(dy, float(viewHeight) + grow - y0) && lo <= hi;
        if (inside) {
            tEnter = lo * len;
            tLeave = hi * len;
        } else {
            // A piece that misses the grown canvas sets both bounds past len, which the test below
            // treats as lying wholly outside.
            tEnter = tLeave = len + 1.0f;
        }
    }
    auto skipTo = [&](float target) {
        // Advances d by whole steps to the first dab position at or past target, keeping the phase
        // the dabs would have had. With d = 1, step 4 and target 10, ceil(9/4) = 3 steps give d =
        // 13.
        if (d < target) d += std::ceil((target - d) / baseStep) * baseStep;
    };
    if (tEnter > len) {
        skipTo(len + 1e-3f);
        // After the jump d is past len unless rounding left it at or below len. One more step then
        // moves it past, so the carried remainder stays positive.
        if (d <= len) d += baseStep;
        state.nextDabDistance = d - len;
        return;
    }
    skipTo(tEnter);

    while (d <= len) {
        // Leaving the grown canvas ends the walk, carrying the same kind of remainder as if every
        // dab had been placed.
        if (d > tLeave) {
            skipTo(len + 1e-3f);
            if (d <= len) d += baseStep;
            break;
        }
        // Scatter moves the dab off the path by up to scatter x scatterHalf on each axis, drawing
        // two randoms per dab; the walk position itself does not move.
        float cx = x0 + (d / len) * dx, cy = y0 + (d / len) * dy;
        if (settings.scatter > 0.0f) {
            const float r1 = state.NextRandom(), r2 = state.NextRandom();
            cx += (2.0f * r1 - 1.0f) * settings.scatter * scatterHalf;
            cy += (2.0f * r2 - 1.0f) * settings.scatter * scatterHalf;
        }
        dab(cx, cy);
        if (settings.spacingJitter > 0.0f) {
            const float r = state.NextRandom();
            // Spacing jitter scales the step by 1 plus or minus spacingJitter, with a floor of
            // half a pixel. Skipped stretches always move by the plain step, so jitter draws
            // happen only for placed dabs.
            d += std::max(((2.0f * r - 1.0f) * settings.spacingJitter + 1.0f) * baseStep, 0.5f);
        } else {
            d += baseStep;
        }
    }
    state.nextDabDistance = d - len;
}

// --- Paint and erase ---

uint32_t DabRenderer::JitterColor(uint32_t colour, const BrushSettings& s, BrushStrokeState& state) {
    // The colour is read with red in its low byte and blue at bits 16-23; the alpha byte passes
    // through untouched.
    const float R = (colour & 0xFF) / 255.0f, G = ((colour >> 8) & 0xFF) / 255.0f,
                B = ((colour >> 16) & 0xFF) / 255.0f;
    const float V = std::max({R, G, B});
    const float K = V - std::min({R, G, B});
    // RGB to HSV: V is the largest channel and K the chroma. A grey colour (K below 0.0001) keeps
    // hue 0.
    float H = 0.0f;
    if (K >= 0.0001f) {
        if (V == R) H = 60.0f * std::fmod((G - B) / K, 6.0f);
        else if (V == G) H = 60.0f * ((B - R) / K + 2.0f);
        else H = 60.0f * ((R - G) / K + 4.0f);
        if (H < 0.0f) H += 360.0f;
    }
    const float S = V > 0.0001f ? K / V : 0.0f;
    // Three randoms are always drawn, even when the result comes out grey, so each dab uses the
    // same number of draws.
    const float r1 = state.NextRandom(), r2 = state.NextRandom(), r3 = state.NextRandom();
    const float S2 = Clamp01(S + (2.0f * r2 - 1.0f) * s.saturationJitter);
    const float V2 = Clamp01(V + (2.0f * r3 - 1.0f) * s.brightnessJitter);
    float r, g, b;
    if (S2 < 0.0001f) {
        r = g = b = V2;
    } else {
        // hueJitter 1 moves the hue by up to 180 degrees either way. Adding 360 and taking fmod
        // twice wraps it into [0, 360).
        float H2 = std::fmod(std::fmod(H + (2.0f * r1 - 1.0f) * s.hueJitter * 180.0f + 360.0f, 360.0f), 360.0f);
        if (H2 < 0.0f) H2 += 360.0f;
        const float C = V2 * S2;
        const float hp = H2 / 60.0f;
        const float X = C * (1.0f - std::fabs(std::fmod(hp, 2.0f) - 1.0f));
        const float m = V2 - C;
        float r0 = 0, g0 = 0, b0 = 0;
        // int(hp) is capped at 5 in case the wrapped hue rounds up to 360, which would give sector
        // 6.
        switch (std::min(int(hp), 5)) {
        case 0: r0 = C, g0 = X; break;
        case 1: r0 = X, g0 = C; break;
        case 2: g0 = C, b0 = X; break;
        case 3: g0 = X, b0 = C; break;
        case 4: r0 = X, b0 = C; break;
        default: r0 = C, b0 = X; break;
        }
        r = r0 + m, g = g0 + m, b = b0 + m;
    }
    // Packed back with red in the low byte, as the colour came in.
    return (colour & 0xFF000000u) | (uint32_t(UnitToByte(b)) << 16) | (uint32_t(UnitToByte(g)) << 8) | UnitToByte(r);
}

// Erasing multiplies each pixel's alpha by 1 - tip x strength and keeps its colour bytes, so tip 1
// at strength 1 clears the alpha outright.
void DabRenderer::StampEraseDab(ICanvasWriteView& view, float x, float y, const float* tip, int n, float strength) {
    DabRect r;
    if (!tip || !ClipDab(view, x, y, n, r)) return;
    uint32_t* d = ReadDestination(view, r);
    const int w = r.Width();
    for (int py = r.y0; py < r.y1; ++py) {
        // Both rows start at the clipped left edge: a pointer formed before its buffer is undefined.
        const float* trow = tip + size_t(py - r.top) * n + size_t(r.x0 - r.left);
        uint32_t* drow = d + size_t(py - r.y0) * w;
        for (int i = 0; i < w; ++i) {
            const float t = trow[i];
            if (t <= 0.0f) continue;
            const uint32_t p = drow[i];
            const float a = Clamp01(Channel(p, 24) * (1.0f - t * strength));
            drow[i] = (p & 0x00FFFFFFu) | (uint32_t(UnitToByte(a)) << 24);
        }
    }
    WriteDestination(view, r);
}

void DabRenderer::StampPaintDab(ICanvasWriteView& view, float x, float y, uint32_t colour, const float* tip, int n,
                                float alpha, bool erase) {
    if (erase) {
        StampEraseDab(view, x, y, tip, n, alpha);
        return;
    }
    DabRect r;
    if (!tip || !ClipDab(view, x, y, n, r)) return;
    // The colour's alpha byte scales the dab alpha. The channels are read with red in the low
    // byte.
    const float a = Clamp01(((colour >> 24) & 0xFF) / 255.0f * alpha);
    const float sr = (colour & 0xFF) / 255.0f, sg = ((colour >> 8) & 0xFF) / 255.0f,
                sb = ((colour >> 16) & 0xFF) / 255.0f;
    uint32_t* d = ReadDestination(view, r);
    const int w = r.Width();
    for (int py = r.y0; py < r.y1; ++py) {
        // Both rows start at the clipped left edge: a pointer formed before its buffer is undefined.
        const float* trow = tip + size_t(py - r.top) * n + size_t(r.x0 - r.left);
        uint32_t* drow = d + size_t(py - r.y0) * w;
        int i = 0;
        if (vectorDabs_) {
            for (; i + 4 <= w; i += 4) {
                V4 t;
                // memcpy loads four tip floats without needing them to be aligned.
                std::memcpy(&t, trow + i, sizeof t);
                // Lanes with t <= 0 are left alone, as the one-pixel form skips them.
                CompositeWords4(drow + i, Splat(sr), Splat(sg), Splat(sb), Splat(a), t > Splat(0.0f) ? t : Splat(0.0f));
            }
        }
        for (; i < w; ++i) {
            const float t = trow[i];
            // The tail past the last group of four, and every pixel when vectorDabs_ is off, goes
            // through the one-pixel form, which gives the same bytes.
            if (t > 0.0f) CompositeWord(drow[i], sr, sg, sb, a, t);
        }
    }
    WriteDestination(view, r);
}

void DabRenderer::PaintSegment(ICanvasWriteView& view, float x0, float y0, float x1, float y1, uint32_t colour,
                               BrushStrokeState& state, const BrushSettings& s) {
    // tip_ is built once at the nominal size. Jittered dabs below build their own tip in dabTip_
    // and leave tip_ unchanged.
    BuildTip(s);
    const int n = keySize_;
    // The step is size x spacing factor, at least half a pixel. a0 is the base alpha shared by
    // every dab of the piece.
    const float base = std::max(s.size * SpacingFactor(s), 0.5f);
    const float a0 = Clamp01(s.flow * s.opacity);
    const bool colourJitter = s.hueJitter > 0.0f || s.saturationJitter > 0.0f || s.brightnessJitter > 0.0f;
    const bool shapeJitter = s.sizeJitter > 0.0f || s.angleJitter > 0.0f || s.angleStep > 0.0f;
    // scatterHalf is half the size, and the reach passed is the tip side n, which WalkSegment uses
    // to skip parts of the piece off the canvas.
    WalkSegment(x0, y0, x1, y1, state, s, base, s.size * 0.5f, float(n), view.Width(), view.Height(),
                [&](float cx, float cy) {
                    const uint32_t c = colourJitter ? JitterColor(colour, s, state) : colour;
                    float alpha = a0;
                    if (s.opacityJitter > 0.0f) {
                        const float r = state.NextRandom();
                        // Opacity jitter lowers the alpha by up to opacityJitter times a0, clamped
                        // to [0, 1].
                        alpha = std::max(std::min(1.0f - r * s.opacityJitter, 1.0f), 0.0f) * a0;
                    }
                    const float* tip = tip_.data();
                    int m = n;
                    if (shapeJitter) {
                        float size = s.size, angle = s.angle;
                        if (s.sizeJitter > 0.0f) {
                            const float r = state.NextRandom();
                            // Size jitter scales the size by 1 - r x sizeJitter, with a floor of
                            // one pixel.
                            size = std::max((1.0f - r * s.sizeJitter) * s.size, 1.0f);
                        }
                        if (s.angleJitter > 0.0f) {
                            const float r = state.NextRandom();
                            angle += (2.0f * r - 1.0f) * s.angleJitter * 180.0f;
                        }
                        // angleAccumulator adds the turn built up by the stroke's earlier dabs.
                        if (s.angleStep > 0.0f) angle += state.angleAccumulator;
                        m = TipSizeFor(size);
                        switch (s.tipKind) {
                        case kBrushTipBitmap:
                            // An image tip is resampled from tip_ to side m and turned by the dab
                            // angle. The procedural kinds are regenerated at the new size and
                            // angle instead.
                            RotateScaleTip(tip_, n, dabTip_, m, angle);
                            break;
                        case kBrushTipTextured:
                            dabTip_.assign(size_t(m) * m, 0.0f);
                            GenerateHardRoundTip(dabTip_, m, size, s.hardness, s.scaleX, s.scaleY, angle);
                            if (!grain_.empty()) {
                                // The grain is turned with the same angle and side, then
                                // multiplied in as BuildTip does for the unjittered tip.
                                RotateScaleTip(grain_, n, dabGrain_, m, angle);
                                for (size_t i = 0; i < dabTip_.size(); ++i) dabTip_[i] *= dabGrain_[i];
                            }
                            break;
                        default:
                            dabTip_.assign(size_t(m) * m, 0.0f);
                            GenerateRoundTip(dabTip_, m, size, s.hardness, s.scaleX, s.scaleY, angle,
                                             s.tipKind == kBrushTipSquare);
                            break;
                        }
                        tip = dabTip_.data();
                    }
                    StampPaintDab(view, cx, cy, c, tip, m, alpha, s.erase);
                    if (s.angleStep > 0.0f) {
                        // Each dab adds angleStep x 360 degrees, and the loops keep the
                        // accumulator in [-360, 360).
                        state.angleAccumulator += s.angleStep * 360.0f;
                        while (state.angleAccumulator >= 360.0f) state.angleAccumulator -= 360.0f;
                        while (state.angleAccumulator < -360.0f) state.angleAccumulator += 360.0f;
                    }
                });
}

// --- Mixer ---

namespace {
// The reservoir pixel p takes up the canvas pixel q by u; returns the new
// reservoir alpha and writes its straight channels.
inline float PickUp(uint32_t p, uint32_t q, float u, float& r, float& g, float& b) {
    // Moves the reservoir toward the canvas in premultiplied form, then divides by the new alpha.
    // Picking up a transparent pixel at u = 0.5 into opaque red halves the alpha to 0.5 and keeps
    // red at 1, so transparency thins the paint without darkening it.
    const float pa = Channel(p, 24), qa = Channel(q, 24);
    const float va = pa + (qa - pa) * u;
    if (va > 0.001f) {
        const float inv = 1.0f / va;
        r = (Channel(p, 16) * pa + (Channel(q, 16) * qa - Channel(p, 16) * pa) * u) * inv;
        g = (Channel(p, 8) * pa + (Channel(q, 8) * qa - Channel(p, 8) * pa) * u) * inv;
        b = (Channel(p, 0) * pa + (Channel(q, 0) * qa - Channel(p, 0) * pa) * u) * inv;
    } else {
        // Almost transparent results drop their colour to 0.
        r = g = b = 0.0f;
    }
    return va;
}
}  // namespace

void DabRenderer::BeginMixer(ICanvasWriteView& view, float x, float y, uint32_t colour, BrushStrokeState& state,
                             PixelReservoir& res, const BrushSettings& s, const WetPaintParams& wet) {
    // The reservoir is n x n at the tip side. A size change reallocates it as transparent and
    // marks it unloaded, which forces both fills below.
    const int n = TipSizeFor(s.size);
    if (res.size != n || res.pixels.size() != size_t(n) * n) {
        res.pixels.assign(size_t(n) * n, 0u);
        res.size = n;
        res.loaded = false;
    }
    const bool wasLoaded = res.loaded;
    if (wet.cleanAfterStroke || !wasLoaded) {
        uint32_t fill = 0;
        // A fresh or cleaned reservoir holds the brush colour at load x its alpha, moved from
        // red-low order into 0xAARRGGBB. Smear-only leaves it transparent.
        if (!wet.smearOnly) {
            const uint32_t alpha = uint32_t(std::lround(Clamp01(wet.load) * float((colour >> 24) & 0xFF)));
            fill = (alpha << 24) | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
        }
        std::fill(res.pixels.begin(), res.pixels.end(), fill);
    }
    if (wet.loadAfterStroke || !wasLoaded) {
        DabRect r;
        if (ClipDab(view, x, y, n, r)) {
            // The first dab picks up at the rate wet x mix. Pixels outside the view are not picked
            // up.
            const float k = Clamp01(wet.wet) * Clamp01(wet.mix);
            const uint32_t* d = ReadDestination(view, r);
            const int w = r.Width();
            for (int py = r.y0; py < r.y1; ++py)
                for (int px = r.x0; px < r.x1; ++px) {
                    uint32_t& p = res.pixels[size_t(py - r.top) * n + (px - r.left)];
                    float cr, cg, cb;
                    const float va = PickUp(p, d[size_t(py - r.y0) * w + (px - r.x0)], k, cr, cg, cb);
                    p = va > 0.001f ? PackArgb(cr, cg, cb, va) : 0u;
                }
        }
    }
    res.loaded = true;
    state.nextDabDistance = 0.0f;
    StampMixerDab(view, x, y, res, s, wet);
    // The start dab is already stamped, so the next piece's first dab comes one spacing later.
    // Size 20 with a factor of 0.5 gives 10 pixels.
    state.nextDabDistance = std::max(float(n) * SpacingFactor(s), 0.5f);
}

void DabRenderer::StampMixerDab(ICanvasWriteView& view, float x, float y, PixelReservoir& res,
                                const BrushSettings& settings, const WetPaintParams& wet) {
    const int c = res.size;
    // A reservoir that was never begun, or whose pixel count does not match its size, stamps
    // nothing.
    if (c < 1 || res.pixels.size() != size_t(c) * c) return;
    // The settings are copied to set the size to c, so BuildTip keys the tip to the reservoir
    // side. A size change within a stroke does not reach the dab until BeginMixer resizes the
    // reservoir.
    BrushSettings s = settings;
    s.size = float(c);
    BuildTip(s);
    DabRect r;
    if (!ClipDab(view, x, y, c, r)) return;
    const float k = Clamp01(wet.wet) * Clamp01(wet.mix);
    const float fl = Clamp01(settings.flow);
    uint32_t* d = ReadDestination(view, r);
    // For each covered pixel, the reservoir first picks up the canvas by t x wet x mix. It then
    // lays its new colour down, with its own alpha as coverage and t x flow as alpha. The deposit
    // therefore uses the colour just mixed.
    ForEachCoveredPixel(tip_, c, r.left, r.top, r.x0, r.y0, r.x1, r.y1, d, [&](size_t ti, uint32_t& canvas, float t) {
        float cr, cg, cb;
        const float va = PickUp(res.pixels[ti], canvas, t * k, cr, cg, cb);
        res.pixels[ti] = va > 0.001f ? PackArgb(cr, cg, cb, va) : 0u;
        CompositeWord(canvas, cr, cg, cb, va, t * fl);
    });
    WriteDestination(view, r);
}

void DabRenderer::MixerSegment(ICanvasWriteView& view, float x0, float y0, float x1, float y1,
                               BrushStrokeState& state, PixelReservoir& res, const BrushSettings& s,
                               const WetPaintParams& wet) {
    const int n = res.size;
    if (n < 1) return;
    // Spacing follows the reservoir side n, not the size setting.
    const float base = std::max(float(n) * SpacingFactor(s), 0.5f);
    WalkSegment(x0, y0, x1, y1, state, s, base, float(n) * 0.5f, float(n), view.Width(), view.Height(),
                [&](float cx, float cy) { StampMixerDab(view, cx, cy, res, s, wet); });
}

// --- Smudge ---

void DabRenderer::BeginSmudge(ICanvasWriteView& view, float x, float y, BrushStrokeState& state,
                              PixelReservoir& patch, const BrushSettings& s) {
    const int n = TipSizeFor(s.size);
    // A size change marks the patch unloaded; either way the patch is refilled below.
    if (patch.size != n || patch.pixels.size() != size_t(n) * n) {
        patch.size = n;
        patch.loaded = false;
    }
    // The patch is cleared and then filled with the canvas under the start point; parts outside
    // the view stay transparent.
    patch.pixels.assign(size_t(n) * n, 0u);
    DabRect r;
    if (ClipDab(view, x, y, n, r)) {
        const uint32_t* d = ReadDestination(view, r);
        const int w = r.Width();
        for (int py = r.y0; py < r.y1; ++py)
            std::memcpy(&patch.pixels[size_t(py - r.top) * n + (r.x0 - r.left)], d + size_t(py - r.y0) * w,
                        size_t(w) * 4);
    }
    patch.loaded = true;
    // No dab is stamped here. With the distance at 0, the first piece's first dab lands on the
    // start point.
    state.nextDabDistance = 0.0f;
}

namespace {

// Smudge weights are fixed-point shares of 1 << kSmudgeShift; the pair
// (one - w, w) of a pixel sits in one word so a multiply-add of 16-bit lanes
// mixes a (canvas, patch) channel pair in one step.
constexpr int kSmudgeShift = 14;
// With a shift of 14, a full weight is 16384, which still fits a signed 16-bit lane as
// _mm_madd_epi16 needs. A weight x 255, summed over the pair, stays well inside 32 bits.
constexpr uint32_t kSmudgeOne = 1u << kSmudgeShift;
// Dabs of fewer pixels than this stay on the calling thread.
constexpr int64_t kSmudgeThreadPixels = 16384;

inline uint32_t SmudgeWeightPair(float w) {
    // For example, w = 0.25 gives q = 4096 and the pair 12288 | 4096 << 16. The low half weighs
    // the canvas and the high half the patch.
    const uint32_t q = uint32_t(std::lround(Clamp01(w) * float(kSmudgeOne)));
    return (kSmudgeOne - q) | (q << 16);
}

// Each channel of canvas word v and patch word p mixed as
// v + (p - v) w = (v (one - w) + p w) / one, rounded half up.
inline uint32_t SmudgeMix(uint32_t v, uint32_t p, uint32_t pair) {
    const uint32_t keep = pair & 0xFFFF, take = pair >> 16;
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8)
        out |= ((((v >> k) & 0xFF) * keep + ((p >> k) & 0xFF) * take + kSmudgeOne / 2) >> kSmudgeShift) << k;
    return out;
}

// Both outputs are computed from the old canvas and patch words, so neither update sees the other.
void SmudgeRowScalar(uint32_t* canvas, uint32_t* patch, const uint32_t* wc, const uint32_t* wp, int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t v = canvas[i], p = patch[i];
        canvas[i] = SmudgeMix(v, p, wc[i]);
        patch[i] = SmudgeMix(v, p, wp[i]);
    }
}

// Four pixels a step: the bytes widen to (canvas, patch) pairs of 16-bit
// lanes, one pixel's four pairs to a register (q0..q3), each multiplied and
// added with its pixel's weight pair from w.
inline __m128i SmudgeMix4(__m128i q0, __m128i q1, __m128i q2, __m128i q3, __m128i w) {
    const __m128i half = _mm_set1_epi32(int(kSmudgeOne / 2));
    // Each shuffle broadcasts one pixel's weight pair to its four channel pairs. madd then gives
    // canvas x keep + patch x take per channel, rounded and shifted as in SmudgeMix.
    const __m128i r0 = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(q0, _mm_shuffle_epi32(w, 0x00)), half), kSmudgeShift);
    const __m128i r1 = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(q1, _mm_shuffle_epi32(w, 0x55)), half), kSmudgeShift);
    const __m128i r2 = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(q2, _mm_shuffle_epi32(w, 0xAA)), half), kSmudgeShift);
    const __m128i r3 = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(q3, _mm_shuffle_epi32(w, 0xFF)), half), kSmudgeShift);
    // packs and then packus narrow the 32-bit results to bytes. The values stay within 0..255, so
    // neither step saturates.
    return _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
}

void SmudgeRowSse2(uint32_t* canvas, uint32_t* patch, const uint32_t* wc, const uint32_t* wp, int count) {
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    // Groups of four go through SSE2, and the rest finish in the scalar loop.
    for (; i + 4 <= count; i += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(canvas + i));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(patch + i));
        const __m128i cl = _mm_unpacklo_epi8(c, zero), ch = _mm_unpackhi_epi8(c, zero);
        const __m128i pl = _mm_unpacklo_epi8(p, zero), ph = _mm_unpackhi_epi8(p, zero);
        const __m128i q0 = _mm_unpacklo_epi16(cl, pl), q1 = _mm_unpackhi_epi16(cl, pl);
        const __m128i q2 = _mm_unpacklo_epi16(ch, ph), q3 = _mm_unpackhi_epi16(ch, ph);
        const __m128i wcv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wc + i));
        const __m128i wpv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wp + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(canvas + i), SmudgeMix4(q0, q1, q2, q3, wcv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(patch + i), SmudgeMix4(q0, q1, q2, q3, wpv));
    }
    SmudgeRowScalar(canvas + i, patch + i, wc + i, wp + i, count - i);
}

// The same eight pixels a step; each 128-bit half works as one SSE2 step
// (pixels 0-3 and 4-7), so the in-lane unpacks and shuffles pair up as there.
__attribute__((target("avx2"))) inline __m256i SmudgeMix8(__m256i q0, __m256i q1, __m256i q2, __m256i q3,
                                                          __m256i w) {
    const __m256i half = _mm256_set1_epi32(int(kSmudgeOne / 2));
    const __m256i r0 =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(q0, _mm256_shuffle_epi32(w, 0x00)), half), kSmudgeShift);
    const __m256i r1 =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(q1, _mm256_shuffle_epi32(w, 0x55)), half), kSmudgeShift);
    const __m256i r2 =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(q2, _mm256_shuffle_epi32(w, 0xAA)), half), kSmudgeShift);
    const __m256i r3 =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(q3, _mm256_shuffle_epi32(w, 0xFF)), half), kSmudgeShift);
    return _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3));
}

// Only SmudgeRows calls this, and only when ActiveCpuLevel reports AVX2. The target attribute lets
// these intrinsics compile without the rest of the file needing AVX2.
__attribute__((target("avx2"))) void SmudgeRowAvx2(uint32_t* canvas, uint32_t* patch, const uint32_t* wc,
                                                   const uint32_t* wp, int count) {
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    // Groups of eight go through AVX2. The remainder falls to the SSE2 row, and from there to the
    // scalar one.
    for (; i + 8 <= count; i += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(canvas + i));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(patch + i));
        const __m256i cl = _mm256_unpacklo_epi8(c, zero), ch = _mm256_unpackhi_epi8(c, zero);
        const __m256i pl = _mm256_unpacklo_epi8(p, zero), ph = _mm256_unpackhi_epi8(p, zero);
        const __m256i q0 = _mm256_unpacklo_epi16(cl, pl), q1 = _mm256_unpackhi_epi16(cl, pl);
        const __m256i q2 = _mm256_unpacklo_epi16(ch, ph), q3 = _mm256_unpackhi_epi16(ch, ph);
        const __m256i wcv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wc + i));
        const __m256i wpv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wp + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(canvas + i), SmudgeMix8(q0, q1, q2, q3, wcv));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(patch + i), SmudgeMix8(q0, q1, q2, q3, wpv));
    }
    SmudgeRowSse2(canvas + i, patch + i, wc + i, wp + i, count - i);
}

// Calls rowRun(first, end) over [0, rows) in runs of kRun rows, on the
// crew when the dab has enough pixels.
constexpr int kSmudgeRun = 4;
template <typename F>
void ForRowRuns(int rows, int64_t pixels, F&& rowRun) {
    // runs is rounded up, so 10 rows give 3 runs, and the last run's end of 12 passes rows;
    // callers clamp it. Small dabs run in order on this thread. Larger ones go to RunOnRowCrew
    // with WorkThreads() threads, with rowRun passed through the context pointer.
    const int runs = (rows + kSmudgeRun - 1) / kSmudgeRun;
    auto call = [](void* context, int i) { (*static_cast<F*>(context))(i * kSmudgeRun, (i + 1) * kSmudgeRun); };
    if (pixels < kSmudgeThreadPixels) {
        for (int i = 0; i < runs; ++i) call(&rowRun, i);
        return;
    }
    RunOnRowCrew(runs, WorkThreads(), call, &rowRun);
}

}  // namespace

void DabRenderer::PrepareSmudgeWeights(int n, float st) {
    const size_t count = size_t(n) * n;
    // The weights depend only on the tip, the strength and the size. The generation bumped by
    // BuildTip shows when the tip changed, so a dab with the same settings reuses them.
    if (smudgeKeyGeneration_ == tipGeneration_ && smudgeKeyStrength_ == st && smudgeKeySize_ == n &&
        smudgeCanvasWeights_.size() == count && tip_.size() == count)
        return;
    smudgeCanvasWeights_.resize(count);
    smudgePatchWeights_.resize(count);
    smudgeSpans_.assign(size_t(n) * 2, 0);
    constexpr uint32_t kUnchanged = kSmudgeOne;  // canvas keeps itself, patch keeps itself
    // patchKeeps has keep 0 and take one, so SmudgeMix returns the patch word unchanged.
    const uint32_t patchKeeps = kSmudgeOne << 16;
    // Rows are filled in parallel only for large tips (four times the threading threshold); each
    // row writes only its own entries.
    ParallelFor(0, n, Split::Static(count >= size_t(kSmudgeThreadPixels) * 4), [&](int y) {
        int first = n, end = 0;
        for (int x = 0; x < n; ++x) {
            const size_t i = size_t(y) * n + x;
            const float t = tip_[i];
            uint32_t wc = kUnchanged, wp = patchKeeps;
            if (t > 0.001f) {
                // The canvas moves toward the patch by t x strength, and the patch moves toward
                // the canvas by (1 - strength) x t. With strength 0.5 at t = 1, both become the
                // midpoint.
                wc = SmudgeWeightPair(t * st);
                wp = SmudgeWeightPair(1.0f - (1.0f - st) * t);
            }
            smudgeCanvasWeights_[i] = wc;
            smudgePatchWeights_[i] = wp;
            // The span [first, end) covers every column in the row that either weight changes. A
            // row with none keeps first = n and end = 0, an empty span that SmudgeRows skips.
            if (wc != kUnchanged || wp != patchKeeps) {
                first = std::min(first, x);
                end = x + 1;
            }
        }
        smudgeSpans_[size_t(y) * 2] = first;
        smudgeSpans_[size_t(y) * 2 + 1] = end;
    });
    smudgeKeyGeneration_ = tipGeneration_;
    smudgeKeyStrength_ = st;
    smudgeKeySize_ = n;
}

void DabRenderer::SmudgeRows(ICanvasWriteView& view, const DabRect& r, PixelReservoir& patch, bool concurrent) {
    const int n = patch.size, w = r.Width(), rows = r.Height();
    // The row mixer is chosen once per dab, with SSE2 as the fallback.
    auto row = ActiveCpuLevel() >= CpuLevel::Avx2 ? SmudgeRowAvx2 : SmudgeRowSse2;
    const uint32_t* wc = smudgeCanvasWeights_.data();
    const uint32_t* wp = smudgePatchWeights_.data();
    const int32_t* spans = smudgeSpans_.data();
    uint32_t* carried = patch.pixels.data();
    // The columns of dab row j the tip changes, clipped to the view: [a, b)
    // counted from the dab square's left edge.
    auto span = [&](int j, int& a, int& b) {
        const int ty = r.y0 - r.top + j;
        // The span is clipped to the view's columns: a = max(clip offset, first) and b = min(clip
        // end, end).
        a = std::max(r.x0 - r.left, spans[size_t(ty) * 2]);
        b = std::min(r.x1 - r.left, spans[size_t(ty) * 2 + 1]);
        return a < b;
    };
    if (!concurrent) {
        // One read and one write of the whole square; the rows between are
        // mixed on the threads.
        uint32_t* d = ReadDestination(view, r);
        ForRowRuns(rows, int64_t(w) * rows, [&](int first, int end) {
            for (int j = first; j < std::min(end, rows); ++j) {
                int a, b;
                if (!span(j, a, b)) continue;
                const size_t t0 = size_t(r.y0 - r.top + j) * n + size_t(a);
                // Column a of the dab sits at offset left + a - x0 in the clipped buffer. The
                // patch and weights are indexed from the dab corner.
                row(d + size_t(j) * w + size_t(r.left + a - r.x0), carried + t0, wc + t0, wp + t0, b - a);
            }
        });
        WriteDestination(view, r);
        return;
    }
    // Every pixel of a dab reads and writes only its own canvas and patch
    // words, so rows are independent: each thread reads, mixes and writes
    // back the changed run of its own rows (a pixel outside the run keeps
    // its bytes either way), with no copy of the whole square made on one
    // thread.
    // Where the view keeps the row's pixels in its own memory they are mixed
    // in place, run by run.
    ForRowRuns(rows, int64_t(w) * rows, [&](int first, int end) {
        // A per-thread scratch row reused across dabs, so the fallback allocates only when a
        // longer row first appears.
        thread_local std::vector<uint32_t> line;
        for (int j = first; j < std::min(end, rows); ++j) {
            int a, b;
            if (!span(j, a, b)) continue;
            const size_t t = size_t(r.y0 - r.top + j) * n;
            const int y = r.y0 + j;
            int x = r.left + a;
            const int x1 = r.left + b;
            while (x < x1) {
                int count = x1 - x;
                const size_t t0 = t + size_t(x - r.left);
                // A direct pointer into the view's memory is mixed in place, and the walk moves on
                // by the count it covers. Otherwise the rest of the row is read, mixed and written
                // back as one line.
                if (uint32_t* run = view.PixelRun(x, y, count); run && count > 0) {
                    row(run, carried + t0, wc + t0, wp + t0, count);
                    x += count;
                    continue;
                }
                // count is set again to the rest of the row before the read-back fallback.
                count = x1 - x;
                if (line.size() < size_t(count)) line.resize(size_t(count));
                view.ReadRect(x, y, count, 1, line.data());
                row(line.data(), carried + t0, wc + t0, wp + t0, count);
                view.WriteRect(x, y, count, 1, line.data());
                break;
            }
        }
    });
}

void DabRenderer::StampSmudgeDab(ICanvasWriteView& view, float x, float y, PixelReservoir& patch,
                                 const BrushSettings& settings, float strength) {
    const int c = patch.size;
    if (c < 1 || patch.pixels.size() != size_t(c) * c) return;
    // The tip at the patch's size; the settings are copied (tip images and
    // all) only when their size is not that already.
    if (settings.size == float(c)) {
        BuildTip(settings);
    } else {
        BrushSettings s = settings;
        s.size = float(c);
        BuildTip(s);
    }
    DabRect r;
    if (!ClipDab(view, x, y, c, r)) return;
    // The strength is clamped to [0, 1] for both paths.
    const float st = Clamp01(strength);
    if (vectorDabs_) {
        PrepareSmudgeWeights(c, st);
        // PrepareConcurrentRows tells whether rows may be written from several threads. SmudgeRows
        // then chooses between row-by-row access and one read and one write of the whole square.
        SmudgeRows(view, r, patch, view.PrepareConcurrentRows(r.x0, r.y0, r.Width(), r.Height()));
        return;
    }
    uint32_t* d = ReadDestination(view, r);
    // The float path mixes like the fixed-point one: the canvas moves toward the patch by t x st,
    // and the patch toward the canvas by (1 - st) x t, every channel including alpha.
    ForEachCoveredPixel(tip_, c, r.left, r.top, r.x0, r.y0, r.x1, r.y1, d, [&](size_t ti, uint32_t& canvas, float t) {
        const uint32_t v = canvas, p = patch.pixels[ti];
        float cv[4], pv[4];
        for (int k = 0; k < 4; ++k) {
            const float vk = Channel(v, 8 * k), pk = Channel(p, 8 * k);
            cv[k] = Clamp01(vk + (pk - vk) * t * st);
            pv[k] = Clamp01(vk + (pk - vk) * (1.0f - (1.0f - st) * t));
        }
        canvas = (uint32_t(UnitToByte(cv[3])) << 24) | (uint32_t(UnitToByte(cv[2])) << 16) |
                 (uint32_t(UnitToByte(cv[1])) << 8) | UnitToByte(cv[0]);
        // Repacked in the same channel order: pv[2] is red and pv[0] is blue.
        patch.pixels[ti] = PackArgb(pv[2], pv[1], pv[0], pv[3]);
    });
    WriteDestination(view, r);
}

void DabRenderer::SmudgeSegment(ICanvasWriteView& view, float x0, float y0, float x1, float y1,
                                BrushStrokeState& state, PixelReservoir& patch, const BrushSettings& s,
                                float strength) {
    const int n = patch.size;
    if (n < 1) return;
    // One dab per pixel whatever the spacing: the smudge must carry colour
    // continuously or it leaves a trail of separate imprints.
    WalkSegment(x0, y0, x1, y1, state, s, 1.0f, float(n) * 0.5f, float(n), view.Width(), view.Height(),
                [&](float cx, float cy) { StampSmudgeDab(view, cx, cy, patch, s, strength); });
}

// --- Clone and host dabs ---

const std::vector<uint8_t>& DabRenderer::ReadSourcePatch(ICanvasWriteView& source, float x, float y, int n) {
    // A size below 1 is raised to 1, so the patch is never empty.
    n = std::max(n, 1);
    // The patch holds n x n 0xAARRGGBB words stored as bytes, laid out like the dab square. Source
    // pixels outside the source view stay 0. The returned reference stays valid until the next
    // call.
    sourcePatch_.assign(size_t(n) * n * 4, 0);
    DabRect r;
    if (ClipDab(source, x, y, n, r)) {
        const size_t count = size_t(r.Width()) * r.Height();
        if (sourceScratch_.size() < count) sourceScratch_.resize(count);
        std::fill_n(sourceScratch_.data(), count, 0u);
        // sourceScratch_ is kept apart from destination_, so reading the source does not disturb a
        // destination read already made, as in StampHostDab.
        source.ReadRect(r.x0, r.y0, r.Width(), r.Height(), sourceScratch_.data());
        for (int py = r.y0; py < r.y1; ++py)
            std::memcpy(&sourcePatch_[(size_t(py - r.top) * n + (r.x0 - r.left)) * 4],
                        sourceScratch_.data() + size_t(py - r.y0) * r.Width(), size_t(r.Width()) * 4);
    }
    return sourcePatch_;
}

void DabRenderer::StampCloneDab(ICanvasWriteView& view, float x, float y, float sourceX, float sourceY,
                                const BrushSettings& s, ICanvasWriteView* sourceView) {
    BuildTip(s);
    const int n = keySize_;
    DabRect r;
    if (!ClipDab(view, x, y, n, r)) return;
    // Without a separate source view, the dab samples the destination view itself. The patch is
    // read before the destination is written, so it holds the source as it stood before this dab.
    ReadSourcePatch(sourceView ? *sourceView : view, sourceX, sourceY, n);
    const float a = Clamp01(s.flow * s.opacity);
    uint32_t* d = ReadDestination(view, r);
    const uint32_t* patch = reinterpret_cast<const uint32_t*>(sourcePatch_.data());
    const int w = r.Width();
    for (int py = r.y0; py < r.y1; ++py) {
        int px = r.x0;
        // Indices, not pointers, carry the row's offsets: trow alone may wrap
        // below zero, and a pointer formed before its buffer is undefined.
        const size_t trow = size_t(py - r.top) * n - r.left;
        uint32_t* drow = d + size_t(py - r.y0) * w;  // column px at drow[px - r.x0]
        if (vectorDabs_) {
            for (; px + 4 <= r.x1; px += 4) {
                V4 t;
                std::memcpy(&t, &tip_[trow + px], sizeof t);
                const uint32_t* sp = patch + (trow + px);
                const V4 k = Splat(1.0f / 255.0f);
                // The source alpha acts as coverage, and tip x flow x opacity as alpha. The tail
                // and the non-vector path use the one-pixel form with the same values.
                CompositeWords4(drow + (px - r.x0), Channel4(sp, 16) * k, Channel4(sp, 8) * k, Channel4(sp, 0) * k,
                                Channel4(sp, 24) * k, (t > Splat(0.0f) ? t : Splat(0.0f)) * Splat(a));
            }
        }
        for (; px < r.x1; ++px) {
            const float t = tip_[trow + px];
            if (t <= 0.0f) continue;
            const uint32_t sp = patch[trow + px];
            CompositeWord(drow[px - r.x0], Channel(sp, 16), Channel(sp, 8), Channel(sp, 0), Channel(sp, 24), t * a);
        }
    }
    WriteDestination(view, r);
}

void DabRenderer::CloneSegment(ICanvasWriteView& view, float x0, float y0, float x1, float y1, float offsetX,
                               float offsetY, BrushStrokeState& state, const BrushSettings& s,
                               ICanvasWriteView* sourceView, bool freeze, float fixedX, float fixedY) {
    BuildTip(s);
    const float base = std::max(s.size * SpacingFactor(s), 0.5f);
    WalkSegment(x0, y0, x1, y1, state, s, base, s.size * 0.5f, float(keySize_), view.Width(), view.Height(),
                [&](float cx, float cy) {
                    // A frozen clone samples the fixed point at every dab. Otherwise the source
                    // follows the dab at a constant offset.
                    const float sx = freeze ? fixedX : cx - offsetX, sy = freeze ? fixedY : cy - offsetY;
                    StampCloneDab(view, cx, cy, sx, sy, s, sourceView);
                });
}

void DabRenderer::StampHostDab(ICanvasWriteView& view, float x, float y, float sourceX, float sourceY,
                               const BrushSettings& s, const HostDabCallback& callback, bool needsSource,
                               ICanvasWriteView* sourceView, uint32_t colour) {
    // With no callback, nothing is read or written.
    if (!callback) return;
    BuildTip(s);
    const int n = keySize_;
    DabRect r;
    if (!ClipDab(view, x, y, n, r)) return;
    uint32_t* d = ReadDestination(view, r);
    const int w = r.Width(), h = r.Height();
    // The mask is the tip over the clipped rectangle, as bytes with row stride w, matching the
    // destination.
    if (maskScratch_.size() < size_t(w) * h) maskScratch_.resize(size_t(w) * h);
    for (int py = r.y0; py < r.y1; ++py)
        for (int px = r.x0; px < r.x1; ++px)
            maskScratch_[size_t(py - r.y0) * w + (px - r.x0)] = UnitToByte(tip_[size_t(py - r.top) * n + (px - r.left)]);
    HostDabRequest request;
    if (needsSource) {
        ReadSourcePatch(sourceView ? *sourceView : view, sourceX, sourceY, n);
        request.source = sourcePatch_.data();
        // The source patch is the whole n x n square with stride n. sourceOffsetX and
        // sourceOffsetY give where the clipped rectangle starts inside it.
        request.sourceStride = n;
    }
    request.destination = reinterpret_cast<uint8_t*>(d);
    request.width = w;
    request.height = h;
    request.originX = r.x0;
    request.originY = r.y0;
    request.mask = maskScratch_.data();
    request.radius = s.size * 0.5f;
    request.strength = Clamp01(s.flow * s.opacity);
    request.unit = 1.0f;
    request.colour = colour;
    request.sourceOffsetX = r.x0 - r.left;
    request.sourceOffsetY = r.y0 - r.top;
    // The callback works on the destination copy in place. Its result reaches the view only
    // through the WriteDestination that follows.
    callback(request);
    WriteDestination(view, r);
}

void DabRenderer::HostSegment(ICanvasWriteView& view, float x0, float y0, float x1, float y1, float offsetX,
                              float offsetY, BrushStrokeState& state, const BrushSettings& s,
                              ICanvasWriteView* sourceView, bool freeze, float fixedX, float fixedY,
                              const HostDabCallback& callback, bool needsSource, uint32_t colour) {
    BuildTip(s);
    const float base = std::max(s.size * SpacingFactor(s), 0.5f);
    WalkSegment(x0, y0, x1, y1, state, s, base, s.size * 0.5f, float(keySize_), view.Width(), view.Height(),
                [&](float cx, float cy) {
                    // Without a source, the source position is simply the dab centre.
                    float sx = cx, sy = cy;
                    if (needsSource) {
                        sx = freeze ? fixedX : cx - offsetX;
                        sy = freeze ? fixedY : cy - offsetY;
                    }
                    StampHostDab(view, cx, cy, sx, sy, s, callback, needsSource, sourceView, colour);
                });
}
