#include "upload/sales_date.h"

#include <cstdio>

namespace du {

namespace {

constexpr std::string_view kSeparators = "/-.";

// The number of `count` digits at `at`, or -1.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<SalesDate> SalesDate::parse(std::string_view text) {
    if (text.size() != 10 || text[4] != text[7] ||
        kSeparators.find(text[4]) == std::string_view::npos)
        return std::nullopt;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    if (year < 0 || month < 0 || day < 0) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    return SalesDate(std::chrono::sys_days(date), text[4]);
}

SalesDate SalesDate::daysBefore(int days) const {
    return SalesDate(day_ - std::chrono::days(days), separator_);
}

std::string SalesDate::text() const {
    const std::chrono::year_month_day date(day_);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%c%02u%c%02u", static_cast<int>(date.year()), separator_,
                  static_cast<unsigned>(date.month()), separator_,
                  static_cast<unsigned>(date.day()));
    return text;
}

std::optional<std::vector<std::string>> datesBefore(std::string_view date, int days) {
    const std::optional<SalesDate> from = SalesDate::parse(date);
    if (!from) return std::nullopt;
    std::vector<std::string> dates;
    for (int back = days; back >= 1; --back) dates.push_back(from->daysBefore(back).text());
    return dates;
}

}  // namespace du
