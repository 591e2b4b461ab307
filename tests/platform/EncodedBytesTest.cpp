#include "platform/EncodedBytes.h"

#include "platform/Archive.h"
#include "platform/BackgroundWork.h"
#include "platform/Codecs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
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
        BackgroundWork::Get().WaitKind(JobKind::Encode);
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

// A command that makes several pictures holds their encodes until it is
// done: none reaches the workers while it is open, all are handed over
// through a posted call once it closes, and a read meanwhile makes its
// bytes on the spot, once.
TEST(EncodedBytes, EncodesAskedForWhileACommandRunsStartAfterIt) {
    BitmapPtr b = Picture(64, 48);
    std::vector<uint8_t> direct;
    ASSERT_TRUE(EncodePng(*b, direct));
    gatedRuns = 0;
    OpenGate(true);
    Workers workers;
    EncodedBytes held, read;
    {
        EncodedBytes::StartLater command;
        held = EncodedBytes::Later(b, GatedEncode);
        read = EncodedBytes::Later(b, GatedEncode);
        EXPECT_EQ(read.Bytes(), direct);
        EXPECT_EQ(gatedRuns.load(), 1);
        EXPECT_FALSE(BackgroundWork::Get().PendingKind(JobKind::Encode));
    }
    // Closed: the starts wait for the interface thread's posted call.
    EXPECT_FALSE(BackgroundWork::Get().PendingKind(JobKind::Encode));
    EXPECT_TRUE(held.Pending());
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> lock(workers.box->mutex);
        posted.swap(workers.box->posted);
    }
    ASSERT_EQ(posted.size(), 1u);
    posted.front()();
    BackgroundWork::Get().WaitKind(JobKind::Encode);
    EXPECT_FALSE(held.Pending());
    EXPECT_EQ(held.Bytes(), direct);
    // The bytes read on the spot are not made again.
    EXPECT_EQ(gatedRuns.load(), 2);
}

TEST(EncodedBytes, AFailedEncodeIsEmptyAndSaysSo) {
    EncodedBytes bytes = EncodedBytes::Later(Picture(4, 4), FailingEncode);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(bytes.Failed());
    EXPECT_TRUE(bytes.Bytes().empty());
    EXPECT_FALSE(EncodedBytes().Failed());
    EXPECT_TRUE(EncodedBytes(std::vector<uint8_t>{}).empty());
}

// Bytes left in a file decode as the same picture as held bytes. Large ones
// are read from the file a piece at a time (never held whole, and still only
// in the file afterwards); bytes that can no longer be read are damaged.
TEST(EncodedBytes, BytesInAFileDecodeFromIt) {
    struct File : ArchiveSource {
        std::vector<uint8_t> bytes;
        size_t largest = 0;
        bool fail = false;
        bool ReadAt(uint64_t offset, void* out, size_t size) override {
            largest = std::max(largest, size);
            if (fail || offset > bytes.size() || size > bytes.size() - offset) return false;
            std::memcpy(out, bytes.data() + offset, size);
            return true;
        }
    };
    uint32_t seed = 3;
    BitmapPtr noise = Bitmap::Create(1300, 1300);
    for (int y = 0; y < noise->Height(); ++y)
        for (int x = 0; x < noise->Width(); ++x) noise->SetPixel(x, y, seed = seed * 1664525u + 1013904223u);
    std::vector<uint8_t> large, small;
    ASSERT_TRUE(EncodePng(*noise, large));
    ASSERT_TRUE(EncodePng(*Picture(37, 23), small));
    ASSERT_GE(large.size(), kStreamDecodeBytes);
    for (const std::vector<uint8_t>* png : {&large, &small}) {
        SCOPED_TRACE(png->size());
        auto file = std::make_shared<File>();
        file->bytes.assign(10, 0);
        file->bytes.insert(file->bytes.end(), png->begin(), png->end());
        const EncodedBytes inFile = EncodedBytes::InSource(file, 10, png->size());
        DecodeError why = DecodeError::kNone;
        const BitmapPtr decoded = inFile.Decode(&why);
        const BitmapPtr want = DecodeImage(*png);
        ASSERT_NE(decoded, nullptr) << DecodeErrorText(why);
        ASSERT_EQ(decoded->Height(), want->Height());
        for (int y = 0; y < want->Height(); ++y)
            ASSERT_EQ(std::memcmp(decoded->Row(y), want->Row(y), size_t(want->Width()) * 4), 0) << y;
        EXPECT_TRUE(inFile.InSource());
        if (png == &large) {
            EXPECT_LE(file->largest, kDecodePieceBytes);
        }

        file->fail = true;
        EXPECT_EQ(inFile.Decode(&why), nullptr);
        EXPECT_EQ(why, DecodeError::kDamaged);
    }
}

// Bytes held in memory that a written file holds too are let go and read
// from it (by every copy that shares them); bytes that are not the same
// size there, or still being made, are kept.
TEST(EncodedBytes, HeldBytesLeftInAFileAreReadFromIt) {
    struct File : ArchiveSource {
        std::vector<uint8_t> bytes;
        bool ReadAt(uint64_t offset, void* out, size_t size) override {
            if (offset > bytes.size() || size > bytes.size() - offset) return false;
            std::memcpy(out, bytes.data() + offset, size);
            return true;
        }
    };
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(*Picture(37, 23), png));
    auto file = std::make_shared<File>();
    file->bytes.assign(7, 0);
    file->bytes.insert(file->bytes.end(), png.begin(), png.end());

    const EncodedBytes held(png);
    const EncodedBytes copy = held;
    held.LeaveInSource(file, 7, png.size() + 1);  // not what it holds
    EXPECT_FALSE(copy.InSource());
    held.LeaveInSource(file, 7, png.size());
    EXPECT_TRUE(copy.InSource());
    EXPECT_EQ(copy.capacity(), 0u);
    std::vector<uint8_t> read;
    ASSERT_TRUE(copy.ReadCopy(read));
    EXPECT_EQ(read, png);
    EXPECT_TRUE(copy == EncodedBytes(png));

    // Bytes still being made are not the file's business yet.
    OpenGate(false);
    {
        Workers workers;
        const EncodedBytes later = EncodedBytes::Later(Picture(37, 23), GatedEncode);
        later.LeaveInSource(file, 7, png.size());
        EXPECT_FALSE(later.InSource());
        OpenGate(true);
        EXPECT_EQ(later.Bytes(), png);
    }
}
