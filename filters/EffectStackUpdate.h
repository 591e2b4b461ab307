#pragma once
// A filter stack's kept result brought up to date after its source changed
// in part, to the bytes the stack gives when run whole: a painting stroke
// on a camera's photo need not filter the whole photo again. Only a stack
// whose one active filter is a Gaussian Blur keeps what that needs.
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"
#include "platform/RectI.h"

#include <memory>
#include <string>
#include <vector>

// What a stack's result needs to be brought up to date (the blur's columns'
// state every few hundred rows).
struct EffectStackKept;
size_t EffectStackKeptBytes(const EffectStackKept& kept);
void SwapEffectStackKept(EffectStackKept& a, EffectStackKept& b);

// ApplyEffectStack, the same result, skipped names and offset, with what an
// update needs in kept (null for a stack that cannot be updated, or when
// memory is short for it).
BitmapPtr ApplyEffectStackKeeping(const BitmapPtr& source, const std::vector<EffectInstance>& stack,
                                  float& offsetX, float& offsetY, const FilterJob& job, std::string* skipped,
                                  std::shared_ptr<EffectStackKept>& kept);

// Brings result, the stack's output of `before` kept with `kept`, to its
// output of `after`, which differs from before only inside `changed`
// (source pixels): the bytes a whole run on after gives. kept follows
// after. resultChanged (when given) gets the rectangle of result that
// changed. False when it cannot (the sizes differ, memory is short):
// result and kept are then unusable.
bool UpdateEffectStack(const Bitmap& before, const Bitmap& after, const RectI& changed,
                       const std::vector<EffectInstance>& stack, Bitmap& result, EffectStackKept& kept,
                       RectI* resultChanged = nullptr);
