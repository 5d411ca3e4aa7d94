/*
 * Turns the engine's XML packets into row sets and row sets back into packets. Loading runs
 * parsePacket, readFields and then, for each ROW, readRowAttributes, which hands values to
 * readCell; the finished set replaces the caller's in one move, so a refused packet leaves it as
 * it was. Counting cuts the rows out, parses the rest as a frame and scans the rows as text,
 * falling back to loading when their shape is unusual. Writing names the columns first, then emits
 * a FIELD for each and a ROW for each stored row. Both directions pick a value's form through
 * valueKind.
 */
#include "platform/data_packet.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <pugixml.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

namespace {

using du::Cell;
using du::FieldType;

// ---- The engine's field types ------------------------------------------------------------

struct EngineType {
    std::string_view fieldtype;
    std::string_view subtype;  // empty: any subtype not listed in an earlier row
    FieldType type;
};

// Read in order: the first row whose fieldtype and subtype match wins.
constexpr EngineType kEngineTypes[] = {
    {"string", "FixedChar", FieldType::ftFixedChar},
    {"string", "WideText", FieldType::ftWideString},
    {"string", "", FieldType::ftString},
    {"string.uni", "", FieldType::ftWideString},
    {"i1", "", FieldType::ftSmallint},
    {"i2", "", FieldType::ftSmallint},
    {"i4", "", FieldType::ftInteger},
    {"i8", "", FieldType::ftLargeint},
    {"ui1", "", FieldType::ftWord},
    {"ui2", "", FieldType::ftWord},
    // An unsigned 32-bit value does not fit an integer field.
    {"ui4", "", FieldType::ftLargeint},
    {"ui8", "", FieldType::ftLargeint},
    {"r4", "Money", FieldType::ftCurrency},
    {"r8", "Money", FieldType::ftCurrency},
    {"r4", "", FieldType::ftFloat},
    {"r8", "", FieldType::ftFloat},
    {"fixed", "", FieldType::ftBCD},
    {"fixedFMT", "", FieldType::ftFMTBcd},
    {"boolean", "", FieldType::ftBoolean},
    {"date", "", FieldType::ftDate},
    {"time", "", FieldType::ftTime},
    {"dateTime", "", FieldType::ftDateTime},
    {"SQLdateTime", "", FieldType::ftTimeStamp},
    {"bin.hex", "Text", FieldType::ftMemo},
    {"bin.hex", "WideText", FieldType::ftMemo},
    {"bin.hex", "", FieldType::ftBlob},
};

FieldType readFieldType(std::string_view fieldtype, std::string_view subtype) {
    for (const EngineType& entry : kEngineTypes) {
        // An empty subtype in the table takes whatever is left: bin.hex with Binary passes the
        // Text and WideText rows and ends as ftBlob, while r8 with Money stops before the plain r8
        // row.
        if (entry.fieldtype == fieldtype && (entry.subtype.empty() || entry.subtype == subtype)) {
            return entry.type;
        }
    }
    // A FIELD of an unlisted type is not refused; its values are read as text, since ftUnknown has
    // the kind kText.
    return FieldType::ftUnknown;
}

// How a field's values are written in the packet.
enum class ValueKind { kText, kNumber, kBoolean, kDate, kTime, kDateTime, kBlob };

// The FIELD attributes the writer gives a row set type; WIDTH and DECIMALS come from the data.
struct WrittenType {
    FieldType type;
    std::string_view fieldtype;
    std::string_view subtype;
    // Used by readCell as well as appendValue, so changing it for a type changes both what is
    // accepted and what is written.
    ValueKind kind;
    bool hasWidth;
    bool hasDecimals;
};

// The ftUnknown row has to stay first, because writtenType returns index 0 for a type without a
// row. Each type has one written form, so a ui4 field loads as ftLargeint and goes back out as i8.
// A memo is labelled bin.hex, yet its value is handled as text; Base64 is for ftBlob.
constexpr WrittenType kWrittenTypes[] = {
    {FieldType::ftUnknown, "string", "", ValueKind::kText, true, false},
    {FieldType::ftString, "string", "", ValueKind::kText, true, false},
    {FieldType::ftFixedChar, "string", "FixedChar", ValueKind::kText, true, false},
    {FieldType::ftWideString, "string", "WideText", ValueKind::kText, true, false},
    {FieldType::ftSmallint, "i2", "", ValueKind::kNumber, false, false},
    {FieldType::ftInteger, "i4", "", ValueKind::kNumber, false, false},
    {FieldType::ftWord, "ui2", "", ValueKind::kNumber, false, false},
    {FieldType::ftLargeint, "i8", "", ValueKind::kNumber, false, false},
    {FieldType::ftFloat, "r8", "", ValueKind::kNumber, false, false},
    {FieldType::ftCurrency, "r8", "Money", ValueKind::kNumber, false, false},
    {FieldType::ftBCD, "fixed", "", ValueKind::kNumber, true, true},
    {FieldType::ftFMTBcd, "fixedFMT", "", ValueKind::kNumber, true, true},
    {FieldType::ftBoolean, "boolean", "", ValueKind::kBoolean, false, false},
    {FieldType::ftDate, "date", "", ValueKind::kDate, false, false},
    {FieldType::ftTime, "time", "", ValueKind::kTime, false, false},
    {FieldType::ftDateTime, "dateTime", "", ValueKind::kDateTime, false, false},
    {FieldType::ftTimeStamp, "SQLdateTime", "", ValueKind::kDateTime, false, false},
    {FieldType::ftMemo, "bin.hex", "Text", ValueKind::kText, false, false},
    {FieldType::ftBlob, "bin.hex", "Binary", ValueKind::kBlob, false, false},
};

const WrittenType& writtenType(FieldType type) {
    for (const WrittenType& entry : kWrittenTypes) {
        if (entry.type == type) return entry;
    }
    return kWrittenTypes[0];
}

ValueKind valueKind(FieldType type) { return writtenType(type).kind; }

// ---- Small parsers -----------------------------------------------------------------------

std::optional<double> parseNumber(std::string_view text) {
    // from_chars takes a minus sign but no plus sign, so a leading plus is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    // from_chars expects a point whatever the locale, and the end check below refuses trailing
    // bytes: 12.5 passes, while 12,5 stops at the comma and is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads `count` decimal digits at `pos`; -1 when they are not all there.
int digitsAt(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return -1;
    // The callers here ask for at most four digits, so the int cannot overflow.
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Plain numbers with no check of their own: digitsAt may have put -1 in a member, so validDate has
// to pass before a date is formatted or turned into a serial. The same goes for Time and
// validTime.
struct Date {
    int year, month, day;
};
struct Time {
    int hour, minute, second, millis;
};

// The casts need values of 0 or more, which validDate tests before it calls this. The result can
// still name no real day, so ok() has to be asked.
std::chrono::year_month_day calendarDate(const Date& d) {
    return std::chrono::year_month_day{std::chrono::year{d.year},
                                       std::chrono::month(static_cast<unsigned>(d.month)),
                                       std::chrono::day(static_cast<unsigned>(d.day))};
}

bool validDate(const Date& d) {
    // ok() knows month lengths and leap years: 2024-02-29 passes and 2023-02-29 does not. The
    // signs stand first because && stops there, before a -1 could reach the casts.
    return d.year >= 0 && d.month >= 0 && d.day >= 0 && calendarDate(d).ok();
}
bool validTime(const Time& t) {
    // The upper limits exclude 24:00:00 and a leap second of 60; the lower ones catch the -1 of
    // digitsAt.
    return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
           t.second < 60 && t.millis >= 0 && t.millis < 1000;
}

// The day number of the platform's date values: days since 1899-12-30.
double daySerial(const Date& d) {
    using namespace std::chrono;
    const sys_days epoch{year{1899} / December / 30};
    // The epoch itself gives 0, 1900-01-01 gives 2 and 1899-12-29 gives -1.
    return static_cast<double>((sys_days{calendarDate(d)} - epoch).count());
}

// Works in seconds and divides by the 86400 of a day: 06:00:00 is 21600 seconds and gives 0.25. A
// valid time stays below 1, so it cannot run into the next day.
double dayFraction(const Time& t) {
    return ((t.hour * 60.0 + t.minute) * 60.0 + t.second + t.millis / 1000.0) / 86400.0;
}

// Before the epoch the fraction still counts forward from the day's start, so it is taken
// away from a negative day number.
double dateTimeSerial(const Date& d, const Time& t) {
    const double days = daySerial(d);
    // Example: 1899-12-29 06:00 has day number -1 and fraction 0.25, which gives -1.25, while
    // 1900-01-01 06:00 gives 2.25.
    return days < 0 ? days - dayFraction(t) : days + dayFraction(t);
}

// The engine's forms: date "YYYYMMDD", time "HH:MM:SS" with optional milliseconds.
std::optional<Date> engineDate(std::string_view text) {
    // With the length fixed at 8, the three reads cover every character, so a sign, blank or
    // separator anywhere is refused.
    if (text.size() != 8) return std::nullopt;
    const Date d{digitsAt(text, 0, 4), digitsAt(text, 4, 2), digitsAt(text, 6, 2)};
    if (!validDate(d)) return std::nullopt;
    return d;
}

std::optional<Time> engineTime(std::string_view text) {
    if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    Time t{digitsAt(text, 0, 2), digitsAt(text, 3, 2), digitsAt(text, 6, 2), 0};
    std::string_view millis = text.substr(8);
    if (!millis.empty()) {
        if (millis.size() > 3) return std::nullopt;
        t.millis = digitsAt(millis, 0, millis.size());
        // Fewer than three digits count as a decimal fraction of the second: 5 becomes 500 and 25
        // becomes 250. A character that is no digit gave -1, which stays negative here, so
        // validTime refuses it.
        for (std::size_t i = millis.size(); i < 3; ++i) t.millis *= 10;
    }
    if (!validTime(t)) return std::nullopt;
    return t;
}

// The row set's text forms: "yyyy/mm/dd" and "hh:nn:ss".
std::optional<Date> textDate(std::string_view text) {
    // An unpadded date such as 2024/3/5 is refused for its length, not repaired.
    if (text.size() != 10 || text[4] != '/' || text[7] != '/') return std::nullopt;
    const Date d{digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2)};
    if (!validDate(d)) return std::nullopt;
    return d;
}

std::optional<Time> textTime(std::string_view text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    // This form carries whole seconds, so millis is 0 and a time written from it ends in 000.
    const Time t{digitsAt(text, 0, 2), digitsAt(text, 3, 2), digitsAt(text, 6, 2), 0};
    if (!validTime(t)) return std::nullopt;
    return t;
}

std::string formatDate(const Date& d, const char* pattern) {
    char buf[16];
    std::snprintf(buf, sizeof buf, pattern, d.year, d.month, d.day);
    return buf;
}

std::string formatTime(const Time& t, const char* pattern) {
    char buf[16];
    // One call serves both patterns: kTextTime has no place for millis, and printf ignores the
    // argument left over. The longer kEngineTime needs 11 characters and the terminator.
    std::snprintf(buf, sizeof buf, pattern, t.hour, t.minute, t.second, t.millis);
    return buf;
}

// The zero padding matters, since textDate and engineDate check the exact length: 2024, 3 and 5
// give 2024/03/05 here and 20240305 with kEngineDate.
constexpr const char* kTextDate = "%04d/%02d/%02d";
constexpr const char* kTextTime = "%02d:%02d:%02d";
constexpr const char* kEngineDate = "%04d%02d%02d";
// Milliseconds follow the seconds with no separator: 14:07:09 and 5 ms give 14:07:09005, which
// engineTime splits again at position 8.
constexpr const char* kEngineTime = "%02d:%02d:%02d%03d";

// ---- Base64 (the engine's bin.hex values) -------------------------------------------------

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four characters of 6 bits. A rest of one or
// two bytes is placed in the high bits and padded with =, so the length is a multiple of four.
// Example: the byte M (0x4D) alone gives the indexes 19 and 16, so TQ==.
void appendBase64(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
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

// Collects 6 bits for each character and gives out a byte as soon as 8 are there. For TWFu the
// first two characters are 19 and 22, together 1238 in 12 bits; shifting out 4 leaves 77, the
// letter M. Blanks and line breaks are skipped, and an unknown character or more than two padding
// signs gives nullopt. Missing padding is accepted, and bits left over at the end are dropped.
std::optional<std::string> decodeBase64(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
        const std::size_t value = kBase64.find(c);
        // Padding may stand only at the end, so a data character after = is refused as well.
        if (value == std::string_view::npos || padding > 0) return std::nullopt;
        // At most 6 bits are still pending here, so the older bits that shift out of the 32 have
        // already been used.
        bits = bits << 6 | std::uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    if (padding > 2) return std::nullopt;
    return out;
}

// ---- Reading -----------------------------------------------------------------------------

[[noreturn]] void badValue(const std::string& field, std::string_view value) {
    throw DataPacketError("Invalid value '" + std::string(value) + "' for field " + field);
}

// Gives a cell its text in the row set's form and, for the kinds other than text and blob, a
// number beside it. badValue does not return, so each optional is dereferenced only when it holds
// a value. Loading and countPlainRows both call this, which keeps them in agreement on the values
// they refuse.
Cell readCell(const du::FieldDef& field, std::string_view value) {
    switch (valueKind(field.type)) {
        case ValueKind::kText:
            return Cell::of(std::string(value));
        case ValueKind::kNumber: {
            const auto number = parseNumber(value);
            if (!number) badValue(field.name, value);
            // The text is kept as it came, so the trailing zero of 12.50 survives a load and a
            // write.
            return Cell::of(std::string(value), *number);
        }
        case ValueKind::kBoolean: {
            const auto upper = [](std::string_view v, std::string_view word) {
                // The form with four iterators compares lengths too, so TRUEX is refused. Only the
                // packet's value is raised to upper case, so word must be given in capitals.
                return std::equal(v.begin(), v.end(), word.begin(), word.end(), [](char a, char b) {
                    return std::toupper(static_cast<unsigned char>(a)) == b;
                });
            };
            if (upper(value, "TRUE")) return Cell::of("True", 1);
            if (upper(value, "FALSE")) return Cell::of("False", 0);
            badValue(field.name, value);
        }
        case ValueKind::kDate: {
            const auto d = engineDate(value);
            if (!d) badValue(field.name, value);
            return Cell::of(formatDate(*d, kTextDate), daySerial(*d));
        }
        case ValueKind::kTime: {
            const auto t = engineTime(value);
            if (!t) badValue(field.name, value);
            return Cell::of(formatTime(*t, kTextTime), dayFraction(*t));
        }
        case ValueKind::kDateTime: {
            // substr stops at the end of a shorter value, which engineDate then refuses for its
            // length.
            const auto d = engineDate(value.substr(0, 8));
            const bool hasTime = value.size() > 8;
            // A date alone is taken as midnight. After a T a full time must follow:
            // 20240305T14:07:09 passes, and 20240305T with nothing behind it is refused.
            const auto t = !hasTime          ? std::optional<Time>(Time{0, 0, 0, 0})
                           : value[8] == 'T' ? engineTime(value.substr(9))
                                             : std::nullopt;
            if (!d || !t) badValue(field.name, value);
            std::string text = formatDate(*d, kTextDate);
            const bool midnight =
                t->hour == 0 && t->minute == 0 && t->second == 0 && t->millis == 0;
            // At midnight the text is the date alone, whether or not the packet gave a time.
            // Milliseconds count: 00:00:00500 is not midnight, so the text shows 00:00:00 and the
            // number keeps the half second.
            if (!midnight) text += " " + formatTime(*t, kTextTime);
            return Cell::of(std::move(text), dateTimeSerial(*d, *t));
        }
        case ValueKind::kBlob: {
            auto bytes = decodeBase64(value);
            if (!bytes) badValue(field.name, value);
            return Cell::of(std::move(*bytes));
        }
    }
    return Cell::of(std::string(value));
}

// The rows of the data: no RowState, or one without the original (1), deleted (2) and
// unused (0x20) bits.
bool isDataRowState(std::string_view state) {
    long value = 0;
    const auto [end, error] = std::from_chars(state.data(), state.data() + state.size(), value);
    // The number must fill the whole attribute, and an empty RowState is refused, not read as 0.
    if (error != std::errc() || end != state.data() + state.size()) {
        throw DataPacketError("Invalid RowState '" + std::string(state) + "'");
    }
    // One of the three bits is enough to leave the row out: state 4 is data, state 6 (4 and 2) is
    // not.
    return (value & (0x01 | 0x02 | 0x20)) == 0;
}

[[noreturn]] void notAPacket(const std::string& why) {
    throw DataPacketError("Not a data packet: " + why);
}

// byAttr and attrNames hold views of text owned by the pugi document, so the ParsedHead they were
// read from must outlive this. defs and attrNames run in parallel, and an index from byAttr is
// valid for both.
struct PacketFields {
    std::vector<du::FieldDef> defs;
    std::unordered_map<std::string_view, std::size_t> byAttr;
    std::vector<std::string_view> attrNames;
};

PacketFields readFields(const pugi::xml_node& fieldsNode) {
    PacketFields fields;
    for (const pugi::xml_node& node : fieldsNode.children("FIELD")) {
        const std::string_view attrname = node.attribute("attrname").value();
        const std::string_view fieldtype = node.attribute("fieldtype").value();
        if (attrname.empty()) notAPacket("a FIELD has no attrname");
        if (fieldtype.empty()) notAPacket("FIELD " + std::string(attrname) + " has no fieldtype");
        const pugi::xml_attribute fieldname = node.attribute("fieldname");
        du::FieldDef def;
        // fieldname carries the real name when attrname is a substitute. The rows use attrname, so
        // the lookup tables below are keyed by that.
        def.name = fieldname ? fieldname.value() : std::string(attrname);
        def.type = readFieldType(fieldtype, node.attribute("SUBTYPE").value());
        // The size before push_back is the index the new definition will get, so this has to come
        // first. For a repeated attrname, emplace keeps the earlier field.
        fields.byAttr.emplace(attrname, fields.defs.size());
        fields.attrNames.push_back(attrname);
        fields.defs.push_back(std::move(def));
    }
    return fields;
}

}  // namespace

namespace {

// The two nodes are handles into doc, not copies, so they are valid as long as doc lives and is
// not loaded again.
struct ParsedHead {
    pugi::xml_document doc;
    pugi::xml_node fieldsNode;
    pugi::xml_node rowData;
};

// Parses the packet and checks its frame: DATAPACKET with METADATA/FIELDS and ROWDATA.
void parsePacket(std::string_view packet, ParsedHead& head) {
    // encoding_utf8 without validation: ANSI bytes pass as they are, references still decode.
    const pugi::xml_parse_result parsed =
        head.doc.load_buffer(packet.data(), packet.size(), pugi::parse_default,
                             pugi::encoding_utf8);
    if (!parsed) {
        notAPacket(std::string(parsed.description()) + " at offset " +
                   std::to_string(parsed.offset));
    }
    const pugi::xml_node root = head.doc.document_element();
    if (std::string_view(root.name()) != "DATAPACKET") notAPacket("no DATAPACKET element");
    // The child of a null node is null, so the one check below covers a missing METADATA and a
    // missing FIELDS.
    head.fieldsNode = root.child("METADATA").child("FIELDS");
    if (!head.fieldsNode) notAPacket("no METADATA/FIELDS element");
    head.rowData = root.child("ROWDATA");
    if (!head.rowData) notAPacket("no ROWDATA element");
}

// Reads one ROW element's attributes: calls `take(index, value)` for a field's value and
// returns whether the row is data (RowState).
template <typename Take>
bool readRowAttributes(const PacketFields& fields, const pugi::xml_node& rowNode, Take take) {
    const std::size_t fieldCount = fields.defs.size();
    bool isData = true;
    // Attributes normally follow the field order: try the next field before the map.
    std::size_t next = 0;
    for (const pugi::xml_attribute& attr : rowNode.attributes()) {
        const std::string_view name = attr.name();
        std::size_t index = fieldCount;
        if (next < fieldCount && fields.attrNames[next] == name) {
            index = next;
        } else if (const auto found = fields.byAttr.find(name); found != fields.byAttr.end()) {
            index = found->second;
        }
        if (index < fieldCount) {
            take(index, attr.value());
            // After an absent field the guess fails once and then holds again: with fields A, B, C
            // and a row without B, the map finds C at 2 and next moves to 3.
            next = index + 1;
        } else if (name == "RowState") {
            // Reached when no field has this name, so a field called RowState would be read as a
            // value. The loop goes on afterwards, and the remaining values are still checked.
            isData = isDataRowState(attr.value());
        }
    }
    return isData;
}

// The rows of a packet in its usual shape, counted without building a tree of them:
//   ... <ROWDATA> (<ROW name="value" .../> separated by white space)* </ROWDATA></DATAPACKET>
// Every value is checked as the loader checks it. Anything else (a comment, an entity, an
// element inside a row, a ROWDATA with attributes) gives nullopt: the full loader decides.
std::optional<std::size_t> countPlainRows(const PacketFields& fields, std::string_view rows) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t count = 0;
    std::size_t i = 0;
    const std::size_t n = rows.size();
    const auto skipSpace = [&] {
        while (i < n && isSpace(rows[i])) ++i;
    };
    for (;;) {
        skipSpace();
        // The one way to a count: the text has to end between two rows, not inside one.
        if (i == n) break;
        // The character after ROW must end the name, so an element called ROWS is not counted. A
        // row whose start tag closes right here may hold content and is left to the full loader.
        if (rows.compare(i, 4, "<ROW") != 0 || i + 4 >= n || !(isSpace(rows[i + 4]) || rows[i + 4] == '/')) {
            return std::nullopt;
        }
        i += 4;
        bool isData = true;
        std::size_t next = 0;
        for (;;) {
            skipSpace();
            if (i >= n) return std::nullopt;
            if (rows[i] == '/') {
                if (i + 1 >= n || rows[i + 1] != '>') return std::nullopt;
                i += 2;
                break;
            }
            const std::size_t nameStart = i;
            while (i < n && rows[i] != '=' && !isSpace(rows[i]) && rows[i] != '/' &&
                   rows[i] != '>' && rows[i] != '<' && rows[i] != '"' && rows[i] != '\'') {
                ++i;
            }
            // A blank before the equals sign also ends here, since the name scan stops at it.
            if (i == nameStart || i >= n || rows[i] != '=') return std::nullopt;
            const std::string_view name = rows.substr(nameStart, i - nameStart);
            ++i;
            if (i >= n || (rows[i] != '"' && rows[i] != '\'')) return std::nullopt;
            const char quote = rows[i++];
            // The value ends at the kind of quote that opened it, so the other kind may stand
            // inside.
            const std::size_t valueEnd = rows.find(quote, i);
            if (valueEnd == std::string_view::npos) return std::nullopt;
            const std::string_view value = rows.substr(i, valueEnd - i);
            // References and white space other than spaces are turned into other bytes by
            // the parser: such a value is left to it.
            if (value.find_first_of("&<\t\r\n") != std::string_view::npos) return std::nullopt;
            i = valueEnd + 1;
            if (i < n && !isSpace(rows[i]) && rows[i] != '/') return std::nullopt;
            std::size_t index = fields.defs.size();
            // The same lookup as in readRowAttributes, and it has to stay the same, or the two
            // paths could check a value against different fields.
            if (next < fields.defs.size() && fields.attrNames[next] == name) {
                index = next;
            } else if (const auto found = fields.byAttr.find(name); found != fields.byAttr.end()) {
                index = found->second;
            }
            if (index < fields.defs.size()) {
                // readCell accepts any text, so a text value needs no check and its copy is
                // spared.
                if (valueKind(fields.defs[index].type) != ValueKind::kText) {
                    readCell(fields.defs[index], value);  // throws as the loader does
                }
                next = index + 1;
            } else if (name == "RowState") {
                isData = isDataRowState(value);
            }
        }
        // The values of a row that RowState excludes have been checked all the same, as in the
        // loader.
        if (isData) ++count;
    }
    return count;
}

}  // namespace

void loadDataPacket(std::string_view packet, du::RowSet& out) {
    ParsedHead head;
    parsePacket(packet, head);
    PacketFields fields = readFields(head.fieldsNode);
    // Filled aside, so that `out` keeps its content when a value is refused.
    du::RowSet rows;
    rows.assign(fields.defs, {});
    du::Row row(fields.defs.size());
    for (const pugi::xml_node& rowNode : head.rowData.children("ROW")) {
        // An absent attribute means null, and the row buffer is reused, so it is cleared each
        // time; otherwise a value of the previous row would show through.
        for (Cell& cell : row) cell = Cell::null();
        const bool isData = readRowAttributes(fields, rowNode, [&](std::size_t index, const char* value) {
            // Runs before the row's state is settled, so a bad value in a deleted row refuses the
            // packet too.
            row[index] = readCell(fields.defs[index], value);
        });
        if (!isData) continue;
        rows.addRow();
        for (std::size_t i = 0; i < row.size(); ++i) {
            // setCell names no row, so addRow has to come first.
            if (!row[i].isNull) rows.setCell(i, row[i].text, row[i].number);
        }
    }
    out = std::move(rows);
}

void countDataPacket(std::string_view packet, du::RowSet& out) {
    // The frame without its rows: the packet with the ROWDATA content taken out, parsed as a
    // whole, so it is checked exactly as the loader checks it.
    constexpr std::string_view kOpen = "<ROWDATA>";
    constexpr std::string_view kClose = "</ROWDATA>";
    // Takes the first opening tag and the last closing one, so the cut spans everything between
    // them. An opening tag with attributes is not found, and the packet is then loaded whole.
    const std::size_t open = packet.find(kOpen);
    const std::size_t close = packet.rfind(kClose);
    // The order test also keeps the unsigned length of the rows, computed below, from wrapping
    // round.
    if (open != std::string_view::npos && close != std::string_view::npos &&
        close >= open + kOpen.size()) {
        std::string frame;
        frame.reserve(open + kOpen.size() + (packet.size() - close));
        frame.append(packet.substr(0, open + kOpen.size())).append(packet.substr(close));
        ParsedHead head;
        bool framed = true;
        try {
            parsePacket(frame, head);
        } catch (const DataPacketError&) {
            framed = false;  // the full loader says why
        }
        // Confirms that the cut emptied the ROWDATA the parser found. If that one still has
        // content, the tags were matched elsewhere and the packet is loaded whole.
        if (framed && !head.rowData.first_child()) {
            PacketFields fields = readFields(head.fieldsNode);
            const std::string_view rows =
                packet.substr(open + kOpen.size(), close - open - kOpen.size());
            // A DataPacketError for a bad value passes straight through before out is touched;
            // nullopt goes on to the full load.
            if (const auto count = countPlainRows(fields, rows)) {
                out.assignCount(std::move(fields.defs), *count);
                return;
            }
        }
    }
    du::RowSet rows;
    loadDataPacket(packet, rows);
    out.assignCount(rows.fieldDefs(), rows.rowCount());
}

// ---- Writing -----------------------------------------------------------------------------

namespace {

// What the engine writes for each byte of a value; empty: the byte itself.
const std::array<std::string_view, 256>& escapeTable() {
    static const std::array<std::string_view, 256> table = [] {
        std::array<std::string_view, 256> t{};
        // Static because the table keeps views of these buffers, which must stay in memory as long
        // as the table does. Seven characters hold a six-character reference, such as the one with
        // 009 for a tab, and its terminator.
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

// Copies runs of plain bytes in one piece, with start at the first byte not yet written. A text
// with nothing to replace is copied by the last append alone.
void appendEscaped(std::string& out, std::string_view text) {
    const auto& table = escapeTable();
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast maps bytes from 0x80 up to 128 to 255; a signed char would give a negative
        // index.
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

// Dates and times are parsed again from the row set's text, so a text in another form throws and
// ends the whole write. Numbers are escaped and written without such a check.
void appendValue(std::string& out, const du::FieldDef& field, std::string_view text,
                 double number) {
    switch (valueKind(field.type)) {
        case ValueKind::kText:
        case ValueKind::kNumber:
            appendEscaped(out, text);
            return;
        case ValueKind::kBoolean:
            // The text decides when it has one of the two spellings readCell produces; otherwise
            // any number but 0 is TRUE.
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
            // The length test comes first, so text[10] exists when it is read. A date alone passes
            // with a dummy midnight and is written without a T part.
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

bool isXmlName(std::string_view name) {
    const auto isStart = [](unsigned char c) {
        // Bytes from 0x80 up count as letters, since the code page is not decoded here.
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
    std::unordered_set<std::string> taken{"RowState"};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string name = fields[i].name;
        // Ends at the first free name: a third field called Unit Price becomes F3, or F3_2 when F3
        // is taken. The second of two equal names gets a made-up one too.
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
    // Starts at 1, so a column without rows or with nulls throughout still gets a WIDTH of 1.
    std::size_t width = 1;
    std::size_t decimals = 0;
};

ColumnSize columnSize(const du::RowSet& rows, std::size_t index) {
    ColumnSize size;
    for (std::size_t row = 0; row < rows.storedRows(); ++row) {
        if (rows.isNullAt(row, index)) continue;
        const std::string_view text = rows.textAt(row, index);
        // Measured before escaping: a lone & counts as 1 byte, though five are written.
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
    // The names differ when attributeNames made one up; readFields then takes the real one from
    // fieldname.
    if (attr != field.name) {
        out += "\" fieldname=\"";
        appendEscaped(out, field.name);
    }
    out += "\" fieldtype=\"";
    out += type.fieldtype;
    out += '"';
    // Tested before hasWidth, because the decimal types have both flags set.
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
            // escaping or Base64; the string still grows if the guess falls short.
            if (!rows.isNullAt(row, i)) bytes += attrs[i].size() + rows.textAt(row, i).size() + 4;
        }
    }
    // Adds a sixteenth as margin: a set without rows gives 512 + 32 = 544.
    return bytes + bytes / 16;
}

}  // namespace

// The rows held in the set are written (a set read from a database cursor holds only part of
// its rows while it is walked: the trial server fills its sets whole).
std::string writeDataPacket(const du::RowSet& rows) {
    const std::vector<du::FieldDef>& fields = rows.fieldDefs();
    // Worked out once, because the FIELD elements and the rows must agree on the names.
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
            if (rows.isNullAt(row, i)) continue;
            out += ' ';
            // Needs no escaping, since isXmlName lets through no character that escapeTable
            // replaces.
            out += attrs[i];
            out += "=\"";
            // May throw; out is local, so the caller then gets no half-written packet.
            appendValue(out, fields[i], rows.textAt(row, i), rows.numberAt(row, i));
            out += '"';
        }
        out += "/>";
    }
    out += "</ROWDATA></DATAPACKET>";
    return out;
}

}  // namespace platform
