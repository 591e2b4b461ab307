// Alpha premultiplication through tables of the exact double-precision results.
#include "filters/BlurKernels.h"

#include "platform/PixelRounding.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

// One pixel's colour bytes through the table's row for its alpha.
inline void ThroughTable(uint8_t* p, const ByteTable& table) {
    const auto& row = table[p[3]];
    p[0] = row[p[0]];
    p[1] = row[p[1]];
    p[2] = row[p[2]];
}

void ApplyTable(uint8_t* pixels, size_t count, const ByteTable& table) {
    if (!pixels) return;
    const int64_t n = int64_t(count);
    ParallelFor<int64_t>(0, n, Split::Static(n >= (int64_t(1) << 16)), [&](int64_t i) {
        ThroughTable(pixels + size_t(i) * 4, table);
    });
}

}  // namespace

void PremultiplyAlpha(uint8_t* pixels, size_t count) { ApplyTable(pixels, count, PremultiplyTable()); }

void PremultiplyAlphaInto(const uint8_t* from, uint8_t* to, size_t count) {
    const ByteTable& table = PremultiplyTable();
    size_t i = 0;
    while (i < count) {
        // A run of opaque pixels (a photograph's every pixel) stays as it is.
        size_t j = i;
        while (j < count && from[4 * j + 3] == 255) ++j;
        if (j > i) {
            std::memcpy(to + 4 * i, from + 4 * i, 4 * (j - i));
            i = j;
            continue;
        }
        const uint8_t* p = from + 4 * i;
        uint8_t* q = to + 4 * i;
        const auto& row = table[p[3]];
        q[0] = row[p[0]];
        q[1] = row[p[1]];
        q[2] = row[p[2]];
        q[3] = p[3];
        ++i;
    }
}

namespace {

// Pixels [i, end) through the table, four at a time: four opaque pixels (a
// photograph's, a blur's result away from its edges), which the table leaves
// as they are, are stepped over without a look-up.
void UnpremultiplyRun(uint8_t* pixels, size_t i, size_t end, const ByteTable& table) {
    constexpr uint64_t kAlphas = 0xFF000000FF000000ull;
    for (; i + 4 <= end; i += 4) {
        uint64_t a, b;
        std::memcpy(&a, pixels + 4 * i, 8);
        std::memcpy(&b, pixels + 4 * i + 8, 8);
        if ((a & b & kAlphas) == kAlphas) continue;
        for (int k = 0; k < 4; ++k) ThroughTable(pixels + 4 * (i + k), table);
    }
    for (; i < end; ++i) ThroughTable(pixels + 4 * i, table);
}

}  // namespace

void UnpremultiplyAlpha(uint8_t* pixels, size_t count) {
    if (!pixels) return;
    const ByteTable& table = UnpremultiplyTable();
    constexpr size_t kBlock = size_t(1) << 14;
    if (count < (size_t(1) << 16)) {
        UnpremultiplyRun(pixels, 0, count, table);
        return;
    }
    ParallelFor<int64_t>(0, int64_t((count + kBlock - 1) / kBlock), Split::Static(), [&](int64_t k) {
        const size_t i = size_t(k) * kBlock;
        UnpremultiplyRun(pixels, i, std::min(count, i + kBlock), table);
    });
}
