#include "common/row_set.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "common/bytes.h"
#include "common/errors.h"

namespace du {

const char* fieldTypeName(FieldType type) {
    switch (type) {
        case FieldType::ftUnknown:
            return "ftUnknown";
        case FieldType::ftString:
            return "ftString";
        case FieldType::ftSmallint:
            return "ftSmallint";
        case FieldType::ftInteger:
            return "ftInteger";
        case FieldType::ftWord:
            return "ftWord";
        case FieldType::ftBoolean:
            return "ftBoolean";
        case FieldType::ftFloat:
            return "ftFloat";
        case FieldType::ftCurrency:
            return "ftCurrency";
        case FieldType::ftBCD:
            return "ftBCD";
        case FieldType::ftDate:
            return "ftDate";
        case FieldType::ftTime:
            return "ftTime";
        case FieldType::ftDateTime:
            return "ftDateTime";
        case FieldType::ftBlob:
            return "ftBlob";
        case FieldType::ftMemo:
            return "ftMemo";
        case FieldType::ftFixedChar:
            return "ftFixedChar";
        case FieldType::ftWideString:
            return "ftWideString";
        case FieldType::ftLargeint:
            return "ftLargeint";
        case FieldType::ftTimeStamp:
            return "ftTimeStamp";
        case FieldType::ftFMTBcd:
            return "ftFMTBcd";
    }
    return "ftUnknown";
}

const std::string& FieldRef::name() const { return rows_->fields_.at(index_).name; }
FieldType FieldRef::dataType() const { return rows_->fields_.at(index_).type; }
bool FieldRef::isDataField() const { return rows_->fields_.at(index_).isDataField; }
bool FieldRef::textIsStatementNumber() const {
    return rows_->fields_.at(index_).textIsStatementNumber;
}
bool FieldRef::isNull() const { return rows_->currentSlot(index_).isNull; }
std::string_view FieldRef::text() const {
    const auto& s = rows_->currentSlot(index_);
    return std::string_view(rows_->data_).substr(s.offset, s.length);
}
std::string FieldRef::asString() const { return std::string(text()); }
double FieldRef::asFloat() const { return rows_->currentSlot(index_).number; }

RowSet::RowSet(RowSet&&) noexcept = default;
RowSet& RowSet::operator=(RowSet&&) noexcept = default;
RowSet::~RowSet() = default;

void RowSet::reset(std::vector<FieldDef> fields) {
    source_.reset();
    pending_ = nullptr;
    // Swapped out rather than cleared: the memory of a big result goes back at once.
    std::string().swap(data_);
    std::vector<Slot>().swap(slots_);
    stored_ = 0;
    fields_ = std::move(fields);
    base_ = 0;
    cursor_ = 0;
    countOnly_ = false;
}

void RowSet::assign(std::vector<FieldDef> fields, std::vector<Row> rows) {
    reset(std::move(fields));
    std::size_t bytes = 0;
    for (const Row& row : rows) {
        for (const Cell& cell : row) bytes += cell.text.size();
    }
    data_.reserve(bytes);
    slots_.reserve(rows.size() * fields_.size());
    for (const Row& row : rows) {
        addRow();
        for (std::size_t i = 0; i < row.size() && i < fields_.size(); ++i) {
            if (!row[i].isNull) setCell(i, row[i].text, row[i].number);
        }
    }
}

void RowSet::assignSource(std::vector<FieldDef> fields, std::unique_ptr<RowSource> source) {
    reset(std::move(fields));
    if (fields_.empty()) return;
    source_ = std::move(source);
    try {
        // Two rows ahead at the start: a result of one row (a max, a count) then meets its end
        // at once, and the source lets its transaction go instead of holding it open for as
        // long as the row set stands.
        if (fetchOne()) fetchOne();
    } catch (...) {
        reset({});
        throw;
    }
}

void RowSet::assignCount(std::vector<FieldDef> fields, std::size_t count) {
    reset(std::move(fields));
    base_ = count;
    cursor_ = count;
    countOnly_ = true;
}

void RowSet::clear() { reset({}); }

std::size_t RowSet::rowCount() const {
    fetchAll();
    return base_ + storedRows();
}

bool RowSet::isEmpty() const { return base_ == 0 && storedRows() == 0; }

void RowSet::first() {
    if (countOnly_) return;
    if (base_ > 0) {
        throw DatabaseError("The row set reads forward only: its first rows were let go");
    }
    cursor_ = 0;
}

void RowSet::next() {
    if (cursor_ >= base_ + storedRows()) return;
    ++cursor_;
    if (cursor_ == base_ + storedRows() && (source_ || pending_)) {
        // Every row held is behind the cursor: let them go before reading the next one.
        base_ += storedRows();
        data_.clear();
        slots_.clear();
        stored_ = 0;
        fetchRun();
    }
}

void RowSet::fetchRun() const {
    throwPending();
    if (!fetchOne()) return;  // a failure of the run's first row is thrown at once
    const std::size_t most = source_ ? source_->rowsAhead() : 1;
    for (std::size_t i = 1; i < most && source_ && data_.size() < kBytesAhead; ++i) {
        try {
            if (!fetchOne()) return;
        } catch (...) {
            pending_ = std::current_exception();
            return;
        }
    }
}

void RowSet::throwPending() const {
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
}

bool RowSet::fetchOne() const {
    if (!source_) return false;
    const std::size_t before = slots_.size();
    const std::size_t rowsBefore = stored_;
    const std::size_t bytesBefore = data_.size();
    bool fetched = false;
    try {
        fetched = source_->fetch(const_cast<RowSet&>(*this));
    } catch (...) {
        // A row half added is no row; the source is not asked again.
        slots_.resize(before);
        stored_ = rowsBefore;
        data_.resize(bytesBefore);
        source_.reset();
        throw;
    }
    if (!fetched) {
        slots_.resize(before);
        stored_ = rowsBefore;
        source_.reset();
    }
    return fetched;
}

void RowSet::fetchAll() const {
    throwPending();
    while (fetchOne()) {
    }
}

void RowSet::addRow() {
    slots_.resize(slots_.size() + fields_.size());
    ++stored_;
}

void RowSet::setCell(std::size_t field, std::string_view text, double number) {
    if (field >= fields_.size() || slots_.size() < fields_.size()) {
        throw DatabaseError("No row to set field " + std::to_string(field) + " of");
    }
    if (text.size() > UINT32_MAX) throw DatabaseError("A value of over 4 GB");
    Slot& s = slots_[slots_.size() - fields_.size() + field];
    s.offset = data_.size();
    s.length = static_cast<std::uint32_t>(text.size());
    s.isNull = false;
    s.number = number;
    data_.append(text);
}

void RowSet::refuseCell(std::size_t field, std::size_t start) const {
    if (field < fields_.size() && slots_.size() >= fields_.size() && start <= data_.size())
        throw DatabaseError("A value of over 4 GB");
    throw DatabaseError("No row to set field " + std::to_string(field) + " of");
}

std::size_t RowSet::capacityBytes() const {
    // The text a std::string holds in itself (short string) is no memory of its own.
    const std::size_t text = data_.capacity() > std::string().capacity() ? data_.capacity() : 0;
    return text + slots_.capacity() * sizeof(Slot);
}

std::string_view RowSet::textAt(std::size_t row, std::size_t field) const {
    const Slot& s = slot(row, field);
    return std::string_view(data_).substr(s.offset, s.length);
}

const RowSet::Slot& RowSet::slot(std::size_t row, std::size_t field) const {
    if (field >= fields_.size())
        throw std::out_of_range("RowSet: no field " + std::to_string(field));
    if (row >= storedRows()) throw std::out_of_range("RowSet: no row " + std::to_string(row));
    return slots_[row * fields_.size() + field];
}

const RowSet::Slot& RowSet::currentSlot(std::size_t field) const {
    if (cursor_ >= base_ + storedRows()) throw DatabaseError("No current row");
    return slot(cursor_ - base_, field);
}

RowCells RowSet::currentCells() const {
    if (fields_.empty()) throw DatabaseError("No current row");
    return RowCells(data_.data(), &currentSlot(0));
}

std::size_t RowSet::findField(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (equalsIgnoringAsciiCase(fields_[i].name, name)) return i;
    }
    return npos;
}

FieldRef RowSet::fieldByName(std::string_view name) const {
    const std::size_t index = findField(name);
    if (index == npos) throw DatabaseError("Field '" + std::string(name) + "' not found");
    return FieldRef(*this, index);
}

}  // namespace du
