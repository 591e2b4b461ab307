#include "filters/EffectStackUpdate.h"

#include "filters/EffectRegistry.h"
#include "filters/GaussianBlur.h"

#include <new>
#include <utility>

struct EffectStackKept {
    std::shared_ptr<GaussianBlurKept> blur;
    EffectParams params;
};

namespace {

// The stack's one active filter when it is a Gaussian Blur; null otherwise.
const EffectInstance* LoneGaussianBlur(const std::vector<EffectInstance>& stack) {
    const EffectInstance* lone = nullptr;
    for (const EffectInstance& e : stack) {
        if (!e.enabled || !FindEffectTypeInfo(e.type).apply) continue;
        if (lone || e.type != kEffectGaussianBlur || !e.params.Get<GaussianBlurParams>()) return nullptr;
        lone = &e;
    }
    return lone;
}

}  // namespace

size_t EffectStackKeptBytes(const EffectStackKept& kept) { return kept.blur ? kept.blur->marks.Bytes() : 0; }

void SwapEffectStackKept(EffectStackKept& a, EffectStackKept& b) { std::swap(a, b); }

BitmapPtr ApplyEffectStackKeeping(const BitmapPtr& source, const std::vector<EffectInstance>& stack,
                                  float& offsetX, float& offsetY, const FilterJob& job, std::string* skipped,
                                  std::shared_ptr<EffectStackKept>& kept) {
    kept.reset();
    const EffectInstance* blur = source ? LoneGaussianBlur(stack) : nullptr;
    if (blur) {
        std::shared_ptr<GaussianBlurKept> state;
        BitmapPtr out;
        try {
            out = ApplyGaussianBlurKeeping(*source, blur->params, offsetX, offsetY, job, state);
        } catch (const std::bad_alloc&) {
            out = nullptr;
        }
        const FilterCancelCheck cancel(job);
        if (cancel()) return nullptr;
        if (out) {
            if (state) {
                try {
                    kept = std::make_shared<EffectStackKept>(EffectStackKept{std::move(state), blur->params});
                } catch (const std::bad_alloc&) {
                }
            }
            if (skipped) skipped->clear();
            return out;
        }
        // Without its output the blur is run as the stack runs it, which
        // says what it could not draw.
    }
    return ApplyEffectStack(source, stack, offsetX, offsetY, job, skipped);
}

bool UpdateEffectStack(const Bitmap& before, const Bitmap& after, const RectI& changed,
                       const std::vector<EffectInstance>& stack, Bitmap& result, EffectStackKept& kept,
                       RectI* resultChanged) {
    const EffectInstance* blur = LoneGaussianBlur(stack);
    if (!blur || !kept.blur || !(blur->params == kept.params)) return false;
    try {
        return UpdateGaussianBlur(before, after, changed, result, *kept.blur, resultChanged);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
