#include "scene/CanvasObject.h"

#include "scene/ObjectRender.h"

#include <atomic>
#include <cstring>

namespace {

// The reduced copies are of the last image in the chain, which goes with
// any stage of it.
void DropEffectSlot(ObjectRenderCaches& c) {
    c.levels.Drop();
    c.effect.reset();
    c.effectSource.reset();
    c.effectValid = false;
}

}  // namespace

uint64_t NewObjectRevision() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

bool Quad::BitEquals(const Quad& o) const { return std::memcmp(this, &o, sizeof(Quad)) == 0; }

bool Quad::IsIdentity() const { return BitEquals(Quad{}); }

bool LightConeParams::operator==(const LightConeParams& o) const {
    return height == o.height && coneAngle == o.coneAngle && amount == o.amount && ambient == o.ambient &&
           falloff == o.falloff && lightX == o.lightX && lightY == o.lightY && targetX == o.targetX &&
           targetY == o.targetY && tint == o.tint;
}

bool CanvasObject::HasUsableMask() const {
    return maskEnabled && maskWidth > 0 && maskHeight > 0 &&
           uint64_t(maskPixels.size()) == uint64_t(maskWidth) * uint64_t(maskHeight);
}

bool CanvasObject::HasCostlyRender() const {
    return kind == kObjectLightCone || !effects.empty() || !warp.IsIdentity();
}

void CanvasObject::InvalidateEffectCache() {
    ObjectRenderCaches& c = caches;
    c.base.reset();
    c.baseValid = false;
    c.light.reset();
    c.lightValid = false;
    c.warp.reset();
    c.warpSource.reset();
    c.warpValid = false;
    ReleaseMaskCaches();
}

// The filter result is made from the masked image, so it goes with it.
void CanvasObject::ReleaseMaskCaches() {
    ObjectRenderCaches& c = caches;
    c.masked.reset();
    c.maskedSource.reset();
    c.maskedValid = false;
    c.maskedPreview.Drop();
    c.maskedLevels.Drop();
    DropEffectSlot(c);
}

void CanvasObject::BumpGeneration() {
    // A filter edit, recorded or not, is an edit of the object.
    Touch();
    ++generation;
    DropEffectSlot(caches);
}

void CanvasObject::InvalidateCaches(bool keepThumbs) {
    for (ImagePart& p : parts) p.InvalidateCache();
    InvalidateEffectCache();
    // During a resize drag the list makes no thumbnails and shows the ones
    // the object had until the drag has ended.
    if (!keepThumbs) {
        caches.thumb.reset();
        caches.thumbDimmed.reset();
    }
    caches.thumbsValid = false;
    caches.maskThumbValid = false;
}

void CanvasObject::LetGoOfImages() {
    for (ImagePart& p : parts) p.InvalidateDecoded();
    InvalidateEffectCache();
}

void CanvasObject::ClearMask() {
    if (!maskEnabled && maskPixels.empty()) return;
    maskPixels.clear();
    maskWidth = maskHeight = 0;
    maskEnabled = false;
    ReleaseMaskCaches();
    caches.maskThumb.reset();
    caches.thumbsValid = false;
    caches.maskThumbValid = false;
}
