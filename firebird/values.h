// The values of a fetched row: each column's field type and the reading of its value into a
// cell's text and number (see connection.h for the text of every type).
#pragma once

#include <ibase.h>

#include <string>

#include "common/field_type.h"
#include "common/row_set.h"
#include "firebird/client_library.h"

namespace platform::fb {

// What a fetched row needs besides its own buffers: where to read text blobs from.
struct FetchContext {
    const Api& api;
    isc_db_handle* db;
    isc_tr_handle* tr;
};

// Where a value is read to: its text appended to `text` (the row set's value buffer, written
// in place), its numeric value (0 for a null or non-numeric field).
struct CellOut {
    std::string& text;
    double number = 0;
};

using Reader = void (*)(const XSQLVAR& var, const FetchContext& context, CellOut& out);

struct Column {
    du::FieldType type;
    Reader read;  // null: the value is not read, only its null test is known
    // The text read is the number as a statement writes it (du::FieldDef).
    bool writesStatementNumber = false;
};

// The field type of a column and how its values are read.
Column describeColumn(const XSQLVAR& var);

// The whole text of the blob whose id is at `data`, appended to `out.text`.
void readTextBlob(const FetchContext& context, const char* data, CellOut& out);

}  // namespace platform::fb
