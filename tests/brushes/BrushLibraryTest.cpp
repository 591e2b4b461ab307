/*
 * Tests the brush record's byte layout and how it rejects or limits damaged data, the library file
 * format with its size limits and atomic save, and the choice, listing and remembering of the
 * current library across runs. They also cover the library read and the preview pictures made on a
 * worker and handed back through a PostBox, where results must reach only the registration or the
 * entries they were made from. Each test builds its files in its own TempFolder, and tests that
 * install global places, posters or current libraries clear them again at the end, so later tests
 * start from nothing.
 */
#include "brushes/BrushLibrary.h"
#include "brushes/BrushRecord.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "tests/platform/PostBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Four bytes, lowest first, matching the little-endian integers the readers expect; for example 1
// gives {1, 0, 0, 0}.
std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Joins the parts in order, so a file's header and fields can be written as one list.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Only the characters, with no terminating zero, so Bytes("BLIB") is a four-byte tag.
std::vector<uint8_t> Bytes(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

struct TempFolder {
    fs::path path;
    TempFolder() {
        static int serial = 0;
        // The process id, a per-process counter and the test name keep folders apart when tests
        // run in parallel processes or one test makes two folders.
        path = fs::temp_directory_path() / ("brushlib_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) +
                                             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Anything left by an earlier run under the same name is removed first, so each test
        // starts with an empty folder.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
    // Gives a path string as the file functions take it; the path member is used where a
    // filesystem path is needed, as for creating folders.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

}  // namespace

TEST(BrushRecord, LayoutAndRoundTrip) {
    const BrushSettings defaults;
    std::vector<uint8_t> record = BrushRecord::Serialize(defaults);
    // The default record is 114 bytes and starts with the tag and a 32-bit version 1.
    ASSERT_EQ(record.size(), 114u);
    EXPECT_EQ(std::memcmp(record.data(), "BRPS\x01\0\0\0", 8), 0);

    BrushSettings s;
    s.tipRevision = 0x0000000100000002ull;
    s.tipImage = {1, 2, 3};
    s.grainImage = {9};
    s.tipKind = kBrushTipSquare;
    s.angleStep = 0.25f;
    record = BrushRecord::Serialize(s);
    // Three tip bytes and one grain byte add four to the 114, so both images are stored with their
    // bytes inline.
    ASSERT_EQ(record.size(), 118u);
    // The 64-bit revision is written low word first: 2 then 1.
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 90, record.begin() + 98),
              (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0}));
    float step;
    // memcpy avoids an unaligned float read at offset 61.
    std::memcpy(&step, record.data() + 61, 4);
    EXPECT_EQ(step, 0.25f);
    record.push_back(0xEE);  // trailing bytes are ignored
    record[24] = 7;          // any non-zero bool reads as true
    BrushSettings back;
    ASSERT_TRUE(BrushRecord::Deserialize(record.data(), record.size(), back));
    EXPECT_TRUE(back.erase);
    EXPECT_EQ(BrushRecord::Serialize(back)[24], 1);
    EXPECT_EQ(back.tipRevision, s.tipRevision);
    EXPECT_EQ(back.tipImage, s.tipImage);
    EXPECT_EQ(back.grainImage, s.grainImage);
    EXPECT_EQ(back.tipKind, kBrushTipSquare);
}

TEST(BrushRecord, DamagedRecordsChangeNothing) {
    const std::vector<uint8_t> good = BrushRecord::Serialize(BrushSettings());
    // Deserialize must return false and also leave the output alone; the size sentinel 77 shows
    // any partial write.
    auto refused = [](std::vector<uint8_t> r) {
        BrushSettings out;
        out.size = 77;
        const bool ok = BrushRecord::Deserialize(r.data(), r.size(), out);
        return !ok && out.size == 77;
    };
    for (uint32_t version : {0u, 2u}) {
        std::vector<uint8_t> r = good;
        std::memcpy(&r[4], &version, 4);
        EXPECT_TRUE(refused(r)) << version;
    }
    // Truncated at 0, 7, 50 or 113 bytes (one short of a whole default record), each is refused.
    for (size_t cut : {size_t(0), size_t(7), size_t(50), size_t(113)})
        EXPECT_TRUE(refused(std::vector<uint8_t>(good.begin(), good.begin() + cut))) << cut;
    std::vector<uint8_t> kind = good;
    // Offset 65 holds a value for which 4 is refused.
    kind[65] = 4;
    EXPECT_TRUE(refused(kind));
    std::vector<uint8_t> nan = good;
    const float q = NAN;
    std::memcpy(&nan[8], &q, 4);
    EXPECT_TRUE(refused(nan));
    std::vector<uint8_t> longImage = good;
    const uint32_t t = 1000;
    // Offset 98 is the tip image length; 1000 is far beyond the record's remaining bytes.
    std::memcpy(&longImage[98], &t, 4);  // claims more tip bytes than remain
    EXPECT_TRUE(refused(longImage));

    // Finite but absurd values are limited to what the controls can set.
    BrushSettings wild;
    wild.size = 1e9f;
    wild.hardness = -3;
    wild.spacing = 0;
    wild.scaleX = 1e-9f;
    // Serialize writes the values unchanged; only reading clamps them.
    std::vector<uint8_t> r = BrushRecord::Serialize(wild);
    BrushSettings out;
    ASSERT_TRUE(BrushRecord::Deserialize(r.data(), r.size(), out));
    EXPECT_EQ(out.size, 500.0f);
    EXPECT_EQ(out.hardness, 0.0f);
    EXPECT_EQ(out.spacing, 0.01f);
    EXPECT_EQ(out.scaleX, 0.01f);
}

TEST(BrushLibrary, FileLimitsAndRoundTrip) {
    TempFolder dir;
    // Each call writes the bytes to one file and loads them into a library that already holds one
    // entry, so a failed load can be seen to have changed nothing.
    auto loads = [&](const std::vector<uint8_t>& bytes) {
        WriteFileAtomic(dir / "x.brs", bytes);
        BrushLibrary lib;
        lib.entries.resize(1);
        const bool ok = lib.Load(dir / "x.brs");
        if (!ok) {
            EXPECT_EQ(lib.entries.size(), 1u);  // a failed load changes nothing
        }
        return ok;
    };
    // The header is the tag, a version and an entry count; versions 0 and 1 are read, 2 is
    // refused.
    EXPECT_TRUE(loads(Cat({Bytes("BLIB"), U32(1), U32(0)})));
    EXPECT_TRUE(loads(Cat({Bytes("BLIB"), U32(0), U32(0)})));
    EXPECT_FALSE(loads(Cat({Bytes("BLIB"), U32(2), U32(0)})));
    EXPECT_FALSE(loads({}));
    // A count of 100001 is refused without reading any entries.
    EXPECT_FALSE(loads(Cat({Bytes("BLIB"), U32(1), U32(100001)})));
    const std::vector<uint8_t> record = BrushRecord::Serialize(BrushSettings());
    // One entry is a name length and name, a record length and record, and a final zero-length
    // field.
    auto entry = [&](uint32_t nameLength) {
        return Cat({Bytes("BLIB"), U32(1), U32(1), U32(nameLength), std::vector<uint8_t>(nameLength, 'a'),
                    U32(uint32_t(record.size())), record, U32(0)});
    };
    // 1024 name bytes is the longest allowed; 1025 is refused.
    EXPECT_TRUE(loads(entry(1024)));
    EXPECT_FALSE(loads(entry(1025)));

    BrushLibrary lib;
    BrushEntry e;
    e.name = "Round";
    e.settings.size = 42;
    e.preview = {1, 2, 3};
    lib.entries = {e, BrushEntry{}};
    ASSERT_TRUE(lib.Save(dir / "mine.brs"));
    // Save writes to a .tmp file and renames it into place, so no .tmp file is left after a
    // successful save.
    EXPECT_FALSE(fs::exists(dir / "mine.brs.tmp"));
    BrushLibrary back;
    ASSERT_TRUE(back.Load(dir / "mine.brs"));
    // The library's name is the file name, extension included.
    EXPECT_EQ(back.name, "mine.brs");
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].name, "Round");
    EXPECT_EQ(back.entries[0].settings.size, 42.0f);
    EXPECT_EQ(back.entries[0].preview, e.preview);
    EXPECT_TRUE(back.entries[1].preview.empty());

    // Save refuses what the reader would refuse, before touching the file.
    const auto before = fs::file_size(dir / "mine.brs");
    lib.entries[0].name.assign(1025, 'n');
    std::string error;
    EXPECT_FALSE(lib.Save(dir / "mine.brs", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(fs::file_size(dir / "mine.brs"), before);
    // A folder in the way of the rename: the save fails, nothing is left over.
    fs::create_directories(dir.path / "taken.brs" / "inside");
    lib.entries[0].name = "ok";
    EXPECT_FALSE(lib.Save(dir / "taken.brs"));
    EXPECT_FALSE(fs::exists(dir / "taken.brs.tmp"));
}

TEST(BrushLibrary, CurrentLibraryChoiceAndListing) {
    TempFolder user, installed;
    MemoryProfile profile;
    BrushLibrary installedLib;
    installedLib.entries.resize(2);
    ASSERT_TRUE(installedLib.Save(installed / "default.brs"));
    BrushLibrary other;
    other.entries.resize(3);
    ASSERT_TRUE(other.Save(user / "Zeta.brs"));
    ASSERT_TRUE(other.Save(user / "alpha.brs"));
    // A directory whose name ends in .brs must not appear in the listing.
    fs::create_directories(user.path / "folder.brs");

    BrushLibrary current;
    SetBrushLibraryPlaces({user.path.string(), installed.path.string(), &profile});
    SetCurrentBrushLibrary(&current);
    // No remembered choice: default.brs is copied in from the installed folder.
    EXPECT_EQ(GetBrushLibrary().entries.size(), 2u);
    EXPECT_TRUE(fs::exists(user / "default.brs"));
    // Sorted without regard to case: with plain byte order "Zeta.brs" would come before
    // "alpha.brs".
    EXPECT_EQ(ListBrushLibraries(), (std::vector<std::string>{"alpha.brs", "default.brs", "Zeta.brs"}));
    EXPECT_TRUE(SelectBrushLibrary("Zeta.brs"));
    EXPECT_EQ(current.entries.size(), 3u);
    EXPECT_EQ(ReadLastSelectedBrushLibrary(), "Zeta.brs");
    // A name that climbs out of the user folder is refused, as is a file that does not exist; both
    // leave the current library as it was.
    EXPECT_FALSE(SelectBrushLibrary("../escape.brs"));
    EXPECT_FALSE(SelectBrushLibrary("missing.brs"));
    EXPECT_EQ(current.entries.size(), 3u);

    // A fresh run remembers the choice.
    BrushLibrary next;
    SetCurrentBrushLibrary(&next);
    EXPECT_EQ(GetBrushLibrary().entries.size(), 3u);
    SetCurrentBrushLibrary(nullptr);
    SetBrushLibraryPlaces({});
}

// The current library read on a worker while the window is made. Nothing
// shows it before it lands, and then it is what the read on the spot gives,
// the windows told once. A library asked for before then (a pick, another
// library chosen) completes the read first, so the late read never replaces
// the user's choice; and a read for a registration that has gone is dropped.
TEST(BrushLibrary, TheReadOnAWorkerLandsOnceAndNothingAskedMeanwhileIsLost) {
    TempFolder user, installed;
    MemoryProfile profile;
    BrushLibrary library;
    library.entries.resize(2);
    ASSERT_TRUE(library.Save(installed / "default.brs"));
    library.entries.resize(3);
    ASSERT_TRUE(library.Save(user / "Zeta.brs"));
    SetBrushLibraryPlaces({user.path.string(), installed.path.string(), &profile});
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    int landed = 0;
    // Counts how often the windows are told that a read has landed.
    const auto count = [&] { ++landed; };

    BrushLibrary first;
    SetCurrentBrushLibrary(&first);
    BeginLoadingBrushLibrary(count);
    EXPECT_EQ(LoadedBrushLibrary(), nullptr);
    // WaitUntil keeps pumping the box, since the result is posted there and only applied when
    // pumped.
    ASSERT_TRUE(WaitUntil([&] { return landed == 1; }, [&] { box.Pump(); }));
    EXPECT_EQ(LoadedBrushLibrary(), &first);
    EXPECT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(first.name, "default.brs");

    BrushLibrary second;
    SetCurrentBrushLibrary(&second);
    BeginLoadingBrushLibrary(count);
    // Asking for the library before the read lands completes the read here; it still lands later,
    // counted once.
    EXPECT_EQ(GetBrushLibrary().entries.size(), 2u);
    EXPECT_TRUE(SelectBrushLibrary("Zeta.brs"));
    // Waits both for the callback and for the job to be gone, so any late result has been applied
    // before the checks.
    ASSERT_TRUE(WaitUntil([&] { return landed == 2 && !work.PendingKind(JobKind::BrushLibraryLoad); },
                          [&] { box.Pump(); }));
    EXPECT_EQ(second.entries.size(), 3u);
    EXPECT_EQ(second.name, "Zeta.brs");

    BrushLibrary gone, next;
    SetCurrentBrushLibrary(&gone);
    BeginLoadingBrushLibrary(count);
    // Replacing the registration before the job lands makes its result void.
    SetCurrentBrushLibrary(&next);
    ASSERT_TRUE(WaitUntil([&] { return !work.PendingKind(JobKind::BrushLibraryLoad); }, [&] { box.Pump(); }));
    // One more pump applies anything the finished job posted.
    box.Pump();
    EXPECT_TRUE(gone.entries.empty());
    EXPECT_EQ(landed, 2);
    EXPECT_EQ(GetBrushLibrary().entries.size(), 3u);  // the choice remembered, read on the spot

    // The poster is removed before the box goes out of scope, and the globals are reset for later
    // tests.
    work.SetPoster(nullptr);
    SetCurrentBrushLibrary(nullptr);
    SetBrushLibraryPlaces({});
}

TEST(BrushLibrary, PreviewStroke) {
    BitmapPtr b = Bitmap::Create(400, 130);
    BrushSettings tiny;
    tiny.size = 1;
    // A size-1 brush still draws a visible line across the picture.
    ASSERT_TRUE(RenderBrushPreview(*b, tiny));
    int covered = 0;
    for (int y = 0; y < 130; ++y)
        for (int x = 0; x < 400; ++x) covered += (b->Pixel(x, y) >> 24) != 0;
    EXPECT_GT(covered, 400);  // a 3-pixel line across the picture
    EXPECT_EQ(b->Pixel(0, 0), 0u);
    BitmapPtr narrow = Bitmap::Create(6, 6);
    // A picture too small for any dab still counts as rendered.
    EXPECT_TRUE(RenderBrushPreview(*narrow, BrushSettings()));  // no dab fits: still true
    EXPECT_FALSE(MakeBrushPreviewPng(BrushSettings()).empty());
}

// The list's pictures made on a worker land only on entries that still hold
// what they were made from: rows swapped, or a brush replaced by one with no
// stored preview (whose picture is drawn from the brush), while the job ran
// show nothing rather than another brush's picture, and asking again gives
// each row its own.
TEST(BrushLibrary, PreviewsLandOnlyOnTheEntriesTheyWereMadeFrom) {
    const auto entry = [](const char* name, float size, bool stored) {
        BrushSettings s;
        s.size = size;
        // Hardness follows size, so each brush draws a different picture.
        s.hardness = size / 40.0f;
        BrushEntry e;
        e.name = name;
        e.settings = s;
        if (stored) e.preview = MakeBrushPreviewPng(s);
        return e;
    };
    // Works out, on a copy, the picture an entry should show; the copy's picture is cleared first
    // so EnsurePreview has to make a new one.
    const auto own = [](const BrushEntry& e) {
        BrushEntry copy = e;
        copy.decodedPreview.reset();
        EnsurePreview(copy);
        return copy.decodedPreview;
    };
    // Same size and identical rows of four bytes a pixel.
    const auto same = [](const BitmapPtr& a, const BitmapPtr& b) {
        if (!a || !b || a->Width() != b->Width() || a->Height() != b->Height()) return false;
        for (int y = 0; y < a->Height(); ++y)
            if (std::memcmp(a->Row(y), b->Row(y), size_t(a->Width()) * 4) != 0) return false;
        return true;
    };
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    BrushLibrary library;
    library.entries = {entry("A", 4, true), entry("B", 30, true), entry("C", 12, false), entry("D", 20, true)};
    SetCurrentBrushLibrary(&library);
    int landed = 0;

    RequestBrushPreviews({0, 1, 2, 3}, [&] { ++landed; });
    // Rows 0 and 1 swapped and row 2 replaced by a brush with no stored preview, all while the job
    // is still running.
    std::swap(library.entries[0], library.entries[1]);
    library.entries[2] = entry("C", 25, false);
    ASSERT_TRUE(WaitUntil([&] { return !work.PendingKind(JobKind::BrushPreviews); }, [&] { box.Pump(); }));
    box.Pump();
    // The callback runs once per request, even when most of its pictures are dropped.
    EXPECT_EQ(landed, 1);
    // None of the three changed rows receives a picture made from another brush.
    for (int i : {0, 1, 2}) EXPECT_FALSE(library.entries[size_t(i)].decodedPreview) << i;
    EXPECT_TRUE(same(library.entries[3].decodedPreview, own(library.entries[3])));

    // A second request, made with nothing changing under it, gives every row its own picture.
    RequestBrushPreviews({0, 1, 2, 3}, [&] { ++landed; });
    ASSERT_TRUE(WaitUntil([&] { return !work.PendingKind(JobKind::BrushPreviews); }, [&] { box.Pump(); }));
    box.Pump();
    EXPECT_EQ(landed, 2);
    for (const BrushEntry& e : library.entries) EXPECT_TRUE(same(e.decodedPreview, own(e))) << e.name;

    work.SetPoster(nullptr);
    SetCurrentBrushLibrary(nullptr);
}
