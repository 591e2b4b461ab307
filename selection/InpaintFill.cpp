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

// One pass over the masks: the bounding box of the hole and whether the
// source mask allows at least one known pixel (a mask that allows none acts
// as no mask).
struct MaskScan {
    InpaintRect hole;
    bool anyAllowed = false;
};

MaskScan ScanMasks(const InpaintPlane& pixels, const InpaintPlane& hole, const InpaintPlane* source,
                   const InpaintContext& ctx) {
    const int32_t W = pixels.width, H = pixels.height;
    std::vector<int32_t> first(size_t(H), W), last(size_t(H), -1);
    std::vector<uint8_t> allowed(size_t(H), 0);
    const bool threads = ctx.Parallel() && int64_t(W) * H >= (int64_t(1) << 18);
    ParallelFor(0, H, Split::Static(threads), [&](int32_t y) {
        if (ctx.CancelRequested()) return;
        const uint8_t* p = pixels.data + y * pixels.stride;
        const uint8_t* m = hole.data + y * hole.stride;
        const uint8_t* s = source ? source->data + y * source->stride : nullptr;
        int32_t f = W, l = -1;
        bool any = false;
        for (int32_t x = 0; x < W; ++x) {
            if (m[x]) {
                f = std::min(f, x);
                l = x;
            } else if (s && !any && s[x] && p[size_t(x) * 4 + 3]) {
                any = true;
            }
        }
        first[size_t(y)] = f;
        last[size_t(y)] = l;
        allowed[size_t(y)] = any ? 1 : 0;
    });
    ctx.PollCancel();
    MaskScan scan;
    scan.hole = {W, H, 0, 0};
    for (int32_t y = 0; y < H; ++y) {
        scan.anyAllowed = scan.anyAllowed || allowed[size_t(y)];
        if (last[size_t(y)] < 0) continue;
        scan.hole.x0 = std::min(scan.hole.x0, first[size_t(y)]);
        scan.hole.x1 = std::max(scan.hole.x1, last[size_t(y)] + 1);
        scan.hole.y0 = std::min(scan.hole.y0, y);
        scan.hole.y1 = y + 1;
    }
    return scan;
}

// Checks the inputs (the output's size, when there is one) and synthesises the
// hole's colours: `box` is the hole's bounding box (empty for an all-zero
// hole) and `filled` its B, G, R, box-sized. Throws InpaintCancelled.
InpaintResult Synthesize(const InpaintPlane& pixels, const InpaintPlane& holeMask, const InpaintPlane* sourceMask,
                         const InpaintContext& ctx, InpaintRect& box, InpaintBuffer<uint8_t>& filled) {
    InpaintSimilarityTable();
    const MaskScan scan = ScanMasks(pixels, holeMask, sourceMask, ctx);
    box = scan.hole;
    if (box.Empty()) return InpaintResult::Filled;
    InpaintBase base;
    base.pixels = pixels.data;
    base.pixelStride = pixels.stride;
    base.hole = holeMask.data;
    base.holeStride = holeMask.stride;
    if (sourceMask && scan.anyAllowed) {
        base.source = sourceMask->data;
        base.sourceStride = sourceMask->stride;
    }
    base.width = pixels.width;
    base.height = pixels.height;
    filled = InpaintSynthesizeRegion(base, box, ctx);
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
