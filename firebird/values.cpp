#include "firebird/values.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/number_format.h"
#include "firebird/handles.h"
#include "firebird/status.h"

namespace platform::fb {

namespace {

using du::FieldType;

constexpr std::array<std::int64_t, 19> kPowersOfTen = [] {
    std::array<std::int64_t, 19> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}();

// Below 10^15 the general format of an integer is its plain digits, which std::to_chars writes
// many times faster than the general path; the result is the same.
constexpr std::int64_t kPlainDigitsLimit = 1'000'000'000'000'000;

// The bytes from `begin` to `end` appended to a cell's text, by their length: the string's
// append of a pair of pointers goes through its general replace, which took a sixth of the
// instructions of reading a day's cells (measured).
void appendText(CellOut& out, const char* begin, const char* end) {
    out.text.append(begin, static_cast<std::size_t>(end - begin));
}

void appendGeneral(double value, CellOut& out) {
    char text[du::kGeneralNumberBytes];
    appendText(out, text, du::formatGeneralTo(text, value));
}

void setInteger(std::int64_t value, CellOut& out) {
    out.number = static_cast<double>(value);
    if (value > -kPlainDigitsLimit && value < kPlainDigitsLimit) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        appendText(out, digits, end);
    } else {
        appendGeneral(out.number, out);
    }
}

// A scaled integer, written by hand when the general format would give its exact decimal
// digits (at most 15 of them, and not small enough for scientific notation).
void setScaled(std::int64_t value, int scale, CellOut& out) {
    if (scale <= 0 || scale >= static_cast<int>(kPowersOfTen.size())) {
        setInteger(value, out);
        return;
    }
    const std::int64_t divisor = kPowersOfTen[static_cast<std::size_t>(scale)];
    out.number = static_cast<double>(value) / static_cast<double>(divisor);
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // The general format turns to scientific notation below 0.00001.
    constexpr std::int64_t kSmallestPlain = 100000;
    const bool plain = magnitude < static_cast<std::uint64_t>(kPlainDigitsLimit) &&
                       (magnitude == 0 || divisor < kSmallestPlain ||
                        magnitude >= static_cast<std::uint64_t>(divisor / kSmallestPlain));
    if (!plain) {
        appendGeneral(out.number, out);
        return;
    }
    // The usual scales by a constant: a division by a variable is the slow kind, and money
    // columns (2) and prices (4) are most of a day's numbers.
    std::uint64_t whole = 0;
    std::uint64_t fraction = 0;
    switch (scale) {
        case 2:
            whole = magnitude / 100;
            fraction = magnitude % 100;
            break;
        case 4:
            whole = magnitude / 10000;
            fraction = magnitude % 10000;
            break;
        default:
            whole = magnitude / static_cast<std::uint64_t>(divisor);
            fraction = magnitude % static_cast<std::uint64_t>(divisor);
    }
    int fractionDigits = scale;
    while (fraction != 0 && fraction % 10 == 0) {
        fraction /= 10;
        --fractionDigits;
    }
    char buffer[48];
    char* p = buffer;
    if (value < 0) *p++ = '-';
    p = std::to_chars(p, buffer + sizeof buffer, whole).ptr;
    if (fraction != 0) {
        *p++ = '.';
        char* digitsEnd = p + fractionDigits;
        for (char* q = digitsEnd; q != p;) {
            *--q = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        p = digitsEnd;
    }
    appendText(out, buffer, p);
}

void setFloat(double value, CellOut& out) {
    if (std::fabs(value) < static_cast<double>(kPlainDigitsLimit) && std::trunc(value) == value) {
        setInteger(static_cast<std::int64_t>(value), out);
        return;
    }
    out.number = value;
    appendGeneral(value, out);
}

char* writeTwoDigits(char* p, unsigned value) {
    p[0] = static_cast<char>('0' + value / 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
}

// "yyyy/mm/dd" of a day counted from 17 November 1858, the client's day zero.
char* writeDate(char* p, ISC_DATE day) {
    // Civil date from a day count (H. Hinnant's algorithm), with days counted from 1 March 0000.
    const std::int64_t z = static_cast<std::int64_t>(day) + 678881;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned dayOfMonth = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const auto year = static_cast<unsigned>(static_cast<std::int64_t>(yearOfEra) + era * 400 +
                                            (month <= 2 ? 1 : 0));
    p = writeTwoDigits(p, year / 100 % 100);
    p = writeTwoDigits(p, year % 100);
    *p++ = '/';
    p = writeTwoDigits(p, month);
    *p++ = '/';
    return writeTwoDigits(p, dayOfMonth);
}

// "hh:nn:ss" of a time in units of 1/10000 second; fractions are not shown.
char* writeTime(char* p, ISC_TIME time) {
    const unsigned seconds = time / 10000;
    p = writeTwoDigits(p, seconds / 3600 % 24);
    *p++ = ':';
    p = writeTwoDigits(p, seconds / 60 % 60);
    *p++ = ':';
    return writeTwoDigits(p, seconds % 60);
}

template <typename T>
T load(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

void readVarying(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    const auto length = static_cast<unsigned short>(load<short>(var.sqldata));
    out.text.append(var.sqldata + 2, length);
}
void readFixed(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    out.text.append(var.sqldata, static_cast<std::size_t>(var.sqllen));
}
void readShort(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    setScaled(load<ISC_SHORT>(var.sqldata), -var.sqlscale, out);
}
void readLong(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    setScaled(load<ISC_LONG>(var.sqldata), -var.sqlscale, out);
}
void readInt64(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    const auto value = load<ISC_INT64>(var.sqldata);
    if (var.sqlscale != 0) {
        setScaled(value, -var.sqlscale, out);
        return;
    }
    // A 64-bit integer (a key, a counter) keeps every digit in its text: 15 significant
    // digits would change the value the server stores.
    out.number = static_cast<double>(value);
    char digits[24];
    appendText(out, digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
void readFloat(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    setFloat(load<float>(var.sqldata), out);
}
void readDouble(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    setFloat(load<double>(var.sqldata), out);
}
void readDate(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    char text[10];
    appendText(out, text, writeDate(text, load<ISC_DATE>(var.sqldata)));
}
void readTime(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    char text[8];
    appendText(out, text, writeTime(text, load<ISC_TIME>(var.sqldata)));
}
void readTimestamp(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    const auto stamp = load<ISC_TIMESTAMP>(var.sqldata);
    char text[19];
    char* end = writeDate(text, stamp.timestamp_date);
    if (stamp.timestamp_time != 0) {
        *end++ = ' ';
        end = writeTime(end, stamp.timestamp_time);
    }
    appendText(out, text, end);
}
void readBoolean(const XSQLVAR& var, const FetchContext&, CellOut& out) {
    const bool value = load<FB_BOOLEAN>(var.sqldata) != 0;
    out.text += value ? "True" : "False";
    out.number = value ? 1 : 0;
}
void readMemo(const XSQLVAR& var, const FetchContext& context, CellOut& out) {
    readTextBlob(context, var.sqldata, out);
}

struct TypeEntry {
    short sqlType;
    Column column;
};

// Every number's text is written here once, as a statement writes it: the statement builder
// takes it as it stands.
constexpr TypeEntry kTypes[] = {
    {SQL_VARYING, {FieldType::ftString, readVarying}},
    {SQL_TEXT, {FieldType::ftFixedChar, readFixed}},
    {SQL_SHORT, {FieldType::ftSmallint, readShort, true}},
    {SQL_LONG, {FieldType::ftInteger, readLong, true}},
    {SQL_INT64, {FieldType::ftLargeint, readInt64, true}},
    {SQL_FLOAT, {FieldType::ftFloat, readFloat, true}},
    {SQL_DOUBLE, {FieldType::ftFloat, readDouble, true}},
    {SQL_TYPE_DATE, {FieldType::ftDate, readDate}},
    {SQL_TYPE_TIME, {FieldType::ftTime, readTime}},
    {SQL_TIMESTAMP, {FieldType::ftTimeStamp, readTimestamp}},
    {SQL_BOOLEAN, {FieldType::ftBoolean, readBoolean}},
    {SQL_BLOB, {FieldType::ftBlob, nullptr}},
};

constexpr short kBlobSubTypeText = 1;
// Integer columns declared NUMERIC or DECIMAL carry sub-type 1 or 2 (also with scale 0).
constexpr short kIntegerSubTypeNumeric = 1;
constexpr short kIntegerSubTypeDecimal = 2;
}  // namespace

void readTextBlob(const FetchContext& context, const char* data, CellOut& out) {
    ISC_QUAD id = load<ISC_QUAD>(data);
    BlobHandle blob(context.api);
    Status status;
    context.api.isc_open_blob2(status.get(), context.db, context.tr, blob.get(), &id, 0, nullptr);
    check(context.api, status.get());
    constexpr unsigned short kSegment = 32768;
    for (;;) {
        const std::size_t before = out.text.size();
        out.text.resize(before + kSegment);
        unsigned short got = 0;
        const ISC_STATUS result = context.api.isc_get_segment(status.get(), blob.get(), &got,
                                                              kSegment, out.text.data() + before);
        out.text.resize(before + got);
        if (result == isc_segstr_eof) break;
        if (result != 0 && result != isc_segment) check(context.api, status.get());
    }
}

Column describeColumn(const XSQLVAR& var) {
    const short type = static_cast<short>(var.sqltype & ~1);
    Column column{FieldType::ftUnknown, nullptr};
    for (const TypeEntry& entry : kTypes) {
        if (entry.sqlType == type) column = entry.column;
    }
    const bool integer = type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64;
    if (integer && (var.sqlscale != 0 || var.sqlsubtype == kIntegerSubTypeNumeric ||
                    var.sqlsubtype == kIntegerSubTypeDecimal)) {
        column.type = FieldType::ftFMTBcd;
    }
    if (type == SQL_BLOB && var.sqlsubtype == kBlobSubTypeText) {
        column = {FieldType::ftMemo, readMemo};
    }
    return column;
}

}  // namespace platform::fb
