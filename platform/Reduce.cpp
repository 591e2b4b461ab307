#include "platform/Reduce.h"
#include "platform/WorkParallel.h"

#include <algorithm>

int ReduceFactorFor(int width, int height, int minSide) {
    const int longer = std::max(width, height);
    if (minSide < 1 || longer <= minSide) return 1;
    return std::max(1, longer / minSide);
}

BitmapPtr ReduceBitmap(const uint8_t* pixels, int width, int height, int64_t stride, int factor) {
    if (!pixels || width < 1 || height < 1) return nullptr;
    factor = std::max(1, factor);
    const int ow = (width + factor - 1) / factor, oh = (height + factor - 1) / factor;
    BitmapPtr out = Bitmap::Create(ow, oh);
    if (!out) return nullptr;
    ParallelFor(0, oh, Split::Dynamic(4, int64_t(width) * height > 262144), [&, ow](int oy) {
        const int y0 = oy * factor, y1 = std::min(height, y0 + factor);
        uint32_t* dst = out->Row32(oy);
        for (int ox = 0; ox < ow; ++ox) {
            const int x0 = ox * factor, x1 = std::min(width, x0 + factor);
            uint64_t sb = 0, sg = 0, sr = 0, sa = 0;
            for (int y = y0; y < y1; ++y) {
                const uint8_t* p = pixels + y * stride + int64_t(x0) * 4;
                for (int x = x0; x < x1; ++x, p += 4) {
                    const uint32_t a = p[3];
                    sb += uint64_t(p[0]) * a;
                    sg += uint64_t(p[1]) * a;
                    sr += uint64_t(p[2]) * a;
                    sa += a;
                }
            }
            const uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
            if (sa == 0) {
                dst[ox] = 0;
                continue;
            }
            const uint32_t b = uint32_t((sb + sa / 2) / sa), g = uint32_t((sg + sa / 2) / sa),
                           r = uint32_t((sr + sa / 2) / sa), a = uint32_t((sa + n / 2) / n);
            dst[ox] = a << 24 | r << 16 | g << 8 | b;
        }
    });
    return out;
}

BitmapPtr ReduceBitmap(const Bitmap& source, int factor) {
    return ReduceBitmap(source.Data(), source.Width(), source.Height(), source.Stride(), factor);
}

bool ReducePlane(const uint8_t* plane, int width, int height, int64_t stride, int factor, std::vector<uint8_t>& out,
                 int& outWidth, int& outHeight) {
    if (!plane || width < 1 || height < 1) return false;
    factor = std::max(1, factor);
    outWidth = (width + factor - 1) / factor;
    outHeight = (height + factor - 1) / factor;
    out.assign(size_t(outWidth) * size_t(outHeight), 0);
    const int ow = outWidth, oh = outHeight;
    ParallelFor(0, oh, Split::Dynamic(4, int64_t(width) * height > 262144), [&, ow](int oy) {
        const int y0 = oy * factor, y1 = std::min(height, y0 + factor);
        for (int ox = 0; ox < ow; ++ox) {
            const int x0 = ox * factor, x1 = std::min(width, x0 + factor);
            uint64_t s = 0;
            for (int y = y0; y < y1; ++y) {
                const uint8_t* p = plane + y * stride;
                for (int x = x0; x < x1; ++x) s += p[x];
            }
            const uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
            out[size_t(oy) * size_t(ow) + size_t(ox)] = uint8_t((s + n / 2) / n);
        }
    });
    return true;
}
