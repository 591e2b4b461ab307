/*
 * Table-driven tests for ReducedCopies, which holds reduced copies of one source bitmap. Each case
 * builds a holder in one Held and Sizes mode and runs a lambda of Keep, Adopt and Drop calls
 * against two fresh 8 x 8 source images. It then checks the holder's source, which images it
 * answers For and CopyOf, the widths of its copies in order, its factor, and what Adopt returned.
 * In the cases shown, a weakly held source is lost once the caller lets go of it, while a strongly
 * held one stays alive in the holder.
 */
#include "scene/ReducedCopies.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

using Held = ReducedCopies::Held;
using Sizes = ReducedCopies::Sizes;

// Two source images; a case may let go of either (its raw address is kept
// to tell which one a holder's source is).
struct Images {
    // The raw addresses outlive a reset of a or b, so the expected source can still be compared
    // after the case lets go of an image.
    BitmapPtr a = Bitmap::Create(8, 8), b = Bitmap::Create(8, 8);
    const Bitmap* rawA = a.get();
    const Bitmap* rawB = b.get();
};

// Copies are square, so each one's width alone identifies it in the expected sides list.
BitmapPtr Copy(int side) { return Bitmap::Create(side, side); }

// After `run` (which returns what its last Adopt said, false without one):
// the holder's source ('a', 'b', or 0 for none), the sides of its copies in
// order, and its factor.
struct Case {
    const char* name;
    Held held;
    Sizes sizes;
    std::function<bool(ReducedCopies&, Images&)> run;
    // The expected source is 'a' or 'b', or 0 when the holder should report none.
    char source;
    std::vector<int> sides;
    // The factor is expected to be 0 in every EachSize case; only OneAtFactor cases set one
    // through Keep's third argument.
    int factor;
    bool took;
};

TEST(ReducedCopiesTest, Verbs) {
    const std::vector<Case> cases = {
        {"sizes of one image are kept side by side", Held::Weakly, Sizes::EachSize,
         [](ReducedCopies& r, Images& i) {
             r.Keep(i.a, Copy(4));
             r.Keep(i.a, Copy(2));
             return false;
         },
         'a', {4, 2}, 0, false},
        {"a copy of another image drops the old copies", Held::Weakly, Sizes::EachSize,
         [](ReducedCopies& r, Images& i) {
             r.Keep(i.a, Copy(4));
             r.Keep(i.a, Copy(2));
             r.Keep(i.b, Copy(3));
             return false;
         },
         'b', {3}, 0, false},
        {"one copy at a factor is replaced by the next", Held::Strongly, Sizes::OneAtFactor,
         [](ReducedCopies& r, Images& i) {
             r.Keep(i.a, Copy(4), 2);
             r.Keep(i.a, Copy(2), 4);
             return false;
         },
         'a', {2}, 4, false},
        {"a weakly held image let go of is found for nothing", Held::Weakly, Sizes::EachSize,
         [](ReducedCopies& r, Images& i) {
             r.Keep(i.a, Copy(4));
             // Letting go of a weakly held source leaves its copies in place ({4}) but the source
             // reads as null.
             i.a.reset();
             return false;
         },
         0, {4}, 0, false},
        {"a strongly held image is kept by its copy", Held::Strongly, Sizes::OneAtFactor,
         [](ReducedCopies& r, Images& i) {
             r.Keep(i.a, Copy(4), 2);
             i.a.reset();
             return false;
         },
         'a', {4}, 2, false},
        {"adopt takes only the sizes not held", Held::Weakly, Sizes::EachSize,
         [](ReducedCopies& r, Images& i) {
             // Keeping its own pointer lets the case check that Adopt keeps the copy already held
             // for side 4 and only appends side 2.
             const BitmapPtr own = Copy(4);
             r.Keep(i.a, own);
             ReducedCopies from(Held::Weakly, Sizes::EachSize);
             from.Keep(i.a, Copy(4));
             from.Keep(i.a, Copy(2));
             const bool took = r.Adopt(from);
             EXPECT_EQ(r.Copies().front(), own);
             return took;
         },
         'a', {4, 2}, 0, true},
        {"adopt of another image's copies replaces the old", Held::Weakly, Sizes::EachSize,
         [](ReducedCopies& r, Images& i) {
             r.Keep(i.a, Copy(4));
             ReducedCopies from(Held::Weakly, Sizes::EachSize);
             from.Keep(i.b, Copy(2));
             return r.Adopt(from);
         },
         'b', {2}, 0, true},
        {"adopt of copies whose image is gone takes nothing", Held::Weakly, Sizes::EachSize,
         [](ReducedCopies& r, Images& i) {
             r.Keep(i.a, Copy(4));
             ReducedCopies from(Held::Weakly, Sizes::EachSize);
             from.Keep(i.b, Copy(2));
             // The other holder's source is gone before Adopt, so nothing is taken and r stays on
             // image a.
             i.b.reset();
             return r.Adopt(from);
         },
         'a', {4}, 0, false},
        {"one copy: adopt skips the same image at another factor", Held::Strongly, Sizes::OneAtFactor,
         [](ReducedCopies& r, Images& i) {
             r.Keep(i.a, Copy(4), 2);
             ReducedCopies from(Held::Strongly, Sizes::OneAtFactor);
             // The same image at a different factor is not taken: r keeps its copy of side 4 and
             // factor 2.
             from.Keep(i.a, Copy(2), 4);
             return r.Adopt(from);
         },
         'a', {4}, 2, false},
        {"one copy: adopt takes another image's copy and factor", Held::Strongly, Sizes::OneAtFactor,
         [](ReducedCopies& r, Images& i) {
             r.Keep(i.a, Copy(4), 2);
             ReducedCopies from(Held::Strongly, Sizes::OneAtFactor);
             from.Keep(i.b, Copy(2), 4);
             return r.Adopt(from);
         },
         'b', {2}, 4, true},
        {"drop keeps nothing", Held::Strongly, Sizes::OneAtFactor,
         [](ReducedCopies& r, Images& i) {
             r.Keep(i.a, Copy(4), 2);
             r.Drop();
             return false;
         },
         0, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Images images;
        ReducedCopies r(c.held, c.sizes);
        // Adopting from a fresh, empty holder must report false in every mode before the case
        // runs.
        EXPECT_EQ(r.Adopt(ReducedCopies(c.held, c.sizes)), false);  // from nothing
        const bool took = c.run(r, images);
        EXPECT_EQ(took, c.took);
        const Bitmap* source = c.source == 'a' ? images.rawA : c.source == 'b' ? images.rawB : nullptr;
        EXPECT_EQ(r.Source().get(), source);
        // Found for a draw of that image only, while it is alive.
        EXPECT_EQ(r.For(images.a) != nullptr, images.a && c.source == 'a');
        EXPECT_EQ(r.For(images.b) != nullptr, images.b && c.source == 'b');
        EXPECT_EQ(r.For(nullptr), nullptr);
        EXPECT_EQ(r.CopyOf(images.a) != nullptr, images.a && c.source == 'a');
        std::vector<int> sides;
        for (const BitmapPtr& k : r.Copies()) sides.push_back(k->Width());
        EXPECT_EQ(sides, c.sides);
        EXPECT_EQ(r.Factor(), c.factor);
    }
}

}  // namespace
