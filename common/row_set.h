// RowSet: an in-memory table with ordered fields, rows and a cursor. Filled by a local query
// or by a server reply; read by the upload procedures and the statement builder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/field_type.h"

namespace du {

struct FieldDef {
    std::string name;
    FieldType type = FieldType::ftString;
    bool isDataField = true;
};

// One value of one row. `text` is the field's text value and `number` its numeric value
// (0 for a null or non-numeric field); a null value has an empty text.
struct Cell {
    bool isNull = true;
    std::string text;
    double number = 0;

    static Cell null() { return {}; }
    static Cell of(std::string text, double number = 0) { return {false, std::move(text), number}; }
};

using Row = std::vector<Cell>;

class RowSet;

// A field of the row the cursor stands on.
class FieldRef {
public:
    FieldRef(const RowSet& rows, std::size_t index) : rows_(&rows), index_(index) {}

    const std::string& name() const;
    FieldType dataType() const;
    bool isDataField() const;
    bool isNull() const;
    const std::string& asString() const;
    double asFloat() const;

private:
    const Cell& cell() const;
    const RowSet* rows_;
    std::size_t index_;
};

class RowSet {
public:
    // Replaces fields and rows; the cursor goes to the first row.
    void assign(std::vector<FieldDef> fields, std::vector<Row> rows);
    void clear();

    std::size_t rowCount() const { return rows_.size(); }
    bool isEmpty() const { return rows_.empty(); }

    void first() { cursor_ = 0; }
    void next() {
        if (cursor_ < rows_.size()) ++cursor_;
    }
    bool eof() const { return cursor_ >= rows_.size(); }

    std::size_t fieldCount() const { return fields_.size(); }
    const std::vector<FieldDef>& fieldDefs() const { return fields_; }
    // Every row, for writers that walk the whole set without moving the cursor.
    const std::vector<Row>& rowData() const { return rows_; }
    FieldRef field(std::size_t index) const { return FieldRef(*this, index); }
    // Throws DatabaseError naming the field when the row set has no field of that name
    // (compared without regard to case, as the database layer does).
    FieldRef fieldByName(std::string_view name) const;
    // The index of the field, or npos.
    std::size_t findField(std::string_view name) const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    friend class FieldRef;
    const Cell& currentCell(std::size_t index) const;

    std::vector<FieldDef> fields_;
    std::vector<Row> rows_;
    std::size_t cursor_ = 0;
};

}  // namespace du
