// The field types of a packet: the engine's fieldtype and SUBTYPE attributes read as a row set
// type, and the attributes and the value form the writer gives each row set type.
#pragma once

#include <string_view>

#include "common/field_type.h"

namespace platform::packet {

// The row set type of a FIELD's fieldtype and SUBTYPE; ftUnknown for one the engine does not
// write.
du::FieldType readFieldType(std::string_view fieldtype, std::string_view subtype);

// How a field's values are written in the packet.
enum class ValueKind { kText, kNumber, kBoolean, kDate, kTime, kDateTime, kBlob };

// The FIELD attributes the writer gives a row set type; WIDTH and DECIMALS come from the data.
struct WrittenType {
    du::FieldType type;
    std::string_view fieldtype;
    std::string_view subtype;
    ValueKind kind;
    bool hasWidth;
    bool hasDecimals;
};

const WrittenType& writtenType(du::FieldType type);

ValueKind valueKind(du::FieldType type);

}  // namespace platform::packet
