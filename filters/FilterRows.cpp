/*
 * Recognises stacks whose active filters are a Gaussian Blur, a Drop Shadow, or the blur followed
 * by the shadow, and chains their row makers. The blur's rows, or a bitmap blurred whole and
 * wrapped in BitmapRows, feed the shadow's rows. The offsets of the two steps add up to the
 * stack's offset.
 */
#include "filters/FilterRows.h"

#include "filters/DropShadow.h"
#include "filters/EffectRegistry.h"
#include "filters/GaussianBlur.h"

#include <cstring>

bool BitmapRows::Rows(int y0, int n, uint8_t* out, size_t stride, FilterRowScratch&) {
    // Each row copies Width() x 4 bytes; stride only spaces the output rows apart. This never
    // fails.
    for (int i = 0; i < n; ++i) std::memcpy(out + size_t(i) * stride, image_->Row(y0 + i), size_t(Width()) * 4);
    return true;
}

void BitmapRows::AlphaRow(int y, uint8_t* out, FilterRowScratch&) {
    const uint8_t* row = image_->Row(y);
    for (int x = 0, w = Width(); x < w; ++x) out[x] = row[size_t(x) * 4 + 3];
}

namespace {

// The stack's active filters, when they are one of the forms made in rows.
struct RowsForm {
    const EffectInstance* blur = nullptr;
    const EffectInstance* shadow = nullptr;
};

bool FormOf(const std::vector<EffectInstance>& stack, RowsForm& form) {
    std::vector<const EffectInstance*> active;
    for (const EffectInstance& e : stack)
        if (e.enabled && FindEffectTypeInfo(e.type).apply) active.push_back(&e);
    // Disabled filters and types without an apply function are ignored. Order matters: [shadow,
    // blur] matches the shadow at index 0, leaves i = 1 against a size of 2, and is refused, as
    // are two blurs.
    if (active.empty() || active.size() > 2) return false;
    size_t i = 0;
    if (active[i]->type == kEffectGaussianBlur) form.blur = active[i++];
    if (i < active.size() && active[i]->type == kEffectDropShadow) form.shadow = active[i++];
    return i == active.size();
}

}  // namespace

bool StackMadeInRows(const std::vector<EffectInstance>& stack, int w, int h) {
    RowsForm form;
    if (w < 1 || h < 1 || !FormOf(stack, form)) return false;
    if (form.blur) {
        const int r = GaussianBlurPixels(form.blur->params, w, h);
        // The blur widens the picture by r on each side, so the padded size must be allowed, and
        // the shadow is checked at that blurred size.
        if (r < 2 || !BitmapSizeAllowed(int64_t(w) + 2 * int64_t(r), int64_t(h) + 2 * int64_t(r))) return false;
        w += 2 * r;
        h += 2 * r;
    }
    return !form.shadow || DropShadowMadeInRows(form.shadow->params, w, h);
}

std::unique_ptr<FilterRows> StartStackInRows(BitmapPtr source, const std::vector<EffectInstance>& stack,
                                             float& offsetX, float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    if (!source || !StackMadeInRows(stack, source->Width(), source->Height())) return nullptr;
    RowsForm form;
    // FormOf runs again because only the yes/no answer was kept above; it cannot fail here.
    FormOf(stack, form);
    std::unique_ptr<FilterRows> rows;
    float x = 0, y = 0;
    if (form.blur) {
        float bx = 0, by = 0;
        rows = StartGaussianBlurRows(source, form.blur->params, bx, by, job);
        if (!rows) {
            if (!source) return nullptr;
            // A translucent image: blurred whole, then handed out as rows.
            BitmapPtr blurred = ApplyGaussianBlur(*source, form.blur->params, bx, by, job);
            // This function's hold on the source is let go before the blurred bitmap is wrapped,
            // so at that point only the blurred image is kept.
            source.reset();
            if (!blurred) return nullptr;
            rows = std::make_unique<BitmapRows>(std::move(blurred));
        }
        x += bx;
        y += by;
    } else {
        rows = std::make_unique<BitmapRows>(std::move(source));
    }
    if (form.shadow) {
        float sx = 0, sy = 0;
        // The shadow takes the blur's or the bitmap's rows. Its failure drops the whole chain and
        // gives null.
        rows = StartDropShadowRows(std::move(rows), form.shadow->params, sx, sy);
        if (!rows) return nullptr;
        x += sx;
        y += sy;
    }
    offsetX = x;
    offsetY = y;
    return rows;
}
