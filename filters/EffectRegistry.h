#pragma once
// The fixed registry of filter types (one row per type, in add-menu order)
// and the application of a filter stack to an object's bitmap.
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Groups of the add menu. 3, 4 and 6 hold no type; 4 is also the category of
// the fallback row.
enum EffectCategory : uint8_t {
    kCategoryAdjustColor = 0,
    kCategoryBevelEmboss = 1,
    kCategoryBlur = 2,
    kCategoryNoise = 3,
    kCategoryOther = 4,
    kCategoryShadowGlow = 5,
    kCategorySharpen = 6,
};

// Runs one filter on a straight-alpha bitmap. Returns a new bitmap, or null
// when the filter has no effect; offset is where the output's top-left corner
// lies relative to the input's, in input pixels (negative when it grows).
// The filter polls the job's cancel flag and fills the job's share of its progress.
using EffectApplyFn = BitmapPtr (*)(const Bitmap& source, const EffectParams& params, float& offsetX,
                                    float& offsetY, const FilterJob& job);
// Writes the type's default record.
using EffectInitFn = void (*)(EffectParams& params);
// Multiplies the record's size fields by factor.
using EffectScaleFn = void (*)(EffectParams& params, float factor);

// The type's record in params, or null when params holds another record.
using EffectRecordFn = void* (*)(EffectParams& params);

struct EffectTypeInfo {
    uint8_t type;
    uint8_t category;
    const char* name;  // UTF-8 display name
    EffectApplyFn apply;
    EffectInitFn init;
    bool noLivePreview;
    EffectScaleFn scale;
    // The record's declared parameters (the filter header's table), which
    // the payload reader and writer and the generic parameter view walk.
    EffectRecordFn record = nullptr;
    const ParamDesc* params = nullptr;
    size_t paramCount = 0;
    int alternative = -1;  // the record's alternative in EffectParams

    std::span<const ParamDesc> Params() const { return {params, paramCount}; }
};

// Views with controls beyond their table's are made by the user-interface
// library's own factories by type (filters/ui/EffectParamsViews.h).

// The 18 rows in add-menu order.
std::span<const EffectTypeInfo> GetEffectRegistry();
// The first row of that type, or the constant "Unknown" row (category 4, no
// functions) when there is none.
const EffectTypeInfo& FindEffectTypeInfo(uint8_t type);
// A new instance: enabled, with the row's default record (the empty record
// when the type has no row).
EffectInstance MakeEffectInstance(uint8_t type);

// Multiplies the size fields of the instance's parameters by factor, for the
// types that have a scale rule; others are left alone.
void ScaleEffectParams(EffectInstance& instance, float factor);

// Runs the enabled instances in order on source (never changed). Returns the
// last filter's output and the summed offset of its top-left corner from the
// source's, or the source itself with (0, 0) when no filter produced output.
// A filter whose output could not be made (larger than the bitmap caps, or
// memory ran out) is passed over; skipped (when given) then receives the
// display names of those filters, comma-separated, and is empty otherwise.
// When the job's flag is raised (before or while a filter runs) the result is
// null: a part-made picture is never given back. Each filter drawn fills an
// equal part of the job's share of progress.
BitmapPtr ApplyEffectStack(const BitmapPtr& source, const std::vector<EffectInstance>& stack, float& offsetX,
                           float& offsetY, const FilterJob& job, std::string* skipped = nullptr);
// The same with another row lookup in place of FindEffectTypeInfo (tests run
// stacks of stand-in filters through it).
using EffectRowLookup = const EffectTypeInfo& (*)(uint8_t type);
BitmapPtr ApplyEffectStack(const BitmapPtr& source, const std::vector<EffectInstance>& stack, float& offsetX,
                           float& offsetY, const FilterJob& job, EffectRowLookup lookup,
                           std::string* skipped = nullptr);

// The same, given the source to hold rather than lent it: the stack lets go
// of it as soon as the first filter has made its output from it, so a source
// nothing else holds is freed before the next filter runs (a file rendered
// once from a large picture need not keep the picture and every filter's
// output at once).
BitmapPtr ApplyEffectStackTakingSource(BitmapPtr source, const std::vector<EffectInstance>& stack, float& offsetX,
                                       float& offsetY, const FilterJob& job, std::string* skipped = nullptr,
                                       EffectRowLookup lookup = FindEffectTypeInfo);

// True when some instance is enabled and its type can be applied.
bool EffectStackHasActiveFilter(const std::vector<EffectInstance>& stack);
