#include "common/row_set.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/errors.h"

namespace du {

const char* fieldTypeName(FieldType type) {
    switch (type) {
        case FieldType::ftUnknown: return "ftUnknown";
        case FieldType::ftString: return "ftString";
        case FieldType::ftSmallint: return "ftSmallint";
        case FieldType::ftInteger: return "ftInteger";
        case FieldType::ftWord: return "ftWord";
        case FieldType::ftBoolean: return "ftBoolean";
        case FieldType::ftFloat: return "ftFloat";
        case FieldType::ftCurrency: return "ftCurrency";
        case FieldType::ftBCD: return "ftBCD";
        case FieldType::ftDate: return "ftDate";
        case FieldType::ftTime: return "ftTime";
        case FieldType::ftDateTime: return "ftDateTime";
        case FieldType::ftBlob: return "ftBlob";
        case FieldType::ftMemo: return "ftMemo";
        case FieldType::ftFixedChar: return "ftFixedChar";
        case FieldType::ftWideString: return "ftWideString";
        case FieldType::ftLargeint: return "ftLargeint";
        case FieldType::ftTimeStamp: return "ftTimeStamp";
        case FieldType::ftFMTBcd: return "ftFMTBcd";
    }
    return "ftUnknown";
}

const std::string& FieldRef::name() const { return rows_->fields_.at(index_).name; }
FieldType FieldRef::dataType() const { return rows_->fields_.at(index_).type; }
bool FieldRef::isDataField() const { return rows_->fields_.at(index_).isDataField; }
const Cell& FieldRef::cell() const { return rows_->currentCell(index_); }
bool FieldRef::isNull() const { return cell().isNull; }
const std::string& FieldRef::asString() const { return cell().text; }
double FieldRef::asFloat() const { return cell().number; }

void RowSet::assign(std::vector<FieldDef> fields, std::vector<Row> rows) {
    fields_ = std::move(fields);
    rows_ = std::move(rows);
    cursor_ = 0;
}

void RowSet::clear() { assign({}, {}); }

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

const Cell& RowSet::currentCell(std::size_t index) const {
    if (cursor_ >= rows_.size()) throw DatabaseError("No current row");
    return rows_[cursor_].at(index);
}

}  // namespace du
