// ScriptLines: the cycle's ordered list of text entries. Its text is every entry followed by
// CR LF; an entry may itself hold a CR LF (an INSERT statement ends with one).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace du {

class ScriptLines {
public:
    void add(std::string entry) { entries_.push_back(std::move(entry)); }
    void clear() { entries_.clear(); }
    std::size_t count() const { return entries_.size(); }
    const std::vector<std::string>& entries() const { return entries_; }
    std::string text() const;

private:
    std::vector<std::string> entries_;
};

}  // namespace du
