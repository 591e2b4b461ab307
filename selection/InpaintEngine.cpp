// Pyramid, nearest-neighbour fields and voting of the smart fill.
// Images are 8-bit B, G, R; distances are integers 0..65535; vote sums are
// doubles, turned into bytes by adding 0.5, clamping and truncating.
#include "selection/InpaintEngine.h"

#include "platform/PixelRounding.h"
#include "platform/WorkParallel.h"
#include "selection/InpaintFeatureSsd.h"



#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// The largest distance any patch comparison can report; it also marks an entry with no usable
// match yet and is what an early-stopped comparison returns, so a candidate at this value never
// replaces one.
constexpr int32_t kNoMatch = 65535;
// Squared differences of 9 byte values can reach 9 * 255^2: one pixel pair's full cost.
constexpr int64_t kPairUnit = 9 * 255 * 255;

// Whether a step is worth waking threads for. `work` is the pixel count times a
// rough cost per pixel (1 for a copy or a few arithmetic operations); waking
// the team costs about as much as 2^18 such units, and more when the machine is
// busy, since every fork waits for its slowest thread.
bool WorthThreads(const InpaintContext& ctx, int64_t work) { return ctx.Parallel() && work >= (int64_t(1) << 18); }

// Rough costs per pixel of the steps, in the units above.
constexpr int64_t kCostDownsample = 16;  // 36 taps
constexpr int64_t kCostDistance = 64;    // 81 pixel pairs, usually stopped early
constexpr int64_t kCostVote = 64;        // up to 81 (or 324) additions per entry
constexpr int64_t kCostSearch = 16;      // only entries near the hole are searched

// Null-safe: a field whose level pointer is unset counts as having no pixels, so Reset sizes it to
// 0 x 0.
bool HasPixels(const InpaintLevel* level) { return level && !level->Empty(); }

// Runs body(y) for y in [0, rows), on several threads when `work` makes it
// worthwhile; once the fill is cancelled the remaining rows are skipped and the
// cancel is thrown after the loop. Without a context: one thread, no polling.
// Bodies must not throw.
template <class Body>
void ForRows(const InpaintContext* ctx, int32_t rows, int64_t work, const Body& body) {
    // Threads are used only when a context is given and the work passes the WorthThreads
    // threshold; without a context every row runs on the calling thread.
    ParallelFor(0, rows, Split::Dynamic(4, ctx && WorthThreads(*ctx, work)), [&](int32_t y) {
        // Checked per row, so after a cancel only rows already started finish and the rest are
        // skipped, which leaves the output partly written.
        if (ctx && ctx->CancelRequested()) return;
        body(y);
    });
    // The cancel check comes after the whole loop so that no row body has to throw; a cancelled
    // fill surfaces here instead of returning the partial buffer silently.
    if (ctx) ctx->PollCancel();
}

// Copies a buffer in slices, polling between them.
template <class Vec>
void CopyPolled(Vec& dst, const Vec& src, const InpaintContext& ctx) {
    // Slices of 65536 elements give polling points inside one large copy.
    constexpr size_t kSlice = 1 << 16;
    dst.resize(src.size());
    // Ceiling division: 150000 elements make 3 slices, the last holding 18928; an empty source
    // makes 0 slices and only the resize happens.
    const int32_t slices = int32_t((src.size() + kSlice - 1) / kSlice);
    // Work is a quarter of the element count, so the copy goes parallel only from 2^20 elements
    // on.
    ForRows(&ctx, slices, int64_t(src.size()) / 4, [&](int32_t i) {
        // The end is clipped to the source size so the last, shorter slice stays in range.
        const size_t b = size_t(i) * kSlice, e = std::min(src.size(), b + kSlice);
        std::copy(src.begin() + ptrdiff_t(b), src.begin() + ptrdiff_t(e), dst.begin() + ptrdiff_t(b));
    });
}

}  // namespace

// Allocates a page-aligned block of at least `bytes` bytes for the fill's large buffers; pair
// every block with InpaintFreeLarge.
void* InpaintAllocateLarge(size_t bytes) {
    // Blocks this large the heap maps on their own and returns whole when freed.
    constexpr size_t kPage = size_t(4) << 10;
    // std::aligned_alloc needs a size that is a whole multiple of the alignment, so the request is
    // rounded up to 4 KiB pages: 5000 bytes become 8192, 4096 stays 4096.
    const size_t rounded = (bytes + kPage - 1) / kPage * kPage;
    void* p = std::aligned_alloc(kPage, rounded);
    // Failure throws like operator new instead of returning null, so callers never see a null
    // block.
    if (!p) throw std::bad_alloc();
    return p;
}

// Memory from std::aligned_alloc is released with std::free.
void InpaintFreeLarge(void* p) { std::free(p); }

// Four doubles per pixel: the weighted B, G and R sums and the sum of weights that ResolveVotes
// divides by.
void InpaintAccumulator::Reset(int32_t w, int32_t h, const InpaintContext* ctx) {
    width = w;
    height = h;
    // resize keeps any values left from an earlier use of the same accumulator, so every row is
    // zeroed explicitly below.
    sums.resize(size_t(w) * size_t(h) * 4);
    const size_t row = size_t(w) * 4;
    ForRows(ctx, h, int64_t(w) * h, [&](int32_t y) { std::fill_n(sums.data() + size_t(y) * row, row, 0.0); });
}

// Maps a patch distance to a vote weight by linear interpolation in a ten-step table over the
// percentage p = 100 * distance / 65536. Distance 3277 gives p of about 5.0003, so f = 5 and the
// weight is 0.11 plus 0.0003 times (0.02 minus 0.11), about 0.11.
double InpaintSimilarityWeight(int32_t distance) {
    // The entries past index 9 keep kT[f + 1] in range when f is 9; f at 10 or above never reads
    // the table.
    static constexpr std::array<double, 12> kT = {1, 0.99, 0.96, 0.83, 0.38, 0.11, 0.02, 0.005, 0.0006, 0.0001, 0, 0};
    // Clamping bounds p to [0, 100), so f stays between 0 and 99 and negative distances weigh like
    // 0.
    const double p = 100.0 * std::clamp(distance, 0, 65535) / 65536.0;
    const int f = int(std::floor(p));
    // Distances from 6554 up (p of at least 10) weigh nothing, and VoteRows skips such entries
    // entirely.
    if (f >= 10) return 0.0;
    return kT[size_t(f)] + (p - f) * (kT[size_t(f) + 1] - kT[size_t(f)]);
}

// InpaintSimilarityWeight evaluated once for every possible distance 0..65535. A function-local
// static is initialised exactly once even when several threads call first, and the returned
// pointer stays valid for the program's life.
const double* InpaintSimilarityTable() {
    static const std::vector<double> table = [] {
        std::vector<double> t(65536);
        for (int32_t d = 0; d < 65536; ++d) t[size_t(d)] = InpaintSimilarityWeight(d);
        return t;
    }();
    return table.data();
}

// Builds per-channel vertical and horizontal gradient images of the level's pixels, stored as
// bytes with 128 meaning no change.
void InpaintComputeGradients(InpaintLevel& level, const InpaintContext* ctx) {
    const int32_t W = level.width, H = level.height;
    // On a size mismatch both gradient buffers are emptied; InpaintBuildFeatures then sees wrong
    // sizes and clears the features too, so the distances fall back to the reference path, which
    // reports kNoMatch without gradients.
    if (W < 1 || H < 1 || level.image.size() != size_t(W) * size_t(H) * 3) {
        level.gradV.clear();
        level.gradH.clear();
        return;
    }
    level.gradV.resize(level.image.size());
    level.gradH.resize(level.image.size());
    const size_t row = size_t(W) * 3;
    const uint8_t* img = level.image.data();
    ForRows(ctx, H, int64_t(W) * H, [&](int32_t y) {
        uint8_t* gv = level.gradV.data() + size_t(y) * row;
        uint8_t* gh = level.gradH.data() + size_t(y) * row;
        // Levels under 3 pixels in either side, and the first and last rows, have no central
        // difference and get 128 throughout.
        if (W < 3 || H < 3 || y == 0 || y == H - 1) {
            std::fill_n(gv, row, uint8_t(128));
            std::fill_n(gh, row, uint8_t(128));
            return;
        }
        const uint8_t* above = img + size_t(y - 1) * row;
        const uint8_t* mid = img + size_t(y) * row;
        const uint8_t* below = img + size_t(y + 1) * row;
        // The first and last pixel of each row (three bytes each) also get 128, as they have no
        // left or right neighbour.
        for (size_t i = 0; i < 3; ++i) gv[i] = gh[i] = gv[row - 1 - i] = gh[row - 1 - i] = 128;
        for (size_t i = 3; i < row - 3; ++i) {
            // Half of the central difference fits a byte after the offset: below 200 and above 100
            // give 50 + 128 = 178, and the full range -255..255 maps to 1..255 because integer
            // division truncates toward zero.
            gv[i] = uint8_t((int(below[i]) - int(above[i])) / 2 + 128);
            // An offset of three bytes is the same channel of the pixel to the left or right.
            gh[i] = uint8_t((int(mid[i + 3]) - int(mid[i - 3])) / 2 + 128);
        }
    });
}

// Lists the allowed source pixels as (x, y) in row-major order. The scan is serial so the order
// never changes, which matters because PickCandidate indexes this list with the field's random
// numbers. Without a mask of the level's size the list stays empty.
void InpaintCollectSourcePixels(InpaintLevel& level, const InpaintContext* ctx) {
    level.allowedList.clear();
    if (level.allowed.size() != size_t(level.width) * size_t(level.height)) return;
    for (int32_t y = 0; y < level.height; ++y) {
        if (ctx) ctx->PollCancel();
        for (int32_t x = 0; x < level.width; ++x)
            if (level.allowed[level.Index(y, x)]) level.allowedList.push_back({x, y});
    }
}

// No mask means every pixel may be a source; a mask present but a position outside the level means
// not allowed.
bool InpaintIsSourceAllowed(const InpaintLevel& level, int32_t row, int32_t column) {
    if (level.allowed.empty()) return true;
    if (row < 0 || column < 0 || row >= level.height || column >= level.width) return false;
    return level.allowed[level.Index(row, column)] != 0;
}

// Halves the level (sizes rounded down) with a 6 x 6 binomial filter over rows and columns
// 2y-2..2y+3, ignoring unknown pixels and renormalising by the weights that remain. A level below
// 2 pixels in either side gives an empty level.
InpaintLevel InpaintDownsample(const InpaintLevel& level, const InpaintContext& ctx) {
    InpaintLevel out;
    const int32_t H = level.height, W = level.width;
    const int32_t h = H / 2, w = W / 2;
    // Stops the pyramid: a 3 x 1 level, say, has h = 0.
    if (h < 1 || w < 1 || level.Empty()) return out;
    out.width = w;
    out.height = h;
    out.image.resize(size_t(w) * size_t(h) * 3);
    out.unknown.resize(size_t(w) * size_t(h));
    const bool hasMask = level.allowed.size() == size_t(W) * size_t(H);
    if (hasMask) out.allowed.resize(size_t(w) * size_t(h));
    // The taps sum to 32, so a window with all 36 pixels known and inside the level has total
    // weight 1024.
    static constexpr int32_t kTap[6] = {1, 5, 10, 10, 5, 1};
    ForRows(&ctx, h, int64_t(w) * h * kCostDownsample, [&](int32_t y) {
        for (int32_t x = 0; x < w; ++x) {
            int64_t sb = 0, sg = 0, sr = 0, sw = 0;
            bool anyAllowed = false;
            for (int32_t ty = 0; ty < 6; ++ty) {
                const int32_t yy = 2 * y - 2 + ty;
                if (yy < 0 || yy >= H) continue;
                for (int32_t tx = 0; tx < 6; ++tx) {
                    const int32_t xx = 2 * x - 2 + tx;
                    if (xx < 0 || xx >= W) continue;
                    const size_t i = level.Index(yy, xx);
                    // A coarse pixel is allowed when any tap in range is allowed, known or not, so
                    // the allowed region can only grow toward the top of the pyramid.
                    if (hasMask && level.allowed[i]) anyAllowed = true;
                    if (level.unknown[i]) continue;
                    const int64_t wt = int64_t(kTap[ty]) * kTap[tx];
                    sb += wt * level.image[i * 3];
                    sg += wt * level.image[i * 3 + 1];
                    sr += wt * level.image[i * 3 + 2];
                    sw += wt;
                }
            }
            const size_t o = out.Index(y, x);
            // A coarse pixel is unknown only when no known pixel fell under its taps; its colour
            // is then 0.
            out.unknown[o] = sw == 0 ? 1 : 0;
            // Integer division truncates each channel rather than rounding.
            out.image[o * 3] = sw == 0 ? 0 : uint8_t(sb / sw);
            out.image[o * 3 + 1] = sw == 0 ? 0 : uint8_t(sg / sw);
            out.image[o * 3 + 2] = sw == 0 ? 0 : uint8_t(sr / sw);
            if (hasMask) out.allowed[o] = anyAllowed ? 255 : 0;
        }
    });
    // Order matters: features copy the gradients, so gradients come first, and the source list
    // reads the allowed mask filled above.
    InpaintComputeGradients(out, &ctx);
    InpaintCollectSourcePixels(out, &ctx);
    InpaintBuildFeatures(out, &ctx);
    return out;
}

// Nearest-neighbour resize to the given size: output row i reads source row i * H / height, so
// with H = 5 and height = 10 row 7 reads row 3. Unknown pixels come out as 0 and stay unknown.
// Features are not built here; InpaintProcessLevel builds them after the votes are resolved.
InpaintLevel InpaintUpscale(const InpaintLevel& level, int32_t height, int32_t width, const InpaintContext& ctx) {
    InpaintLevel out;
    if (height < 1 || width < 1 || level.Empty()) return out;
    const int32_t H = level.height, W = level.width;
    out.width = width;
    out.height = height;
    out.image.resize(size_t(width) * size_t(height) * 3);
    out.unknown.resize(size_t(width) * size_t(height));
    const bool hasMask = level.allowed.size() == size_t(W) * size_t(H);
    if (hasMask) out.allowed.resize(size_t(width) * size_t(height));
    ForRows(&ctx, height, int64_t(width) * height, [&](int32_t i) {
        // 64-bit products keep i * H from overflowing on large levels.
        const int32_t si = int32_t(int64_t(i) * H / height);
        for (int32_t j = 0; j < width; ++j) {
            const int32_t sj = int32_t(int64_t(j) * W / width);
            const size_t s = level.Index(si, sj), o = out.Index(i, j);
            const bool unknown = level.unknown[s] != 0;
            out.unknown[o] = unknown ? 1 : 0;
            for (size_t c = 0; c < 3; ++c) out.image[o * 3 + c] = unknown ? 0 : level.image[s * 3 + c];
            if (hasMask) out.allowed[o] = level.allowed[s];
        }
    });
    InpaintComputeGradients(out, &ctx);
    InpaintCollectSourcePixels(out, &ctx);
    return out;
}

// Copies every buffer of a level in polled slices, so a cancel is noticed even inside the copy of
// a very large level.
InpaintLevel InpaintLevelClone(const InpaintLevel& level, const InpaintContext& ctx) {
    InpaintLevel out;
    out.width = level.width;
    out.height = level.height;
    CopyPolled(out.image, level.image, ctx);
    CopyPolled(out.unknown, level.unknown, ctx);
    CopyPolled(out.allowed, level.allowed, ctx);
    CopyPolled(out.allowedList, level.allowedList, ctx);
    CopyPolled(out.gradV, level.gradV, ctx);
    CopyPolled(out.gradH, level.gradH, ctx);
    CopyPolled(out.features, level.features, ctx);
    return out;
}

// The plain form of the patch distance: for each pixel pair of the two square patches it adds the
// squared differences of colour and both gradients (nine values). A pair on or outside either
// level's outermost ring, or with an unknown pixel, costs the full kPairUnit. The result is scaled
// to 0..65535, and kNoMatch is returned as soon as it cannot come out under `cutoff`. Both levels
// must share a width and have gradients, else kNoMatch.
int32_t InpaintPatchDistanceReference(const InpaintLevel& a, int32_t ay, int32_t ax, const InpaintLevel& b, int32_t by,
                                      int32_t bx, int32_t radius, int32_t cutoff) {
    if (radius < 1 || a.Empty() || b.Empty() || a.gradV.empty() || a.gradH.empty() || b.gradV.empty() ||
        b.gradH.empty() || a.width != b.width)
        return kNoMatch;
    // Costs are kept in units of 1/kPairUnit so that the sum is exact; the result
    // is floor(sum * 65535 / side^2) of the fractional costs.
    const int64_t side = 2 * int64_t(radius) + 1;
    // With radius 4 the patch is 9 x 9 = 81 pairs, so a patch of nothing but full-cost pairs
    // scales to exactly 65535.
    const int64_t denom = side * side * kPairUnit;
    // The early stop compares sum * 65535 against this bound instead of dividing, so the test is
    // exact. With cutoff 65536 the bound is never reached, because sum is at most side^2 *
    // kPairUnit.
    const int64_t stopAt = side * side * int64_t(cutoff) * kPairUnit;  // sum * 65535 reaching this cannot win
    const int32_t aw = a.width, ah = a.height, bw = b.width, bh = b.height;
    int64_t sum = 0;
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        const int32_t ya = ay + dy, yb = by + dy;
        // A whole row on the ring or outside costs side full pairs at once.
        if (ya <= 0 || ya >= ah - 1 || yb <= 0 || yb >= bh - 1) {
            sum += side * kPairUnit;
        } else {
            const size_t rowA = size_t(ya) * size_t(aw), rowB = size_t(yb) * size_t(bw);
            for (int32_t dx = -radius; dx <= radius; ++dx) {
                const int32_t xa = ax + dx, xb = bx + dx;
                if (xa <= 0 || xa >= aw - 1 || xb <= 0 || xb >= bw - 1) {
                    sum += kPairUnit;
                    continue;
                }
                const size_t ia = rowA + size_t(xa), ib = rowB + size_t(xb);
                if (a.unknown[ia] || b.unknown[ib]) {
                    sum += kPairUnit;
                    continue;
                }
                const uint8_t* ca = &a.image[ia * 3];
                const uint8_t* cb = &b.image[ib * 3];
                const uint8_t* va = &a.gradV[ia * 3];
                const uint8_t* vb = &b.gradV[ib * 3];
                const uint8_t* ha = &a.gradH[ia * 3];
                const uint8_t* hb = &b.gradH[ib * 3];
                int32_t ssd = 0;
                for (int c = 0; c < 3; ++c) {
                    const int32_t d0 = int32_t(ca[c]) - cb[c], d1 = int32_t(va[c]) - vb[c], d2 = int32_t(ha[c]) - hb[c];
                    ssd += d0 * d0 + d1 * d1 + d2 * d2;
                }
                sum += ssd;
            }
        }
        // Tested once per patch row; the sum only grows, so stopping early never hides a smaller
        // result.
        if (sum * 65535 >= stopAt) return kNoMatch;
    }
    // Floor of the scaled sum; the min keeps the result within 0..65535.
    return int32_t(std::min<int64_t>(sum * 65535 / denom, kNoMatch));
}

// Packs each pixel into 16 bytes for the fast distance: colour, vertical gradient and horizontal
// gradient (three bytes each), six zero bytes, and a flag in the last byte. When any input buffer
// has the wrong size the features are cleared and the distances use the reference path.
void InpaintBuildFeatures(InpaintLevel& level, const InpaintContext* ctx) {
    const int32_t W = level.width, H = level.height;
    const size_t n = size_t(W) * size_t(H);
    if (W < 1 || H < 1 || level.image.size() != n * 3 || level.gradV.size() != n * 3 || level.gradH.size() != n * 3 ||
        level.unknown.size() != n) {
        level.features.clear();
        return;
    }
    level.features.resize(n * 16);
    ForRows(ctx, H, int64_t(W) * H, [&](int32_t y) {
        for (int32_t x = 0; x < W; ++x) {
            const size_t i = level.Index(y, x);
            uint8_t* f = &level.features[i * 16];
            std::copy_n(&level.image[i * 3], 3, f);
            std::copy_n(&level.gradV[i * 3], 3, f + 3);
            std::copy_n(&level.gradH[i * 3], 3, f + 6);
            std::fill_n(f + 9, 6, uint8_t(0));
            // The flag marks exactly the pixels the reference charges in full along a row: unknown
            // pixels and those on the first or last column. Rows are tested separately by the fast
            // path, so flagging the first and last rows changes nothing there.
            f[15] = (level.unknown[i] || y == 0 || x == 0 || y == H - 1 || x == W - 1) ? 1 : 0;
        }
    });
}

// Same result as InpaintPatchDistanceReference, computed from the packed features when both levels
// have them, share a width and the patch's columns lie inside both levels; any other case goes to
// the reference.
int32_t InpaintPatchDistance(const InpaintLevel& a, int32_t ay, int32_t ax, const InpaintLevel& b, int32_t by,
                             int32_t bx, int32_t radius, int32_t cutoff) {
    const size_t na = size_t(a.width) * size_t(a.height), nb = size_t(b.width) * size_t(b.height);
    const bool packed = radius >= 1 && a.width == b.width && a.features.size() == na * 16 &&
                        b.features.size() == nb * 16 && !a.Empty() && !b.Empty();
    // Patches that cross a left or right edge need per-pixel column tests, which only the
    // reference makes.
    if (!packed || ax - radius < 0 || ax + radius >= a.width || bx - radius < 0 || bx + radius >= b.width)
        return InpaintPatchDistanceReference(a, ay, ax, b, by, bx, radius, cutoff);
    // Columns lie inside both levels, so the ring and unknown pixels are exactly
    // those flagged in the features; rows are checked per row.
    const int64_t side = 2 * int64_t(radius) + 1;
    const int64_t denom = side * side * kPairUnit;
    const int64_t stopAt = side * side * int64_t(cutoff) * kPairUnit;
    const int32_t ah = a.height, bh = b.height;
    const size_t stride = size_t(a.width) * 16;
    int64_t sum = 0;
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        const int32_t ya = ay + dy, yb = by + dy;
        if (ya <= 0 || ya >= ah - 1 || yb <= 0 || yb >= bh - 1) {
            sum += side * kPairUnit;
        } else {
            const uint8_t* pa = a.features.data() + size_t(ya) * stride + size_t(ax - radius) * 16;
            const uint8_t* pb = b.features.data() + size_t(yb) * stride + size_t(bx - radius) * 16;
            int64_t row = 0;
            for (int64_t k = 0; k < side; ++k, pa += 16, pb += 16)
                row += (pa[15] | pb[15]) ? kPairUnit : FeatureSsd(pa, pb);
            sum += row;
        }
        // Same per-row early stop as the reference, so both paths give the same result for the
        // same cutoff.
        if (sum * 65535 >= stopAt) return kNoMatch;
    }
    return int32_t(std::min<int64_t>(sum * 65535 / denom, kNoMatch));
}

// Adds one colour pixel, scaled by `weight`, to one accumulator pixel. Positions outside either
// image, unknown colours and colours outside a present allowed mask add nothing, so a pixel's
// total weight counts only usable sources.
void InpaintAccumulateVote(const InpaintLevel& colour, int32_t cy, int32_t cx, InpaintAccumulator& acc, int32_t ty,
                           int32_t tx, double weight) {
    if (cy < 0 || cx < 0 || cy >= colour.height || cx >= colour.width) return;
    if (ty < 0 || tx < 0 || ty >= acc.height || tx >= acc.width) return;
    const size_t ci = colour.Index(cy, cx);
    if (colour.unknown[ci]) return;
    if (!colour.allowed.empty() && !colour.allowed[ci]) return;
    const uint8_t* c = &colour.image[ci * 3];
    double* s = &acc.sums[(size_t(ty) * size_t(acc.width) + size_t(tx)) * 4];
    s[0] += weight * c[0];
    s[1] += weight * c[1];
    s[2] += weight * c[2];
    s[3] += weight;
}

// ---- NearestNeighborField ------------------------------------------------

void NearestNeighborField::Reset() {
    // The field takes its size from level A; with no A it is empty.
    width_ = HasPixels(a_) ? a_->width : 0;
    height_ = HasPixels(a_) ? a_->height : 0;
    entries_.resize(size_t(width_) * size_t(height_));
    ForRows(ctx_, height_, int64_t(width_) * height_, [&](int32_t y) {
        // Every entry starts at (0, 0) with kNoMatch, so later steps treat it as unmatched.
        std::fill_n(entries_.data() + size_t(y) * size_t(width_), size_t(width_), NnfEntry{0, 0, kNoMatch});
    });
}

// A random match position in B: from the allowed list when B has a mask and the list is not empty,
// else anywhere in B. Each call draws from the field's own sequence.
InpaintPoint NearestNeighborField::PickCandidate() {
    if (!b_->allowed.empty() && !b_->allowedList.empty())
        return b_->allowedList[size_t(random_.Below(int64_t(b_->allowedList.size())))];
    InpaintPoint p;
    p.y = random_.Below(b_->height);
    p.x = random_.Below(b_->width);
    return p;
}

// Serial on purpose: each entry draws its candidate from random_ in row-major order, so a given
// seed always gives the same field.
void NearestNeighborField::InitRandom() {
    Reset();
    if (HasPixels(b_))
        for (int32_t y = 0; y < height_; ++y) {
            ctx_->PollCancel();
            for (int32_t x = 0; x < width_; ++x) {
                const InpaintPoint p = PickCandidate();
                At(y, x).row = p.y;
                At(y, x).col = p.x;
            }
        }
    ComputeDistances();
}

// Starts this field from a coarser one's matches scaled to this size, and continues the coarser
// field's random sequence. From 20 x 30 to 40 x 61 (rows x columns), ry is 2 and rx about 2.033:
// entry (5, 60) reads coarser entry (2, 29), and a match at column 10 becomes column 20.
void NearestNeighborField::InitFromCoarser(const NearestNeighborField& coarser) {
    // An empty coarser field leaves this field as it was.
    if (coarser.width_ < 1 || coarser.height_ < 1) return;
    random_ = coarser.random_;
    Reset();
    const double ry = double(height_) / coarser.height_, rx = double(width_) / coarser.width_;
    for (int32_t i = 0; i < height_; ++i) {
        ctx_->PollCancel();
        for (int32_t j = 0; j < width_; ++j) {
            // The min keeps rounding at the far edge from reading past the coarser field.
            const int32_t ci = std::min(int32_t(std::floor(i / ry)), coarser.height_ - 1);
            const int32_t cj = std::min(int32_t(std::floor(j / rx)), coarser.width_ - 1);
            const NnfEntry& c = coarser.At(ci, cj);
            NnfEntry& e = At(i, j);
            e.row = int32_t(std::floor(c.row * ry));
            e.col = int32_t(std::floor(c.col * rx));
            // Distances are recomputed below; the coarser ones belong to other patches.
            e.dist = kNoMatch;
        }
    }
    ComputeDistances();
}

void NearestNeighborField::ComputeDistances() {
    if (!HasPixels(a_) || !HasPixels(b_)) return;
    const InpaintLevel& A = *a_;
    const InpaintLevel& B = *b_;
    // The distances need no random numbers, so they run on several threads; the
    // retries below draw from the sequence and keep entry order.
    ForRows(ctx_, height_, int64_t(width_) * height_ * kCostDistance, [&](int32_t y) {
        for (int32_t x = 0; x < width_; ++x) {
            NnfEntry& e = At(y, x);
            // A cutoff of 65536 never triggers the early stop, so every entry gets its full
            // distance even when it is poor.
            e.dist = InpaintPatchDistance(A, y, x, B, e.row, e.col, radius_, 65536);
        }
    });
    // This pass is serial because the retries draw from random_, whose order must match entry
    // order.
    for (int32_t y = 0; y < height_; ++y) {
        ctx_->PollCancel();
        for (int32_t x = 0; x < width_; ++x) {
            NnfEntry& e = At(y, x);
            if (e.dist == kNoMatch) ctx_->PollCancel();  // a very wide row of retries takes a while
            // Up to 20 fresh random candidates for an entry that still has no match; after that it
            // may remain at kNoMatch, and the searches keep working on it.
            for (int k = 0; k < 20 && e.dist == kNoMatch; ++k) {
                const InpaintPoint p = PickCandidate();
                e.row = p.y;
                e.col = p.x;
                e.dist = InpaintPatchDistance(A, y, x, B, e.row, e.col, radius_, 65536);
            }
        }
    }
}

// The entry's own distance is the cutoff, so a candidate is abandoned as soon as it cannot beat
// the current match. Only a strictly smaller distance replaces it, keeping the earlier match on
// ties.
void NearestNeighborField::TryCandidate(NnfEntry& e, int32_t y, int32_t x, int32_t by, int32_t bx) const {
    const int32_t d = InpaintPatchDistance(*a_, y, x, *b_, by, bx, radius_, e.dist);
    if (d < e.dist) {
        e.row = by;
        e.col = bx;
        e.dist = d;
    }
}

// One step of the search for entry (y, x). With d = +1 it tries the matches of the neighbours
// above and to the left, shifted by one; with d = -1 those below and to the right. Then it tries
// random positions around its current match in windows that halve each time.
void NearestNeighborField::ImproveEntry(int32_t y, int32_t x, int32_t d) {
    if (!HasPixels(b_) || !HasPixels(a_)) return;
    const InpaintLevel& B = *b_;
    NnfEntry& e = At(y, x);
    const auto usable = [&](int32_t r, int32_t c) {
        return r >= 0 && c >= 0 && r < B.height && c < B.width && InpaintIsSourceAllowed(B, r, c);
    };
    const int32_t py = y - d;
    if (py >= 1 && py < height_) {
        const NnfEntry& n = At(py, x);
        // A propagated candidate is tried only when it lies in B and is an allowed source.
        if (usable(n.row + d, n.col)) TryCandidate(e, y, x, n.row + d, n.col);
    }
    const int32_t px = x - d;
    if (px >= 1 && px < width_) {
        const NnfEntry& n = At(y, px);
        if (usable(n.row, n.col + d)) TryCandidate(e, y, x, n.row, n.col + d);
    }
    // The random search is centred on the match as it stands after propagation, and stays there
    // even when a closer candidate is found during the loop.
    const int32_t cy = e.row, cx = e.col;
    // Windows start at B's width and halve down to 1: a width of 100 gives 100, 50, 25, 12, 6, 3
    // and 1, seven random tries.
    for (int32_t w = B.width; w >= 1; w /= 2) {
        int32_t ry = cy + random_.Below(2 * int64_t(w)) - w;
        int32_t rx = cx + random_.Below(2 * int64_t(w)) - w;
        ry = std::clamp(ry, 0, B.height - 1);
        rx = std::clamp(rx, 0, B.width - 1);
        // A random position outside the allowed sources is swapped for a fresh allowed pick, so
        // every try stays usable.
        if (!InpaintIsSourceAllowed(B, ry, rx)) {
            const InpaintPoint p = PickCandidate();
            ry = p.y;
            rx = p.x;
        }
        TryCandidate(e, y, x, ry, rx);
    }
}

// Each pass scans forward with d = +1 and then backward with d = -1, so good matches spread both
// ways. Entries at distance 0 are skipped because nothing can beat them.
void NearestNeighborField::Minimize(int32_t passes) {
    for (int32_t p = 0; p < passes; ++p) {
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = 0; x < width_; ++x)
                if (At(y, x).dist != 0) {
                    // A cancel returns quietly; the caller polls afterwards and throws there.
                    if (ctx_->CancelRequested()) return;
                    ImproveEntry(y, x, +1);
                }
        for (int32_t y = height_ - 1; y >= 0; --y)
            for (int32_t x = width_ - 1; x >= 0; --x)
                if (At(y, x).dist != 0) {
                    if (ctx_->CancelRequested()) return;
                    ImproveEntry(y, x, -1);
                }
    }
}

// Serial voting: each entry spreads its weight over its whole patch. In target mode the colours
// under the match land on the entry's own patch; in source mode the colours under the entry land
// on the match's patch. When doubled, each position stands for a 2 x 2 block of `colour` and of
// the accumulator, which are twice the field's size.
void NearestNeighborField::VoteReference(InpaintVoteMode mode, InpaintAccumulator& acc, const InpaintLevel& colour,
                                         bool doubled) const {
    const double* table = InpaintSimilarityTable();
    const int32_t r = radius_;
    for (int32_t y = 0; y < height_; ++y) {
        ctx_->PollCancel();
        for (int32_t x = 0; x < width_; ++x) {
            const NnfEntry& e = At(y, x);
            // Every pixel of the patch is voted with the weight of the entry's distance, so poor
            // matches count for little or nothing.
            const double w = table[std::clamp(e.dist, 0, 65535)];
            for (int32_t dy = -r; dy <= r; ++dy)
                for (int32_t dx = -r; dx <= r; ++dx) {
                    const int32_t ay = y + dy, ax = x + dx, sy = e.row + dy, sx = e.col + dx;
                    if (ay < 0 || ax < 0 || ay >= height_ || ax >= width_) continue;
                    if (sy < 0 || sx < 0 || sy >= height_ || sx >= width_) continue;
                    if (!doubled) {
                        if (mode == kVoteTarget) InpaintAccumulateVote(colour, sy, sx, acc, ay, ax, w);
                        else InpaintAccumulateVote(colour, ay, ax, acc, sy, sx, w);
                        continue;
                    }
                    for (int32_t i = 0; i < 2; ++i)
                        for (int32_t j = 0; j < 2; ++j) {
                            if (mode == kVoteTarget)
                                InpaintAccumulateVote(colour, 2 * sy + i, 2 * sx + j, acc, 2 * ay + i, 2 * ax + j, w);
                            else
                                InpaintAccumulateVote(colour, 2 * ay + i, 2 * ax + j, acc, 2 * sy + i, 2 * sx + j, w);
                        }
                }
        }
    }
}

// The votes that land in accumulator rows [rowBegin, rowEnd), in the same order as
// VoteReference. Entries with weight 0 add nothing and are skipped. Returns
// early (leaving the sums partial) when the fill is cancelled.
void NearestNeighborField::VoteRows(InpaintVoteMode mode, InpaintAccumulator& acc, const InpaintLevel& colour,
                                    bool doubled, int32_t rowBegin, int32_t rowEnd) const {
    // Gives the same sums as VoteReference for the rows in the band, since each row receives its
    // additions in the same order; the threads' results therefore equal the serial ones bit for
    // bit.
    const double* table = InpaintSimilarityTable();
    const int32_t r = radius_;
    const int32_t scale = doubled ? 2 : 1;
    const uint8_t* image = colour.image.data();
    const uint8_t* unknown = colour.unknown.data();
    const uint8_t* allowed = colour.allowed.empty() ? nullptr : colour.allowed.data();
    double* sums = acc.sums.data();
    for (int32_t y = 0; y < height_; ++y) {
        if (ctx_->CancelRequested()) return;
        for (int32_t x = 0; x < width_; ++x) {
            const NnfEntry& e = At(y, x);
            const double w = table[std::clamp(e.dist, 0, 65535)];
            // A zero weight would add only zeros, so skipping it changes no sum.
            if (w == 0.0) continue;
            // Rows this entry can write: its patch rows around the entry (target
            // mode) or around its match (source mode), times the scale.
            const int32_t base = mode == kVoteTarget ? y : e.row;
            // Skips entries whose written rows miss the band. With scale 2, base 10 and radius 4
            // the entry writes rows 12 to 29; a band of rows 30 to 40 skips it.
            if (scale * (base + r) + scale - 1 < rowBegin || scale * (base - r) >= rowEnd) continue;
            // Centres of the patch the colours come from and of the one they land on.
            const int32_t cy0 = mode == kVoteTarget ? e.row : y, cx0 = mode == kVoteTarget ? e.col : x;
            const int32_t ty0 = base, tx0 = mode == kVoteTarget ? x : e.col;
            // When the patch, its match and all scaled positions lie inside every image, the
            // per-position bounds checks can be left out.
            const bool inside = y - r >= 0 && y + r < height_ && x - r >= 0 && x + r < width_ && e.row - r >= 0 &&
                                e.row + r < height_ && e.col - r >= 0 && e.col + r < width_ &&
                                scale * (cy0 + r) + scale - 1 < colour.height &&
                                scale * (cx0 + r) + scale - 1 < colour.width &&
                                scale * (ty0 + r) + scale - 1 < acc.height && scale * (tx0 + r) + scale - 1 < acc.width;
            if (inside) {
                // Every position is valid: only the colour pixel's own flags are checked.
                const auto add = [&](int32_t cy, int32_t cx, int32_t ty, int32_t tx) {
                    const size_t ci = size_t(cy) * size_t(colour.width) + size_t(cx);
                    if (unknown[ci] || (allowed && !allowed[ci])) return;
                    const uint8_t* c = image + ci * 3;
                    double* sum = sums + (size_t(ty) * size_t(acc.width) + size_t(tx)) * 4;
                    sum[0] += w * c[0];
                    sum[1] += w * c[1];
                    sum[2] += w * c[2];
                    sum[3] += w;
                };
                for (int32_t dy = -r; dy <= r; ++dy) {
                    const int32_t t = ty0 + dy, cy = cy0 + dy;
                    // Rows of the patch outside this thread's band are left to the thread that
                    // owns them.
                    if (scale * t + scale - 1 < rowBegin || scale * t >= rowEnd) continue;
                    for (int32_t dx = -r; dx <= r; ++dx) {
                        const int32_t cx = cx0 + dx, tx = tx0 + dx;
                        if (!doubled) {
                            add(cy, cx, t, tx);
                            continue;
                        }
                        for (int32_t i = 0; i < 2; ++i) {
                            const int32_t tr = 2 * t + i;
                            // Each half of a doubled row is tested on its own, as a band edge can
                            // fall between them.
                            if (tr < rowBegin || tr >= rowEnd) continue;
                            add(2 * cy + i, 2 * cx, tr, 2 * tx);
                            add(2 * cy + i, 2 * cx + 1, tr, 2 * tx + 1);
                        }
                    }
                }
                continue;
            }
            // Edge entries take the checked path, with the same order and bounds tests as
            // VoteReference.
            for (int32_t dy = -r; dy <= r; ++dy) {
                const int32_t ay = y + dy, sy = e.row + dy;
                if (ay < 0 || ay >= height_ || sy < 0 || sy >= height_) continue;
                const int32_t t = mode == kVoteTarget ? ay : sy;
                if (scale * t + scale - 1 < rowBegin || scale * t >= rowEnd) continue;
                for (int32_t dx = -r; dx <= r; ++dx) {
                    const int32_t ax = x + dx, sx = e.col + dx;
                    if (ax < 0 || ax >= width_ || sx < 0 || sx >= width_) continue;
                    if (!doubled) {
                        if (mode == kVoteTarget) InpaintAccumulateVote(colour, sy, sx, acc, ay, ax, w);
                        else InpaintAccumulateVote(colour, ay, ax, acc, sy, sx, w);
                        continue;
                    }
                    for (int32_t i = 0; i < 2; ++i) {
                        const int32_t tr = 2 * t + i;
                        if (tr < rowBegin || tr >= rowEnd) continue;
                        for (int32_t j = 0; j < 2; ++j) {
                            if (mode == kVoteTarget)
                                InpaintAccumulateVote(colour, 2 * sy + i, 2 * sx + j, acc, tr, 2 * ax + j, w);
                            else
                                InpaintAccumulateVote(colour, 2 * ay + i, 2 * ax + j, acc, tr, 2 * sx + j, w);
                        }
                    }
                }
            }
        }
    }
}

void NearestNeighborField::Vote(InpaintVoteMode mode, InpaintAccumulator& acc, const InpaintLevel& colour,
                                bool doubled) const {
    // Small fields vote serially, where waking the team would cost more than the votes.
    if (!WorthThreads(*ctx_, int64_t(width_) * height_ * kCostVote)) {
        VoteReference(mode, acc, colour, doubled);
        return;
    }
    InpaintSimilarityTable();  // built here, not by the first thread inside the team
    // Each thread owns a band of accumulator rows and walks every entry in order,
    // so each pixel receives its additions in the reference order.
    ParallelRegion(true, [&](const WorkTeam& team) {
        const int32_t threads = team.Count(), t = team.Index();
        // Bands split the accumulator rows evenly: 10 rows on 4 threads give 0-2, 2-5, 5-7 and
        // 7-10. A thread with an empty band does nothing.
        const int32_t r0 = int32_t(int64_t(acc.height) * t / threads);
        const int32_t r1 = int32_t(int64_t(acc.height) * (t + 1) / threads);
        if (r0 < r1) VoteRows(mode, acc, colour, doubled, r0, r1);
    });
    // VoteRows returns quietly on a cancel; the throw comes here, after every thread has left the
    // region.
    ctx_->PollCancel();
}

// ---- Expectation-maximisation ---------------------------------------------

namespace {

// Entries whose 9 x 9 neighbourhood in `level` holds no unknown pixel match
// themselves perfectly; the searches then skip them.
void PinKnownPatches(const InpaintLevel& level, NearestNeighborField& source, NearestNeighborField& target,
                     const InpaintContext& ctx) {
    // Pins entries whose patch, clipped to the level, contains no unknown pixel, in both fields,
    // since they match themselves perfectly.
    const int32_t W = level.width, H = level.height, r = source.Radius();
    // Fields of another size than the level are left untouched.
    if (source.Width() != W || source.Height() != H || target.Width() != W || target.Height() != H) return;
    // Summed-area table of the unknown mask.
    const size_t sw = size_t(W) + 1;
    // One extra zero row and column let window sums be read without edge tests.
    InpaintBuffer<int32_t> sat(sw * (size_t(H) + 1));
    std::fill_n(sat.data(), sw, 0);
    for (int32_t y = 0; y < H; ++y) {
        ctx.PollCancel();
        sat[size_t(y + 1) * sw] = 0;
        int32_t run = 0;
        for (int32_t x = 0; x < W; ++x) {
            run += level.unknown[level.Index(y, x)] ? 1 : 0;
            // Each entry is the count of unknown pixels above and to the left: the count of the
            // row above plus this row's running count.
            sat[size_t(y + 1) * sw + size_t(x + 1)] = sat[size_t(y) * sw + size_t(x + 1)] + run;
        }
    }
    ForRows(&ctx, H, int64_t(W) * H, [&](int32_t y) {
        const int32_t y0 = std::max(0, y - r), y1 = std::min(H, y + r + 1);
        for (int32_t x = 0; x < W; ++x) {
            const int32_t x0 = std::max(0, x - r), x1 = std::min(W, x + r + 1);
            // Unknown pixels in the clipped window, from four table reads: for a 3 x 3 window at
            // the level's corner only 2 x 2 pixels are counted.
            const int32_t n = sat[size_t(y1) * sw + size_t(x1)] - sat[size_t(y0) * sw + size_t(x1)] -
                              sat[size_t(y1) * sw + size_t(x0)] + sat[size_t(y0) * sw + size_t(x0)];
            if (n == 0) {
                // Distance 0 makes Minimize skip these entries and gives them full weight in the
                // votes.
                source.At(y, x) = NnfEntry{y, x, 0};
                target.At(y, x) = NnfEntry{y, x, 0};
            }
        }
    });
}

// The new estimate's pixels become the weighted means of their votes.
void ResolveVotes(const InpaintAccumulator& acc, InpaintLevel& next, const InpaintContext& ctx) {
    // Pixels that received no vote keep their colour and unknown flag from the copy they started
    // as.
    ForRows(&ctx, acc.height, int64_t(acc.width) * acc.height, [&](int32_t y) {
        for (int32_t x = 0; x < acc.width; ++x) {
            const size_t i = next.Index(y, x);
            const double* s = &acc.sums[i * 4];
            // Written as a negated test so that a weight sum of 0 or NaN is skipped alike.
            if (!(s[3] > 0.0)) continue;
            // Rounded rather than truncated: a patch of one colour votes back that
            // very colour even when the weighted sums come out a hair below it.
            for (int c = 0; c < 3; ++c)
                next.image[i * 3 + size_t(c)] = RoundToByte(s[c] / s[3]);
            // A voted pixel counts as known from now on.
            next.unknown[i] = 0;
        }
    });
}

void CastVotes(const NearestNeighborField& field, InpaintVoteMode mode, InpaintAccumulator& acc,
               const InpaintLevel& colour, bool doubled, const InpaintContext& ctx) {
    // Without parallel work allowed the serial vote runs directly, avoiding a thread region.
    if (ctx.Parallel()) field.Vote(mode, acc, colour, doubled);
    else field.VoteReference(mode, acc, colour, doubled);
}

}  // namespace

// Runs 2L + 1 rounds of search and voting at level L, where each round's votes give the next
// estimate. The last round votes with the colours of level L - 1 at double scale, so the result
// has that finer level's size. Inputs that do not fit return a copy of the estimate.
InpaintLevel InpaintProcessLevel(int32_t L, const std::vector<InpaintLevel>& pyramid, NearestNeighborField& sourceField,
                                 NearestNeighborField& targetField, const InpaintLevel& level,
                                 const InpaintLevel& estimate, const InpaintContext& ctx) {
    if (level.Empty() || estimate.Empty() || level.width != estimate.width || level.height != estimate.height ||
        L < 1 || size_t(L) >= pyramid.size())
        return InpaintLevelClone(estimate, ctx);
    // L = 3 gives 7 rounds with 4 search passes each; passes never exceed 7.
    const int32_t iterations = 2 * L + 1;
    const int32_t passes = std::min(L + 1, 7);
    const InpaintLevel& finer = pyramid[size_t(L) - 1];
    InpaintLevel current, next;
    InpaintAccumulator acc;
    for (int32_t it = 0; it < iterations; ++it) {
        ctx.PollCancel();
        if (it > 0) {
            // From the second round on, the fields compare against the newest estimate: it is B of
            // the source field and A of the target field.
            current = std::move(next);
            sourceField.SetB(&current);
            targetField.SetA(&current);
        }
        const InpaintLevel& est = it > 0 ? current : estimate;
        // Pinned again each round, since the searches may have moved entries and the level's known
        // patches stay the same.
        PinKnownPatches(level, sourceField, targetField, ctx);
        // The fields read the level and the estimate and write only their own
        // entries, each with its own random sequence.
        ParallelBoth(WorthThreads(ctx, int64_t(level.width) * level.height * kCostSearch),
                     [&] { sourceField.Minimize(passes); }, [&] { targetField.Minimize(passes); });
        // Catches a cancel the searches returned on quietly.
        ctx.PollCancel();
        const bool last = it == iterations - 1;
        // The last round takes its colours from the finer level, so known pixels at the finer size
        // keep their true colours and not upscaled ones.
        const InpaintLevel& colour = last ? finer : level;
        // The last round's estimate is upscaled to the finer size before the votes overwrite it;
        // earlier rounds start from a copy of the current one.
        next = last ? InpaintUpscale(est, finer.height, finer.width, ctx) : InpaintLevelClone(est, ctx);
        acc.Reset(next.width, next.height, &ctx);
        // Both fields vote into one accumulator, so each pixel becomes the weighted mean of both
        // directions' votes.
        CastVotes(sourceField, kVoteSource, acc, colour, last, ctx);
        CastVotes(targetField, kVoteTarget, acc, colour, last, ctx);
        ResolveVotes(acc, next, ctx);
        InpaintComputeGradients(next, &ctx);
        // The final estimate (level 0's size) is never searched.
        if (!(last && L == 1)) InpaintBuildFeatures(next, &ctx);
    }
    // The estimates of this level die here; the fields keep only their matches.
    sourceField.SetB(nullptr);
    targetField.SetA(nullptr);
    return next;
}

// Fills the unknown pixels of level0 by coarse-to-fine synthesis and returns level0's size with
// the fill in place.
InpaintLevel InpaintSynthesize(InpaintLevel level0, const InpaintContext& ctx) {
    std::vector<InpaintLevel> pyramid;
    pyramid.reserve(16);
    pyramid.push_back(std::move(level0));
    // Halving continues while both sides exceed 9: 100 x 40 gives 50 x 20, 25 x 10 and 12 x 5,
    // four levels with the top at index 3.
    while (pyramid.back().width > 9 && pyramid.back().height > 9) {
        ctx.PollCancel();
        InpaintLevel half = InpaintDownsample(pyramid.back(), ctx);
        pyramid.push_back(std::move(half));
    }
    // A level too small to halve is returned unchanged, its unknown pixels still unfilled.
    if (pyramid.size() == 1) return std::move(pyramid[0]);
    const int32_t top = int32_t(pyramid.size()) - 1;

    InpaintLevel estimate;
    NearestNeighborField source(nullptr, nullptr, ctx), target(nullptr, nullptr, ctx);
    for (int32_t L = top; L >= 1; --L) {
        ctx.PollCancel();
        const InpaintLevel& level = pyramid[size_t(L)];
        if (L == top) {
            // Hole pixels enter as the downsampling left them (0 where nothing was known).
            estimate = InpaintLevelClone(level, ctx);
            // At the top every estimate pixel counts as known, so the hole's downsampled colours
            // can be matched and voted on from the first round.
            std::fill(estimate.unknown.begin(), estimate.unknown.end(), 0);
            InpaintBuildFeatures(estimate, &ctx);
            // Two unrelated sequences from the one seed.
            source = NearestNeighborField(&level, &estimate, ctx, InpaintRandom(ctx.Seed()));
            source.InitRandom();
            target = NearestNeighborField(&estimate, &level, ctx, InpaintRandom(ctx.Seed() ^ 0x9E3779B9u));
            target.InitRandom();
        } else {
            // Below the top the estimate already has this level's size, as the previous level
            // upscaled it, and the new fields inherit the coarser matches and random sequences.
            NearestNeighborField s(&level, &estimate, ctx), t(&estimate, &level, ctx);
            s.InitFromCoarser(source);
            t.InitFromCoarser(target);
            source = std::move(s);
            target = std::move(t);
        }
        // The result has level L - 1's size and becomes the estimate there; after level 1 it is
        // the finished fill.
        InpaintLevel next = InpaintProcessLevel(L, pyramid, source, target, level, estimate, ctx);
        estimate = std::move(next);
    }
    return estimate;
}
