/*
 * Renders the overlay for one area of device pixels. It clears the whole area, clips it to the
 * image rectangle and maps each device column and row to crop pixels once through MakeTaps. Each
 * row then classes its pixels, with hole before source before clear. It writes the class's
 * premultiplied colour or, when smooth, a bilinear mix of the four neighbouring classes. Rows run
 * on several threads only when the clipped area exceeds 65536 pixels.
 */
#include "selection/InpaintOverlay.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Premultiplied channels (B, G, R, A) of a straight 0xAARRGGBB colour.
struct Premultiplied {
    uint32_t c[4];
};

Premultiplied Premultiply(uint32_t argb) {
    const uint32_t a = argb >> 24;
    Premultiplied p{};
    // Rounds to nearest: channel 240 at alpha 180 gives (43200 + 127) / 255 = 169.
    for (int i = 0; i < 3; ++i) p.c[i] = (((argb >> (8 * i)) & 0xFF) * a + 127) / 255;
    p.c[3] = a;
    return p;
}

// c[0] lands in the lowest byte, so B, G, R, A come out as 0xAARRGGBB.
uint32_t Pack(const uint32_t c[4]) { return c[0] | (c[1] << 8) | (c[2] << 16) | (c[3] << 24); }

// For each device column (or row) of [begin, end): the overlay pixels it
// reads and the weight of the second, 0..256. `pos` is the device start of
// the image, `span` its device length, `n` the crop's pixels on that axis.
struct Taps {
    std::vector<int32_t> first, second;
    std::vector<uint32_t> weight;
};

Taps MakeTaps(int begin, int end, int pos, int span, int32_t n, bool smooth) {
    Taps t;
    const size_t count = size_t(std::max(0, end - begin));
    t.first.resize(count);
    t.second.resize(count);
    t.weight.resize(count);
    const double scale = double(n) / double(span);
    for (size_t i = 0; i < count; ++i) {
        // Maps the device pixel's centre into crop coordinates. For example, pos 0, span 200 and n
        // 100 put device column 5 at 2.75.
        const double centre = (double(begin + int(i)) + 0.5 - pos) * scale;
        if (!smooth) {
            const int32_t k = std::clamp(int32_t(std::floor(centre)), 0, n - 1);
            t.first[i] = t.second[i] = k;
            t.weight[i] = 0;
            continue;
        }
        // Shifting by half a pixel measures the centre against crop pixel centres. The 2.75 above
        // gives u 2.25, taps 2 and 3, and weight round(0.25 * 256) = 64. At the edges both taps
        // clamp to the same pixel.
        const double u = centre - 0.5;
        const double f = std::floor(u);
        const int32_t k = int32_t(f);
        t.first[i] = std::clamp(k, 0, n - 1);
        t.second[i] = std::clamp(k + 1, 0, n - 1);
        t.weight[i] = uint32_t(std::lround((u - f) * 256.0));
    }
    return t;
}

}  // namespace

void InpaintRenderOverlay(const InpaintOverlayMasks& m, const RectI& image, const RectI& area, bool smooth,
                          uint32_t* out, int64_t outStride) {
    if (!out || area.IsEmpty()) return;
    // The clear fill covers device pixels outside `image`, so only the clipped part below is
    // drawn.
    for (int y = area.top; y < area.bottom; ++y)
        std::fill_n(out + int64_t(y - area.top) * outStride, area.Width(), 0u);
    const RectI draw{std::max(area.left, image.left), std::max(area.top, image.top),
                     std::min(area.right, image.right), std::min(area.bottom, image.bottom)};
    if (draw.IsEmpty() || m.width < 1 || m.height < 1) return;
    // Indexed by the class kind returns: 0 clear, 1 hole, 2 source.
    const Premultiplied colours[3] = {Premultiply(0), Premultiply(kInpaintHoleColour),
                                      Premultiply(kInpaintSourceColour)};
    const auto kind = [&m](int32_t x, int32_t y) -> int {
        if (m.hole && m.hole[int64_t(y) * m.holeStride + x]) return 1;
        if (m.source && m.source[int64_t(y) * m.sourceStride + x]) return 2;
        return 0;
    };
    const Taps cols = MakeTaps(draw.left, draw.right, image.left, image.Width(), m.width, smooth);
    const Taps rows = MakeTaps(draw.top, draw.bottom, image.top, image.Height(), m.height, smooth);
    // A window's worth of device pixels, each reading up to four mask bytes
    // spread over a camera-size crop: tens of milliseconds on one core.
    ParallelFor(draw.top, draw.bottom, Split::Dynamic(16, int64_t(draw.Width()) * draw.Height() > 65536), [&](int y) {
        const size_t r = size_t(y - draw.top);
        uint32_t* o = out + int64_t(y - area.top) * outStride + (draw.left - area.left);
        const uint32_t wy = rows.weight[r];
        for (size_t c = 0; c < cols.first.size(); ++c) {
            const int k00 = kind(cols.first[c], rows.first[r]);
            if (!smooth) {
                o[c] = Pack(colours[k00].c);
                continue;
            }
            const int k10 = kind(cols.second[c], rows.first[r]);
            const int k01 = kind(cols.first[c], rows.second[r]);
            const int k11 = kind(cols.second[c], rows.second[r]);
            // When all four corners share one class, the mix would be that colour, so the mixing
            // is skipped.
            if (k00 == k10 && k00 == k01 && k00 == k11) {
                o[c] = Pack(colours[k00].c);
                continue;
            }
            const uint32_t wx = cols.weight[c];
            // The four weights always sum to 65536. With wx 64 and wy 0, they are 49152 for k00
            // and 16384 for k10.
            const uint32_t w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
            uint32_t mixed[4];
            // Adding 32768 before the shift rounds. The largest sum, 255 * 65536 + 32768, fits in
            // 32 bits.
            for (int i = 0; i < 4; ++i)
                mixed[i] = (colours[k00].c[i] * w00 + colours[k10].c[i] * w10 + colours[k01].c[i] * w01 +
                            colours[k11].c[i] * w11 + 32768) >> 16;
            o[c] = Pack(mixed);
        }
    });
}
