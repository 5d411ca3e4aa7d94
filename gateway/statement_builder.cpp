#include "gateway/statement_builder.h"

#include <array>
#include <cstring>

#include "common/bytes.h"
#include "common/number_format.h"

namespace du {

FieldTypeClass fieldTypeClass(FieldType type) {
    switch (type) {
        case FieldType::ftSmallint:
        case FieldType::ftInteger:
        case FieldType::ftWord:
        case FieldType::ftLargeint:
        case FieldType::ftFloat:
        case FieldType::ftCurrency:
        case FieldType::ftBCD:
        case FieldType::ftFMTBcd:
            return FieldTypeClass::numeric;
        case FieldType::ftBlob:
            return FieldTypeClass::blob;
        case FieldType::ftBoolean:
            return FieldTypeClass::boolean;
        case FieldType::ftString:
        case FieldType::ftFixedChar:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftDate:
        case FieldType::ftTime:
        case FieldType::ftDateTime:
        case FieldType::ftTimeStamp:
        case FieldType::ftUnknown:
            return FieldTypeClass::text;
    }
    return FieldTypeClass::text;
}

std::string queryLiteral(std::string_view value) {
    return quoteLiteral(replaceAll(value, "%", "%%"));
}

namespace {

bool isPlainInteger(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The bytes that a text literal writes otherwise than as they stand.
constexpr auto kChanged = [] {
    std::array<bool, 256> changed{};
    changed[static_cast<unsigned char>('%')] = true;
    changed[static_cast<unsigned char>(';')] = true;
    changed[static_cast<unsigned char>('\'')] = true;
    return changed;
}();

// The quoted literal of a text value as it stands in the finished value list. The value's
// "%" is doubled and its ";" becomes "-"; the list as a whole then has every "%" doubled once
// more and every ";" turned into a space. Text literals are the only source of "%" and ";"
// in the list, so both steps are done here at once: "%" is written "%%%%", and no ";" is left
// for the list's step to find. The bytes between those that change go in as runs.
void appendTextLiteral(std::string& values, std::string_view text) {
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    const char* p = run;
    while (p != end && !kChanged[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) {
        // The usual text, with nothing to change: written at once with its quotes.
        const std::size_t at = values.size();
        values.resize(at + text.size() + 2);
        char* out = values.data() + at;
        out[0] = '\'';
        if (!text.empty()) std::memcpy(out + 1, text.data(), text.size());
        out[text.size() + 1] = '\'';
        return;
    }
    values += '\'';
    for (; p != end; ++p) {
        const char c = *p;
        if (!kChanged[static_cast<unsigned char>(c)]) continue;
        values.append(run, static_cast<std::size_t>(p - run));
        run = p + 1;
        if (c == '%') {
            values.append("%%%%", 4);
        } else if (c == ';') {
            values += '-';
        } else {
            values.append("''", 2);
        }
    }
    values.append(run, static_cast<std::size_t>(end - run));
    values += '\'';
}

void appendNumber(std::string& values, std::string_view text, double number, bool asItStands) {
    // An integer keeps all its digits (a 17-digit key would otherwise be rounded to 15 and no
    // longer match the deletes that name it); up to 15 digits both forms are the same.
    if (asItStands || isPlainInteger(text)) {
        values += text;
    } else {
        values += formatGeneral(number);
    }
}

}  // namespace

std::string scriptLiteral(std::string_view value) {
    std::string literal;
    literal.reserve(value.size() + 2);
    appendTextLiteral(literal, trimControls(value));
    return literal;
}

void appendScriptLiteral(std::string& out, std::string_view value) {
    appendTextLiteral(out, trimControls(value));
}

std::string storedText(std::string_view value) {
    std::string stored(trimControls(value));
    for (char& c : stored) {
        if (c == ';') c = '-';
    }
    return stored;
}

std::string BuildInsertStatement(const RowSet& rows, std::string_view tableName) {
    std::string statement;
    statement.reserve(256);
    appendInsertStatement(statement, rows, tableName);
    return statement;
}

void appendInsertStatement(std::string& out, const RowSet& rows, std::string_view tableName) {
    InsertStatements(rows, tableName).append(out);
}

InsertStatements::InsertStatements(const RowSet& rows, std::string_view tableName) : rows_(rows) {
    head_.append("INSERT INTO ").append(tableName).append("(");
    bool first = true;
    for (std::size_t i = 0; i < rows.fieldCount(); ++i) {
        const FieldDef& field = rows.fieldDefs()[i];
        if (!field.isDataField) continue;
        if (!first) head_ += ',';
        first = false;
        head_ += field.name;
        values_.push_back({i, fieldTypeClass(field.type), field.textIsStatementNumber});
    }
    head_.append(") values(");
}

void InsertStatements::append(std::string& out) const {
    out += head_;
    const RowCells cells = rows_.currentCells();
    bool first = true;
    for (const Value& value : values_) {
        if (!first) out += ',';
        first = false;
        const bool isNull = cells.isNull(value.field);
        switch (value.how) {
            case FieldTypeClass::numeric:
                if (isNull) {
                    out += '0';
                } else {
                    appendNumber(out, cells.text(value.field), cells.number(value.field),
                                 value.numberAsItStands);
                }
                break;
            case FieldTypeClass::blob:
                out.append("NULL", 4);
                break;
            case FieldTypeClass::boolean:
                if (isNull) {
                    out.append("NULL", 4);
                } else {
                    out += cells.number(value.field) != 0 ? '1' : '0';
                }
                break;
            case FieldTypeClass::text:
                if (isNull) {
                    out.append("NULL", 4);
                } else {
                    appendTextLiteral(out, trimControls(cells.text(value.field)));
                }
                break;
        }
    }
    out.append(")").append(kCrLf);
}

}  // namespace du
