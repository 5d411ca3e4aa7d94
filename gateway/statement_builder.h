// Turns the current row of a row set into the INSERT statement that the server's script
// endpoint runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/row_set.h"
#include "common/script_lines.h"

namespace du {

// How a field's value is written into a statement.
enum class FieldTypeClass {
    numeric,  // the general number format (an integer with all its digits); a null gives 0
    text,     // NULL, or the trimmed text with "%" doubled and ";" as "-", quoted
    blob,     // NULL, whatever the field holds
    boolean,  // 1 or 0, NULL when null
};

FieldTypeClass fieldTypeClass(FieldType type);

// A key compared in a statement of a script (the deletes before the inserts), written exactly
// as BuildInsertStatement writes the same text value: trimmed, ";" as "-", quoted, each "%"
// doubled for the form template and again for the server's script runner. A delete written
// any other way misses the row its insert stored, and the sale is stored twice.
std::string scriptLiteral(std::string_view value);
// The same, appended to `out`.
void appendScriptLiteral(std::string& out, std::string_view value);

// The text a text value becomes on the server once its INSERT has run: trimmed, ";" as "-".
std::string storedText(std::string_view value);
// The same without a copy where the value holds no ";": a view into `value`, or else into
// `scratch`, which then holds the text.
std::string_view storedText(std::string_view value, std::string& scratch);

// A value compared in a query sent to the server: quoted, each "%" doubled for the form
// template.
std::string queryLiteral(std::string_view value);

// "INSERT INTO <table>(<columns>) values(<values>)" CR LF. Fields that are not data fields
// are left out; the cursor is not moved. A text value's ";" is written "-" (no value can end
// a statement; the list's own rule, every ";" a space, finds none left), and in the whole
// value list every "%" is doubled once more, so percent signs of stored texts reach the
// server's script runner doubled.
std::string BuildInsertStatement(const RowSet& rows, std::string_view tableName);
// The same statement appended to `out`.
void appendInsertStatement(std::string& out, const RowSet& rows, std::string_view tableName);

// The same statements for row after row of one row set: its column list and how each field is
// written are worked out once, for the fields the row set has when it is made (a row set given
// new fields needs a new one). A day's upload builds every statement this way, into one string
// that keeps its memory from row to row.
class InsertStatements {
  public:
    InsertStatements(const RowSet& rows, std::string_view tableName);
    // The statement of the row the cursor stands on, appended to `out`.
    void append(std::string& out) const;
    // The same statement ended with ";", added to `script` as one entry.
    void addTo(ScriptLines& script) const;

  private:
    struct Value {
        std::size_t field;
        FieldTypeClass how;
        bool numberAsItStands;  // FieldDef::textIsStatementNumber
    };
    // The most bytes the current row's statement takes.
    std::size_t mostBytes(const RowCells& cells) const;
    // Writes the current row's statement at `out` (room for mostBytes); returns its end.
    char* write(char* out, const RowCells& cells) const;

    const RowSet& rows_;
    std::string head_;  // "INSERT INTO <table>(<columns>) values("
    std::vector<Value> values_;
    // Where addTo writes each statement: it only grows, so no row pays for clearing its room.
    mutable std::string scratch_;
};

}  // namespace du
