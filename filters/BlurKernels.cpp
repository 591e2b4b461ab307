// Alpha premultiplication through tables of the exact double-precision results.
#include "filters/BlurKernels.h"

#include "platform/PixelRounding.h"
#include "platform/WorkParallel.h"

#include <array>
#include <cstdint>

namespace {

using ByteTable = std::array<std::array<uint8_t, 256>, 256>;  // [alpha][colour]

const ByteTable& PremultiplyTable() {
    static const ByteTable table = [] {
        ByteTable t{};
        for (int a = 0; a < 256; ++a)
            for (int x = 0; x < 256; ++x) t[size_t(a)][size_t(x)] = RoundToByte(x * (a * (1.0 / 255.0)));
        return t;
    }();
    return table;
}

const ByteTable& UnpremultiplyTable() {
    static const ByteTable table = [] {
        ByteTable t{};
        for (int a = 0; a < 256; ++a)
            for (int x = 0; x < 256; ++x) {
                if (a == 0 || a == 255) {
                    t[size_t(a)][size_t(x)] = uint8_t(x);
                    continue;
                }
                const double v = x * (255.0 / a) + 0.5;
                t[size_t(a)][size_t(x)] = v >= 255.0 ? 255 : uint8_t(v);
            }
        return t;
    }();
    return table;
}

void ApplyTable(uint8_t* pixels, size_t count, const ByteTable& table) {
    if (!pixels) return;
    const int64_t n = int64_t(count);
    ParallelFor<int64_t>(0, n, Split::Static(n >= (int64_t(1) << 16)), [&](int64_t i) {
        uint8_t* p = pixels + size_t(i) * 4;
        const auto& row = table[p[3]];
        p[0] = row[p[0]];
        p[1] = row[p[1]];
        p[2] = row[p[2]];
    });
}

}  // namespace

void PremultiplyAlpha(uint8_t* pixels, size_t count) { ApplyTable(pixels, count, PremultiplyTable()); }

void PremultiplyAlphaInto(const uint8_t* from, uint8_t* to, size_t count) {
    const ByteTable& table = PremultiplyTable();
    for (size_t i = 0; i < count; ++i, from += 4, to += 4) {
        const auto& row = table[from[3]];
        to[0] = row[from[0]];
        to[1] = row[from[1]];
        to[2] = row[from[2]];
        to[3] = from[3];
    }
}

void UnpremultiplyAlpha(uint8_t* pixels, size_t count) { ApplyTable(pixels, count, UnpremultiplyTable()); }
