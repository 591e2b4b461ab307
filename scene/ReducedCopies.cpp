#include "scene/ReducedCopies.h"

#include <algorithm>
#include <mutex>
#include <new>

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

namespace {

struct ThumbnailSource {
    std::weak_ptr<Bitmap> image;
    BitmapPtr copy;
    int factor = 0;
};

// Newest last. Thumbnails are made on workers and on the interface thread;
// made once and never destroyed, so that a worker still making one as the
// process ends finds them.
std::mutex& ThumbnailSourcesLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::vector<ThumbnailSource>& ThumbnailSources() {
    static std::vector<ThumbnailSource>* sources = new std::vector<ThumbnailSource>();
    return *sources;
}
// A thumbnail's copy is at most twice the square's side a side: a few
// hundred kilobytes, tens of them a screenful of layers.
constexpr size_t kThumbnailSourceBytes = size_t(16) << 20;

// Lets go of the copies of images gone and of `image`'s (null: none).
void ForgetThumbnailSources(const BitmapPtr& image) {
    std::vector<ThumbnailSource>& kept = ThumbnailSources();
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const ThumbnailSource& s) {
                                  const BitmapPtr held = s.image.lock();
                                  return !held || held == image;
                              }),
               kept.end());
}

}  // namespace

BitmapPtr ThumbnailSourceOf(const BitmapPtr& image, int& factor) {
    factor = 0;
    if (!image) return nullptr;
    const std::lock_guard<std::mutex> hold(ThumbnailSourcesLock());
    for (const ThumbnailSource& s : ThumbnailSources())
        if (s.image.lock() == image) {
            factor = s.factor;
            return s.copy;
        }
    return nullptr;
}

void KeepThumbnailSource(const BitmapPtr& image, BitmapPtr copy, int factor) {
    if (!image || !copy || factor < 1) return;
    const std::lock_guard<std::mutex> hold(ThumbnailSourcesLock());
    ForgetThumbnailSources(image);
    std::vector<ThumbnailSource>& kept = ThumbnailSources();
    try {
        kept.push_back({image, std::move(copy), factor});
    } catch (const std::bad_alloc&) {
        return;
    }
    size_t bytes = 0;
    for (const ThumbnailSource& s : kept) bytes += size_t(s.copy->Height()) * size_t(s.copy->Stride());
    size_t drop = 0;
    while (bytes > kThumbnailSourceBytes && drop + 1 < kept.size()) {
        const ThumbnailSource& s = kept[drop++];
        bytes -= size_t(s.copy->Height()) * size_t(s.copy->Stride());
    }
    kept.erase(kept.begin(), kept.begin() + ptrdiff_t(drop));
}
