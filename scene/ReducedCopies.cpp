#include "scene/ReducedCopies.h"

#include <algorithm>

BitmapPtr ReducedCopies::Source() const { return held_ == Held::Strongly ? strong_ : weak_.lock(); }

bool ReducedCopies::Of(const BitmapPtr& image) const {
    if (copies_.empty() || !image) return false;
    // A strongly held source is compared as it is, without taking a hold.
    return held_ == Held::Strongly ? strong_ == image : weak_.lock() == image;
}

void ReducedCopies::Keep(const BitmapPtr& image, BitmapPtr copy, int factor) {
    const bool one = sizes_ == Sizes::OneAtFactor;
    if (one || Source() != image) {
        copies_.clear();
        if (held_ == Held::Strongly) strong_ = image;
        else weak_ = image;
    }
    if (one) factor_ = factor;
    copies_.push_back(std::move(copy));
}

bool ReducedCopies::Adopt(const ReducedCopies& from) {
    const BitmapPtr of = from.Source();
    if (!of || from.copies_.empty()) return false;
    if (sizes_ == Sizes::OneAtFactor) {
        if (Source() == of) return false;
        Keep(of, from.copies_.front(), from.factor_);
        return true;
    }
    bool took = false;
    for (const BitmapPtr& copy : from.copies_) {
        const bool have = Source() == of && std::any_of(copies_.begin(), copies_.end(), [&](const BitmapPtr& k) {
                              return k->Width() == copy->Width() && k->Height() == copy->Height();
                          });
        if (!have) Keep(of, copy), took = true;
    }
    return took;
}

void ReducedCopies::Drop() {
    copies_.clear();
    strong_.reset();
    weak_.reset();
    factor_ = 0;
}

void ReducedCopies::LetGoOf(const std::function<bool(const Bitmap&)>& unread, std::vector<BitmapPtr>& let) {
    std::vector<BitmapPtr> kept;
    for (BitmapPtr& copy : copies_) {
        if (copy && unread(*copy)) let.push_back(std::move(copy));
        else kept.push_back(std::move(copy));
    }
    copies_ = std::move(kept);
    if (copies_.empty()) Drop();
}
