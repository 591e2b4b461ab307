#include "platform/EncodedBytes.h"

#include "platform/BackgroundWork.h"
#include "platform/Codecs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// A picture with every kind of pixel a PNG must keep: clear pixels with a
// colour, partial alpha, opaque.
BitmapPtr Picture(int w, int h) {
    BitmapPtr b = Bitmap::Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixel(x, y, (uint32_t((x * 37 + y * 11) % 256) << 24) | (uint32_t(x * 7919 + y * 104729) & 0xFFFFFFu));
    return b;
}

// An encoder that waits until the test opens its gate, so the bytes are
// surely still being made while the test looks at them.
std::mutex gateMutex;
std::condition_variable gateCv;
bool gateOpen = false;
std::atomic<int> gatedRuns{0};

bool GatedEncode(const Bitmap& b, std::vector<uint8_t>& out) {
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateCv.wait(lock, [] { return gateOpen; });
    }
    ++gatedRuns;
    return EncodePng(b, out);
}

void OpenGate(bool open) {
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = open;
    }
    gateCv.notify_all();
}

bool FailingEncode(const Bitmap&, std::vector<uint8_t>&) { return false; }

// Workers on: finished jobs are collected instead of posted to a loop. A
// worker may still be handing one over after the poster was taken back, so
// the box outlives the test and is locked.
struct Workers {
    struct Box {
        std::mutex mutex;
        std::vector<std::function<void()>> posted;
    };
    std::shared_ptr<Box> box = std::make_shared<Box>();
    Workers() {
        BackgroundWork::Get().SetPoster([box = box](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(box->mutex);
            box->posted.push_back(std::move(f));
        });
    }
    ~Workers() {
        BackgroundWork::Get().WaitPrefix("encode:");
        BackgroundWork::Get().SetPoster(nullptr);
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(box->mutex);
            posted.swap(box->posted);
        }
        for (auto& f : posted) f();
    }
};

}  // namespace

TEST(EncodedBytes, ThePngOfAPictureDecodesToThatPicture) {
    // The editor draws the picture while the file holds its PNG: both must
    // show the same pixels, clear ones included.
    BitmapPtr b = Picture(37, 23);
    EncodedBytes bytes = EncodedBytes::Later(b, EncodePng);
    BitmapPtr back = DecodeImage(bytes.Bytes());
    ASSERT_NE(back, nullptr);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) ASSERT_EQ(back->Pixel(x, y), b->Pixel(x, y)) << x << "," << y;
}

TEST(EncodedBytes, ReadersWaitForBytesBeingMadeAndCopiesShareThem) {
    BitmapPtr b = Picture(64, 48);
    std::vector<uint8_t> direct;
    ASSERT_TRUE(EncodePng(*b, direct));
    gatedRuns = 0;
    OpenGate(false);
    {
        Workers workers;
        EncodedBytes bytes = EncodedBytes::Later(b, GatedEncode);
        const EncodedBytes copy = bytes;
        // Nothing here waits: the encode is held at its gate.
        EXPECT_TRUE(bytes.Pending());
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(copy.SharesWith(bytes));
        EXPECT_EQ(bytes.Picture(), b);
        EXPECT_GE(bytes.capacity(), size_t(64 * 48 * 4));
        EXPECT_FALSE(bytes.KnownEqual(EncodedBytes(direct)));
        OpenGate(true);
        // The read waits for the worker (or encodes here when it had not
        // started): the same bytes as an encode on the spot, made once.
        EXPECT_EQ(copy.Bytes(), direct);
        EXPECT_FALSE(bytes.Pending());
        EXPECT_TRUE(bytes == EncodedBytes(direct));
        EXPECT_TRUE(bytes.KnownEqual(EncodedBytes(direct)));
        EXPECT_EQ(gatedRuns.load(), 1);
        // The picture is remembered for the copies that need it decoded.
        EXPECT_EQ(copy.Picture(), b);
    }
    b.reset();
}

TEST(EncodedBytes, AFailedEncodeIsEmptyAndSaysSo) {
    EncodedBytes bytes = EncodedBytes::Later(Picture(4, 4), FailingEncode);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(bytes.Failed());
    EXPECT_TRUE(bytes.Bytes().empty());
    EXPECT_FALSE(EncodedBytes().Failed());
    EXPECT_TRUE(EncodedBytes(std::vector<uint8_t>{}).empty());
}
