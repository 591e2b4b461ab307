#include "platform/Bitmap.h"

#include "platform/CompositeSurface.h"
#include "platform/LargePages.h"
#include "platform/MatMemory.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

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
    const auto page = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095);
    return mincore(reinterpret_cast<void*>(page), 1, &v) == 0 || errno != ENOMEM;
}

// The block's first and last pages (a block is returned in pieces).
bool Mapped(const void* p, size_t bytes) { return Mapped(p) || Mapped(static_cast<const uint8_t*>(p) + bytes - 1); }

// Large blocks released on a thread that defers its unmaps (the interface
// thread) all go back to the system once the reclaiming thread is through;
// on any other thread they go back on the spot.
TEST(LargePages, DeferredUnmapsAllReachTheSystem) {
    constexpr size_t kBytes = size_t(9) << 20;
    std::vector<const void*> released;
    std::thread ui([&] {
        DeferLargeUnmapsOnThisThread();
        // A block of a size let go of just before is that block again, cleared
        // in what is asked for.
        size_t keptSize = 0, otherSize = 0;
        auto* kept = static_cast<uint8_t*>(MapLargePages(kBytes, keptSize));
        ASSERT_TRUE(kept);
        kept[0] = kept[kBytes - 1] = 7;
        UnmapLargePages(kept, keptSize);
        auto* other = static_cast<uint8_t*>(MapLargePages(2 * kBytes, otherSize));
        auto* again = static_cast<uint8_t*>(MapLargePages(kBytes, keptSize));
        EXPECT_NE(other, kept);
        EXPECT_EQ(again, kept);
        EXPECT_EQ(again[0], 0);
        EXPECT_EQ(again[kBytes - 1], 0);
        UnmapLargePages(other, otherSize);
        UnmapLargePages(again, keptSize);
        released.push_back(other);
        for (int round = 0; round < 16; ++round) {
            size_t mapped = 0;
            auto* p = static_cast<uint8_t*>(MapLargePages(kBytes, mapped));
            ASSERT_TRUE(p);
            p[0] = p[mapped - 1] = 1;
            released.push_back(p);
            UnmapLargePages(p, mapped);
        }
        WaitForDeferredUnmaps();
        for (const void* p : released) EXPECT_FALSE(Mapped(p, kBytes));
    });
    ui.join();
    EXPECT_EQ(released.size(), 17u);

    size_t mapped = 0;
    auto* p = static_cast<uint8_t*>(MapLargePages(kBytes, mapped));
    ASSERT_TRUE(p);
    p[0] = 1;
    EXPECT_TRUE(Mapped(p));
    UnmapLargePages(p, mapped);
    EXPECT_FALSE(Mapped(p, mapped));
}

// On the interface thread a view-size surface (a megabyte or so) takes the
// block the last one of its size let go of, cleared.
TEST(LargePages, AViewSizeSurfaceTakesTheLastOnesBlock) {
    if (kViewBlockBytes == SIZE_MAX) GTEST_SKIP() << "all on the heap under AddressSanitizer";
    std::thread ui([] {
        DeferLargeUnmapsOnThisThread();
        CompositeSurface first;
        ASSERT_TRUE(first.Create(700, 500));
        const uint8_t* block = first.pixels;
        first.Clear(0xFF336699u);
        first.Release();
        CompositeSurface next;
        ASSERT_TRUE(next.Create(700, 500));
        EXPECT_EQ(next.pixels, block);
        EXPECT_EQ(std::count(next.pixels, next.pixels + size_t(next.Pitch()) * next.height, uint8_t(0)),
                  std::ptrdiff_t(next.Pitch()) * next.height);
        next.Release();
        WaitForDeferredUnmaps();
    });
    ui.join();
}

// A picture let go of on that thread is given back, not kept with the
// surfaces' blocks: kept, a paint session's reduced display and the copies
// a commit replaced stayed resident for nothing.
TEST(LargePages, APictureLetGoOfOnTheInterfaceThreadIsNotKept) {
    if (kViewBlockBytes == SIZE_MAX) GTEST_SKIP() << "all on the heap under AddressSanitizer";
    std::thread ui([] {
        DeferLargeUnmapsOnThisThread();
        BitmapPtr picture = Bitmap::Create(1650, 1192);
        ASSERT_TRUE(picture);
        picture->Clear(0xFF336699u);
        picture.reset();
        EXPECT_EQ(KeptBytesOnThisThread(), 0u);
        CompositeSurface surface;
        ASSERT_TRUE(surface.Create(1650, 1192));
        surface.Release();
        EXPECT_GT(KeptBytesOnThisThread(), 0u);
        WaitForDeferredUnmaps();
        EXPECT_EQ(KeptBytesOnThisThread(), 0u);
    });
    ui.join();
}

// Fresh memory made writable ahead is resident in every page and still zero,
// from an unaligned start too.
TEST(LargePages, PrefaultingMakesEveryPageResidentAndKeepsItZero) {
    size_t mapped = 0;
    auto* p = static_cast<uint8_t*>(MapLargePages(size_t(9) << 20, mapped));
    ASSERT_TRUE(p);
    PrefaultForWriting(p + 1, mapped - 1);
    std::vector<unsigned char> resident(mapped / 4096);
    ASSERT_EQ(mincore(p, mapped, resident.data()), 0);
    EXPECT_EQ(std::count(resident.begin(), resident.end(), 0), 0);
    EXPECT_EQ(std::count(p, p + mapped, uint8_t(0)), std::ptrdiff_t(mapped));
    UnmapLargePages(p, mapped);
}

// A window image shared with the display server holds pixels already in some
// pages: making the rest present keeps every byte. A fresh view-size surface
// on the interface thread comes with its pages present; one made lazily (a
// layer written in a few places) with none of them, zero all the same.
TEST(LargePages, PrefaultingKeepsWhatSharedMemoryHolds) {
    const size_t bytes = (size_t(5) << 20) + 12345;
    auto* p = static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(p, MAP_FAILED);
    for (size_t i = 0; i < bytes; i += 3 * 4096 + 7) p[i] = uint8_t(1 + i % 251);
    PrefaultForWriting(p + 3, bytes - 3, kPrefaultKeepContents | kPrefaultOverEveryCore);
    std::vector<unsigned char> resident((bytes + 4095) / 4096);
    ASSERT_EQ(mincore(p, bytes, resident.data()), 0);
    EXPECT_EQ(std::count(resident.begin(), resident.end(), 0), 0);
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; ++i) wrong += p[i] != (i % (3 * 4096 + 7) == 0 ? uint8_t(1 + i % 251) : 0);
    EXPECT_EQ(wrong, 0u);
    munmap(p, bytes);

    if (kViewBlockBytes == SIZE_MAX) return;  // all on the heap under AddressSanitizer
    std::thread ui([] {
        DeferLargeUnmapsOnThisThread();
        CompositeSurface view;
        ASSERT_TRUE(view.Create(2560, 1440));
        const size_t n = size_t(view.Pitch()) * view.height;
        std::vector<unsigned char> in((n + 4095) / 4096);
        ASSERT_EQ(mincore(view.pixels, n, in.data()), 0);
        EXPECT_EQ(std::count(in.begin(), in.end(), 0), 0);
        EXPECT_EQ(std::count(view.pixels, view.pixels + n, uint8_t(0)), std::ptrdiff_t(n));
        CompositeSurface layer;
        ASSERT_TRUE(layer.CreateLazily(2560, 1440));
        ASSERT_EQ(mincore(layer.pixels, n, in.data()), 0);
        EXPECT_EQ(std::count(in.begin(), in.end(), 0), std::ptrdiff_t(in.size()));
        EXPECT_EQ(std::count(layer.pixels, layer.pixels + n, uint8_t(0)), std::ptrdiff_t(n));
        layer.Release();
        view.Release();
        WaitForDeferredUnmaps();
    });
    ui.join();
}

// Whether the mapping holding `p` asks for large pages (its "hg" flag in
// /proc/self/smaps).
bool AsksForLargePages(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (line.find(':') > line.find(' ') && head >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return false;
}

// A block asks for large pages over the whole ones it was asked for, never
// over a partly used last one (it would fault in more than is written), and
// not at all when its caller said not to. Its bytes are zero either way.
TEST(LargePages, BlocksAskForLargePagesOverTheWholeOnesTheyFill) {
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", R_OK) != 0) GTEST_SKIP() << "no large pages here";
    struct Case {
        size_t bytes;
        bool ask;
        size_t askedBytes;  // from the block's start
    };
    constexpr size_t M = size_t(1) << 20;
    const Case cases[] = {{9 * M, true, 8 * M}, {8 * M, true, 8 * M}, {M, true, 0}, {9 * M, false, 0}};
    for (const Case& c : cases) {
        MapOptions options;
        options.largePages = c.ask;
        size_t mapped = 0;
        auto* p = static_cast<uint8_t*>(MapLargePages(c.bytes, mapped, options));
        ASSERT_TRUE(p);
        if (c.askedBytes > 0) {
            EXPECT_TRUE(AsksForLargePages(p)) << c.bytes;
            EXPECT_TRUE(AsksForLargePages(p + c.askedBytes - 1)) << c.bytes;
        } else {
            EXPECT_FALSE(AsksForLargePages(p)) << c.bytes;
        }
        if (c.askedBytes < mapped) {
            EXPECT_FALSE(AsksForLargePages(p + c.askedBytes)) << c.bytes;
        }
        std::fill(p, p + c.bytes / 2, uint8_t(0xA5));
        EXPECT_EQ(std::count(p + c.bytes / 2, p + mapped, uint8_t(0)), std::ptrdiff_t(mapped - c.bytes / 2));
        UnmapLargePages(p, mapped);
    }
}

// OpenCV matrices from kMappedBlockBytes on are mapped blocks of their own
// and go back to the system when the last matrix sharing them goes; smaller
// ones and matrices over the caller's memory behave as before.
TEST(LargePages, CameraSizeMatricesAreMappedBlocks) {
    InstallMappedMatMemory();
    constexpr bool mapped = kMappedBlockBytes != SIZE_MAX;  // all on the heap under AddressSanitizer
    const void* data = nullptr;
    {
        cv::Mat big(2048, 1100, CV_8UC4);
        data = big.data;
        if (mapped) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % kLargePageBytes, 0u);
            EXPECT_TRUE(Mapped(data));
        }
        big.setTo(cv::Scalar(1, 2, 3, 4));
        cv::Mat shared = big;
        const cv::Mat copy = big.clone();
        big.release();
        EXPECT_EQ(shared.data, data);
        EXPECT_EQ(cv::norm(shared, copy, cv::NORM_INF), 0.0);
        EXPECT_EQ(copy.at<cv::Vec4b>(2047, 1099), cv::Vec4b(1, 2, 3, 4));

        const cv::Mat small(16, 16, CV_8UC1, cv::Scalar(7));
        EXPECT_EQ(small.at<uchar>(15, 15), 7);
        uint8_t user[64] = {};
        {
            cv::Mat over(8, 8, CV_8UC1, user);
            over.setTo(5);
        }
        EXPECT_EQ(user[63], 5);
    }
    if (mapped) {
        EXPECT_FALSE(Mapped(data, size_t(2048) * 1100 * 4));
    }
}

}  // namespace

// A fresh plane holds exactly n bytes of its value, small or camera-size
// (made present over the cores first), whatever lies in the memory it took.
TEST(LargePages, FreshBytesAreTheValueThroughout) {
    for (const size_t n : {size_t(0), size_t(7), size_t(6000) * 4000 + 3}) {
        for (const uint8_t value : {uint8_t(0), uint8_t(255)}) {
            {
                std::vector<uint8_t> used(n, uint8_t(~value));  // leaves its bytes behind for the next
            }
            const std::vector<uint8_t> plane = FreshBytes(n, value);
            ASSERT_EQ(plane.size(), n);
            EXPECT_EQ(std::count(plane.begin(), plane.end(), value), std::ptrdiff_t(n));
        }
    }
}

// A large bitmap's pixels moved into a scratch file stay at their addresses
// and read the same, cost no memory until read, keep what is written after,
// and travel with the pixels when a bitmap trades them. A block mapped later
// at the same place is fresh memory again. Small bitmaps, and directories
// whose files are memory, move nothing.
TEST(Bitmap, PixelsPutAsideReadTheSameAndCostNoMemoryUntilRead) {
    const std::string dir = "scratch-test-dir";
    mkdir(dir.c_str(), 0700);
    BitmapPtr b = Bitmap::Create(1500, 1500);
    ASSERT_TRUE(b);
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x) b->SetPixel(x, y, uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u));
    const BitmapPtr expected = b->Clone();
    const uint8_t* at = b->Data();
    if (!b->PutPixelsAside(dir.c_str())) GTEST_SKIP() << "no local disk for a scratch file here";
    EXPECT_TRUE(b->PixelsAside());
    EXPECT_EQ(b->Data(), at);
    const size_t pages = (size_t(b->Stride()) * b->Height()) / 4096;
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(mincore(b->Data(), pages * 4096, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }), 0);
    const auto same = [&] {
        for (int y = 0; y < b->Height(); ++y)
            if (std::memcmp(b->Row(y), expected->Row(y), size_t(b->Width()) * 4) != 0) return false;
        return true;
    };
    EXPECT_TRUE(same());
    // Written after, then put aside again: the writes are kept.
    b->SetPixel(7, 1499, 0x12345678u), expected->SetPixel(7, 1499, 0x12345678u);
    b->SetPixel(1499, 3, 0x9abcdef0u), expected->SetPixel(1499, 3, 0x9abcdef0u);
    EXPECT_TRUE(b->PutPixelsAside(dir.c_str()));
    EXPECT_TRUE(same());
    // Traded into another bitmap: the file goes with the pixels.
    BitmapPtr other = Bitmap::Create(1500, 1500);
    ASSERT_TRUE(other && other->SwapPixels(*b));
    EXPECT_TRUE(other->PixelsAside());
    EXPECT_FALSE(b->PixelsAside());
    std::swap(b, other);
    EXPECT_TRUE(same());
    b.reset(), other.reset();
    for (int i = 0; i < 4; ++i) {
        BitmapPtr fresh = Bitmap::Create(1500, 1500);
        ASSERT_TRUE(fresh);
        EXPECT_FALSE(fresh->PixelsAside());
        EXPECT_EQ(fresh->Pixel(7, 1499), 0u);
    }
    BitmapPtr small = Bitmap::Create(40, 40);
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->PutPixelsAside(dir.c_str()));
    struct statfs s {};
    if (statfs("/dev/shm", &s) == 0 && s.f_type == 0x01021994) {
        BitmapPtr inMemory = Bitmap::Create(1500, 1500);
        ASSERT_TRUE(inMemory);
        inMemory->SetPixel(1, 1, 0xff00ff00u);
        EXPECT_FALSE(inMemory->PutPixelsAside("/dev/shm"));
        EXPECT_FALSE(inMemory->PixelsAside());
        EXPECT_EQ(inMemory->Pixel(1, 1), 0xff00ff00u);
    }
    rmdir(dir.c_str());
}
