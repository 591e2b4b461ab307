#include "brushes/DisplayHandOver.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

namespace {

using S = DisplayHandOver::Shown;
using L = DisplayHandOver::Lane;
using K = DisplayHandOver::Keep;
using V = DisplayHandOver::Verb;

constexpr std::nullopt_t no = std::nullopt;

const char* const kVerbNames[] = {"Create",   "Release",  "ShowAsItself", "HoldBack", "MayLetGo", "HandOverOrHold",
                                  "HandOver", "MakeFull", "FallBehind",   "ReadFull", "AskFull",  "TakeHandOver",
                                  "TakeHere", "LetGo",    "Lend",         "GiveAway", "TakeBack", "TakeBackNoMemory"};
const char* const kShownNames[] = {"None", "Own", "Picture", "Behind", "BehindAsked", "GivenAway"};
const char* const kLaneNames[] = {"Handed", "Showing", "MayHold", "HeldBack"};
const char* const kKeepNames[] = {"Undecided", "MayLetGo", "Kept", "Lent"};

// One verb, and each view's next state from each of its states (no: the
// view does not accept that state).
struct Row {
    V verb;
    std::optional<S> shown[6];
    std::optional<L> lane[4];
    std::optional<K> keep[4];
};

#define SHOWN_STAYS {S::None, S::Own, S::Picture, S::Behind, S::BehindAsked, S::GivenAway}
#define LANE_STAYS {L::Handed, L::Showing, L::MayHold, L::HeldBack}
#define KEEP_STAYS {K::Undecided, K::MayLetGo, K::Kept, K::Lent}

// Columns: Shown None, Own, Picture, Behind, BehindAsked, GivenAway | Lane
// Handed, Showing, MayHold, HeldBack | Keep Undecided, MayLetGo, Kept, Lent.
const Row kTable[] = {
    {V::Create,
     {S::Own, S::Own, S::Own, S::Own, S::Own, S::Own},
     {L::Handed, L::Handed, L::Handed, L::Handed},
     {K::Undecided, K::Undecided, K::Undecided, K::Undecided}},
    {V::Release,
     {S::None, S::None, S::None, S::None, S::None, S::None},
     {L::Handed, L::Handed, L::Handed, L::Handed},
     {K::Undecided, K::Undecided, K::Undecided, K::Undecided}},
    {V::ShowAsItself, {no, S::Picture, no, no, no, no}, {L::Showing, no, no, no}, KEEP_STAYS},
    {V::HoldBack, SHOWN_STAYS, {L::Handed, L::MayHold, L::MayHold, L::HeldBack}, KEEP_STAYS},
    {V::MayLetGo, SHOWN_STAYS, LANE_STAYS, {K::MayLetGo, K::MayLetGo, K::Kept, K::Lent}},
    {V::HandOverOrHold, SHOWN_STAYS, {L::Handed, L::Handed, L::HeldBack, L::HeldBack}, KEEP_STAYS},
    {V::HandOver, SHOWN_STAYS, {L::Handed, L::Handed, L::Handed, no}, KEEP_STAYS},
    {V::MakeFull, SHOWN_STAYS, {L::Handed, L::Handed, L::Handed, L::Handed}, KEEP_STAYS},
    {V::FallBehind, {no, no, S::Behind, S::Behind, S::BehindAsked, no}, LANE_STAYS, KEEP_STAYS},
    {V::ReadFull, SHOWN_STAYS, LANE_STAYS, {K::Kept, K::Kept, K::Kept, K::Lent}},
    {V::AskFull, {no, no, no, S::BehindAsked, no, no}, LANE_STAYS, KEEP_STAYS},
    {V::TakeHandOver, {no, no, S::Own, S::Own, S::Own, no}, LANE_STAYS, KEEP_STAYS},
    {V::TakeHere, SHOWN_STAYS, {L::Handed, L::Handed, L::Handed, L::Handed}, KEEP_STAYS},
    {V::LetGo, {no, S::Behind, no, no, no, no}, {L::HeldBack, no, no, no}, {no, K::Kept, no, no}},
    {V::Lend, SHOWN_STAYS, LANE_STAYS, {K::Lent, K::Lent, K::Lent, K::Lent}},
    {V::GiveAway, {no, S::GivenAway, no, no, no, no}, LANE_STAYS, KEEP_STAYS},
    {V::TakeBack,
     {no, no, no, no, no, S::Own},
     {L::Handed, L::Handed, L::Handed, L::Handed},
     {K::Undecided, K::Undecided, K::Undecided, K::Lent}},
    {V::TakeBackNoMemory, {no, no, no, no, no, S::None}, LANE_STAYS, KEEP_STAYS},
};

#undef SHOWN_STAYS
#undef LANE_STAYS
#undef KEEP_STAYS

template <class State>
std::string Name(const std::optional<State>& s, const char* const* names) {
    return s ? names[int(*s)] : "refused";
}

}  // namespace

// Every step from every state of each view: where it leads, or that the
// view does not take it from there.
TEST(DisplayHandOver, EveryStepFromEveryStateLeadsWhereTheTableSays) {
    ASSERT_EQ(std::size(kTable), size_t(DisplayHandOver::kVerbs));
    for (int v = 0; v < DisplayHandOver::kVerbs; ++v) {
        const Row& row = kTable[v];
        ASSERT_EQ(int(row.verb), v) << "the table's rows follow the verbs";
        SCOPED_TRACE(kVerbNames[v]);
        for (int s = 0; s < 6; ++s)
            EXPECT_EQ(Name(DisplayHandOver::Next(S(s), row.verb), kShownNames), Name(row.shown[s], kShownNames))
                << "from Shown::" << kShownNames[s];
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(Name(DisplayHandOver::Next(L(s), row.verb), kLaneNames), Name(row.lane[s], kLaneNames))
                << "from Lane::" << kLaneNames[s];
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(Name(DisplayHandOver::Next(K(s), row.verb), kKeepNames), Name(row.keep[s], kKeepNames))
                << "from Keep::" << kKeepNames[s];
    }
}

// A step takes every view it moves together, and only where all of them
// take it: the buffer is let go of only where it is the interface thread's,
// handed over and free to go; a take-back after a lend keeps it lent.
TEST(DisplayHandOver, AStepMovesEveryViewItConcernsOrNone) {
    DisplayHandOver h;
    EXPECT_EQ(h.Display(), S::None);
    ASSERT_TRUE(h.Step(V::Create));
    EXPECT_FALSE(h.Accepts(V::LetGo));  // the lane was not asked for the reduced copy
    ASSERT_TRUE(h.Step(V::MayLetGo));
    EXPECT_TRUE(h.Accepts(V::LetGo));
    ASSERT_TRUE(h.Step(V::LetGo));
    EXPECT_EQ(h.Display(), S::Behind);
    EXPECT_EQ(h.OnLane(), L::HeldBack);
    EXPECT_EQ(h.Keeping(), K::Kept);
    EXPECT_TRUE(h.Behind());
    EXPECT_TRUE(h.ShowsPicture());

    // The lane composes the full display; the interface takes it.
    ASSERT_TRUE(h.Step(V::AskFull));
    ASSERT_TRUE(h.Step(V::MakeFull));
    EXPECT_EQ(h.Display(), S::BehindAsked);  // until the landing is taken
    ASSERT_TRUE(h.Step(V::TakeHandOver));
    EXPECT_EQ(h.Display(), S::Own);
    EXPECT_FALSE(h.Behind());
    EXPECT_FALSE(h.Accepts(V::LetGo));  // once a session

    // Lent, given away and taken back: still lent, the lane and the rest fresh.
    ASSERT_TRUE(h.Step(V::Lend));
    ASSERT_TRUE(h.Step(V::GiveAway));
    EXPECT_FALSE(h.Accepts(V::GiveAway));
    ASSERT_TRUE(h.Step(V::TakeBack));
    EXPECT_EQ(h.Display(), S::Own);
    EXPECT_EQ(h.Keeping(), K::Lent);
    ASSERT_TRUE(h.Step(V::Release));
    EXPECT_EQ(h.Display(), S::None);
    EXPECT_EQ(h.Keeping(), K::Undecided);

    // The lane's picture: held back once the view draws it reduced.
    ASSERT_TRUE(h.Step(V::Create));
    ASSERT_TRUE(h.Step(V::ShowAsItself));
    ASSERT_TRUE(h.Step(V::HoldBack));
    ASSERT_TRUE(h.Step(V::HandOverOrHold));
    EXPECT_EQ(h.OnLane(), L::HeldBack);
    EXPECT_EQ(h.Display(), S::Picture);  // until the landing is taken
    EXPECT_FALSE(h.Accepts(V::HandOver));
    ASSERT_TRUE(h.Step(V::FallBehind));
    EXPECT_EQ(h.Display(), S::Behind);
    EXPECT_EQ(h.Keeping(), K::Undecided);
}
