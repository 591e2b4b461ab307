#pragma once
// A Gaussian Blur's output brought up to date after its source changed in
// part, to the bytes of a whole run (ApplyGaussianBlur), from the state of
// its columns' pass kept every few hundred rows.
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/GaussianBlurRecursive.h"
#include "platform/Bitmap.h"
#include "platform/RectI.h"

#include <memory>

// What a Gaussian Blur's result needs to be brought up to date after its
// source changed in part: the radius, the source's size and the columns'
// filter state every few hundred rows (about half a byte a pixel).
struct GaussianBlurKept {
    int r = 0, w = 0, h = 0;
    // Every pixel of the source is opaque: its alpha lanes all carry the
    // same column, whose marks are among the others' but need not be made
    // again after an opaque change.
    bool opaque = false;
    RecursiveColumnMarks marks;
};
// What UpdateGaussianBlur needs to bring ApplyGaussianBlur's output of
// source up to date: the columns' pass run over the bordered source a
// chunk of columns at a time (the colour lanes alone where the chunk is
// opaque), as far as its last marks, its state kept at the marks and its
// bytes let go of. Null where the blur is not the recursive one (below two
// pixels), when memory is short or the job was cancelled. markEvery: rows
// between the marks (0: the usual few hundred; tests mark small images
// more often).
std::shared_ptr<GaussianBlurKept> MarkGaussianBlur(const Bitmap& source, const EffectParams& params,
                                                   const FilterJob& job, int markEvery = 0);
// The source pixels UpdateGaussianBlur reads of `before`: those in
// `changed`, and a pixel more each side along the rows, within the w x h
// source (empty for a change outside it).
RectI GaussianBlurReadsBefore(const RectI& changed, int w, int h);
// Brings result, ApplyGaussianBlur's output of `before` kept with `kept`, to
// that of `after`, which differs from before only inside `changed` (source
// pixels): the same bytes as a whole run on after. `before` is the whole
// source before the change, or only its pixels in GaussianBlurReadsBefore
// (a picture whose pixels are handed on to `after` keeps no more). Only
// the columns that were changed are filtered whole (after whole, before
// alongside it where the two differ, to find the rows whose columns' pass
// changed); the other columns are filtered only over those rows, from the
// marks around them, and only those rows are filtered along. Where the source was opaque and stays so, only the colour lanes
// are filtered: the alpha lanes all carry one column, made once. kept
// follows after. resultChanged (when given) gets rectangles of result
// that together hold every pixel that changed: each changed row's span
// from its first changed pixel to its last, rows in order, a run of rows
// with one span as one rectangle (a stroke's change spreads around it, and
// its bounds can be ten times its area). False when the sizes do not match
// or memory is short: result and kept are then unusable and the blur is to
// be run whole.
bool UpdateGaussianBlur(const Bitmap& before, const Bitmap& after, const RectI& changed, Bitmap& result,
                        GaussianBlurKept& kept, std::vector<RectI>* resultChanged = nullptr);
