#include "platform/EncodedBytes.h"

#include "platform/Archive.h"
#include "platform/BackgroundWork.h"
#include "platform/Checksum.h"
#include "platform/Codecs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// A PNG large enough to be decoded straight from its file (noise from the
// seed) and a small one.
void LargeAndSmallPngs(uint32_t seed, std::vector<uint8_t>& large, std::vector<uint8_t>& small) {
    BitmapPtr noise = Bitmap::Create(1300, 1300);
    for (int y = 0; y < noise->Height(); ++y)
        for (int x = 0; x < noise->Width(); ++x) noise->SetPixel(x, y, seed = seed * 1664525u + 1013904223u);
    ASSERT_TRUE(EncodePng(*noise, large));
    ASSERT_TRUE(EncodePng(*Picture(37, 23), small));
    ASSERT_GE(large.size(), kStreamDecodeBytes);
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

std::atomic<int> failedRuns{0};
bool FailingEncode(const Bitmap&, std::vector<uint8_t>&) {
    ++failedRuns;
    return false;
}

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
        EXPECT_EQ(bytes.WaitPicture(), b);
        EXPECT_GE(bytes.capacity(), size_t(64 * 48 * 4));
        EXPECT_FALSE(bytes.KnownEqual(EncodedBytes(direct)));
        OpenGate(true);
        // The read waits for the worker (or encodes here when it had not
        // started): the same bytes as an encode on the spot, made once.
        EXPECT_EQ(copy.Bytes(), direct);
        EXPECT_FALSE(bytes.Pending());
        EXPECT_TRUE(bytes.WaitEqual(EncodedBytes(direct)));
        EXPECT_TRUE(bytes.KnownEqual(EncodedBytes(direct)));
        EXPECT_EQ(gatedRuns.load(), 1);
        // The picture is remembered for the copies that need it decoded.
        EXPECT_EQ(copy.WaitPicture(), b);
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
    EXPECT_TRUE(bytes.WaitFailed());
    EXPECT_TRUE(bytes.Bytes().empty());
    // Asking whether they are known equal never runs the encode again: a
    // failed one counts as different, even from itself made apart.
    EncodedBytes other = EncodedBytes::Later(Picture(4, 4), FailingEncode);
    EXPECT_TRUE(other.WaitFailed());
    const int runs = failedRuns.load();
    EXPECT_FALSE(bytes.KnownEqual(other));
    EXPECT_FALSE(other.KnownEqual(bytes));
    EXPECT_EQ(failedRuns.load(), runs);
    EXPECT_FALSE(EncodedBytes().WaitFailed());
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
    std::vector<uint8_t> large, small;
    ASSERT_NO_FATAL_FAILURE(LargeAndSmallPngs(3, large, small));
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

    EncodedBytes held(png);
    const EncodedBytes copy = held;
    held.LeaveInSource(file, 7, png.size() + 1);  // not what it holds
    EXPECT_FALSE(copy.InSource());
    held.LeaveInSource(file, 7, png.size());
    EXPECT_TRUE(copy.InSource());
    EXPECT_EQ(copy.capacity(), 0u);
    std::vector<uint8_t> read;
    ASSERT_TRUE(copy.ReadCopy(read));
    EXPECT_EQ(read, png);
    EXPECT_TRUE(copy.WaitEqual(EncodedBytes(png)));

    // Bytes still being made are not the file's business yet.
    OpenGate(false);
    {
        Workers workers;
        EncodedBytes later = EncodedBytes::Later(Picture(37, 23), GatedEncode);
        later.LeaveInSource(file, 7, png.size());
        EXPECT_FALSE(later.InSource());
        OpenGate(true);
        EXPECT_EQ(later.Bytes(), png);
    }
}

// Bytes left in a file are read only as they were put there: another program
// may change the file in place keeping its size and time, and every read
// checks the bytes against their checksum (given, as a save gives it, or
// taken at the first whole read, as an open's decode takes it). Bytes found
// changed are never handed out, count as unreadable from then on, and their
// file is told about once; the same bytes elsewhere are read again.
TEST(EncodedBytes, BytesChangedInTheirFileAreNeverHandedOut) {
    struct File : ArchiveSource {
        std::vector<uint8_t> bytes;
        bool ReadAt(uint64_t offset, void* out, size_t size) override {
            if (offset > bytes.size() || size > bytes.size() - offset) return false;
            std::memcpy(out, bytes.data() + offset, size);
            return true;
        }
        std::string Name() const override { return "changed.qvk"; }
    };
    std::vector<uint8_t> large, small;
    ASSERT_NO_FATAL_FAILURE(LargeAndSmallPngs(5, large, small));

    // Each read, true when it handed over exactly the stored bytes (or their picture).
    using Read = std::function<bool(const EncodedBytes&, const std::vector<uint8_t>&)>;
    const struct {
        const char* name;
        Read read;
    } reads[] = {
        {"view",
         [](const EncodedBytes& e, const std::vector<uint8_t>& png) {
             bool same = false;
             e.View([&](const uint8_t* d, size_t n) { same = n == png.size() && std::memcmp(d, png.data(), n) == 0; });
             return same;
         }},
        {"view of the header",
         [](const EncodedBytes& e, const std::vector<uint8_t>& png) {
             bool same = false;
             e.View([&](const uint8_t* d, size_t n) { same = n == 64 && std::memcmp(d, png.data(), n) == 0; }, 64);
             return same;
         }},
        {"copy",
         [](const EncodedBytes& e, const std::vector<uint8_t>& png) {
             std::vector<uint8_t> out;
             return e.ReadCopy(out) && out == png;
         }},
        {"stream",
         [](const EncodedBytes& e, const std::vector<uint8_t>& png) {
             std::vector<uint8_t> out;
             uint32_t crc = 0;
             const bool ok = e.StreamTo(
                 [&](const void* d, size_t n) {
                     out.insert(out.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
                     return true;
                 },
                 &crc);
             return ok && out == png && crc == Crc32(0, png.data(), png.size());
         }},
        {"decode",
         [](const EncodedBytes& e, const std::vector<uint8_t>& png) {
             DecodeError why = DecodeError::kNone;
             const BitmapPtr got = e.Decode(&why);
             const BitmapPtr want = DecodeImage(png);
             if (!got) {
                 EXPECT_EQ(why, DecodeError::kSourceChanged);
             }
             if (!got || got->Width() != want->Width() || got->Height() != want->Height()) return false;
             for (int y = 0; y < want->Height(); ++y)
                 if (std::memcmp(got->Row(y), want->Row(y), size_t(want->Width()) * 4) != 0) return false;
             return true;
         }},
    };
    for (const std::vector<uint8_t>* png : {&small, &large})
        for (const auto& r : reads)
            for (const bool checksumGiven : {true, false}) {
                SCOPED_TRACE(std::string(r.name) + (png == &large ? ", large" : ", small") +
                             (checksumGiven ? ", checksum given" : ", checksum taken at the first read"));
                auto file = std::make_shared<File>();
                file->bytes.assign(10, 0);
                file->bytes.insert(file->bytes.end(), png->begin(), png->end());
                const uint32_t crc = Crc32(0, png->data(), png->size());
                EncodedBytes e =
                    EncodedBytes::InSource(file, 10, png->size(), checksumGiven ? std::optional(crc) : std::nullopt);
                if (!checksumGiven) {
                    std::vector<uint8_t> first;
                    ASSERT_TRUE(e.ReadCopy(first));
                }
                ASSERT_TRUE(r.read(e, *png));
                EXPECT_TRUE(e.Readable());
                EXPECT_FALSE(file->TakeChangeNotice());

                // One byte in the middle, size and time as they were.
                file->bytes[10 + png->size() / 2] ^= 0x5A;
                EXPECT_FALSE(r.read(e, *png));
                EXPECT_FALSE(e.Readable());
                EXPECT_EQ(e.UnreadableSource(), file);
                EXPECT_TRUE(e.InSource());
                EXPECT_TRUE(file->TakeChangeNotice());
                EXPECT_FALSE(file->TakeChangeNotice());
                // Not read from there again, even once the file is as it was.
                file->bytes[10 + png->size() / 2] ^= 0x5A;
                EXPECT_FALSE(r.read(e, *png));

                // The same bytes in another file (a save wrote them there).
                auto saved = std::make_shared<File>();
                saved->bytes = *png;
                e.Relocate(saved, 0, png->size(), crc);
                EXPECT_TRUE(e.Readable());
                EXPECT_TRUE(r.read(e, *png));
            }
}

// A file whose size or time changed gives nothing, and says so; a read that
// fails on a file that did not change leaves the bytes damaged, as before.
TEST(EncodedBytes, BytesInAFileThatChangedSizeAreUnreadable) {
    struct File : ArchiveSource {
        std::vector<uint8_t> bytes;
        bool intact = true, fail = false;
        bool ReadAt(uint64_t offset, void* out, size_t size) override {
            if (!intact || fail || offset > bytes.size() || size > bytes.size() - offset) return false;
            std::memcpy(out, bytes.data() + offset, size);
            return true;
        }
        bool Intact() const override { return intact; }
    };
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(*Picture(37, 23), png));
    auto file = std::make_shared<File>();
    file->bytes = png;
    const EncodedBytes e = EncodedBytes::InSource(file, 0, png.size());
    const BitmapPtr picture = e.Decode(nullptr);
    ASSERT_TRUE(picture);
    e.RememberPicture(picture);

    file->fail = true;
    DecodeError why = DecodeError::kNone;
    EXPECT_EQ(e.Decode(&why), nullptr);
    EXPECT_EQ(why, DecodeError::kDamaged);
    EXPECT_TRUE(e.Readable());
    EXPECT_FALSE(file->TakeChangeNotice());

    file->fail = false;
    file->intact = false;
    EXPECT_FALSE(e.Readable());
    EXPECT_EQ(e.UnreadableSource(), file);
    EXPECT_EQ(e.Decode(&why), nullptr);
    EXPECT_EQ(why, DecodeError::kSourceChanged);
    // What stands in for the bytes is the picture decoded from them.
    EXPECT_EQ(e.WaitPicture(), picture);
    EXPECT_TRUE(file->TakeChangeNotice());
}

// Bytes made only when read: no worker makes them, however long nobody
// asks; readers that meet while the first one encodes wait for that one
// encode and get its bytes, the same as an encode on the spot.
TEST(EncodedBytes, BytesMadeWhenReadAreMadeOnceByTheReadersThatMeet) {
    BitmapPtr b = Picture(64, 48);
    std::vector<uint8_t> direct;
    ASSERT_TRUE(EncodePng(*b, direct));
    gatedRuns = 0;
    Workers workers;
    OpenGate(true);
    EncodedBytes bytes = EncodedBytes::WhenRead(b, nullptr, GatedEncode);
    BackgroundWork::Get().WaitAll();
    EXPECT_EQ(gatedRuns.load(), 0);
    EXPECT_TRUE(bytes.Pending());
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.WaitPicture(), b);
    EXPECT_GE(bytes.capacity(), size_t(64 * 48 * 4));

    OpenGate(false);
    std::vector<uint8_t> first, second;
    std::thread a([&] { first = bytes.Bytes(); });
    std::thread c([&] {
        std::vector<uint8_t> out;
        EXPECT_TRUE(bytes.ReadCopy(out));
        second = std::move(out);
    });
    // Both are reading (one holds the encode at the gate) before it opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(bytes.Pending());
    OpenGate(true);
    a.join();
    c.join();
    EXPECT_EQ(first, direct);
    EXPECT_EQ(second, direct);
    EXPECT_EQ(gatedRuns.load(), 1);
    EXPECT_FALSE(bytes.Pending());
    EXPECT_EQ(bytes.WaitPicture(), b);
}
