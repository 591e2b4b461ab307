/*
 * Holds the fixed table of filter rows, each tying a type number to its add-menu category, name,
 * apply, init and scale functions and its record's parameter table, and finds rows by type. Making
 * and scaling an instance go through the found row's init and scale functions. Running a stack
 * walks its enabled instances in order, feeding each filter's output to the next, summing their
 * corner offsets and giving each filter an equal share of the job's progress. A cancel at any
 * point yields null, and filters that refuse their output or run out of memory are passed over and
 * named in the skipped list.
 */
#include "filters/EffectRegistry.h"

#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"

#include <algorithm>
#include <array>
#include <new>
#include <type_traits>
#include <variant>

namespace {

// Gives the row's record as untyped storage, so the parameter table's field accessors, which take
// void*, can reach it; per EffectRecordFn it is null when params holds another record.
template <class R>
void* RecordOf(EffectParams& params) {
    return params.Get<R>();
}

template <class R, class V, size_t I = 0>
constexpr int AlternativeOf() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, R>)
        return int(I);
    else
        return AlternativeOf<R, V, I + 1>();
}

// A row of record R with its parameter table.
template <class R, size_t N>
constexpr EffectTypeInfo Row(uint8_t type, uint8_t category, const char* name, EffectApplyFn apply,
                             EffectInitFn init, bool noLivePreview, EffectScaleFn scale,
                             const ParamDesc (&table)[N]) {
    // N comes from the array reference itself, so the row's parameter count always matches its
    // table.
    return {type, category, name, apply, init, noLivePreview, scale, RecordOf<R>, table, N,
            AlternativeOf<R, EffectParamsVariant>()};
}
// For records with no parameter table, such as Invert's empty record: the table is null with a
// count of 0, while the record accessor and alternative are still filled.
template <class R>
constexpr EffectTypeInfo Row(uint8_t type, uint8_t category, const char* name, EffectApplyFn apply,
                             EffectInitFn init, bool noLivePreview, EffectScaleFn scale) {
    return {type, category, name, apply, init, noLivePreview, scale, RecordOf<R>, nullptr, 0,
            AlternativeOf<R, EffectParamsVariant>()};
}

// Rows in add-menu order: type, category, name, apply, init, no live preview,
// scale and the record's parameter table.
const std::array<EffectTypeInfo, kEffectTypeCount> kRegistry = {{
    Row<BrightnessContrastParams>(kEffectBrightnessContrast, kCategoryAdjustColor, "Brightness/Contrast",
        ApplyBrightnessContrast, InitBrightnessContrastParams, false, nullptr, kBrightnessContrastParams),
    Row<HueSaturationParams>(kEffectHueSaturation, kCategoryAdjustColor, "Hue/Saturation",
        ApplyHueSaturation, InitHueSaturationParams, false, nullptr, kHueSaturationParams),
    Row<ColorFillParams>(kEffectColorFill, kCategoryAdjustColor, "Color Fill",
        ApplyColorFill, InitColorFillParams, false, nullptr, kColorFillParams),
    Row<LevelsParams>(kEffectLevels, kCategoryAdjustColor, "Levels",
        ApplyLevels, InitLevelsParams, false, nullptr, kLevelsParams),
    Row<EmptyEffectParams>(kEffectInvert, kCategoryAdjustColor, "Invert",
        ApplyInvert, InitInvertParams, false, nullptr),
    Row<BlurParams>(kEffectBlur, kCategoryBlur, "Blur",
        ApplyBlur, InitBlurParams, false, nullptr, kBlurParams),
    Row<GaussianBlurParams>(kEffectGaussianBlur, kCategoryBlur, "Gaussian Blur",
        ApplyGaussianBlur, InitGaussianBlurParams, false, nullptr, kGaussianBlurParams),
    Row<KaleidoscopeBlurParams>(kEffectKaleidoscopeBlur, kCategoryBlur, "Kaleidoscope Blur",
        ApplyKaleidoscopeBlur, InitKaleidoscopeBlurParams, false, ScaleKaleidoscopeBlurParams, kKaleidoscopeBlurParams),
    Row<MotionBlurParams>(kEffectMotionBlur, kCategoryBlur, "Motion Blur",
        ApplyMotionBlur, InitMotionBlurParams, true, ScaleMotionBlurParams, kMotionBlurParams),
    Row<DropShadowParams>(kEffectDropShadow, kCategoryShadowGlow, "Drop Shadow",
        ApplyDropShadow, InitDropShadowParams, false, nullptr, kDropShadowParams),
    Row<InnerShadowParams>(kEffectInnerShadow, kCategoryShadowGlow, "Inner Shadow",
        ApplyInnerShadow, InitInnerShadowParams, false, ScaleInnerShadowParams, kInnerShadowParams),
    Row<NewtonianShadowParams>(kEffectNewtonianShadow, kCategoryShadowGlow, "Newtonian Shadow",
        ApplyNewtonianShadow, InitNewtonianShadowParams, false, ScaleNewtonianShadowParams, kNewtonianShadowParams),
    Row<GlowParams>(kEffectGlow, kCategoryShadowGlow, "Glow",
        ApplyGlow, InitGlowParams, false, ScaleGlowParams, kGlowParams),
    Row<InnerGlowParams>(kEffectInnerGlow, kCategoryShadowGlow, "Inner Glow",
        ApplyInnerGlow, InitInnerGlowParams, false, ScaleInnerGlowParams, kInnerGlowParams),
    Row<InnerBevelParams>(kEffectInnerBevel, kCategoryBevelEmboss, "Inner Bevel",
        ApplyInnerBevel, InitInnerBevelParams, false, ScaleInnerBevelParams, kInnerBevelParams),
    Row<OuterBevelParams>(kEffectOuterBevel, kCategoryBevelEmboss, "Outer Bevel",
        ApplyOuterBevel, InitOuterBevelParams, false, ScaleOuterBevelParams, kOuterBevelParams),
    Row<GaussianBevelParams>(kEffectGaussianBevel, kCategoryBevelEmboss, "Gaussian Bevel",
        ApplyGaussianBevel, InitGaussianBevelParams, false, ScaleGaussianBevelParams, kGaussianBevelParams),
    Row<EmbossParams>(kEffectEmboss, kCategoryBevelEmboss, "Emboss",
        ApplyEmboss, InitEmbossParams, false, ScaleEmbossParams, kEmbossParams),
}};

// Has null apply, init and scale, so every caller that tests them passes this row over; record,
// table and alternative keep the struct's defaults (null, 0, -1).
const EffectTypeInfo kUnknownEffect = {0xFF, kCategoryOther, "Unknown", nullptr, nullptr, false, nullptr};

}  // namespace

std::span<const EffectTypeInfo> GetEffectRegistry() { return kRegistry; }

// The first match wins, so a second row with the same type would never be found; the result refers
// to static storage and stays valid.
const EffectTypeInfo& FindEffectTypeInfo(uint8_t type) {
    for (const EffectTypeInfo& row : kRegistry)
        if (row.type == type) return row;
    return kUnknownEffect;
}

// Without an init (an unknown type), the empty record is set, so a new instance's params always
// hold some record.
EffectInstance MakeEffectInstance(uint8_t type) {
    EffectInstance instance;
    instance.type = type;
    instance.enabled = true;
    const EffectTypeInfo& row = FindEffectTypeInfo(type);
    if (row.init)
        row.init(instance.params);
    else
        instance.params.Set(EmptyEffectParams{});
    return instance;
}

// Types without a scale rule, unknown ones included, are left unchanged.
void ScaleEffectParams(EffectInstance& instance, float factor) {
    const EffectTypeInfo& row = FindEffectTypeInfo(instance.type);
    if (row.scale) row.scale(instance.params, factor);
}

BitmapPtr ApplyEffectStack(const BitmapPtr& source, const std::vector<EffectInstance>& stack, float& offsetX,
                           float& offsetY, const FilterJob& job, std::string* skipped) {
    return ApplyEffectStack(source, stack, offsetX, offsetY, job, FindEffectTypeInfo, skipped);
}

namespace {

// Runs the stack on `current`, which it holds and lets go of once a filter
// has made its output from it. drew: some filter made output.
BitmapPtr RunEffectStack(BitmapPtr current, const std::vector<EffectInstance>& stack, float& offsetX, float& offsetY,
                         const FilterJob& job, EffectRowLookup lookup, std::string* skipped, bool& drew) {
    // Offsets are zeroed first so each early return (null source, cancel) leaves them at (0, 0).
    offsetX = offsetY = 0;
    drew = false;
    if (skipped) skipped->clear();
    if (!current) return nullptr;
    float sumX = 0, sumY = 0;
    const FilterCancelCheck cancel(job);
    // Each filter drawn fills an equal share of the stack's progress.
    int drawn = 0, toDraw = 0;
    // Each true test adds 1: two enabled blurs plus one disabled fill give toDraw = 2, the same
    // test the loop applies before drawing.
    for (const EffectInstance& instance : stack) toDraw += instance.enabled && lookup(instance.type).apply;
    // Filters without rows of their own to report fill their share at once.
    const FilterRowProgress filtersDrawn(job, toDraw);
    for (const EffectInstance& instance : stack) {
        // Checked before each instance, so a flag raised between filters stops the stack before
        // the next one runs.
        if (cancel()) return nullptr;
        if (!instance.enabled) continue;
        const EffectTypeInfo& row = lookup(instance.type);
        if (!row.apply) continue;
        float stepX = 0, stepY = 0;
        BitmapPtr out;
        bool failed = false;
        // Cleared before each filter so a refusal read after the call belongs to this filter
        // alone.
        ClearFilterOutputRefused();
        // Filter k of n gets progress from k/n to (k+1)/n; the second of three gets 1/3 to 2/3.
        // toDraw cannot be 0 here, since this instance passed the test that counted it.
        const FilterJob share = job.Narrow(double(drawn) / toDraw, double(drawn + 1) / toDraw);
        ++drawn;
        try {
            // current stays held through the call, since the filter reads from it.
            out = row.apply(*current, instance.params, stepX, stepY, share);
        } catch (const std::bad_alloc&) {
            // A huge object may not have room for a filter's working planes.
            out = nullptr;
            failed = true;
        }
        // Passed over either way, but one that could not be drawn (as opposed
        // to one with no effect) is said.
        // A cancelled filter leaves a part-made picture: none is given back.
        if (cancel()) return nullptr;
        // A null output that neither failed nor was refused means the filter had no effect, so it
        // is not named; names after the first are preceded by ", ".
        if (!out && (failed || FilterOutputRefused()) && skipped)
            *skipped += (skipped->empty() ? "" : ", ") + std::string(row.name ? row.name : "filter");
        // The share is filled even when no output came, so progress still reaches its end over the
        // whole stack.
        filtersDrawn.Done();
        if (!out) continue;
        // Each step is measured from the previous image's corner, so summing gives the corner
        // relative to the source: a growth of 5 to the left (-5) followed by one of 3 (-3) puts
        // the final corner at -8.
        sumX += stepX;
        sumY += stepY;
        drew = true;
        current = std::move(out);  // the previous image goes with its last holder
    }
    // With nothing drawn, current is still the input and the offsets stay (0, 0).
    if (!drew) return current;
    offsetX = sumX;
    offsetY = sumY;
    return current;
}

}  // namespace

// When no filter drew, the caller's own source pointer is returned; a null result (cancel or null
// source) passes through as is.
BitmapPtr ApplyEffectStack(const BitmapPtr& source, const std::vector<EffectInstance>& stack, float& offsetX,
                           float& offsetY, const FilterJob& job, EffectRowLookup lookup, std::string* skipped) {
    bool drew = false;
    BitmapPtr out = RunEffectStack(source, stack, offsetX, offsetY, job, lookup, skipped, drew);
    return out && !drew ? source : out;
}

// The moved-in source may be the only holder, so it is freed when the first output replaces
// current inside the loop.
BitmapPtr ApplyEffectStackTakingSource(BitmapPtr source, const std::vector<EffectInstance>& stack, float& offsetX,
                                       float& offsetY, const FilterJob& job, std::string* skipped,
                                       EffectRowLookup lookup) {
    bool drew = false;
    return RunEffectStack(std::move(source), stack, offsetX, offsetY, job, lookup, skipped, drew);
}

// Applies the same test used to count filters to draw, against the real registry only.
bool EffectStackHasActiveFilter(const std::vector<EffectInstance>& stack) {
    return std::any_of(stack.begin(), stack.end(), [](const EffectInstance& e) {
        return e.enabled && FindEffectTypeInfo(e.type).apply != nullptr;
    });
}
