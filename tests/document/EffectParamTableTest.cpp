// The payload of every registered filter as its parameter table gives it:
// the stored length of each type's defaults, and any record, defaults or
// changed in every field, read back as written.
#include "document/EffectPayload.h"
#include "filters/EffectRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::vector<uint8_t> Written(const EffectInstance& e) {
    ArchiveWriter ar;
    WriteEffectInstance(ar, e);
    return ar.TakeBytes();
}

EffectInstance ReadBack(const std::vector<uint8_t>& bytes) {
    ArchiveReader ar(bytes);
    EffectInstance e = ReadEffectInstance(ar);
    EXPECT_TRUE(ar.AtEnd());
    return e;
}

// Moves every field of the rows in record off its default, each by a
// different step, keeping each within what the reader keeps (a choice below
// its count, a curve the curve editor allows).
void ChangeEveryField(std::span<const ParamDesc> rows, void* record, int& step) {
    for (const ParamDesc& d : rows) {
        ++step;
        switch (d.kind) {
        case ParamKind::Float: d.In<float>(record) += 0.25f * float(step); break;
        case ParamKind::Colour: d.In<uint32_t>(record) ^= 0x00010203u * uint32_t(step); break;
        case ParamKind::Int: d.In<int32_t>(record) += step; break;
        case ParamKind::Choice: d.In<uint8_t>(record) = uint8_t(d.choices - 1); break;
        case ParamKind::Flag:
            if (d.field.storage == ParamStorage::Bool)
                d.In<bool>(record) = !d.In<bool>(record);
            else
                d.In<uint8_t>(record) = d.In<uint8_t>(record) ? 0 : 1;
            break;
        case ParamKind::Record: ChangeEveryField(d.Nested(), d.Address(record), step); break;
        case ParamKind::Curve: d.In<std::vector<CurvePoint>>(record) = {{0, 0.2f}, {0.4f, 0.7f}, {1, 0.9f}}; break;
        }
    }
}

}  // namespace

TEST(EffectParamTable, EveryFilterRoundTripsThroughThePayload) {
    // The stored payload length of each type's defaults, by type code.
    const uint32_t kDefaultLength[kEffectTypeCount] = {20, 20, 16, 16, 4, 4, 16, 37, 42,
                                                       37, 4, 8, 13, 8, 81, 0, 37, 8};
    for (const EffectTypeInfo& row : GetEffectRegistry()) {
        SCOPED_TRACE(row.name);
        const EffectInstance defaults = MakeEffectInstance(row.type);
        const auto bytes = Written(defaults);
        uint32_t length = 0;
        ASSERT_GE(bytes.size(), 6u);
        std::memcpy(&length, bytes.data() + 2, 4);
        EXPECT_EQ(length, kDefaultLength[row.type]);
        EXPECT_EQ(bytes.size(), 6u + length);
        if (length > 0) {
            EXPECT_EQ(ReadBack(bytes), defaults);
        }

        EffectInstance changed = defaults;
        int step = 0;
        ChangeEveryField(row.Params(), row.record(changed.params), step);
        EXPECT_EQ(size_t(step) > 0, length > 0);
        if (length == 0) continue;
        EXPECT_NE(changed, defaults);
        EXPECT_EQ(ReadBack(Written(changed)), changed);
    }
}
