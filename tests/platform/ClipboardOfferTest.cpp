#include "platform/ClipboardOffer.h"

#include <gtest/gtest.h>

#include <vector>

// What another program's content offers is asked for once per content; until
// the answer lands, and when its holder never gives one, nothing is known. An
// answer about content replaced meanwhile is dropped.
TEST(ClipboardOfferCache, AsksOncePerContentAndDropsStaleAnswers) {
    ClipboardOfferCache cache;
    std::vector<uint64_t> asked;
    const ClipboardOfferCache::Ask ask = [&asked](uint64_t content) { asked.push_back(content); };
    ClipboardOffer png;
    png.formats = {"PNG"};

    EXPECT_EQ(cache.Known(ask), nullptr);
    EXPECT_EQ(cache.Known(ask), nullptr);
    ASSERT_EQ(asked.size(), 1u);
    const uint64_t first = asked[0];
    EXPECT_TRUE(cache.Land(first, true, png));
    ASSERT_NE(cache.Known(ask), nullptr);
    EXPECT_TRUE(cache.Known(ask)->Has("PNG"));
    EXPECT_FALSE(cache.Known(ask)->Has("JPEG"));

    // Replaced while the next question is out: the late answer is not taken.
    cache.Changed();
    EXPECT_EQ(cache.Known(ask), nullptr);
    ASSERT_EQ(asked.size(), 2u);
    cache.Changed();
    EXPECT_EQ(cache.Known(ask), nullptr);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_FALSE(cache.Land(asked[1], true, png));
    EXPECT_FALSE(cache.Land(first, true, png));
    EXPECT_EQ(cache.Known(ask), nullptr);

    // A holder that did not say stays unknown and is not asked again.
    EXPECT_TRUE(cache.Land(asked[2], false, png));
    EXPECT_EQ(cache.Known(ask), nullptr);
    EXPECT_EQ(asked.size(), 3u);
}
