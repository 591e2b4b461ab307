#include "platform/CpuLevel.h"
#include "platform/Reduce.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Every CPU level's shrink gives the one-pixel-at-a-time bytes: blocks
// narrower and wider than a vector step, blocks cut by the right and bottom
// edges, a row stride wider than the row, and alpha clear, opaque, and
// anything between (where the colour sums reach their largest).
TEST(ReduceBitmap, EveryCpuLevelGivesTheReferenceBytes) {
    struct Case { int w, h, factor; };
    const Case cases[] = {{1, 1, 1}, {7, 5, 2}, {37, 29, 3}, {64, 40, 8}, {101, 67, 9}, {400, 90, 66}, {250, 3, 250}};
    std::mt19937 rng(7);
    ForEachCpuLevel([&](CpuLevel level) {
        SCOPED_TRACE(CpuLevelName(level));
        for (const Case& c : cases)
            for (int alpha = 0; alpha < 4; ++alpha) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " by " << c.factor << " alpha kind " << alpha);
                const int64_t stride = int64_t(c.w) * 4 + 12;
                std::vector<uint8_t> pixels(size_t(stride) * size_t(c.h));
                for (size_t i = 0; i < pixels.size(); ++i) {
                    const bool alphaByte = i % size_t(stride) % 4 == 3;
                    pixels[i] = uint8_t(rng());
                    if (alphaByte && alpha < 3) pixels[i] = alpha == 0 ? 0 : alpha == 1 ? 255 : (rng() % 3 ? 255 : 0);
                }
                const BitmapPtr fast = ReduceBitmap(pixels.data(), c.w, c.h, stride, c.factor);
                const BitmapPtr reference = ReduceBitmapReference(pixels.data(), c.w, c.h, stride, c.factor);
                ASSERT_TRUE(fast && reference);
                ASSERT_EQ(fast->Width(), reference->Width());
                ASSERT_EQ(fast->Height(), reference->Height());
                for (int y = 0; y < fast->Height(); ++y)
                    ASSERT_EQ(0, std::memcmp(fast->Row(y), reference->Row(y), size_t(fast->Width()) * 4)) << "row " << y;
            }
    });
}

}  // namespace
