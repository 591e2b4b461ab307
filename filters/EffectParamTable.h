#pragma once
// The declaration of a filter's parameters: one row per field of its record,
// in the order the fields are stored. A row names the field, says how it is
// stored, the range the filter uses it in and the control that edits it; the
// field's default is its member initializer in the record, read through the
// same accessor. The payload reader and writer, the generic parameter view and
// the filter's own clamps all walk these rows, so a parameter is declared in
// one place.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

struct CurvePoint;

// v clamped to [lo, hi]; NaN counts as lo, so a damaged record cannot poison a loop.
inline float ClampParam(float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); }

// How a field is stored in a filter payload.
enum class ParamKind : uint8_t {
    Float,   // float32; a non-finite stored value reads as the default
    Colour,  // uint32 0xAARRGGBB, as stored
    Int,     // int32, as stored
    Choice,  // one byte; a value of `choices` or more reads as 0
    Flag,    // one byte, written 0 or 1; non-zero reads as set
    Record,  // the rows of `nested`, in their order
    Curve,   // uint32 point count, then x and y float32 of each point
};

// The C++ type of a field, checked against its kind.
enum class ParamStorage : uint8_t { F32, U32, I32, U8, Bool, Record, Points };

template <class T>
constexpr ParamStorage StorageOf() {
    if constexpr (std::is_same_v<T, float>) return ParamStorage::F32;
    else if constexpr (std::is_same_v<T, uint32_t>) return ParamStorage::U32;
    else if constexpr (std::is_same_v<T, int32_t>) return ParamStorage::I32;
    else if constexpr (std::is_same_v<T, uint8_t>) return ParamStorage::U8;
    else if constexpr (std::is_same_v<T, bool>) return ParamStorage::Bool;
    else if constexpr (std::is_same_v<T, std::vector<CurvePoint>>) return ParamStorage::Points;
    else return ParamStorage::Record;
}

template <class M>
struct MemberTraits;
template <class R, class T>
struct MemberTraits<T R::*> {
    using Record = R;
    using Type = T;
};

template <auto Member>
void* ParamFieldAddress(void* record) {
    using R = typename MemberTraits<decltype(Member)>::Record;
    return &(static_cast<R*>(record)->*Member);
}

// A member's name as compile-time code can compare it: the addresses of two
// functions are no constants to compare under the address sanitizer.
template <auto Member>
constexpr std::string_view ParamMemberKey() {
    return __PRETTY_FUNCTION__;
}

// Where a field lives in its record (given as void*, the record the table
// belongs to), its C++ type and which member it is.
struct ParamField {
    void* (*address)(void* record) = nullptr;
    ParamStorage storage = ParamStorage::F32;
    std::string_view key;
};
template <auto Member>
inline constexpr ParamField kParamField = {&ParamFieldAddress<Member>,
                                           StorageOf<typename MemberTraits<decltype(Member)>::Type>(),
                                           ParamMemberKey<Member>()};

// The control a field gets in the filter's parameter view.
enum class ParamControlKind : uint8_t {
    None,        // not edited, or edited by a control the view makes itself
    Numeric,     // a numeric field
    Angle,       // the direction dial (whole degrees)
    ColourWell,  // a colour well; the row's name titles the colour chooser
};

struct ParamControl {
    ParamControlKind kind = ParamControlKind::None;
    int id = 0;  // the control's command id within its view
    const char* suffix = "";
    float minimum = 0, maximum = 0;  // the range the control lets the shown value take
    float keyStep = 1, pixelsPerStep = 1, dragStep = 1;
    int decimals = 0;
    float scale = 1;  // shown value = stored value x scale (100 shows fractions as percent)
    int labelWidth = 150;
    bool frameless = false;
    // The control's cell: panel, column, row, spans.
    int panel = 0, column = 0, row = 0, columnSpan = 4, rowSpan = 1;
    // A colour well's colour until a record of its type is shown; 0: the default.
    uint32_t colourBeforeLoad = 0;

    constexpr ParamControl At(int p, int c, int r, int cs = 4, int rs = 1) const {
        ParamControl out = *this;
        out.panel = p, out.column = c, out.row = r, out.columnSpan = cs, out.rowSpan = rs;
        return out;
    }
    constexpr ParamControl Label(int width, bool noFrame) const {
        ParamControl out = *this;
        out.labelWidth = width, out.frameless = noFrame;
        return out;
    }
};

constexpr ParamControl NumericControl(int id, const char* suffix, float minimum, float maximum, float keyStep,
                                      float pixelsPerStep, float dragStep, int decimals, float scale = 1) {
    ParamControl c;
    c.kind = ParamControlKind::Numeric;
    c.id = id, c.suffix = suffix, c.minimum = minimum, c.maximum = maximum;
    c.keyStep = keyStep, c.pixelsPerStep = pixelsPerStep, c.dragStep = dragStep;
    c.decimals = decimals, c.scale = scale;
    return c;
}
constexpr ParamControl AngleControl(int id, float minimum, float maximum) {
    ParamControl c;
    c.kind = ParamControlKind::Angle;
    c.id = id, c.minimum = minimum, c.maximum = maximum;
    return c;
}
constexpr ParamControl ColourWellControl(int id, uint32_t colourBeforeLoad = 0) {
    ParamControl c;
    c.kind = ParamControlKind::ColourWell;
    c.id = id, c.colourBeforeLoad = colourBeforeLoad;
    return c;
}
// A control the view builds itself; the row still gives its range and steps.
constexpr ParamControl OwnControl(ParamControl c) {
    c.kind = ParamControlKind::None;
    return c;
}

struct ParamRange {
    float lo = -std::numeric_limits<float>::infinity();
    float hi = std::numeric_limits<float>::infinity();
};
inline constexpr ParamRange kUnclamped{};

struct ParamDesc {
    const char* name;  // the control's label (a colour's: the chooser's title)
    ParamKind kind;
    ParamField field;
    ParamRange clamp = kUnclamped;  // the range the filter uses the value in (NaN: lo)
    ParamControl control = {};
    int choices = 0;                    // Choice: the number of values
    const ParamDesc* nested = nullptr;  // Record: the nested record's rows
    size_t nestedCount = 0;

    std::span<const ParamDesc> Nested() const { return {nested, nestedCount}; }

    void* Address(void* record) const { return field.address(record); }
    const void* Address(const void* record) const { return field.address(const_cast<void*>(record)); }
    template <class T>
    T& In(void* record) const {
        return *static_cast<T*>(field.address(record));
    }
    template <class T>
    const T& In(const void* record) const {
        return *static_cast<const T*>(field.address(const_cast<void*>(record)));
    }
};

// The storage each kind allows.
constexpr bool ParamRowValid(const ParamDesc& d) {
    switch (d.kind) {
    case ParamKind::Float: return d.field.storage == ParamStorage::F32;
    case ParamKind::Colour: return d.field.storage == ParamStorage::U32;
    case ParamKind::Int: return d.field.storage == ParamStorage::I32;
    case ParamKind::Choice: return d.field.storage == ParamStorage::U8 && d.choices > 0 && d.choices <= 256;
    case ParamKind::Flag: return d.field.storage == ParamStorage::U8 || d.field.storage == ParamStorage::Bool;
    // (Whether `nested` is set is not asked: an address is no constant to
    // compare under the address sanitizer. The rows give it with its count.)
    case ParamKind::Record: return d.field.storage == ParamStorage::Record && d.nestedCount > 0;
    case ParamKind::Curve: return d.field.storage == ParamStorage::Points;
    }
    return false;
}
template <size_t N>
constexpr bool ParamTableValid(const ParamDesc (&table)[N]) {
    for (const ParamDesc& d : table)
        if (!ParamRowValid(d)) return false;
    return true;
}

// The row of a member; naming a member the table does not hold fails to compile.
template <auto Member>
constexpr const ParamDesc& ParamOf(std::span<const ParamDesc> table) {
    for (const ParamDesc& d : table)
        if (d.field.key == ParamMemberKey<Member>()) return d;
    throw "the table has no row for this member";
}

// A field's value held to the range its row declares, as the filter uses it.
template <const auto& Table, auto Member>
float ClampedParam(float v) {
    static constexpr ParamRange r = ParamOf<Member>(Table).clamp;
    return ClampParam(v, r.lo, r.hi);
}
template <const auto& Table, auto Member>
int32_t ClampedIntParam(int32_t v) {
    static constexpr ParamRange r = ParamOf<Member>(Table).clamp;
    return v < int32_t(r.lo) ? int32_t(r.lo) : v > int32_t(r.hi) ? int32_t(r.hi) : v;
}
