#pragma once
// The plain fields of the project file's records, declared once: a record's
// table has one row per field, in the order the file stores them. A row names
// the member and how it is stored, what a stored float that is not finite
// reads as, how the reader holds a float to the model's rules and the first
// file version that stores the field. WriteFields and ReadFields walk a table;
// what has structure (counts, optional blocks, masks, effect stacks) stays in
// the record's own reader and writer around them.
#include "platform/Archive.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace stored {

// How a field is stored.
enum class As : uint8_t {
    F32,         // float32; a value that is not finite reads as the row's fallback
    U32,         // uint32, as stored
    I32,         // int32, as stored
    ZeroOrOne,   // int32 written as held; any non-zero value reads as 1
    Flag,        // one byte written 0 or 1; any non-zero byte reads as set
    StrictFlag,  // one byte written 0 or 1; only 1 reads as set
    Choice,      // one byte; a value of `choices` or more reads as 0
    Text,        // the archive's string
};

// What the reader makes of a finite stored float.
enum class Rule : uint8_t {
    AsStored,
    AtLeastOne,       // at least 1
    Round,            // the nearest integer, halves away from zero
    RoundAtLeastOne,  // rounded, then at least 1
};

template <class Record>
struct Field {
    As as = As::F32;
    // The member, in the pointer of its type (the others stay null).
    float Record::*f32 = nullptr;
    uint32_t Record::*u32 = nullptr;
    int32_t Record::*i32 = nullptr;
    bool Record::*flag = nullptr;
    uint8_t Record::*byte = nullptr;
    std::string Record::*text = nullptr;
    // A float that is not finite reads as the member's initializer, or as
    // `fallback` when the row gives one.
    bool fallbackIsInitializer = true;
    float fallback = 0;
    Rule rule = Rule::AsStored;
    uint8_t choices = 0;
    // Older files lack the field; it then keeps the record's initial value.
    uint32_t since = 0;

    constexpr Field Since(uint32_t version) const {
        Field f = *this;
        f.since = version;
        return f;
    }
};

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
};
template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;

// Rows. Each takes the member as its template argument; a member of another
// type than the row stores does not compile.
template <auto Member>
constexpr Field<RecordOf<Member>> F32() {
    Field<RecordOf<Member>> f;
    f.as = As::F32, f.f32 = Member;
    return f;
}
template <auto Member>
constexpr Field<RecordOf<Member>> F32(float fallback, Rule rule = Rule::AsStored) {
    Field<RecordOf<Member>> f = F32<Member>();
    f.fallbackIsInitializer = false, f.fallback = fallback, f.rule = rule;
    return f;
}
template <auto Member>
constexpr Field<RecordOf<Member>> U32() {
    Field<RecordOf<Member>> f;
    f.as = As::U32, f.u32 = Member;
    return f;
}
template <auto Member>
constexpr Field<RecordOf<Member>> I32() {
    Field<RecordOf<Member>> f;
    f.as = As::I32, f.i32 = Member;
    return f;
}
template <auto Member>
constexpr Field<RecordOf<Member>> ZeroOrOne() {
    Field<RecordOf<Member>> f;
    f.as = As::ZeroOrOne, f.i32 = Member;
    return f;
}
template <auto Member>
constexpr Field<RecordOf<Member>> Flag() {
    Field<RecordOf<Member>> f;
    f.as = As::Flag, f.flag = Member;
    return f;
}
template <auto Member>
constexpr Field<RecordOf<Member>> StrictFlag() {
    Field<RecordOf<Member>> f;
    f.as = As::StrictFlag, f.flag = Member;
    return f;
}
template <auto Member>
constexpr Field<RecordOf<Member>> Choice(int count) {
    Field<RecordOf<Member>> f;
    f.as = As::Choice, f.byte = Member, f.choices = static_cast<uint8_t>(count);
    return f;
}
template <auto Member>
constexpr Field<RecordOf<Member>> Text() {
    Field<RecordOf<Member>> f;
    f.as = As::Text, f.text = Member;
    return f;
}

inline float Hold(float v, Rule rule) {
    switch (rule) {
    case Rule::AsStored: break;
    case Rule::AtLeastOne: return std::max(v, 1.0f);
    case Rule::Round: return std::round(v);
    case Rule::RoundAtLeastOne: return std::max(std::round(v), 1.0f);
    }
    return v;
}

// A record as its members' initializers make it; made only for a table that
// asks for an initializer.
template <class Record>
const Record& Initial() {
    static const Record initial;
    return initial;
}

template <class Record, size_t N>
void WriteFields(ArchiveWriter& ar, const Field<Record> (&rows)[N], const Record& r) {
    for (const Field<Record>& f : rows) {
        switch (f.as) {
        case As::F32: ar.WriteF32(r.*f.f32); break;
        case As::U32: ar.WriteU32(r.*f.u32); break;
        case As::I32:
        case As::ZeroOrOne: ar.WriteI32(r.*f.i32); break;
        case As::Flag:
        case As::StrictFlag: ar.WriteFlag(r.*f.flag); break;
        case As::Choice: ar.WriteU8(r.*f.byte); break;
        case As::Text: ar.WriteString(r.*f.text); break;
        }
    }
}

// `version` is the file's; a reader that is not told reads every row.
template <class Record, size_t N>
void ReadFields(ArchiveReader& ar, const Field<Record> (&rows)[N], Record& r, uint32_t version = UINT32_MAX) {
    for (const Field<Record>& f : rows) {
        if (version < f.since) continue;
        switch (f.as) {
        case As::F32: {
            const float fallback = f.fallbackIsInitializer ? Initial<Record>().*f.f32 : f.fallback;
            r.*f.f32 = Hold(ar.ReadFiniteF32(fallback), f.rule);
            break;
        }
        case As::U32: r.*f.u32 = ar.ReadU32(); break;
        case As::I32: r.*f.i32 = ar.ReadI32(); break;
        case As::ZeroOrOne: r.*f.i32 = ar.ReadI32() != 0 ? 1 : 0; break;
        case As::Flag: r.*f.flag = ar.ReadFlag(); break;
        case As::StrictFlag: r.*f.flag = ar.ReadU8() == 1; break;
        case As::Choice: {
            const uint8_t v = ar.ReadU8();
            r.*f.byte = v < f.choices ? v : 0;
            break;
        }
        case As::Text: r.*f.text = ar.ReadString(); break;
        }
    }
}

}  // namespace stored
