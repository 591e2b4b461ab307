#include "XcbTestOwner.h"
#include "platform/qt/XcbSelection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {
std::vector<uint8_t> Content(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    return v;
}
}  // namespace

// The reader against a real X server (needs DISPLAY; CI has none): content
// handed over whole, in INCR pieces (odd-sized, so the last one is short),
// a type the owner does not offer, and content over the limit.
TEST(XcbSelection, ReadsAnotherClientsSelectionWholeAndInPieces) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    struct Case {
        const char* name;
        size_t size;
        uint32_t piece;
        const char* asked;
        uint64_t maxBytes;
        SelectionResult result;
    } cases[] = {
        {"whole", 1000, 1 << 20, "image/png", 1 << 30, SelectionResult::Ok},
        {"in pieces", 3 * 1000 * 1000 + 7, 65536 + 12, "image/png", 1 << 30, SelectionResult::Ok},
        {"a type not offered", 1000, 1 << 20, "image/jpeg", 1 << 30, SelectionResult::Refused},
        {"whole, over the limit", 1000, 1 << 20, "image/png", 999, SelectionResult::TooLarge},
        {"in pieces, over the limit", 300000, 65536, "image/png", 299999, SelectionResult::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> content = Content(c.size);
        XcbTestOwner owner("image/png", content, c.piece);
        if (!owner.Ok()) GTEST_SKIP() << "the X display cannot be used";
        std::shared_ptr<XcbSelectionReader> reader = XcbSelectionReader::Connect();
        ASSERT_NE(reader, nullptr);
        SelectionLimits limits;
        limits.maxBytes = c.maxBytes;
        limits.readBytes = 1 << 16;
        std::vector<uint8_t> out;
        EXPECT_EQ(reader->Read(c.asked, limits, nullptr, out), c.result);
        if (c.result == SelectionResult::Ok) {
            EXPECT_TRUE(out == content);
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
}

// What the owner offers, by name; an owner that answers nothing is given up
// on after the stall time.
TEST(XcbSelection, ReadsTheNamesOfWhatAnotherClientOffers) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "answering");
        XcbTestOwner owner("image/png", Content(10), 1 << 20, silent);
        if (!owner.Ok()) GTEST_SKIP() << "the X display cannot be used";
        std::shared_ptr<XcbSelectionReader> reader = XcbSelectionReader::Connect();
        ASSERT_NE(reader, nullptr);
        SelectionLimits limits;
        limits.maxBytes = 1 << 16;
        limits.stallMs = 200;
        std::vector<std::string> names = {"stale"};
        EXPECT_EQ(reader->ReadTargets(limits, nullptr, names), silent ? SelectionResult::TimedOut : SelectionResult::Ok);
        const std::vector<std::string> offered = {"TARGETS", "image/png"};
        EXPECT_EQ(names, silent ? std::vector<std::string>() : offered);
    }
}

// Whether a clipboard keeper runs: a client owns CLIPBOARD_MANAGER only
// while one does (the owner here answers nothing, as a keeper asked nothing).
TEST(XcbSelection, TellsWhetherAClipboardKeeperRuns) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (XcbSelectionOwned("CLIPBOARD_MANAGER")) GTEST_SKIP() << "a clipboard keeper runs on this display";
    {
        XcbTestOwner keeper("SAVE_TARGETS", {}, 1 << 20, /*silent=*/true, "CLIPBOARD_MANAGER");
        if (!keeper.Ok()) GTEST_SKIP() << "the X display cannot be used";
        EXPECT_TRUE(XcbSelectionOwned("CLIPBOARD_MANAGER"));
    }
    EXPECT_FALSE(XcbSelectionOwned("CLIPBOARD_MANAGER"));
}
