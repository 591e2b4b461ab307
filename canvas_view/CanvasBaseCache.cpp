/*
 * Keeps two drawn canvas bases, each with the key it was drawn from and a use stamp taken from a
 * shared counter. Lookups renew the stamp, and the lower stamp marks the slot to reuse. A new base
 * is drawn through Claim and then Keep, while Adopt swaps in one drawn elsewhere.
 */
#include "canvas_view/CanvasBaseCache.h"

const CompositeSurface* CanvasBaseCache::Find(const CanvasBaseKey& key) {
    Base* kept = nullptr;
    for (Base& b : bases_)
        if (b.key == key && b.surface.pixels) kept = &b;
    if (!kept) return nullptr;
    kept->used = ++uses_;
    return &kept->surface;
}

const CompositeSurface* CanvasBaseCache::FindLook(const CanvasBaseKey& key) {
    Base* kept = nullptr;
    for (Base& b : bases_)
        if (b.surface.pixels && b.key != CanvasBaseKey{} && b.key.lookVersion == key.lookVersion &&
            b.key.SameView(key))
            kept = &b;
    if (!kept) return nullptr;
    kept->used = ++uses_;
    return &kept->surface;
}

CompositeSurface* CanvasBaseCache::Claim(int width, int height) {
    // On equal stamps the first slot is reused.
    claimed_ = bases_[0].used <= bases_[1].used ? &bases_[0] : &bases_[1];
    // Blanking the key means a draw that fails or is never kept cannot be found.
    claimed_->key = {};
    CompositeSurface& s = claimed_->surface;
    // Pixels already of this size are reused without being created again.
    const bool sized = s.pixels && s.width == width && s.height == height;
    if (sized || s.Create(width, height)) return &s;
    claimed_ = nullptr;
    return nullptr;
}

void CanvasBaseCache::Keep(const CanvasBaseKey& key) {
    // Keep does nothing unless Claim gave a slot that has not yet been kept.
    if (!claimed_) return;
    claimed_->key = key;
    claimed_->used = ++uses_;
    claimed_ = nullptr;
}

const CompositeSurface* CanvasBaseCache::Latest(CanvasBaseKey* key) const {
    const Base* latest = nullptr;
    for (const Base& b : bases_)
        if (b.surface.pixels && b.key != CanvasBaseKey{} && (!latest || b.used > latest->used)) latest = &b;
    if (!latest) return nullptr;
    if (key) *key = latest->key;
    return &latest->surface;
}

void CanvasBaseCache::Adopt(CompositeSurface& surface, const CanvasBaseKey& key) {
    Base* slot = bases_[0].used <= bases_[1].used ? &bases_[0] : &bases_[1];
    for (Base& b : bases_)
        if (b.surface.pixels && b.key != CanvasBaseKey{} && b.key.SameView(key)) slot = &b;
    // Dropping the claim stops a later Keep from relabelling the adopted pixels.
    if (claimed_ == slot) claimed_ = nullptr;
    slot->surface.Swap(surface);
    slot->key = key;
    slot->used = ++uses_;
}
