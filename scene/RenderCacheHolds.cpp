#include "scene/RenderCacheHolds.h"

#include "platform/Bitmap.h"
#include "scene/ObjectGeometry.h"
#include "scene/ObjectRender.h"

#include <algorithm>

// With keepNothing the held caches stay default-constructed and each part gets an empty entry, so
// Restore leaves the object without images.
HeldCaches::HeldCaches(CanvasObject* o, bool keepNothing) : object(o) {
    if (!keepNothing) caches = o->caches;
    parts.reserve(o->parts.size());
    for (const ImagePart& p : o->parts) {
        if (keepNothing) parts.push_back({});
        else parts.push_back({p.decoded, p.argb, p.decodeTried, p.argbValid, p.decodeError});
    }
}

void HeldCaches::Restore() const {
    // The thumbnails are no composition's business: whatever they are now stays.
    ObjectRenderCaches& c = object->caches;
    // The thumbnail fields are moved out before the assignment below overwrites them, then put
    // back.
    BitmapPtr thumb = std::move(c.thumb), thumbDimmed = std::move(c.thumbDimmed), maskThumb = std::move(c.maskThumb);
    const bool thumbsValid = c.thumbsValid, maskThumbValid = c.maskThumbValid;
    c = caches;
    c.thumb = std::move(thumb);
    c.thumbDimmed = std::move(thumbDimmed);
    c.maskThumb = std::move(maskThumb);
    c.thumbsValid = thumbsValid;
    c.maskThumbValid = maskThumbValid;
    // Parts are put back only when the object still has as many as were held; otherwise they stay
    // as they are.
    if (object->parts.size() != parts.size()) return;
    for (size_t i = 0; i < parts.size(); ++i) {
        ImagePart& p = object->parts[i];
        p.decoded = parts[i].decoded;
        p.argb = parts[i].argb;
        p.decodeTried = parts[i].decodeTried;
        p.decodeError = parts[i].decodeError;
        p.argbValid = parts[i].argbValid;
    }
}

void CacheHolds::Keep(CanvasObject* a, CanvasObject* b) {
    // Walks backwards so that erasing entry i leaves the entries still to visit at their indices.
    for (size_t i = held_.size(); i-- > 0;) {
        if (held_[i].object == a || held_[i].object == b) continue;
        held_[i].Restore();
        held_.erase(held_.begin() + std::ptrdiff_t(i));
    }
    for (CanvasObject* o : {a, b}) {
        if (!o) continue;
        // An object already held keeps its first snapshot, so a base shared by consecutive clipped
        // objects is restored to its state before the first of them.
        if (std::none_of(held_.begin(), held_.end(), [o](const HeldCaches& h) { return h.object == o; }))
            held_.emplace_back(o, letGo_);
    }
}

void CacheHolds::ReleaseAll() {
    for (const HeldCaches& h : held_) h.Restore();
    held_.clear();
}

std::string ObjectRenderFailure(const CanvasObject& o) { return ObjectRenderFailureText(o); }
