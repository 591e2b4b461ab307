#include "platform/SelectionTransfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

namespace {

constexpr uint32_t kContent = 7, kIncr = 9;

// The X server and the owning client in one: the property of the reader's
// window, the events the reader is sent, and an owner that answers a
// conversion with the whole content or with an INCR marker and then one
// piece per deletion it sees (the reader hears of each new value only while
// it watches the property).
class FakeOwner : public SelectionWire {
public:
    enum Mode { Whole, Incremental, Refuses, Silent, AnnouncesNothing, Drops };
    Mode mode = Whole;
    std::vector<uint8_t> content;             // Whole
    std::vector<std::vector<uint8_t>> pieces;  // Incremental
    uint32_t hint = 0;                         // the INCR marker's size
    size_t stopAfter = SIZE_MAX;               // pieces handed over before going silent
    uint8_t format = 8;                        // the size in bits of the content's items

    bool propertyExists = false;
    uint32_t propertyType = 0;
    std::vector<uint8_t> property;
    bool watching = false;
    bool converted = false;  // the owner put something up
    int deletions = 0;
    size_t next = 0;
    uint64_t bytesRead = 0;

    bool Convert() override {
        switch (mode) {
            case Refuses: events.push_back(Event::Refused); break;
            case Silent: break;
            case AnnouncesNothing: events.push_back(Event::Converted); break;
            case Drops: events.push_back(Event::Broken); break;
            case Whole: Set(kContent, content), events.push_back(Event::Converted); break;
            case Incremental: {
                std::vector<uint8_t> marker(4);
                std::memcpy(marker.data(), &hint, 4);
                Set(kIncr, marker);
                events.push_back(Event::Converted);
                break;
            }
        }
        return true;
    }
    Event Next(int) override {
        if (events.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return Event::Nothing;
        }
        const Event e = events.front();
        events.pop_front();
        return e;
    }
    bool Read(uint64_t offset, uint32_t length, bool del, Piece& piece, std::vector<uint8_t>& out) override {
        piece = {};
        if (!propertyExists) return true;
        if (offset > property.size()) return false;  // the server's BadValue
        const size_t n = std::min<size_t>(length, property.size() - offset);
        out.insert(out.end(), property.begin() + long(offset), property.begin() + long(offset + n));
        bytesRead += n;
        piece.type = propertyType;
        piece.bytesAfter = uint32_t(property.size() - offset - n);
        piece.format = propertyType == kIncr ? 32 : format;
        if (del && piece.bytesAfter == 0) Deleted();
        return true;
    }
    bool WatchProperty() override {
        watching = true;
        return true;
    }
    bool DeleteProperty() override {
        if (propertyExists) Deleted();
        return true;
    }
    uint32_t IncrType() const override { return kIncr; }

private:
    void Set(uint32_t type, const std::vector<uint8_t>& value) {
        converted = true;
        propertyExists = true;
        propertyType = type;
        property = value;
        if (watching) events.push_back(Event::NewValue);
    }
    void Deleted() {
        ++deletions;
        propertyExists = false;
        property.clear();
        if (mode != Incremental || next > pieces.size() || next >= stopAfter) return;
        // The next piece, and after the last one the empty piece that ends.
        Set(kContent, next < pieces.size() ? pieces[next] : std::vector<uint8_t>());
        ++next;
    }
    std::deque<Event> events;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

// Every way a transfer goes: what comes out, and that the reader's property
// is gone afterwards whatever happened (an owner still handing over pieces
// sees the deletion and stops waiting), with nothing kept on a failure.
TEST(SelectionTransfer, ReadsWholeAndIncrementalContentAndFailsCleanly) {
    const std::vector<uint8_t> small = Bytes(13, 1), large = Bytes(45, 2);
    const std::vector<std::vector<uint8_t>> pieces = {Bytes(9, 3), Bytes(30, 4), Bytes(1, 5)};
    std::vector<uint8_t> joined;
    for (const auto& p : pieces) joined.insert(joined.end(), p.begin(), p.end());

    struct Case {
        const char* name;
        FakeOwner::Mode mode;
        std::vector<uint8_t> content;
        std::vector<std::vector<uint8_t>> pieces;
        uint32_t hint;
        size_t stopAfter;
        uint64_t maxBytes;
        SelectionResult result;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"whole, one read", FakeOwner::Whole, small, {}, 0, SIZE_MAX, 1000, SelectionResult::Ok, small},
        {"whole, several reads", FakeOwner::Whole, large, {}, 0, SIZE_MAX, 1000, SelectionResult::Ok, large},
        {"whole, exactly the limit", FakeOwner::Whole, large, {}, 0, SIZE_MAX, 45, SelectionResult::Ok, large},
        {"whole and empty", FakeOwner::Whole, {}, {}, 0, SIZE_MAX, 1000, SelectionResult::Ok, {}},
        {"pieces, one longer than a read", FakeOwner::Incremental, {}, pieces, 40, SIZE_MAX, 1000, SelectionResult::Ok, joined},
        {"pieces past a size hint that was a lower bound", FakeOwner::Incremental, {}, pieces, 4, SIZE_MAX, 1000, SelectionResult::Ok, joined},
        {"no pieces at all", FakeOwner::Incremental, {}, {}, 0, SIZE_MAX, 1000, SelectionResult::Ok, {}},
        {"refused", FakeOwner::Refuses, {}, {}, 0, SIZE_MAX, 1000, SelectionResult::Refused, {}},
        {"announced without a property", FakeOwner::AnnouncesNothing, {}, {}, 0, SIZE_MAX, 1000, SelectionResult::Refused, {}},
        {"no answer", FakeOwner::Silent, {}, {}, 0, SIZE_MAX, 1000, SelectionResult::TimedOut, {}},
        {"silent after a piece", FakeOwner::Incremental, {}, pieces, 40, 1, 1000, SelectionResult::TimedOut, {}},
        {"whole, one byte over", FakeOwner::Whole, large, {}, 0, SIZE_MAX, 44, SelectionResult::TooLarge, {}},
        {"a size hint over the limit", FakeOwner::Incremental, {}, pieces, 41, SIZE_MAX, 40, SelectionResult::TooLarge, {}},
        {"pieces over the limit", FakeOwner::Incremental, {}, pieces, 0, SIZE_MAX, 39, SelectionResult::TooLarge, {}},
        {"the connection drops", FakeOwner::Drops, {}, {}, 0, SIZE_MAX, 1000, SelectionResult::Broken, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner;
        owner.mode = c.mode;
        owner.content = c.content;
        owner.pieces = c.pieces;
        owner.hint = c.hint;
        owner.stopAfter = c.stopAfter;
        SelectionLimits limits;
        limits.maxBytes = c.maxBytes;
        limits.stallMs = 40;
        limits.sliceMs = 5;
        limits.readBytes = 8;
        std::vector<uint8_t> out = {42};
        EXPECT_EQ(ReadSelection(owner, limits, nullptr, out), c.result);
        EXPECT_EQ(out, c.expected);
        // The reader deleted what it was handed: all of it on success; on
        // a failure at least once, which an owner still handing over pieces
        // answers with one more that goes with the reader's window.
        EXPECT_TRUE(c.result != SelectionResult::Ok || !owner.propertyExists);
        EXPECT_TRUE(!owner.converted || owner.deletions > 0);
        // Content over the limit is refused from its announced size, before it is read.
        if (c.result == SelectionResult::TooLarge && c.mode == FakeOwner::Whole) {
            EXPECT_LE(owner.bytesRead, limits.readBytes);
        }
        EXPECT_EQ(SelectionResultText(c.result, limits).empty(), c.result == SelectionResult::Ok);
    }
}

// The owner's list of what it offers: 32-bit atoms, whole or in pieces, with
// None and repeats left out; anything else is no list, and a list too long
// is refused before it is read.
TEST(SelectionTransfer, ReadsTheListOfOfferedTypes) {
    const auto atoms = [](std::vector<uint32_t> list) {
        std::vector<uint8_t> bytes(list.size() * 4);
        if (!list.empty()) std::memcpy(bytes.data(), list.data(), bytes.size());
        return bytes;
    };
    const std::vector<uint8_t> list = atoms({5, 0, 31, 5, 400});
    std::vector<uint8_t> tooLong = atoms(std::vector<uint32_t>(kMaxSelectionTargets + 1, 7));
    struct Case {
        const char* name;
        FakeOwner::Mode mode;
        uint8_t format;
        std::vector<uint8_t> content;
        std::vector<std::vector<uint8_t>> pieces;
        SelectionResult result;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"whole", FakeOwner::Whole, 32, list, {}, SelectionResult::Ok, {5, 31, 400}},
        {"in pieces", FakeOwner::Incremental, 32, {}, {atoms({5, 0}), atoms({31, 5, 400})}, SelectionResult::Ok, {5, 31, 400}},
        {"empty", FakeOwner::Whole, 32, {}, {}, SelectionResult::Ok, {}},
        {"8-bit items", FakeOwner::Whole, 8, list, {}, SelectionResult::Refused, {}},
        {"a broken item", FakeOwner::Whole, 32, std::vector<uint8_t>(list.begin(), list.end() - 1), {}, SelectionResult::Refused, {}},
        {"too long", FakeOwner::Whole, 32, tooLong, {}, SelectionResult::TooLarge, {}},
        {"no answer", FakeOwner::Silent, 32, {}, {}, SelectionResult::TimedOut, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner;
        owner.mode = c.mode;
        owner.format = c.format;
        owner.content = c.content;
        owner.pieces = c.pieces;
        SelectionLimits limits;
        limits.maxBytes = uint64_t(1) << 30;
        limits.stallMs = 40;
        limits.sliceMs = 5;
        limits.readBytes = 8;
        std::vector<uint32_t> out = {1};
        EXPECT_EQ(ReadSelectionTargets(owner, limits, nullptr, out), c.result);
        EXPECT_EQ(out, c.expected);
        if (c.result == SelectionResult::TooLarge) {
            EXPECT_LE(owner.bytesRead, limits.readBytes);
        }
    }
}

// A raised cancel flag ends a wait for an owner that does not answer well
// before the stall timeout.
TEST(SelectionTransfer, CancelEndsAWaitForASilentOwner) {
    FakeOwner owner;
    owner.mode = FakeOwner::Silent;
    SelectionLimits limits;
    limits.maxBytes = 100;
    limits.stallMs = 60000;
    limits.sliceMs = 5;
    const CancelFlag cancel;
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancel.Cancel();
    });
    std::vector<uint8_t> out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadSelection(owner, limits, &cancel, out), SelectionResult::Cancelled);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
