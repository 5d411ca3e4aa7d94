/*
 * Turns the attribute strings of a packet's rows into cells, each a text with, for most kinds, a
 * number beside it. readCell picks a parser by the field's kind; the parsers return nullopt for
 * input they refuse, and readCell turns that into a DataPacketError through badValue. Dates and
 * times get a day-based number, so that they can be handled as plain doubles. isDataRowState
 * separately decides from a row's state bits whether the row counts as data.
 */
#include "packet/cells.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "packet/data_packet.h"
#include "packet/field_types.h"
#include "packet/value_forms.h"

namespace platform::packet {

namespace {

using du::Cell;

// from_chars takes no leading plus, so one is dropped first. The whole text must be used up: "12a"
// stops at the "a" and is refused, as is "+" alone.
std::optional<double> parseNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The day number of the platform's date values: days since 1899-12-30.
double daySerial(const Date& d) {
    using namespace std::chrono;
    // 1899-12-30 itself is day 0, so 1900-01-01 is 2 and earlier dates are negative.
    const sys_days epoch{year{1899} / December / 30};
    return static_cast<double>((sys_days{calendarDate(d)} - epoch).count());
}

// The part of a day gone by: 18:00:00 is 64800 / 86400 = 0.75.
double dayFraction(const Time& t) {
    return ((t.hour * 60.0 + t.minute) * 60.0 + t.second + t.millis / 1000.0) / 86400.0;
}

// Before the epoch the fraction still counts forward from the day's start, so it is taken
// away from a negative day number.
double dateTimeSerial(const Date& d, const Time& t) {
    // For 1899-12-29 06:00 the day is -1 and the fraction 0.25, giving -1.25; adding would give
    // -0.75.
    const double days = daySerial(d);
    return days < 0 ? days - dayFraction(t) : days + dayFraction(t);
}

// The engine's forms: date "YYYYMMDD", time "HH:MM:SS" with optional milliseconds.
std::optional<Date> engineDate(std::string_view text) {
    // The exact length also keeps the three digit groups inside the text.
    if (text.size() != 8) return std::nullopt;
    const Date d{digitsAt(text, 0, 4), digitsAt(text, 4, 2), digitsAt(text, 6, 2)};
    if (!validDate(d)) return std::nullopt;
    return d;
}

// The milliseconds follow the seconds with no separator: "12:30:455" is 12:30:45 and 500 ms.
std::optional<Time> engineTime(std::string_view text) {
    if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    Time t{digitsAt(text, 0, 2), digitsAt(text, 3, 2), digitsAt(text, 6, 2), 0};
    std::string_view millis = text.substr(8);
    if (!millis.empty()) {
        if (millis.size() > 3) return std::nullopt;
        t.millis = digitsAt(millis, 0, millis.size());
        // Missing digits count as trailing zeros, as in a decimal fraction: "5" becomes 500 and
        // "05" becomes 50.
        for (std::size_t i = millis.size(); i < 3; ++i) t.millis *= 10;
    }
    if (!validTime(t)) return std::nullopt;
    return t;
}

// Each character adds 6 bits, and a byte leaves as soon as 8 are waiting. Two characters followed
// by "==" hold 12 bits: one byte goes out and the 4 left over are dropped. White space is skipped
// anywhere, but a character after "=" refuses the text.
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
        if (value == std::string_view::npos || padding > 0) return std::nullopt;
        // Bits already written out are shifted off the top of the 32; only the lowest `count` bits
        // still matter.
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

}  // namespace

Cell readCell(const du::FieldDef& field, std::string_view value) {
    switch (valueKind(field.type)) {
        case ValueKind::kText:
            return Cell::of(std::string(value));
        case ValueKind::kNumber: {
            const auto number = parseNumber(value);
            if (!number) badValue(field.name, value);
            // The text stays as it was sent, so "+5" keeps its plus beside the number 5.
            return Cell::of(std::string(value), *number);
        }
        case ValueKind::kBoolean: {
            // `word` must be in capitals, as only `value` is raised; the four-iterator equal also
            // refuses a differing length.
            const auto upper = [](std::string_view v, std::string_view word) {
                return std::equal(v.begin(), v.end(), word.begin(), word.end(), [](char a, char b) {
                    return std::toupper(static_cast<unsigned char>(a)) == b;
                });
            };
            if (upper(value, "TRUE")) return Cell::of("True", 1);
            if (upper(value, "FALSE")) return Cell::of("False", 0);
            // badValue does not return, so control cannot run on into the date case.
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
            // A value shorter than 8 characters gives a shorter piece here, which engineDate
            // refuses.
            const auto d = engineDate(value.substr(0, 8));
            const bool hasTime = value.size() > 8;
            // A date alone means midnight; anything longer needs a "T" at index 8 and a full time
            // after it.
            const auto t = !hasTime          ? std::optional<Time>(Time{0, 0, 0, 0})
                           : value[8] == 'T' ? engineTime(value.substr(9))
                                             : std::nullopt;
            if (!d || !t) badValue(field.name, value);
            std::string text = formatDate(*d, kTextDate);
            // Midnight is left out of the text even when it was sent: "20240115T00:00:00" gives
            // the same cell as "20240115".
            const bool midnight =
                t->hour == 0 && t->minute == 0 && t->second == 0 && t->millis == 0;
            if (!midnight) text += " " + formatTime(*t, kTextTime);
            return Cell::of(std::move(text), dateTimeSerial(*d, *t));
        }
        case ValueKind::kBlob: {
            auto bytes = decodeBase64(value);
            if (!bytes) badValue(field.name, value);
            return Cell::of(std::move(*bytes));
        }
    }
    // Reached only for a kind without a case above, as each case returns or throws; the value then
    // passes as text.
    return Cell::of(std::string(value));
}

// The state is read as a decimal number and must fill the whole string, so an empty one throws.
// "4" has none of the three bits and is data; "5" has bit 1 set and is not.
bool isDataRowState(std::string_view state) {
    long value = 0;
    const auto [end, error] = std::from_chars(state.data(), state.data() + state.size(), value);
    if (error != std::errc() || end != state.data() + state.size()) {
        throw DataPacketError("Invalid RowState '" + std::string(state) + "'");
    }
    return (value & (0x01 | 0x02 | 0x20)) == 0;
}

}  // namespace platform::packet
