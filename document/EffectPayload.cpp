#include "document/EffectPayload.h"

#include "filters/EffectRegistry.h"

#include <algorithm>
#include <limits>
#include <cmath>

namespace {

// The byte size of the rows' fields in the record (a curve's points counted).
uint32_t FieldsLength(std::span<const ParamDesc> rows, const void* record) {
    uint32_t length = 0;
    for (const ParamDesc& d : rows) {
        switch (d.kind) {
        case ParamKind::Float:
        case ParamKind::Colour:
        case ParamKind::Int: length += 4; break;
        case ParamKind::Choice:
        case ParamKind::Flag: length += 1; break;
        case ParamKind::Record: length += FieldsLength(d.Nested(), d.Address(record)); break;
        case ParamKind::Curve: length += 4 + 8 * uint32_t(d.In<std::vector<CurvePoint>>(record).size()); break;
        }
    }
    return length;
}

void WriteFields(ArchiveWriter& ar, std::span<const ParamDesc> rows, const void* record) {
    for (const ParamDesc& d : rows) {
        switch (d.kind) {
        case ParamKind::Float: ar.WriteF32(d.In<float>(record)); break;
        case ParamKind::Colour: ar.WriteU32(d.In<uint32_t>(record)); break;
        case ParamKind::Int: ar.WriteI32(d.In<int32_t>(record)); break;
        case ParamKind::Choice: ar.WriteU8(d.In<uint8_t>(record)); break;
        case ParamKind::Flag:
            ar.WriteFlag(d.field.storage == ParamStorage::Bool ? d.In<bool>(record) : d.In<uint8_t>(record) != 0);
            break;
        case ParamKind::Record: WriteFields(ar, d.Nested(), d.Address(record)); break;
        case ParamKind::Curve: {
            const auto& points = d.In<std::vector<CurvePoint>>(record);
            ar.WriteU32(static_cast<uint32_t>(points.size()));
            for (const CurvePoint& p : points) {
                ar.WriteF32(p.x);
                ar.WriteF32(p.y);
            }
            break;
        }
        }
    }
}

std::vector<CurvePoint> ReadCurve(ArchiveReader& ar) {
    const uint32_t stored = ar.ReadCount(8);
    const uint32_t kept = std::min(stored, kMaxStoredCurvePoints);
    std::vector<CurvePoint> points;
    points.reserve(kept);
    for (uint32_t i = 0; i < kept; ++i) {
        CurvePoint p;
        // A point without a finite x or y is dropped below, not moved to 0.
        p.x = ar.ReadFiniteF32(std::numeric_limits<float>::quiet_NaN());
        p.y = ar.ReadFiniteF32(std::numeric_limits<float>::quiet_NaN());
        points.push_back(p);
    }
    // Skipping the rest keeps the fields after the curve in step.
    ar.Skip(size_t(stored - kept) * 8);
    // Stored curves are held to what the curve editor allows, so a damaged
    // or hand-made file cannot give the bevel an unsorted or unbounded curve.
    return NormalizeCurvePoints(points);
}

// Reads the rows' fields into record; defaults is a record of the same type
// holding its defaults (what a non-finite float reads as).
void ReadFields(ArchiveReader& ar, std::span<const ParamDesc> rows, void* record, const void* defaults) {
    for (const ParamDesc& d : rows) {
        switch (d.kind) {
        case ParamKind::Float: d.In<float>(record) = ar.ReadFiniteF32(d.In<float>(defaults)); break;
        case ParamKind::Colour: d.In<uint32_t>(record) = ar.ReadU32(); break;
        case ParamKind::Int: d.In<int32_t>(record) = ar.ReadI32(); break;
        case ParamKind::Choice: {
            const uint8_t v = ar.ReadU8();
            d.In<uint8_t>(record) = v < d.choices ? v : 0;
            break;
        }
        case ParamKind::Flag:
            if (d.field.storage == ParamStorage::Bool)
                d.In<bool>(record) = ar.ReadFlag();
            else
                d.In<uint8_t>(record) = ar.ReadFlag() ? 1 : 0;
            break;
        case ParamKind::Record: ReadFields(ar, d.Nested(), d.Address(record), d.Address(defaults)); break;
        case ParamKind::Curve: d.In<std::vector<CurvePoint>>(record) = ReadCurve(ar); break;
        }
    }
}

// The row of a type that has parameters to store, else null.
const EffectTypeInfo* StoredRow(uint8_t type) {
    const EffectTypeInfo& row = FindEffectTypeInfo(type);
    return row.init && row.record ? &row : nullptr;
}

// The instance's record when it is the row's, else the row's defaults in
// `fallback`: what is written for the type.
const void* RecordToWrite(const EffectTypeInfo& row, const EffectParams* params, EffectParams& fallback) {
    if (params)
        if (const void* r = row.record(const_cast<EffectParams&>(*params))) return r;
    row.init(fallback);
    return row.record(fallback);
}

}  // namespace

uint32_t EffectPayloadLength(uint8_t type, const EffectParams* params) {
    const EffectTypeInfo* row = StoredRow(type);
    if (!row) return 0;
    EffectParams fallback;
    return FieldsLength(row->Params(), RecordToWrite(*row, params, fallback));
}

void WriteLevelsChannel(ArchiveWriter& ar, const LevelsChannel& c) { WriteFields(ar, kLevelsChannelParams, &c); }

void WriteEffectParams(ArchiveWriter& ar, uint8_t type, const EffectParams* params) {
    const EffectTypeInfo* row = StoredRow(type);
    if (!row) return;  // unknown types carry nothing
    EffectParams fallback;
    WriteFields(ar, row->Params(), RecordToWrite(*row, params, fallback));
}

void WriteEffectInstance(ArchiveWriter& ar, const EffectInstance& instance) {
    ar.WriteU8(instance.type);
    ar.WriteFlag(instance.enabled);
    ar.WriteU32(EffectPayloadLength(instance.type, &instance.params));
    WriteEffectParams(ar, instance.type, &instance.params);
}

void WriteEffectStack(ArchiveWriter& ar, const std::vector<EffectInstance>& stack) {
    ar.WriteU32(static_cast<uint32_t>(stack.size()));
    for (const EffectInstance& e : stack) WriteEffectInstance(ar, e);
}

EffectParams ReadEffectParams(ArchiveReader& ar, uint8_t type) {
    EffectParams out;
    const EffectTypeInfo* row = StoredRow(type);
    if (!row) {
        out.Set(EmptyEffectParams{});
        return out;
    }
    EffectParams defaults;
    row->init(defaults);
    row->init(out);
    ReadFields(ar, row->Params(), row->record(out), row->record(defaults));
    return out;
}

EffectInstance ReadEffectInstance(ArchiveReader& ar) {
    EffectInstance e;
    e.type = ar.ReadU8();
    e.enabled = ar.ReadFlag();
    const uint32_t length = ar.ReadU32();
    // The window confines the payload to its stated length and skips any surplus.
    const size_t saved = ar.BeginLimit(length);
    if (e.type < kEffectTypeCount && length > 0)
        e.params = ReadEffectParams(ar, e.type);
    else
        e.params.Set(EmptyEffectParams{});
    ar.EndLimit(saved);
    return e;
}

std::vector<EffectInstance> ReadEffectStack(ArchiveReader& ar) {
    const uint32_t count = ar.ReadCount(6);  // type, flag and length at least
    std::vector<EffectInstance> stack;
    stack.reserve(std::min<uint32_t>(count, 1024));
    for (uint32_t i = 0; i < count; ++i) stack.push_back(ReadEffectInstance(ar));
    return stack;
}
