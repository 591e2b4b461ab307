/*
 * Tests the archive reader and writer: how strings are length-prefixed and converted between
 * UTF-8, UTF-16 and Latin-1, that every read checks the bytes left and throws ArchiveError, that
 * counts are weighed against record sizes, limit windows, and raw little-endian numbers. Written
 * and ReadBack round-trip one string; ReadBack also requires that the reader ends right after it.
 * The streaming tests give a reader a source and a writer a sink, and compare each with a reader
 * or writer working in memory.
 */
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

std::vector<uint8_t> Written(const std::string& s) {
    ArchiveWriter w;
    w.WriteString(s);
    return w.TakeBytes();
}

std::string ReadBack(const std::vector<uint8_t>& bytes) {
    ArchiveReader r(bytes);
    std::string s = r.ReadString();
    EXPECT_TRUE(r.AtEnd());
    return s;
}

TEST(Archive, StringLengthPrefixForms) {
    // The empty string is the marker FF FE FF and a one-byte length of 0. "A\xC3\xA9" is two
    // UTF-16 units (A and U+00E9), each stored as two little-endian bytes.
    EXPECT_EQ(Written(""), (std::vector<uint8_t>{0xFF, 0xFE, 0xFF, 0x00}));
    EXPECT_EQ(Written("A\xC3\xA9"), (std::vector<uint8_t>{0xFF, 0xFE, 0xFF, 0x02, 'A', 0, 0xE9, 0}));

    struct Case {
        size_t units;
        std::vector<uint8_t> prefix;
    };
    // After the marker, a length below 255 takes one byte. FF escapes to a 16-bit length that
    // covers up to 0xFFFD. FF FF FF escapes to a 32-bit length, for example 0x10000 as 00 00 01
    // 00.
    const Case cases[] = {
        {254, {0xFF, 0xFE, 0xFF, 0xFE}},
        {255, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {0x10000, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        const std::string text(c.units, 'x');
        const auto bytes = Written(text);
        // Each 'x' is one two-byte unit, so for 254 units the size is 4 + 508.
        ASSERT_EQ(bytes.size(), c.prefix.size() + 2 * c.units) << c.units;
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin())) << c.units;
        EXPECT_EQ(ReadBack(bytes), text) << c.units;
    }
}

TEST(Archive, Utf16RoundTripsIncludingLoneSurrogates) {
    // U+1F600 as a pair, then a lone high and a lone low surrogate.
    const std::vector<uint8_t> stored = {0xFF, 0xFE, 0xFF, 0x05, 0x3D, 0xD8, 0x00, 0xDE, 0x00,
                                         0xD8, 0x41, 0x00, 0x00, 0xDC};
    // The five units are D83D DE00, which pair into U+1F600 (four UTF-8 bytes), then D800, 'A' and
    // DC00. Each lone surrogate comes out as a three-byte form, and writing the text again must
    // give back the same units.
    const std::string text = ReadBack(stored);
    EXPECT_EQ(text, "\xF0\x9F\x98\x80\xED\xA0\x80" "A" "\xED\xB0\x80");
    EXPECT_EQ(Written(text), stored);
}

TEST(Archive, ReadsEightBitStringsAsLatin1) {
    // Without the FF FE FF marker, the length byte introduces 8-bit characters read as Latin-1, so
    // E9 and FF each become two UTF-8 bytes.
    EXPECT_EQ(ReadBack({0x03, 'a', 0xE9, 0xFF}), "a\xC3\xA9\xC3\xBF");
    EXPECT_EQ(ReadBack({0x00}), "");
    // FF followed by the 16-bit value 0x0100 announces 256 bytes.
    std::vector<uint8_t> longForm = {0xFF, 0x00, 0x01};  // 256 bytes, 16-bit length
    longForm.resize(3 + 256, 'z');
    EXPECT_EQ(ReadBack(longForm), std::string(256, 'z'));
}

TEST(Archive, InvalidUtf8IsWrittenAsReplacementCharacter) {
    // A stray FF and a truncated C3 are not valid UTF-8, so the writer stores U+FFFD, which reads
    // back as EF BF BD.
    EXPECT_EQ(ReadBack(Written("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(ReadBack(Written("\xC3")), "\xEF\xBF\xBD");
}

TEST(Archive, EveryReadChecksWhatRemains) {
    const std::vector<std::vector<uint8_t>> broken = {
        {},                                   // no length
        {0xFF, 0xFE},                         // marker cut
        {0xFF, 0xFE, 0xFF, 0x02, 'a', 0},     // one code unit of two
        {0x05, 'a', 'b'},                     // 8-bit, short
        {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},  // 2^31 units announced
        {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 64-bit length
         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& b : broken) {
        ArchiveReader r(b);
        // Each broken input must throw instead of reading past the end or allocating the length it
        // announces.
        EXPECT_THROW(r.ReadString(), ArchiveError) << b.size();
    }
    const std::vector<uint8_t> three = {1, 2, 3};
    ArchiveReader r(three);
    EXPECT_THROW(r.ReadU32(), ArchiveError);
    // The failed ReadU32 leaves the position at 0, so ReadU16 still reads bytes 1 and 2 as 0x0201.
    // Only one byte is left after that, so the next three reads all throw.
    EXPECT_EQ(r.Position(), 0u);
    EXPECT_EQ(r.ReadU16(), 0x0201);
    EXPECT_THROW(r.ReadF32(), ArchiveError);
    EXPECT_THROW(r.Skip(2), ArchiveError);
    EXPECT_THROW(r.ReadByteVector(2), ArchiveError);
}

TEST(Archive, CountsAreCheckedAgainstRecordSizes) {
    ArchiveWriter w;
    w.WriteU32(3);
    w.WriteBytes("abcdef", 6);
    {
        ArchiveReader r(w.Bytes());
        // ReadCount takes the size of one record. Three records of 2 bytes fit in the 6 bytes that
        // follow; three of 3 would need 9.
        EXPECT_EQ(r.ReadCount(2), 3u);
    }
    {
        ArchiveReader r(w.Bytes());
        EXPECT_THROW(r.ReadCount(3), ArchiveError);
    }
    ArchiveWriter huge;
    huge.WriteU32(0xFFFFFFFFu);
    ArchiveReader r(huge.Bytes());
    EXPECT_THROW(r.ReadCount(1), ArchiveError);
}

TEST(Archive, LimitWindowConfinesReadsAndSkipsSurplus) {
    ArchiveWriter w;
    w.WriteU32(7);
    w.WriteU32(8);
    w.WriteU8(9);
    ArchiveReader r(w.Bytes());
    // The window covers the next 8 bytes. After the U16, 6 are left in it, so the U64 throws.
    // EndLimit then skips the unread rest of the window, and the next read is the 9.
    const size_t saved = r.BeginLimit(8);
    EXPECT_EQ(r.ReadU16(), 7);
    EXPECT_THROW(r.ReadU64(), ArchiveError);
    r.EndLimit(saved);
    EXPECT_EQ(r.ReadU8(), 9);
    EXPECT_TRUE(r.AtEnd());
    // A window of 10 bytes over 9 bytes throws.
    EXPECT_THROW(ArchiveReader(w.Bytes()).BeginLimit(10), ArchiveError);
}

TEST(Archive, NumbersAreLittleEndianAndRaw) {
    ArchiveWriter w;
    w.WriteI32(-2);
    w.WriteF32(1.0f);
    w.WriteFlag(true);
    // -2 is stored in two's complement, 1.0f as its IEEE bits 0x3F800000, and the flag as the
    // single byte 1.
    EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x01}));
    ArchiveReader r(w.Bytes());
    EXPECT_EQ(r.ReadI32(), -2);
    EXPECT_EQ(r.ReadF32(), 1.0f);
    EXPECT_TRUE(r.ReadFlag());
}

}  // namespace

// A count the uint32 field cannot hold is refused instead of being cut short
// (a reader would then take the bytes after it for the next records).
TEST(ArchiveWriterCounts, ACountBeyondUint32IsRefused) {
    ArchiveWriter ar;
    ar.WriteCount(0xFFFFFFFFu);
    EXPECT_THROW(ar.WriteCount(uint64_t(1) << 32), ArchiveError);
    // The refused count adds nothing, so the bytes hold only the first count.
    EXPECT_EQ(ar.Bytes(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

// A streaming reader fetches as it goes and reads what a memory reader reads.
TEST(ArchiveStreaming, ReadsWhatMemoryReadsAndFailsWhenTheSourceDoes) {
    ArchiveWriter w;
    w.WriteMagic("QVK1");
    w.WriteString(std::string(100000, 'a') + "\xC3\xA9");
    const std::vector<uint8_t> blob(300000, 7);
    w.WriteCount(blob.size());
    w.WriteBytes(blob.data(), blob.size());
    w.WriteU32(42);
    const std::vector<uint8_t> bytes = w.TakeBytes();
    struct Source : ArchiveSource {
        const std::vector<uint8_t>* bytes = nullptr;
        uint64_t failAt = UINT64_MAX, asked = 0;
        // The source counts every byte asked for, and fails any read that would go past failAt or
        // past the data.
        bool ReadAt(uint64_t offset, void* out, size_t size) override {
            asked += size;
            if (offset + size > failAt || offset + size > bytes->size()) return false;
            std::memcpy(out, bytes->data() + offset, size);
            return true;
        }
    } source;
    source.bytes = &bytes;
    ArchiveReader ar(source, bytes.size());
    EXPECT_TRUE(ar.ReadMagic("QVK1"));
    EXPECT_EQ(ar.ReadString(), std::string(100000, 'a') + "\xC3\xA9");
    EXPECT_EQ(ar.ReadByteVector(ar.ReadCount(1)), blob);
    EXPECT_EQ(ar.ReadU32(), 42u);
    EXPECT_TRUE(ar.AtEnd());
    // Fetching may go at most 64 KiB beyond the data, so nothing is fetched twice beyond that
    // margin.
    EXPECT_LE(source.asked, bytes.size() + (64u << 10));

    source.failAt = 70000;  // the first fetch succeeds, the string beyond it fails
    ArchiveReader failing(source, bytes.size());
    EXPECT_TRUE(failing.ReadMagic("QVK1"));
    EXPECT_THROW(failing.ReadString(), ArchiveError);
}

// A streaming writer hands the sink exactly the bytes a keeping one holds,
// passes a large block through without copying it, and stops at a failure.
TEST(Archive, StreamingWriterGivesTheSameBytesAndStopsAtAFailure) {
    const std::vector<uint8_t> block(size_t(3) << 20, 0x5A);
    auto writeAll = [&](ArchiveWriter& w) {
        for (int i = 0; i < 100000; ++i) w.WriteU32(uint32_t(i));  // gathers past the 1 MiB buffer
        w.WriteString("caf\xC3\xA9");
        w.WriteBytes(block.data(), block.size());
        w.WriteU8(7);
    };
    ArchiveWriter kept;
    writeAll(kept);

    std::vector<uint8_t> got;
    bool blockPassedThrough = false;
    ArchiveWriter streamed([&](const void* data, size_t size) {
        // The sink is handed the block's own pointer only if the large write skipped the buffer.
        blockPassedThrough |= data == block.data();
        const auto* p = static_cast<const uint8_t*>(data);
        got.insert(got.end(), p, p + size);
        return true;
    });
    writeAll(streamed);
    EXPECT_TRUE(streamed.Flush());
    EXPECT_EQ(got, kept.Bytes());
    EXPECT_EQ(streamed.Size(), kept.Size());
    EXPECT_TRUE(blockPassedThrough);
    EXPECT_TRUE(streamed.Bytes().empty());

    int calls = 0;
    // The sink fails on its first call only. A count of 1 shows that the writer made no later
    // calls, and Flush reports the failure.
    ArchiveWriter failing([&](const void*, size_t) { return ++calls > 1 ? true : false; });
    writeAll(failing);
    EXPECT_FALSE(failing.Flush());
    EXPECT_EQ(calls, 1);
}
