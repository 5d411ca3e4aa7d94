// The dates that this store's till has seen verified on the server, kept in a small file beside
// the diagnostic files so that a later run does not ask for them again. On Windows the file lies
// at the root of drive C, where every copy of the program on the machine writes: each line says
// whose date it is, "<store id><TAB><till><TAB><date>", and only a copy's own lines count for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace du {

struct VerifiedDay {
    std::string storeId;
    std::string till;
    std::string date;
};

// The well-formed lines of the file (a date that SalesDate reads, no field empty but the till);
// a missing or unreadable file has none.
std::vector<VerifiedDay> readVerifiedDays(const std::string& path);

class VerifiedDays {
  public:
    // How many of its latest dates a store's till keeps: two months of closings.
    static constexpr std::size_t kKept = 62;

    // The dates of `storeId` and `till` in the file at `path`.
    VerifiedDays(std::string path, std::string storeId, std::string till);

    bool has(std::string_view date) const;

    // Adds `date` and writes the file again (a temporary renamed over it): the lines of other
    // stores and tills as the file holds them now, and the latest kKept dates of this one.
    // FileError when it cannot be written; the date is then known for this run only. A date
    // that SalesDate does not read, or a store id or till holding a tab or a line break, is not
    // written.
    void record(const std::string& date);

  private:
    std::string path_;
    std::string storeId_;
    std::string till_;
    std::vector<std::string> dates_;
};

}  // namespace du
