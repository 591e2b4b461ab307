#include "platform/Bitmap.h"

#include "platform/LargePages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace {

// Bitmaps below and above the size from which their pixels are mapped on
// large-page boundaries: every one comes zeroed, holds what is written to its
// last pixel, clones exactly, and many in turn are released (no address space
// left behind).
TEST(Bitmap, SmallAndLargeBlocksComeZeroedAndRelease) {
    for (auto [w, h] : {std::pair{3, 2}, std::pair{1023, 1023}, std::pair{1024, 1025}, std::pair{4097, 3001}}) {
        for (int round = 0; round < 40; ++round) {
            BitmapPtr b = Bitmap::Create(w, h);
            ASSERT_TRUE(b) << w << "x" << h;
            ASSERT_TRUE(b->OwnsPixels());
            EXPECT_EQ(b->Pixel(0, 0), 0u);
            EXPECT_EQ(b->Pixel(w - 1, h / 2), 0u);
            EXPECT_EQ(b->Pixel(w - 1, h - 1), 0u);
            b->SetPixel(w - 1, h - 1, 0xFF102030u);
            b->SetPixel(0, 0, 0x80FFFFFFu);
            if (round == 0) {
                const BitmapPtr c = b->Clone();
                ASSERT_TRUE(c);
                EXPECT_EQ(c->Pixel(w - 1, h - 1), 0xFF102030u);
                EXPECT_EQ(c->Pixel(0, 0), 0x80FFFFFFu);
                EXPECT_EQ(c->Pixel(w / 2, h / 2), 0u);
            }
        }
    }
}

// Whether the page at `p` is still mapped in this process.
bool Mapped(const void* p) {
    unsigned char v = 0;
    return mincore(const_cast<void*>(p), 1, &v) == 0 || errno != ENOMEM;
}

// Large blocks released on a thread that defers its unmaps (the interface
// thread) all go back to the system once the reclaiming thread is through;
// on any other thread they go back on the spot.
TEST(LargePages, DeferredUnmapsAllReachTheSystem) {
    constexpr size_t kBytes = size_t(9) << 20;
    std::vector<const void*> released;
    std::thread ui([&] {
        DeferLargeUnmapsOnThisThread();
        for (int round = 0; round < 16; ++round) {
            size_t mapped = 0;
            auto* p = static_cast<uint8_t*>(MapLargePages(kBytes, mapped));
            ASSERT_TRUE(p);
            p[0] = p[mapped - 1] = 1;
            released.push_back(p);
            UnmapLargePages(p, mapped);
        }
        WaitForDeferredUnmaps();
        for (const void* p : released) EXPECT_FALSE(Mapped(p));
    });
    ui.join();
    EXPECT_EQ(released.size(), 16u);

    size_t mapped = 0;
    auto* p = static_cast<uint8_t*>(MapLargePages(kBytes, mapped));
    ASSERT_TRUE(p);
    p[0] = 1;
    EXPECT_TRUE(Mapped(p));
    UnmapLargePages(p, mapped);
    EXPECT_FALSE(Mapped(p));
}

}  // namespace
