#pragma once
// A filter stack's picture made a few rows at a time, for a file written as
// it is made: neither the picture nor a filter's whole working plane is
// held, only what the rows being made need. The rows are those the stack
// gives when run whole (ApplyEffectStack), byte for byte.
//
// Made so: a Gaussian Blur of an opaque image keeps its columns' pass (the
// only part of it whose result depends on every row) in three bytes a pixel
// and makes each row's pass as the row is asked for; a Drop Shadow keeps the
// prefix sums of the rows its disk reaches from one band of output rows, and
// the band of blurred shadow rows the rows being made read.
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

// A thread's own working memory for the rows it makes.
struct FilterRowScratch {
    std::vector<double> lanes;
    std::vector<uint8_t> bytes;
};

class FilterRows {
public:
    virtual ~FilterRows() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Gets rows [y0, y1) ready before they are asked for, from one thread
    // while no rows are being made, with every thread to help: a picture
    // made in order (a Drop Shadow's) makes the band those rows read there.
    // False when memory ran out.
    virtual bool Ahead(int y0, int y1, const FilterJob& job) {
        (void)y0, (void)y1, (void)job;
        return true;
    }
    // Rows [y0, y0 + n) (straight B, G, R, A, Width() pixels each, rows
    // `stride` bytes apart) into out. Several threads may make different
    // rows at once; rows not got ready are made on the spot (one thread at a
    // time where the picture is made in order). False when memory ran out.
    virtual bool Rows(int y0, int n, uint8_t* out, size_t stride, FilterRowScratch& scratch) = 0;
    // The alpha bytes of row y into out (Width() bytes).
    virtual void AlphaRow(int y, uint8_t* out, FilterRowScratch& scratch) = 0;
};

// A whole image handed out as rows.
class BitmapRows final : public FilterRows {
public:
    explicit BitmapRows(BitmapPtr image) : image_(std::move(image)) {}
    int Width() const override { return image_->Width(); }
    int Height() const override { return image_->Height(); }
    bool Rows(int y0, int n, uint8_t* out, size_t stride, FilterRowScratch& scratch) override;
    void AlphaRow(int y, uint8_t* out, FilterRowScratch& scratch) override;

private:
    BitmapPtr image_;
};

// Whether the active filters of the stack (enabled, of a type that applies)
// can be made in rows from an image of w x h: a Gaussian Blur of at least two
// pixels, a Drop Shadow, or the blur and then the shadow.
bool StackMadeInRows(const std::vector<EffectInstance>& stack, int w, int h);

// The stack's picture of source in rows, and its offset as ApplyEffectStack
// gives it. The source is taken: its pixels become the blur's working memory
// where nothing else holds them. Null when the stack is not made in rows or
// memory ran out.
std::unique_ptr<FilterRows> StartStackInRows(BitmapPtr source, const std::vector<EffectInstance>& stack,
                                             float& offsetX, float& offsetY, const FilterJob& job);
