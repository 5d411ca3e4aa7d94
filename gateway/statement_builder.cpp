#include "gateway/statement_builder.h"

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

// The quoted literal of a text value as it stands in the finished value list. The value's
// "%" is doubled and its ";" becomes "-"; the list as a whole then has every "%" doubled once
// more and every ";" turned into a space. Text literals are the only source of "%" and ";"
// in the list, so both steps are done here at once: "%" is written "%%%%", and no ";" is left
// for the list's step to find.
void appendTextLiteral(std::string& values, std::string_view text) {
    values += '\'';
    for (const char c : text) {
        switch (c) {
            case '%':
                values += "%%%%";
                break;
            case ';':
                values += '-';
                break;
            case '\'':
                values += "''";
                break;
            default:
                values += c;
        }
    }
    values += '\'';
}

void appendValue(std::string& values, const FieldRef& field) {
    switch (fieldTypeClass(field.dataType())) {
        case FieldTypeClass::numeric:
            // An integer keeps all its digits (a 17-digit key would otherwise be rounded to
            // 15 and no longer match the deletes that name it); up to 15 digits both forms
            // are the same.
            if (field.isNull()) {
                values += '0';
            } else if (field.textIsStatementNumber() || isPlainInteger(field.text())) {
                values += field.text();
            } else {
                values += formatGeneral(field.asFloat());
            }
            return;
        case FieldTypeClass::blob:
            values += "NULL";
            return;
        case FieldTypeClass::boolean:
            values += field.isNull() ? "NULL" : (field.asFloat() != 0 ? "1" : "0");
            return;
        case FieldTypeClass::text:
            if (field.isNull()) {
                values += "NULL";
            } else {
                appendTextLiteral(values, trimControls(field.text()));
            }
            return;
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
    out.append("INSERT INTO ").append(tableName).append("(");
    bool first = true;
    for (std::size_t i = 0; i < rows.fieldCount(); ++i) {
        const FieldRef field = rows.field(i);
        if (!field.isDataField()) continue;
        if (!first) out += ',';
        first = false;
        out += field.name();
    }
    out.append(") values(");
    first = true;
    for (std::size_t i = 0; i < rows.fieldCount(); ++i) {
        const FieldRef field = rows.field(i);
        if (!field.isDataField()) continue;
        if (!first) out += ',';
        first = false;
        appendValue(out, field);
    }
    out.append(")").append(kCrLf);
}

}  // namespace du
