/*
 * Checks and formats the dates and times of packets: digits that digitsAt cannot read become -1,
 * which validDate and validTime then refuse.
 */
#include "packet/value_forms.h"

#include <cstdio>

namespace platform::packet {

int digitsAt(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::chrono::year_month_day calendarDate(const Date& d) {
    return std::chrono::year_month_day{std::chrono::year{d.year},
                                       std::chrono::month(static_cast<unsigned>(d.month)),
                                       std::chrono::day(static_cast<unsigned>(d.day))};
}

bool validDate(const Date& d) {
    // The signs are tested before calendarDate casts month and day to unsigned; ok() then refuses
    // days such as 2023-02-29.
    return d.year >= 0 && d.month >= 0 && d.day >= 0 && calendarDate(d).ok();
}
bool validTime(const Time& t) {
    return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
           t.second < 60 && t.millis >= 0 && t.millis < 1000;
}

std::string formatDate(const Date& d, const char* pattern) {
    char buf[16];
    std::snprintf(buf, sizeof buf, pattern, d.year, d.month, d.day);
    return buf;
}

std::string formatTime(const Time& t, const char* pattern) {
    // The longest form, kEngineTime, needs 11 characters and the terminator. With kTextTime the
    // millis argument is left over, which printf ignores.
    char buf[16];
    std::snprintf(buf, sizeof buf, pattern, t.hour, t.minute, t.second, t.millis);
    return buf;
}

}  // namespace platform::packet
