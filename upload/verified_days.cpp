#include "upload/verified_days.h"

#include <algorithm>
#include <optional>

#include "common/errors.h"
#include "platform/files.h"
#include "upload/sales_date.h"

namespace du {

namespace {

// A file of a few copies' two months is some kilobytes: a larger one is not ours to read whole.
constexpr std::size_t kLargestFile = 1 << 20;

std::optional<VerifiedDay> parseLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find('\t');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = line.find('\t', first + 1);
    if (second == std::string_view::npos || line.find('\t', second + 1) != std::string_view::npos)
        return std::nullopt;
    VerifiedDay day{std::string(line.substr(0, first)),
                    std::string(line.substr(first + 1, second - first - 1)),
                    std::string(line.substr(second + 1))};
    if (day.storeId.empty() || !SalesDate::parse(day.date)) return std::nullopt;
    return day;
}

std::string lineOf(const VerifiedDay& day) {
    return day.storeId + '\t' + day.till + '\t' + day.date + "\r\n";
}

}  // namespace

std::vector<VerifiedDay> readVerifiedDays(const std::string& path) {
    std::string text;
    try {
        if (!platform::fileExists(path)) return {};
        text = platform::readFile(path);
    } catch (const FileError&) {
        return {};
    }
    if (text.size() > kLargestFile) return {};
    std::vector<VerifiedDay> days;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (auto day = parseLine(std::string_view(text).substr(start, end - start)))
            days.push_back(std::move(*day));
        start = end + 1;
    }
    return days;
}

VerifiedDays::VerifiedDays(std::string path, std::string storeId, std::string till)
    : path_(std::move(path)), storeId_(std::move(storeId)), till_(std::move(till)) {
    for (VerifiedDay& day : readVerifiedDays(path_)) {
        if (day.storeId == storeId_ && day.till == till_) dates_.push_back(std::move(day.date));
    }
}

bool VerifiedDays::has(std::string_view date) const {
    return std::find(dates_.begin(), dates_.end(), date) != dates_.end();
}

void VerifiedDays::record(const std::string& date) {
    // A line that would not read back as this store's is not written.
    if (!SalesDate::parse(date) || storeId_.empty() ||
        (storeId_ + till_).find_first_of("\t\r\n") != std::string::npos)
        return;
    if (!has(date)) dates_.push_back(date);
    // Another copy of the program may have written since this one read: its lines are taken as
    // they are now.
    std::string text;
    for (const VerifiedDay& day : readVerifiedDays(path_)) {
        if (day.storeId != storeId_ || day.till != till_) text += lineOf(day);
    }
    std::stable_sort(dates_.begin(), dates_.end(), [](const std::string& a, const std::string& b) {
        return SalesDate::parse(a)->day() < SalesDate::parse(b)->day();
    });
    if (dates_.size() > kKept) dates_.erase(dates_.begin(), dates_.end() - kKept);
    for (const std::string& kept : dates_) text += lineOf({storeId_, till_, kept});
    platform::writeFileReplacing(path_, text);
}

}  // namespace du
