#include "brushes/PaintHistory.h"

#include "BrushTestViews.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kStart = 0xFF102030u;

// Writes a w x h rectangle of one colour through the journal as one edit and
// records its step; whether it changed anything visibly.
bool Edit(PaintHistory& history, int x, int y, int w, int h, uint32_t colour) {
    history.StartEdit();
    const std::vector<uint32_t> pixels(size_t(w) * size_t(h), colour);
    history.LayerJournal()->WriteRect(x, y, w, h, pixels.data());
    bool changed = false;
    history.Push(history.FinishEdit(changed));
    return changed;
}

}  // namespace

// A step keeps only the blocks its edit wrote, as they were; Undo and Redo
// swap them with the pixels in place, exactly, in order.
TEST(PaintHistory, StepsKeepTheBlocksTheirEditWroteAndSwapExactly) {
    BufferView layer(200, 130, kStart), mask(200, 130, 0xFFFFFFFFu);
    const std::vector<uint8_t> plane;
    const size_t budget = size_t(1) << 30;
    PaintHistory history(budget);
    history.Open(&layer, &mask, &plane);
    EXPECT_TRUE(history.MatchesStart());

    EXPECT_TRUE(Edit(history, 70, 10, 3, 3, 0xFFFF0000u));  // inside one block
    const std::vector<uint32_t> afterFirst = layer.pixels;
    EXPECT_EQ(history.Bytes(), sizeof(PaintBlock) + 64 * 64 * 4);
    EXPECT_TRUE(Edit(history, 60, 60, 10, 10, 0xFF00FF00u));  // over four blocks
    const std::vector<uint32_t> afterSecond = layer.pixels;
    EXPECT_EQ(history.UndoCount(), 2u);
    EXPECT_FALSE(history.MatchesStart());

    std::vector<PaintRect> blocks;
    const PaintRect area = history.Swap(true, &blocks);
    EXPECT_EQ(blocks.size(), 4u);
    EXPECT_EQ(area.left, 0);
    EXPECT_EQ(area.right, 128);
    EXPECT_EQ(area.bottom, 128);
    EXPECT_EQ(layer.pixels, afterFirst);
    history.Swap(true);
    EXPECT_EQ(layer.pixels, std::vector<uint32_t>(size_t(200) * 130, kStart));
    EXPECT_TRUE(history.AtStart());
    EXPECT_EQ(history.RedoCount(), 2u);
    EXPECT_TRUE(history.Swap(true).Empty());  // nothing left to undo

    history.Swap(false);
    EXPECT_EQ(layer.pixels, afterFirst);
    history.Swap(false);
    EXPECT_EQ(layer.pixels, afterSecond);
    EXPECT_EQ(history.RedoCount(), 0u);

    // A new edit leaves nothing to redo; one that changes only the colour
    // under transparent pixels (or nothing) is no visible change.
    history.Swap(true);
    history.ForgetRedo();
    EXPECT_EQ(history.RedoCount(), 0u);
    layer.pixels.assign(layer.pixels.size(), 0x00FFFFFFu);
    EXPECT_FALSE(Edit(history, 5, 5, 4, 4, 0x00123456u));
    EXPECT_FALSE(Edit(history, 5, 5, 4, 4, 0x00123456u));
}

// Beyond the budget the oldest steps go and the newest stays; whether the
// pixels are back where the history opened is still told.
TEST(PaintHistory, ABudgetDropsTheOldestStepsAndStillTellsTheStart) {
    BufferView layer(200, 130, kStart), mask(200, 130, 0xFFFFFFFFu);
    const std::vector<uint8_t> plane;
    const size_t budget = 1;
    PaintHistory history(budget);
    history.Open(&layer, &mask, &plane);
    Edit(history, 0, 0, 8, 8, 0xFFFF0000u);
    Edit(history, 100, 100, 8, 8, 0xFF0000FFu);
    EXPECT_EQ(history.UndoCount(), 1u);
    EXPECT_FALSE(history.AtStart());
    EXPECT_FALSE(history.MatchesStart());
    history.Swap(true);
    EXPECT_FALSE(history.MatchesStart());  // the first edit's pixels are still there
    // Its pixels put back by hand (not recorded): the start again.
    const std::vector<uint32_t> original(64, kStart);
    history.LayerJournal()->WriteRect(0, 0, 8, 8, original.data());
    EXPECT_TRUE(history.MatchesStart());
    EXPECT_FALSE(history.AtStart());
}
