// Argument checks, level 0 and the final blend of the smart fill.
#include "selection/InpaintFill.h"

#include "platform/WorkParallel.h"
#include "selection/InpaintEngine.h"
#include "selection/InpaintRegion.h"

#include <algorithm>
#include <vector>

#include <cstring>
#include <new>

const char* InpaintResultText(InpaintResult result) {
    switch (result) {
        case InpaintResult::Filled: return "The hole was filled.";
        case InpaintResult::Cancelled: return "The fill was cancelled.";
        case InpaintResult::MissingBuffer: return "The fill needs an image, a hole mask and an output buffer.";
        case InpaintResult::BadSize: return "The image is empty or too large to fill.";
        case InpaintResult::SizeMismatch: return "The masks and the output must have the image's size.";
        case InpaintResult::BadStride: return "A buffer's row stride is shorter than one row.";
        case InpaintResult::Failed: return "The fill ran out of memory or failed.";
    }
    return "Unknown fill result.";
}

namespace {

// `output` is null for a fill that gives only its patch.
InpaintResult CheckArguments(const InpaintPlane& pixels, const InpaintPlane& hole, const InpaintPlane* source,
                             const InpaintOutput* output) {
    if (!pixels.data || !hole.data || (output && !output->data) || (source && !source->data))
        return InpaintResult::MissingBuffer;
    const int32_t W = pixels.width, H = pixels.height;
    if (W < 1 || H < 1 || W > kInpaintMaxSide || H > kInpaintMaxSide || int64_t(W) * H > kInpaintMaxPixels)
        return InpaintResult::BadSize;
    const auto sameSize = [&](int32_t w, int32_t h) { return w == W && h == H; };
    if (!sameSize(hole.width, hole.height) || (output && !sameSize(output->width, output->height)) ||
        (source && !sameSize(source->width, source->height)))
        return InpaintResult::SizeMismatch;
    if (pixels.stride < 4 * int64_t(W) || (output && output->stride < 4 * int64_t(W)) || hole.stride < W ||
        (source && source->stride < W))
        return InpaintResult::BadStride;
    return InpaintResult::Filled;
}

// The first and last non-zero byte of n bytes: false when all are zero.
// Looks at 32 bytes at a time: most rows of a small hole's mask hold none.
bool NonZeroSpan(const uint8_t* m, int32_t n, int32_t& first, int32_t& last) {
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        uint64_t w[4];
        std::memcpy(w, m + x, 32);
        if (w[0] | w[1] | w[2] | w[3]) break;
    }
    for (; x < n && !m[x]; ++x) {
    }
    if (x == n) return false;
    first = x;
    int32_t l = n - 1;
    for (; l - 31 > x; l -= 32) {
        uint64_t w[4];
        std::memcpy(w, m + l - 31, 32);
        if (w[0] | w[1] | w[2] | w[3]) break;
    }
    for (; !m[l]; --l) {
    }
    last = l;
    return true;
}

// The bounding box of the non-zero pixels of a mask within `area` that
// keep(y, x) accepts; empty when there are none. Rows are scanned on several
// threads for a large area.
template <class Keep>
InpaintRect MaskBox(const InpaintPlane& mask, const InpaintRect& area, const InpaintContext& ctx, const Keep& keep) {
    const int32_t H = area.Height(), n = area.Width();
    std::vector<int32_t> first(size_t(H), n), last(size_t(H), -1);
    const bool threads = ctx.Parallel() && int64_t(n) * H >= (int64_t(1) << 22);
    ParallelFor(0, H, Split::Static(threads), [&](int32_t row) {
        if (ctx.CancelRequested()) return;
        const int32_t y = area.y0 + row;
        const uint8_t* m = mask.data + y * mask.stride + area.x0;
        int32_t f = 0, l = 0;
        if (!NonZeroSpan(m, n, f, l)) return;
        while (f <= l && !keep(y, area.x0 + f)) ++f;
        while (l >= f && !keep(y, area.x0 + l)) --l;
        if (f > l) return;
        first[size_t(row)] = f;
        last[size_t(row)] = l;
    });
    ctx.PollCancel();
    InpaintRect box{n, H, 0, 0};
    for (int32_t row = 0; row < H; ++row) {
        if (last[size_t(row)] < 0) continue;
        box.x0 = std::min(box.x0, first[size_t(row)]);
        box.x1 = std::max(box.x1, last[size_t(row)] + 1);
        box.y0 = std::min(box.y0, row);
        box.y1 = row + 1;
    }
    if (box.Empty()) return {};
    return {box.x0 + area.x0, box.y0 + area.y0, box.x1 + area.x0, box.y1 + area.y0};
}

// Whether the source mask allows a known pixel within `r`.
bool AnyAllowed(const InpaintPlane& pixels, const InpaintPlane& hole, const InpaintPlane& source, const InpaintRect& r) {
    for (int32_t y = r.y0; y < r.y1; ++y) {
        const uint8_t* p = pixels.data + y * pixels.stride;
        const uint8_t* m = hole.data + y * hole.stride;
        const uint8_t* s = source.data + y * source.stride;
        int32_t f = 0, l = 0;
        if (!NonZeroSpan(s + r.x0, r.Width(), f, l)) continue;
        for (int32_t x = r.x0 + f; x <= r.x0 + l; ++x)
            if (s[x] && !m[x] && p[size_t(x) * 4 + 3]) return true;
    }
    return false;
}

// The part of the image a fill works in: the hole's bounding box and a margin
// around it that grows with the hole's longer side.
InpaintRect ContextOf(const InpaintRect& hole, int32_t W, int32_t H) {
    const int64_t m = std::max<int64_t>(kInpaintContextMargin, 2 * int64_t(std::max(hole.Width(), hole.Height())));
    return {int32_t(std::max<int64_t>(0, hole.x0 - m)), int32_t(std::max<int64_t>(0, hole.y0 - m)),
            int32_t(std::min<int64_t>(W, hole.x1 + m)), int32_t(std::min<int64_t>(H, hole.y1 + m))};
}

InpaintRect Union(const InpaintRect& a, const InpaintRect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Checks the inputs (the output's size, when there is one) and synthesises the
// hole's colours: `box` is the hole's bounding box (empty for an all-zero
// hole) and `filled` its B, G, R, box-sized. Throws InpaintCancelled.
InpaintResult Synthesize(const InpaintPlane& pixels, const InpaintPlane& holeMask, const InpaintPlane* sourceMask,
                         const InpaintContext& ctx, InpaintRect& box, InpaintBuffer<uint8_t>& filled) {
    InpaintSimilarityTable();
    const int32_t W = pixels.width, H = pixels.height;
    box = MaskBox(holeMask, {0, 0, W, H}, ctx, [](int32_t, int32_t) { return true; });
    if (box.Empty()) return InpaintResult::Filled;
    InpaintRect context = ContextOf(box, W, H);
    bool useSource = false;
    if (sourceMask) {
        useSource = AnyAllowed(pixels, holeMask, *sourceMask, context);
        if (!useSource) {
            // The pixels the mask allows lie farther away: the fill reaches
            // out to them rather than copying from where the mask forbids.
            const InpaintRect allowed = MaskBox(*sourceMask, {0, 0, W, H}, ctx, [&](int32_t y, int32_t x) {
                return holeMask.data[y * holeMask.stride + x] == 0 && pixels.data[y * pixels.stride + int64_t(x) * 4 + 3] != 0;
            });
            if (!allowed.Empty()) {
                context = Union(context, allowed);
                useSource = true;
            }
        }
    }
    ctx.PollCancel();
    InpaintBase base;
    base.pixels = pixels.data + context.y0 * pixels.stride + int64_t(context.x0) * 4;
    base.pixelStride = pixels.stride;
    base.hole = holeMask.data + context.y0 * holeMask.stride + context.x0;
    base.holeStride = holeMask.stride;
    if (useSource) {
        base.source = sourceMask->data + context.y0 * sourceMask->stride + context.x0;
        base.sourceStride = sourceMask->stride;
    }
    base.width = context.Width();
    base.height = context.Height();
    const InpaintRect inContext{box.x0 - context.x0, box.y0 - context.y0, box.x1 - context.x0, box.y1 - context.y0};
    filled = InpaintSynthesizeRegion(base, inContext, ctx);
    if (ctx.CancelRequested()) throw InpaintCancelled{};
    if (filled.size() != size_t(box.Width()) * size_t(box.Height()) * 3) return InpaintResult::Failed;
    return InpaintResult::Filled;
}

// Blends columns [x0, x1) of one row: `in` and `out` point at column x0 of the
// input and output rows (they may be the same), `m` at the hole's row and `f`
// at the filled colours of column x0.
inline void BlendRow(const uint8_t* in, const uint8_t* m, const uint8_t* f, uint8_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = m[i];
        if (v == 0) continue;
        const uint8_t* p = in + size_t(i) * 4;
        uint8_t* o = out + size_t(i) * 4;
        const uint8_t* fx = f + size_t(i) * 3;
        const uint32_t alpha = p[3];
        for (int c = 0; c < 3; ++c) o[c] = uint8_t((v * fx[c] + (255 - v) * p[c] + 127) / 255);
        o[3] = uint8_t((v * 255 + (255 - v) * alpha + 127) / 255);
    }
}

}  // namespace

InpaintResult InpaintFill(const InpaintPlane& pixels, const InpaintPlane& holeMask, const InpaintPlane* sourceMask,
                          const InpaintOutput& output, const CancelFlag* cancel, const InpaintOptions& options) {
    const InpaintResult check = CheckArguments(pixels, holeMask, sourceMask, &output);
    if (check != InpaintResult::Filled) return check;
    const int32_t W = pixels.width, H = pixels.height;
    try {
        const InpaintContext ctx(cancel, options.seed, options.parallel);
        InpaintRect box;
        InpaintBuffer<uint8_t> filled;
        const InpaintResult r = Synthesize(pixels, holeMask, sourceMask, ctx, box, filled);
        if (r != InpaintResult::Filled) return r;
        const bool copies = output.data != pixels.data || output.stride != pixels.stride;
        // From here on the fill completes: the blend is a single quick pass.
        ParallelFor(0, H, Split::Static(options.parallel && int64_t(W) * H >= (int64_t(1) << 18)), [&](int32_t y) {
            const uint8_t* p = pixels.data + y * pixels.stride;
            uint8_t* o = output.data + y * output.stride;
            if (copies) std::memmove(o, p, size_t(W) * 4);
            if (y < box.y0 || y >= box.y1) return;
            const uint8_t* f = filled.data() + size_t(y - box.y0) * size_t(box.Width()) * 3;
            BlendRow(p + size_t(box.x0) * 4, holeMask.data + y * holeMask.stride + box.x0, f,
                     o + size_t(box.x0) * 4, box.Width());
        });
        return InpaintResult::Filled;
    } catch (const InpaintCancelled&) {
        return InpaintResult::Cancelled;
    } catch (...) {
        return InpaintResult::Failed;
    }
}

InpaintResult InpaintFillPatch(const InpaintPlane& pixels, const InpaintPlane& holeMask, const InpaintPlane* sourceMask,
                               InpaintPatch& patch, const CancelFlag* cancel, const InpaintOptions& options) {
    const InpaintResult check = CheckArguments(pixels, holeMask, sourceMask, nullptr);
    if (check != InpaintResult::Filled) return check;
    try {
        const InpaintContext ctx(cancel, options.seed, options.parallel);
        InpaintRect box;
        InpaintBuffer<uint8_t> filled;
        const InpaintResult r = Synthesize(pixels, holeMask, sourceMask, ctx, box, filled);
        if (r != InpaintResult::Filled) return r;
        InpaintPatch out;
        if (!box.Empty()) {
            const int32_t w = box.Width(), h = box.Height();
            out.x = box.x0;
            out.y = box.y0;
            out.width = w;
            out.height = h;
            out.pixels.resize(size_t(w) * size_t(h) * 4);
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* p = pixels.data + int64_t(box.y0 + y) * pixels.stride + int64_t(box.x0) * 4;
                uint8_t* o = out.pixels.data() + size_t(y) * size_t(w) * 4;
                std::memcpy(o, p, size_t(w) * 4);
                BlendRow(p, holeMask.data + int64_t(box.y0 + y) * holeMask.stride + box.x0,
                         filled.data() + size_t(y) * size_t(w) * 3, o, w);
            }
        }
        patch = std::move(out);
        return InpaintResult::Filled;
    } catch (const InpaintCancelled&) {
        return InpaintResult::Cancelled;
    } catch (...) {
        return InpaintResult::Failed;
    }
}
