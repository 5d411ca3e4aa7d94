/*
 * Builds the XML packet for a row set as one string. writeDataPacket first settles the attribute
 * names, then appends a FIELD for each column and a ROW for each stored row, and both use those
 * same names. The written type of a column decides its attributes, and its value kind decides
 * whether appendValue escapes the text, reformats a date or time, or encodes Base64. A date or
 * time text that does not parse throws DataPacketError, and the partly built string is dropped.
 */
#include "packet/writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "packet/data_packet.h"
#include "packet/field_types.h"
#include "packet/value_forms.h"

namespace platform {

namespace {

using namespace packet;

// The row set's text forms: "yyyy/mm/dd" and "hh:nn:ss".
std::optional<Date> textDate(std::string_view text) {
    // Length and separators pin each digit group to its place: 2024/03/05 gives 2024, 3 and 5,
    // while 2024/3/5 is refused for its length.
    if (text.size() != 10 || text[4] != '/' || text[7] != '/') return std::nullopt;
    const Date d{digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2)};
    if (!validDate(d)) return std::nullopt;
    return d;
}

std::optional<Time> textTime(std::string_view text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    // The text form has no milliseconds, so they are set to 0 and the written time ends in 000.
    const Time t{digitsAt(text, 0, 2), digitsAt(text, 3, 2), digitsAt(text, 6, 2), 0};
    if (!validTime(t)) return std::nullopt;
    return t;
}

// Writes three bytes as four characters of 6 bits each. One or two bytes left at the end go into
// the high bits of a zeroed value, and = fills the group up to four: the two bytes Ma give TWE=,
// and M alone gives TQ==.
void appendBase64(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The step through uint8_t stops a byte from 0x80 up from being sign-extended over its
        // neighbours' bits.
        const auto b = [&](std::size_t k) { return std::uint32_t(std::uint8_t(bytes[i + k])); };
        const std::uint32_t v = b(0) << 16 | b(1) << 8 | b(2);
        for (int shift = 18; shift >= 0; shift -= 6) out += kBase64[(v >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
}

// What the engine writes for each byte of a value; empty: the byte itself.
const std::array<std::string_view, 256>& escapeTable() {
    static const std::array<std::string_view, 256> table = [] {
        std::array<std::string_view, 256> t{};
        // Static because the table keeps views of these buffers, which must live as long as it
        // does. Seven characters hold the six of a reference and its terminator.
        static std::array<std::array<char, 7>, 32> controls{};
        for (int c = 0; c < 32; ++c) {
            std::snprintf(controls[c].data(), controls[c].size(), "&#%03d;", c);
            t[c] = std::string_view(controls[c].data(), 6);
        }
        t['<'] = "&lt;";
        t['>'] = "&gt;";
        t['"'] = "&quot;";
        t['&'] = "&amp;";
        t['\''] = "&apos;";
        t['\\'] = "&#092;";
        return t;
    }();
    return table;
}

// Copies runs of plain bytes in one piece: start marks the first byte not yet written, and each
// replacement moves it on. For a<b this appends a, the replacement and, after the loop, b.
void appendEscaped(std::string& out, std::string_view text) {
    const auto& table = escapeTable();
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view replacement = table[static_cast<unsigned char>(text[i])];
        if (replacement.empty()) continue;
        out.append(text, start, i - start);
        out += replacement;
        start = i + 1;
    }
    out.append(text, start, text.size() - start);
}

[[noreturn]] void cannotWrite(const du::FieldDef& field, std::string_view value) {
    throw DataPacketError("Cannot write value '" + std::string(value) + "' of field " + field.name +
                          " as " + du::fieldTypeName(field.type));
}

// Text and numbers go out as they stand, escaped but not checked. Dates and times are parsed from
// the text, not taken from the number, so a text in another form throws.
void appendValue(std::string& out, const du::FieldDef& field, std::string_view text,
                 double number) {
    switch (valueKind(field.type)) {
        case ValueKind::kText:
        case ValueKind::kNumber:
            appendEscaped(out, text);
            return;
        case ValueKind::kBoolean:
            // The number is consulted when the text is neither of these two spellings; anything
            // but 0 is then TRUE.
            if (text == "True" || text == "False") {
                out += text == "True" ? "TRUE" : "FALSE";
            } else {
                out += number != 0 ? "TRUE" : "FALSE";
            }
            return;
        case ValueKind::kDate: {
            const auto d = textDate(text);
            if (!d) cannotWrite(field, text);
            out += formatDate(*d, kEngineDate);
            return;
        }
        case ValueKind::kTime: {
            const auto t = textTime(text);
            if (!t) cannotWrite(field, text);
            out += formatTime(*t, kEngineTime);
            return;
        }
        case ValueKind::kDateTime: {
            const auto d = textDate(text.substr(0, 10));
            const bool hasTime = text.size() > 10;
            // A date alone gets a dummy midnight here and no T part below. With a time, 2024/03/05
            // 14:07:09 becomes 20240305T14:07:09000; any character but a blank at position 10 is
            // refused.
            const auto t = !hasTime          ? std::optional<Time>(Time{0, 0, 0, 0})
                           : text[10] == ' ' ? textTime(text.substr(11))
                                             : std::nullopt;
            if (!d || !t) cannotWrite(field, text);
            out += formatDate(*d, kEngineDate);
            if (hasTime) out += "T" + formatTime(*t, kEngineTime);
            return;
        }
        case ValueKind::kBlob:
            appendBase64(out, text);
            return;
    }
}

// Works on bytes: those from 0x80 up count as letters, since the code page is not decoded here. A
// blank, a colon or a leading digit makes the name unusable.
bool isXmlName(std::string_view name) {
    const auto isStart = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    };
    const auto isPart = [&](unsigned char c) {
        return isStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    };
    if (name.empty() || !isStart(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return isPart(static_cast<unsigned char>(c)); });
}

// Row attribute names: the field name where it is a usable XML name and not taken, else a
// made-up one (the real name then goes to `fieldname`).
std::vector<std::string> attributeNames(const std::vector<du::FieldDef>& fields) {
    std::vector<std::string> names;
    // RowState counts as taken from the start, so no column can occupy the attribute that holds a
    // row's state.
    std::unordered_set<std::string> taken{"RowState"};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string name = fields[i].name;
        // Ends at the first free name: a third field called Unit Price becomes F3, or F3_2 when F3
        // is taken. The second of two equal names gets a made-up one as well.
        for (int n = 1; !isXmlName(name) || taken.count(name) > 0; ++n) {
            name = "F" + std::to_string(i + 1) + (n > 1 ? "_" + std::to_string(n) : "");
        }
        taken.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

// WIDTH of a string field: its longest value in bytes (at least 1); DECIMALS of a fixed
// field: the most digits after the point.
struct ColumnSize {
    std::size_t width = 1;
    std::size_t decimals = 0;
};

ColumnSize columnSize(const du::RowSet& rows, std::size_t index) {
    ColumnSize size;
    for (std::size_t row = 0; row < rows.storedRows(); ++row) {
        if (rows.isNullAt(row, index)) continue;
        const std::string_view text = rows.textAt(row, index);
        size.width = std::max(size.width, text.size());
        const std::size_t point = text.find('.');
        if (point != std::string::npos) {
            // For 12.50 the point is at 2 of 5 bytes, so 5 - 2 - 1 gives 2 decimals.
            size.decimals = std::max(size.decimals, text.size() - point - 1);
        }
    }
    return size;
}

void appendField(std::string& out, const du::FieldDef& field, const std::string& attr,
                 const du::RowSet& rows, std::size_t index) {
    const WrittenType& type = writtenType(field.type);
    out += "<FIELD attrname=\"";
    appendEscaped(out, attr);
    if (attr != field.name) {
        out += "\" fieldname=\"";
        appendEscaped(out, field.name);
    }
    out += "\" fieldtype=\"";
    out += type.fieldtype;
    out += '"';
    // Tested before hasWidth, because the decimal types have both flags set and take a fixed
    // WIDTH.
    if (type.hasDecimals) {
        out +=
            " DECIMALS=\"" + std::to_string(columnSize(rows, index).decimals) + "\" WIDTH=\"18\"";
    } else if (type.hasWidth) {
        out += " WIDTH=\"" + std::to_string(columnSize(rows, index).width) + "\"";
    }
    if (!type.subtype.empty()) {
        out += " SUBTYPE=\"";
        out += type.subtype;
        out += '"';
    }
    out += "/>";
}

std::size_t estimatedSize(const du::RowSet& rows, const std::vector<std::string>& attrs) {
    std::size_t bytes = 512;
    for (std::size_t row = 0; row < rows.storedRows(); ++row) {
        bytes += 8;
        for (std::size_t i = 0; i < rows.fieldCount(); ++i) {
            // The 4 covers the blank, the equals sign and two quotes. Lengths are those before
            // escaping or Base64, so this is a guess for reserve; the string still grows when it
            // falls short.
            if (!rows.isNullAt(row, i)) bytes += attrs[i].size() + rows.textAt(row, i).size() + 4;
        }
    }
    return bytes + bytes / 16;
}

}  // namespace

// The rows held in the set are written (a set read from a database cursor holds only part of
// its rows while it is walked: the trial server fills its sets whole).
std::string writeDataPacket(const du::RowSet& rows) {
    const std::vector<du::FieldDef>& fields = rows.fieldDefs();
    const std::vector<std::string> attrs = attributeNames(fields);

    std::string out;
    out.reserve(estimatedSize(rows, attrs));
    out += "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
    out += "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (std::size_t i = 0; i < fields.size(); ++i) appendField(out, fields[i], attrs[i], rows, i);
    out += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (std::size_t row = 0; row < rows.storedRows(); ++row) {
        out += "<ROW";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // An absent attribute is how a null is written; an empty text that is not null still
            // gets its attribute.
            if (rows.isNullAt(row, i)) continue;
            out += ' ';
            // Needs no escaping, since isXmlName lets through no character that escapeTable
            // replaces.
            out += attrs[i];
            out += "=\"";
            appendValue(out, fields[i], rows.textAt(row, i), rows.numberAt(row, i));
            out += '"';
        }
        out += "/>";
    }
    out += "</ROWDATA></DATAPACKET>";
    return out;
}

}  // namespace platform
