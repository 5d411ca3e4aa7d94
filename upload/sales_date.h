// A sales date as the store writes SAL_DATE: "2025/06/14", year, month and day in four, two and
// two digits between two separators of one kind ("/", "-" or "."). The days before a date are
// written the same way, so that they select what the store's rows hold.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace du {

class SalesDate {
  public:
    // Nothing for a text of any other form or a day the calendar does not have ("2025/02/29"):
    // a date that cannot be read is never guessed at.
    static std::optional<SalesDate> parse(std::string_view text);

    SalesDate daysBefore(int days) const;
    std::string text() const;
    std::chrono::sys_days day() const { return day_; }

  private:
    SalesDate(std::chrono::sys_days day, char separator) : day_(day), separator_(separator) {}

    std::chrono::sys_days day_;
    char separator_;
};

// The `days` dates before `date`, the oldest first; nothing when `date` does not parse.
std::optional<std::vector<std::string>> datesBefore(std::string_view date, int days);

}  // namespace du
