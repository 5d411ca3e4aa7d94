// The forms of dates, times and binary values in a packet and in a row set, both ways.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::packet {

// Reads `count` decimal digits at `pos`; -1 when they are not all there.
int digitsAt(std::string_view text, std::size_t pos, std::size_t count);

struct Date {
    int year, month, day;
};
struct Time {
    int hour, minute, second, millis;
};

std::chrono::year_month_day calendarDate(const Date& d);
bool validDate(const Date& d);
bool validTime(const Time& t);

// `pattern` is one of the forms below.
std::string formatDate(const Date& d, const char* pattern);
std::string formatTime(const Time& t, const char* pattern);

// The row set's text forms, "yyyy/mm/dd" and "hh:nn:ss", and the engine's, "YYYYMMDD" and
// "HH:MM:SS" with milliseconds.
inline constexpr const char* kTextDate = "%04d/%02d/%02d";
inline constexpr const char* kTextTime = "%02d:%02d:%02d";
inline constexpr const char* kEngineDate = "%04d%02d%02d";
inline constexpr const char* kEngineTime = "%02d:%02d:%02d%03d";

// The alphabet of the engine's bin.hex values, which are Base64.
inline constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace platform::packet
