// The reading of a packet's values: what the reader and the count scanner both check.
#pragma once

#include <string_view>

#include "common/row_set.h"

namespace platform::packet {

// A ROW attribute's value as a cell of `field`: the row set's text and number. Throws
// DataPacketError for a value the field's type does not take.
du::Cell readCell(const du::FieldDef& field, std::string_view value);

// The rows of the data: no RowState, or one without the original (1), deleted (2) and
// unused (0x20) bits. Throws DataPacketError for a RowState that is not a number.
bool isDataRowState(std::string_view state);

}  // namespace platform::packet
