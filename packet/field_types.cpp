/*
 * Maps between a packet's type attributes and row set types through two constant tables, one for
 * each direction. Reading scans kEngineTypes by fieldtype and subtype, writing scans kWrittenTypes
 * by row set type, and valueKind gives the text form that a type's values have. The tables do not
 * mirror each other: i1 and i2 both read as ftSmallint, which is written as i2. An unmatched type
 * is no error, it falls to ftUnknown or to the first written row.
 */
#include "packet/field_types.h"

namespace platform::packet {

namespace {

using du::FieldType;

// One reading rule. The rows with a subtype must stand above the row without one for the same
// fieldtype: with the plain r8 row first, Money would read as ftFloat.
struct EngineType {
    std::string_view fieldtype;
    std::string_view subtype;  // empty: any subtype not listed in an earlier row
    FieldType type;
};

// Read in order: the first row whose fieldtype and subtype match wins.
constexpr EngineType kEngineTypes[] = {
    {"string", "FixedChar", FieldType::ftFixedChar},
    {"string", "WideText", FieldType::ftWideString},
    {"string", "", FieldType::ftString},
    {"string.uni", "", FieldType::ftWideString},
    {"i1", "", FieldType::ftSmallint},
    {"i2", "", FieldType::ftSmallint},
    {"i4", "", FieldType::ftInteger},
    {"i8", "", FieldType::ftLargeint},
    {"ui1", "", FieldType::ftWord},
    {"ui2", "", FieldType::ftWord},
    // An unsigned 32-bit value does not fit an integer field.
    {"ui4", "", FieldType::ftLargeint},
    {"ui8", "", FieldType::ftLargeint},
    {"r4", "Money", FieldType::ftCurrency},
    {"r8", "Money", FieldType::ftCurrency},
    {"r4", "", FieldType::ftFloat},
    {"r8", "", FieldType::ftFloat},
    {"fixed", "", FieldType::ftBCD},
    {"fixedFMT", "", FieldType::ftFMTBcd},
    {"boolean", "", FieldType::ftBoolean},
    {"date", "", FieldType::ftDate},
    {"time", "", FieldType::ftTime},
    {"dateTime", "", FieldType::ftDateTime},
    {"SQLdateTime", "", FieldType::ftTimeStamp},
    {"bin.hex", "Text", FieldType::ftMemo},
    {"bin.hex", "WideText", FieldType::ftMemo},
    {"bin.hex", "", FieldType::ftBlob},
};

// The ftUnknown row must stay first, since writtenType falls back to index 0. A memo is labelled
// bin.hex but has the kind kText, so its value travels as escaped text, while ftBlob goes out as
// Base64.
constexpr WrittenType kWrittenTypes[] = {
    {FieldType::ftUnknown, "string", "", ValueKind::kText, true, false},
    {FieldType::ftString, "string", "", ValueKind::kText, true, false},
    {FieldType::ftFixedChar, "string", "FixedChar", ValueKind::kText, true, false},
    {FieldType::ftWideString, "string", "WideText", ValueKind::kText, true, false},
    {FieldType::ftSmallint, "i2", "", ValueKind::kNumber, false, false},
    {FieldType::ftInteger, "i4", "", ValueKind::kNumber, false, false},
    {FieldType::ftWord, "ui2", "", ValueKind::kNumber, false, false},
    {FieldType::ftLargeint, "i8", "", ValueKind::kNumber, false, false},
    {FieldType::ftFloat, "r8", "", ValueKind::kNumber, false, false},
    {FieldType::ftCurrency, "r8", "Money", ValueKind::kNumber, false, false},
    {FieldType::ftBCD, "fixed", "", ValueKind::kNumber, true, true},
    {FieldType::ftFMTBcd, "fixedFMT", "", ValueKind::kNumber, true, true},
    {FieldType::ftBoolean, "boolean", "", ValueKind::kBoolean, false, false},
    {FieldType::ftDate, "date", "", ValueKind::kDate, false, false},
    {FieldType::ftTime, "time", "", ValueKind::kTime, false, false},
    {FieldType::ftDateTime, "dateTime", "", ValueKind::kDateTime, false, false},
    {FieldType::ftTimeStamp, "SQLdateTime", "", ValueKind::kDateTime, false, false},
    {FieldType::ftMemo, "bin.hex", "Text", ValueKind::kText, false, false},
    {FieldType::ftBlob, "bin.hex", "Binary", ValueKind::kBlob, false, false},
};

}  // namespace

FieldType readFieldType(std::string_view fieldtype, std::string_view subtype) {
    for (const EngineType& entry : kEngineTypes) {
        // Both comparisons are exact, case included: string with the subtype fixedchar passes the
        // FixedChar row and ends as ftString.
        if (entry.fieldtype == fieldtype && (entry.subtype.empty() || entry.subtype == subtype)) {
            return entry.type;
        }
    }
    return FieldType::ftUnknown;
}

const WrittenType& writtenType(FieldType type) {
    for (const WrittenType& entry : kWrittenTypes) {
        if (entry.type == type) return entry;
    }
    // A type without a row is written as a string with a measured WIDTH, just as ftUnknown is.
    return kWrittenTypes[0];
}

ValueKind valueKind(FieldType type) { return writtenType(type).kind; }

}  // namespace platform::packet
