/*
 * Brings a stack's kept output up to date only when its lone active filter is a Gaussian Blur,
 * handing the work to the Gaussian Blur update code. MarkEffectStack keeps the blur's marks with a
 * copy of its parameters, and UpdateEffectStack refuses unless the stack's blur still has exactly
 * those parameters. A memory shortage comes back as null or false rather than thrown.
 */
#include "filters/EffectStackUpdate.h"

#include "filters/EffectRegistry.h"
#include "filters/GaussianBlurUpdate.h"

#include <new>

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
        // A second active filter, an active filter of another type, or a Gaussian Blur whose
        // params hold another record makes the stack not updatable; disabled instances and types
        // without apply are ignored.
        if (lone || e.type != kEffectGaussianBlur || !e.params.Get<GaussianBlurParams>()) return nullptr;
        lone = &e;
    }
    return lone;
}

}  // namespace

bool EffectStackUpdates(const std::vector<EffectInstance>& stack) { return LoneGaussianBlur(stack) != nullptr; }

std::shared_ptr<EffectStackKept> MarkEffectStack(const Bitmap& source, const std::vector<EffectInstance>& stack,
                                                 const FilterJob& job) {
    const EffectInstance* blur = LoneGaussianBlur(stack);
    if (!blur) return nullptr;
    try {
        std::shared_ptr<GaussianBlurKept> marks = MarkGaussianBlur(source, blur->params, job);
        if (!marks) return nullptr;
        return std::make_shared<EffectStackKept>(EffectStackKept{std::move(marks), blur->params});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

RectI EffectStackReadsBefore(const RectI& changed, int w, int h) { return GaussianBlurReadsBefore(changed, w, h); }

bool UpdateEffectStack(const Bitmap& before, const Bitmap& after, const RectI& changed,
                       const std::vector<EffectInstance>& stack, Bitmap& result, EffectStackKept& kept,
                       std::vector<RectI>* resultChanged) {
    const EffectInstance* blur = LoneGaussianBlur(stack);
    if (!blur || !kept.blur || !(blur->params == kept.params)) return false;
    try {
        return UpdateGaussianBlur(before, after, changed, result, *kept.blur, resultChanged);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
