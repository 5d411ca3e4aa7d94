// RowSet: a table with ordered fields, rows and a cursor. Filled by a local query or by a
// server reply; read by the upload procedures and the statement builder.
//
// The values of all rows live in one buffer, each cell an offset and a length into it, so a
// big result costs its bytes plus a small fixed part per cell, not a heap string per cell.
// A row set may also read its rows from a RowSource (a database cursor) as the cursor moves:
// a walk from the first row to the end then holds one or two rows at a time. Asking for the row
// count before the walk has ended reads the rest of the rows into the buffer, so the count is
// always right; only its memory differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/field_type.h"

namespace du {

struct FieldDef {
    std::string name;
    FieldType type = FieldType::ftString;
    bool isDataField = true;
    // The text of every value of this numeric field is the number as a statement writes it
    // (the general number format; an integer with all its digits), so it is written as it
    // stands. The database adapter sets it for the numbers it reads; a server's reply does not.
    bool textIsStatementNumber = false;
};

// One value of one row, as handed to RowSet::assign. `text` is the field's text value and
// `number` its numeric value (0 for a null or non-numeric field); a null value has an empty
// text.
struct Cell {
    bool isNull = true;
    std::string text;
    double number = 0;

    static Cell null() { return {}; }
    static Cell of(std::string text, double number = 0) { return {false, std::move(text), number}; }
};

using Row = std::vector<Cell>;

class RowSet;

// The cells of the row the cursor stands on, for a writer that takes every field of a row in
// turn: unlike FieldRef, an index is not checked again at every value (valid for
// index < RowSet::fieldCount(), until the cursor moves or the row set changes).
class RowCells {
  public:
    bool isNull(std::size_t index) const { return slots_[index].isNull; }
    std::string_view text(std::size_t index) const {
        return std::string_view(data_ + slots_[index].offset, slots_[index].length);
    }
    double number(std::size_t index) const { return slots_[index].number; }

  private:
    friend class RowSet;
    struct Slot {
        std::size_t offset = 0;
        std::uint32_t length = 0;
        bool isNull = true;
        double number = 0;
    };
    RowCells(const char* data, const Slot* slots) : data_(data), slots_(slots) {}
    const char* data_;
    const Slot* slots_;
};

// Where a row set's rows come from when they are read as the cursor moves.
class RowSource {
  public:
    virtual ~RowSource() = default;
    // Adds the next row to `rows` (RowSet::addRow, then its cells); false when there is none,
    // after which the source is not asked again. Errors throw.
    virtual bool fetch(RowSet& rows) = 0;
    // How many rows the set reads in one run when its cursor has passed every row it holds
    // (fewer once RowSet::kBytesAhead of values are held). A source whose fetch runs much code
    // of its own (a database client) is read in runs, so that its code and the reader's each
    // stay in the processor's caches for a run instead of taking turns at every row.
    virtual std::size_t rowsAhead() const { return 1; }
};

// A field of the row the cursor stands on.
class FieldRef {
  public:
    FieldRef(const RowSet& rows, std::size_t index) : rows_(&rows), index_(index) {}

    const std::string& name() const;
    FieldType dataType() const;
    bool isDataField() const;
    bool textIsStatementNumber() const;
    bool isNull() const;
    std::string asString() const;
    // The text without a copy; valid until the cursor moves or the row set changes.
    std::string_view text() const;
    double asFloat() const;

  private:
    const RowSet* rows_;
    std::size_t index_;
};

class RowSet {
  public:
    RowSet() = default;
    RowSet(RowSet&&) noexcept;
    RowSet& operator=(RowSet&&) noexcept;
    ~RowSet();

    // Replaces fields and rows; the cursor goes to the first row.
    void assign(std::vector<FieldDef> fields, std::vector<Row> rows);
    // Replaces fields and rows with rows read from `source` as the cursor moves, the rows
    // behind it let go; reads two rows at once (so a one-row result has ended its source at
    // once, and a failing first fetch leaves the set empty and throws), then one more each
    // time the cursor passes the rows held.
    void assignSource(std::vector<FieldDef> fields, std::unique_ptr<RowSource> source);
    // Replaces fields and rows with `count` rows of which only the number is kept (a reply
    // that is only counted): rowCount() is `count`, and the cursor stands at the end.
    void assignCount(std::vector<FieldDef> fields, std::size_t count);
    // Empties the set and gives its memory back.
    void clear();

    std::size_t rowCount() const;
    bool isEmpty() const;

    // Throws DatabaseError when the rows before the cursor have already been let go (a set
    // read from a source past its first row).
    void first();
    void next();
    bool eof() const { return cursor_ >= base_ + storedRows(); }

    std::size_t fieldCount() const { return fields_.size(); }
    const std::vector<FieldDef>& fieldDefs() const { return fields_; }
    FieldRef field(std::size_t index) const { return FieldRef(*this, index); }
    // Throws DatabaseError naming the field when the row set has no field of that name
    // (compared without regard to case, as the database layer does).
    FieldRef fieldByName(std::string_view name) const;
    // The row the cursor stands on; DatabaseError when it stands on none.
    RowCells currentCells() const;
    // The index of the field, or npos.
    std::size_t findField(std::string_view name) const;

    // Rows held in the buffer, for writers that walk the whole set without moving the
    // cursor (a set read from a source holds only what was read and not let go).
    std::size_t storedRows() const { return stored_; }
    bool isNullAt(std::size_t row, std::size_t field) const { return slot(row, field).isNull; }
    std::string_view textAt(std::size_t row, std::size_t field) const;
    double numberAt(std::size_t row, std::size_t field) const { return slot(row, field).number; }

    // Building rows (for row sources and loaders): a new row of null cells, then its values.
    void addRow();
    void setCell(std::size_t field, std::string_view text, double number = 0);
    // The same in place: the text is appended by the row source to valueBuffer(), from the
    // offset `start` that the buffer's size was before, and is then the value of `field`.
    std::string& valueBuffer() { return data_; }
    void setCellWritten(std::size_t field, std::size_t start, double number = 0) {
        // Checked, but inline: a row source sets every cell of the day this way.
        if (field >= fields_.size() || slots_.size() < fields_.size() || start > data_.size() ||
            data_.size() - start > UINT32_MAX)
            refuseCell(field, start);
        Slot& s = slots_[slots_.size() - fields_.size() + field];
        s.offset = start;
        s.length = static_cast<std::uint32_t>(data_.size() - start);
        s.isNull = false;
        s.number = number;
    }
    // Bytes held by the value buffer and the cell table (for tests and measurements).
    std::size_t capacityBytes() const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // A run of rows read ahead ends once its values take this many bytes (a day's rows are a
    // few hundred bytes; a long memo text ends its run alone).
    static constexpr std::size_t kBytesAhead = std::size_t{64} << 10;

  private:
    friend class FieldRef;
    using Slot = RowCells::Slot;
    [[noreturn]] void refuseCell(std::size_t field, std::size_t start) const;
    const Slot& slot(std::size_t row, std::size_t field) const;
    const Slot& currentSlot(std::size_t field) const;
    // Reads one more row from the source into the buffer; false when it has none.
    bool fetchOne() const;
    // Reads the next run of rows (RowSource::rowsAhead) into the buffer, which the cursor has
    // passed. A failure after the run's first row ends the run and waits in pending_: it is
    // thrown when the cursor passes the rows read before it, as a row-at-a-time read throws.
    void fetchRun() const;
    void fetchAll() const;
    void throwPending() const;
    void reset(std::vector<FieldDef> fields);

    std::vector<FieldDef> fields_;
    // The rows in the buffer are rows base_ .. base_ + storedRows() - 1 of the set.
    mutable std::string data_;
    mutable std::vector<Slot> slots_;
    // Rows in the buffer, counted apart from the cells: a packet may hold rows and no fields.
    mutable std::size_t stored_ = 0;
    mutable std::unique_ptr<RowSource> source_;
    mutable std::exception_ptr pending_;  // the source's failure that ended a run
    std::size_t base_ = 0;
    bool countOnly_ = false;  // a counted reply: all its rows count as let go
    std::size_t cursor_ = 0;
};

}  // namespace du
