// Every registered filter uses each parameter held to the range its table
// declares: a value beyond either end (or NaN, for a float) draws exactly what
// that end draws.
#include "filters/EffectRegistry.h"
#include "tests/filters/FilterTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// A picture with a transparent margin and a colour ramp, so that shadows,
// glows, bevels and colour filters all have something to change.
BitmapPtr Picture() {
    BitmapPtr b = Bitmap::Create(28, 22);
    for (int y = 4; y < 18; ++y)
        for (int x = 5; x < 23; ++x)
            b->SetPixel(x, y, 0xFF000000u | uint32_t(x * 9) << 16 | uint32_t(y * 11) << 8 | uint32_t(200 - x * 5));
    return b;
}

struct Drawn {
    BitmapPtr out;
    float ox = 0, oy = 0;
};

Drawn Draw(const EffectTypeInfo& row, const EffectParams& params, const Bitmap& src) {
    Drawn d;
    d.out = row.apply(src, params, d.ox, d.oy, FilterJob());
    return d;
}

bool Same(const Drawn& a, const Drawn& b) {
    if (!a.out || !b.out) return !a.out && !b.out;
    return a.ox == b.ox && a.oy == b.oy && a.out->Width() == b.out->Width() && a.out->Height() == b.out->Height() &&
           SamePixels(*a.out, *b.out);
}

// Sets a float or int field (found through its row in record) to v.
void SetValue(const ParamDesc& d, void* record, double v) {
    if (d.kind == ParamKind::Float)
        d.In<float>(record) = float(v);
    else
        d.In<int32_t>(record) = int32_t(v);
}

// Each clamped field of the rows in record (nested records walked too),
// given as the field's row and the record it lives in.
template <class Fn>
void ForEachClamped(std::span<const ParamDesc> rows, void* record, const std::string& path, const Fn& fn) {
    for (const ParamDesc& d : rows) {
        const std::string name = path + d.name;
        if (d.kind == ParamKind::Record) ForEachClamped(d.Nested(), d.Address(record), name + ".", fn);
        const bool numeric = d.kind == ParamKind::Float || d.kind == ParamKind::Int;
        if (numeric && (std::isfinite(d.clamp.lo) || std::isfinite(d.clamp.hi))) fn(d, record, name);
    }
}

}  // namespace

TEST(EffectParamTable, FiltersUseEveryParameterClampedAsDeclared) {
    const BitmapPtr src = Picture();
    int checked = 0;
    for (const EffectTypeInfo& row : GetEffectRegistry()) {
        if (!row.apply || !row.record) continue;
        EffectParams params;
        row.init(params);
        void* record = row.record(params);
        const std::string path = std::string(row.name) + ": ";
        ForEachClamped(row.Params(), record, path, [&](const ParamDesc& d, void* r, const std::string& name) {
            SCOPED_TRACE(name);
            const bool isFloat = d.kind == ParamKind::Float;
            const double saved = isFloat ? double(d.In<float>(r)) : double(d.In<int32_t>(r));
            auto drawnAt = [&](double v) {
                SetValue(d, r, v);
                return Draw(row, params, *src);
            };
            // Past each finite end by as much again as the range (at least 1).
            const double span = double(d.clamp.hi) - double(d.clamp.lo);
            const double reach = std::isfinite(span) ? std::max(1.0, span) : 1e3;
            if (std::isfinite(d.clamp.lo)) {
                const Drawn atEnd = drawnAt(d.clamp.lo);
                EXPECT_TRUE(Same(drawnAt(double(d.clamp.lo) - reach), atEnd)) << "below " << d.clamp.lo;
                if (isFloat) {
                    EXPECT_TRUE(Same(drawnAt(std::numeric_limits<double>::quiet_NaN()), atEnd)) << "NaN";
                }
            }
            if (std::isfinite(d.clamp.hi)) {
                const Drawn atEnd = drawnAt(d.clamp.hi);
                EXPECT_TRUE(Same(drawnAt(double(d.clamp.hi) + reach), atEnd)) << "above " << d.clamp.hi;
            }
            SetValue(d, r, saved);
            ++checked;
        });
    }
    EXPECT_GE(checked, 30);  // the table is walked, not skipped
}
