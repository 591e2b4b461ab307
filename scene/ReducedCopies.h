#pragma once
// Reduced copies of one image, kept so that a draw at a reduced scale reads
// them rather than shrinking the image again: the image they are of (their
// source), the copies, and how the source is held. Every holder of such
// copies (an object's preview copy, the copies its shrinking draws made,
// their masked forms) is one of these, so that keeping a copy, finding the
// copies for a draw, taking them from a compose's snapshot and dropping them
// mean the same in each.
#include "platform/Bitmap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ReducedCopies {
public:
    // How the source is held. Strongly: the copies keep their image alive,
    // so a copy is found again for that very image. Weakly: an image let go
    // of is not kept alive for its copies, which are then of nothing.
    enum class Held : uint8_t { Strongly, Weakly };
    // Which copies are kept. OneAtFactor: one copy, made by shrinking the
    // source by a whole factor; keeping another replaces it. EachSize: one a
    // size; a copy of another image replaces them all.
    enum class Sizes : uint8_t { OneAtFactor, EachSize };

    ReducedCopies(Held held, Sizes sizes) : held_(held), sizes_(sizes) {}

    Held HeldAs() const { return held_; }
    Sizes Kept() const { return sizes_; }

    // The image the copies are of: null when none are kept, or when a
    // weakly held one was let go of.
    BitmapPtr Source() const;
    // There are copies and they are of `image` (null is of nothing).
    bool Of(const BitmapPtr& image) const;
    // The copies a draw of `image` reads (as ShrunkLevels::kept); null when
    // none are of it.
    const std::vector<BitmapPtr>* For(const BitmapPtr& image) const {
        return Of(image) ? &copies_ : nullptr;
    }
    // The first copy (the only one of a OneAtFactor holder), whatever its
    // source; null when there is none.
    const BitmapPtr& Copy() const { return copies_.empty() ? kNone : copies_.front(); }
    // The first copy where it is of `image`, else null.
    const BitmapPtr& CopyOf(const BitmapPtr& image) const { return Of(image) ? copies_.front() : kNone; }
    const std::vector<BitmapPtr>& Copies() const { return copies_; }
    // The factor the OneAtFactor copy was shrunk by (0: none kept).
    int Factor() const { return factor_; }

    // Keeps `copy`, a reduced copy of `image` (at `factor`, for OneAtFactor):
    // copies of another image are dropped first.
    void Keep(const BitmapPtr& image, BitmapPtr copy, int factor = 1);
    // Takes what `from` (a compose's snapshot of the same holder) keeps of
    // its source and this lacks: EachSize takes each size it has none of;
    // OneAtFactor takes the copy when it has none of that source, whatever
    // the factor. True when anything was taken.
    bool Adopt(const ReducedCopies& from);
    // Keeps nothing.
    void Drop();
    // Lets go of the copies `unread` picks, the others staying, and moves
    // them into `let` (for a caller that frees them on another thread).
    void LetGoOf(const std::function<bool(const Bitmap&)>& unread, std::vector<BitmapPtr>& let);

private:
    inline static const BitmapPtr kNone;
    std::vector<BitmapPtr> copies_;
    BitmapPtr strong_;             // the source, held Strongly
    std::weak_ptr<Bitmap> weak_;   // the source, held Weakly
    int factor_ = 0;
    Held held_;
    Sizes sizes_;
};

// The whole-factor reduction a layer thumbnail was last shrunk from, for
// each of the latest images thumbnails were made of, held weakly on the
// image: a commit that changes a camera's picture only around a stroke
// carries the copy over to the new picture, made again around the change,
// so that its thumbnail does not read the whole new picture again. A copy
// kept for a picture whose pixels are still being made is made with them:
// it is read only by whoever has the picture, which makes them first.
// The copy kept of `image` and its factor (null and 0 when none is).
BitmapPtr ThumbnailSourceOf(const BitmapPtr& image, int& factor);
// Keeps `copy`, `image` reduced by `factor`, in place of any copy of it
// kept before; the oldest go past a few megabytes in all.
void KeepThumbnailSource(const BitmapPtr& image, BitmapPtr copy, int factor);
