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
#include <vector>

// What a stack's result needs to be brought up to date (the blur's columns'
// state every few hundred rows).
struct EffectStackKept;
// Whether the stack's output can be brought up to date (its one active
// filter is a Gaussian Blur).
bool EffectStackUpdates(const std::vector<EffectInstance>& stack);

// What UpdateEffectStack needs to bring the stack's output of source up to
// date, made from source alone (the result itself is not needed): the
// columns' pass of a lone Gaussian Blur with its state kept every few
// hundred rows, about half a byte a pixel. Null for a stack that cannot be
// brought up to date, when memory is short or the job was cancelled. Made
// only for a picture about to be painted, and let go of with the paint
// session: a blur in a document keeps nothing more than its output.
std::shared_ptr<EffectStackKept> MarkEffectStack(const Bitmap& source, const std::vector<EffectInstance>& stack,
                                                 const FilterJob& job);

// The source pixels UpdateEffectStack reads of `before` for a change of
// `changed` in a w x h source.
RectI EffectStackReadsBefore(const RectI& changed, int w, int h);
// Brings result, the stack's output of `before` kept with `kept`, to its
// output of `after`, which differs from before only inside `changed`
// (source pixels): the bytes a whole run on after gives. `before` is the
// whole source before the change, or only its pixels in
// EffectStackReadsBefore. kept follows after. resultChanged (when given)
// gets rectangles of result that together hold every pixel that changed,
// as UpdateGaussianBlur's. False when it cannot (the sizes differ, memory
// is short): result and kept are then unusable.
bool UpdateEffectStack(const Bitmap& before, const Bitmap& after, const RectI& changed,
                       const std::vector<EffectInstance>& stack, Bitmap& result, EffectStackKept& kept,
                       std::vector<RectI>* resultChanged = nullptr);
