#include "gateway/statement_builder.h"

#include <algorithm>
#include <array>
#include <cstdint>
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

// The most bytes the literal of a text of `bytes` bytes takes: every byte "%%%%", and quotes.
std::size_t mostLiteralBytes(std::size_t bytes) { return 4 * bytes + 2; }

// The quoted literal of a text value as it stands in the finished value list, written at `out`
// (room for mostLiteralBytes); returns the end. The value's "%" is doubled and its ";" becomes
// "-"; the list as a whole then has every "%" doubled once more and every ";" turned into a
// space. Text literals are the only source of "%" and ";" in the list, so both steps are done
// here at once: "%" is written "%%%%", and no ";" is left for the list's step to find.
char* writeTextByte(char* out, char c) {
    if (!kChanged[static_cast<unsigned char>(c)]) {
        *out++ = c;
    } else if (c == '%') {
        std::memcpy(out, "%%%%", 4);
        out += 4;
    } else if (c == ';') {
        *out++ = '-';
    } else {
        *out++ = '\'';
        *out++ = '\'';
    }
    return out;
}

// Whether any of the 8 bytes of `word` is one that a literal writes otherwise (kChanged): a
// byte equal to b is a zero byte of word ^ (b in every byte), which the borrow of subtracting
// 1 from every byte finds; exact for whether there is one, which is all that is asked.
bool holdsChangedByte(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    return (zeroByte(word ^ (kOnes * '%')) | zeroByte(word ^ (kOnes * ';')) |
            zeroByte(word ^ (kOnes * '\''))) != 0;
}

char* writeTextLiteral(char* out, std::string_view text) {
    *out++ = '\'';
    // Eight bytes at a time while none of them is changed (the room holds 4 bytes for each).
    const char* in = text.data();
    const char* const end = in + text.size();
    while (end - in >= 8) {
        std::uint64_t word;
        std::memcpy(&word, in, sizeof word);
        if (holdsChangedByte(word)) {
            for (const char* const stop = in + 8; in != stop; ++in) out = writeTextByte(out, *in);
        } else {
            std::memcpy(out, &word, sizeof word);
            out += 8;
            in += 8;
        }
    }
    // The last bytes of a text of 8 or more, as the last 8 bytes when none of those changes: the
    // ones before `in` stand written as they are, and are written again the same.
    if (in != end && text.size() >= 8) {
        std::uint64_t word;
        std::memcpy(&word, end - 8, sizeof word);
        if (!holdsChangedByte(word)) {
            std::memcpy(out - (8 - (end - in)), &word, sizeof word);
            out += end - in;
            in = end;
        }
    }
    for (; in != end; ++in) out = writeTextByte(out, *in);
    *out++ = '\'';
    return out;
}

void appendTextLiteral(std::string& values, std::string_view text) {
    const std::size_t at = values.size();
    values.resize(at + mostLiteralBytes(text.size()));
    char* const start = values.data();
    values.resize(static_cast<std::size_t>(writeTextLiteral(start + at, text) - start));
}

// A numeric value: an integer keeps all its digits (a 17-digit key would otherwise be rounded
// to 15 and no longer match the deletes that name it); up to 15 digits both forms are the same.
bool writesAsItStands(std::string_view text, bool numberAsItStands) {
    return numberAsItStands || isPlainInteger(text);
}

char* writeBytes(char* out, std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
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
    std::string stored;
    return std::string(storedText(value, stored));
}

std::string_view storedText(std::string_view value, std::string& scratch) {
    const std::string_view trimmed = trimControls(value);
    if (trimmed.find(';') == std::string_view::npos) return trimmed;
    scratch.assign(trimmed);
    for (char& c : scratch) {
        if (c == ';') c = '-';
    }
    return scratch;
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

std::size_t InsertStatements::mostBytes(const RowCells& cells) const {
    std::size_t most = head_.size() + values_.size() + kCrLf.size() + 1;
    for (const Value& value : values_) {
        const std::size_t bytes = cells.isNull(value.field) ? 0 : cells.text(value.field).size();
        switch (value.how) {
            case FieldTypeClass::numeric:
                most += std::max(bytes, kGeneralNumberBytes);
                break;
            case FieldTypeClass::text:
                most += std::max(mostLiteralBytes(bytes), std::size_t{4});
                break;
            case FieldTypeClass::blob:
            case FieldTypeClass::boolean:
                most += 4;
                break;
        }
    }
    return most;
}

char* InsertStatements::write(char* p, const RowCells& cells) const {
    p = writeBytes(p, head_);
    bool first = true;
    for (const Value& value : values_) {
        if (!first) *p++ = ',';
        first = false;
        const bool isNull = cells.isNull(value.field);
        switch (value.how) {
            case FieldTypeClass::numeric:
                if (isNull) {
                    *p++ = '0';
                } else if (const std::string_view text = cells.text(value.field);
                           writesAsItStands(text, value.numberAsItStands)) {
                    p = writeBytes(p, text);
                } else {
                    p = formatGeneralTo(p, cells.number(value.field));
                }
                break;
            case FieldTypeClass::blob:
                p = writeBytes(p, "NULL");
                break;
            case FieldTypeClass::boolean:
                if (isNull) {
                    p = writeBytes(p, "NULL");
                } else {
                    *p++ = cells.number(value.field) != 0 ? '1' : '0';
                }
                break;
            case FieldTypeClass::text:
                if (isNull) {
                    p = writeBytes(p, "NULL");
                } else {
                    p = writeTextLiteral(p, trimControls(cells.text(value.field)));
                }
                break;
        }
    }
    *p++ = ')';
    return writeBytes(p, kCrLf);
}

void InsertStatements::append(std::string& out) const {
    const RowCells cells = rows_.currentCells();
    // Written in place, into room for the most the row's values can take.
    const std::size_t at = out.size();
    out.resize(at + mostBytes(cells));
    char* const start = out.data();
    out.resize(static_cast<std::size_t>(write(start + at, cells) - start));
}

void InsertStatements::addTo(ScriptLines& script) const {
    // A day's upload writes a statement for every row of the day: each is written once, into
    // room that is kept from row to row, and copied once, into the script.
    const RowCells cells = rows_.currentCells();
    const std::size_t most = mostBytes(cells) + 1;
    if (scratch_.size() < most) scratch_.resize(std::max(most, 2 * scratch_.size()));
    char* const start = scratch_.data();
    char* end = write(start, cells);
    *end++ = ';';
    script.add(std::string_view(start, static_cast<std::size_t>(end - start)));
}

}  // namespace du
